// The buffered line reader over a socket pair: lines ending in CR LF or LF, bytes that follow
// a line in the same receive, lines split over many receives, the peer's end in and before a
// line, the line limit, the receive time-out, the command writer's refusals and the numbered
// reply reader's rules and caps.
#include "io/net/line_reader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace vemla;

namespace {

struct SocketPair {
    int a = -1, b = -1;  // the reader's end and the peer's end
    SocketPair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        a = fds[0];
        b = fds[1];
    }
    ~SocketPair() {
        if (a >= 0) close(a);
        close_peer();
    }
    void send(const std::string& bytes) const {
        ASSERT_EQ(write(b, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void close_peer() {
        if (b >= 0) close(b);
        b = -1;
    }
};

std::string read_all_from(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return out;
        out.append(buf, size_t(n));
    }
}

}  // namespace

TEST(LineReader, LinesThenDataFromOneReceive) {
    SocketPair p;
    // One write: the reader gets it in one receive and must keep the bytes after each line.
    p.send("one\r\ntwo\nthree\rstill three\r\n\r\nDATA-BYTES\nnext\n");
    LineReader r(p.a);
    std::string line;
    const char* expected[] = {"one", "two", "three\rstill three", ""};
    for (const char* want : expected) {
        ASSERT_EQ(r.read_line(&line), 0);
        EXPECT_EQ(line, want);
    }
    std::string data;
    ASSERT_EQ(r.read_exact(11, &data), 0);
    EXPECT_EQ(data, "DATA-BYTES\n");
    ASSERT_EQ(r.read_line(&line), 0);
    EXPECT_EQ(line, "next");
    EXPECT_EQ(r.buffered(), 0u);
}

TEST(LineReader, LinesSplitOverManyReceives) {
    SocketPair p;
    std::string text = "alpha\r\nbeta\r\n{5}\r\nHELLOgamma\n";
    std::thread writer([&] {
        for (char c : text) {
            ASSERT_EQ(write(p.b, &c, 1), 1);
            usleep(200);
        }
    });
    LineReader r(p.a, 2000);
    std::string line, data;
    ASSERT_EQ(r.read_line(&line), 0);
    EXPECT_EQ(line, "alpha");
    ASSERT_EQ(r.read_line(&line), 0);
    EXPECT_EQ(line, "beta");
    ASSERT_EQ(r.read_line(&line), 0);
    EXPECT_EQ(line, "{5}");
    ASSERT_EQ(r.read_exact(5, &data), 0);
    EXPECT_EQ(data, "HELLO");
    ASSERT_EQ(r.read_line(&line), 0);
    EXPECT_EQ(line, "gamma");
    writer.join();
}

TEST(LineReader, PeerEndInAndBeforeALine) {
    SocketPair p;
    p.send("last words");
    p.close_peer();
    LineReader r(p.a);
    std::string line;
    ASSERT_EQ(r.read_line(&line), 0);
    EXPECT_EQ(line, "last words");
    EXPECT_EQ(r.read_line(&line), LINE_E_CLOSED);
    EXPECT_EQ(line, "");
}

TEST(LineReader, ExactDataCutShort) {
    SocketPair p;
    p.send("abc");
    p.close_peer();
    LineReader r(p.a);
    std::string data;
    EXPECT_EQ(r.read_exact(10, &data), LINE_E_CLOSED);
    EXPECT_EQ(data, "abc");
}

TEST(LineReader, LineLimit) {
    SocketPair p;
    p.send("0123456789abcdef\nshort\n");
    LineReader r(p.a, 2000, 16);
    std::string line;
    ASSERT_EQ(r.read_line(&line), 0);  // exactly at the limit
    EXPECT_EQ(line, "0123456789abcdef");
    ASSERT_EQ(r.read_line(&line), 0);
    EXPECT_EQ(line, "short");

    SocketPair q;
    q.send("0123456789abcdefg\n");
    LineReader over(q.a, 2000, 16);
    EXPECT_EQ(over.read_line(&line), LINE_E_TOO_LONG);
}

TEST(LineReader, EndlessLineWithoutLineFeedStopsAtTheLimit) {
    SocketPair p;
    std::thread writer([&] {
        std::string block(64 * 1024, 'x');
        // 2 MiB with no LF; the reader gives up after its 1 MiB limit and the write then fails.
        for (int i = 0; i < 32; ++i)
            if (::send(p.b, block.data(), block.size(), MSG_NOSIGNAL) <= 0) break;
    });
    LineReader r(p.a, 2000);
    std::string line;
    EXPECT_EQ(r.read_line(&line), LINE_E_TOO_LONG);
    EXPECT_LE(r.buffered(), LINE_MAX_BYTES + 64 * 1024);
    shutdown(p.a, SHUT_RDWR);
    writer.join();
}

TEST(LineReader, SilentPeerTimesOut) {
    SocketPair p;
    p.send("partial");
    LineReader r(p.a, 50);
    std::string line;
    EXPECT_EQ(r.read_line(&line), -ETIMEDOUT);
    std::string data;
    EXPECT_EQ(r.read_exact(100, &data), -ETIMEDOUT);
}

TEST(LineReader, TricklingPeerStopsAtTheOverallLimit) {
    SocketPair p;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // A byte every 10 ms, never a line end: each receive gets data well within the
        // reader's idle timeout, so only the overall limit ends the read.
        for (int i = 0; i < 1000 && !stop; ++i) {
            if (::send(p.b, "x", 1, MSG_NOSIGNAL) != 1) break;
            usleep(10000);
        }
    });
    LineReader r(p.a, 5000);
    r.set_overall_limit(150);
    std::string line;
    EXPECT_EQ(r.read_line(&line), -ETIMEDOUT);
    EXPECT_GT(r.buffered(), 0u);  // bytes did arrive: the idle timeout never ran out
    stop = true;
    writer.join();
}

TEST(LineReader, ReadToEndWithLimit) {
    SocketPair p;
    p.send("head\nrest of it");
    p.close_peer();
    LineReader r(p.a);
    std::string line, rest;
    ASSERT_EQ(r.read_line(&line), 0);
    ASSERT_EQ(r.read_to_end(&rest, 100), 0);
    EXPECT_EQ(rest, "rest of it");

    SocketPair q;
    q.send(std::string(300, 'z'));
    q.close_peer();
    LineReader capped(q.a);
    EXPECT_EQ(capped.read_to_end(&rest, 100), LINE_E_TOO_LONG);
}

// A sink that remembers the most room it was ever asked to hold.
struct MeteredSink : ByteSink {
    std::string bytes;
    size_t most = 0, used = 0;
    char* room(size_t n) override {
        used = bytes.size();
        bytes.resize(used + n);
        if (bytes.size() > most) most = bytes.size();
        return bytes.data() + used;
    }
    void commit(size_t n) override { bytes.resize(used + n); }
    size_t size() const override { return bytes.size(); }
};

TEST(LineReader, SinkNeverHoldsMoreThanTheLimit) {
    // A peer that sends far more than the limit: the reader stops one byte past it, and never
    // asks the sink for room beyond that, whatever was buffered with the line before.
    for (size_t limit : {size_t(0), size_t(10), size_t(1000), size_t(70000)}) {
        SocketPair p;
        std::thread writer([&] {
            std::string flood = "head\n" + std::string(300000, 'f');
            send(p.b, flood.data(), flood.size(), MSG_NOSIGNAL);  // the reader may stop first
        });
        LineReader r(p.a);
        std::string line;
        ASSERT_EQ(r.read_line(&line), 0);
        MeteredSink sink;
        EXPECT_EQ(r.read_to_end(sink, limit), LINE_E_TOO_LONG) << limit;
        EXPECT_LE(sink.most, limit + 1) << limit;
        EXPECT_EQ(sink.bytes, std::string(sink.bytes.size(), 'f')) << limit;
        shutdown(p.a, SHUT_RDWR);  // a writer still sending ends
        writer.join();
    }
    // Exactly the limit is not past it.
    SocketPair q;
    q.send(std::string(500, 'e'));
    q.close_peer();
    LineReader r(q.a);
    MeteredSink sink;
    EXPECT_EQ(r.read_to_end(sink, 500), 0);
    EXPECT_EQ(sink.bytes, std::string(500, 'e'));
}

TEST(LineReader, ReadExactIntoSinkAppends) {
    SocketPair p;
    p.send("LIT:0123456789tail");
    LineReader r(p.a);
    std::string line;
    MeteredSink sink;
    sink.bytes = "kept";
    std::string first;
    ASSERT_EQ(r.read_exact(4, &first), 0);
    EXPECT_EQ(first, "LIT:");
    ASSERT_EQ(r.read_exact(10, sink), 0);
    EXPECT_EQ(sink.bytes, "kept0123456789");
    p.close_peer();
    EXPECT_EQ(r.read_exact(10, sink), LINE_E_CLOSED);
    EXPECT_EQ(sink.bytes, "kept0123456789tail");
}

TEST(SendCommand, WritesCrLfAndRefusesInjection) {
    struct Case {
        std::string text;
        int rc;
    };
    const Case cases[] = {
        {"NOOP", 0},
        {"QUIT\r\nDELE x", LINE_E_UNSAFE},
        {"USER a\nb", LINE_E_UNSAFE},
        {"PASS a\rb", LINE_E_UNSAFE},
        {std::string("USER a\0b", 8), LINE_E_UNSAFE},
        {std::string(COMMAND_MAX_BYTES, 'c'), 0},
        {std::string(COMMAND_MAX_BYTES + 1, 'c'), LINE_E_TOO_LONG},
    };
    SocketPair p;
    LineReader conn(p.a);
    std::string expected;
    for (const Case& c : cases) {
        EXPECT_EQ(send_command(conn, c.text), c.rc) << c.text.substr(0, 20);
        if (c.rc == 0) expected += c.text + "\r\n";
    }
    shutdown(p.a, SHUT_WR);
    EXPECT_EQ(read_all_from(p.b), expected);
}

TEST(NumberedReply, CodesLinesAndCaps) {
    struct Case {
        std::string input;
        int rc;
        int code;
        std::string text;
    };
    const Case cases[] = {
        {"220 ready\r\n", 0, 220, "220 ready\n"},
        {"250-first\r\n250-AUTH PLAIN\r\n250 last\r\n", 0, 250,
         "250-first\n250-AUTH PLAIN\n250 last\n"},
        // Lines of another code or too short do not end a multi-line reply.
        {"220-a\r\n221 other\r\n220\r\n220 end\r\n", 0, 220, "220-a\n221 other\n220\n220 end\n"},
        {"55\r\n", 0, 55, "55\n"},
        {"hello\r\n", LINE_E_REPLY, 0, ""},
        {"220-never ends\r\n", LINE_E_CLOSED, 220, "220-never ends\n"},
    };
    for (const Case& c : cases) {
        SocketPair p;
        p.send(c.input);
        p.close_peer();
        LineReader r(p.a);
        NumberedReply reply;
        EXPECT_EQ(read_numbered_reply(r, &reply), c.rc) << c.input;
        EXPECT_EQ(reply.code, c.code) << c.input;
        if (c.rc == 0) {
            EXPECT_EQ(reply.text, c.text) << c.input;
        }
    }
}

TEST(NumberedReply, FloodOfContinuationLinesIsCut) {
    SocketPair p;
    std::thread writer([&] {
        std::string line = "220-more\r\n";
        for (int i = 0; i < 5000; ++i)
            if (::send(p.b, line.data(), line.size(), MSG_NOSIGNAL) <= 0) break;
    });
    LineReader r(p.a, 2000);
    NumberedReply reply;
    EXPECT_EQ(read_numbered_reply(r, &reply), LINE_E_TOO_LONG);
    shutdown(p.a, SHUT_RDWR);
    writer.join();
}
