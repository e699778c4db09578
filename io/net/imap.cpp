// The IMAP client (imap://, and imaps:// with TLS from the start): STARTTLS when the server
// offers it, then LOGIN, SELECT the mailbox of the URL's path (INBOX when it has none), FETCH
// every message whole with BODY.PEEK[] (so nothing is marked as seen), LOGOUT.  The messages
// arrive as literals, read from the same buffer as the lines around them.  Every failure of the
// exchange gives none.
#include "io/net/imap.hpp"

#include "core/series.hpp"
#include "io/net/client.hpp"
#include "io/net/mail_common.hpp"
#include "io/scheme.hpp"

#include <string>
#include <vector>

namespace vemla {

namespace {

constexpr int IMAP_DEFAULT_PORT = 143;
constexpr int IMAPS_DEFAULT_PORT = 993;
constexpr int64_t MAX_LITERAL = 33554431;
constexpr size_t QUOTED_MAX_CREDENTIAL = 600;  // user and password, quotes included
constexpr size_t QUOTED_MAX_MAILBOX = 1200;
// The untagged lines a LOGIN or SELECT may bring before its tagged answer.
constexpr size_t MAX_UNTAGGED_LINES = 1000;

// Sends a tagged command and tells whether its tagged answer is OK.
bool ok_command(Control& c, const std::string& tag, const std::string& text,
                size_t secret_from = TRACE_NO_SECRET, std::string* all = nullptr) {
    std::string last;
    return c.send(tag + " " + text, secret_from == TRACE_NO_SECRET ? secret_from
                                                                 : tag.size() + 1 + secret_from) == 0 &&
           c.tagged(tag, &last, MAX_UNTAGGED_LINES, all) == 0 &&
           last.find(" OK") != std::string::npos;
}

// Whether a capability list (a greeting's "[CAPABILITY ...]" or a "* CAPABILITY" line) names
// STARTTLS.
bool names_starttls(const std::string& text) {
    std::string upper = text;
    for (char& ch : upper) ch = char(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
    size_t at = upper.find("CAPABILITY");
    if (at == std::string::npos) return false;
    size_t end = upper.find_first_of("]\n", at);
    std::string list = " " + upper.substr(at, end == std::string::npos ? end : end - at) + " ";
    for (char& ch : list)
        if (ch == '\n' || ch == ']') ch = ' ';
    return list.find(" STARTTLS ") != std::string::npos;
}

// Brings the connection under TLS before LOGIN: with STARTTLS when the server offers it (in
// its greeting, else in its answer to CAPABILITY); without it the credentials go out only when
// the script allows clear text.  False ends the exchange.
bool secure_session(Control& c, const std::string& greeting) {
    if (c.secure()) return true;
    std::string capabilities = greeting;
    if (capabilities.find("[CAPABILITY") == std::string::npos) {
        capabilities.clear();
        if (!ok_command(c, "c1", "CAPABILITY", TRACE_NO_SECRET, &capabilities)) return false;
    }
    if (names_starttls(capabilities))
        return ok_command(c, "s1", "STARTTLS") && c.start_tls() == 0;
    if (!clear_text_allowed("imap")) {
        c.trace("tls", "not offered: no credentials sent in clear");
        return false;
    }
    return true;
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

// FETCH's answer: every announced literal, received straight into a string appended to
// `messages`, then the line that ends its response.  The lines and literals together may
// not pass max-read: a literal that would is refused as soon as it is announced.
bool read_fetch(Control& c, Value* messages) {
    LineReader& r = c.reader();
    std::string line;
    size_t total = 0;
    size_t limit = client_max_read();
    for (;;) {
        if (c.read_line(&line) != 0) return false;
        total += line.size() + 1;
        if (total > limit) {
            client_trace_over_limit("mail", limit);
            return false;
        }
        if (line.compare(0, 3, "a3 ") == 0 || line == "a3") return true;
        int64_t size = literal_size(line);
        if (size < 1 || size > MAX_LITERAL) continue;
        if (size_t(size) > limit - total) {
            client_trace_over_limit("mail", limit);
            return false;
        }
        total += size_t(size);
        Value literal;
        SeriesSink sink(&literal, T_STRING);
        // A literal cut short (the server closed or stalled) fails the whole read.
        if (r.read_exact(size_t(size), sink) != 0) return false;
        series_append_cell(messages->p.series, &literal, false);
        if (r.read_line(&line) != 0) return false;  // the rest of the FETCH response
    }
}

bool imap_exchange(const ClientUrl& url, Value* messages) {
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
    bool implicit = url.scheme == "imaps";
    Control c("mail", MAIL_CONNECT_MS);
    int port = url.port ? url.port : implicit ? IMAPS_DEFAULT_PORT : IMAP_DEFAULT_PORT;
    if (c.connect(url.host, port) != 0) return false;
    c.reader().set_overall_limit(client_max_time_ms());
    if (implicit && c.start_tls() != 0) return false;
    std::string line;
    bool ok = c.read_line(&line) == 0 && line.find("OK") != std::string::npos;
    ok = ok && secure_session(c, line);
    ok = ok && ok_command(c, "a1", "LOGIN " + user + " " + pass, 6);
    ok = ok && ok_command(c, "a2", "SELECT " + box);
    ok = ok && c.send("a3 FETCH 1:* BODY.PEEK[]") == 0 && read_fetch(c, messages);
    if (ok) c.send("a4 LOGOUT");
    return ok;
}

void imap_read(Value* result, const Value* url, bool, bool) {
    value_none(result);
    ClientUrl parts;
    if (!parse_client_url(url_text(url), &parts)) return;
    value_block_n(result, T_BLOCK, 8);
    if (!imap_exchange(parts, result)) value_none(result);
}

const SchemeOps IMAP_SCHEME = {.name = "imap", .read = imap_read};
const SchemeOps IMAPS_SCHEME = {.name = "imaps", .read = imap_read};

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

void imap_register() {
    register_scheme(&IMAP_SCHEME);
    register_scheme(&IMAPS_SCHEME);
}

}  // namespace vemla
