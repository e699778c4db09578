// The buffered line reader of the line-based protocol clients (FTP, POP3, IMAP, SMTP): lines
// and counted blocks of bytes from one connected socket through one buffer, so no byte that
// arrived after a line is lost to the data that follows it; plus the command writer and the
// numbered-reply reader those clients share.
//
// The reader's rules:
// - A line ends at LF; one CR right before the LF is dropped, any other CR stays in the line.
// - Every receive waits at most the reader's timeout (12 s by default): a peer that stays
//   silent that long ends the operation, one that keeps sending keeps it going, up to the
//   overall limit when one is set.
// - A line longer than the line limit (1 MiB by default) is a failure, never cut silently.
// - A line counts as read when at least one byte arrived: a peer that closes in the middle of
//   a line gives that line; one that closes before any byte gives LINE_E_CLOSED.
// Calls return 0 or a negative code (a negative errno or a LINE_E_* code) and never raise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vemla {

struct TlsSession;

constexpr int LINE_E_CLOSED = -200101;    // the peer closed before the line or data arrived
constexpr int LINE_E_TOO_LONG = -200102;  // a line, reply or block over its limit
constexpr int LINE_E_UNSAFE = -200103;    // a command holding CR, LF or NUL
constexpr int LINE_E_REPLY = -200104;     // a reply that does not follow the protocol

// The text of a LINE_E_* code, or of any other code as platform/net.hpp gives it.
const char* line_error_text(int err);

constexpr int LINE_TIMEOUT_MS = 12000;
constexpr size_t LINE_MAX_BYTES = size_t(1) << 20;

// Where a block of bytes goes as it arrives, so a caller can receive it straight into the
// storage it keeps (a series) instead of into a buffer copied afterwards.  `room` gives space
// for at least `n` more bytes after what the sink holds (it may raise when memory runs out);
// `commit` adds the first `n` bytes of that space to what it holds.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual char* room(size_t n) = 0;
    virtual void commit(size_t n) = 0;
    virtual size_t size() const = 0;
};

// A sink that is a std::string.
class StringSink : public ByteSink {
public:
    explicit StringSink(std::string* text) : text_(text) { text_->clear(); }
    char* room(size_t n) override {
        used_ = text_->size();
        text_->resize(used_ + n);
        return text_->data() + used_;
    }
    void commit(size_t n) override { text_->resize(used_ + n); }
    size_t size() const override { return text_->size(); }

private:
    std::string* text_;
    size_t used_ = 0;
};

class LineReader {
public:
    explicit LineReader(int fd, int timeout_ms = LINE_TIMEOUT_MS,
                        size_t max_line = LINE_MAX_BYTES)
        : fd_(fd), timeout_ms_(timeout_ms), max_line_(max_line) {}

    int fd() const { return fd_; }
    // From now on bytes go through the TLS session (null: in clear again).  The session stays
    // the caller's.
    void set_tls(TlsSession* tls) { tls_ = tls; }
    TlsSession* tls() const { return tls_; }
    int timeout() const { return timeout_ms_; }
    void set_timeout(int timeout_ms) { timeout_ms_ = timeout_ms; }
    // Bounds the whole exchange as well: from now, every receive also ends (-ETIMEDOUT) once
    // `total_ms` have passed, so a server that trickles a byte at a time cannot hold the
    // client for ever.  A negative limit removes the bound.
    void set_overall_limit(int total_ms);
    // Bytes received and not yet handed out.
    size_t buffered() const { return buffer_.size() - start_; }

    // The next line into `*line` (without its LF and the CR before it).
    int read_line(std::string* line);
    // Exactly `n` bytes into `*out` (the buffer first, then the socket); LINE_E_CLOSED when the
    // peer closed before all arrived (what did arrive is in `*out`).
    int read_exact(size_t n, std::string* out);
    // The same, appended to what the sink holds.
    int read_exact(size_t n, ByteSink& out);
    // Everything up to the peer's end into `*out`; LINE_E_TOO_LONG once it passes `limit`.
    int read_to_end(std::string* out, size_t limit);
    // The same into a sink (appended), received straight into it: the sink never holds more
    // than `limit` + 1 bytes, so a peer that sends without end costs no more than the limit.
    int read_to_end(ByteSink& out, size_t limit);
    // Sends all `n` bytes (through TLS when the reader has a session), waiting at most
    // `stall_ms` whenever the socket cannot take more.  0 or a negative code.
    int send(const void* data, size_t n, int stall_ms = LINE_TIMEOUT_MS);

private:
    // One receive into the buffer: the count (> 0), LINE_E_CLOSED or a negative errno.
    int64_t fill();
    // One receive into `into`, bounded by the timeout and the overall limit.
    int64_t receive(char* into, size_t n);
    void compact();

    int fd_;
    TlsSession* tls_ = nullptr;
    int timeout_ms_;
    size_t max_line_;
    std::string buffer_;
    size_t start_ = 0;  // the first byte not yet handed out
    int64_t overall_end_ = -1;  // monotonic milliseconds when the exchange must end; -1: never
};

// Whether a text may go into a command line: no CR, LF or NUL (any of those would let a value
// from a URL or a script end the command and start another one).
bool command_text_safe(std::string_view text);

// The longest command line, CR LF not counted.
constexpr size_t COMMAND_MAX_BYTES = 2297;

// Sends `text` followed by CR LF on the reader's connection, waiting at most `timeout_ms` whenever the socket's buffer is
// full.  LINE_E_UNSAFE (nothing sent) when the text holds CR, LF or NUL; LINE_E_TOO_LONG when
// it is longer than COMMAND_MAX_BYTES; else 0 or a negative errno.
int send_command(LineReader& conn, std::string_view text, int timeout_ms = LINE_TIMEOUT_MS);

// A numbered reply (FTP, SMTP): the code of its first line and, when asked for, the text of all
// its lines, each followed by LF.
struct NumberedReply {
    int code = 0;
    std::string text;
};

// The most lines and bytes one numbered reply may take.
constexpr size_t REPLY_MAX_LINES = 1000;
constexpr size_t REPLY_MAX_BYTES = 64 * 1024;

// Reads one numbered reply: the first line's leading decimal number is the code (LINE_E_REPLY
// when it has none); when the line's fourth character is "-" the reply goes on until a line
// of at least four characters that starts with the same code followed by a space.  A reply over
// REPLY_MAX_LINES lines or REPLY_MAX_BYTES bytes is LINE_E_TOO_LONG.
int read_numbered_reply(LineReader& reader, NumberedReply* reply);

}  // namespace vemla
