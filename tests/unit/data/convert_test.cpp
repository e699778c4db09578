// Conversions seen from C++: a result written over its own spec, the face renderer through
// image!'s row, and random text (zero bytes and scanner punctuation included) converted to
// every datatype.
#include "natives/data/convert.hpp"

#include "core/error.hpp"
#include "core/series.hpp"
#include "core/typeops.hpp"
#include "eval/error.hpp"
#include "eval/object.hpp"
#include "syntax/mold.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

using namespace vemla;

namespace {

Value text_value(const std::string& s, uint32_t type = T_STRING) {
    Value v;
    value_text(&v, type, s.data(), s.size());
    return v;
}

Value integer(int64_t n) {
    Value v;
    value_integer(&v, n);
    return v;
}

std::string molded(const Value& v) {
    size_t n = 0;
    const char* t = mold_to_text(&v, MOLD, &n);
    return std::string(t, n);
}

// The molded result, or "!id arg1" when the conversion raises.
std::string convert(uint32_t type, const Value& spec) {
    try {
        Value r;
        convert_to(&r, type, &spec);
        return molded(r);
    } catch (const LanguageError&) {
        std::string s = std::string("!") + error_state.id;
        if (error_state.arg1) s += std::string(" ") + error_state.arg1;
        return s;
    }
}

// Target datatypes whose conversion always yields a value of that datatype.
bool yields_own_type(uint32_t t) {
    switch (t) {
        case T_LOGIC: case T_INTEGER: case T_DECIMAL: case T_CHAR: case T_TUPLE: case T_PAIR:
        case T_STRING: case T_BINARY: case T_BLOCK: case T_PAREN: case T_WORD: case T_SET_WORD:
        case T_GET_WORD: case T_LIT_WORD: case T_REFINEMENT: case T_PATH: case T_SET_PATH:
        case T_GET_PATH: case T_LIT_PATH: case T_FILE: case T_URL: case T_EMAIL: case T_ISSUE:
        case T_TAG: case T_OBJECT: case T_DATATYPE: case T_TIME: case T_DATE: case T_MONEY:
        case T_BITSET:
            return true;
        default: return false;
    }
}

}  // namespace

TEST(Convert, ResultMayBeTheSpecCell) {
    // convert_to reads the whole spec before it writes: converting in place gives what
    // converting into a fresh cell gives.
    Value specs[4];
    specs[0] = text_value("1.2x3 [a] 4");
    value_block(&specs[1]);
    const Value seven = integer(7), big = integer(300);
    series_append_cell(specs[1].p.series, &seven, false);
    series_append_cell(specs[1].p.series, &big, false);
    specs[2] = integer(258);
    value_date(&specs[3], 10957, true, 3600, 0, 60);
    for (const Value& spec : specs) {
        for (uint32_t type = T_NONE; type <= T_STRUCT; type++) {
            if (type == T_OBJECT) continue;  // a new object each time
            std::string fresh = convert(type, spec);
            Value cell = spec;
            std::string in_place;
            try {
                convert_to(&cell, type, &cell);
                in_place = molded(cell);
            } catch (const LanguageError&) {
                in_place = fresh;  // raised both ways; the message is checked by fresh
                EXPECT_EQ(fresh[0], '!');
            }
            EXPECT_EQ(fresh, in_place) << datatype_name(type) << " of " << molded(spec);
        }
    }
}

TEST(Convert, FaceRendererThroughImageRow) {
    Value face;
    Value none{};
    make_object(&face, &none);
    Value five = integer(5);
    // The graphics subsystem installs its renderer at start-up; this test puts its own in.
    auto installed = type_ops(T_IMAGE).convert;
    type_ops(T_IMAGE).convert = nullptr;
    // Without a renderer everything is handed back.
    EXPECT_EQ(convert(T_IMAGE, face), molded(face));
    type_ops(T_IMAGE).convert = [](Value* result, const Value*) {
        value_image(result, 2, 3);
        return true;
    };
    Value r;
    convert_to(&r, T_IMAGE, &face);
    ASSERT_EQ(r.type, uint32_t(T_IMAGE));
    EXPECT_EQ(r.p.image->width, 2);
    EXPECT_EQ(r.p.image->height, 3);
    // Only objects are faces.
    convert_to(&r, T_IMAGE, &five);
    EXPECT_EQ(r.type, uint32_t(T_INTEGER));
    type_ops(T_IMAGE).convert = installed;
}

TEST(Convert, RandomTextToEveryDatatype) {
    // Bytes the scanner and the number readers treat specially, and any byte at all.
    static const char alphabet[] = "0123456789.:-+/xX$#%<>[](){}\"^@';eE \t\n\r,ab";
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; round++) {
        std::string text;
        int length = int(rng() % 24);
        for (int i = 0; i < length; i++)
            text += rng() % 8 ? alphabet[rng() % (sizeof alphabet - 1)] : char(rng() % 256);
        // The same text in its own series, and in a byte series read as a string (as
        // as-string makes), which has no terminating zero.
        Value own = text_value(text);
        Value bytes;
        value_binary(&bytes, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        Value shared = bytes;
        shared.type = T_STRING;
        for (const Value* spec : {&own, &shared, &bytes}) {
            for (uint32_t type = T_NONE; type <= T_STRUCT; type++) {
                Value r;
                try {
                    convert_to(&r, type, spec);
                } catch (const LanguageError&) {
                    // Only text without digits given to integer! raises.
                    EXPECT_EQ(type, uint32_t(T_INTEGER));
                    EXPECT_STREQ(error_state.id, "invalid-arg");
                    EXPECT_STREQ(error_state.arg1, "to-integer");
                    continue;
                }
                uint32_t expected = yields_own_type(type) ? type : spec->type;
                EXPECT_EQ(r.type, expected) << datatype_name(type);
                if (is_any_string(r.type) && r.p.series->kind == KIND_TEXT) {
                    EXPECT_EQ(r.p.series->text()[r.p.series->length], '\0');
                }
            }
        }
    }
}

TEST(Convert, NumbersOfValues) {
    Value v;
    value_decimal(&v, 2.5);
    EXPECT_EQ(number_of(&v, T_PAIR), 3);
    value_decimal(&v, -2.5);
    EXPECT_EQ(number_of(&v, T_PAIR), -3);
    value_char(&v, 200);
    EXPECT_EQ(number_of(&v, T_PAIR), 200);
    value_logic(&v, true);
    EXPECT_EQ(number_of(&v, T_PAIR), 0);
    value_decimal(&v, std::nan(""));
    EXPECT_EQ(convert(T_PAIR, v), "!out-of-range pair!");
}
