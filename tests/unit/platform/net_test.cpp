// The socket layer against itself on loopback: lookups and port ranges, connects (refused,
// timed out on a full accept queue), accept, receive and send with their deadlines, a peer
// that went away (no SIGPIPE), a reader that stalls, closing without losing the reply, UDP
// with a fixed destination, socket options, poll over descriptors above 1024, and the
// saturating time conversions.  Nothing leaves 127.0.0.0/8.
#include "platform/net.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vemla;

namespace {

NetAddr4 loopback(int port) {
    NetAddr4 a;
    a.ip[0] = 127;
    a.ip[3] = 1;
    a.port = port;
    return a;
}

// A listener on 127.0.0.1 with a port the system picked.
struct Listener {
    int fd = -1;
    int port = 0;
    explicit Listener(int backlog = 16) {
        EXPECT_EQ(net_tcp_listen("127.0.0.1", 0, backlog, &fd), 0);
        NetAddr4 local;
        EXPECT_EQ(net_local_address(fd, &local), 0);
        port = local.port;
    }
    ~Listener() { net_close(fd); }
};

// A connected pair: client and the accepted server side.
struct Pair {
    Listener listener;
    int client = -1, server = -1;
    Pair() {
        EXPECT_EQ(net_tcp_connect(loopback(listener.port), 2000, &client), 0);
        EXPECT_EQ(net_accept(listener.fd, 2000, &server, nullptr), 0);
    }
    ~Pair() {
        net_close(client);
        net_close(server);
    }
};

bool nonblocking_and_cloexec(int fd) {
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) && (fcntl(fd, F_GETFD) & FD_CLOEXEC);
}

// A port on 127.0.0.1 where nothing listens (bound, then released).
int free_port() {
    Listener l;
    return l.port;
}

}  // namespace

TEST(NetTime, Conversions) {
    EXPECT_EQ(net_ms_from_seconds(1.5), 1500);
    EXPECT_EQ(net_ms_from_seconds(0.0019), 1);
    EXPECT_EQ(net_ms_from_seconds(-2.5), -2500);
    EXPECT_EQ(net_ms_from_seconds(NAN), 0);
    EXPECT_EQ(net_ms_from_seconds(1e300), INT_MAX);
    EXPECT_EQ(net_ms_from_seconds(INFINITY), INT_MAX);
    EXPECT_EQ(net_ms_from_seconds(-INFINITY), INT_MIN);
    EXPECT_EQ(net_ms_from_whole_seconds(3), 3000);
    EXPECT_EQ(net_ms_from_whole_seconds(10000000000), INT_MAX);
    EXPECT_EQ(net_ms_from_whole_seconds(INT64_MAX), INT_MAX);
    EXPECT_EQ(net_ms_from_whole_seconds(INT64_MIN), INT_MIN);
    EXPECT_EQ(net_ms_from_seconds_nanos(2, 500000000), 2500);
    EXPECT_EQ(net_ms_from_seconds_nanos(INT64_MAX, 999999999), INT_MAX);
}

TEST(NetTime, Deadlines) {
    EXPECT_EQ(net_remaining_ms(net_deadline(-1)), -1);
    EXPECT_EQ(net_remaining_ms(net_deadline(0)), 0);
    int left = net_remaining_ms(net_deadline(INT_MAX));
    EXPECT_GT(left, INT_MAX - 1000);
    int64_t before = net_clock_ms();
    NetDeadline d = net_deadline(50);
    while (net_remaining_ms(d) > 0) usleep(5000);
    EXPECT_GE(net_clock_ms() - before, 50);
}

TEST(NetLookup, PortRangesAreCheckedFirst) {
    std::vector<NetAddr4> out;
    struct Case {
        int port;
        int peer;   // net_resolve_peer
        int local;  // net_resolve_local
    } cases[] = {
        {0, NET_E_PORT, 0},           {1, 0, 0},
        {65535, 0, 0},                {65536, NET_E_PORT, NET_E_PORT},
        {70000, NET_E_PORT, NET_E_PORT}, {-1, NET_E_PORT, NET_E_PORT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(net_resolve_peer("127.0.0.1", c.port, NET_STREAM, &out), c.peer) << c.port;
        if (c.peer == 0) {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].port, c.port);
        }
        EXPECT_EQ(net_resolve_local(nullptr, c.port, NET_DATAGRAM, &out), c.local) << c.port;
        if (c.local == 0) {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(net_address_text(out[0]), "0.0.0.0");
            EXPECT_EQ(out[0].port, c.port);
        }
    }
    int fd = -1;
    EXPECT_EQ(net_tcp_open("127.0.0.1", 70000, 1000, &fd), NET_E_PORT);
    EXPECT_EQ(net_tcp_listen(nullptr, 65536, 4, &fd), NET_E_PORT);
    EXPECT_EQ(net_udp_open(99999999, &fd), NET_E_PORT);
    EXPECT_EQ(fd, -1);
}

TEST(NetLookup, NamesThatFailLocally) {
    std::vector<NetAddr4> out;
    std::string text;
    for (const char* name : {"a..b", "-x", "x_y!", "bad name", "999.1.1.1"}) {
        EXPECT_EQ(net_resolve_peer(name, 80, NET_STREAM, &out), NET_E_LOOKUP) << name;
        EXPECT_EQ(net_lookup_address_text(name, strlen(name), &text), NET_E_LOOKUP) << name;
    }
    EXPECT_EQ(net_resolve_peer("", 80, NET_STREAM, &out), NET_E_LOOKUP);
    EXPECT_EQ(net_lookup_address_text("", 0, &text), NET_E_LOOKUP);
    // A zero byte inside the name never reaches the resolver as a shorter name.
    EXPECT_EQ(net_lookup_address_text("localhost\0x", 11, &text), NET_E_LOOKUP);
    int fd = -1;
    EXPECT_EQ(net_tcp_open("a..b", 80, 1000, &fd), NET_E_LOOKUP);
}

TEST(NetLookup, LocalNames) {
    std::string text;
    EXPECT_EQ(net_lookup_address_text("localhost", 9, &text), 0);
    EXPECT_EQ(text, "127.0.0.1");
    EXPECT_EQ(net_lookup_address_text("127.0.0.7", 9, &text), 0);
    EXPECT_EQ(text, "127.0.0.7");
    std::vector<NetAddr4> out;
    ASSERT_EQ(net_resolve_peer("localhost", 8000, NET_STREAM, &out), 0);
    EXPECT_EQ(net_address_text(out[0]), "127.0.0.1");
    EXPECT_EQ(out[0].port, 8000);
    std::string host;
    ASSERT_EQ(net_host_name(&host), 0);
    char expected[256] = "";
    gethostname(expected, sizeof expected);
    EXPECT_EQ(host, expected);
    EXPECT_FALSE(host.empty());
}

TEST(NetTcp, ConnectAcceptSendReceive) {
    Pair p;
    ASSERT_GE(p.client, 0);
    ASSERT_GE(p.server, 0);
    EXPECT_TRUE(nonblocking_and_cloexec(p.client));
    EXPECT_TRUE(nonblocking_and_cloexec(p.server));
    EXPECT_TRUE(nonblocking_and_cloexec(p.listener.fd));
    NetAddr4 client_local, client_peer, server_peer;
    ASSERT_EQ(net_local_address(p.client, &client_local), 0);
    ASSERT_EQ(net_peer_address(p.client, &client_peer), 0);
    ASSERT_EQ(net_peer_address(p.server, &server_peer), 0);
    EXPECT_EQ(client_peer.port, p.listener.port);
    EXPECT_EQ(net_address_text(client_peer), "127.0.0.1");
    EXPECT_EQ(server_peer.port, client_local.port);
    size_t sent = 0;
    EXPECT_EQ(net_send_all(p.client, "abc", 3, 1000, &sent), 0);
    EXPECT_EQ(sent, 3u);
    char buffer[16];
    ASSERT_EQ(net_recv(p.server, buffer, sizeof buffer, 1000), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    // Nothing more: the wait ends at its deadline.
    int64_t before = net_clock_ms();
    EXPECT_EQ(net_recv(p.server, buffer, sizeof buffer, 150), -ETIMEDOUT);
    int64_t took = net_clock_ms() - before;
    EXPECT_GE(took, 140);
    EXPECT_LT(took, 2000);
    EXPECT_EQ(net_recv(p.server, buffer, 0, 10), -EINVAL);
    // The client closes: the server reads the end.
    net_close_stream(p.client);
    p.client = -1;
    EXPECT_EQ(net_recv(p.server, buffer, sizeof buffer, 1000), 0);
}

TEST(NetTcp, OpenByNameAndAcceptPeer) {
    Listener l;
    int fd = -1;
    ASSERT_EQ(net_tcp_open("localhost", l.port, 2000, &fd), 0);
    int server = -1;
    NetAddr4 peer;
    ASSERT_EQ(net_accept(l.fd, 2000, &server, &peer), 0);
    NetAddr4 local;
    ASSERT_EQ(net_local_address(fd, &local), 0);
    EXPECT_EQ(peer.port, local.port);
    EXPECT_EQ(net_address_text(peer), "127.0.0.1");
    net_close(fd);
    net_close(server);
}

TEST(NetTcp, AcceptTimesOut) {
    Listener l;
    int fd = -1;
    int64_t before = net_clock_ms();
    EXPECT_EQ(net_accept(l.fd, 100, &fd, nullptr), -ETIMEDOUT);
    EXPECT_GE(net_clock_ms() - before, 90);
    EXPECT_EQ(fd, -1);
}

TEST(NetTcp, RefusedConnect) {
    int port = free_port();
    int fd = -1;
    EXPECT_EQ(net_tcp_connect(loopback(port), 2000, &fd), -ECONNREFUSED);
    EXPECT_EQ(net_tcp_open("127.0.0.1", port, 2000, &fd), -ECONNREFUSED);
    EXPECT_EQ(fd, -1);
}

// A listener whose accept queue is full drops new handshakes, so a connect hangs: the wait
// ends at its deadline with the socket closed.
TEST(NetTcp, ConnectTimesOutOnAFullAcceptQueue) {
    Listener l(0);
    std::vector<int> fill;
    for (int i = 0; i < 4; i++) {
        int fd = -1;
        if (net_tcp_connect(loopback(l.port), 300, &fd) == 0) fill.push_back(fd);
    }
    ASSERT_FALSE(fill.empty());
    int fd = -1;
    int64_t before = net_clock_ms();
    EXPECT_EQ(net_tcp_connect(loopback(l.port), 300, &fd), -ETIMEDOUT);
    int64_t took = net_clock_ms() - before;
    EXPECT_GE(took, 290);
    EXPECT_LT(took, 3000);
    EXPECT_EQ(fd, -1);
    for (int f : fill) net_close(f);
}

// Sends to a peer that went away fail with an error code; without MSG_NOSIGNAL the process
// would die of SIGPIPE here (the test keeps the default disposition).
TEST(NetTcp, SendToAClosedPeerDoesNotKill) {
    Pair p;
    net_close(p.server);
    p.server = -1;
    std::vector<char> big(1 << 20, 'x');
    int rc1 = net_send_all(p.client, big.data(), big.size(), 1000, nullptr);
    usleep(50000);
    int rc2 = net_send_all(p.client, big.data(), big.size(), 1000, nullptr);
    EXPECT_TRUE(rc1 == -EPIPE || rc1 == -ECONNRESET || rc2 == -EPIPE || rc2 == -ECONNRESET)
        << rc1 << " " << rc2;
    EXPECT_LT(rc2, 0);
}

// A reader that never reads: the send stops after the stall time with only what went out.
TEST(NetTcp, SendStopsOnAStalledReader) {
    Pair p;
    std::vector<char> big(50 << 20, 'y');
    size_t sent = 0;
    int64_t before = net_clock_ms();
    EXPECT_EQ(net_send_all(p.client, big.data(), big.size(), 200, &sent), -ETIMEDOUT);
    EXPECT_LT(net_clock_ms() - before, 5000);
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, big.size());
    // Exactly `sent` bytes are on their way: the reader gets that many, then nothing.
    size_t got = 0;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        int64_t n = net_recv(p.server, buffer.data(), buffer.size(), 200);
        if (n <= 0) break;
        got += size_t(n);
    }
    EXPECT_EQ(got, sent);
}

// Closing with unread input must not reset the connection before the peer read the reply.
TEST(NetTcp, CloseKeepsTheReplyWhenInputIsUnread) {
    Listener l;
    const size_t reply = 200000;
    std::thread server([&] {
        int fd = -1;
        ASSERT_EQ(net_accept(l.fd, 5000, &fd, nullptr), 0);
        char head[10];
        ASSERT_GT(net_recv(fd, head, sizeof head, 5000), 0);  // part of the request only
        std::vector<char> data(reply, 'R');
        ASSERT_EQ(net_send_all(fd, data.data(), data.size(), 5000, nullptr), 0);
        net_close_stream(fd);
    });
    int fd = -1;
    ASSERT_EQ(net_tcp_connect(loopback(l.port), 2000, &fd), 0);
    std::vector<char> request(100000, 'Q');
    ASSERT_EQ(net_send_all(fd, request.data(), request.size(), 5000, nullptr), 0);
    usleep(300000);
    size_t got = 0;
    std::vector<char> buffer(65536);
    int64_t n;
    while ((n = net_recv(fd, buffer.data(), buffer.size(), 5000)) > 0) got += size_t(n);
    EXPECT_EQ(n, 0);  // an orderly end, not a reset
    EXPECT_EQ(got, reply);
    net_close(fd);
    server.join();
}

TEST(NetUdp, ConnectedSocketTakesOnlyItsPeer) {
    int a = -1, b = -1, c = -1;
    ASSERT_EQ(net_udp_open(0, &a), 0);
    ASSERT_EQ(net_udp_open(0, &b), 0);
    ASSERT_EQ(net_udp_open(0, &c), 0);
    EXPECT_TRUE(nonblocking_and_cloexec(a));
    NetAddr4 la, lb;
    ASSERT_EQ(net_local_address(a, &la), 0);
    ASSERT_EQ(net_local_address(b, &lb), 0);
    EXPECT_EQ(net_address_text(la), "0.0.0.0");
    ASSERT_EQ(net_udp_connect(a, loopback(lb.port)), 0);
    NetAddr4 to_a = loopback(la.port);
    // A datagram from another port (a spoofer) is not received; the peer's is.
    EXPECT_EQ(net_udp_send(c, "spoof", 5, &to_a, 1000), 5);
    EXPECT_EQ(net_udp_send(b, "real", 4, &to_a, 1000), 4);
    char buffer[NET_MAX_DATAGRAM];
    NetAddr4 from;
    ASSERT_EQ(net_udp_recv(a, buffer, sizeof buffer, 1000, &from), 4);
    EXPECT_EQ(std::string(buffer, 4), "real");
    EXPECT_EQ(from.port, lb.port);
    EXPECT_EQ(net_udp_recv(a, buffer, sizeof buffer, 100, nullptr), -ETIMEDOUT);
    // Sends without an address go to the fixed destination; a large datagram arrives whole.
    std::vector<char> big(60000, 'd');
    EXPECT_EQ(net_udp_send(a, big.data(), big.size(), nullptr, 1000), int64_t(big.size()));
    ASSERT_EQ(net_udp_recv(b, buffer, sizeof buffer, 1000, &from), int64_t(big.size()));
    EXPECT_EQ(from.port, la.port);
    EXPECT_EQ(net_udp_send(b, "", 0, &to_a, 1000), 0);  // an empty datagram is a datagram
    EXPECT_EQ(net_udp_recv(a, buffer, sizeof buffer, 1000, nullptr), 0);
    net_close(a);
    net_close(b);
    net_close(c);
}

// "Port unreachable" from an earlier send is not an end: the receive waits to its deadline,
// and a datagram from the peer once it is up still arrives.
TEST(NetUdp, RefusedIsNotAnEnd) {
    int a = -1;
    ASSERT_EQ(net_udp_open(0, &a), 0);
    int port = 0;
    {
        int probe = -1;
        ASSERT_EQ(net_udp_open(0, &probe), 0);
        NetAddr4 l;
        ASSERT_EQ(net_local_address(probe, &l), 0);
        port = l.port;
        net_close(probe);
    }
    ASSERT_EQ(net_udp_connect(a, loopback(port)), 0);
    EXPECT_EQ(net_udp_send(a, "x", 1, nullptr, 1000), 1);
    char buffer[64];
    EXPECT_EQ(net_udp_recv(a, buffer, sizeof buffer, 200, nullptr), -ETIMEDOUT);
    int b = -1;
    if (net_udp_open(port, &b) == 0) {  // the peer comes up on that port
        NetAddr4 la;
        ASSERT_EQ(net_local_address(a, &la), 0);
        NetAddr4 to_a = loopback(la.port);
        EXPECT_EQ(net_udp_send(b, "up", 2, &to_a, 1000), 2);
        EXPECT_EQ(net_udp_recv(a, buffer, sizeof buffer, 1000, nullptr), 2);
        net_close(b);
    }
    net_close(a);
}

TEST(NetOptions, GetAndSet) {
    Pair p;
    bool on = true;
    ASSERT_EQ(net_get_option(p.client, NET_OPT_NO_DELAY, &on), 0);
    EXPECT_FALSE(on);
    ASSERT_EQ(net_set_option(p.client, NET_OPT_NO_DELAY, true), 0);
    ASSERT_EQ(net_get_option(p.client, NET_OPT_NO_DELAY, &on), 0);
    EXPECT_TRUE(on);
    ASSERT_EQ(net_get_option(p.client, NET_OPT_KEEP_ALIVE, &on), 0);
    EXPECT_FALSE(on);
    ASSERT_EQ(net_set_option(p.client, NET_OPT_KEEP_ALIVE, true), 0);
    ASSERT_EQ(net_get_option(p.client, NET_OPT_KEEP_ALIVE, &on), 0);
    EXPECT_TRUE(on);
    ASSERT_EQ(net_set_option(p.client, NET_OPT_KEEP_ALIVE, false), 0);
    ASSERT_EQ(net_get_option(p.client, NET_OPT_KEEP_ALIVE, &on), 0);
    EXPECT_FALSE(on);
    ASSERT_EQ(net_get_option(p.listener.fd, NET_OPT_REUSE_ADDR, &on), 0);
    EXPECT_TRUE(on);
    int u = -1;
    ASSERT_EQ(net_udp_open(0, &u), 0);
    ASSERT_EQ(net_get_option(u, NET_OPT_BROADCAST, &on), 0);
    EXPECT_FALSE(on);
    ASSERT_EQ(net_set_option(u, NET_OPT_BROADCAST, true), 0);
    ASSERT_EQ(net_get_option(u, NET_OPT_BROADCAST, &on), 0);
    EXPECT_TRUE(on);
    net_close(u);
    EXPECT_EQ(net_get_option(-1, NET_OPT_BROADCAST, &on), -EBADF);
    EXPECT_EQ(net_set_option(p.client, NetOption(99), true), -EINVAL);
}

// poll has no descriptor-number limit: sockets above 1024 are watched like any other.
TEST(NetPoll, DescriptorsAbove1024) {
    rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_cur < 2048) {
        if (lim.rlim_max < 2048) GTEST_SKIP() << "descriptor limit below 2048";
        lim.rlim_cur = 2048;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    }
    std::vector<int> filler;
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    while (filler.size() < 1100) filler.push_back(dup(null_fd));
    {
        Pair p;
        ASSERT_GT(p.client, 1024);
        ASSERT_GT(p.server, 1024);
        std::vector<NetPollItem> items(3);
        items[0].fd = p.server;
        items[1].fd = -1;  // skipped
        items[2].fd = p.listener.fd;
        EXPECT_EQ(net_poll(items.data(), items.size(), 50), 0);
        EXPECT_FALSE(items[0].readable);
        ASSERT_EQ(net_send_all(p.client, "z", 1, 1000, nullptr), 0);
        EXPECT_EQ(net_poll(items.data(), items.size(), 1000), 1);
        EXPECT_TRUE(items[0].readable);
        EXPECT_FALSE(items[1].readable);
        EXPECT_FALSE(items[2].readable);
        items[0].want_read = false;
        items[0].want_write = true;
        EXPECT_EQ(net_poll(items.data(), items.size(), 0), 1);
        EXPECT_TRUE(items[0].writable);
        char c;
        EXPECT_EQ(net_recv(p.server, &c, 1, 1000), 1);
    }
    for (int fd : filler) close(fd);
    close(null_fd);
}

TEST(NetPoll, ThePeersEndIsReadable) {
    Pair p;
    NetPollItem item;
    item.fd = p.server;
    net_close(p.client);
    p.client = -1;
    EXPECT_EQ(net_poll(&item, 1, 1000), 1);
    EXPECT_TRUE(item.readable);
    char c;
    EXPECT_EQ(net_recv(p.server, &c, 1, 0), 0);
}

// IPv6 where a host names it: literals resolve without a look-up, a listener on ::1, a client
// that reaches it by the literal, both ends' addresses read back as IPv6, and a UDP socket of
// that family; IPv4 stays the default for a local bind without a host.
TEST(NetIpv6, LiteralsListenConnectAndUdp) {
    EXPECT_TRUE(net_is_ipv6_literal("::1"));
    EXPECT_TRUE(net_is_ipv6_literal("::ffff:127.0.0.1"));
    EXPECT_FALSE(net_is_ipv6_literal("127.0.0.1"));
    EXPECT_FALSE(net_is_ipv6_literal("localhost"));
    EXPECT_FALSE(net_is_ipv6_literal(nullptr));
    std::vector<NetAddr4> out;
    ASSERT_EQ(net_resolve_peer("::1", 8000, NET_STREAM, &out), 0);
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(out[0].v6);
    EXPECT_EQ(net_address_text(out[0]), "::1");
    EXPECT_EQ(out[0].port, 8000);
    ASSERT_EQ(net_resolve_local(nullptr, 0, NET_STREAM, &out), 0);
    EXPECT_FALSE(out[0].v6);

    int listener = -1;
    ASSERT_EQ(net_tcp_listen("::1", 0, 4, &listener), 0);
    NetAddr4 local;
    ASSERT_EQ(net_local_address(listener, &local), 0);
    EXPECT_TRUE(local.v6);
    int client = -1, server = -1;
    ASSERT_EQ(net_tcp_open_within("::1", local.port, 2000, &client), 0);
    NetAddr4 peer;
    ASSERT_EQ(net_accept(listener, 2000, &server, &peer), 0);
    EXPECT_TRUE(peer.v6);
    EXPECT_EQ(net_address_text(peer), "::1");
    ASSERT_EQ(net_send_all(client, "v6", 2, 1000, nullptr), 0);
    char buf[8];
    EXPECT_EQ(net_recv(server, buf, sizeof buf, 2000), 2);
    net_close(client);
    net_close(server);
    net_close(listener);

    int a = -1, b = -1;
    ASSERT_EQ(net_udp_open(0, &a, true), 0);
    ASSERT_EQ(net_udp_open(0, &b, true), 0);
    NetAddr4 to;
    ASSERT_EQ(net_local_address(b, &to), 0);
    ASSERT_EQ(net_resolve_peer("::1", to.port, NET_DATAGRAM, &out), 0);
    EXPECT_EQ(net_udp_send(a, "x", 1, &out[0], 1000), 1);
    NetAddr4 from;
    EXPECT_EQ(net_udp_recv(b, buf, sizeof buf, 2000, &from), 1);
    EXPECT_TRUE(from.v6);
    net_close(a);
    net_close(b);
}

// The connect time is shared among a name's addresses; an address literal needs no look-up,
// and the whole call ends by its deadline even when the only address never answers.
TEST(NetTcp, OpenWithinEndsByItsDeadline) {
    Listener full(0);
    // Fill the accept queue so that further connects hang.
    std::vector<int> fillers;
    for (int i = 0; i < 4; i++) {
        int fd = -1;
        if (net_tcp_connect(loopback(full.port), 200, &fd) == 0) fillers.push_back(fd);
    }
    int fd = -1;
    int64_t start = net_clock_ms();
    int rc = net_tcp_open_within("127.0.0.1", full.port, 600, &fd);
    int64_t took = net_clock_ms() - start;
    for (int f : fillers) net_close(f);
    if (rc == 0) {
        net_close(fd);
        GTEST_SKIP() << "the kernel accepted past the backlog";
    }
    EXPECT_EQ(rc, -ETIMEDOUT);
    EXPECT_LT(took, 3000);
}
