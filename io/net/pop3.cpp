// The POP3 client (pop://, and pops:// with TLS from the start): TLS through STLS when the
// server offers it, then log in with USER and PASS, STAT for the count, RETR each message (at most
// 2000) with its dot-stuffing undone, QUIT.  Every failure of the exchange gives none.
#include "io/net/pop3.hpp"

#include "core/series.hpp"
#include "io/net/client.hpp"
#include "io/net/mail_common.hpp"
#include "io/scheme.hpp"

#include <string>
#include <vector>

namespace vemla {

namespace {

constexpr int POP3_DEFAULT_PORT = 110;
constexpr int POPS_DEFAULT_PORT = 995;
constexpr int64_t MAX_MESSAGES = 2000;

bool ok_line(const std::string& line) { return line.compare(0, 3, "+OK") == 0; }

// Sends a command and reads its one-line answer; false when either fails.
bool command(Control& c, const std::string& text, std::string* line,
             size_t secret_from = TRACE_NO_SECRET) {
    return c.send(text, secret_from) == 0 && c.read_line(line) == 0;
}

// Asks CAPA and tells whether the server offers STLS.  A server that does not know CAPA
// offers nothing.
bool offers_stls(Control& c, bool* ok) {
    std::string line;
    *ok = command(c, "CAPA", &line);
    if (!*ok || !ok_line(line)) return false;
    bool stls = false;
    for (size_t n = 0; n < 1000; n++) {
        if (c.read_line(&line) != 0) {
            *ok = false;
            return false;
        }
        if (line == ".") return stls;
        std::string word = line.substr(0, line.find(' '));
        for (char& ch : word) ch = char(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
        if (word == "STLS") stls = true;
    }
    *ok = false;
    return false;
}

// The STAT count: the decimal number after "+OK"; false when there is none.
bool stat_count(const std::string& line, int64_t* count) {
    size_t i = 3;
    while (i < line.size() && line[i] == ' ') i++;
    bool negative = i < line.size() && line[i] == '-';
    if (negative) i++;
    if (i >= line.size() || line[i] < '0' || line[i] > '9') return false;
    int64_t n = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; i++)
        if (n < MAX_MESSAGES + 1) n = n * 10 + (line[i] - '0');
    *count = negative ? -n : n;
    return true;
}

// One message after a +OK to RETR: the lines up to the one that is exactly ".", a leading "."
// taken off each, joined with LF, appended to `text` as they arrive.  False when the
// connection fails or the messages read so far (`*total` bytes) pass max-read.
bool read_message(Control& c, Series* text, size_t* total) {
    std::string line;
    bool first = true;
    size_t limit = client_max_read();
    for (;;) {
        int rc = c.reader().read_line(&line);
        if (rc == LINE_E_TOO_LONG) c.trace("limit", "line too long: read stopped");
        if (rc != 0) return false;
        if (line == ".") return true;
        *total += line.size() + 1;
        if (*total > limit) {
            client_trace_over_limit("mail", limit);
            return false;
        }
        if (!first) series_append_byte(text, '\n');
        first = false;
        size_t from = !line.empty() && line[0] == '.' ? 1 : 0;
        series_append_bytes(text, line.data() + from, line.size() - from);
    }
}

// Brings the connection under TLS before any credential is sent: at once for pops, with STLS
// when the server offers it, else not at all, and then the credentials go out only when the
// script allows clear text.  False ends the exchange.
bool secure_session(Control& c, bool implicit) {
    if (c.secure()) return true;
    bool ok = true;
    if (offers_stls(c, &ok)) {
        std::string line;
        return command(c, "STLS", &line) && ok_line(line) && c.start_tls() == 0;
    }
    if (!ok) return false;
    if (implicit || !clear_text_allowed("pop")) {
        c.trace("tls", "not offered: no credentials sent in clear");
        return false;
    }
    return true;
}

// The whole exchange, each message appended to the block `messages`; false gives none.
bool pop_exchange(const ClientUrl& url, Value* messages) {
    if (!url.has_userinfo || url.user.empty()) return false;
    // User and password go into command lines: text that could end a line is refused.
    if (!command_text_safe(url.user) || !command_text_safe(url.pass)) return false;
    bool implicit = url.scheme == "pops";
    Control c("mail", MAIL_CONNECT_MS);
    int port = url.port ? url.port : implicit ? POPS_DEFAULT_PORT : POP3_DEFAULT_PORT;
    if (c.connect(url.host, port) != 0) return false;
    c.reader().set_overall_limit(client_max_time_ms());
    if (implicit && c.start_tls() != 0) return false;
    std::string line;
    bool ok = c.read_line(&line) == 0 && ok_line(line);
    ok = ok && secure_session(c, implicit);
    ok = ok && command(c, "USER " + url.user, &line) && ok_line(line);
    ok = ok && command(c, "PASS " + url.pass, &line, 5) && ok_line(line);
    if (!ok) return false;
    int64_t count = 0;
    if (!command(c, "STAT", &line)) ok = false;
    else if (ok_line(line) && !stat_count(line, &count)) ok = false;  // "+OK" with no number
    if (count > MAX_MESSAGES) count = MAX_MESSAGES;
    size_t total = 0;
    for (int64_t n = 1; ok && n <= count; n++) {
        if (!command(c, "RETR " + std::to_string(n), &line)) {
            ok = false;
        } else if (ok_line(line)) {  // a message that cannot be fetched is skipped
            Value text;
            value_text(&text, T_STRING, "", 0);
            series_append_cell(messages->p.series, &text, false);
            ok = read_message(c, text.p.series, &total);
        }
    }
    if (ok && c.send("QUIT") == 0) {
        c.reader().set_timeout(2000);
        c.read_line(&line);
    }
    return ok;
}

void pop_read(Value* result, const Value* url, bool, bool) {
    value_none(result);
    ClientUrl parts;
    if (!parse_client_url(url_text(url), &parts)) return;
    value_block_n(result, T_BLOCK, 8);
    if (!pop_exchange(parts, result)) value_none(result);
}

const SchemeOps POP_SCHEME = {.name = "pop", .read = pop_read};
const SchemeOps POPS_SCHEME = {.name = "pops", .read = pop_read};

}  // namespace

void pop3_register() {
    register_scheme(&POP_SCHEME);
    register_scheme(&POPS_SCHEME);
}

}  // namespace vemla
