// The hash index of a block that is searched often: find and select on a long block look a key
// up here instead of comparing it with every element.
//
// The index only proposes candidates: positions whose element has the same key hash as the
// value looked for.  The searcher compares each candidate as a plain search would and keeps
// the first (or last) that matches, so the index decides nothing about equality; it must only
// never leave out a position that could match.  Hence:
//  - Only elements whose equality is decided by the cell alone are entered (numbers, chars,
//    words, dates, logic, none, records compared by identity, ...).  Elements whose equality
//    reads series contents (strings, blocks, bitsets, images) can change without their block
//    changing, so they are never entered, and a search for such a value scans as before.
//  - The key hash agrees with search equality: words by their case-folded name, chars folded,
//    an integer and a decimal by their value as a double.
//  - Every write to the block's cells tells the index (series_touch): a write in place marks
//    its positions for re-entry at the next look-up, anything that moves cells drops the
//    index.  Cells appended at the tail are entered at the next look-up.
//  - Key groups (a datatype, with integer! and decimal! as one group) are entered only once a
//    search asks for one, so the counts of a block of word/count pairs cost nothing.
#pragma once

#include "core/series.hpp"

#include <cstdint>

namespace vemla {

// One slot of the index's table: a key hash and the position entered with it.
struct SearchSlot {
    uint32_t hash;
    int32_t pos;  // SLOT_EMPTY ends a probe; SLOT_GONE is a position since re-entered or dropped
};
constexpr int32_t SLOT_EMPTY = -1;
constexpr int32_t SLOT_GONE = -2;

struct SearchIndex {
    int32_t indexed;      // positions [0, indexed) have been entered
    uint64_t groups;      // key groups entered, one bit per group
    uint32_t* key_at;     // per position: the key hash it was entered with, 0 when not entered
    int32_t key_room;
    SearchSlot* slots;    // open addressing, linear probing; `mask` + 1 slots
    uint32_t mask;
    int32_t used;         // slots not empty (live and gone)
    int32_t live;         // positions entered
    static constexpr int DIRTY_MAX = 32;
    int32_t dirty[DIRTY_MAX];  // positions written in place since the last look-up
    int32_t dirty_count;
    // The last answer given, kept for the same search asked again before any change (a select
    // and then a find of the same key).  Cleared whenever the index changes.
    bool memo_valid;
    Value memo_key;
    int64_t memo_lo, memo_top, memo_step, memo_found, memo_end;
    int32_t memo_mode;  // the options that order the candidates and the case flag
};

// How find and select choose: normally an index is built for a block of at least
// SEARCH_INDEX_MIN_LENGTH cells once plain searches have compared several times its length;
// tests can force the index on every search, whatever the length, or keep it off.
enum SearchIndexPolicy { SEARCH_INDEX_AUTO, SEARCH_INDEX_ALWAYS, SEARCH_INDEX_NEVER };
extern SearchIndexPolicy search_index_policy;
constexpr int32_t SEARCH_INDEX_MIN_LENGTH = 48;

// The key hash (never 0) and key group of a value the index can enter; false for the others.
bool search_key(const Value* v, uint32_t* hash, uint32_t* group);

// The index of a cell series, brought up to date (dirty positions re-entered, the tail
// entered) and covering `group`; built when the series has none.
SearchIndex* search_index_ready(Series* s, uint32_t group);

// Drops the index of a series (if any).
void search_index_drop(Series* s);

// Calls f(position) for every entered position whose key hash is `hash`, in no particular
// order.
template <typename F>
inline void search_index_each(const SearchIndex* ix, uint32_t hash, F f) {
    for (uint32_t i = hash & ix->mask; ix->slots[i].pos != SLOT_EMPTY; i = (i + 1) & ix->mask)
        if (ix->slots[i].hash == hash && ix->slots[i].pos >= 0) f(ix->slots[i].pos);
}

}  // namespace vemla
