// The socket layer over POSIX sockets and poll(); see net.hpp for the rules it keeps.
#include "platform/net.hpp"

#include "platform/faults.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace vemla {

namespace {

// Narrows a 64-bit millisecond count to int by saturating at INT_MAX or INT_MIN instead of
// wrapping. For example, 3,000,000,000 ms becomes INT_MAX (2147483647).
int clamp_ms(int64_t ms) {
    if (ms > INT_MAX) return INT_MAX;
    if (ms < INT_MIN) return INT_MIN;
    return int(ms);
}

// A socket address of either family, with its length.
struct SockAddr {
    // sockaddr_storage is large enough, and aligned, for either family, so one type carries both
    // sockaddr_in and sockaddr_in6.
    sockaddr_storage ss{};
    // The length that belongs to the stored family; it stays 0 until to_sockaddr fills it, and
    // connect, bind and sendto are given it as it stands.
    socklen_t len = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&ss); }
    int family() const { return ss.ss_family; }
};

// Builds the kernel's form of a NetAddr4. The port is put in network byte order, while the address
// bytes are copied as they stand. The IPv6 scope id is carried over so that link-local addresses
// keep their interface. Each struct is built alone and then copied byte by byte into the storage.
SockAddr to_sockaddr(const NetAddr4& a) {
    SockAddr out;
    if (a.v6) {
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        sa.sin6_port = htons(uint16_t(a.port));
        std::memcpy(&sa.sin6_addr, a.ip6, 16);
        sa.sin6_scope_id = a.scope;
        std::memcpy(&out.ss, &sa, sizeof sa);
        out.len = sizeof sa;
    } else {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(uint16_t(a.port));
        std::memcpy(&sa.sin_addr, a.ip, 4);
        std::memcpy(&out.ss, &sa, sizeof sa);
        out.len = sizeof sa;
    }
    return out;
}

// The address of an IPv4 or IPv6 socket address; false for any other family.
bool from_sockaddr(const sockaddr* sa, socklen_t len, NetAddr4* out) {
    *out = NetAddr4{};
    // The length check keeps a short address from being read past its end. The memcpy into a local
    // copies out of memory whose alignment may not suit sockaddr_in.
    if (sa->sa_family == AF_INET && len >= socklen_t(sizeof(sockaddr_in))) {
        sockaddr_in in;
        std::memcpy(&in, sa, sizeof in);
        std::memcpy(out->ip, &in.sin_addr, 4);
        out->port = ntohs(in.sin_port);
        return true;
    }
    if (sa->sa_family == AF_INET6 && len >= socklen_t(sizeof(sockaddr_in6))) {
        sockaddr_in6 in;
        std::memcpy(&in, sa, sizeof in);
        out->v6 = true;
        std::memcpy(out->ip6, &in.sin6_addr, 16);
        out->scope = in.sin6_scope_id;
        out->port = ntohs(in.sin6_port);
        return true;
    }
    // Any other family, AF_UNIX for example, leaves *out zeroed as it was set above.
    return false;
}

// Waits for one descriptor; 1 ready, 0 timed out, or a negative errno.
int wait_for(int fd, bool write, int timeout_ms) {
    // A one-item net_poll, so its EINTR retry and deadline handling also serve connect, accept,
    // recv and send here; write chooses POLLOUT over POLLIN.
    NetPollItem item;
    item.fd = fd;
    item.want_read = !write;
    item.want_write = write;
    return net_poll(&item, 1, timeout_ms);
}

// The test hook's name server ("ADDRESS:PORT" in VEMLA_TEST_NAMESERVER), read once.
bool test_nameserver(sockaddr_in* out) {
    // A function-local static, so the environment is read and parsed once, on first use, and that
    // first initialisation is thread-safe in C++, which matters because detached lookup threads
    // call this. Without a colon the port is 53 and substr up to npos takes the whole text as the
    // address; text that inet_pton rejects gives false, turning the hook off.
    static const std::pair<bool, sockaddr_in> server = [] {
        sockaddr_in sa{};
        const char* text = std::getenv("VEMLA_TEST_NAMESERVER");
        if (!text) return std::make_pair(false, sa);
        std::string t(text);
        size_t colon = t.rfind(':');
        int port = colon == std::string::npos ? 53 : std::atoi(t.c_str() + colon + 1);
        sa.sin_family = AF_INET;
        sa.sin_port = htons(uint16_t(port));
        bool ok = inet_pton(AF_INET, t.substr(0, colon).c_str(), &sa.sin_addr) == 1;
        return std::make_pair(ok, sa);
    }();
    *out = server.second;
    return server.first;
}

// One lookup, shared by the waiting caller and the thread that runs it: whichever ends last
// frees it.
struct Lookup {
    std::string host, service;
    addrinfo hints{};
    // Guards done, rc and found, which the lookup thread writes and the waiting caller reads.
    std::mutex lock;
    std::condition_variable done_signal;
    // Set only under the lock; the caller's wait predicate tests it, so a notify that comes before
    // the wait starts is not lost.
    bool done = false;
    int rc = 0;
    std::vector<NetAddr4> found;
};

// Runs on a detached thread that holds its own shared_ptr, so the Lookup outlives a resolve that
// has already returned on a timeout; the late result is then written where nobody reads it and
// freed with the last reference. Results are gathered into a local vector first, so the lock is
// held only for the hand-over.
void run_lookup(const std::shared_ptr<Lookup>& job) {
    sockaddr_in server;
    if (test_nameserver(&server)) {
        // The resolver state is per thread: this thread's lookups ask the test server only.
        res_init();
        _res.nscount = 1;
        _res.nsaddr_list[0] = server;
    }
    addrinfo* list = nullptr;
    // getaddrinfo takes no timeout of its own, which is why it runs on this thread and not the
    // caller's.
    int rc = getaddrinfo(job->host.c_str(), job->service.c_str(), &job->hints, &list);
    std::vector<NetAddr4> found;
    if (rc == 0) {
        for (addrinfo* ai = list; ai; ai = ai->ai_next) {
            NetAddr4 a;
            if (from_sockaddr(ai->ai_addr, ai->ai_addrlen, &a)) found.push_back(a);
        }
        freeaddrinfo(list);
    }
    std::lock_guard<std::mutex> guard(job->lock);
    job->rc = rc;
    job->found = std::move(found);
    job->done = true;
    job->done_signal.notify_all();
}

// getaddrinfo with a numeric service, of `family` (AF_UNSPEC: IPv4 and IPv6), the results
// appended to `out` in the resolver's order.  A numeric host is read at once; a name is looked
// up on a thread and waited for at most `timeout_ms` (and NET_LOOKUP_MS).
int resolve(const char* host, int port, NetSocketType type, int family, int flags,
            std::vector<NetAddr4>* out, int timeout_ms = NET_LOOKUP_MS) {
    // Cleared before every path, so any failure leaves out empty.
    out->clear();
    auto job = std::make_shared<Lookup>();
    job->service = std::to_string(port);
    job->hints.ai_family = family;
    job->hints.ai_socktype = type == NET_DATAGRAM ? SOCK_DGRAM : SOCK_STREAM;
    // AI_NUMERICSERV, since the service is always the decimal port text built above and needs no
    // services database.
    job->hints.ai_flags = flags | AI_NUMERICSERV;
    // A null host with AI_PASSIVE, as net_resolve_local passes, yields the wildcard address; no
    // name server is asked, so it runs inline without a thread.
    if (!host) {
        addrinfo* list = nullptr;
        if (getaddrinfo(nullptr, job->service.c_str(), &job->hints, &list) != 0)
            return NET_E_LOOKUP;
        for (addrinfo* ai = list; ai; ai = ai->ai_next) {
            NetAddr4 a;
            if (from_sockaddr(ai->ai_addr, ai->ai_addrlen, &a)) out->push_back(a);
        }
        freeaddrinfo(list);
        // Empty when every entry was of another family, which counts as not found.
        return out->empty() ? NET_E_LOOKUP : 0;
    }
    job->host = host;
    // An address literal needs no resolver.
    addrinfo numeric = job->hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, job->service.c_str(), &numeric, &list) == 0) {
        for (addrinfo* ai = list; ai; ai = ai->ai_next) {
            NetAddr4 a;
            if (from_sockaddr(ai->ai_addr, ai->ai_addrlen, &a)) out->push_back(a);
        }
        freeaddrinfo(list);
        return out->empty() ? NET_E_LOOKUP : 0;
    }
    // The wait is capped at NET_LOOKUP_MS, and a negative timeout, meaning no limit elsewhere,
    // becomes that cap, so a name lookup is always bounded; with -1 the wait is exactly
    // NET_LOOKUP_MS.
    if (timeout_ms < 0 || timeout_ms > NET_LOOKUP_MS) timeout_ms = NET_LOOKUP_MS;
    try {
        // std::thread throws system_error when no thread can start; that becomes -EAGAIN, a
        // shortage of resources and not an unknown name.
        std::thread(run_lookup, job).detach();
    } catch (const std::system_error&) {
        return -EAGAIN;
    }
    std::unique_lock<std::mutex> guard(job->lock);
    // The predicate form rechecks done after each wake, so spurious wake-ups are absorbed. On a
    // timeout it returns false while the thread keeps running, and its result is dropped.
    if (!job->done_signal.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                   [&] { return job->done; }))
        return NET_E_LOOKUP_TIMEOUT;
    if (job->rc != 0) return NET_E_LOOKUP;
    *out = job->found;
    return out->empty() ? NET_E_LOOKUP : 0;
}

// The calls V2_FAULTS can make fail (platform/faults.hpp): a failed or short transfer, or a
// socket refused.
bool socket_fault(FaultOp op, size_t* n) {
    // Fault injection. An error fault sets errno and returns true, so the caller returns -1 as the
    // real call would. Otherwise *n is replaced by fault_short's result, which the wrapped call
    // then uses as its byte count, and false is returned.
    Fault f;
    if (!fault_hit(op, &f)) return false;
    if (f.error) {
        errno = f.error;
        return true;
    }
    if (n) *n = fault_short(*n);
    return false;
}

// recv's own contract, except that V2_FAULTS can fail it or shorten the count.
ssize_t sys_recv(int fd, void* buffer, size_t n, int flags) {
    if (socket_fault(FAULT_RECV, &n)) return -1;
    return ::recv(fd, buffer, n, flags);
}

ssize_t sys_send(int fd, const void* data, size_t n, int flags) {
    if (socket_fault(FAULT_SEND, &n)) return -1;
    return ::send(fd, data, n, flags);
}

int new_socket(NetSocketType type, bool v6 = false) {
    if (socket_fault(FAULT_SOCKET, nullptr)) return -errno;
    // Non-blocking, because every transfer here waits in poll first and then calls with
    // MSG_DONTWAIT. SOCK_CLOEXEC keeps the descriptor out of programs started by exec. The family
    // follows v6 so that it matches the address to_sockaddr builds.
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, (type == NET_DATAGRAM ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK |
                                   SOCK_CLOEXEC,
                      0);
    // Failures come back as a negated errno, the convention used throughout this layer.
    return fd < 0 ? -errno : fd;
}

int set_int_option(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : -errno;
}

// The pending error of a socket after an asynchronous connect.
int socket_error(int fd) {
    // SO_ERROR reads and clears the pending error; 0 means the connect succeeded, and then this
    // returns 0.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -errno;
    return -err;
}

}  // namespace

// The three NET_E_ codes get their own words. Any other value is taken as an errno, negated or
// not, so -ECONNREFUSED and ECONNREFUSED read alike.
const char* net_error_text(int err) {
    if (err == NET_E_LOOKUP) return "name not found";
    if (err == NET_E_PORT) return "port number out of range";
    if (err == NET_E_LOOKUP_TIMEOUT) return "name lookup timed out";
    return std::strerror(err < 0 ? -err : err);
}

// ---- time ---------------------------------------------------------------------------------------

int64_t net_clock_ms() {
    // CLOCK_MONOTONIC does not jump when the wall clock is set, so deadlines measured against it
    // are unaffected by clock changes.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A negative timeout leaves at at NetDeadline's default; net_remaining_ms reads a negative at as
// no limit.
NetDeadline net_deadline(int timeout_ms) {
    NetDeadline d;
    if (timeout_ms >= 0) d.at = net_clock_ms() + timeout_ms;
    return d;
}

// Gives -1 for no limit, which poll takes as an endless wait, 0 once the moment has passed, and
// otherwise the milliseconds left, clamped to int. A 0 therefore always means the deadline is
// over.
int net_remaining_ms(const NetDeadline& d) {
    if (d.at < 0) return -1;
    int64_t left = d.at - net_clock_ms();
    return left <= 0 ? 0 : clamp_ms(left);
}

// NaN gives 0. Truncation goes toward zero, so 1.9999 s gives 1999 ms and -0.5 s gives -500 ms.
// The range checks are done in double, so out-of-range values saturate before the int conversion.
int net_ms_from_seconds(double seconds) {
    if (std::isnan(seconds)) return 0;
    double ms = std::trunc(seconds * 1000.0);  // infinities stay infinite and clamp below
    if (ms >= double(INT_MAX)) return INT_MAX;
    if (ms <= double(INT_MIN)) return INT_MIN;
    return int(ms);
}

// Comparing with INT_MAX / 1000 (2147483) before multiplying keeps the product in range: 2147484 s
// saturates to INT_MAX.
int net_ms_from_whole_seconds(int64_t seconds) {
    if (seconds > INT_MAX / 1000) return INT_MAX;
    if (seconds < INT_MIN / 1000) return INT_MIN;
    return int(seconds * 1000);
}

// The nanoseconds are truncated to whole milliseconds: 1 s and 999999 ns give 1000 ms.
int net_ms_from_seconds_nanos(int64_t seconds, int64_t nanos) {
    int64_t whole = net_ms_from_whole_seconds(seconds);  // clamped: no overflow below
    return clamp_ms(whole + nanos / 1000000);
}

// ---- addresses and lookup --------------------------------------------------------------------

bool net_is_ipv6_literal(const char* host) {
    in6_addr a;
    // Only complete IPv6 address text passes inet_pton; a null host is false.
    return host && inet_pton(AF_INET6, host, &a) == 1;
}

// Port 0 is refused here, unlike in net_resolve_local, and a null or empty host is not found
// without any lookup. AF_UNSPEC returns both families in the resolver's order, which is the order
// net_tcp_open tries them in.
int net_resolve_peer(const char* host, int port, NetSocketType type, std::vector<NetAddr4>* out,
                     int timeout_ms) {
    out->clear();
    if (port < 1 || port > 65535) return NET_E_PORT;
    if (!host || !*host) return NET_E_LOOKUP;
    return resolve(host, port, type, AF_UNSPEC, 0, out, timeout_ms);
}

// Port 0 is allowed, leaving the choice to bind. The family is IPv6 only for an IPv6 literal, and
// IPv4 for any other host. A null or empty host becomes the wildcard: "::" gives the IPv6
// wildcard, while null gives 0.0.0.0.
int net_resolve_local(const char* host, int port, NetSocketType type, std::vector<NetAddr4>* out) {
    out->clear();
    if (port < 0 || port > 65535) return NET_E_PORT;
    bool v6 = net_is_ipv6_literal(host);
    return resolve(host && *host ? host : nullptr, port, type, v6 ? AF_INET6 : AF_INET,
                   AI_PASSIVE, out);
}

int net_lookup_address_text(const char* name, size_t length, std::string* out) {
    out->clear();
    // A name containing a NUL byte is refused, because the C string made from it would end at that
    // byte and name something else.
    if (length == 0 || std::memchr(name, 0, length)) return NET_E_LOOKUP;
    std::string host(name, length);
    std::vector<NetAddr4> found;
    // IPv4 first; any family only when that finds nothing.  Each within the lookup limit.
    int rc = resolve(host.c_str(), 0, NET_STREAM, AF_INET, 0, &found);
    // A first try that timed out ends the call, instead of spending a second lookup limit.
    if (rc == NET_E_LOOKUP_TIMEOUT) return rc;
    if (rc != 0 && resolve(host.c_str(), 0, NET_STREAM, AF_UNSPEC, 0, &found) != 0)
        return NET_E_LOOKUP;
    *out = net_address_text(found[0]);
    return 0;
}

int net_host_name(std::string* out) {
    char name[256];
    if (gethostname(name, sizeof name) != 0) return -errno;
    // gethostname need not terminate a name that fills the buffer, so the last byte is forced to
    // 0.
    name[sizeof name - 1] = 0;
    *out = name;
    return 0;
}

std::string net_address_text(const NetAddr4& a) {
    // INET6_ADDRSTRLEN (46) is enough for either family's text. Should inet_ntop fail, the
    // family's unspecified address is returned instead of empty text.
    char text[INET6_ADDRSTRLEN];
    if (a.v6) {
        in6_addr in6;
        std::memcpy(&in6, a.ip6, 16);
        if (!inet_ntop(AF_INET6, &in6, text, sizeof text)) return "::";
        return text;
    }
    in_addr in;
    std::memcpy(&in, a.ip, 4);
    if (!inet_ntop(AF_INET, &in, text, sizeof text)) return "0.0.0.0";
    return text;
}

int net_local_address(int fd, NetAddr4* out) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -errno;
    // A socket of any family other than IPv4 or IPv6 gives -EAFNOSUPPORT.
    return from_sockaddr(reinterpret_cast<const sockaddr*>(&ss), len, out) ? 0 : -EAFNOSUPPORT;
}

int net_peer_address(int fd, NetAddr4* out) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -errno;
    return from_sockaddr(reinterpret_cast<const sockaddr*>(&ss), len, out) ? 0 : -EAFNOSUPPORT;
}

// ---- TCP -----------------------------------------------------------------------------------

int net_tcp_connect(const NetAddr4& to, int timeout_ms, int* fd) {
    // Each attempt gets its own socket, closed on any failure, so the next address starts fresh.
    int s = new_socket(NET_STREAM, to.v6);
    if (s < 0) return s;
    SockAddr sa = to_sockaddr(to);
    int rc = 0;
    if (::connect(s, sa.get(), sa.len) != 0) {
        rc = -errno;
        // On a non-blocking socket connect normally returns EINPROGRESS at once. After EINTR the
        // handshake also continues in the kernel, so both are waited for the same way.
        if (rc == -EINPROGRESS || rc == -EINTR) {
            // The handshake goes on in the kernel: wait for the socket to become writable,
            // then ask how it ended.
            int ready = wait_for(s, true, timeout_ms);
            if (ready < 0) rc = ready;
            else if (ready == 0) rc = -ETIMEDOUT;
            else rc = socket_error(s);
        }
    }
    if (rc != 0) {
        ::close(s);
        return rc;
    }
    // Sets NET_RECEIVE_TIMEOUT_MS as SO_RCVTIMEO on the new connection; if that fails, the connect
    // still succeeds.
    net_set_receive_timeout(s, NET_RECEIVE_TIMEOUT_MS);
    *fd = s;
    return 0;
}

// Each address gets the whole timeout_ms, so the total can be that many times over. The lookup
// runs under NET_LOOKUP_MS, and the last attempt's error is returned.
int net_tcp_open(const char* host, int port, int timeout_ms, int* fd) {
    std::vector<NetAddr4> addresses;
    int rc = net_resolve_peer(host, port, NET_STREAM, &addresses);
    if (rc < 0) return rc;
    for (const NetAddr4& a : addresses) {
        rc = net_tcp_connect(a, timeout_ms, fd);
        if (rc == 0) return 0;
    }
    return rc;
}

// One deadline covers the lookup and every attempt, and the time left is split evenly over the
// addresses not yet tried. With 900 ms left and 3 addresses the first gets 300 ms; if it fails
// after 100 ms, the 800 ms left gives the next 400. A share below 1 ms is replaced by all that is
// left, and with no deadline each attempt waits without limit.
int net_tcp_open_within(const char* host, int port, int timeout_ms, int* fd) {
    NetDeadline deadline = net_deadline(timeout_ms);
    std::vector<NetAddr4> addresses;
    int rc = net_resolve_peer(host, port, NET_STREAM, &addresses, timeout_ms);
    if (rc < 0) return rc;
    for (size_t i = 0; i < addresses.size(); i++) {
        int left = net_remaining_ms(deadline);
        if (left == 0) return -ETIMEDOUT;
        int share = left < 0 ? -1 : left / int(addresses.size() - i);
        rc = net_tcp_connect(addresses[i], share < 1 && left > 0 ? left : share, fd);
        if (rc == 0) return 0;
    }
    return rc;
}

int net_tcp_listen(const char* host, int port, int backlog, int* fd) {
    std::vector<NetAddr4> addresses;
    int rc = net_resolve_local(host, port, NET_STREAM, &addresses);
    if (rc < 0) return rc;
    for (const NetAddr4& a : addresses) {
        int s = new_socket(NET_STREAM, a.v6);
        if (s < 0) return s;
        // SO_REUSEADDR lets a port still held in TIME_WAIT by an earlier connection be bound
        // again; its result is not checked.
        set_int_option(s, SOL_SOCKET, SO_REUSEADDR, 1);
        SockAddr sa = to_sockaddr(a);
        if (::bind(s, sa.get(), sa.len) == 0 &&
            ::listen(s, backlog) == 0) {
            *fd = s;
            return 0;
        }
        // The first address that both binds and listens wins; otherwise the last errno is
        // returned. A failure to create a socket ends the loop at once.
        rc = -errno;
        ::close(s);
    }
    return rc;
}

int net_accept(int listener, int timeout_ms, int* fd, NetAddr4* peer) {
    // Waits for readability, meaning a pending connection, because the listener is non-blocking.
    int ready = wait_for(listener, false, timeout_ms);
    if (ready < 0) return ready;
    if (ready == 0) return -ETIMEDOUT;
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    int s;
    do {
        // accept4 makes the new socket non-blocking and close-on-exec in one call, as new_socket
        // does; EINTR is retried.
        s = ::accept4(listener, reinterpret_cast<sockaddr*>(&sa), &len,
                      SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    if (s < 0) {
        int err = errno;
        // The client reset (or the connection failed) between the wait and the accept: there
        // is nothing to hand out.  Errors the kernel passes on from the new socket count alike.
        if (err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED || err == EPROTO ||
            err == ENETDOWN || err == ENOPROTOOPT || err == EHOSTDOWN || err == ENONET ||
            err == EHOSTUNREACH || err == EOPNOTSUPP || err == ENETUNREACH)
            return -EAGAIN;
        return -err;
    }
    net_set_receive_timeout(s, NET_RECEIVE_TIMEOUT_MS);
    // from_sockaddr leaves peer zeroed when the address is of another family.
    if (peer) from_sockaddr(reinterpret_cast<const sockaddr*>(&sa), len, peer);
    *fd = s;
    return 0;
}

// Polls first and then reads with MSG_DONTWAIT, so the call never blocks past its deadline. It
// returns the bytes read, 0 only at the peer's orderly end, or a negated errno. A wake with
// nothing to read loops back for the time left.
int64_t net_recv(int fd, void* buffer, size_t n, int timeout_ms) {
    if (n == 0) return -EINVAL;  // a count of 0 could not be told from the peer's end
    NetDeadline deadline = net_deadline(timeout_ms);
    for (;;) {
        int ready = wait_for(fd, false, net_remaining_ms(deadline));
        if (ready < 0) return ready;
        if (ready == 0) return -ETIMEDOUT;
        ssize_t got = sys_recv(fd, buffer, n, MSG_DONTWAIT);
        if (got >= 0) return got;
        int err = errno;
        if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) return -err;
        if (net_remaining_ms(deadline) == 0) return -ETIMEDOUT;  // a spurious wake-up
    }
}

// stall_ms bounds each wait for buffer space, not the whole send, so a peer that keeps reading
// keeps the call alive. MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE. *sent
// receives the count actually handed to the socket, on failure too.
int net_send_all(int fd, const void* data, size_t n, int stall_ms, size_t* sent) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    int rc = 0;
    while (done < n) {
        ssize_t put = sys_send(fd, p + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put > 0) {
            done += size_t(put);
            continue;
        }
        // A send that returns 0 with bytes still left is treated like a full buffer and waited on.
        int err = put < 0 ? errno : EAGAIN;
        if (err == EINTR) continue;
        if (err != EAGAIN && err != EWOULDBLOCK) {
            rc = -err;
            break;
        }
        // The socket's buffer is full: wait for the peer to read some of it.
        int ready = wait_for(fd, true, stall_ms);
        if (ready <= 0) {
            rc = ready < 0 ? ready : -ETIMEDOUT;
            break;
        }
    }
    if (sent) *sent = done;
    return rc;
}

// Shutting down the write side sends the end of the stream first. Then up to drain_bytes of
// incoming data is read and discarded for at most drain_ms, so that data left unread does not make
// close reset the connection. A negative drain_ms becomes 0, so only data that has already arrived
// is read. If shutdown fails, nothing is drained.
void net_close_stream(int fd, size_t drain_bytes, int drain_ms) {
    if (fd < 0) return;
    if (::shutdown(fd, SHUT_WR) == 0) {
        NetDeadline deadline = net_deadline(drain_ms < 0 ? 0 : drain_ms);
        uint8_t sink[16384];
        size_t drained = 0;
        while (drained < drain_bytes) {
            int64_t got = net_recv(fd, sink, sizeof sink, net_remaining_ms(deadline));
            if (got <= 0) break;  // the peer's end, an error, or out of time
            drained += size_t(got);
        }
    }
    ::close(fd);
}

// ---- UDP -----------------------------------------------------------------------------------

int net_udp_open(int port, int* fd, bool v6) {
    std::vector<NetAddr4> addresses;
    // v6 binds to "::", and otherwise a null host binds to 0.0.0.0. Only the first resolved
    // address is used, and with port 0 bind picks the port.
    int rc = net_resolve_local(v6 ? "::" : nullptr, port, NET_DATAGRAM, &addresses);
    if (rc < 0) return rc;
    int s = new_socket(NET_DATAGRAM, v6);
    if (s < 0) return s;
    set_int_option(s, SOL_SOCKET, SO_REUSEADDR, 1);
    SockAddr sa = to_sockaddr(addresses[0]);
    if (::bind(s, sa.get(), sa.len) != 0) {
        rc = -errno;
        ::close(s);
        return rc;
    }
    *fd = s;
    return 0;
}

// On a datagram socket, connect sets the default destination for net_udp_send with a null to, and
// limits which peer's datagrams are received. Port 0 is refused.
int net_udp_connect(int fd, const NetAddr4& to) {
    if (to.port < 1 || to.port > 65535) return NET_E_PORT;
    SockAddr sa = to_sockaddr(to);
    return ::connect(fd, sa.get(), sa.len) == 0 ? 0 : -errno;
}

// Like net_recv, but a return of 0 is an empty datagram, not an end. from is zeroed when the
// sender's family is not IPv4 or IPv6.
int64_t net_udp_recv(int fd, void* buffer, size_t n, int timeout_ms, NetAddr4* from) {
    if (n == 0) return -EINVAL;
    NetDeadline deadline = net_deadline(timeout_ms);
    for (;;) {
        int ready = wait_for(fd, false, net_remaining_ms(deadline));
        if (ready < 0) return ready;
        if (ready == 0) return -ETIMEDOUT;
        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        ssize_t got = ::recvfrom(fd, buffer, n, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa),
                                 &len);
        if (got >= 0) {
            if (from && !from_sockaddr(reinterpret_cast<const sockaddr*>(&sa), len, from))
                *from = NetAddr4{};
            return got;
        }
        int err = errno;
        // ECONNREFUSED reports an earlier datagram that found no listener: not an end.
        if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR && err != ECONNREFUSED)
            return -err;
        if (net_remaining_ms(deadline) == 0) return -ETIMEDOUT;
    }
}

// With to null, the socket must already be connected through net_udp_connect. A datagram is sent
// whole or fails, and the return value is the bytes sent.
int64_t net_udp_send(int fd, const void* data, size_t n, const NetAddr4* to, int timeout_ms) {
    SockAddr sa;
    if (to) {
        if (to->port < 1 || to->port > 65535) return NET_E_PORT;
        sa = to_sockaddr(*to);
    }
    NetDeadline deadline = net_deadline(timeout_ms);
    for (;;) {
        ssize_t put = to ? ::sendto(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT,
                                    sa.get(), sa.len)
                         : sys_send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put >= 0) return put;
        int err = errno;
        if (err == EINTR) continue;
        if (err != EAGAIN && err != EWOULDBLOCK) return -err;
        int ready = wait_for(fd, true, net_remaining_ms(deadline));
        if (ready < 0) return ready;
        if (ready == 0) return -ETIMEDOUT;
    }
}

// ---- options, readiness, closing ------------------------------------------------------------

namespace {

// Translates the portable option into a level and name. A value outside the four cases makes the
// callers return -EINVAL.
bool option_place(NetOption option, int* level, int* name) {
    switch (option) {
        case NET_OPT_NO_DELAY: *level = IPPROTO_TCP, *name = TCP_NODELAY; return true;
        case NET_OPT_KEEP_ALIVE: *level = SOL_SOCKET, *name = SO_KEEPALIVE; return true;
        case NET_OPT_BROADCAST: *level = SOL_SOCKET, *name = SO_BROADCAST; return true;
        case NET_OPT_REUSE_ADDR: *level = SOL_SOCKET, *name = SO_REUSEADDR; return true;
    }
    return false;
}

}  // namespace

int net_set_option(int fd, NetOption option, bool on) {
    int level, name;
    if (!option_place(option, &level, &name)) return -EINVAL;
    return set_int_option(fd, level, name, on ? 1 : 0);
}

int net_get_option(int fd, NetOption option, bool* on) {
    int level, name;
    if (!option_place(option, &level, &name)) return -EINVAL;
    int value = 0;
    socklen_t len = sizeof value;
    if (::getsockopt(fd, level, name, &value, &len) != 0) return -errno;
    *on = value != 0;
    return 0;
}

int net_set_receive_timeout(int fd, int ms) {
    // A negative value becomes 0, which SO_RCVTIMEO reads as no timeout. For example, 1500 ms
    // becomes 1 s and 500000 µs.
    if (ms < 0) ms = 0;
    timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 ? 0 : -errno;
}

// Every item's result flags are cleared first, so stale values never survive a call. The deadline
// is set once, so a retry after EINTR waits only for the time left. The return value counts the
// items that got any event.
int net_poll(NetPollItem* items, size_t count, int timeout_ms) {
    std::vector<pollfd> fds(count);
    for (size_t i = 0; i < count; i++) {
        items[i].readable = items[i].writable = items[i].failed = false;
        fds[i].fd = items[i].fd;  // poll skips negative descriptors
        fds[i].events = short((items[i].want_read ? POLLIN : 0) |
                              (items[i].want_write ? POLLOUT : 0));
        fds[i].revents = 0;
    }
    NetDeadline deadline = net_deadline(timeout_ms);
    int n;
    for (;;) {
        n = ::poll(fds.data(), nfds_t(count), net_remaining_ms(deadline));
        if (n >= 0) break;
        if (errno != EINTR) return -errno;
        if (net_remaining_ms(deadline) == 0) {  // interrupted at the very end: one last look
            n = ::poll(fds.data(), nfds_t(count), 0);
            // An interruption even on the last look counts as nothing ready.
            if (n < 0) return errno == EINTR ? 0 : -errno;
            break;
        }
    }
    int ready = 0;
    for (size_t i = 0; i < count; i++) {
        short r = fds[i].revents;
        if (!r) continue;
        // An error, a hang-up or a bad descriptor also marks the item readable or writable for
        // whichever it wanted, so the caller's next read or write picks up the error.
        bool bad = r & (POLLERR | POLLHUP | POLLNVAL);
        items[i].failed = bad;
        items[i].readable = items[i].want_read && (r & POLLIN || bad);
        items[i].writable = items[i].want_write && (r & POLLOUT || bad);
        if (items[i].readable || items[i].writable || bad) ready++;
    }
    return ready;
}

void net_close(int fd) {
    // Negative descriptors are skipped, so a -1 placeholder may be passed.
    if (fd >= 0) ::close(fd);
}

}  // namespace vemla
