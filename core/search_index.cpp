// The search index of a block: building, catching up with appended and rewritten cells, and
// dropping it when cells move.
#include "core/search_index.hpp"

#include "core/memory.hpp"
#include "core/names.hpp"

#include <algorithm>
#include <cstring>

namespace vemla {

SearchIndexPolicy search_index_policy = SEARCH_INDEX_AUTO;

namespace {

inline uint64_t mix64(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

inline uint64_t combine(uint64_t h, uint64_t x) { return mix64(h ^ (x + 0x9e3779b97f4a7c15ull)); }

inline uint8_t fold(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : c; }

uint64_t number_bits(double d) {
    if (d == 0) d = 0;  // -0.0 equals 0.0
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

}  // namespace

bool search_key(const Value* v, uint32_t* hash, uint32_t* group) {
    uint64_t h;
    uint32_t g = v->type;
    switch (v->type) {
        case T_NONE:
        case T_UNSET: h = v->type; break;
        case T_LOGIC: h = combine(T_LOGIC, v->p.flag ? 1 : 0); break;
        // An integer equals the decimal it converts to: one group, hashed by the double.
        case T_INTEGER: h = combine(T_INTEGER, number_bits(double(v->p.integer))); break;
        case T_DECIMAL:
            h = combine(T_INTEGER, number_bits(v->p.decimal));
            g = T_INTEGER;
            break;
        case T_MONEY: h = combine(T_MONEY, uint64_t(v->p.money)); break;
        case T_CHAR: h = combine(T_CHAR, fold(v->p.chr)); break;  // /case is checked on the match
        case T_TUPLE: {
            h = combine(T_TUPLE, v->extra);
            uint32_t n = std::min<uint32_t>(v->extra, MAX_TUPLE);
            for (uint32_t i = 0; i < n; i++) h = combine(h, v->p.tuple[i]);
            break;
        }
        case T_PAIR: h = combine(combine(T_PAIR, uint64_t(v->p.pair.x)), uint64_t(v->p.pair.y)); break;
        case T_TIME:
            h = combine(combine(T_TIME, uint64_t(v->p.time.seconds)), uint32_t(v->p.time.nanoseconds));
            break;
        case T_DATE: {
            uint64_t t = uint64_t(v->p.date.day) * 86400u + uint64_t(v->p.date.seconds) -
                         60u * uint64_t(int64_t(v->p.date.zone));
            h = combine(T_DATE, t);
            break;
        }
        case T_WORD:
        case T_SET_WORD:
        case T_GET_WORD:
        case T_LIT_WORD:
        case T_REFINEMENT:
            h = combine(v->type, reinterpret_cast<uintptr_t>(v->p.name->canon));
            break;
        case T_OBJECT:
        case T_FUNCTION:
        case T_NATIVE:
        case T_OP: h = combine(v->type, reinterpret_cast<uintptr_t>(v->p.record)); break;
        case T_ERROR: h = combine(T_ERROR, reinterpret_cast<uintptr_t>(v->p.error.record)); break;
        default: return false;
    }
    uint32_t k = uint32_t(h ^ (h >> 32));
    *hash = k ? k : 1;
    *group = g;
    return true;
}

namespace {

void insert_slot(SearchIndex* ix, int32_t pos, uint32_t hash) {
    uint32_t i = hash & ix->mask;
    while (ix->slots[i].pos >= 0) i = (i + 1) & ix->mask;
    if (ix->slots[i].pos == SLOT_EMPTY) ix->used++;
    ix->slots[i] = {hash, pos};
}

// A table of at least four slots per entered position, every entered position placed anew
// (so the gone slots go).
void rehash(SearchIndex* ix) {
    uint32_t size = 64;
    while (size < uint32_t(ix->live) * 4u) size *= 2;
    ix->slots = gc_array_atomic<SearchSlot>(size);
    std::fill(ix->slots, ix->slots + size, SearchSlot{0, SLOT_EMPTY});
    ix->mask = size - 1;
    ix->used = 0;
    for (int32_t p = 0; p < ix->indexed; p++)
        if (ix->key_at[p]) insert_slot(ix, p, ix->key_at[p]);
}

void reserve_keys(SearchIndex* ix, int32_t n) {
    if (n <= ix->key_room) return;
    int32_t room = std::max<int32_t>(64, std::max<int32_t>(n, ix->key_room + ix->key_room / 2));
    uint32_t* keys = gc_array_atomic<uint32_t>(size_t(room));
    if (ix->indexed) std::memcpy(keys, ix->key_at, sizeof(uint32_t) * size_t(ix->indexed));
    ix->key_at = keys;
    ix->key_room = room;
}

// Enters position p with what its cell holds now, taking out what it was entered with.
void enter(SearchIndex* ix, const Value* cell, int32_t p) {
    uint32_t hash, group;
    uint32_t old = ix->key_at[p];
    if (!search_key(cell, &hash, &group) || !((ix->groups >> group) & 1)) hash = 0;
    if (hash == old) return;
    if (old) {
        for (uint32_t i = old & ix->mask; ix->slots[i].pos != SLOT_EMPTY; i = (i + 1) & ix->mask) {
            if (ix->slots[i].pos == p) {
                ix->slots[i].pos = SLOT_GONE;
                break;
            }
        }
        ix->live--;
    }
    ix->key_at[p] = 0;
    if (!hash) return;
    // At most half the slots in use (gone ones count: they lengthen probes).
    if (uint32_t(ix->used + 1) * 2 > ix->mask + 1) rehash(ix);
    ix->key_at[p] = hash;
    ix->live++;
    insert_slot(ix, p, hash);
}

}  // namespace

void search_index_drop(Series* s) {
    if (SeriesAnnex* annex = series_annex_of(s)) {
        annex->search_index = nullptr;
        annex->scanned = 0;
    }
}

void search_index_touch(Series* s, int64_t from, int64_t count) {
    SearchIndex* ix = s->annex->search_index;
    ix->memo_valid = false;
    if (from >= ix->indexed) return;  // not entered yet: the next look-up enters it
    if (count < 0 || count > SearchIndex::DIRTY_MAX - ix->dirty_count) {
        search_index_drop(s);
        return;
    }
    for (int64_t p = from; p < from + count && p < ix->indexed; p++) ix->dirty[ix->dirty_count++] = int32_t(p);
}

SearchIndex* search_index_ready(Series* s, uint32_t group) {
    SeriesAnnex* annex = series_annex(s);
    SearchIndex* ix = annex->search_index;
    // A series shorter than what was entered was cut by a path that did not say so: start over.
    if (ix && ix->indexed > s->length) ix = nullptr;
    if (!ix) {
        ix = gc_new<SearchIndex>();
        rehash(ix);  // an empty table
        annex->search_index = ix;
    }
    const Value* cells = s->cells();
    if (ix->dirty_count || ix->indexed < s->length) ix->memo_valid = false;
    if (!((ix->groups >> group) & 1)) {
        // A new group: enter its positions among those entered so far.
        ix->groups |= uint64_t(1) << group;
        for (int32_t p = 0; p < ix->indexed; p++) enter(ix, cells + p, p);
    }
    for (int32_t k = 0; k < ix->dirty_count; k++) enter(ix, cells + ix->dirty[k], ix->dirty[k]);
    ix->dirty_count = 0;
    if (ix->indexed < s->length) {
        reserve_keys(ix, s->length);
        std::memset(ix->key_at + ix->indexed, 0, sizeof(uint32_t) * size_t(s->length - ix->indexed));
        int32_t from = ix->indexed;
        ix->indexed = s->length;
        for (int32_t p = from; p < s->length; p++) enter(ix, cells + p, p);
    }
    return ix;
}

}  // namespace vemla
