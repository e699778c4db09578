// The socket layer: IPv4 (and IPv6 where a host names it) TCP clients and listeners, UDP, name lookup, socket options and a
// poll wrapper, over POSIX sockets.  Plain C++ types only; nothing here raises language errors.
// Every operation that can fail returns 0 (or a non-negative count) on success and a negative
// code on failure: a negative errno value, or one of the NET_E_* codes below.
//
// The rules every socket made here follows:
// - Sockets are non-blocking for their whole life and close on exec (SOCK_CLOEXEC, accept4),
//   so no descriptor leaks into a started program, and no call can block past its deadline:
//   every receive, send, accept and connect waits with poll() first.
// - Sends never raise SIGPIPE (MSG_NOSIGNAL); a peer that went away is -EPIPE or -ECONNRESET.
// - Time is measured on the monotonic clock and in milliseconds; a timeout below 0 means "no
//   limit", 0 means "do not wait".  Conversions into milliseconds saturate at INT_MAX.
// - Port numbers are checked before any lookup: 1..65535 for a peer, 0..65535 for a local
//   bind (0 lets the system choose), else NET_E_PORT.  Services are numeric (AI_NUMERICSERV).
// - Only poll() is used, never select(): any number of descriptors, of any value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vemla {

// ---- result codes -----------------------------------------------------------------------------

constexpr int NET_E_LOOKUP = -200001;  // the name did not resolve (or gave no IPv4 address)
constexpr int NET_E_PORT = -200002;    // a port number outside its range
constexpr int NET_E_LOOKUP_TIMEOUT = -200003;  // the resolver did not answer in time

// The text of a result code (NET_E_* or an errno value, negative or positive).
const char* net_error_text(int err);

// ---- time ---------------------------------------------------------------------------------------

// Milliseconds on the monotonic clock (never goes back; unrelated to the calendar).
int64_t net_clock_ms();

// A point in monotonic time after which a wait gives up.
struct NetDeadline {
    int64_t at = -1;  // -1: never
};
// The deadline `timeout_ms` from now; a negative timeout never expires.
NetDeadline net_deadline(int timeout_ms);
// The milliseconds left before the deadline: -1 for one that never expires, 0 once it has
// passed, else at most INT_MAX.
int net_remaining_ms(const NetDeadline& d);

// Milliseconds from seconds, truncated toward zero and clamped to the int range (NaN gives 0,
// infinities the bounds): what a decimal timeout turns into.
int net_ms_from_seconds(double seconds);
// The same for whole seconds, with no overflow on the way.
int net_ms_from_whole_seconds(int64_t seconds);
// Seconds plus nanoseconds (a time of day), clamped likewise.
int net_ms_from_seconds_nanos(int64_t seconds, int64_t nanos);

// ---- addresses and lookup --------------------------------------------------------------------

// An address and port (host byte order for the port).  IPv4 unless `v6`: the address bytes
// in network order, so ip[0] is the first number of the dotted text; an IPv6 address keeps its
// sixteen bytes in ip6 (and its zone in `scope`), with ip all zero.
struct NetAddr4 {
    uint8_t ip[4] = {0, 0, 0, 0};
    int port = 0;
    bool v6 = false;
    uint8_t ip6[16] = {};
    uint32_t scope = 0;
};

// The longest a name lookup may take, whatever the caller's own limit: a resolver that does not
// answer ends the lookup (NET_E_LOOKUP_TIMEOUT) after this.
constexpr int NET_LOOKUP_MS = 5000;

// Whether `host` is an IPv6 address literal (without brackets).
bool net_is_ipv6_literal(const char* host);

enum NetSocketType : int {
    NET_STREAM = 1,    // TCP
    NET_DATAGRAM = 2,  // UDP
};

// Looks a peer up: `host` for the socket type with `port` as a numeric service, any family
// asked, the IPv4 and IPv6 results kept in the resolver's order.  The port must be 1..65535
// (NET_E_PORT).  NET_E_LOOKUP when the name fails or gives no address.
//
// Every lookup of a name (an address literal needs none) runs on a thread of its own and is
// waited for at most `timeout_ms` (at most NET_LOOKUP_MS): a resolver that never answers
// gives NET_E_LOOKUP_TIMEOUT, and the thread is left to end by itself.  Test hook: when the
// environment variable VEMLA_TEST_NAMESERVER holds "ADDRESS:PORT" (an IPv4 address), names
// that are not in the hosts file are asked of that server only, instead of the servers of
// /etc/resolv.conf.
int net_resolve_peer(const char* host, int port, NetSocketType type, std::vector<NetAddr4>* out,
                     int timeout_ms = NET_LOOKUP_MS);
// Looks a local address up for binding, passive (a null or empty host gives the wildcard
// address 0.0.0.0): IPv4 only, except that an IPv6 literal host gives that IPv6 address.  The
// port must be 0..65535.
int net_resolve_local(const char* host, int port, NetSocketType type, std::vector<NetAddr4>* out);

// Name to numeric address text, as `read dns://name` gives it: IPv4 stream results first;
// when there are none, any family (an IPv6 text then).  A numeric name comes back as it is.
// NET_E_LOOKUP when nothing is found; a name holding a zero byte fails without a query.
int net_lookup_address_text(const char* name, size_t length, std::string* out);
// The machine's own host name.
int net_host_name(std::string* out);

// The text of an address ("127.0.0.1", "::1"), from inet_ntop.
std::string net_address_text(const NetAddr4& a);
// The local and the remote end of a socket (getsockname, getpeername).
int net_local_address(int fd, NetAddr4* out);
int net_peer_address(int fd, NetAddr4* out);

// ---- TCP -----------------------------------------------------------------------------------

// The receive-timeout socket option set on every connected TCP socket made here (connect and
// accept).  The sockets are non-blocking, so the waits below are what bound a receive; the
// option is kept so the socket behaves the same if it is ever used blocking.
constexpr int NET_RECEIVE_TIMEOUT_MS = 12000;

// Connects to one address: a new non-blocking socket, connect, and when it is in progress a
// wait for writability of at most `timeout_ms`, then the socket's pending error.  The
// descriptor in `*fd` on success; -ETIMEDOUT when the wait ran out; the socket is closed on
// any failure.
int net_tcp_connect(const NetAddr4& to, int timeout_ms, int* fd);
// Looks `host` up (net_resolve_peer) and tries each result in turn, `timeout_ms` each.
// On failure the code of the lookup, or of the last address tried.
int net_tcp_open(const char* host, int port, int timeout_ms, int* fd);
// The same within `timeout_ms` in all: the lookup, then the results in the resolver's order,
// each given an equal share of the time that is left (so a first address that never answers
// leaves time for the others).
int net_tcp_open_within(const char* host, int port, int timeout_ms, int* fd);

// A listening socket: a passive IPv4 lookup of `host` (null or empty: all interfaces) and
// `port` (0: the system picks one; net_local_address tells which), SO_REUSEADDR, bind and
// listen with `backlog`; the first result that binds is used.
int net_tcp_listen(const char* host, int port, int backlog, int* fd);

// Accepts one connection: waits up to `timeout_ms` for the listener to be readable, then
// accept4 (non-blocking, close-on-exec).  The new descriptor in `*fd` and the peer in `*peer`
// (may be null).  -ETIMEDOUT when no connection arrived; -EAGAIN when the connection went away
// between the wait and the accept (the caller gets nothing, and must not retry blindly);
// -EMFILE or -ENFILE when the process or the system is out of descriptors (the listener stays
// readable: the caller frees descriptors and retries once, or gives up).
int net_accept(int listener, int timeout_ms, int* fd, NetAddr4* peer);

// Receives at most `n` bytes (n > 0, else -EINVAL): waits up to `timeout_ms` for
// readability, then one recv.  The count (> 0), 0 when the peer closed its end, -ETIMEDOUT
// when nothing came in time, or another negative errno (-ECONNRESET...).
int64_t net_recv(int fd, void* buffer, size_t n, int timeout_ms);

// Sends all `n` bytes, waiting up to `stall_ms` for writability whenever the socket's buffer is
// full (each wait on its own: a slow reader that keeps reading keeps the send going; one that
// stops reading for `stall_ms` ends it).  0 when all went out, else -ETIMEDOUT, -EPIPE,
// -ECONNRESET...; `*sent` (may be null) always holds the bytes that did go out.
int net_send_all(int fd, const void* data, size_t n, int stall_ms, size_t* sent);

// Closes a connected TCP socket without losing what was just written: shutdown(SHUT_WR) so
// the peer sees the end, then read and drop whatever the peer still sends (at most
// `drain_bytes` bytes and `drain_ms` milliseconds, ending early at the peer's end), then
// close.  Closing with unread input would make the kernel send a reset, which throws away the
// reply the peer has not read yet.
void net_close_stream(int fd, size_t drain_bytes = 1 << 20, int drain_ms = 200);

// ---- UDP -----------------------------------------------------------------------------------

// A UDP socket bound to the local `port` on all interfaces (0: the system picks one), with
// SO_REUSEADDR; an IPv6 socket with `v6`.
int net_udp_open(int port, int* fd, bool v6 = false);
// Fixes the socket's destination (connect): from then on only datagrams from that address and
// port are received, and sends need no address.
int net_udp_connect(int fd, const NetAddr4& to);

// The largest datagram: a buffer this long receives any datagram whole.
constexpr size_t NET_MAX_DATAGRAM = 65536;

// Receives one datagram (at most `n` bytes: the datagram's rest is lost when it is longer, so
// give NET_MAX_DATAGRAM).  Waits up to `timeout_ms`.  The length (0 for an empty datagram),
// -ETIMEDOUT, or another negative errno.  On a connected socket, an ICMP "port unreachable"
// from an earlier send (ECONNREFUSED) is not an end: it is dropped and the wait goes on to
// the deadline, so a peer that is not up yet does not break the socket.  `from` (may be
// null) gets the sender.
int64_t net_udp_recv(int fd, void* buffer, size_t n, int timeout_ms, NetAddr4* from);
// Sends one datagram: to `to`, or on a connected socket with `to` null.  Waits up to
// `timeout_ms` when the socket's buffer is full.  The bytes sent (all of them) or a negative
// errno.
int64_t net_udp_send(int fd, const void* data, size_t n, const NetAddr4* to, int timeout_ms);

// ---- options, readiness, closing ------------------------------------------------------------

enum NetOption : int {
    NET_OPT_NO_DELAY = 1,    // TCP_NODELAY
    NET_OPT_KEEP_ALIVE = 2,  // SO_KEEPALIVE
    NET_OPT_BROADCAST = 3,   // SO_BROADCAST
    NET_OPT_REUSE_ADDR = 4,  // SO_REUSEADDR
};
int net_set_option(int fd, NetOption option, bool on);
int net_get_option(int fd, NetOption option, bool* on);
// The socket's receive-timeout option (SO_RCVTIMEO), in milliseconds.
int net_set_receive_timeout(int fd, int ms);

// One descriptor to watch.  Descriptors below 0 are skipped (never ready).
struct NetPollItem {
    int fd = -1;
    bool want_read = true;
    bool want_write = false;
    // Results.
    bool readable = false;  // data, a pending connection, the peer's end or an error: a read
                            // or accept will not wait
    bool writable = false;  // a send will not wait (or will fail at once)
    bool failed = false;    // an error or hang-up on the socket, or not a descriptor at all
};
// Waits until at least one item is ready or `timeout_ms` passed (below 0: no limit; 0: just
// look).  Interrupted waits resume with the time that is left.  The number of items that are
// readable, writable or failed (0 on timeout), or a negative errno.  Any number of
// descriptors, of any value.
int net_poll(NetPollItem* items, size_t count, int timeout_ms);

// Closes a descriptor (listeners, UDP sockets, or a TCP socket that is to end at once).
void net_close(int fd);

}  // namespace vemla
