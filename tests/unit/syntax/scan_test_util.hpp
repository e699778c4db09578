// Test helpers for the scanner: load a text and describe the values in a compact notation of
// their own (type prefix and payload), independent of the molder.
#pragma once

#include "core/names.hpp"
#include "core/series.hpp"
#include "core/value.hpp"
#include "natives/scalar/calendar.hpp"
#include "syntax/scanner.hpp"

#include <cstdio>
#include <string>

namespace scan_test {

using namespace vemla;

// Loads by explicit length, so zero bytes inside the text stay characters instead of ending it.
inline Value load(const std::string& text) {
    Value b;
    load_text(&b, text.data(), text.size());
    return b;
}

// Text bytes as they are, a zero byte as <0>.
inline std::string raw(const char* t, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) {
        // A zero byte becomes the three characters <0>, so "a\0b" describes as a<0>b and stays
        // readable in test messages.
        if (t[i] == 0) out += "<0>";
        else out += t[i];
    }
    return out;
}

// Declared ahead because describe_items and describe call each other for nested blocks and paths.
std::string describe(const Value& v);

// Descriptions are joined by single spaces from cell `from` to the end; an empty series, or `from`
// at its length, gives an empty string.
inline std::string describe_items(const Series* s, int32_t from = 0) {
    std::string out;
    for (int32_t i = from; i < s->length; i++) {
        if (!out.empty()) out += ' ';
        out += describe(s->cells()[i]);
    }
    return out;
}

inline std::string describe(const Value& v) {
    char buf[96];
    auto text = [&](const char* prefix) {
        const Series* s = v.p.series;
        // Only the part from the value's index to the series end is shown, so a string positioned
        // past its head shows just its remainder.
        return prefix + raw(s->text() + v.index, size_t(s->length - v.index));
    };
    auto word = [&](const char* prefix) {
        return prefix + raw(v.p.name->text, v.p.name->length);
    };
    auto items = [&](const char* open, const char* close) {
        // Nested blocks start at the value's own index, like strings.
        return open + describe_items(v.p.series, v.index) + close;
    };
    switch (v.type) {
        case T_NONE: return "none";
        case T_UNSET: return "unset";
        case T_LOGIC: return v.p.flag ? "true" : "false";
        case T_INTEGER: return std::to_string(v.p.integer);
        // %.15g drops trailing zeros: 0.5 prints as d:0.5 and -0.5 as d:-0.5.
        case T_DECIMAL: std::snprintf(buf, sizeof buf, "d:%.15g", v.p.decimal); return buf;
        case T_CHAR: return "c:" + std::to_string(v.p.chr);
        case T_TUPLE: {
            std::string out = "t:";
            // `extra` holds the component count; #FF8000 gives three components and describes as
            // t:255.128.0.
            for (uint32_t i = 0; i < v.extra; i++)
                out += (i ? "." : "") + std::to_string(v.p.tuple[i]);
            return out;
        }
        case T_PAIR:
            std::snprintf(buf, sizeof buf, "p:%lldx%lld", (long long)v.p.pair.x,
                          (long long)v.p.pair.y);
            return buf;
        case T_STRING: return text("s:");
        case T_FILE: return text("f:");
        case T_URL: return text("u:");
        case T_EMAIL: return text("e:");
        case T_ISSUE: return text("i:");
        case T_TAG: return text("g:");
        case T_BINARY: {
            std::string out = "b:";
            const Series* s = v.p.series;
            for (int32_t i = v.index; i < s->length; i++) {
                std::snprintf(buf, sizeof buf, "%02x", s->bytes()[i]);
                out += buf;
            }
            return out;
        }
        case T_WORD: return word("w:");
        case T_SET_WORD: return word("sw:");
        case T_GET_WORD: return word("gw:");
        case T_LIT_WORD: return word("lw:");
        case T_REFINEMENT: return word("r:");
        case T_BLOCK: return items("[", "]");
        case T_PAREN: return items("(", ")");
        case T_PATH: return items("path(", ")");
        case T_SET_PATH: return items("set-path(", ")");
        case T_GET_PATH: return items("get-path(", ")");
        case T_LIT_PATH: return items("lit-path(", ")");
        case T_TIME:
            std::snprintf(buf, sizeof buf, "time:%lld,%d", (long long)v.p.time.seconds,
                          v.p.time.nanoseconds);
            return buf;
        case T_DATE: {
            // The day number is turned back into year, month and day; the time part follows only
            // when has_time is set, as seconds, nanoseconds and zone.
            CivilDate c = civil_from_days(v.p.date.day);
            std::snprintf(buf, sizeof buf, "date:%lld-%d-%d", (long long)c.year, c.month, c.day);
            std::string out = buf;
            if (v.p.date.has_time) {
                std::snprintf(buf, sizeof buf, "/%lld,%d,%d", (long long)v.p.date.seconds,
                              v.p.date.nanoseconds, v.p.date.zone);
                out += buf;
            }
            return out;
        }
        // Money shows its stored integer as is: $1.5 describes as $:15000.
        case T_MONEY: return "$:" + std::to_string(v.p.money);
        // Types without a notation show their number, so an unexpected type still yields a
        // comparable string.
        default: return "type" + std::to_string(v.type);
    }
}

inline std::string describe_load(const std::string& text) {
    Value b = load(text);
    // Only the loaded block's elements are described, without surrounding brackets, so "[a 1]"
    // gives [w:a 1] and empty text gives "".
    return describe_items(val_series(&b));
}

}  // namespace scan_test
