// The arithmetic engine: every datatype pair and operator, wrapping, rounding and the errors
// with their arguments; the operator natives and the inline integer path.
#include "natives/scalar/arith.hpp"

#include "core/error.hpp"
#include "eval/error.hpp"
#include "eval/natives.hpp"
#include "natives/scalar/calendar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

using namespace vemla;

namespace {

// Each helper builds one Value through its value_* setter and returns it by value, so the case
// tables can write operands inline; TM leaves nanoseconds at 0 unless given.
Value I(int64_t n) { Value v; value_integer(&v, n); return v; }
Value D(double x) { Value v; value_decimal(&v, x); return v; }
Value M(int64_t count) { Value v; value_money(&v, count); return v; }
Value P(int64_t x, int64_t y) { Value v; value_pair(&v, x, y); return v; }
Value C(uint8_t c) { Value v; value_char(&v, c); return v; }
Value TM(int64_t s, int32_t ns = 0) { Value v; value_time(&v, s, ns); return v; }
// Each listed int is cut to a byte, so 256 would store 0. The buffer starts zeroed, so the bytes
// from n up to MAX_TUPLE reach value_tuple_n as zeros, and n becomes the element count.
Value TUP(std::initializer_list<int> bytes) {
    uint8_t b[MAX_TUPLE] = {};
    int n = 0;
    for (int x : bytes) b[n++] = uint8_t(x);
    Value v;
    value_tuple_n(&v, b, n);
    return v;
}
// A date without a time part: false clears has_time, and seconds, nanoseconds and zone are all 0.
Value DT(int64_t y, int m, int d) { Value v; value_date(&v, days_from_civil(y, m, d), false, 0, 0, 0); return v; }
// The parameters run seconds, zone, nanoseconds, while value_date takes nanoseconds before zone.
// So DTT(2000, 1, 1, 60, 60, 500) stores zone 60 and 500 nanoseconds.
Value DTT(int64_t y, int m, int d, int64_t secs, int32_t zone = 0, int32_t ns = 0) {
    Value v;
    value_date(&v, days_from_civil(y, m, d), true, secs, ns, zone);
    return v;
}
Value S(const char* text) { Value v; value_string(&v, text); return v; }
Value NONE() { Value v; value_none(&v); return v; }

// A test-only rendering that shows every field the engine sets.
std::string describe(const Value& v) {
    // Each datatype gets a short prefix and its raw fields, so a case checks the exact stored
    // fields rather than a user-facing rendering.
    char buf[128];
    switch (v.type) {
    case T_INTEGER: std::snprintf(buf, sizeof buf, "i:%lld", (long long)v.p.integer); break;
    case T_DECIMAL:
        // NaN is spelled out because printf may write nan or -nan, depending on the sign bit and
        // the C library.
        if (std::isnan(v.p.decimal)) return "d:nan";
        // %.15g keeps 15 significant digits and drops trailing zeros, so the square root of 2
        // shows as 1.4142135623731 and 8.0 as 8.
        std::snprintf(buf, sizeof buf, "d:%.15g", v.p.decimal);
        break;
    case T_MONEY: std::snprintf(buf, sizeof buf, "$:%lld", (long long)v.p.money); break;
    case T_PAIR:
        std::snprintf(buf, sizeof buf, "p:%lldx%lld", (long long)v.p.pair.x, (long long)v.p.pair.y);
        break;
    case T_CHAR: std::snprintf(buf, sizeof buf, "c:%d", v.p.chr); break;
    case T_TIME:
        std::snprintf(buf, sizeof buf, "tm:%lld/%d", (long long)v.p.time.seconds, v.p.time.nanoseconds);
        break;
    case T_TUPLE: {
        std::string s = "t:";
        // extra holds the element count and the elements are joined with dots, so bytes 1, 2, 3
        // print as t:1.2.3; stored bytes past the count are not shown.
        for (uint32_t i = 0; i < v.extra; i++) s += (i ? "." : "") + std::to_string(v.p.tuple[i]);
        return s;
    }
    case T_DATE: {
        // The day number is turned back into a civil date. A time part adds /seconds.nanoseconds
        // and a signed zone, so seconds 61, nanoseconds 500 and zone 60 print as /61.500+60, where
        // 500 is a nanosecond count, not a fraction.
        CivilDate c = civil_from_days(v.p.date.day);
        std::snprintf(buf, sizeof buf, "dt:%lld-%02d-%02d", (long long)c.year, c.month, c.day);
        std::string s = buf;
        if (v.p.date.has_time) {
            std::snprintf(buf, sizeof buf, "/%lld.%d%+d", (long long)v.p.date.seconds,
                          v.p.date.nanoseconds, v.p.date.zone);
            s += buf;
        }
        return s;
    }
    // Other datatypes render as their name alone, with no fields.
    default: return datatype_name(v.type);
    }
    return buf;
}

// The result of the engine, or "!id arg1 arg2" for a raised error.
std::string compute(const Value& a, const Value& b, ArithOp op) {
    // Runs one operation and flattens either outcome into a string: the described result, or the
    // error id followed by whichever arguments error_state holds, with null ones left out, as in
    // !cannot-use multiply money!.
    Value r;
    try {
        arith_compute(&r, &a, &b, op);
    } catch (const LanguageError&) {
        // error_state is read after the catch. A null id becomes an empty string rather than being
        // passed to std::string.
        std::string s = std::string("!") + (error_state.id ? error_state.id : "");
        if (error_state.arg1) s += std::string(" ") + error_state.arg1;
        if (error_state.arg2) s += std::string(" ") + error_state.arg2;
        return s;
    }
    return describe(r);
}

constexpr ArithOp ADD = ArithOp::Add, SUB = ArithOp::Subtract, MUL = ArithOp::Multiply,
                  DIV = ArithOp::Divide, REM = ArithOp::Remainder, POW = ArithOp::Power;

// One table row, written in the order a op b so it reads like the expression; expected is the
// string compute returns.
struct Case {
    Value a;
    ArithOp op;
    Value b;
    const char* expected;
};

// EXPECT rather than ASSERT lets every row run after a failure, and the message names the row
// index and both operands through describe.
void run_cases(const std::vector<Case>& cases) {
    for (size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        EXPECT_EQ(compute(c.a, c.b, c.op), c.expected)
            << "case " << i << ": " << describe(c.a) << " " << arith_op_name(c.op) << " "
            << describe(c.b);
    }
}

}  // namespace

// Integer add, subtract and multiply wrap in two's complement: INT64_MAX + 1 gives INT64_MIN and
// INT64_MAX * 2 gives -2. Divide stays integer only when exact, so 6 / 3 is 2 but 7 / 2 is 3.5.
// INT64_MIN / -1 wraps to itself, and its remainder is 0. The remainder takes the dividend's sign:
// -7 rem 2 is -1 and 7 rem -2 is 1. Power yields a decimal even for integer operands.
TEST(Arith, IntegersWrapAndDivide) {
    run_cases({
        {I(INT64_MAX), ADD, I(1), "i:-9223372036854775808"},
        {I(INT64_MIN), SUB, I(1), "i:9223372036854775807"},
        {I(INT64_MAX), MUL, I(2), "i:-2"},
        {I(INT64_MIN), MUL, I(-1), "i:-9223372036854775808"},
        {I(7), DIV, I(2), "d:3.5"},
        {I(6), DIV, I(3), "i:2"},
        {I(-7), DIV, I(2), "d:-3.5"},
        {I(INT64_MIN), DIV, I(-1), "i:-9223372036854775808"},
        {I(5), DIV, I(0), "!divide-by-zero"},
        {I(-7), REM, I(2), "i:-1"},
        {I(7), REM, I(-2), "i:1"},
        {I(INT64_MIN), REM, I(-1), "i:0"},
        {I(5), REM, I(0), "!divide-by-zero"},
        {I(2), POW, I(3), "d:8"},
        {I(2), POW, I(-1), "d:0.5"},
    });
}

// An integer with a decimal gives a decimal. Dividing by a zero integer or decimal raises
// divide-by-zero, yet a decimal remainder by 0 yields NaN. A NaN divisor passes through, and 1e308
// * 10 overflows to infinity without an error.
TEST(Arith, Decimals) {
    run_cases({
        {D(1.5), ADD, I(1), "d:2.5"},
        {I(1), SUB, D(0.5), "d:0.5"},
        {D(1.5), MUL, D(2), "d:3"},
        {I(1), DIV, D(0.0), "!divide-by-zero"},
        {D(1.0), DIV, I(0), "!divide-by-zero"},
        {D(1.0), DIV, D(NAN), "d:nan"},
        {D(7.5), REM, I(2), "d:1.5"},
        {D(5.0), REM, I(0), "d:nan"},
        {D(2.0), POW, D(0.5), "d:1.4142135623731"},
        {D(1e308), MUL, I(10), "d:inf"},
    });
}

// Money holds an integer count. Multiplying or dividing by a number scales the count, rounding to
// nearest: 100000 / 3 is 33333, 200000 / 3 is 66667, and -5 / 2 goes to -3. Adding or subtracting
// a plain number counts it in units of 10000, so 10000 + 1.5 gives 25000 and 5 - 10000 gives
// 40000. Money over money is a decimal ratio. Overflow, a huge factor or a NaN raises out-of-range
// money!.
TEST(Arith, Money) {
    run_cases({
        {M(12500), MUL, I(3), "$:37500"},
        {I(3), MUL, M(12500), "$:37500"},
        {M(12500), MUL, D(0.5), "$:6250"},
        {M(100000), DIV, I(3), "$:33333"},
        {M(200000), DIV, I(3), "$:66667"},
        {M(-5), DIV, I(2), "$:-3"},
        {M(100000), DIV, D(4.0), "$:25000"},
        {M(100000), DIV, M(40000), "d:2.5"},
        {M(10000), ADD, D(1.5), "$:25000"},
        {M(10000), SUB, I(3), "$:-20000"},
        {M(10000), ADD, M(2500), "$:12500"},
        {I(5), SUB, M(10000), "$:40000"},
        {D(0.5), ADD, M(10000), "$:15000"},
        {M(10000), DIV, I(0), "!divide-by-zero"},
        {M(10000), DIV, D(0.0), "!divide-by-zero"},
        {M(10000), DIV, M(0), "!divide-by-zero"},
        {M(10000), MUL, M(20000), "!cannot-use multiply money!"},
        {M(10000), REM, I(2), "!cannot-use remainder integer!"},
        {I(2), DIV, M(10000), "!cannot-use divide money!"},
        {M(10000), MUL, D(1e300), "!out-of-range money!"},
        {M(INT64_MAX), ADD, M(1), "!out-of-range money!"},
        {M(10000), ADD, I(INT64_MAX), "!out-of-range money!"},
        {M(10000), ADD, D(NAN), "!out-of-range money!"},
    });
}

// A pair combines with a number part by part, and with another pair element-wise, storing
// integers. 10 / 3 and 20 / 3 truncate to 3 and 6, and 20 / -7 to -2. A decimal result is made
// integral too: 3 * 0.5 gives 1 while 10 + 0.5 gives 11. A number may stand first only for add and
// multiply. A zero divisor, even one part of a pair divisor, raises, and the parts wrap like
// integers.
TEST(Arith, Pairs) {
    run_cases({
        {P(10, 20), MUL, D(2.5), "p:25x50"},
        {P(3, 3), MUL, D(0.5), "p:1x1"},
        {P(10, 20), ADD, D(0.5), "p:11x21"},
        {P(10, 20), SUB, I(5), "p:5x15"},
        {P(10, 20), DIV, I(3), "p:3x6"},
        {P(10, 20), DIV, D(2.5), "p:4x8"},
        {P(10, 20), DIV, I(0), "!divide-by-zero"},
        {P(10, 20), DIV, D(0.0), "!divide-by-zero"},
        {P(10, 20), DIV, P(0, 1), "!divide-by-zero"},
        {P(10, 20), DIV, P(3, -7), "p:3x-2"},
        {P(INT64_MIN, 4), DIV, P(-1, 2), "p:-9223372036854775808x2"},
        {P(10, 20), REM, I(3), "!cannot-use remainder pair!"},
        {P(1, 2), ADD, P(3, 4), "p:4x6"},
        {P(1, 2), MUL, P(3, 4), "p:3x8"},
        {P(INT64_MAX, 0), ADD, P(1, 0), "p:-9223372036854775808x0"},
        {I(2), MUL, P(3, 4), "p:6x8"},
        {D(0.5), MUL, P(3, 4), "p:1x2"},
        {I(1), ADD, P(3, 4), "p:4x5"},
        {I(1), SUB, P(3, 4), "!cannot-use subtract pair!"},
        {P(1, 1), MUL, D(1e300), "!out-of-range pair!"},
        {P(1, 1), ADD, D(NAN), "!out-of-range pair!"},
        {P(1, 1), ADD, S("a"), "!cannot-use add pair!"},
    });
}

// Elements stay bytes: results clamp into 0 to 255, so 200 + 100 gives 255, 1 - 2 gives 0 and 150
// * 2 gives 255. Division or remainder by zero gives 0 instead of an error. With tuples of
// different lengths the longer count wins and the shorter supplies its stored bytes, adding 255 in
// the fourth place. Dividing by the integer 4 truncates, so 30 / 4 is 7. A NaN addend leaves the
// tuple unchanged, and only multiply accepts a number first.
TEST(Arith, Tuples) {
    run_cases({
        {TUP({200, 200, 200}), ADD, TUP({100, 100, 100}), "t:255.255.255"},
        {TUP({1, 2, 3}), SUB, TUP({2, 2, 2}), "t:0.0.1"},
        {TUP({1, 2, 3}), DIV, TUP({0, 0, 0}), "t:0.0.0"},
        {TUP({7, 8, 9}), REM, TUP({2, 0, 4}), "t:1.0.1"},
        {TUP({1, 2, 3}), POW, TUP({1, 1, 1}), "t:0.0.0"},
        {TUP({1, 2, 3}), ADD, TUP({1, 1, 1, 0}), "t:2.3.4.255"},
        {TUP({10, 20, 30}), DIV, I(4), "t:2.5.7"},
        {TUP({10, 20, 30}), DIV, D(0.0), "t:0.0.0"},
        {TUP({10, 20, 30}), DIV, D(-1.0), "t:0.0.0"},
        {TUP({10, 20, 30}), REM, I(7), "t:3.6.2"},
        {TUP({10, 20, 30}), REM, I(0), "t:0.0.0"},
        {TUP({100, 150, 200}), MUL, I(2), "t:200.255.255"},
        {TUP({10, 20, 30}), MUL, D(0.5), "t:0.0.0"},
        {TUP({1, 2, 3}), POW, I(2), "t:1.2.3"},
        {TUP({1, 2, 3}), SUB, I(INT64_MAX), "t:0.0.0"},
        {TUP({1, 2, 3}), MUL, I(INT64_MIN), "t:0.0.0"},
        {TUP({1, 2, 3}), ADD, D(1e300), "t:255.255.255"},
        {TUP({1, 2, 3}), ADD, D(NAN), "t:1.2.3"},
        {I(-1), MUL, TUP({1, 2, 3}), "t:0.0.0"},
        {D(0.5), MUL, TUP({10, 20, 30}), "t:5.10.15"},
        {D(0.5), MUL, TUP({1, 1, 1}), "t:1.1.1"},
        {I(300), MUL, TUP({1, 0, 2, 4, 5}), "t:255.0.255.255.255"},
        {I(1), ADD, TUP({1, 2, 3}), "!cannot-use add tuple!"},
        {TUP({1, 2, 3}), ADD, S("a"), "!cannot-use add tuple!"},
    });
}

TEST(Arith, TupleLayout) {
    // A result of three elements keeps 255 as its fourth byte and zeros after it.
    Value a = TUP({1, 2, 3}), b = TUP({4, 5, 6}), r;
    arith_compute(&r, &a, &b, ADD);
    EXPECT_EQ(r.extra, 3u);
    EXPECT_EQ(r.p.tuple[3], 255);
    for (int i = 4; i < MAX_TUPLE; i++) EXPECT_EQ(r.p.tuple[i], 0);
    // Ten elements are the most; the short tuple brings its stored 255 and zeros.
    Value ten = TUP({1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    // Element four is 1 + 255, clamped to 255, and elements five to ten are 1 + 0.
    arith_compute(&r, &ten, &a, ADD);
    EXPECT_EQ(describe(r), "t:2.3.4.255.1.1.1.1.1.1");
}

// A char plus or minus an integer wraps modulo 256: 97 - 98 gives 255, and 97 + 256 gives 97
// again. Multiplying a char, adding two chars, or a string or none on either side raises
// cannot-use, naming the operator and a datatype.
TEST(Arith, CharsAndOthers) {
    run_cases({
        {C('a'), ADD, I(1), "c:98"},
        {C('a'), SUB, I(98), "c:255"},
        {C('a'), ADD, I(256), "c:97"},
        {C('a'), ADD, I(-1), "c:96"},
        {C('a'), MUL, I(2), "!cannot-use multiply char!"},
        {C('a'), ADD, C('b'), "!cannot-use add char!"},
        {I(1), ADD, C('a'), "!cannot-use add char!"},
        {I(1), ADD, S("a"), "!cannot-use add string!"},
        {S("a"), ADD, I(1), "!cannot-use add string!"},
        {NONE(), ADD, I(1), "!cannot-use add none!"},
        {D(1), POW, NONE(), "!cannot-use power none!"},
    });
}

// A time is seconds plus nanoseconds, renormalised so both parts share the total's sign: 0.6 s +
// 0.6 s is 1 s 200000000 ns, and 1 - 2.5 is -1 s -500000000 ns. A decimal addend is rounded to
// whole seconds, so 0.6 and 1.4 both give 1. Dividing by a number keeps nanoseconds and floors
// them: 1 / 3 gives 333333333 and -1 / 3 gives -333333334. Time over time is an integer, so 3600 /
// 1500 gives 2.
TEST(Arith, Times) {
    run_cases({
        {TM(3600), ADD, I(30), "tm:3630/0"},
        {TM(3600), ADD, D(0.6), "tm:3601/0"},
        {TM(3600, 500), SUB, I(1), "tm:3599/500"},
        // a sum crossing zero is split again so both parts share the total's sign
        {TM(0, -500000000), ADD, I(1), "tm:0/500000000"},
        {TM(0, 250000000), SUB, I(1), "tm:0/-750000000"},
        {I(5), ADD, TM(3600), "tm:3605/0"},
        {D(1.4), ADD, TM(3600), "tm:3601/0"},
        {I(2), MUL, TM(3600), "tm:7200/0"},
        {TM(3600), MUL, D(0.5), "tm:1800/0"},
        {TM(1), DIV, I(3), "tm:0/333333333"},
        {TM(-1), DIV, I(3), "tm:0/-333333334"},
        {TM(1), DIV, D(4.0), "tm:0/250000000"},
        {TM(0, 600000000), ADD, TM(0, 600000000), "tm:1/200000000"},
        {TM(1), SUB, TM(2, 500000000), "tm:-1/-500000000"},
        {TM(3600), DIV, TM(1500), "i:2"},
        {TM(3600), DIV, TM(0), "!divide-by-zero"},
        {TM(3600), DIV, I(0), "!divide-by-zero"},
        {TM(3600), DIV, D(0.0), "!divide-by-zero"},
        {TM(3600), MUL, TM(3600), "!cannot-use multiply time!"},
        {TM(3600), REM, I(2), "!cannot-use remainder integer!"},
        {I(1), SUB, TM(3600), "!cannot-use subtract time!"},
        {I(1), DIV, TM(3600), "!cannot-use divide time!"},
        {TM(INT64_MAX), ADD, I(1), "!out-of-range time!"},
        {TM(3600), MUL, D(1e300), "!out-of-range time!"},
        {TM(INT64_MAX), MUL, I(INT64_MAX), "!out-of-range time!"},
    });
}

// Integers add whole days and keep any time and zone. A time is accepted only by a date with a
// time part, and it carries across midnight: 82800 + 7200 seconds becomes the next day at 3600,
// and 100 hours are 4 days plus 14400. Two dates subtract to a day count, 29 across the leap
// February. The last row spans ten million years: 10000000 * 365.2425, the Gregorian mean year in
// days.
TEST(Arith, Dates) {
    run_cases({
        {DT(2000, 1, 1), ADD, I(31), "dt:2000-02-01"},
        {DT(2000, 3, 1), SUB, DT(2000, 2, 1), "i:29"},
        {I(1), ADD, DT(2000, 1, 1), "dt:2000-01-02"},
        {DT(2000, 1, 1), SUB, I(1), "dt:1999-12-31"},
        {DTT(2000, 1, 1, 36000, 120), ADD, I(1), "dt:2000-01-02/36000.0+120"},
        {DTT(2000, 1, 1, 82800), ADD, TM(7200), "dt:2000-01-02/3600.0+0"},
        {DTT(2000, 1, 1, 3600), SUB, TM(7200), "dt:1999-12-31/82800.0+0"},
        {DTT(2000, 1, 1, 0), ADD, TM(100 * 3600), "dt:2000-01-05/14400.0+0"},
        {DTT(2000, 1, 1, 0), SUB, TM(86400 * 2), "dt:1999-12-30/0.0+0"},
        {DTT(2000, 1, 1, 60, 60, 500), ADD, TM(1, 700000000), "dt:2000-01-01/61.500+60"},
        {TM(7200), ADD, DTT(2000, 1, 1, 82800), "dt:2000-01-02/3600.0+0"},
        {DT(2000, 1, 1), ADD, TM(3600), "!cannot-use add date!"},
        {DT(2000, 1, 1), SUB, TM(3600), "!cannot-use subtract date!"},
        {TM(3600), SUB, DT(2000, 1, 1), "!cannot-use subtract date!"},
        {I(1), SUB, DT(2000, 1, 1), "!cannot-use subtract date!"},
        {DT(2000, 1, 1), ADD, DT(2000, 1, 1), "!cannot-use add date!"},
        {DT(2000, 1, 1), ADD, D(1.5), "!cannot-use add decimal!"},
        {DT(2000, 1, 1), MUL, I(2), "!cannot-use multiply integer!"},
        {DT(2000, 1, 1), ADD, I(INT64_MAX), "!out-of-range date!"},
        {DT(-5000000, 1, 1), SUB, DT(5000000, 1, 1), "i:-3652425000"},
    });
}

TEST(Arith, ResultMayBeAnOperand) {
    Value v = DTT(2000, 1, 1, 82800), t = TM(7200);
    // The result pointer is also the first operand, and the expected string matches the unaliased
    // case, so both operands are read before the result is written.
    arith_compute(&v, &v, &t, ADD);
    EXPECT_EQ(describe(v), "dt:2000-01-02/3600.0+0");
    Value n = I(6), m = I(4);
    arith_compute(&n, &n, &m, DIV);
    EXPECT_EQ(describe(n), "d:1.5");
    // This time the result is the second operand: the 1.5 from the division times 4 gives 6.
    arith_compute(&m, &n, &m, MUL);
    EXPECT_EQ(describe(m), "d:6");
}

// For integer add, subtract and multiply, arith_compute must equal arith_general for every pair of
// samples, including the extremes where results wrap; ASSERT stops at the first mismatch.
TEST(Arith, InlinePathAgreesWithGeneralEngine) {
    const int64_t samples[] = {0, 1, -1, 7, -7, 12345678901, INT64_MAX, INT64_MIN, INT64_MIN + 1};
    for (int64_t x : samples)
        for (int64_t y : samples)
            for (ArithOp op : {ADD, SUB, MUL}) {
                Value a = I(x), b = I(y), fast, general;
                arith_compute(&fast, &a, &b, op);
                arith_general(&general, &a, &b, op);
                ASSERT_EQ(fast.type, T_INTEGER);
                ASSERT_EQ(fast.p.integer, general.p.integer) << x << " " << y;
            }
}

TEST(Arith, Natives) {
    struct {
        void (*handler)(Value*, Value*, int);
        int64_t a, b;
        const char* expected;
    } cases[] = {
        {native_add, 2, 3, "i:5"},       {native_subtract, 2, 3, "i:-1"},
        {native_multiply, 2, 3, "i:6"},  {native_divide, 7, 2, "d:3.5"},
        {native_remainder, 7, 2, "i:1"}, {native_power, 2, 10, "d:1024"},
    };
    for (auto& c : cases) {
        Value args[2] = {I(c.a), I(c.b)}, result;
        // The result starts as none, so a handler that never wrote it would show as none rather
        // than as a stale value.
        value_none(&result);
        // Each native takes the result slot, the argument array and its count. Divide and power
        // give decimals, as arith_compute does.
        c.handler(&result, args, 2);
        EXPECT_EQ(describe(result), c.expected);
    }
    EXPECT_STREQ(arith_op_name(ArithOp::Remainder), "remainder");
}
