// Interned names: one global table of spellings.  Each distinct spelling (case-sensitive) is
// stored once and never freed; word values point at their Symbol.  Context lookup compares
// names without regard to ASCII letter case, so every Symbol also points at the Symbol of its
// case-folded spelling: two names are the same word exactly when their `canon` pointers match.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vemla {

struct Symbol {
    const char* text;  // zero-terminated spelling
    uint32_t length;
    uint32_t hash;     // of the exact spelling
    Symbol* canon;     // Symbol of the spelling with A-Z folded to a-z (itself when already folded)
    int32_t root_slot; // on canonical Symbols: the newest pair of this word in Root, or -1
    // On canonical Symbols: 1 once the word has been a name in any context other than Root.
    // Never cleared, so 0 proves that Root is the only context that can hold the word.
    uint32_t in_contexts;
};

Symbol* intern(const char* text);
Symbol* intern(const char* text, size_t length);
// Finds an interned spelling without adding it; null when it was never interned.
Symbol* intern_lookup(const char* text, size_t length);

// Same word under context lookup: equal length, bytes equal with A-Z and a-z folded.
inline bool same_word(const Symbol* a, const Symbol* b) { return a->canon == b->canon; }

// Number of interned spellings (for tests and statistics).
size_t intern_count();

// Forgets every Root slot (a new Root is being made).
void intern_reset_root_slots();

}  // namespace vemla
