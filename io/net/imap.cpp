// The IMAP client: LOGIN, SELECT the mailbox of the URL's path (INBOX when it has none), FETCH
// every message whole with BODY.PEEK[] (so nothing is marked as seen), LOGOUT.  The messages
// arrive as literals, read from the same buffer as the lines around them.  Every failure of the
// exchange gives none.
#include "io/net/imap.hpp"

#include "core/series.hpp"
#include "io/net/line_reader.hpp"
#include "io/net/mail_common.hpp"
#include "io/scheme.hpp"
#include "platform/net.hpp"

#include <string>
#include <vector>

namespace vemla {

namespace {

constexpr int IMAP_DEFAULT_PORT = 143;
constexpr int64_t MAX_LITERAL = 33554431;
constexpr size_t QUOTED_MAX_CREDENTIAL = 600;  // user and password, quotes included
constexpr size_t QUOTED_MAX_MAILBOX = 1200;
// The untagged lines a LOGIN or SELECT may bring before its tagged answer.
constexpr size_t MAX_UNTAGGED_LINES = 1000;

// Whether a line is the tagged answer: the tag, then a space or the line's end.
bool tagged(const std::string& line, const std::string& tag) {
    return line.compare(0, tag.size(), tag) == 0 &&
           (line.size() == tag.size() || line[tag.size()] == ' ');
}

bool send_tagged(LineReader& r, const std::string& text, size_t secret_from = MAIL_NO_SECRET) {
    mail_trace("send", text, secret_from);
    return send_command(r.fd(), text) == 0;
}

// Reads lines up to the tagged answer and tells whether it is OK.
bool await_ok(LineReader& r, const std::string& tag) {
    std::string line;
    for (size_t n = 0; n <= MAX_UNTAGGED_LINES; n++) {
        if (r.read_line(&line) != 0) return false;
        mail_trace("reply", line);
        if (tagged(line, tag)) return line.find(" OK") != std::string::npos;
    }
    return false;
}

// The size of the literal a FETCH line announces (the number after its last "{"), or -1.
int64_t literal_size(const std::string& line) {
    if (line.find("FETCH") == std::string::npos) return -1;
    size_t brace = line.rfind('{');
    if (brace == std::string::npos) return -1;
    int64_t n = 0;
    size_t i = brace + 1;
    if (i >= line.size() || line[i] < '0' || line[i] > '9') return -1;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; i++)
        if (n <= MAX_LITERAL) n = n * 10 + (line[i] - '0');
    return n;
}

// FETCH's answer: every announced literal, then the line that ends its response.
bool read_fetch(LineReader& r, std::vector<std::string>* messages) {
    std::string line, literal;
    size_t total = 0;
    for (;;) {
        if (r.read_line(&line) != 0) return false;
        mail_trace("reply", line);
        total += line.size() + 1;
        if (total > size_t(SERIES_MAX)) return false;
        if (tagged(line, "a3")) return true;
        int64_t size = literal_size(line);
        if (size < 1 || size > MAX_LITERAL) continue;
        total += size_t(size);
        if (total > size_t(SERIES_MAX)) return false;
        // A literal cut short (the server closed or stalled) fails the whole read.
        if (r.read_exact(size_t(size), &literal) != 0) return false;
        messages->push_back(literal);
        if (r.read_line(&line) != 0) return false;  // the rest of the FETCH response
    }
}

bool imap_exchange(const MailUrl& url, std::vector<std::string>* messages) {
    if (!url.has_userinfo || url.host.empty()) return false;
    size_t skip = url.path.find_first_not_of('/');
    std::string mailbox = skip == std::string::npos ? std::string() : url.path.substr(skip);
    if (mailbox.empty()) mailbox = "INBOX";
    std::string user, pass, box;
    // A text that cannot be quoted, or is too long to be, is never cut: the read fails.
    if (!imap_quote(url.user, &user) || !imap_quote(url.pass, &pass) ||
        !imap_quote(mailbox, &box) || user.size() > QUOTED_MAX_CREDENTIAL ||
        pass.size() > QUOTED_MAX_CREDENTIAL || box.size() > QUOTED_MAX_MAILBOX)
        return false;
    int fd = -1;
    if (mail_connect(url.host, url.port ? url.port : IMAP_DEFAULT_PORT, &fd) != 0) return false;
    LineReader r(fd);
    r.set_overall_limit(MAIL_OVERALL_MS);
    std::string line;
    bool ok = r.read_line(&line) == 0 && line.find("OK") != std::string::npos;
    if (ok) mail_trace("reply", line);
    ok = ok && send_tagged(r, "a1 LOGIN " + user + " " + pass, 9) && await_ok(r, "a1");
    ok = ok && send_tagged(r, "a2 SELECT " + box) && await_ok(r, "a2");
    ok = ok && send_tagged(r, "a3 FETCH 1:* BODY.PEEK[]") && read_fetch(r, messages);
    if (ok) send_tagged(r, "a4 LOGOUT");
    net_close_stream(fd, 64 * 1024, 200);
    return ok;
}

void imap_read(Value* result, const Value* url, bool, bool) {
    value_none(result);
    MailUrl parts;
    if (!parse_mail_url(mail_value_text(url), &parts)) return;
    std::vector<std::string> messages;
    if (!imap_exchange(parts, &messages)) return;
    value_block_n(result, T_BLOCK, int32_t(messages.size() < 8 ? 8 : messages.size()));
    for (const std::string& m : messages) {
        Value v;
        value_text(&v, T_STRING, m.data(), m.size());
        series_append_cell(result->p.series, &v, false);
    }
}

const SchemeOps IMAP_SCHEME = {.name = "imap", .read = imap_read};

}  // namespace

bool imap_quote(std::string_view text, std::string* out) {
    out->assign(1, '"');
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b == '\r' || b == '\n' || b == 0 || b > 127) return false;
        if (c == '"' || c == '\\') out->push_back('\\');
        out->push_back(c);
    }
    out->push_back('"');
    return true;
}

void imap_register() { register_scheme(&IMAP_SCHEME); }

}  // namespace vemla
