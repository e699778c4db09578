// Mold and load are inverse for ordinary data: for many generated values of every loadable
// datatype, loading the molded text and molding the result gives the same text.  Random bytes
// never crash the scanner or the molder.
#include "core/context.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "core/value.hpp"
#include "natives/scalar/calendar.hpp"
#include "natives/data/compare.hpp"
#include "syntax/mold.hpp"
#include "syntax/scanner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace vemla;

namespace {

std::string text_of(const Value& s) {
    return std::string(s.p.series->text(), size_t(s.p.series->length));
}

std::string molded(const Value& v) { return text_of(mold_string(&v)); }

// Values of every datatype the scanner reads, kept inside the notation's documented inverse:
// no files, urls, issues or tags with bytes the scanner does not decode, no braced strings with
// misordered braces, no line-break marker on the integers 0 and 1 (the scanner never sets one
// there).
class Generator {
public:
    // With `objects`, object! values are generated too: they mold as the words make and
    // object! and a block, which read back as such.  With `exact`, only values whose molded
    // text holds all of them: money in whole hundredths, decimals of few digits, and no
    // datatype! values (they mold as their words).
    explicit Generator(uint64_t seed, bool objects = false, bool exact = false)
        : rng_(seed), objects_(objects), exact_(exact) {}

    Value any(int depth) {
        int kinds = depth >= 4 ? 21 : objects_ ? 24 : 23;  // the last kinds nest
        switch (pick(kinds)) {
            case 0: return integer();
            case 1: return decimal();
            case 2: return money();
            case 3: return character();
            case 4: return tuple();
            case 5: return pair();
            case 6: return time();
            case 7: return date();
            case 8: return string();
            case 9: return binary();
            case 10: return word();
            case 11: return path();
            case 12: return text(T_FILE, safe(0, 20, "abcxyz0189._-/"));
            case 13: return text(T_URL, "http://" + safe(1, 20, "abcxyz0189._-/?=&"));
            case 14: return text(T_EMAIL, safe(1, 1, "abc") + safe(0, 8, "abc.1-") + "@" +
                                              safe(1, 10, "xyz.org"));
            case 15: return issue();
            case 16: return text(T_TAG, safe(1, 1, "abcHTML") + safe(0, 20, "abc =\"'/:;0189"));
            case 17: return constant();
            case 18: {
                if (exact_) return constant();
                Value d;
                value_datatype(&d, uint32_t(pick(42)));
                return d;
            }
            case 19: {
                Value t;
                value_time(&t, 0, 0);
                return t;
            }
            case 20: return integer();
            case 21: return block(T_BLOCK, depth);
            case 22: return block(T_PAREN, depth);
            default: return object(depth);
        }
    }

    Value block(uint32_t type, int depth) {
        Value b;
        value_block_n(&b, type, 8);
        int n = pick(7);
        for (int i = 0; i < n; i++) {
            Value e = any(depth + 1);
            bool zero_or_one = e.type == T_INTEGER && (e.p.integer == 0 || e.p.integer == 1);
            series_append_cell(b.p.series, &e, !zero_or_one && pick(5) == 0);
        }
        b.p.series->tail_newline = pick(6) == 0;
        return b;
    }

private:
    int pick(int n) { return int(rng_() % uint64_t(n)); }

    Value integer() {
        Value v;
        switch (pick(3)) {
            case 0: value_integer(&v, int64_t(rng_())); break;
            case 1: value_integer(&v, pick(2001) - 1000); break;
            default: value_integer(&v, pick(2)); break;
        }
        return v;
    }

    Value decimal() {
        Value v;
        double d;
        switch (exact_ ? 1 + pick(2) : pick(3)) {
            case 0: {
                uint64_t bits = rng_();
                std::memcpy(&d, &bits, sizeof d);
                if (!std::isfinite(d)) d = 0.5;
                break;
            }
            case 1:
                d = double(pick(2000001) - 1000000) / double(exact_ ? 100 : 1 + pick(1000));
                break;
            default: d = double(pick(100)); break;
        }
        value_decimal(&v, d);
        return v;
    }

    Value money() {
        Value v;
        int64_t amount = pick(2) ? pick(1000000) : int64_t(rng_() % 100000000000000ull);
        if (exact_) amount -= amount % 100;
        value_money(&v, pick(2) ? amount : -amount);  // negative money molds as -$, and loads
        return v;
    }

    Value character() {
        Value v;
        value_char(&v, uint8_t(pick(256)));
        return v;
    }

    Value tuple() {
        uint8_t c[MAX_TUPLE];
        int n = 3 + pick(8);
        for (int i = 0; i < n; i++) c[i] = uint8_t(pick(256));
        Value v;
        value_tuple_n(&v, c, n);
        return v;
    }

    Value pair() {
        Value v;
        value_pair(&v, pick(2000000001) - 1000000000, pick(2001) - 1000);
        return v;
    }

    int32_t nanos() { return pick(3) == 0 ? pick(1000000000) : pick(2) ? 0 : pick(1000) * 1000000; }

    Value time() {
        Value v;
        int64_t seconds = pick(2000001) - 1000000;
        int32_t fraction = nanos();
        // Exact: the parts agree in sign, as in every time the scanner makes.
        if (exact_ && seconds < 0) fraction = -fraction;
        value_time(&v, seconds, fraction);
        return v;
    }

    Value date() {
        int64_t day = days_from_civil(1 + pick(9999), 1 + pick(12), 1 + pick(28));
        Value v;
        if (pick(2)) {
            value_date(&v, day, false, 0, 0, 0);
        } else {
            int32_t zone = pick(2) ? 0 : (pick(105) - 48) * 15;
            value_date(&v, day, true, pick(86400), nanos(), zone);
        }
        return v;
    }

    // Strings of any bytes, weighted towards the ones with rules of their own.
    Value string() {
        static const char special[] = "\"{}^\n\t\r\x00\x7f\xe9 (/";
        for (;;) {
            std::string s;
            int n = pick(4) == 0 ? 40 + pick(40) : pick(12);
            for (int i = 0; i < n; i++) {
                int k = pick(10);
                s += k < 6 ? char('a' + pick(26)) : k < 9 ? special[pick(sizeof special - 1)]
                                                          : char(pick(256));
            }
            if (braced_inverse(s)) return text(T_STRING, s);
        }
    }

    // A string that molds braced reads back only when its braces are escaped (unequal counts)
    // or nest properly.
    static bool braced_inverse(const std::string& s) {
        int quotes = 0, lines = 0, opens = 0, closes = 0, depth = 0;
        bool nested = true;
        for (char c : s) {
            if (c == '"') quotes++;
            if (c == '\n') lines++;
            if (c == '{') opens++, depth++;
            if (c == '}') closes++, nested = nested && --depth >= 0;
        }
        bool braced = s.size() > 50 || quotes > 0 || lines > 2;
        return !braced || opens != closes || nested;
    }

    Value binary() {
        std::vector<uint8_t> b(size_t(pick(4) == 0 ? 30 + pick(80) : pick(6)));
        for (auto& x : b) x = uint8_t(pick(256));
        Value v;
        value_binary(&v, b.data(), b.size());
        return v;
    }

    std::string name() {
        return safe(1, 1, "abcdefxyzABZ") + safe(0, 8, "abcdefxyzABZ0189-?!*_~&|=+");
    }

    Value word() {
        static const uint32_t types[] = {T_WORD, T_SET_WORD, T_GET_WORD, T_LIT_WORD, T_REFINEMENT};
        Value v;
        value_word(&v, types[pick(5)], name().c_str());
        return v;
    }

    Value path() {
        static const uint32_t types[] = {T_PATH, T_SET_PATH, T_GET_PATH, T_LIT_PATH};
        Value p;
        value_block_n(&p, types[pick(4)], 4);
        int n = 2 + pick(3);
        for (int i = 0; i < n; i++) {
            Value e;
            int k = i == 0 ? 0 : pick(4);
            if (k == 0) value_word(&e, T_WORD, name().c_str());
            else if (k == 1) value_integer(&e, pick(2001) - 1000);
            else value_word(&e, k == 2 ? T_GET_WORD : T_LIT_WORD, name().c_str());
            series_append_cell(p.p.series, &e, false);
        }
        return p;
    }

    Value issue() {
        std::string s = safe(0, 12, "abcxyz0189-.");
        if (s.size() == 6) s += "z";  // six hexadecimal digits would read as a colour tuple
        return text(T_ISSUE, s);
    }

    Value constant() {
        Value v;
        switch (pick(3)) {
            case 0: value_none(&v); break;
            case 1: value_logic(&v, true); break;
            default: value_logic(&v, false); break;
        }
        return v;
    }

    Value object(int depth) {
        Context* c = context_new(Root);
        Value o;
        value_object(&o, c);
        context_append(c, intern("self"), &o);
        int n = pick(4);
        for (int i = 0; i < n; i++) {
            Value field = any(depth + 1);
            context_append(c, intern(("f" + name()).c_str()), &field);
        }
        return o;
    }

    std::string safe(int min, int max, const char* alphabet) {
        size_t k = std::strlen(alphabet);
        int n = min + pick(max - min + 1);
        std::string s;
        for (int i = 0; i < n; i++) s += alphabet[pick(int(k))];
        return s;
    }

    static Value text(uint32_t type, const std::string& bytes) {
        Value v;
        value_text(&v, type, bytes.data(), bytes.size());
        return v;
    }

    std::mt19937_64 rng_;
    bool objects_;
    bool exact_;
};

// Loads a molded block back and returns its one value molded.
std::string remolded(const std::string& text) {
    Value loaded;
    load_text(&loaded, text.data(), text.size());
    const Series* s = loaded.p.series;
    if (s->length != 1) return "<" + std::to_string(s->length) + " values>";
    return molded(s->cells()[0]);
}

}  // namespace

TEST(RoundTrip, GeneratedValuesMoldToTheSameText) {
    Generator gen(20240611);
    for (int i = 0; i < 3000; i++) {
        Value b = gen.block(T_BLOCK, 0);
        std::string text = molded(b);
        ASSERT_EQ(remolded(text), text) << "case " << i;
    }
}

// The property behind mold/all and save/all: every value of the loadable datatypes, molded
// with /all, loads back to a strictly equal value, logic and none (written #[true], #[false],
// #[none]) and negative money included.  Outside it, as the notation says: money beyond two
// decimals, decimals beyond fifteen digits, datatype! and object! values.
TEST(RoundTrip, MoldAllLoadsBackEqual) {
    Generator gen(4242, false, true);
    MoldAllGuard all(true);
    for (int i = 0; i < 20000; i++) {
        Value v = gen.any(i % 3 == 0 ? 2 : 4);
        std::string text = molded(v);
        Value loaded;
        load_text(&loaded, text.data(), text.size());
        ASSERT_EQ(loaded.p.series->length, 1) << "case " << i << ": " << text;
        const Value* back = loaded.p.series->cells();
        ASSERT_TRUE(value_equal(&v, back, true))
            << "case " << i << ": " << text << " loads as " << molded(*back) << " types "
            << v.type << "/" << back->type << " lengths "
            << (is_any_string(v.type) ? v.p.series->length : -1) << "/"
            << (is_any_string(back->type) ? back->p.series->length : -1);
    }
}

// Plain mold keeps logic and none as words: only /all writes their construction form.
TEST(RoundTrip, PlainMoldKeepsLogicAndNoneAsWords) {
    Value t, f, n;
    value_logic(&t, true);
    value_logic(&f, false);
    value_none(&n);
    EXPECT_EQ(molded(t), "true");
    EXPECT_EQ(molded(n), "none");
    MoldAllGuard all(true);
    EXPECT_EQ(molded(t), "#[true]");
    EXPECT_EQ(molded(f), "#[false]");
    EXPECT_EQ(molded(n), "#[none]");
}

TEST(RoundTrip, EveryKindAlone) {
    Generator gen(99);
    for (int i = 0; i < 20000; i++) {
        Value b;
        value_block(&b);
        Value v = gen.any(3);
        series_append_cell(b.p.series, &v, false);
        std::string text = molded(b);
        ASSERT_EQ(remolded(text), text) << "case " << i;
    }
}

// An object's fields each start a line with no space before the break, where a block puts a
// space between two elements, also before a line break; apart from those spaces the text of
// the loaded words and block is the object's text.
TEST(RoundTrip, ObjectsReadBackAsTheirLayout) {
    auto without_spaces_before_breaks = [](std::string s) {
        for (size_t at; (at = s.find(" \n")) != std::string::npos;) s.erase(at, 1);
        return s;
    };
    Generator gen(31, true);
    for (int i = 0; i < 3000; i++) {
        Value b = gen.block(T_BLOCK, 1);
        std::string text = molded(b);
        ASSERT_EQ(without_spaces_before_breaks(remolded(text)), without_spaces_before_breaks(text))
            << "case " << i;
    }
}

TEST(RoundTrip, Base64Binaries) {
    Value options_obj, system_obj;
    Context* options = context_new(Root);
    Value base;
    value_integer(&base, 64);
    context_append(options, intern("binary-base"), &base);
    value_object(&options_obj, options);
    Context* system = context_new(Root);
    context_append(system, intern("options"), &options_obj);
    value_object(&system_obj, system);
    context_set(Root, intern("system"), &system_obj);

    std::mt19937 rng(5);
    for (int n = 0; n < 200; n++) {
        std::vector<uint8_t> bytes(static_cast<size_t>(n));
        for (auto& x : bytes) x = uint8_t(rng());
        Value b;
        value_block(&b);
        Value v;
        value_binary(&v, bytes.data(), bytes.size());
        series_append_cell(b.p.series, &v, false);
        std::string text = molded(b);
        ASSERT_EQ(remolded(text), text) << n;
    }
    Value none{};
    context_set(Root, intern("system"), &none);
}

TEST(RoundTrip, DeepNesting) {
    const int depth = 200000;
    std::string text(size_t(depth), '[');
    text += "a";
    text += std::string(size_t(depth), ']');
    Value loaded;
    load_text(&loaded, text.data(), text.size());
    ASSERT_EQ(loaded.p.series->length, 1);
    EXPECT_EQ(molded(loaded.p.series->cells()[0]), text);
}

// Random bytes, weighted towards the notation's special characters, load into something that
// molds and forms into well-formed text, which itself loads again.
TEST(RoundTrip, RandomBytesNeverCrash) {
    static const char syntax[] = "[](){}\"^#%$:/'<>@;.,-+0123456789xXeE\n\t abc";
    std::mt19937_64 rng(17);
    for (int i = 0; i < 20000; i++) {
        std::string s(rng() % 64, '\0');
        for (auto& c : s) c = rng() % 3 ? syntax[rng() % (sizeof syntax - 1)] : char(rng());
        Value loaded;
        load_text(&loaded, s.data(), s.size());
        ASSERT_EQ(loaded.type, T_BLOCK);
        for (MoldMode mode : {MOLD, FORM}) {
            size_t n = 0;
            const char* out = mold_to_text(&loaded, mode, &n);
            ASSERT_EQ(out[n], '\0');
            Value again;
            load_text(&again, out, n);
            ASSERT_EQ(again.type, T_BLOCK);
        }
    }
    EXPECT_EQ(mold_level, 0);
}
