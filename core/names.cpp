// The interned-name table: open addressing over FNV-1a hashes, doubling when half full.
#include "core/names.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

namespace vemla {

namespace {

Symbol** table = nullptr;  // capacity slots, null when free
size_t capacity = 0;
size_t count = 0;

uint32_t hash_bytes(const char* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; i++) {
        h ^= uint8_t(p[i]);
        h *= 16777619u;
    }
    return h;
}

void* must_alloc(size_t bytes) {
    void* p = std::calloc(1, bytes);
    if (!p) throw std::bad_alloc();
    return p;
}

// Records are cut from chunks of this size, each taken once and never freed: one allocation
// and its first-touch page faults serve hundreds of names instead of one.
constexpr size_t CHUNK_BYTES = size_t(64) << 10;
char* chunk_next = nullptr;
size_t chunk_left = 0;

// Zeroed, 8-byte aligned room for a record and its text.
char* record_alloc(size_t bytes) {
    bytes = (bytes + 7) & ~size_t(7);
    if (bytes > CHUNK_BYTES / 4) return static_cast<char*>(must_alloc(bytes));
    if (bytes > chunk_left) {
        chunk_next = static_cast<char*>(must_alloc(CHUNK_BYTES));
        chunk_left = CHUNK_BYTES;
    }
    char* p = chunk_next;
    chunk_next += bytes;
    chunk_left -= bytes;
    return p;
}

void grow() {
    size_t cap = capacity ? capacity * 2 : 4096;
    Symbol** fresh = static_cast<Symbol**>(must_alloc(cap * sizeof(Symbol*)));
    for (size_t i = 0; i < capacity; i++) {
        Symbol* s = table[i];
        if (!s) continue;
        size_t j = s->hash & (cap - 1);
        while (fresh[j]) j = (j + 1) & (cap - 1);
        fresh[j] = s;
    }
    std::free(table);
    table = fresh;
    capacity = cap;
}

Symbol* find(const char* text, size_t length, uint32_t h) {
    if (!capacity) return nullptr;
    for (size_t j = h & (capacity - 1);; j = (j + 1) & (capacity - 1)) {
        Symbol* s = table[j];
        if (!s) return nullptr;
        if (s->hash == h && s->length == length && std::memcmp(s->text, text, length) == 0)
            return s;
    }
}

Symbol* insert(const char* text, size_t length, uint32_t h) {
    if ((count + 1) * 2 > capacity) grow();
    // Spellings are never freed: one piece of a chunk holds the record and its text.
    char* block = record_alloc(sizeof(Symbol) + length + 1);
    Symbol* s = reinterpret_cast<Symbol*>(block);
    char* copy = block + sizeof(Symbol);
    std::memcpy(copy, text, length);
    copy[length] = 0;
    s->text = copy;
    s->length = uint32_t(length);
    s->hash = h;
    s->canon = nullptr;
    s->root_slot = -1;
    s->in_contexts = 0;
    size_t j = h & (capacity - 1);
    while (table[j]) j = (j + 1) & (capacity - 1);
    table[j] = s;
    count++;
    return s;
}

}  // namespace

Symbol* intern_lookup(const char* text, size_t length) {
    return find(text, length, hash_bytes(text, length));
}

Symbol* intern(const char* text, size_t length) {
    uint32_t h = hash_bytes(text, length);
    if (Symbol* s = find(text, length, h)) return s;
    Symbol* s = insert(text, length, h);
    // Find or make the folded spelling's Symbol.
    bool has_upper = false;
    for (size_t i = 0; i < length; i++)
        if (text[i] >= 'A' && text[i] <= 'Z') has_upper = true;
    if (!has_upper) {
        s->canon = s;
        return s;
    }
    char small[128];
    char* folded = length < sizeof(small) ? small : static_cast<char*>(must_alloc(length + 1));
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        folded[i] = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    }
    s->canon = intern(folded, length);
    if (folded != small) std::free(folded);
    return s;
}

Symbol* intern(const char* text) { return intern(text, std::strlen(text)); }

size_t intern_count() { return count; }

void intern_reset_root_slots() {
    for (size_t i = 0; i < capacity; i++)
        if (table[i]) table[i]->root_slot = -1;
}

}  // namespace vemla
