// The client layer the line-based protocol clients (FTP, SMTP, POP3, IMAP) share: one URL
// parser with one set of rules, one connect with deadlines, and one control connection (the
// buffered line reader, commands that refuse CR, LF and NUL, numbered and tagged replies, TLS
// started at once or on the server's go-ahead, and a trace that shows a secret only by its
// length).  Each protocol is then only its own conversation.
#pragma once

#include "core/value.hpp"
#include "io/net/line_reader.hpp"

#include <string>
#include <string_view>

namespace vemla {

// ---- URLs -----------------------------------------------------------------------------------

// A client URL split into its parts.  User, password and path are percent-decoded; the host is
// kept as written, without the brackets of an IPv6 literal; the port is 0 when none is named.
struct ClientUrl {
    std::string scheme, user, pass, host, path;
    int port = 0;
    bool has_userinfo = false;  // the authority held an "@"
};

// Splits `text`.  The rules:
// - the scheme is the 1 to 15 characters before "://", lowercased;
// - the authority runs to the first "/"; when it holds "@", the text before the last "@" is
//   the user information, whose first ":" separates user and password (255 bytes each);
// - the host is a "[...]" literal (an IPv6 address: hexadecimal digits, ":" and ".") or the
//   text up to ":"; it is 1 to 255 bytes with no space or control byte;
// - a ":" after the host brings the port: decimal digits, at most 65535 (none: no port);
// - the path runs from the first "/" (included), at most 2047 bytes.
// False when the text breaks any rule.
bool parse_client_url(std::string_view text, ClientUrl* out);

// "%" followed by two hexadecimal digits (either case) becomes that byte; any other "%" stays.
std::string percent_decode(std::string_view text);

// The text of an any-string! value (a url!, a string!...) from its position.
std::string url_text(const Value* v);

// ---- connections ------------------------------------------------------------------------------

// Connects a TCP client: the host's addresses looked up within `timeout_ms` and tried in the
// resolver's order, the time that is left shared out among them.  An empty host, a host with a
// zero byte or a port outside 1..65535 fails at once.  0 with the descriptor, or a negative code.
int client_connect(const std::string& host, int port, int timeout_ms, int* fd);

// ---- budgets ---------------------------------------------------------------------------------
//
// What one read of a URL may cost a hostile or broken server's client, from the settings in
// system/schemes/default:
// - `max-read`: the most bytes one read may bring in (an HTTP body, an FTP file or listing,
//   the messages of a mailbox, together; no line of the line-based protocols may be longer
//   either).  An integer! of bytes; anything else, or a count below 1, gives
//   CLIENT_MAX_READ.  A server that sends more fails the read (none), with a trace line.
// - `max-time`: the longest an FTP data transfer or a whole mail exchange may take, however
//   steadily the server trickles bytes.  Seconds as an integer! or decimal!, or a time!;
//   anything else, or a time that is not positive, gives CLIENT_MAX_TIME_MS.
constexpr size_t CLIENT_MAX_READ = size_t(256) << 20;
constexpr int CLIENT_MAX_TIME_MS = 10 * 60 * 1000;
size_t client_max_read();
int client_max_time_ms();

// A sink that is a new series, held from the start by `*holder` as a value of `type` (string!
// or binary!), so the collector sees it while it fills and it becomes the result without a
// copy.  A large series grows in place (core/mapping.hpp).
class SeriesSink : public ByteSink {
public:
    SeriesSink(Value* holder, uint32_t type);
    char* room(size_t n) override;
    void commit(size_t n) override;
    size_t size() const override;

private:
    Value* holder_;
};

// ---- trace -----------------------------------------------------------------------------------

// Whether the client trace is on (the VEMLA_MAIL_TRACE environment variable is set); the trace
// goes to standard error, "[TAG] DIRECTION LINE", one line per command, reply and TLS event.
bool client_trace_on();
constexpr size_t TRACE_NO_SECRET = size_t(-1);
// Traces one line; from `secret_from` on (a password, credentials in Base64) only the length
// of the rest is shown.
void client_trace(const char* tag, const char* direction, std::string_view line,
                  size_t secret_from = TRACE_NO_SECRET);
// Traces a read stopped because the server sent more than max-read allows.
void client_trace_over_limit(const char* tag, size_t limit);

// ---- the control connection ----------------------------------------------------------------------

class Control {
public:
    // `tag` names the protocol in the trace ("mail", "ftp"); `wait_ms` bounds the connect, the
    // TLS handshake and each receive or send.
    explicit Control(const char* tag, int wait_ms = LINE_TIMEOUT_MS);
    ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // Connects to `host` and `port` (client_connect).  0 or a negative code.
    int connect(const std::string& host, int port);
    // Starts TLS on the connection for the host it was connected to: the certificate must be
    // trusted and name that host.  Bytes that arrived in clear before the handshake and were
    // not read are a failure (they could pose as part of the protected exchange).  The reason
    // of a failure goes into failure() and the trace.
    int start_tls();
    bool secure() const { return tls_ != nullptr; }
    bool is_open() const { return fd_ >= 0; }
    // Ends the connection, letting the peer read what was sent last.
    void close();

    int fd() const { return fd_; }
    const std::string& host() const { return host_; }
    LineReader& reader() { return reader_; }
    // Why the last connect or TLS start failed, in words.
    const std::string& failure() const { return failure_; }

    // One line (traced as a reply).
    int read_line(std::string* line);
    // Sends `text` and CR LF (traced, secret from `secret_from`).  LINE_E_UNSAFE, with nothing
    // sent, when the text holds CR, LF or NUL.
    int send(std::string_view text, size_t secret_from = TRACE_NO_SECRET);
    // Sends bytes as they are (a message body, traced as "<N bytes>").
    int send_bytes(std::string_view bytes);
    // A numbered reply (FTP, SMTP), traced.
    int reply(NumberedReply* r);
    // `send` then `reply`.
    int command(std::string_view text, NumberedReply* r, size_t secret_from = TRACE_NO_SECRET);
    // Reads lines up to the one that starts with `tag` and a space (or ends after the tag):
    // at most `max_lines` untagged lines before it.  The tagged line in `*last`; every line
    // read in `*all` when given.  0, or a negative code (LINE_E_TOO_LONG past the line limit).
    int tagged(const std::string& tag, std::string* last, size_t max_lines,
               std::string* all = nullptr);

    void trace(const char* direction, std::string_view line,
               size_t secret_from = TRACE_NO_SECRET) const {
        client_trace(tag_, direction, line, secret_from);
    }

private:
    const char* tag_;
    int wait_ms_;
    int fd_ = -1;
    std::string host_;
    TlsSession* tls_ = nullptr;
    LineReader reader_;
    std::string failure_;
};

}  // namespace vemla
