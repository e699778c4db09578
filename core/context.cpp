// Context records, lookup and the Root/Current globals.
#include "core/context.hpp"

#include "core/memory.hpp"

#include <cstring>

namespace vemla {

Context* Root = nullptr;
Context* Current = nullptr;

namespace {

inline uint32_t index_home(const Context* c, const Symbol* canon) {
    return canon->hash & (c->index_cap - 1);
}

// The index slot holding `canon`, or the free slot where it would go.
inline uint32_t index_probe(const Context* c, const Symbol* canon) {
    uint32_t j = index_home(c, canon);
    while (c->index_keys[j] && c->index_keys[j] != canon) j = (j + 1) & (c->index_cap - 1);
    return j;
}

// Records pair i (the newest of its word) in the index.
void index_add(Context* c, int32_t i) {
    Symbol* canon = c->names[i]->canon;
    uint32_t j = index_probe(c, canon);
    if (!c->index_keys[j]) {
        c->index_keys[j] = canon;
        c->index_slots[j] = -1;
        c->index_used++;
    }
    c->index_prev[i] = c->index_slots[j];
    c->index_slots[j] = i;
}

void index_build(Context* c, uint32_t cap) {
    c->index_cap = cap;
    c->index_used = 0;
    c->index_keys = gc_array_atomic<Symbol*>(cap);
    std::memset(c->index_keys, 0, sizeof(Symbol*) * cap);
    c->index_slots = gc_array_atomic<int32_t>(cap);
    c->index_prev = gc_array_atomic<int32_t>(size_t(c->capacity));
    for (int32_t i = 0; i < c->count; i++) index_add(c, i);
}

void grow_pairs(Context* c) {
    int32_t cap = c->capacity * 2;
    Symbol** names = gc_array_atomic<Symbol*>(size_t(cap));
    Value* values = gc_array<Value>(size_t(cap));
    std::memcpy(names, c->names, sizeof(Symbol*) * size_t(c->count));
    std::memcpy(values, c->values, sizeof(Value) * size_t(c->count));
    c->names = names;
    c->values = values;
    if (c->index_cap) {
        int32_t* prev = gc_array_atomic<int32_t>(size_t(cap));
        std::memcpy(prev, c->index_prev, sizeof(int32_t) * size_t(c->count));
        c->index_prev = prev;
    }
    c->capacity = cap;
}

}  // namespace

Context* context_new(Context* parent) {
    Context* c = gc_new<Context>();
    c->refcount = 1;
    c->count = 0;
    c->capacity = CONTEXT_INITIAL;
    c->names = gc_array_atomic<Symbol*>(CONTEXT_INITIAL);
    c->values = gc_array<Value>(CONTEXT_INITIAL);  // zero-filled: unassigned slots read as none
    c->parent = parent;
    c->top = parent ? parent->top : c;
    return c;
}

int32_t context_find_index_indexed(const Context* c, const Symbol* name) {
    const Symbol* canon = name->canon;
    const Symbol* const* keys = c->index_keys;
    for (uint32_t j = index_home(c, canon);; j = (j + 1) & (c->index_cap - 1)) {
        if (keys[j] == canon) return c->index_slots[j];
        if (!keys[j]) return -1;
    }
}

int32_t context_append(Context* c, Symbol* name, const Value* v) {
    if (c->count == c->capacity) grow_pairs(c);
    int32_t i = c->count++;
    c->names[i] = name;
    c->values[i] = *v;
    if (c == Root) name->canon->root_slot = i;
    else name->canon->in_contexts = 1;
    if (c->index_cap) {
        if ((c->index_used + 1) * 2 > c->index_cap)
            index_build(c, c->index_cap * 2);  // rebuilding also records pair i
        else
            index_add(c, i);
    } else if (c->count > INDEX_MIN) {
        index_build(c, 64);
    }
    return i;
}

void context_set(Context* c, Symbol* name, const Value* v) {
    int32_t i = context_find_index(c, name);
    if (i >= 0)
        c->values[i] = *v;
    else
        context_append(c, name, v);
}

void context_truncate(Context* c, int32_t n) {
    if (n < 0) n = 0;
    if (n >= c->count) return;
    if (c == Root) {
        // Each removed word's slot goes back to its previous pair, if one remains.
        for (int32_t i = c->count - 1; i >= n; i--) {
            Symbol* canon = c->names[i]->canon;
            if (canon->root_slot != i) continue;
            int32_t prev = -1;
            for (int32_t k = i - 1; k >= 0 && prev < 0; k--)
                if (c->names[k]->canon == canon) prev = k;
            canon->root_slot = prev;
        }
    }
    if (c->index_cap) {
        // Newest first, so each removed pair hands its word back to the pair before it.
        for (int32_t i = c->count - 1; i >= n; i--) {
            uint32_t j = index_probe(c, c->names[i]->canon);
            if (c->index_slots[j] == i) c->index_slots[j] = c->index_prev[i];
        }
    }
    // Cleared so the dropped values no longer keep records alive.
    std::memset(static_cast<void*>(c->values + n), 0, sizeof(Value) * size_t(c->count - n));
    c->count = n;
}

void context_use_root(Context* root) {
    // The old Root becomes an ordinary context that chains may still reach.
    if (Root)
        for (int32_t i = 0; i < Root->count; i++) Root->names[i]->canon->in_contexts = 1;
    intern_reset_root_slots();
    Root = root;
    for (int32_t i = 0; i < root->count; i++) root->names[i]->canon->root_slot = i;
}

void context_init_root() {
    context_use_root(context_new(nullptr));
    Current = Root;
}

}  // namespace vemla
