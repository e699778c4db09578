// The ftp:// client over the socket layer: login, passive data connections, RETR, STOR and
// APPE, MLSD and LIST listings, the CWD directory test, and SIZE, DELE, MKD, RNFR/RNTO for
// the file-system natives.
//
// Every call is one whole exchange: connect, greeting, login, the operation, close.  A server
// is never trusted to be well-formed or finite:
// - every wait on a socket is bounded (12 s of silence ends a receive or a send), a reply
//   that keeps trickling in is cut off after REPLY_MS, and a transfer on the data connection
//   after max-time (system/schemes/default, ten minutes unless the script says otherwise),
//   however steadily its bytes come;
// - a reply line is at most 1 MiB, a reply at most 1000 lines and 64 KiB (the shared line
//   reader's limits), a transfer at most max-read bytes (256 MiB unless the script says
//   otherwise), received straight into the series it is read into; beyond that the operation
//   fails;
// - a passive reply's address is never used: the data connection goes to the address the
//   control connection is connected to, at the port the reply names, so a server cannot send
//   the client to another host;
// - text that becomes part of a command (user, password, path) holding CR, LF or a zero byte
//   fails the operation before anything is sent, so a URL cannot smuggle in a second command.
// Failures give none (false for `dir?`); nothing here raises a language error except running
// out of memory while the result is built.
#include "io/net/ftp.hpp"

#include "core/context.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "io/net/client.hpp"
#include "io/net/socket_port.hpp"
#include "io/port.hpp"
#include "platform/net.hpp"
#include "syntax/mold.hpp"

#include <cstring>

namespace vemla {

namespace {

constexpr int FTP_DEFAULT_PORT = 21;
constexpr int WAIT_MS = 12000;             // connect, and each receive or send
constexpr int REPLY_MS = 30000;            // one whole reply on the control connection
constexpr size_t LISTING_LINE_MAX = 2047;
constexpr size_t LISTING_MAX_FIELDS = 32;
// The password of an anonymous login when system/schemes/ftp/pass holds no text.
constexpr char DEFAULT_ANONYMOUS_PASS[] = "guestuser@";

// ---- small text helpers ---------------------------------------------------------------------

bool has_line_break_or_zero(const std::string& s) { return !command_text_safe(s); }

bool starts_folded(const std::string& s, size_t at, const char* word) {
    size_t n = std::strlen(word);
    if (at + n > s.size()) return false;
    for (size_t i = 0; i < n; i++) {
        char c = s[at + i];
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
        if (c != word[i]) return false;
    }
    return true;
}

// Reads a decimal number of at most `max_digits` digits at `*at`, moving past it.
bool read_number(const std::string& s, size_t* at, int max_digits, long* out) {
    size_t i = *at;
    long n = 0;
    int digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < max_digits) {
        n = n * 10 + (s[i] - '0');
        i++;
        digits++;
    }
    if (digits == 0 || (i < s.size() && s[i] >= '0' && s[i] <= '9')) return false;
    *at = i;
    *out = n;
    return true;
}

// The password of an anonymous login: the text of system/schemes/ftp/pass, or the default.
std::string anonymous_password() {
    const Value* v = context_find(Root, intern("system"));
    for (const char* name : {"schemes", "ftp", "pass"}) {
        if (!v || v->type != T_OBJECT) return DEFAULT_ANONYMOUS_PASS;
        v = context_find(v->p.context, intern(name));
    }
    if (v && is_any_string(v->type)) {
        const Series* s = v->p.series;
        int32_t from = v->index < 0 ? 0 : v->index > s->length ? s->length : v->index;
        return std::string(reinterpret_cast<const char*>(s->bytes()) + from,
                           size_t(s->length - from));
    }
    return DEFAULT_ANONYMOUS_PASS;
}

// ---- the control connection -------------------------------------------------------------------

// The control connection of the client layer, with FTP's view of replies: the code (-1 when
// the connection ended or went silent, or the reply was malformed or too long) and the text.
class FtpControl : public Control {
public:
    FtpControl() : Control("ftp", WAIT_MS) {}

    bool connect(const std::string& host, int port) {
        return Control::connect(host, port) == 0 && net_peer_address(fd(), &peer_) == 0;
    }

    const NetAddr4& peer() const { return peer_; }

    // Reads one reply: its code, and its text (every line followed by LF) in `*text`.
    int reply(std::string* text = nullptr) {
        NumberedReply r;
        if (!is_open()) return -1;
        reader().set_overall_limit(REPLY_MS);
        if (Control::reply(&r) < 0) return -1;
        if (text) *text = r.text;
        return r.code;
    }

    // Sends `command` and CR LF, then reads the reply.  -1, with nothing sent, for a command
    // that cannot go out whole and alone (too long, or holding CR, LF or a zero byte).
    int command(const std::string& command, std::string* text = nullptr,
                size_t secret_from = TRACE_NO_SECRET) {
        if (!is_open() || send(command, secret_from) < 0) return -1;
        return reply(text);
    }

private:
    NetAddr4 peer_;
};


// A data connection's descriptor, closed when it goes out of scope.
struct DataSocket {
    int fd = -1;
    DataSocket() = default;
    DataSocket(const DataSocket&) = delete;
    DataSocket& operator=(const DataSocket&) = delete;
    ~DataSocket() { close(); }
    void close() {
        if (fd >= 0) net_close(fd);
        fd = -1;
    }
};

bool connect_data(FtpControl& control, int port, DataSocket* data) {
    if (port <= 0) return false;
    NetAddr4 to = control.peer();
    to.port = port;
    return open_reclaiming([&] { return net_tcp_connect(to, WAIT_MS, &data->fd); }) == 0 ||
           (data->fd = -1, false);
}

// PASV, and EPSV when PASV is refused, malformed or its port cannot be reached.
bool open_passive(FtpControl& control, DataSocket* data) {
    std::string text;
    if (control.command("PASV", &text) == 227 && connect_data(control, ftp_pasv_port(text), data))
        return true;
    return control.command("EPSV", &text) == 229 &&
           connect_data(control, ftp_epsv_port(text), data);
}

// The greeting and the login: USER, then PASS when the server asks for it.
bool login(FtpControl& control, const ClientUrl& url) {
    std::string user = url.has_userinfo && !url.user.empty() ? url.user : "anonymous";
    std::string pass = url.has_userinfo && !url.pass.empty() ? url.pass : anonymous_password();
    if (has_line_break_or_zero(user) || has_line_break_or_zero(pass)) return false;
    if (!control.connect(url.host, url.port ? url.port : FTP_DEFAULT_PORT)) return false;
    if (control.reply() != 220) return false;
    int code = control.command("USER " + user);
    if (code == 331) code = control.command("PASS " + pass, nullptr, 5);
    return code == 200 || code == 202 || code == 230;
}

bool preliminary(int code) { return code == 125 || code == 150; }
bool completed(int code) { return code == 226 || code == 250; }

// A transfer from the server: a data connection, `command`, every byte until the server
// closes the data connection (at most max-read bytes, within max-time), and the final reply.
bool receive(FtpControl& control, const std::string& command, ByteSink& out) {
    DataSocket data;
    if (!open_passive(control, &data)) return false;
    if (!preliminary(control.command(command))) return false;
    LineReader reader(data.fd, WAIT_MS);
    int max_time = client_max_time_ms();
    int64_t start = net_clock_ms();
    reader.set_overall_limit(max_time);
    size_t max_read = client_max_read();
    int rc = reader.read_to_end(out, max_read);
    if (rc < 0) {
        if (rc == LINE_E_TOO_LONG) client_trace_over_limit("ftp", max_read);
        else if (rc == -ETIMEDOUT && net_clock_ms() - start >= max_time)
            control.trace("limit", "data transfer longer than max-time: stopped");
        // The transfer's final reply is still due: the exchange is out of step, so nothing
        // more is asked on this connection (no CWD probe or LIST after it).
        control.close();
        return false;
    }
    data.close();
    return completed(control.reply());
}

// The directory listing of `path` ("." when empty): MLSD, or LIST when MLSD fails.
bool list_directory(FtpControl& control, const std::string& path, Value* result) {
    std::string arg = path.empty() ? "." : path;
    std::string data;
    control.command("TYPE A");
    bool ok = false;
    for (const char* command : {"MLSD ", "LIST "}) {
        StringSink sink(&data);  // starts empty: nothing of a failed MLSD stays
        if ((ok = receive(control, command + arg, sink))) break;
    }
    if (!ok) return false;
    std::vector<std::string> names;
    ftp_parse_listing(data, &names);
    value_block_n(result, T_BLOCK, int32_t(names.size() < 8 ? 8 : names.size()));
    Value v;
    for (const std::string& name : names) {
        value_text(&v, T_FILE, name.data(), name.size());
        series_append_cell(result->p.series, &v, false);
    }
    return true;
}

// Sends the bytes of a STOR or APPE on the data connection: a reader that stalls for WAIT_MS
// ends it, and so does max-time, however steadily the reader takes bytes (checked between
// pieces small enough that even a slow reader takes one in a few seconds).
bool send_within(int fd, const std::string& bytes) {
    constexpr size_t PIECE = 16384;
    int max_time = client_max_time_ms();
    int64_t end = net_clock_ms() + max_time;
    for (size_t at = 0; at < bytes.size(); at += PIECE) {
        int64_t left = end - net_clock_ms();
        size_t n = bytes.size() - at < PIECE ? bytes.size() - at : PIECE;
        if (left <= 0 || net_send_all(fd, bytes.data() + at, n,
                                      left < WAIT_MS ? int(left) : WAIT_MS, nullptr) < 0) {
            if (net_clock_ms() >= end)
                client_trace("ftp", "limit", "data transfer longer than max-time: stopped");
            return false;
        }
    }
    return true;
}

// Parses an ftp URL for an operation: false when it does not parse or when text that would
// go into a command holds a line break or a zero byte.
bool usable_url(const Value* url, ClientUrl* out) {
    return parse_client_url(url_text(url), out) && !has_line_break_or_zero(out->user) &&
           !has_line_break_or_zero(out->pass) && !has_line_break_or_zero(out->path);
}

// The bytes `write` stores: a string! from its position, a binary!'s whole series, the molded
// text of anything else.
std::string data_bytes(const Value* data) {
    if (data->type == T_STRING) {
        const Series* s = data->p.series;
        int32_t from = data->index < 0 ? 0 : data->index > s->length ? s->length : data->index;
        return std::string(reinterpret_cast<const char*>(s->bytes()) + from,
                           size_t(s->length - from));
    }
    if (data->type == T_BINARY) {
        const Series* s = data->p.series;
        return std::string(reinterpret_cast<const char*>(s->bytes()), size_t(s->length));
    }
    size_t length = 0;
    const char* text = mold_to_text(data, MOLD, &length);
    return std::string(text, length);
}

}  // namespace

// ---- URLs, passive replies and listings ---------------------------------------------------------

int ftp_pasv_port(const std::string& reply) {
    size_t at = reply.find('(');
    if (at == std::string::npos) return -1;
    at++;
    long n[6];
    for (int i = 0; i < 6; i++) {
        while (at < reply.size() && reply[at] == ' ') at++;
        if (!read_number(reply, &at, 3, &n[i]) || n[i] > 255) return -1;
        while (at < reply.size() && reply[at] == ' ') at++;
        char expect = i < 5 ? ',' : ')';
        if (at >= reply.size() || reply[at] != expect) return -1;
        at++;
    }
    long port = n[4] * 256 + n[5];
    return port >= 1 && port <= 65535 ? int(port) : -1;
}

int ftp_epsv_port(const std::string& reply) {
    size_t at = reply.find('(');
    if (at == std::string::npos || reply.compare(at, 4, "(|||") != 0) return -1;
    at += 4;
    long port = 0;
    if (!read_number(reply, &at, 5, &port)) return -1;
    if (reply.compare(at, 2, "|)") != 0) return -1;
    return port >= 1 && port <= 65535 ? int(port) : -1;
}

void ftp_parse_listing(const std::string& data, std::vector<std::string>* names) {
    names->clear();
    size_t start = 0;
    while (start < data.size()) {
        size_t lf = data.find('\n', start);
        size_t end = lf == std::string::npos ? data.size() : lf;
        std::string line = data.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.size() > LISTING_LINE_MAX || line.compare(0, 6, "total ") == 0)
            continue;
        std::string name;
        bool is_dir = false;
        if (line.find(';') != std::string::npos) {
            // A machine listing: facts, "; ", the name.
            size_t gap = line.find("; ");
            if (gap == std::string::npos) continue;
            name = line.substr(gap + 2);
            std::string facts = line.substr(0, gap);
            size_t type = 0;
            while ((type = facts.find_first_of("tT", type)) != std::string::npos &&
                   !starts_folded(facts, type, "type="))
                type++;
            is_dir = type != std::string::npos && starts_folded(facts, type, "type=dir");
        } else {
            // A Unix listing: mode, links, owner, group, size, three date fields, the name.
            std::vector<std::string> fields;
            size_t i = 0;
            while (i < line.size() && fields.size() < LISTING_MAX_FIELDS) {
                while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
                size_t from = i;
                while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
                if (i > from) fields.push_back(line.substr(from, i - from));
            }
            if (fields.size() < 9) continue;
            char kind = line[0];
            if (kind != 'd' && kind != 'l' && kind != '-') continue;
            for (size_t f = 8; f < fields.size(); f++) name += (f > 8 ? " " : "") + fields[f];
            is_dir = kind == 'd';
        }
        if (name.empty() || name == "." || name == ".." || name.size() > LISTING_LINE_MAX ||
            name.find_first_of(std::string("/\r\0", 3)) != std::string::npos)
            continue;
        names->push_back(is_dir ? name + "/" : name);
    }
}

// ---- the url operations ---------------------------------------------------------------------------

void ftp_read_url(Value* result, const Value* url, bool binary, bool lines) {
    value_none(result);
    ClientUrl u;
    if (!usable_url(url, &u)) return;
    FtpControl control;
    if (!login(control, u)) return;
    if (u.path.empty() || u.path.back() == '/') {
        Value listing;
        if (list_directory(control, u.path, &listing)) *result = listing;
        return;
    }
    control.command("TYPE I");
    // The file goes straight into the series of the result; lines are split from it after.
    Value data;
    SeriesSink sink(&data, binary && !lines ? T_BINARY : T_STRING);
    if (receive(control, "RETR " + u.path, sink)) {
        control.close();
        if (lines) {
            Series* s = data.p.series;
            bytes_to_value(result, s->bytes(), size_t(s->length), binary, lines);
            series_discard(s);
        } else {
            *result = data;
        }
        return;
    }
    series_discard(data.p.series);  // a partial file is given back at once
    // Not a file: perhaps a directory named without its "/".
    if (control.command("CWD " + u.path) != 250) return;
    Value listing;
    if (list_directory(control, "", &listing)) *result = listing;
}

void ftp_write_url(Value* result, const Value* url, const Value* data, bool append) {
    value_none(result);
    ClientUrl u;
    if (!usable_url(url, &u) || u.path.empty()) return;
    std::string bytes = data_bytes(data);
    FtpControl control;
    if (!login(control, u)) return;
    control.command("TYPE I");
    DataSocket socket;
    if (!open_passive(control, &socket)) return;
    if (!preliminary(control.command((append ? "APPE " : "STOR ") + u.path))) return;
    if (!send_within(socket.fd, bytes)) return;
    // The end of the data is the end of the file: shut the sending side and wait (briefly)
    // for the server to close, so that no reset can cut the stored bytes short.
    int fd = socket.fd;
    socket.fd = -1;
    net_close_stream(fd, 64 * 1024, WAIT_MS);
    if (completed(control.reply())) *result = *url;
}

void ftp_dir_url(Value* result, const Value* url) {
    value_logic(result, false);
    ClientUrl u;
    if (!usable_url(url, &u)) return;
    if (u.path.empty() || u.path == "/") {
        value_logic(result, true);
        return;
    }
    FtpControl control;
    if (!login(control, u)) return;
    value_logic(result, control.command("CWD " + u.path) == 250);
}

namespace {

bool same_host(const ClientUrl& a, const ClientUrl& b) {
    if (a.host.size() != b.host.size()) return false;
    for (size_t i = 0; i < a.host.size(); i++) {
        char x = a.host[i], y = b.host[i];
        if (x >= 'A' && x <= 'Z') x = char(x + 32);
        if (y >= 'A' && y <= 'Z') y = char(y + 32);
        if (x != y) return false;
    }
    return (a.port ? a.port : FTP_DEFAULT_PORT) == (b.port ? b.port : FTP_DEFAULT_PORT);
}

// The size in a 213 reply to SIZE, or -1.
int64_t size_reply(const std::string& text) {
    size_t at = 3;
    while (at < text.size() && text[at] == ' ') at++;
    int64_t n = 0;
    size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - from < 18)
        n = n * 10 + (text[at++] - '0');
    return at > from && (at == text.size() || text[at] == '\n' || text[at] == ' ') ? n : -1;
}

}  // namespace

void ftp_exists_url(Value* result, const Value* url) {
    value_logic(result, false);
    ClientUrl u;
    if (!usable_url(url, &u)) return;
    FtpControl control;
    if (!login(control, u)) return;
    if (u.path.empty() || u.path == "/") {
        value_logic(result, true);
        return;
    }
    control.command("TYPE I");
    value_logic(result, control.command("SIZE " + u.path) == 213 ||
                            control.command("CWD " + u.path) == 250);
}

void ftp_size_url(Value* result, const Value* url) {
    value_none(result);
    ClientUrl u;
    if (!usable_url(url, &u) || u.path.empty()) return;
    FtpControl control;
    if (!login(control, u)) return;
    control.command("TYPE I");
    std::string text;
    if (control.command("SIZE " + u.path, &text) != 213) return;
    int64_t size = size_reply(text);
    if (size >= 0) value_integer(result, size);
}

void ftp_delete_url(const Value* url) {
    ClientUrl u;
    if (!usable_url(url, &u) || u.path.empty() || u.path == "/") return;
    FtpControl control;
    if (login(control, u)) control.command("DELE " + u.path);
}

void ftp_make_dir_url(const Value* url, bool deep) {
    ClientUrl u;
    if (!usable_url(url, &u)) return;
    std::string path = u.path;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path == "/") return;
    FtpControl control;
    if (!login(control, u)) return;
    if (deep) {
        for (size_t i = 1; i < path.size(); i++)
            if (path[i] == '/') control.command("MKD " + path.substr(0, i));
    }
    control.command("MKD " + path);
}

void ftp_rename_url(const Value* from, const Value* to) {
    ClientUrl u;
    if (!usable_url(from, &u) || u.path.empty() || u.path == "/") return;
    std::string target;
    if (to->type == T_URL) {
        ClientUrl t;
        if (!usable_url(to, &t) || t.scheme != u.scheme || !same_host(u, t)) return;
        target = t.path;
    } else if (to->type == T_FILE || to->type == T_STRING) {
        target = value_file_text(to);
        if (!target.empty() && target[0] != '/') {
            std::string folder = u.path;
            while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
            target = folder.substr(0, folder.rfind('/') + 1) + target;
        }
    } else {
        return;
    }
    // Checked before the login: RNFR must not go out when RNTO cannot follow.
    if (target.empty() || target == "/" || has_line_break_or_zero(target) ||
        target.size() + 5 > COMMAND_MAX_BYTES)
        return;
    FtpControl control;
    if (login(control, u) && control.command("RNFR " + u.path) == 350)
        control.command("RNTO " + target);
}

}  // namespace vemla
