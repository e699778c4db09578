// Equality of values.  Blocks compare element by element on an explicit stack, so deeply
// nested or self-containing blocks neither overflow the C++ stack nor loop forever.
#include "natives/data/compare.hpp"

#include "core/names.hpp"
#include "core/series.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vemla {

namespace {

int64_t date_instant(const Value* d) {
    return d->p.date.day * 86400 + d->p.date.seconds - 60 * int64_t(d->p.date.zone);
}

struct BlockPair {
    const Series* a;
    const Series* b;
    int32_t ia, ib, left;
};

// Equality of everything but blocks; blocks return true here and are compared by the caller.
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
        case T_INTEGER: return a->p.integer == b->p.integer;
        case T_MONEY: return a->p.money == b->p.money;
        case T_DECIMAL: return a->p.decimal == b->p.decimal;
        case T_CHAR: return a->p.chr == b->p.chr;
        case T_TUPLE:
            return a->extra == b->extra && std::memcmp(a->p.tuple, b->p.tuple, a->extra) == 0;
        case T_PAIR: return a->p.pair.x == b->p.pair.x && a->p.pair.y == b->p.pair.y;
        case T_TIME:
            return a->p.time.seconds == b->p.time.seconds &&
                   a->p.time.nanoseconds == b->p.time.nanoseconds;
        case T_DATE: return date_instant(a) == date_instant(b);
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
        case T_TAG: {
            const Series* sa = a->p.series;
            const Series* sb = b->p.series;
            int32_t la = sa->length - std::min(a->index, sa->length);
            int32_t lb = sb->length - std::min(b->index, sb->length);
            return la == lb && std::memcmp(sa->bytes() + std::min(a->index, sa->length),
                                           sb->bytes() + std::min(b->index, sb->length),
                                           size_t(la)) == 0;
        }
        case T_BLOCK:
        case T_PAREN: return true;
        case T_ERROR: return a->p.error.record == b->p.error.record;
        default:
            // Identity of the first payload word: logic, datatype code, object, record.
            return a->p.words[0] == b->p.words[0] && a->p.words[1] == b->p.words[1];
    }
}

}  // namespace

bool value_equal(const Value* a, const Value* b, bool strict) {
    if (!scalar_equal(a, b, strict)) return false;
    if (a->type != T_BLOCK && a->type != T_PAREN) return true;
    std::vector<BlockPair> stack;
    auto push = [&](const Value* x, const Value* y) {
        const Series* sa = x->p.series;
        const Series* sb = y->p.series;
        int32_t ia = std::min(x->index, sa->length), ib = std::min(y->index, sb->length);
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
        if (top.left == 0) {
            stack.pop_back();
            continue;
        }
        const Value* x = top.a->cells() + top.ia++;
        const Value* y = top.b->cells() + top.ib++;
        top.left--;
        if (!scalar_equal(x, y, strict)) return false;
        if (x->type == T_BLOCK || x->type == T_PAREN) {
            // Cycles longer than the look-back above: stop after a very long walk.
            if (++steps > 100000000) return x->p.series == y->p.series;
            if (!push(x, y)) return false;  // top is now stale
        }
    }
    return true;
}

}  // namespace vemla
