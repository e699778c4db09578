// The shared client layer: URLs, connect, trace and the control connection.
#include "io/net/client.hpp"

#include "core/context.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "io/net/socket_port.hpp"
#include "platform/net.hpp"
#include "platform/tls.hpp"

#include <cstdio>
#include <cstdlib>

namespace vemla {

namespace {

// Gives the value of one hexadecimal digit in either case, or -1 for any other character, which is
// how callers tell a digit from a non-digit.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Allows only what an IPv6 literal may hold inside brackets: hexadecimal digits, ':' and '.' (the
// dotted IPv4 tail).
bool ipv6_literal_char(char c) { return hex_digit(c) >= 0 || c == ':' || c == '.'; }

}  // namespace

// ---- URLs -----------------------------------------------------------------------------------

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        // A '%' needs two more characters after it: for "%41" at the end of the text, i is 0 and
        // the size 3, so it decodes to 'A'. A lone "%" or "%4" at the end is copied as written.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
            // A '%' not followed by two hex digits, as in "%zz", is kept, and the scan goes on
            // from the character after it.
            if (hi >= 0 && lo >= 0) {
                out.push_back(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string url_text(const Value* v) {
    if (!is_any_string(v->type)) return std::string();
    const Series* s = v->p.series;
    // The value's index is clamped to 0..length, so a position past the tail gives an empty string
    // rather than a read out of bounds.
    int32_t from = v->index < 0 ? 0 : v->index > s->length ? s->length : v->index;
    return std::string(reinterpret_cast<const char*>(s->bytes()) + from, size_t(s->length - from));
}

bool parse_client_url(std::string_view text, ClientUrl* out) {
    *out = ClientUrl{};
    size_t sep = text.find("://");
    // A missing "://", an empty scheme or one longer than 15 characters rejects the text.
    if (sep == std::string_view::npos || sep == 0 || sep > 15) return false;
    for (size_t i = 0; i < sep; i++) {
        char c = text[i];
        out->scheme.push_back(c >= 'A' && c <= 'Z' ? char(c + 32) : c);
    }
    std::string_view rest = text.substr(sep + 3);
    size_t slash = rest.find('/');
    // Without a '/', the whole rest is the authority and the path stays empty.
    std::string_view authority = rest.substr(0, slash);
    std::string_view path =
        slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The last '@' is taken, so a user or password may itself hold '@' as long as it comes before
    // the host.
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        out->has_userinfo = true;
        std::string_view info = authority.substr(0, at);
        size_t colon = info.find(':');
        std::string_view user = info.substr(0, colon);
        std::string_view pass =
            colon == std::string_view::npos ? std::string_view() : info.substr(colon + 1);
        // The 255-byte limits are checked on the encoded text, before percent_decode shortens it.
        if (user.size() > 255 || pass.size() > 255) return false;
        out->user = percent_decode(user);
        out->pass = percent_decode(pass);
        authority = authority.substr(at + 1);
    }
    std::string_view after;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        // The brackets are stripped. Because authority[0] is '[', close is at least 1, so the
        // length close - 1 cannot wrap.
        out->host.assign(authority.substr(1, close - 1));
        for (char c : out->host)
            if (!ipv6_literal_char(c)) return false;
        if (out->host.find(':') == std::string::npos) return false;
        after = authority.substr(close + 1);
    } else {
        size_t colon = authority.find(':');
        out->host.assign(authority.substr(0, colon));
        // after keeps the ':' so the port check below can see it; with no ':' it is empty and no
        // port is set.
        after = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    if (out->host.empty() || out->host.size() > 255) return false;
    for (char c : out->host)
        if (static_cast<unsigned char>(c) <= ' ' || c == 127) return false;
    if (!after.empty()) {
        // Anything between ']' and ':' (as in "[::1]x:80") breaks the rule.
        if (after[0] != ':') return false;
        int port = 0;
        for (size_t i = 1; i < after.size(); i++) {
            if (after[i] < '0' || after[i] > '9') return false;
            // The bound is checked after each digit, so port cannot overflow. A bare ':' leaves
            // the port at 0, the same as naming none.
            port = port * 10 + (after[i] - '0');
            if (port > 65535) return false;
        }
        out->port = port;
    }
    if (path.size() > 2047) return false;
    out->path = percent_decode(path);
    return true;
}

// ---- connections ------------------------------------------------------------------------------

int client_connect(const std::string& host, int port, int timeout_ms, int* fd) {
    *fd = -1;
    // These checks run before any lookup, so an empty host or an impossible port fails at once
    // with NET_E_PORT.
    if (host.empty() || port < 1 || port > 65535) return NET_E_PORT;
    // A host with an embedded NUL would be cut short by c_str(), so it fails as a lookup error
    // instead.
    if (host.find('\0') != std::string::npos) return NET_E_LOOKUP;
    return open_reclaiming([&] { return net_tcp_open_within(host.c_str(), port, timeout_ms, fd); });
}

// ---- budgets ---------------------------------------------------------------------------------

namespace {

// system/schemes/default/<name>, or null.
const Value* default_setting(const char* name) {
    // Walks system, schemes, default and name in turn. Any step that is missing or is not an
    // object gives null, so callers fall back to their defaults.
    const Value* v = context_find(Root, intern("system"));
    for (const char* step : {"schemes", "default", name}) {
        if (!v || v->type != T_OBJECT) return nullptr;
        v = context_find(v->p.context, intern(step));
    }
    return v;
}

}  // namespace

size_t client_max_read() {
    const Value* v = default_setting("max-read");
    // A missing setting, a non-integer or a count below 1 gives CLIENT_MAX_READ.
    if (!v || v->type != T_INTEGER || v->p.integer < 1) return CLIENT_MAX_READ;
    // One byte under the largest series: a sink may take one byte past the limit.
    int64_t most = int64_t(SERIES_MAX) - 1;
    return size_t(v->p.integer < most ? v->p.integer : most);
}

int client_max_time_ms() {
    const Value* v = default_setting("max-time");
    int ms = 0;
    // An integer counts whole seconds, a decimal fractional seconds and a time its seconds plus
    // nanoseconds; each is converted by the net_ms helpers.
    if (v && v->type == T_INTEGER) ms = net_ms_from_whole_seconds(v->p.integer);
    else if (v && v->type == T_DECIMAL) ms = net_ms_from_seconds(v->p.decimal);
    else if (v && v->type == T_TIME)
        ms = net_ms_from_seconds_nanos(v->p.time.seconds, v->p.time.nanoseconds);
    // A result of 0 or less, and any other type, gives CLIENT_MAX_TIME_MS.
    return ms > 0 ? ms : CLIENT_MAX_TIME_MS;
}

SeriesSink::SeriesSink(Value* holder, uint32_t type) : holder_(holder) {
    // The series is stored into *holder at once, so it is reachable while it fills. binary! gets a
    // byte series and any other type a text series.
    value_series(holder_, type, series_new(type == T_BINARY ? KIND_BYTES : KIND_TEXT, 0));
}

char* SeriesSink::room(size_t n) {
    Series* s = holder_->p.series;
    // Reserves room for n more bytes past the current length, and returns the address where they
    // go. The length changes only in commit.
    series_reserve(s, int64_t(s->length) + int64_t(n));
    return reinterpret_cast<char*>(s->bytes()) + s->length;
}

void SeriesSink::commit(size_t n) {
    Series* s = holder_->p.series;
    // commit must follow room with n no larger than the room asked for; only then do the written
    // bytes count as part of the series.
    series_set_length(s, s->length + int32_t(n));
}

size_t SeriesSink::size() const { return size_t(holder_->p.series->length); }

// ---- trace -----------------------------------------------------------------------------------

bool client_trace_on() {
    // The environment is read once, at the first call; setting the variable later has no effect.
    static const bool on = std::getenv("VEMLA_MAIL_TRACE") != nullptr;
    return on;
}

void client_trace(const char* tag, const char* direction, std::string_view line,
                  size_t secret_from) {
    if (!client_trace_on()) return;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // For "PASS abcdef" with secret_from 5 this prints "PASS <secret, 6 bytes>". TRACE_NO_SECRET,
    // the largest size_t, never falls inside the line.
    if (secret_from < line.size())
        std::fprintf(stderr, "[%s] %s %.*s<secret, %zu bytes>\n", tag, direction,
                     int(secret_from), line.data(), line.size() - secret_from);
    else
        std::fprintf(stderr, "[%s] %s %.*s\n", tag, direction, int(line.size()), line.data());
}

void client_trace_over_limit(const char* tag, size_t limit) {
    client_trace(tag, "limit",
                 "more than max-read allows (" + std::to_string(limit) + " bytes): read stopped");
}

// ---- the control connection ----------------------------------------------------------------------

Control::Control(const char* tag, int wait_ms) : tag_(tag), wait_ms_(wait_ms), reader_(-1, wait_ms) {}

Control::~Control() { close(); }

int Control::connect(const std::string& host, int port) {
    // Any earlier connection is ended first, so connect can be called again on the same Control.
    close();
    failure_.clear();
    int fd = -1;
    int rc = client_connect(host, port, wait_ms_, &fd);
    if (rc < 0) {
        failure_ = net_error_text(rc);
        trace("connect", host + ": " + failure_);
        return rc;
    }
    fd_ = fd;
    host_ = host;
    // No line or reply is longer than a whole read may be.
    size_t most = client_max_read();
    // Lines are capped at the smaller of max-read and LINE_MAX_BYTES.
    reader_ = LineReader(fd, wait_ms_, most < LINE_MAX_BYTES ? most : LINE_MAX_BYTES);
    return 0;
}

int Control::start_tls() {
    if (fd_ < 0) return -EBADF;
    // Starting TLS a second time is a no-op that succeeds.
    if (tls_) return 0;
    if (reader_.buffered() > 0) {
        failure_ = "bytes in clear after the TLS go-ahead";
        trace("tls", "failed: " + failure_);
        return TLS_E_PROTOCOL;
    }
    std::string why;
    int rc = tls_connect(fd_, host_, wait_ms_, &tls_, &why);
    if (rc < 0) {
        // The handshake's own reason is preferred, and the generic text for the code is used only
        // when it gave none.
        failure_ = why.empty() ? tls_error_text(rc) : why;
        trace("tls", "failed: " + failure_);
        return rc;
    }
    reader_.set_tls(tls_);
    trace("tls", tls_version(tls_));
    return 0;
}

void Control::close() {
    // The TLS session is closed and detached from the reader before the descriptor it runs on is
    // closed.
    if (tls_) {
        tls_close(tls_);
        tls_ = nullptr;
        reader_.set_tls(nullptr);
    }
    // fd_ is reset unconditionally, so close is harmless on an already closed Control, as the
    // destructor and connect rely on.
    if (fd_ >= 0) net_close_stream(fd_, 64 * 1024, 200);
    fd_ = -1;
}

int Control::read_line(std::string* line) {
    if (fd_ < 0) return -EBADF;
    int rc = reader_.read_line(line);
    // Only a line that was read is traced; LINE_E_TOO_LONG gets its own limit entry and other
    // failures are not traced.
    if (rc == 0) trace("reply", *line);
    if (rc == LINE_E_TOO_LONG) trace("limit", "line too long: read stopped");
    return rc;
}

int Control::send(std::string_view text, size_t secret_from) {
    if (fd_ < 0) return -EBADF;
    // The check runs before the trace and the send, so a refused command leaves no trace and
    // nothing on the wire.
    if (!command_text_safe(text)) return LINE_E_UNSAFE;
    trace("send", text, secret_from);
    return send_command(reader_, text, wait_ms_);
}

int Control::send_bytes(std::string_view bytes) {
    if (fd_ < 0) return -EBADF;
    trace("send", "<" + std::to_string(bytes.size()) + " bytes>");
    return reader_.send(bytes.data(), bytes.size(), wait_ms_);
}

int Control::reply(NumberedReply* r) {
    if (fd_ < 0) return -EBADF;
    int rc = read_numbered_reply(reader_, r);
    if (rc == 0) trace("reply", r->text);
    if (rc == LINE_E_TOO_LONG) trace("limit", "reply too long: read stopped");
    return rc;
}

int Control::command(std::string_view text, NumberedReply* r, size_t secret_from) {
    int rc = send(text, secret_from);
    // The reply is read only when the send succeeded; otherwise the send's code is returned.
    return rc < 0 ? rc : reply(r);
}

int Control::tagged(const std::string& tag, std::string* last, size_t max_lines,
                    std::string* all) {
    // The loop runs max_lines + 1 times: up to max_lines untagged lines, then the tagged one.
    for (size_t n = 0; n <= max_lines; n++) {
        int rc = read_line(last);
        if (rc < 0) return rc;
        if (all) all->append(*last).push_back('\n');
        // With tag "A1", "A1 OK done" and "A1" match, but "A12 OK" does not, because the tag must
        // be followed by a space or end the line.
        if (last->compare(0, tag.size(), tag) == 0 &&
            (last->size() == tag.size() || (*last)[tag.size()] == ' '))
            return 0;
    }
    trace("limit", "too many lines before the tagged answer: read stopped");
    return LINE_E_TOO_LONG;
}

}  // namespace vemla
