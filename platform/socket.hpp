// The socket layer under the port layer: what a port handle keeps of a socket (its descriptor
// and a peer address held as opaque bytes), so that no subsystem folder includes the system's
// socket headers.  Calls return 0 (or a non-negative count) or a negative errno, never raise.
#pragma once

#include <cstdint>

namespace vemla {

// Room for any socket address the system has (a sockaddr_storage), kept as bytes; `length` is
// the address's own length, 0 when none is set.
struct SocketAddress {
    alignas(8) uint8_t bytes[128] = {};
    uint32_t length = 0;
};

// Closes a socket descriptor; 0 or a negative errno.
int socket_close(int fd);

}  // namespace vemla
