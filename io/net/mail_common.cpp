// The parts the mail clients share: URLs, connections, Base64, value texts, settings, trace.
#include "io/net/mail_common.hpp"

#include "core/context.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "io/port.hpp"
#include "platform/net.hpp"

#include <cstdio>
#include <cstdlib>

namespace vemla {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%" followed by two hexadecimal digits becomes that byte; any other "%" stays.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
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

}  // namespace

bool parse_mail_url(std::string_view text, MailUrl* out) {
    *out = MailUrl{};
    size_t sep = text.find("://");
    if (sep == std::string_view::npos || sep == 0 || sep > 15) return false;
    for (size_t i = 0; i < sep; i++) {
        char c = text[i];
        out->scheme.push_back(c >= 'A' && c <= 'Z' ? char(c + 32) : c);
    }
    std::string_view rest = text.substr(sep + 3);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        out->has_userinfo = true;
        std::string_view info = authority.substr(0, at);
        size_t colon = info.find(':');
        std::string_view user = info.substr(0, colon);
        std::string_view pass = colon == std::string_view::npos ? std::string_view()
                                                                : info.substr(colon + 1);
        if (user.size() > 255 || pass.size() > 255) return false;
        out->user = percent_decode(user);
        out->pass = percent_decode(pass);
        authority = authority.substr(at + 1);
    }
    std::string_view after;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        out->host.assign(authority.substr(1, close - 1));
        after = authority.substr(close + 1);
    } else {
        size_t colon = authority.find(':');
        out->host.assign(authority.substr(0, colon));
        after = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    if (out->host.empty() || out->host.size() > 255) return false;
    if (!after.empty()) {
        if (after[0] != ':') return false;
        int64_t port = 0;
        for (size_t i = 1; i < after.size(); i++) {
            if (after[i] < '0' || after[i] > '9') return false;
            if (port < 100000) port = port * 10 + (after[i] - '0');
        }
        out->port = port;
    }
    if (path.size() > 2047) return false;
    out->path = percent_decode(path);
    return true;
}

std::string mail_value_text(const Value* v) {
    if (!is_any_string(v->type)) return std::string();
    const Series* s = v->p.series;
    int32_t from = v->index < 0 ? 0 : v->index > s->length ? s->length : v->index;
    return std::string(reinterpret_cast<const char*>(s->bytes()) + from, size_t(s->length - from));
}

int mail_connect(const std::string& host, int64_t port, int* fd) {
    *fd = -1;
    if (host.empty() || port < 1 || port > 65535) return NET_E_PORT;
    if (host.find('\0') != std::string::npos) return NET_E_LOOKUP;
    return net_tcp_open(host.c_str(), int(port), MAIL_CONNECT_MS, fd);
}

std::string base64_encode(std::string_view bytes) {
    static const char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                     uint8_t(bytes[i + 2]);
        out.push_back(ALPHABET[n >> 18 & 63]);
        out.push_back(ALPHABET[n >> 12 & 63]);
        out.push_back(ALPHABET[n >> 6 & 63]);
        out.push_back(ALPHABET[n & 63]);
    }
    size_t left = bytes.size() - i;
    if (left > 0) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (left == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out.push_back(ALPHABET[n >> 18 & 63]);
        out.push_back(ALPHABET[n >> 12 & 63]);
        out.push_back(left == 2 ? ALPHABET[n >> 6 & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string mail_text_of(const Value* v) {
    if (is_any_string(v->type)) return mail_value_text(v);
    if (v->type == T_WORD || v->type == T_LIT_WORD)
        return std::string(v->p.name->text, v->p.name->length);
    return std::string();
}

namespace {

const Value* object_field(const Value* object, const char* name) {
    if (!object || object->type != T_OBJECT) return nullptr;
    return context_find(object->p.context, intern(name));
}

}  // namespace

const Value* system_setting(const char* a, const char* b) {
    const Value* system = context_find(Root, intern("system"));
    return object_field(object_field(system, a), b);
}

const Value* scheme_setting(const char* scheme, const char* field) {
    return object_field(system_setting("schemes", scheme), field);
}

bool mail_trace_on() {
    static const bool on = std::getenv("VEMLA_MAIL_TRACE") != nullptr;
    return on;
}

void mail_trace(const char* direction, std::string_view line, size_t secret_from) {
    if (!mail_trace_on()) return;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (secret_from < line.size())
        std::fprintf(stderr, "[mail] %s %.*s<secret, %zu bytes>\n", direction, int(secret_from),
                     line.data(), line.size() - secret_from);
    else
        std::fprintf(stderr, "[mail] %s %.*s\n", direction, int(line.size()), line.data());
}

}  // namespace vemla
