// The one-argument numeric natives: round with every refinement, random (the generator, its
// seeding and the series forms), trigonometry, logarithms, negate, absolute, shift and the
// number predicates.
#include "natives/scalar/math.hpp"

#include "core/error.hpp"
#include "core/series.hpp"
#include "eval/natives.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

using namespace vemla;

namespace {

Value I(int64_t n) { Value v; value_integer(&v, n); return v; }
Value D(double x) { Value v; value_decimal(&v, x); return v; }
// Money counts are in ten-thousandths of a unit: 12350 is $1.235, as the Scales cases note.
Value M(int64_t count) { Value v; value_money(&v, count); return v; }
Value P(int64_t x, int64_t y) { Value v; value_pair(&v, x, y); return v; }
Value TM(int64_t s, int32_t ns = 0) { Value v; value_time(&v, s, ns); return v; }
Value S(const char* text) { Value v; value_string(&v, text); return v; }
Value NONE() { Value v; value_none(&v); return v; }
Value TRUE() { Value v; value_logic(&v, true); return v; }

// %.15g prints whole decimals without a fraction, so 8.0 reads "d:8". NaN is handled separately so
// its spelling does not depend on printf. Types without a case print their datatype name, as
// "none!" for none.
std::string describe(const Value& v) {
    char buf[96];
    switch (v.type) {
    case T_INTEGER: std::snprintf(buf, sizeof buf, "i:%lld", (long long)v.p.integer); break;
    case T_DECIMAL:
        if (std::isnan(v.p.decimal)) return "d:nan";
        std::snprintf(buf, sizeof buf, "d:%.15g", v.p.decimal);
        break;
    case T_MONEY: std::snprintf(buf, sizeof buf, "$:%lld", (long long)v.p.money); break;
    case T_PAIR:
        std::snprintf(buf, sizeof buf, "p:%lldx%lld", (long long)v.p.pair.x, (long long)v.p.pair.y);
        break;
    case T_TIME:
        std::snprintf(buf, sizeof buf, "tm:%lld/%d", (long long)v.p.time.seconds, v.p.time.nanoseconds);
        break;
    case T_LOGIC: return v.p.flag ? "true" : "false";
    case T_STRING: return std::string("s:") + v.p.series->text();
    default: return datatype_name(v.type);
    }
    return buf;
}

// Calls a handler on an argument vector of `slots` cells (none unless given).
Value call(NativeHandler handler, std::initializer_list<std::pair<int, Value>> given, int slots) {
    // Sixteen cells cover every native here. Every cell not given starts as none, so any
    // refinement that is left out reads as off.
    Value args[16], result;
    for (Value& a : args) value_none(&a);
    for (auto& g : given) args[g.first] = g.second;
    value_none(&result);
    handler(&result, args, slots);
    return result;
}

// round's slots: n, /even 1, /down 2, /half-down 3, /floor 4, /ceiling 5, /half-ceiling 6,
// /to 7, scale 8.
enum { EVEN = 1, DOWN = 2, HALF_DOWN = 3, FLOOR = 4, CEILING = 5, HALF_CEILING = 6 };

// round has 9 slots, and the refinement argument is the slot index from the enum above.
Value round_of(const Value& n, int refinement = 0) {
    if (refinement) return call(native_round, {{0, n}, {refinement, TRUE()}}, 9);
    return call(native_round, {{0, n}}, 9);
}

// Slot 7 is /to and slot 8 is its scale; a refinement may be combined with them.
Value round_to(const Value& n, const Value& scale, int refinement = 0) {
    if (refinement) return call(native_round, {{0, n}, {refinement, TRUE()}, {7, TRUE()}, {8, scale}}, 9);
    return call(native_round, {{0, n}, {7, TRUE()}, {8, scale}}, 9);
}

// random has 4 slots: slot 0 is the value, slot 1 is /seed (the seeding test) and slot 3 is /only
// (OnlyPicksAnElement).
Value random_of(const Value& v) { return call(native_random, {{0, v}}, 4); }

}  // namespace

// The default rounds halves away from zero (2.5 gives 3, -2.5 gives -3). EVEN rounds halves to the
// even neighbour, HALF_DOWN toward zero and HALF_CEILING upward. Money rounds to whole units
// (15000, or $1.5, gives $2) and times to whole seconds. A decimal too large for an integer stays
// a decimal, and values of other datatypes come back unchanged.
TEST(Round, Modes) {
    struct { Value n; int refinement; const char* expected; } cases[] = {
        {D(2.5), 0, "i:3"},            {D(-2.5), 0, "i:-3"},           {D(2.4), 0, "i:2"},
        {D(2.5), EVEN, "i:2"},         {D(3.5), EVEN, "i:4"},          {D(-2.5), EVEN, "i:-2"},
        {D(2.5), HALF_DOWN, "i:2"},    {D(-2.5), HALF_DOWN, "i:-2"},   {D(2.6), HALF_DOWN, "i:3"},
        {D(-2.7), DOWN, "i:-2"},       {D(-2.1), FLOOR, "i:-3"},       {D(2.1), CEILING, "i:3"},
        {D(-2.5), HALF_CEILING, "i:-2"}, {D(2.5), HALF_CEILING, "i:3"}, {I(7), 0, "i:7"},
        {I(INT64_MAX), 0, "i:9223372036854775807"},
        {M(15000), 0, "$:20000"},      {M(25000), EVEN, "$:20000"},    {M(-15000), 0, "$:-20000"},
        {TM(1, 500000000), 0, "tm:2/0"}, {TM(-1, -500000000), 0, "tm:-2/0"},
        {D(1e300), 0, "d:1e+300"}, {D(NAN), 0, "d:nan"},
        {S("x"), 0, "s:x"},            {P(1, 2), 0, "p:1x2"},
    };
    for (auto& c : cases)
        EXPECT_EQ(describe(round_of(c.n, c.refinement)), c.expected)
            << describe(c.n) << " refinement " << c.refinement;
}

// The value is rounded to a multiple of the scale's magnitude. 7 over 5 is 1.4, which rounds to 1
// and gives 5. For time, 4200 over 1800 is about 2.33, which gives 3600. An integer with a money
// scale gives a decimal: 1 over 0.3 is 3.33, rounds to 3 and gives 0.9. Rounding INT64_MAX to tens
// gives 9223372036854775810, which wraps to -9223372036854775806. Money raises instead of
// wrapping.
TEST(Round, Scales) {
    struct { Value n, scale; int refinement; const char* expected; } cases[] = {
        {I(7), I(5), 0, "i:5"},
        {I(8), I(5), 0, "i:10"},
        {I(-8), I(5), 0, "i:-10"},
        {I(7), I(-5), 0, "i:5"},
        {D(1.2345), D(0.01), 0, "d:1.23"},
        {I(7), D(2.0), 0, "d:8"},
        {M(15000), M(10000), 0, "$:20000"},
        {M(12350), M(100), 0, "$:12400"},           // $1.235 to the cent, exactly
        {M(12350), M(100), EVEN, "$:12400"},
        {M(12250), M(100), EVEN, "$:12200"},
        {M(12350), D(0.5), 0, "$:10000"},
        {TM(4200), TM(1800), 0, "tm:3600/0"},       // 1:10 to the half hour
        {TM(4500), TM(1800), 0, "tm:5400/0"},
        {TM(1, 250000000), D(0.5), 0, "tm:1/500000000"},
        {TM(0, -700000000), D(0.5), 0, "tm:0/-500000000"},  // parts share one sign
        {I(1), M(3000), 0, "d:0.9"},
        {I(7), TM(2), 0, "d:8"},
        {D(2.5), I(0), 0, "i:3"},                  // a zero scale is no scale
        {D(2.5), D(0.0), 0, "i:3"},
        {D(2.5), S("x"), 0, "i:3"},                // so is a scale of another datatype
        {I(17), I(5), DOWN, "i:15"},
        {I(-17), I(5), DOWN, "i:-15"},
        {I(-17), I(5), FLOOR, "i:-20"},
        {I(17), I(5), CEILING, "i:20"},
        {I(INT64_MAX), I(10), 0, "i:-9223372036854775806"},  // integers wrap
        {M(INT64_MAX), M(INT64_MAX / 2 + 1), 0, "!"},
    };
    for (auto& c : cases) {
        std::string got;
        // A raised language error is recorded as "!" so the money-overflow case can expect it.
        try {
            got = describe(round_to(c.n, c.scale, c.refinement));
        } catch (const LanguageError&) {
            got = "!";
        }
        EXPECT_EQ(got, c.expected) << describe(c.n) << " to " << describe(c.scale);
    }
}

// random_reset always returns to the same start state, so draws after it repeat, and seed 0 gives
// that same state.
TEST(Random, RepeatableFromTheFixedStart) {
    random_reset();
    uint64_t first[5];
    for (uint64_t& x : first) x = random_next();
    random_reset();
    for (uint64_t x : first) EXPECT_EQ(random_next(), x);
    random_seed(0);
    EXPECT_EQ(random_next(), first[0]);  // the start state is seed 0
}

// A result above 32768 shows that more than 15 bits reach the range. 60000 rolls of six faces
// average 10000 each, so each count must fall within 500 of that. Any n of 0 or below gives 0.
TEST(Random, IntegersAreUniformOverTheWholeRange) {
    random_reset();
    bool above_15_bits = false;
    for (int i = 0; i < 2000; i++) {
        Value r = random_of(I(100000));
        ASSERT_EQ(r.type, T_INTEGER);
        ASSERT_GE(r.p.integer, 1);
        ASSERT_LE(r.p.integer, 100000);
        above_15_bits |= r.p.integer > 32768;
    }
    EXPECT_TRUE(above_15_bits);
    int counts[7] = {};
    for (int i = 0; i < 60000; i++) counts[random_of(I(6)).p.integer]++;
    EXPECT_EQ(counts[0], 0);
    for (int face = 1; face <= 6; face++) {
        EXPECT_GT(counts[face], 9500) << face;
        EXPECT_LT(counts[face], 10500) << face;
    }
    for (int64_t n : {int64_t(INT64_MAX), int64_t(1) << 62, (int64_t(1) << 62) + 1}) {
        Value r = random_of(I(n));
        EXPECT_GE(r.p.integer, 1);
        EXPECT_LE(r.p.integer, n);
    }
    EXPECT_EQ(describe(random_of(I(1))), "i:1");
    EXPECT_EQ(describe(random_of(I(0))), "i:0");
    EXPECT_EQ(describe(random_of(I(-5))), "i:0");
    for (uint64_t n : {uint64_t(3), uint64_t(1000), UINT64_MAX})
        for (int i = 0; i < 100; i++) ASSERT_LT(random_below(n), n);
}

// In a tuple each component is drawn below its own value: 1 gives 0 and 30 gives 0 to 29. The byte
// past the three used ones reads 255. A pair's x of 0 stays 0.
TEST(Random, PairsTuplesAndOthers) {
    random_reset();
    for (int i = 0; i < 200; i++) {
        Value r = random_of(P(0, 5));
        ASSERT_EQ(r.p.pair.x, 0);
        ASSERT_GE(r.p.pair.y, 1);
        ASSERT_LE(r.p.pair.y, 5);
        uint8_t bytes[3] = {1, 2, 30};
        Value t;
        value_tuple_n(&t, bytes, 3);
        r = random_of(t);
        ASSERT_EQ(r.extra, 3u);
        ASSERT_EQ(r.p.tuple[0], 0);
        ASSERT_LT(r.p.tuple[1], 2);
        ASSERT_LT(r.p.tuple[2], 30);
        ASSERT_EQ(r.p.tuple[3], 255);
    }
    // The y component draws first: with x and y both random, the order shows in the values.
    random_seed(9);
    // After reseeding with 9, the pair's y matches the very first draw, which shows that y is
    // drawn before x.
    Value r = random_of(P(1000000, 1000000));
    random_seed(9);
    const int64_t first = int64_t(random_below(1000000)) + 1;
    EXPECT_EQ(r.p.pair.y, first);
    EXPECT_EQ(describe(random_of(D(1.5))), "d:1.5");
    // The "s:" prefix plus three shuffled characters makes five.
    EXPECT_EQ(describe(random_of(S("abc"))).size(), 5u);  // shuffled, same length
}

TEST(Random, SeedingIsDeterministicPerValue) {
    // Seeds either through random with /seed, which returns none, or through random-seed, and then
    // records four draws. Both routes must give the same sequence.
    auto draws = [](const Value& seed, bool through_row) {
        if (through_row)
            call(native_random_seed, {{0, seed}}, 1);
        else
            EXPECT_EQ(call(native_random, {{0, seed}, {1, TRUE()}}, 4).type, T_NONE);
        std::string s;
        for (int i = 0; i < 4; i++) s += std::to_string(random_of(I(1000000)).p.integer) + " ";
        return s;
    };
    Value date;
    value_date(&date, 10957, true, 3600, 0, 60);
    Value seeds[] = {I(42), S("abc"), date, TM(5), D(2.5)};
    for (const Value& seed : seeds) {
        const std::string a = draws(seed, false);
        EXPECT_EQ(draws(seed, false), a) << describe(seed);
        EXPECT_EQ(draws(seed, true), a) << describe(seed);
    }
    // Seeds that differ by one character, by one, or by one second of a date's time each give
    // different draws.
    EXPECT_NE(draws(S("abc"), false), draws(S("abd"), false));
    EXPECT_NE(draws(I(42), false), draws(I(43), false));
    Value other_date = date;
    other_date.p.date.seconds++;
    EXPECT_NE(draws(date, false), draws(other_date, false));
}

TEST(Random, ShufflesSeriesInPlace) {
    random_reset();
    Value block;
    value_block(&block);
    for (int i = 1; i <= 20; i++) {
        Value n = I(i);
        series_append_cell(block.p.series, &n, false);
    }
    block.index = 3;
    // The block is shuffled in place, from its position to its tail. The same series comes back at
    // index 3, and the cells before the position keep their values.
    Value r = call(native_random, {{0, block}}, 4);
    EXPECT_EQ(r.type, T_BLOCK);
    EXPECT_EQ(r.p.series, block.p.series);
    EXPECT_EQ(r.index, 3);
    Value* cells = block.p.series->cells();
    for (int i = 0; i < 3; i++) EXPECT_EQ(cells[i].p.integer, i + 1);  // before the position
    bool seen[21] = {}, moved = false;
    for (int i = 3; i < 20; i++) {
        seen[cells[i].p.integer] = true;
        moved |= cells[i].p.integer != i + 1;
    }
    // Values 4 to 20 all remain after the shuffle, and at least one of them has moved.
    for (int i = 4; i <= 20; i++) EXPECT_TRUE(seen[i]) << i;
    EXPECT_TRUE(moved);

    Value text = S("abcdefghij");
    // The string's own characters are permuted in place: it keeps the same letters and length but
    // ends in a different order. Because of the reset, that order is repeatable.
    call(native_random, {{0, text}}, 4);
    std::string shuffled = text.p.series->text(), sorted = shuffled;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, "abcdefghij");
    EXPECT_NE(shuffled, "abcdefghij");
    EXPECT_EQ(text.p.series->length, 10);
}

TEST(Random, OnlyPicksAnElement) {
    random_reset();
    Value block;
    value_block(&block);
    for (int i = 1; i <= 5; i++) {
        Value n = I(i * 10);
        series_append_cell(block.p.series, &n, false);
    }
    bool picked[6] = {};
    for (int i = 0; i < 200; i++) {
        // Slot 3 is /only, which returns one element of the block; over 200 picks all five of them
        // appear.
        Value r = call(native_random, {{0, block}, {3, TRUE()}}, 4);
        ASSERT_EQ(r.type, T_INTEGER);
        ASSERT_EQ(r.p.integer % 10, 0);
        picked[r.p.integer / 10] = true;
    }
    for (int i = 1; i <= 5; i++) EXPECT_TRUE(picked[i]) << i;
    // /only gives a char from a string and an integer from a binary. A series at its tail gives
    // none, and a scalar value is simply randomized.
    Value r = call(native_random, {{0, S("z")}, {3, TRUE()}}, 4);
    EXPECT_EQ(r.type, T_CHAR);
    EXPECT_EQ(r.p.chr, 'z');
    Value bin;
    const uint8_t byte = 200;
    value_binary(&bin, &byte, 1);
    r = call(native_random, {{0, bin}, {3, TRUE()}}, 4);
    EXPECT_EQ(describe(r), "i:200");
    block.index = 5;  // at the tail: nothing to pick
    EXPECT_EQ(call(native_random, {{0, block}, {3, TRUE()}}, 4).type, T_NONE);
    EXPECT_EQ(describe(call(native_random, {{0, I(1)}, {3, TRUE()}}, 4)), "i:1");
}

TEST(Math, Trigonometry) {
    const double pi = 3.141592653589793;
    struct { NativeHandler handler; double x; bool radians; double expected; } cases[] = {
        {native_sine, 90, false, 1.0},          {native_sine, 90, true, std::sin(90.0)},
        {native_sine, pi / 2, true, 1.0},       {native_cosine, 0, false, 1.0},
        {native_cosine, pi, true, -1.0},        {native_tangent, 45, false, std::tan(pi / 4)},
        {native_arctangent, 1, false, 45.0},    {native_arctangent, 1, true, pi / 4},
        {native_arcsine, 1, false, 90.0},       {native_arccosine, 1, true, 0.0},
    };
    for (auto& c : cases) {
        // Angles are in degrees unless slot 1, /radians, is set. An integer is converted to a
        // decimal first, an out-of-domain arcsine gives NaN, and a string comes back unchanged.
        Value r = c.radians ? call(c.handler, {{0, D(c.x)}, {1, TRUE()}}, 2)
                            : call(c.handler, {{0, D(c.x)}}, 2);
        ASSERT_EQ(r.type, T_DECIMAL);
        EXPECT_DOUBLE_EQ(r.p.decimal, c.expected) << c.x;
    }
    EXPECT_EQ(describe(call(native_sine, {{0, I(90)}}, 2)), "d:1");
    EXPECT_EQ(describe(call(native_arcsine, {{0, I(2)}}, 2)), "d:nan");
    EXPECT_EQ(describe(call(native_sine, {{0, S("a")}}, 2)), "s:a");
}

TEST(Math, LogarithmsExpAndRoot) {
    // Results are always decimals, and out-of-domain inputs follow IEEE rules: log of 0 is -inf
    // and the root of -1 is NaN. A none argument comes back as none.
    struct { NativeHandler handler; Value x; const char* expected; } cases[] = {
        {native_log_2, I(8), "d:3"},           {native_log_2, I(int64_t(1) << 29), "d:29"},
        {native_log_10, I(1000), "d:3"},       {native_log_e, I(1), "d:0"},
        {native_log_e, I(0), "d:-inf"},        {native_exp, I(0), "d:1"},
        {native_square_root, I(16), "d:4"},    {native_square_root, I(-1), "d:nan"},
        {native_square_root, D(2.25), "d:1.5"}, {native_exp, NONE(), "none!"},
    };
    for (auto& c : cases)
        EXPECT_EQ(describe(call(c.handler, {{0, c.x}}, 1)), c.expected) << describe(c.x);
}

TEST(Math, NegateAndAbsolute) {
    // Negating INT64_MIN wraps back to itself, a pair negates both components, and a time negates
    // both of its parts. Absolute leaves INT64_MIN, pairs and money as they are, and strings pass
    // through both natives unchanged.
    struct { NativeHandler handler; Value x; const char* expected; } cases[] = {
        {native_negate, I(INT64_MIN), "i:-9223372036854775808"},
        {native_negate, I(5), "i:-5"},
        {native_negate, D(1.5), "d:-1.5"},
        {native_negate, P(1, -2), "p:-1x2"},
        {native_negate, TM(3, 5), "tm:-3/-5"},
        {native_negate, M(15000), "$:-15000"},
        {native_negate, S("a"), "s:a"},
        {native_absolute, I(-3), "i:3"},
        {native_absolute, I(INT64_MIN), "i:-9223372036854775808"},
        {native_absolute, D(-2.5), "d:2.5"},
        {native_absolute, P(-3, 4), "p:-3x4"},
        {native_absolute, M(-15000), "$:-15000"},
    };
    for (auto& c : cases)
        EXPECT_EQ(describe(call(c.handler, {{0, c.x}}, 1)), c.expected) << describe(c.x);
    Value bits;
    value_bitset(&bits);
    // Negating a bitset keeps its datatype.
    EXPECT_EQ(call(native_negate, {{0, bits}}, 1).type, T_BITSET);
}

TEST(Math, Shift) {
    // Positive bit counts shift left and negative ones shift right. Slot 3 (/logical) makes the
    // right shift unsigned, so -16 becomes a large positive number. The cases expect 1 shifted by
    // 64 or by INT64_MIN, and -1 shifted by -64, to come back unchanged.
    struct { int64_t data, bits; bool logical; int64_t expected; } cases[] = {
        {1, 4, false, 16},        {16, -2, false, 4},       {-16, -2, false, -4},
        {1, 64, false, 1},        {1, 63, false, INT64_MIN}, {1, INT64_MIN, false, 1},
        {-16, -2, true, int64_t(uint64_t(-16) >> 2)},        {16, -2, true, 4},
        {-1, -64, false, -1},
    };
    for (auto& c : cases) {
        Value r = c.logical ? call(native_shift, {{0, I(c.data)}, {1, I(c.bits)}, {3, TRUE()}}, 6)
                            : call(native_shift, {{0, I(c.data)}, {1, I(c.bits)}}, 6);
        EXPECT_EQ(r.p.integer, c.expected) << c.data << " " << c.bits;
    }
    Value bin;
    const uint8_t byte = 1;
    value_binary(&bin, &byte, 1);
    // A binary is returned unshifted, and a decimal bit count leaves the integer as it was.
    Value r = call(native_shift, {{0, bin}, {1, I(1)}}, 6);
    EXPECT_EQ(r.type, T_BINARY);
    EXPECT_EQ(r.p.series->bytes()[0], 1);
    EXPECT_EQ(describe(call(native_shift, {{0, I(5)}, {1, D(1.0)}}, 6)), "i:5");
}

TEST(Math, Predicates) {
    // zero? is true only for integer and decimal zero; money and time zero are neither zero nor
    // signed. odd? and even? hold only for integers, so the decimal 3.0 is neither. INT64_MIN is
    // negative and even.
    struct { Value x; bool zero, positive, negative, odd, even; } cases[] = {
        {I(0), true, false, false, false, true},   {I(3), false, true, false, true, false},
        {I(-4), false, false, true, false, true},  {D(0.0), true, false, false, false, false},
        {D(-0.5), false, false, true, false, false}, {D(3.0), false, true, false, false, false},
        {TM(0), false, false, false, false, false}, {M(0), false, false, false, false, false},
        {NONE(), false, false, false, false, false}, {I(INT64_MIN), false, false, true, false, true},
    };
    for (auto& c : cases) {
        const std::string what = describe(c.x);
        EXPECT_EQ(call(native_zero_q, {{0, c.x}}, 1).p.flag, c.zero) << what;
        EXPECT_EQ(call(native_positive_q, {{0, c.x}}, 1).p.flag, c.positive) << what;
        EXPECT_EQ(call(native_negative_q, {{0, c.x}}, 1).p.flag, c.negative) << what;
        EXPECT_EQ(call(native_odd_q, {{0, c.x}}, 1).p.flag, c.odd) << what;
        EXPECT_EQ(call(native_even_q, {{0, c.x}}, 1).p.flag, c.even) << what;
    }
    // Predicates answer with a logic value, not a number.
    EXPECT_EQ(call(native_zero_q, {{0, I(0)}}, 1).type, T_LOGIC);
}
