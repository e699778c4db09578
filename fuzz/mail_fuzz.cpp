// Fuzz entry over the mail clients' readers of server answers: IMAP (tagged answers, untagged
// lines, FETCH literals) and POP3 (greeting, +OK lines, STAT and dot-ended messages).  The
// first byte picks the client; the rest is what a server on loopback sends, whatever the
// client asks, before it closes.  The clients are reached through the scheme table, as
// `read imap://...` does, so the entry point does not depend on how they are written inside.
#include "fuzz/fuzz_support.hpp"

#include "eval/protect.hpp"
#include "io/scheme.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace vemla;

namespace {

int listener = -1;
int port = 0;

void listen_once() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        listen(listener, 4) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len))
        fuzz_fail();
    port = ntohs(a.sin_port);
}

// One connection: everything sent at once, then the client's commands read until it closes.
void serve(const uint8_t* data, size_t size) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    size_t sent = 0;
    while (sent < size) {
        ssize_t k = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (k <= 0) break;
        sent += size_t(k);
    }
    shutdown(fd, SHUT_WR);
    char sink[4096];
    while (recv(fd, sink, sizeof sink, 0) > 0) {
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 200000) return 0;
    fuzz_init_booted();
    if (listener < 0) listen_once();
    bool imap = (data[0] & 1) == 0;
    const SchemeOps* client = find_scheme(imap ? "imap" : "pop");
    if (!client || !client->read) fuzz_fail();
    std::string text = std::string(imap ? "imap" : "pop") + "://user:secret@127.0.0.1:" +
                       std::to_string(port) + (imap ? "/INBOX" : "/");
    Value url;
    value_text(&url, T_URL, text.data(), text.size());
    std::thread server(serve, data + 1, size - 1);
    protect(CATCH_ALL, StopRule::CLEAR, [&] {
        Value result;
        client->read(&result, &url, false, false);
    });
    // The URL is always one the clients accept, so they always connect: the join ends.
    server.join();
    return 0;
}
