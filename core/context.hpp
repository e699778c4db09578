// Contexts: ordered name/value pairs with a parent, behind objects, function frames, loop and
// `use` frames and the global Root.  Lookup compares names without regard to ASCII case and
// finds the newest pair first; a name may occur more than once.
//
// Small contexts are searched linearly from the newest pair, comparing canonical Symbol
// pointers.  Once a context grows past INDEX_MIN pairs it also keeps a hash index from each
// word to its newest pair, plus a per-pair link to the previous pair of the same word, so that
// lookups in large contexts are constant time and give exactly the pair the linear scan would,
// duplicates and truncation (a frame's count restored after a call) included.
//
// Root, where almost every unbound word ends up, goes one step further: the canonical Symbol
// of each word holds the position of its newest pair in Root, kept up to date by every append
// and truncation of Root, so a lookup there is one load.
#pragma once

#include "core/names.hpp"
#include "core/value.hpp"

#include <cstdint>

namespace vemla {

struct Context {
    int32_t refcount;  // 1 when made; nothing changes it
    int32_t count;     // pairs in use
    int32_t capacity;  // pairs allocated
    Symbol** names;    // insertion order
    Value* values;
    Context* parent;
    Context* top;  // the last context of the parent chain (itself when it has no parent)

    // Lookup index (absent while index_cap is 0).
    Symbol** index_keys;    // canonical Symbols, null when the slot is free
    int32_t* index_slots;   // newest pair of the word, or -1 when none is in use
    int32_t* index_prev;    // per pair: previous pair of the same word, or -1
    uint32_t index_cap;     // power of two
    uint32_t index_used;
};

constexpr int32_t CONTEXT_INITIAL = 16;
constexpr int32_t INDEX_MIN = 12;

extern Context* Root;     // the global context
extern Context* Current;  // where unbound words are looked up and set

Context* context_new(Context* parent);
// Position of the newest pair named `name` in this context only, or -1.
int32_t context_find_index_indexed(const Context* c, const Symbol* name);
inline int32_t context_find_index(const Context* c, const Symbol* name) {
    if (c == Root) return name->canon->root_slot;
    if (c->index_cap) return context_find_index_indexed(c, name);
    // Small contexts (frames, most objects): newest pair first.
    const Symbol* canon = name->canon;
    for (int32_t i = c->count - 1; i >= 0; i--)
        if (c->names[i]->canon == canon) return i;
    return -1;
}
// Value slot of the newest pair named `name` in this context only, or null.
inline Value* context_find(const Context* c, const Symbol* name) {
    int32_t i = context_find_index(c, name);
    return i < 0 ? nullptr : c->values + i;
}
// Appends a pair (no duplicate check); returns its position.
int32_t context_append(Context* c, Symbol* name, const Value* v);
// Overwrites the newest pair named `name`, or appends one.
void context_set(Context* c, Symbol* name, const Value* v);
// Drops the pairs from position n on (n <= count).
void context_truncate(Context* c, int32_t n);
// context_find on c, then on its parents; the first hit wins.  `where` receives the context.
// A word no context but Root ever held is found only in Root, so the chain need only be known
// to reach Root.
inline Value* chain_find(const Context* c, const Symbol* name, Context** where = nullptr) {
    const Symbol* canon = name->canon;
    if (!canon->in_contexts && Root->top == Root) {
        // Root has no parent, so it is in a chain exactly when it ends the chain.
        const int32_t i = canon->root_slot;
        if (i < 0 || !c || c->top != Root) return nullptr;
        if (where) *where = Root;
        return Root->values + i;
    }
    for (; c; c = c->parent) {
        int32_t i = context_find_index(c, name);
        if (i >= 0) {
            if (where) *where = const_cast<Context*>(c);
            return c->values + i;
        }
    }
    return nullptr;
}
inline Value* current_find(const Symbol* name) { return chain_find(Current, name); }

// Creates Root (which is also Current); used at start-up and by the unit tests.
void context_init_root();
// Makes an existing context Root (tests that swap Root in and out).
void context_use_root(Context* root);

}  // namespace vemla
