// The parts the mail clients share: Base64, value texts, settings.
#include "io/net/mail_common.hpp"

#include "core/context.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "io/net/client.hpp"
#include "io/port.hpp"

#include <cstdio>
#include <cstdlib>

namespace vemla {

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
    if (is_any_string(v->type)) return url_text(v);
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

bool clear_text_allowed(const char* scheme) {
    const Value* v = scheme_setting(scheme, "clear-text");
    return v && v->type == T_LOGIC && v->p.flag;
}

}  // namespace vemla
