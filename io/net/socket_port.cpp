// Socket ports: opening TCP clients, TCP listeners and UDP sockets, receiving and sending
// through copy/insert/read/write/read-io/write-io, accepting with `first`, and closing.
#include "io/net/socket_port.hpp"

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "platform/net.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace vemla {

namespace {

// State flags and `func` numbers of the socket kinds.
constexpr int64_t FLAGS_TCP_CLIENT = 524803;
constexpr int64_t FLAGS_LISTENER = 4719107;
constexpr int64_t FLAGS_UDP = 4719107;
constexpr int64_t FUNC_TCP_CLIENT = 3;
constexpr int64_t FUNC_UDP = 4;
constexpr int64_t FUNC_LISTENER = 6;

constexpr int CONNECT_TIMEOUT_MS = 10000;  // per address tried
constexpr int RECEIVE_DEFAULT_MS = 5000;   // a timeout that is not positive, for receives
constexpr int ACCEPT_DEFAULT_MS = 10000;   // the same for accepts
constexpr int SEND_STALL_MS = 5000;        // a send gives up after this long without progress
// Connections the kernel completes before the script accepts them.  A burst of clients larger
// than this overflows the queue; with SYN cookies on, a client whose handshake was dropped
// there and who already streams its request gets reset, so the queue is kept well above the
// small numbers that lose clients under load.
constexpr int LISTEN_BACKLOG = 128;
constexpr int DEFAULT_PEER_PORT = 80;      // a client or UDP destination without a port
constexpr size_t STREAM_CHUNK = 8192;      // at most this much per TCP receive
constexpr size_t ADDRESS_TEXT_MAX = 63;

// One receive buffer serves every socket: the interpreter has one thread, and the bytes are
// copied out before the next receive.
uint8_t* receive_buffer() {
    static std::vector<uint8_t> buffer(NET_MAX_DATAGRAM);
    return buffer.data();
}

void set_field(const Value* port, const char* name, const Value* v) {
    context_set(port->p.context, intern(name), v);
}

void set_int_field(const Value* port, const char* name, int64_t n) {
    Value v;
    value_integer(&v, n);
    set_field(port, name, &v);
}

void set_tuple_field(const Value* port, const char* name, const NetAddr4& a) {
    Value v;
    value_tuple(&v, a.ip[0], a.ip[1], a.ip[2], a.ip[3]);
    set_field(port, name, &v);
}

void set_text_field(const Value* port, const char* name, const std::string& text) {
    Value v;
    value_text(&v, T_STRING, text.data(), text.size());
    set_field(port, name, &v);
}

// The spec's user and password, when it had them.
void set_credentials(const Value* port, const PortSpec& ps) {
    if (!ps.user.empty()) set_text_field(port, "user", ps.user);
    if (!ps.pass.empty()) set_text_field(port, "pass", ps.pass);
}

std::string cut_text(const std::string& text) { return text.substr(0, ADDRESS_TEXT_MAX); }

// A spec's port number as the socket layer takes it: numbers past the valid range stay past
// it (the layer refuses them) instead of wrapping.
int port_number(const PortSpec& ps, int fallback) {
    if (!ps.has_port) return fallback;
    return ps.port_id > 65535 ? 65536 : int(ps.port_id);
}

// Attaches a new handle holding `fd` to the port; the descriptor is closed when that fails.
PortHandle* attach_socket(const Value* port, int kind, int fd) {
    PortHandle* h = new PortHandle;
    h->kind = kind;
    h->socket = fd;
    try {
        attach_port_handle(port, h);  // deletes the handle when it raises
    } catch (...) {
        net_close(fd);
        throw;
    }
    return h;
}

// The fields of a connected TCP port (a client or an accepted connection), read from its
// socket.
void fill_connected_fields(const Value* port, PortHandle* h) {
    NetAddr4 local, peer;
    net_local_address(h->socket, &local);
    net_peer_address(h->socket, &peer);
    h->address_text = cut_text(net_address_text(peer));
    set_tuple_field(port, "host", peer);
    set_int_field(port, "port-id", peer.port);
    set_int_field(port, "remote-port", peer.port);
    set_int_field(port, "local-port", local.port);
    set_tuple_field(port, "local-ip", local);
    set_tuple_field(port, "remote-ip", peer);
    init_port_state(port, FLAGS_TCP_CLIENT, FUNC_TCP_CLIENT, "\r\n", 0);
}

void open_tcp_client(Value* out, const PortSpec& ps, const OpenFlags& flags) {
    int fd = -1;
    int rc = open_reclaiming([&] {
        return net_tcp_open(ps.host.c_str(), port_number(ps, DEFAULT_PEER_PORT),
                            CONNECT_TIMEOUT_MS, &fd);
    });
    if (rc < 0) raise_error("cannot-connect", ps.host.c_str(), net_error_text(rc));
    make_port_object(out, PORT_TCP);
    PortHandle* h = attach_socket(out, PORT_TCP, fd);
    h->connected = true;
    h->binary = flags.binary || flags.seek;
    h->lines = flags.lines;
    h->host_text = cut_text(ps.host);
    set_credentials(out, ps);
    fill_connected_fields(out, h);
}

void open_tcp_listener(Value* out, const PortSpec& ps, const OpenFlags& flags) {
    int requested = port_number(ps, 0);
    int fd = -1;
    int rc = open_reclaiming([&] {
        return net_tcp_listen(ps.host.empty() ? nullptr : ps.host.c_str(), requested,
                              LISTEN_BACKLOG, &fd);
    });
    if (rc < 0) raise_error("cannot-open", ps.host.c_str(), net_error_text(rc));
    make_port_object(out, PORT_TCP);
    PortHandle* h = attach_socket(out, PORT_TCP, fd);
    h->listening = true;
    h->binary = flags.binary || flags.seek;
    h->lines = flags.lines;
    // The real local end (the port the system chose for :0), so a script can tell its peers.
    NetAddr4 local;
    net_local_address(fd, &local);
    set_int_field(out, "port-id", requested);
    set_int_field(out, "local-port", local.port);
    set_tuple_field(out, "local-ip", local);
    set_credentials(out, ps);
    init_port_state(out, FLAGS_LISTENER, FUNC_LISTENER, "\n", 0);
}

void open_tcp(Value* out, const Value*, const PortSpec& ps, const OpenFlags& flags) {
    // No host, or the IPv6 wildcard "::" (tcp://[::]:8000): a listener, IPv4 or IPv6.
    if (ps.host.empty() || ps.host == "::") open_tcp_listener(out, ps, flags);
    else open_tcp_client(out, ps, flags);
}

// The destination of a UDP port, kept in the handle's peer address.
void store_destination(PortHandle* h, const NetAddr4& to) {
    static_assert(sizeof(NetAddr4) <= sizeof h->peer.bytes);
    std::memcpy(h->peer.bytes, &to, sizeof to);
    h->peer.length = sizeof to;
}

void open_udp(Value* out, const Value*, const PortSpec& ps, const OpenFlags& flags) {
    bool has_host = !ps.host.empty();
    // A destination port is checked before anything is bound.
    int destination_port = port_number(ps, DEFAULT_PEER_PORT);
    if (has_host && (destination_port < 1 || destination_port > 65535))
        raise_error("cannot-open", ps.host.c_str(), net_error_text(NET_E_PORT));
    // The destination is looked up first: an IPv6 one needs a socket of that family.
    std::vector<NetAddr4> found;
    bool resolved = has_host &&
                    net_resolve_peer(ps.host.c_str(), destination_port, NET_DATAGRAM, &found) == 0;
    int fd = -1;
    int rc = open_reclaiming([&] {
        return net_udp_open(has_host ? 0 : port_number(ps, 0), &fd, resolved && found[0].v6);
    });
    if (rc < 0) raise_error("cannot-open", ps.host.c_str(), net_error_text(rc));
    make_port_object(out, PORT_UDP);
    PortHandle* h = attach_socket(out, PORT_UDP, fd);
    h->binary = flags.binary || flags.seek;
    h->lines = flags.lines;
    if (has_host) {
        h->host_text = cut_text(ps.host);
        if (resolved) {
            // Connected: the socket then takes datagrams from the destination only, and an
            // unreachable destination is reported instead of ignored.
            rc = net_udp_connect(fd, found[0]);
            if (rc < 0) {
                port_release(out);
                raise_error("cannot-open", ps.host.c_str(), net_error_text(rc));
            }
            store_destination(h, found[0]);
        }
        set_int_field(out, "port-id", destination_port);
        set_int_field(out, "remote-port", destination_port);
        Value v;
        address_tuple(&v, ps.host.c_str());
        set_field(out, "remote-ip", &v);
        set_field(out, "host", &v);
    }
    NetAddr4 local;
    net_local_address(fd, &local);
    if (!has_host) set_int_field(out, "port-id", local.port);
    set_int_field(out, "local-port", local.port);
    set_tuple_field(out, "local-ip", local);
    set_credentials(out, ps);
    init_port_state(out, FLAGS_UDP, FUNC_UDP, "\n", 0);
}

// The handle's receive timeout, with the default for one that is not positive.
int receive_timeout(const Value* port, PortHandle* h, int fallback) {
    refresh_port_timeout(port, h);
    return h->timeout > 0 ? h->timeout : fallback;
}

// Hands out the first `n` pending bytes (all with n < 0) as a value, keeping the rest.
void take_pending(Value* result, PortHandle* h, int64_t n) {
    size_t count = n < 0 || uint64_t(n) > h->pending.size() ? h->pending.size() : size_t(n);
    bytes_to_value(result, h->pending.data(), count, h->binary, h->lines);
    h->pending.erase(h->pending.begin(), h->pending.begin() + std::ptrdiff_t(count));
}

// One receive into the shared buffer: the count, 0 for an empty datagram, -ETIMEDOUT, or -1
// when the port reached its end (the peer closed, or the receive failed).
int64_t receive_once(PortHandle* h, int timeout_ms) {
    int64_t got;
    if (h->kind == PORT_UDP) {
        got = net_udp_recv(h->socket, receive_buffer(), NET_MAX_DATAGRAM, timeout_ms, nullptr);
        if (got >= 0) return got;  // an empty datagram is data, not an end
    } else {
        got = net_recv(h->socket, receive_buffer(), STREAM_CHUNK, timeout_ms);
        if (got > 0) return got;
    }
    if (got == -ETIMEDOUT) return got;
    h->at_end = true;
    return -1;
}

void socket_read(Value* result, const Value* port, PortHandle* h, bool part, int64_t length) {
    if (h->socket < 0 || h->listening) return;
    int timeout = receive_timeout(port, h, RECEIVE_DEFAULT_MS);
    if (part && length < 0) length = 0;
    if (!h->pending.empty()) {
        take_pending(result, h, part ? length : -1);
        return;
    }
    int64_t got = receive_once(h, timeout);
    if (got == -ETIMEDOUT) {
        if (part) return;
        raise_error("no-data", h->address_text.empty() ? h->host_text.c_str()
                                                        : h->address_text.c_str(),
                    "nothing received in time");
    }
    if (got < 0) return;
    size_t n = part && uint64_t(length) < uint64_t(got) ? size_t(length) : size_t(got);
    // What /part leaves over waits for the next read; a datagram is never cut.
    h->pending.insert(h->pending.end(), receive_buffer() + n, receive_buffer() + got);
    bytes_to_value(result, receive_buffer(), n, h->binary, h->lines);
}

// The bytes that went out, in state/outBuffer.
void record_sent(const Value* port, const uint8_t* bytes, size_t n) {
    if (Value* slot = port_state_field(port, "outBuffer")) {
        Value v;
        value_binary(&v, bytes, n);
        *slot = v;
    }
}

// Sends bytes; the count that went out.  A TCP send waits for a slow reader, but gives up
// after SEND_STALL_MS without progress; a peer that went away ends the port.  A UDP port
// sends one datagram to its destination, and nothing when it has none.
size_t send_bytes(PortHandle* h, const uint8_t* bytes, size_t length) {
    if (h->socket < 0 || h->listening) return 0;
    if (h->kind == PORT_UDP) {
        if (h->peer.length == 0) return 0;
        int64_t put = net_udp_send(h->socket, bytes, length, nullptr, SEND_STALL_MS);
        return put > 0 ? size_t(put) : 0;
    }
    size_t sent = 0;
    int rc = net_send_all(h->socket, bytes, length, SEND_STALL_MS, &sent);
    if (rc == -EPIPE || rc == -ECONNRESET || rc == -ENOTCONN) h->at_end = true;
    return sent;
}

void socket_write(const Value* port, PortHandle* h, const uint8_t* bytes, size_t length) {
    size_t sent = send_bytes(h, bytes, length);
    record_sent(port, bytes, sent);
}

int64_t socket_write_io(const Value*, PortHandle* h, const uint8_t* bytes, size_t length) {
    return int64_t(send_bytes(h, bytes, length));
}

int64_t socket_read_io(const Value* port, PortHandle* h, Value* buffer, int64_t length) {
    if (h->socket < 0 || h->listening) return 0;
    int timeout = receive_timeout(port, h, RECEIVE_DEFAULT_MS);
    size_t room = uint64_t(length) < STREAM_CHUNK ? size_t(length) : STREAM_CHUNK;
    Series* s = buffer->p.series;
    if (int64_t(s->length) + int64_t(room) > int64_t(SERIES_MAX)) raise_error("out-of-memory");
    if (!h->pending.empty()) {
        size_t n = room < h->pending.size() ? room : h->pending.size();
        series_append_bytes(s, h->pending.data(), n);
        h->pending.erase(h->pending.begin(), h->pending.begin() + std::ptrdiff_t(n));
        return int64_t(n);
    }
    if (h->kind != PORT_UDP) {
        // A stream receives straight into the buffer's series (grown geometrically), up to
        // the receive buffer's size at once: no copy through the shared buffer.
        size_t want = uint64_t(length) < NET_MAX_DATAGRAM ? size_t(length) : NET_MAX_DATAGRAM;
        if (int64_t(s->length) + int64_t(want) > int64_t(SERIES_MAX)) raise_error("out-of-memory");
        series_reserve(s, int64_t(s->length) + int64_t(want));
        int64_t got = net_recv(h->socket, s->bytes() + s->length, want, timeout);
        if (got > 0) {
            series_set_length(s, s->length + int32_t(got));
            return got;
        }
        if (got != -ETIMEDOUT) h->at_end = true;
        return 0;
    }
    int64_t got = receive_once(h, timeout);
    if (got <= 0) return 0;
    size_t n = uint64_t(got) < room ? size_t(got) : room;
    h->pending.insert(h->pending.end(), receive_buffer() + n, receive_buffer() + got);
    series_append_bytes(s, receive_buffer(), n);
    return int64_t(n);
}

// A connected TCP socket ends without a reset: what was just written still reaches the peer
// even when the peer's last request was not read.  A port reclaimed without a close (`port`
// is null) drops only what has arrived already: finalizers run in batches, and a wait for each
// peer would add up.  Listeners and UDP sockets just close.
int socket_close(const Value* port, PortHandle* h) {
    if (h->socket >= 0) {
        if (h->kind == PORT_TCP && h->connected) net_close_stream(h->socket, 1 << 20, port ? 200 : 0);
        else net_close(h->socket);
    }
    h->socket = -1;
    h->listening = false;
    h->connected = false;
    return 0;
}

// `first` of a listener: the next connection as a new port, or none when none came within the
// listener's timeout (10 s when it is not positive).
void socket_accept(Value* result, const Value* port, PortHandle* h) {
    if (h->kind != PORT_TCP || !h->listening || h->socket < 0)
        raise_error("invalid-action", "first");
    int timeout = receive_timeout(port, h, ACCEPT_DEFAULT_MS);
    int fd = -1;
    int rc = net_accept(h->socket, timeout, &fd, nullptr);
    if (rc == -EMFILE || rc == -ENFILE) {
        // Out of descriptors: the listener stays readable, so give back those of ports nobody
        // holds any more and try once more without waiting.
        reclaim_dropped_ports();
        rc = net_accept(h->socket, 0, &fd, nullptr);
    }
    if (rc < 0) return;  // none: nothing came, the client went away, or no descriptor left
    bool binary = h->binary, lines = h->lines;
    make_port_object(result, PORT_TCP);
    PortHandle* c = attach_socket(result, PORT_TCP, fd);
    c->connected = true;
    c->binary = binary;
    c->lines = lines;
    fill_connected_fields(result, c);
    c->host_text = c->address_text;
}

// A socket port reports no pending change.
void socket_query(Value* result, const Value*, PortHandle*) { value_logic(result, false); }

int socket_descriptor(const PortHandle* h) { return h->socket; }

bool socket_ready(const PortHandle* h) { return !h->pending.empty(); }

}  // namespace

const PortOps TCP_PORT_OPS = {
    .name = "tcp",
    .open = open_tcp,
    .read = socket_read,
    .write = socket_write,
    .read_io = socket_read_io,
    .write_io = socket_write_io,
    .close = socket_close,
    .accept = socket_accept,
    .query = socket_query,
    .descriptor = socket_descriptor,
    .ready = socket_ready,
};

const PortOps UDP_PORT_OPS = {
    .name = "udp",
    .open = open_udp,
    .read = socket_read,
    .write = socket_write,
    .read_io = socket_read_io,
    .write_io = socket_write_io,
    .close = socket_close,
    .accept = socket_accept,
    .query = socket_query,
    .descriptor = socket_descriptor,
    .ready = socket_ready,
};

void reclaim_dropped_ports() {
    GC_gcollect();
    run_pending_finalizers();
}

bool is_socket_port(const Value* port) {
    int kind = port_kind(port);
    return kind == PORT_TCP || kind == PORT_UDP;
}

void refresh_port_timeout(const Value* port, PortHandle* h) {
    const Value* t = port_field(port, "timeout");
    if (!t) return;
    if (t->type == T_INTEGER) {
        int64_t s = t->p.integer;
        h->timeout = net_ms_from_whole_seconds(s);
    } else if (t->type == T_DECIMAL) {
        h->timeout = net_ms_from_seconds(t->p.decimal);
    } else if (t->type == T_TIME) {
        h->timeout = net_ms_from_seconds_nanos(t->p.time.seconds, t->p.time.nanoseconds);
    }
}

void address_tuple(Value* out, const char* text) {
    uint8_t parts[4] = {0, 0, 0, 0};
    const char* p = text;
    if (*p >= '0' && *p <= '9') {
        for (int i = 0; i < 4; i++) {
            uint64_t n = 0;
            while (*p >= '0' && *p <= '9') n = n * 10 + uint64_t(*p++ - '0');
            parts[i] = uint8_t(n & 0xFF);
            if (*p != '.') break;
            p++;
        }
    }
    value_tuple(out, parts[0], parts[1], parts[2], parts[3]);
}

}  // namespace vemla
