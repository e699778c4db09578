// The value relations: equality, search equality and ordering.  Blocks compare element by
// element on an explicit stack, so deeply nested or self-containing blocks neither overflow the
// C++ stack nor loop forever.
#include "natives/data/compare.hpp"

#include "core/names.hpp"
#include "core/series.hpp"
#include "core/typeops.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vemla {

namespace {

// The instant of a date in seconds (the time of day shifted by the zone); nanoseconds and the
// has-time flag do not count.  Unsigned arithmetic: absurd day numbers wrap instead of
// overflowing.
int64_t date_instant(const Value* d) {
    uint64_t t = uint64_t(d->p.date.day) * 86400u + uint64_t(d->p.date.seconds) -
                 60u * uint64_t(int64_t(d->p.date.zone));
    return int64_t(t);
}

// Block-like datatypes whose elements equality walks.
inline bool walks_cells(uint32_t t) { return t == T_BLOCK || t == T_PAREN || is_any_path(t); }

// A value's position clamped to its series, and the elements left from there.
inline int32_t clamped(const Value* v) {
    int32_t i = v->index;
    int32_t n = v->p.series->length;
    return i < 0 ? 0 : (i > n ? n : i);
}

bool text_equal(const Value* a, const Value* b, bool case_sensitive) {
    const Series* sa = a->p.series;
    const Series* sb = b->p.series;
    int32_t ia = clamped(a), ib = clamped(b);
    int32_t la = sa->length - ia, lb = sb->length - ib;
    return la == lb && bytes_equal(sa->bytes() + ia, sb->bytes() + ib, size_t(la), case_sensitive);
}

// Equality of everything but the elements of blocks: block-like values of the same datatype
// return true here and are walked by the caller.
bool scalar_equal(const Value* a, const Value* b, bool strict) {
    if (a->type != b->type) {
        if (strict) return false;
        if (a->type == T_INTEGER && b->type == T_DECIMAL) return double(a->p.integer) == b->p.decimal;
        if (a->type == T_DECIMAL && b->type == T_INTEGER) return a->p.decimal == double(b->p.integer);
        return false;
    }
    switch (a->type) {
        case T_NONE:
        case T_UNSET: return true;
        case T_LOGIC: return a->p.flag == b->p.flag;
        case T_INTEGER: return a->p.integer == b->p.integer;
        case T_MONEY: return a->p.money == b->p.money;
        case T_DECIMAL: return a->p.decimal == b->p.decimal;
        case T_CHAR: return a->p.chr == b->p.chr;
        case T_TUPLE:
            return a->extra == b->extra &&
                   std::memcmp(a->p.tuple, b->p.tuple, std::min<uint32_t>(a->extra, MAX_TUPLE)) == 0;
        case T_PAIR: return a->p.pair.x == b->p.pair.x && a->p.pair.y == b->p.pair.y;
        case T_TIME:
            return a->p.time.seconds == b->p.time.seconds &&
                   a->p.time.nanoseconds == b->p.time.nanoseconds;
        case T_DATE: return date_instant(a) == date_instant(b);
        case T_DATATYPE: return a->p.code == b->p.code;
        case T_WORD:
        case T_SET_WORD:
        case T_GET_WORD:
        case T_LIT_WORD:
        case T_REFINEMENT: return same_word(a->p.name, b->p.name);
        case T_STRING:
        case T_BINARY:
        case T_FILE:
        case T_URL:
        case T_EMAIL:
        case T_ISSUE:
        case T_TAG: return text_equal(a, b, true);
        case T_BITSET: {
            // By content, so that a copy of a bitset equals it.
            const Series* sa = a->p.series;
            const Series* sb = b->p.series;
            if (sa == sb) return true;
            return sa->length == sb->length &&
                   std::memcmp(sa->bytes(), sb->bytes(), size_t(sa->length)) == 0;
        }
        case T_IMAGE:
        case T_LIBRARY:
        case T_ROUTINE:
        case T_STRUCT:
            // The defining subsystem's equality (images by size and pixels), else identity.
            if (auto equal = type_ops(a->type).equal) return equal(a, b);
            return a->p.record == b->p.record;
        case T_ERROR: return a->p.error.record == b->p.error.record;
        case T_BLOCK:
        case T_PAREN:
        case T_PATH:
        case T_SET_PATH:
        case T_GET_PATH:
        case T_LIT_PATH: return true;
        default:
            // Identity of the record: object, function, native.
            return a->p.record == b->p.record;
    }
}

struct BlockPair {
    const Series* a;
    const Series* b;
    int32_t ia, ib, left;
};

// The walk's stack; equality never calls out of this file, so one stack serves every call.
std::vector<BlockPair>& walk_stack() {
    static std::vector<BlockPair> stack;
    return stack;
}

}  // namespace

bool bytes_equal(const uint8_t* a, const uint8_t* b, size_t n, bool case_sensitive) {
    if (case_sensitive) return n == 0 || std::memcmp(a, b, n) == 0;
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i] && fold_byte(a[i]) != fold_byte(b[i])) return false;
    return true;
}

int bytes_compare(const uint8_t* a, size_t la, const uint8_t* b, size_t lb, bool case_sensitive) {
    size_t n = std::min(la, lb);
    if (case_sensitive) {
        int c = n ? std::memcmp(a, b, n) : 0;
        if (c) return c < 0 ? -1 : 1;
    } else {
        for (size_t i = 0; i < n; i++) {
            uint8_t x = fold_byte(a[i]), y = fold_byte(b[i]);
            if (x != y) return x < y ? -1 : 1;
        }
    }
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

bool value_equal(const Value* a, const Value* b, bool strict) {
    if (!scalar_equal(a, b, strict)) return false;
    if (!walks_cells(a->type)) return true;
    std::vector<BlockPair>& stack = walk_stack();
    stack.clear();
    auto push = [&](const Value* x, const Value* y) {
        const Series* sa = x->p.series;
        const Series* sb = y->p.series;
        int32_t ia = clamped(x), ib = clamped(y);
        int32_t la = sa->length - ia, lb = sb->length - ib;
        if (la != lb) return false;
        if (sa == sb && ia == ib) return true;  // the same cells: equal without a walk
        // A pair already being compared further up is a cycle: it is equal if the rest is.
        size_t look = std::min<size_t>(stack.size(), 64);
        for (size_t k = stack.size() - look; k < stack.size(); k++)
            if (stack[k].a == sa && stack[k].b == sb) return true;
        stack.push_back({sa, sb, ia, ib, la});
        return true;
    };
    if (!push(a, b)) return false;
    size_t steps = 0;
    while (!stack.empty()) {
        BlockPair& top = stack.back();
        // The series may not shrink during the walk (nothing runs but this loop), but guard
        // the reads anyway.
        if (top.left == 0 || top.ia >= top.a->length || top.ib >= top.b->length) {
            stack.pop_back();
            continue;
        }
        const Value* x = top.a->cells() + top.ia++;
        const Value* y = top.b->cells() + top.ib++;
        top.left--;
        if (!scalar_equal(x, y, strict)) return false;
        if (walks_cells(x->type)) {
            // Cycles longer than the look-back above: stop after a very long walk.
            if (++steps > 100000000) return x->p.series == y->p.series;
            if (!push(x, y)) return false;  // `top` is stale from here on
        }
    }
    return true;
}

bool value_search_equal(const Value* pattern, const Value* v, bool case_sensitive) {
    if (pattern->type == T_DATATYPE) {
        if (v->type == pattern->p.code) return true;
        return v->type == T_DATATYPE && v->p.code == pattern->p.code;
    }
    if (!case_sensitive && pattern->type == v->type) {
        if (v->type == T_CHAR) return fold_byte(pattern->p.chr) == fold_byte(v->p.chr);
        if (v->type == T_STRING) return text_equal(pattern, v, false);
    }
    return value_equal(pattern, v, false);
}

namespace {

inline int sign_of(bool less, bool greater) { return less ? -1 : (greater ? 1 : 0); }

template <typename T>
inline int order(T a, T b) {
    return sign_of(a < b, b < a);
}

// Byte i of a tuple as ordering reads it: its components, then 0, except the hidden fourth
// byte of a tuple of three or fewer components, which is 255.
inline uint8_t tuple_byte(const Value* t, uint32_t i) {
    if (i < t->extra) return t->p.tuple[i];
    return (i == 3 && t->extra <= 3) ? 255 : 0;
}

}  // namespace

int value_compare(const Value* a, const Value* b) {
    uint32_t ta = a->type, tb = b->type;
    if ((ta == T_INTEGER || ta == T_DECIMAL) && (tb == T_INTEGER || tb == T_DECIMAL)) {
        if (ta == T_INTEGER && tb == T_INTEGER) return order(a->p.integer, b->p.integer);
        long double x = ta == T_INTEGER ? (long double)a->p.integer : (long double)a->p.decimal;
        long double y = tb == T_INTEGER ? (long double)b->p.integer : (long double)b->p.decimal;
        return order(x, y);  // a NaN is neither below nor above anything: 0
    }
    // Money against a plain number compares the amounts, so $2 > 0 holds as a user expects.
    auto numeric = [](const Value* v) {
        return v->type == T_MONEY     ? (long double)v->p.money / 10000
               : v->type == T_INTEGER ? (long double)v->p.integer
                                      : (long double)v->p.decimal;
    };
    bool a_num = ta == T_MONEY || ta == T_INTEGER || ta == T_DECIMAL;
    bool b_num = tb == T_MONEY || tb == T_INTEGER || tb == T_DECIMAL;
    if (a_num && b_num && ta != tb) return order(numeric(a), numeric(b));
    if (is_any_word(ta) && is_any_word(tb)) {
        const Symbol* x = a->p.name->canon;
        const Symbol* y = b->p.name->canon;
        if (x == y) return 0;
        return bytes_compare(reinterpret_cast<const uint8_t*>(x->text), x->length,
                             reinterpret_cast<const uint8_t*>(y->text), y->length, true);
    }
    if (ta != tb) return 0;
    switch (ta) {
        case T_CHAR: return order(a->p.chr, b->p.chr);
        case T_PAIR: {
            int c = order(a->p.pair.x, b->p.pair.x);
            return c ? c : order(a->p.pair.y, b->p.pair.y);
        }
        case T_TUPLE: {
            uint32_t n = std::min<uint32_t>(std::max(a->extra, b->extra), MAX_TUPLE);
            for (uint32_t i = 0; i < n; i++) {
                int c = order(tuple_byte(a, i), tuple_byte(b, i));
                if (c) return c;
            }
            return 0;
        }
        case T_DATE: return order(date_instant(a), date_instant(b));
        case T_TIME: {
            // The durations: seconds and nanoseconds as one total, whatever their signs.
            __int128 x = (__int128)a->p.time.seconds * 1000000000 + a->p.time.nanoseconds;
            __int128 y = (__int128)b->p.time.seconds * 1000000000 + b->p.time.nanoseconds;
            return x < y ? -1 : x > y ? 1 : 0;
        }
        case T_MONEY: return order(a->p.money, b->p.money);
        case T_STRING:
        case T_BINARY:
        case T_FILE:
        case T_URL:
        case T_EMAIL:
        case T_ISSUE:
        case T_TAG: {
            const Series* sa = a->p.series;
            const Series* sb = b->p.series;
            int32_t ia = clamped(a), ib = clamped(b);
            return bytes_compare(sa->bytes() + ia, size_t(sa->length - ia), sb->bytes() + ib,
                                 size_t(sb->length - ib), true);
        }
        default: return 0;
    }
}

bool value_same(const Value* a, const Value* b) {
    auto series_like = [](uint32_t t) {
        return is_any_string(t) || t == T_BINARY || t == T_BLOCK || t == T_PAREN;
    };
    if (series_like(a->type) && series_like(b->type))
        return a->p.series == b->p.series && a->index == b->index;
    if (a->type != b->type) return false;
    if (a->type == T_BITSET) return a->p.series == b->p.series;
    if (a->type == T_IMAGE) return a->p.image == b->p.image;
    return value_equal(a, b, true);
}

}  // namespace vemla
