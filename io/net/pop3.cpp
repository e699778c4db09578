// The POP3 client: log in with USER and PASS, STAT for the count, RETR each message (at most
// 2000) with its dot-stuffing undone, QUIT.  Every failure of the exchange gives none.
#include "io/net/pop3.hpp"

#include "core/series.hpp"
#include "io/net/line_reader.hpp"
#include "io/net/mail_common.hpp"
#include "io/scheme.hpp"
#include "platform/net.hpp"

#include <string>
#include <vector>

namespace vemla {

namespace {

constexpr int POP3_DEFAULT_PORT = 110;
constexpr int64_t MAX_MESSAGES = 2000;

bool ok_line(const std::string& line) { return line.compare(0, 3, "+OK") == 0; }

// Sends a command and reads its one-line answer; false when either fails.
bool command(LineReader& r, const std::string& text, std::string* line,
             size_t secret_from = MAIL_NO_SECRET) {
    mail_trace("send", text, secret_from);
    if (send_command(r.fd(), text) != 0) return false;
    if (r.read_line(line) != 0) return false;
    mail_trace("reply", *line);
    return true;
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
// taken off each, joined with LF.  False when the connection fails or the message grows past
// what a string can hold.
bool read_message(LineReader& r, std::string* text, size_t* total) {
    text->clear();
    std::string line;
    bool first = true;
    for (;;) {
        if (r.read_line(&line) != 0) return false;
        if (line == ".") return true;
        if (!first) text->push_back('\n');
        first = false;
        text->append(line, !line.empty() && line[0] == '.' ? 1 : 0);
        *total += line.size() + 1;
        if (*total > size_t(SERIES_MAX)) return false;
    }
}

// The whole exchange; false gives none.
bool pop_exchange(const MailUrl& url, std::vector<std::string>* messages) {
    if (!url.has_userinfo || url.user.empty()) return false;
    // User and password go into command lines: text that could end a line is refused.
    if (!command_text_safe(url.user) || !command_text_safe(url.pass)) return false;
    int fd = -1;
    if (mail_connect(url.host, url.port ? url.port : POP3_DEFAULT_PORT, &fd) != 0) return false;
    LineReader r(fd);
    r.set_overall_limit(MAIL_OVERALL_MS);
    std::string line;
    bool ok = r.read_line(&line) == 0 && ok_line(line);
    if (ok) mail_trace("reply", line);
    ok = ok && command(r, "USER " + url.user, &line) && ok_line(line);
    ok = ok && command(r, "PASS " + url.pass, &line, 5) && ok_line(line);
    if (!ok) {
        net_close(fd);
        return false;
    }
    int64_t count = 0;
    if (!command(r, "STAT", &line)) ok = false;
    else if (ok_line(line) && !stat_count(line, &count)) ok = false;  // "+OK" with no number
    if (count > MAX_MESSAGES) count = MAX_MESSAGES;
    size_t total = 0;
    std::string text;
    for (int64_t n = 1; ok && n <= count; n++) {
        if (!command(r, "RETR " + std::to_string(n), &line)) ok = false;
        else if (!ok_line(line)) continue;  // a message that cannot be fetched is skipped
        else if (!read_message(r, &text, &total)) ok = false;
        else messages->push_back(text);
    }
    if (ok && send_command(fd, "QUIT") == 0) {
        mail_trace("send", "QUIT");
        r.set_timeout(2000);
        if (r.read_line(&line) == 0) mail_trace("reply", line);
    }
    net_close(fd);
    return ok;
}

void pop_read(Value* result, const Value* url, bool, bool) {
    value_none(result);
    MailUrl parts;
    if (!parse_mail_url(mail_value_text(url), &parts)) return;
    std::vector<std::string> messages;
    if (!pop_exchange(parts, &messages)) return;
    value_block_n(result, T_BLOCK, int32_t(messages.size() < 8 ? 8 : messages.size()));
    for (const std::string& m : messages) {
        Value v;
        value_text(&v, T_STRING, m.data(), m.size());
        series_append_cell(result->p.series, &v, false);
    }
}

const SchemeOps POP_SCHEME = {.name = "pop", .read = pop_read};

}  // namespace

void pop3_register() { register_scheme(&POP_SCHEME); }

}  // namespace vemla
