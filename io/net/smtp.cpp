// The SMTP client.  A mail port is an object with `scheme`, `host`, `port-id`, `user`, `pass`,
// `data`, `state`, `__port` (true), `__kind` (smtp: a kind of port objects without a handle,
// whose table below takes `insert` and `close`) and `__sock`: -1 while no connection is
// open, else the id of the connection's handle in the port handle table (checked on every use,
// so a script that writes a number there reaches no descriptor).  The first message inserted
// opens the connection (greeting, EHLO or HELO, AUTH when the port has a user), each message
// is MAIL FROM, RCPT TO per recipient and DATA, and `close` sends QUIT.
#include "io/net/smtp.hpp"

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "eval/eval.hpp"
#include "io/net/client.hpp"
#include "io/net/mail_common.hpp"
#include "io/port.hpp"
#include "io/scheme.hpp"
#include "platform/net.hpp"

#include <cstring>
#include <vector>

namespace vemla {

namespace {

constexpr int SMTP_DEFAULT_PORT = 25;
constexpr int SMTPS_DEFAULT_PORT = 465;
constexpr size_t MAX_RECIPIENTS = 128;
constexpr size_t AUTH_MAX_BYTES = 1533;  // what Base64 carries in one command line
constexpr int QUIT_REPLY_MS = 2000;  // how long close waits for the answer to QUIT
const char* const SOCK_FIELD = "__sock";

// ---- the connection's handle ------------------------------------------------------------------

// The handle keeps the socket and, in `data`, the line reader over it (its buffer must live as
// long as the connection: bytes of the next reply may already be in it).
int close_connection(const Value*, PortHandle* h) {
    delete static_cast<Control*>(h->data);  // closes the socket
    h->data = nullptr;
    h->socket = -1;
    return 0;
}

const PortOps CONNECTION_OPS = {.name = "smtp-connection", .close = close_connection};

Control* connection_of(const Value* port) {
    PortHandle* h = object_handle(port, SOCK_FIELD);
    return h ? static_cast<Control*>(h->data) : nullptr;
}

void set_sock_field(const Value* port, int64_t n) {
    Value v;
    value_integer(&v, n);
    context_set(port->p.context, intern(SOCK_FIELD), &v);
}

// Closes the connection (QUIT first when `quit`) and leaves `__sock` at -1.
void drop_connection(const Value* port, bool quit) {
    Control* c = connection_of(port);
    if (c && quit && c->send("QUIT") == 0) {
        // The answer is read (briefly) so the close does not reset a connection whose server
        // is still writing; its code changes nothing.
        c->reader().set_timeout(QUIT_REPLY_MS);
        NumberedReply reply;
        c->reply(&reply);
    }
    release_object_handle(port, SOCK_FIELD);
    set_sock_field(port, -1);
}

// ---- port fields ------------------------------------------------------------------------------

std::string port_text(const Value* port, const char* field) {
    const Value* v = port_field(port, field);
    return v ? mail_text_of(v) : std::string();
}

[[noreturn]] void fail(const Value* port, bool quit, const char* why) {
    std::string host = port_text(port, "host");
    std::string reason = why;  // may live in the connection dropped here
    drop_connection(port, quit);
    raise_error("cannot-open", host.c_str(), reason.c_str());
}

// A field of the new port: a string!, or none for the empty text.
void set_text_field(Context* c, const char* name, const std::string& text) {
    Value v;
    if (text.empty()) value_none(&v);
    else value_text(&v, T_STRING, text.data(), text.size());
    context_append(c, intern(name), &v);
}

bool is_set(const Value* v) { return v && v->type != T_NONE && v->type != T_UNSET; }

// ---- open ------------------------------------------------------------------------------------

void smtp_open(Value* result, const Value* spec) {
    if (spec->type != T_BLOCK) {
        // Only a block spec makes a mail port; a url! opens as any unknown scheme does.
        plain_open_object(result);
        return;
    }
    // The block's fields, evaluated once.
    Value scheme{}, host{}, port_id{}, user{}, pass{};
    Series* s = spec->p.series;
    int32_t pos = spec->index < 0 ? 0 : spec->index;
    while (pos < s->length) {
        const Value cell = s->cells()[pos];
        if (cell.type != T_SET_WORD) {
            pos++;
            continue;
        }
        Value v;
        pos = do_next_infix(&v, s, pos + 1);
        const char* n = cell.p.name->canon->text;
        if (std::strcmp(n, "scheme") == 0) scheme = v;
        else if (std::strcmp(n, "host") == 0) host = v;
        else if (std::strcmp(n, "port-id") == 0) port_id = v;
        else if (std::strcmp(n, "user") == 0) user = v;
        else if (std::strcmp(n, "pass") == 0) pass = v;
    }
    auto setting_text = [](const Value* v) { return is_set(v) ? mail_text_of(v) : std::string(); };

    Context* c = context_new(Root);
    Value v;
    if (scheme.type == T_WORD || scheme.type == T_LIT_WORD)
        value_word_sym(&v, T_WORD, scheme.p.name);
    else
        value_word(&v, T_WORD, "esmtp");
    context_append(c, intern("scheme"), &v);

    std::string host_text;
    if (is_set(&host)) host_text = mail_text_of(&host);
    else if (const Value* d = scheme_setting("default", "host"); is_set(d))
        host_text = mail_text_of(d);
    else host_text = setting_text(system_setting("network", "smtp"));
    set_text_field(c, "host", host_text);

    bool implicit = (scheme.type == T_WORD || scheme.type == T_LIT_WORD) &&
                     std::strcmp(scheme.p.name->canon->text, "smtps") == 0;
    const Value* fallback_port = scheme_setting(implicit ? "smtps" : "esmtp", "port-id");
    if (port_id.type == T_INTEGER) value_integer(&v, port_id.p.integer);
    else if (fallback_port && fallback_port->type == T_INTEGER)
        value_integer(&v, fallback_port->p.integer);
    else value_integer(&v, implicit ? SMTPS_DEFAULT_PORT : SMTP_DEFAULT_PORT);
    context_append(c, intern("port-id"), &v);

    set_text_field(c, "user", is_set(&user) ? mail_text_of(&user)
                                            : setting_text(scheme_setting("esmtp", "user")));
    set_text_field(c, "pass", is_set(&pass) ? mail_text_of(&pass)
                                            : setting_text(scheme_setting("esmtp", "pass")));
    Value none{};
    context_append(c, intern("data"), &none);
    context_append(c, intern("state"), &none);
    value_logic(&v, true);
    context_append(c, intern("__port"), &v);
    value_word(&v, T_WORD, "smtp");
    context_append(c, intern("__kind"), &v);
    value_integer(&v, -1);
    context_append(c, intern(SOCK_FIELD), &v);
    value_object(result, c);
}

// ---- the exchange ------------------------------------------------------------------------------

// Sends one command and reads its reply; false on any failure of either.
bool exchange(Control& c, std::string_view command, NumberedReply* reply,
              size_t secret_from = TRACE_NO_SECRET) {
    return c.command(command, reply, secret_from) == 0;
}

// Whether an EHLO reply names an extension keyword ("250-STARTTLS").
bool offers_extension(const std::string& ehlo_text, const char* keyword) {
    size_t at = 0, n = std::strlen(keyword);
    while (at < ehlo_text.size()) {
        size_t end = ehlo_text.find('\n', at);
        if (end == std::string::npos) end = ehlo_text.size();
        if (end - at >= 4 + n) {
            bool same = true;
            for (size_t i = 0; i < n && same; i++) {
                char ch = ehlo_text[at + 4 + i];
                same = char(ch >= 'a' && ch <= 'z' ? ch - 32 : ch) == keyword[i];
            }
            if (same && (end - at == 4 + n || ehlo_text[at + 4 + n] == ' ')) return true;
        }
        at = end + 1;
    }
    return false;
}

// The AUTH mechanisms an EHLO reply offers ("250-AUTH PLAIN LOGIN" or the old "AUTH=").
std::vector<std::string> offered_mechanisms(const std::string& ehlo_text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < ehlo_text.size()) {
        size_t end = ehlo_text.find('\n', at);
        if (end == std::string::npos) end = ehlo_text.size();
        std::string line = ehlo_text.substr(at, end - at);
        at = end + 1;
        if (line.size() < 9) continue;
        std::string keyword = line.substr(4, 5);
        for (char& ch : keyword) ch = char(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
        if (keyword != "AUTH " && keyword != "AUTH=") continue;
        std::string rest = line.substr(9);
        size_t p = 0;
        while (p < rest.size()) {
            size_t q = rest.find(' ', p);
            if (q == std::string::npos) q = rest.size();
            std::string word = rest.substr(p, q - p);
            for (char& ch : word) ch = char(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
            if (!word.empty()) out.push_back(word);
            p = q + 1;
        }
    }
    return out;
}

bool offers(const std::vector<std::string>& mechanisms, const char* name) {
    for (const std::string& m : mechanisms)
        if (m == name) return true;
    return false;
}

// The client's own name for EHLO: the host name, or "localhost" when there is none or it could
// not go into a command.
std::string client_name() {
    std::string name;
    if (net_host_name(&name) != 0 || name.empty() || !command_text_safe(name) ||
        name.find(' ') != std::string::npos)
        return "localhost";
    return name;
}

// Opens the port's connection: greeting, EHLO (else HELO), STARTTLS and EHLO again when the
// server offers it (TLS from the start for smtps), AUTH when the port has a user.  Credentials
// never go out in clear unless system/schemes/esmtp/clear-text allows it.  Raises cannot-open
// on any failure.
Control* smtp_connect(const Value* port) {
    std::string host = port_text(port, "host");
    const Value* pid = port_field(port, "port-id");
    int64_t port_number = pid && pid->type == T_INTEGER ? pid->p.integer : SMTP_DEFAULT_PORT;
    const Value* scheme = port_field(port, "scheme");
    bool implicit = scheme && scheme->type == T_WORD &&
                    std::strcmp(scheme->p.name->canon->text, "smtps") == 0;
    std::string user = port_text(port, "user");
    std::string pass = port_text(port, "pass");
    if (host.empty()) raise_error("cannot-open", "", "no mail host");
    // The credentials go out in Base64 on one command line: too long for one is refused whole,
    // never cut.
    if (user.size() + pass.size() + 2 > AUTH_MAX_BYTES) raise_error("invalid-arg", "smtp user");
    if (port_number < 1 || port_number > 65535)
        raise_error("cannot-open", host.c_str(), net_error_text(NET_E_PORT));
    auto* c = new Control("mail", MAIL_CONNECT_MS);
    int rc = c->connect(host, int(port_number));
    if (rc < 0) {
        std::string why = c->failure();
        delete c;
        raise_error("cannot-open", host.c_str(), why.c_str());
    }
    auto* h = new PortHandle;
    h->ops = &CONNECTION_OPS;
    h->socket = c->fd();
    h->data = c;
    attach_object_handle(port, SOCK_FIELD, h);
    c->reader().set_overall_limit(client_max_time_ms());
    if (implicit && c->start_tls() != 0) fail(port, false, c->failure().c_str());

    NumberedReply reply;
    if (c->reply(&reply) != 0 || reply.code != 220) fail(port, false, "no greeting");
    std::string name = client_name();
    if (!exchange(*c, "EHLO " + name, &reply)) fail(port, false, "EHLO failed");
    bool extended = reply.code == 250;
    if (extended && !c->secure() && offers_extension(reply.text, "STARTTLS")) {
        if (!exchange(*c, "STARTTLS", &reply) || reply.code != 220)
            fail(port, true, "STARTTLS refused");
        if (c->start_tls() != 0) fail(port, false, c->failure().c_str());
        // What the server offered in clear is forgotten: it is asked again under TLS.
        if (!exchange(*c, "EHLO " + name, &reply) || reply.code != 250)
            fail(port, true, "EHLO refused");
    }
    std::vector<std::string> mechanisms;
    if (extended) {
        mechanisms = offered_mechanisms(reply.text);
    } else if (!exchange(*c, "HELO " + name, &reply) || reply.code != 250) {
        fail(port, true, "HELO refused");
    }
    if (user.empty()) return c;
    if (!c->secure() && !clear_text_allowed("esmtp")) {
        c->trace("tls", "not offered: no credentials sent in clear");
        fail(port, true, "TLS not offered");
    }
    // Credentials go only to a server that offers AUTH with a mechanism this client speaks;
    // otherwise the mail is not sent without the authentication the script asked for.
    bool plain = offers(mechanisms, "PLAIN"), login = offers(mechanisms, "LOGIN");
    if (!plain && !login) fail(port, true, "authentication not offered");
    if (plain) {
        std::string token;
        token.push_back('\0');
        token += user;
        token.push_back('\0');
        token += pass;
        if (!exchange(*c, "AUTH PLAIN " + base64_encode(token), &reply, 11))
            fail(port, false, "authentication failed");
        if (reply.code == 235) return c;
    }
    if (login && exchange(*c, "AUTH LOGIN", &reply) && reply.code == 334 &&
        exchange(*c, base64_encode(user), &reply, 0) && reply.code == 334 &&
        exchange(*c, base64_encode(pass), &reply, 0) && reply.code == 235)
        return c;
    fail(port, true, "authentication failed");
}

bool reply_in(const NumberedReply& reply, int a, int b = -1) {
    return reply.code == a || reply.code == b;
}

// The addresses of the recipients value: a block's string!, file!, url! and email! values, or a
// single email! or string!.
void collect_recipients(const Value* v, std::vector<std::string>* out) {
    if (v->type == T_BLOCK) {
        const Series* s = v->p.series;
        for (int32_t i = v->index < 0 ? 0 : v->index; i < s->length; i++) {
            const Value* item = s->cells() + i;
            if (item->type == T_STRING || item->type == T_FILE || item->type == T_URL ||
                item->type == T_EMAIL)
                out->push_back(url_text(item));
        }
    } else if (v->type == T_EMAIL || v->type == T_STRING) {
        out->push_back(url_text(v));
    }
}

void smtp_insert(Value* result, const Value* port, const Value* value) {
    if (value->type != T_BLOCK) raise_error("invalid-arg", "smtp message");
    const Series* s = value->p.series;
    int32_t at = value->index < 0 ? 0 : value->index;
    if (s->length - at < 3) raise_error("invalid-arg", "smtp message");
    const Value* items = s->cells() + at;
    std::string sender = mail_text_of(&items[0]);
    std::vector<std::string> recipients;
    collect_recipients(&items[1], &recipients);
    std::string message = mail_text_of(&items[2]);
    if (recipients.size() > MAX_RECIPIENTS) raise_error("invalid-arg", "smtp message");

    // Every address goes into a command line: one that could end the line is refused before
    // anything is sent.
    std::string host = port_text(port, "host");
    if (!command_text_safe(sender)) raise_error("cannot-open", host.c_str(), "bad sender");
    for (const std::string& a : recipients)
        if (!command_text_safe(a)) raise_error("cannot-open", host.c_str(), "bad recipient");
    // An address too long for a command line is refused before anything is sent, never cut.
    constexpr size_t ADDRESS_MAX = COMMAND_MAX_BYTES - 12;  // "MAIL FROM:<" and ">"
    if (sender.size() > ADDRESS_MAX) raise_error("invalid-arg", "smtp message");
    for (const std::string& a : recipients)
        if (a.size() > ADDRESS_MAX) raise_error("invalid-arg", "smtp message");

    Control* r = connection_of(port);
    if (r) r->reader().set_overall_limit(client_max_time_ms());  // each message has the whole limit
    else r = smtp_connect(port);
    NumberedReply reply;
    if (!exchange(*r, "MAIL FROM:<" + sender + ">", &reply) || !reply_in(reply, 250, 251))
        fail(port, true, "sender refused");
    for (const std::string& a : recipients) {
        if (a.empty()) continue;
        if (!exchange(*r, "RCPT TO:<" + a + ">", &reply) || !reply_in(reply, 250, 251))
            fail(port, true, "recipient refused");
    }
    if (!exchange(*r, "DATA", &reply) || reply.code != 354) fail(port, true, "DATA refused");
    std::string body = smtp_data_body(message);
    body += ".\r\n";
    if (r->send_bytes(body) != 0) fail(port, false, "message not sent");
    if (r->reply(&reply) != 0 || reply.code != 250) fail(port, true, "message refused");
    *result = *value;
}

void smtp_close(const Value* port) {
    if (!connection_of(port)) {
        set_sock_field(port, -1);
        return;
    }
    drop_connection(port, true);
}

const SchemeOps SMTP_SCHEME = {.name = "smtp", .open = smtp_open};
const SchemeOps ESMTP_SCHEME = {.name = "esmtp", .open = smtp_open};
const SchemeOps SMTPS_SCHEME = {.name = "smtps", .open = smtp_open};

PortOps mail_port_ops() {
    PortOps ops;
    ops.name = "smtp";
    ops.object_port = true;
    ops.insert_object = smtp_insert;
    ops.close_object = smtp_close;
    return ops;
}
const PortOps MAIL_PORT_OPS = mail_port_ops();

}  // namespace

std::string smtp_data_body(std::string_view message) {
    std::string out;
    out.reserve(message.size() + message.size() / 32 + 4);
    size_t i = 0;
    bool line_start = true;
    for (;;) {
        if (line_start && i < message.size() && message[i] == '.') out.push_back('.');
        line_start = false;
        if (i >= message.size()) break;
        char c = message[i++];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i < message.size() && message[i] == '\n') i++;
            out.append("\r\n");
            line_start = true;
            continue;
        }
        out.push_back(c);
    }
    out.append("\r\n");
    return out;
}

void smtp_register() {
    register_scheme(&SMTP_SCHEME);
    register_scheme(&ESMTP_SCHEME);
    register_scheme(&SMTPS_SCHEME);
    register_port_kind(&MAIL_PORT_OPS);
}

}  // namespace vemla
