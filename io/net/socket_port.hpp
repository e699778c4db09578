// Socket ports: TCP clients, TCP listeners (`first` accepts) and UDP sockets, as port kinds
// over the socket layer of platform/net.hpp.
//
// Every socket is non-blocking for its whole life and every receive, send and accept waits
// with poll() first, bounded by the port's timeout, so no socket operation stops the
// interpreter for longer than the script asked for.
#pragma once

#include "core/value.hpp"
#include "io/port.hpp"

#include <cerrno>

namespace vemla {

// The tables of the two socket kinds (registered by net_init over the placeholders).
extern const PortOps TCP_PORT_OPS;
extern const PortOps UDP_PORT_OPS;

// Whether a value is a port of a socket kind (tcp or udp), open or closed.
bool is_socket_port(const Value* port);

// Reads the port's `timeout` field into the handle: an integer! of seconds, a decimal! of
// seconds (truncated to milliseconds) or a time!; any other value leaves the handle's timeout
// as it was.  The conversions saturate, so a huge timeout is a long one, never a negative one.
void refresh_port_timeout(const Value* port, PortHandle* h);

// The four numbers of an address text as a tuple: up to four dot-separated decimals, each
// modulo 256, missing parts 0; a text that does not start with a digit gives 0.0.0.0.
void address_tuple(Value* out, const char* text);

// Gives back the descriptors of ports the script no longer references: a collection, then the
// finalizers that close what those ports held.
void reclaim_dropped_ports();

// Runs `open` (a call that makes a socket: 0 or a non-negative result, else a negative code);
// when the process or the system is out of descriptors (-EMFILE, -ENFILE), the dropped ports
// are reclaimed and `open` runs once more, as files do.
template <class Open>
int open_reclaiming(Open&& open) {
    int rc = open();
    if (rc == -EMFILE || rc == -ENFILE) {
        reclaim_dropped_ports();
        rc = open();
    }
    return rc;
}

}  // namespace vemla
