// The buffered line reader, the command writer and the numbered-reply reader of the
// line-based protocol clients.
#include "io/net/line_reader.hpp"

#include <cerrno>
#include <cstring>

#include "platform/net.hpp"
#include "platform/tls.hpp"

namespace vemla {

namespace {

constexpr size_t RECEIVE_CHUNK = 16384;
// Data read to its end comes in larger pieces: fewer receives for a large transfer.
constexpr size_t TO_END_CHUNK = 65536;

}  // namespace

const char* line_error_text(int err) {
    switch (err) {
        case LINE_E_CLOSED: return "connection closed";
        case LINE_E_TOO_LONG: return "line or reply too long";
        case LINE_E_UNSAFE: return "CR, LF or NUL in a command";
        case LINE_E_REPLY: return "malformed reply";
        default: return tls_error_text(err);
    }
}

void LineReader::compact() {
    // Handed-out bytes are dropped once they are most of the buffer, so a long exchange does
    // not grow it and a short one does not move bytes on every line.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
}

void LineReader::set_overall_limit(int total_ms) {
    overall_end_ = total_ms < 0 ? -1 : net_clock_ms() + total_ms;
}

int64_t LineReader::receive(char* into, size_t n) {
    int wait = timeout_ms_;
    if (overall_end_ >= 0) {
        int64_t left = overall_end_ - net_clock_ms();
        if (left <= 0) return -ETIMEDOUT;
        if (wait < 0 || left < wait) wait = int(left);
    }
    if (tls_) return tls_recv(tls_, into, n, wait);
    return net_recv(fd_, into, n, wait);
}

int LineReader::send(const void* data, size_t n, int stall_ms) {
    if (tls_) return tls_send_all(tls_, data, n, stall_ms);
    return net_send_all(fd_, data, n, stall_ms, nullptr);
}

int64_t LineReader::fill() {
    compact();
    size_t old = buffer_.size();
    buffer_.resize(old + RECEIVE_CHUNK);
    int64_t got = receive(buffer_.data() + old, RECEIVE_CHUNK);
    buffer_.resize(old + (got > 0 ? size_t(got) : 0));
    if (got == 0) return LINE_E_CLOSED;
    return got;
}

int LineReader::read_line(std::string* line) {
    line->clear();
    size_t scanned = 0;  // bytes after start_ already known to hold no LF
    for (;;) {
        const char* base = buffer_.data();
        size_t from = start_ + scanned;
        const void* lf = from < buffer_.size()
                             ? memchr(base + from, '\n', buffer_.size() - from)
                             : nullptr;
        if (lf) {
            size_t end = size_t(static_cast<const char*>(lf) - base);
            size_t len = end - start_;
            if (len > max_line_) return LINE_E_TOO_LONG;
            if (len > 0 && base[end - 1] == '\r') --len;
            line->assign(base + start_, len);
            start_ = end + 1;
            return 0;
        }
        scanned = buffered();
        if (scanned > max_line_) return LINE_E_TOO_LONG;
        int64_t got = fill();  // may move the buffered bytes; `scanned` counts from start_
        if (got == LINE_E_CLOSED && buffered() > 0) {
            // The peer ended in the middle of a line: that line is what it sent last.
            line->assign(buffer_.data() + start_, buffered());
            start_ = buffer_.size();
            return 0;
        }
        if (got < 0) return int(got);
    }
}

int LineReader::read_exact(size_t n, std::string* out) {
    StringSink sink(out);
    return read_exact(n, sink);
}

int LineReader::read_exact(size_t n, ByteSink& out) {
    size_t take = buffered() < n ? buffered() : n;
    if (take > 0) {
        std::memcpy(out.room(take), buffer_.data() + start_, take);
        out.commit(take);
        start_ += take;
    }
    size_t done = take;
    while (done < n) {
        compact();
        size_t want = n - done;
        size_t chunk = want < RECEIVE_CHUNK ? want : RECEIVE_CHUNK;
        int64_t got = receive(out.room(chunk), chunk);
        out.commit(got > 0 ? size_t(got) : 0);
        if (got == 0) return LINE_E_CLOSED;
        if (got < 0) return int(got);
        done += size_t(got);
    }
    return 0;
}

int LineReader::read_to_end(std::string* out, size_t limit) {
    StringSink sink(out);
    return read_to_end(sink, limit);
}

int LineReader::read_to_end(ByteSink& out, size_t limit) {
    size_t have = buffered();
    if (have > 0) {
        if (have > limit) return LINE_E_TOO_LONG;
        std::memcpy(out.room(have), buffer_.data() + start_, have);
        out.commit(have);
    }
    buffer_.clear();
    start_ = 0;
    size_t taken = have;
    for (;;) {
        // At most one byte past the limit is ever asked for: that byte is the failure.
        size_t left = limit - taken;
        size_t chunk = left < TO_END_CHUNK ? left + 1 : TO_END_CHUNK;
        int64_t got = receive(out.room(chunk), chunk);
        out.commit(got > 0 ? size_t(got) : 0);
        if (got == 0) return 0;
        if (got < 0) return int(got);
        taken += size_t(got);
        if (taken > limit) return LINE_E_TOO_LONG;
    }
}

bool command_text_safe(std::string_view text) {
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

int send_command(LineReader& conn, std::string_view text, int timeout_ms) {
    if (!command_text_safe(text)) return LINE_E_UNSAFE;
    if (text.size() > COMMAND_MAX_BYTES) return LINE_E_TOO_LONG;
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text);
    line.append("\r\n");
    return conn.send(line.data(), line.size(), timeout_ms);
}

namespace {

// The leading decimal number of a reply line, or -1 when it starts with no digit.
int reply_code(const std::string& line) {
    int code = 0;
    size_t i = 0;
    for (; i < line.size() && i < 9 && line[i] >= '0' && line[i] <= '9'; ++i)
        code = code * 10 + (line[i] - '0');
    return i == 0 ? -1 : code;
}

}  // namespace

int read_numbered_reply(LineReader& reader, NumberedReply* reply) {
    reply->code = 0;
    reply->text.clear();
    std::string line;
    int rc = reader.read_line(&line);
    if (rc < 0) return rc;
    int code = reply_code(line);
    if (code < 0) return LINE_E_REPLY;
    reply->code = code;
    size_t lines = 1;
    size_t bytes = line.size() + 1;
    reply->text.append(line).push_back('\n');
    if (line.size() < 4 || line[3] != '-') return 0;
    std::string prefix = line.substr(0, 3);
    for (;;) {
        rc = reader.read_line(&line);
        if (rc < 0) return rc;
        if (++lines > REPLY_MAX_LINES) return LINE_E_TOO_LONG;
        bytes += line.size() + 1;
        if (bytes > REPLY_MAX_BYTES) return LINE_E_TOO_LONG;
        reply->text.append(line).push_back('\n');
        if (line.size() >= 4 && line.compare(0, 3, prefix) == 0 && line[3] == ' ') return 0;
    }
}

}  // namespace vemla
