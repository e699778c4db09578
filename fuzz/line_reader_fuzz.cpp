// Fuzz entry over the protocol clients' line reader, fed through a socket pair: plain lines,
// numbered replies (FTP, SMTP) and counted reads such as IMAP literals.  The first byte picks
// the reading and its limits; the rest is what the server sends before it closes.
#include "fuzz/fuzz_support.hpp"

#include "io/net/line_reader.hpp"

#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace vemla;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 100000) return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    int buffer = 1 << 20;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    size_t sent = 0;
    while (sent < size - 1) {
        ssize_t k = write(fds[0], data + 1 + sent, size - 1 - sent);
        if (k <= 0) break;
        sent += size_t(k);
    }
    shutdown(fds[0], SHUT_WR);
    int mode = data[0] & 3;
    size_t max_line = (data[0] & 4) ? 64 : LINE_MAX_BYTES;
    LineReader reader(fds[1], 1000, max_line);
    std::string line;
    int rounds = 0;
    switch (mode) {
        case 0:
            while (reader.read_line(&line) == 0 && ++rounds < 100000)
                if (line.size() > max_line || line.find('\n') != std::string::npos) fuzz_fail();
            break;
        case 1: {
            NumberedReply reply;
            while (read_numbered_reply(reader, &reply) == 0 && ++rounds < 100000)
                if (reply.code < 0 || reply.text.size() > REPLY_MAX_BYTES + LINE_MAX_BYTES)
                    fuzz_fail();
            break;
        }
        case 2:
            // A line announcing a count, then that many bytes (an IMAP literal).
            while (reader.read_line(&line) == 0 && ++rounds < 100000) {
                size_t brace = line.rfind('{');
                if (brace == std::string::npos) continue;
                size_t n = std::strtoul(line.c_str() + brace + 1, nullptr, 10) % 4096;
                std::string literal;
                int rc = reader.read_exact(n, &literal);
                if (rc == 0 && literal.size() != n) fuzz_fail();
                if (rc != 0) break;
            }
            break;
        default: {
            std::string all;
            if (reader.read_to_end(&all, 1000) == 0 && all.size() > 1000) fuzz_fail();
        }
    }
    close(fds[0]);
    close(fds[1]);
    return 0;
}
