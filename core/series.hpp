// Series: the growable, shared storage behind every sequence value: the characters of the
// text datatypes, the bytes of binary! and bitset!, and the cells of blocks, parens and paths.
// Several values may look at one series from different positions; each keeps its own index.
#pragma once

#include "core/value.hpp"

#include <cstddef>
#include <cstdint>

namespace vemla {

enum SeriesKind : uint32_t {
    KIND_BYTES = 3,   // binary!, bitset!
    KIND_TEXT = 5,    // string!, file!, url!, email!, issue!, tag!: always zero-terminated
    KIND_CELLS = 10,  // block!, paren!, paths: a new-line byte per allocated cell, once one is set
};

struct MappingOwner;
struct SearchIndex;

// Where the elements of a block loaded from a script file start: the file's name and the line
// of each element, as loaded.  Only such blocks carry one; it serves error reports, so a block
// changed after loading may show approximate lines, and elements past `count` show none.
struct SourceLines {
    const char* file;  // interned
    int32_t count;
    const int32_t* lines;
};

// The rarely present parts of a series, kept apart so the record stays one small block.
struct SeriesAnnex {
    MappingOwner* mapping;       // large data lives in a page mapping (core/mapping.hpp)
    const SourceLines* source;   // cells loaded from a script file
    // Cells: byte i is 1 when a line break comes before element i.  Null until a flag is first
    // set (appended and inserted cells carry none), which reads as all clear.  Loaded code has
    // them; the blocks a script builds at run time mostly do not.
    uint8_t* newline_flags;
    // Cells: the hash index that find and select keep for a block searched often (see
    // core/search_index.hpp), or null; and the cells plain searches compared since it was last
    // dropped, which decides when building one pays.
    SearchIndex* search_index;
    int64_t scanned;
    // Cells: free cells before the first element in its allocation (`data` points past them,
    // and `newline_flags` past as many bytes), so that inserting or removing near the head
    // moves the head instead of the tail.  `capacity` counts from `data`.
    int32_t head_gap;
};

// Thirty-two bytes: every field a series needs on each access, nothing it rarely needs.
//
// A series made with room for at most SERIES_INLINE_MAX bytes of data keeps that data in the
// same collector block as the record, starting where `annex` would be: a short string or a row
// of a few cells is one allocation, and the block is as small as the data allows (a string of up
// to six bytes takes 32 bytes in all).  Such a series has no annex; when it needs one (new-line
// flags, source lines) or outgrows its room, its data moves to an allocation of its own and the
// field becomes the annex pointer again.  Read the annex only through series_annex_of.
struct Series {
    int32_t refcount;        // 1 when made; kept for the natives that name it, never for freeing
    uint16_t kind;
    uint16_t tail_newline;   // cells: a line break came before the closing bracket
    int32_t length;          // elements in use
    int32_t capacity;        // elements allocated, never below 1
    void* data;              // cells: capacity Values; text: capacity + 1 bytes; bytes: capacity
    SeriesAnnex* annex;      // what few series have (mapping, source lines, new-lines), else null;
                             // overlaid by the data of an inline series

    Value* cells() const { return static_cast<Value*>(data); }
    uint8_t* bytes() const { return static_cast<uint8_t*>(data); }
    char* text() const { return static_cast<char*>(data); }
};

// Where the data of an inline series starts, and the most data bytes kept there (the record's
// block then stays within 256 bytes).
constexpr size_t SERIES_INLINE_OFFSET = 24;
constexpr size_t SERIES_INLINE_MAX = 256 - SERIES_INLINE_OFFSET - 1;

inline bool series_is_inline(const Series* s) {
    return s->data == reinterpret_cast<const char*>(s) + SERIES_INLINE_OFFSET;
}
inline SeriesAnnex* series_annex_of(const Series* s) {
    return series_is_inline(s) ? nullptr : s->annex;
}

// The largest element count a series may hold; growing past it raises the error out-of-memory.
constexpr int32_t SERIES_MAX = 0x7ffffff0;

static_assert(sizeof(Series) == 32, "the series record stays four words");
static_assert(offsetof(Series, annex) == SERIES_INLINE_OFFSET, "inline data overlays the annex");

// A new empty series with room for n elements (at least 1); small ones keep their data inline.
Series* series_new(uint32_t kind, int32_t n);
// As series_new, with the data always in an allocation of its own: for series that get an annex
// at once (blocks loaded with line breaks or source lines).
Series* series_new_apart(uint32_t kind, int32_t n);
// Grows capacity to at least n (by half again each step, so that a series grown one element at
// a time is never more than a third empty); keeps the contents.
void series_reserve(Series* s, int64_t n);
void series_append_cell(Series* s, const Value* v, bool newline);
void series_append_byte(Series* s, uint8_t byte);
// Appends length bytes (text or bytes kinds).
void series_append_bytes(Series* s, const void* bytes, size_t length);
inline void series_append_text(Series* s, const char* text);
// Inserts one element at a clamped position; cells get new-line byte 0, text and bytes store the
// low byte of the value's char or integer payload.
void series_insert(Series* s, int64_t position, const Value* v);
// Removes up to count elements from position; returns the new length.
int32_t series_remove(Series* s, int64_t position, int64_t count);
// Replaces `remove` elements at `position` (both clamped to the series) by room for `add`
// elements, moving whichever side of the change is shorter.  The new elements are left as they
// were (the caller fills them); for cells their new-line bytes are cleared.  Text stays
// terminated.  Raises out-of-memory past SERIES_MAX.
void series_resize_range(Series* s, int64_t position, int64_t remove, int64_t add);

// Every write to the cells of an existing block tells the block first (or goes through a
// primitive here that does): cells [from, from + count) are about to be rewritten in place;
// a negative count says that every cell from `from` on moves or goes.  Only a block that keeps
// a search index has anything to do.
void search_index_touch(Series* s, int64_t from, int64_t count);
inline void series_touch(Series* s, int64_t from, int64_t count) {
    if (series_is_inline(s) || !s->annex || !s->annex->search_index) return;
    search_index_touch(s, from, count);
}
void series_set_newline(Series* s, int64_t position, bool flag);
// The new-line bytes of a cell series, or null when none is set.
inline uint8_t* series_flags(const Series* s) {
    const SeriesAnnex* annex = series_annex_of(s);
    return annex ? annex->newline_flags : nullptr;
}
inline bool series_get_newline(const Series* s, int64_t position) {
    if (s->kind != KIND_CELLS || position < 0 || position >= s->length) return false;
    const uint8_t* flags = series_flags(s);
    return flags && flags[position] != 0;
}
// The new-line bytes of a cell series, made (all clear, capacity bytes) when it has none yet.
uint8_t* series_newline_flags(Series* s);
// The series' annex, made on first use (an inline series first moves its data out).
SeriesAnnex* series_annex(Series* s);
inline MappingOwner* series_mapping(const Series* s) {
    const SeriesAnnex* annex = series_annex_of(s);
    return annex ? annex->mapping : nullptr;
}
inline const SourceLines* series_source(const Series* s) {
    const SeriesAnnex* annex = series_annex_of(s);
    return annex ? annex->source : nullptr;
}
inline Value* series_cell(const Series* s, int64_t i) { return s->cells() + i; }
inline void series_retain(Series* s) {
    if (s) s->refcount++;
}
// Drops one reference.  Storage is reclaimed by the collector once nothing refers to it, so this
// only keeps the count honest for the natives that report it.
inline void series_release(Series* s) {
    if (s) s->refcount--;
}
// Sets the length directly (text re-terminates); the new length must not exceed capacity.
void series_set_length(Series* s, int32_t length);

// Gives back the storage of a temporary series at once, for a maker that knows nothing else
// refers to it (large data read only to be converted).  The series is left empty and usable.
void series_discard(Series* s);

// A new series with the same kind and elements (and new-line flags) as s from position `from`,
// `count` elements (clamped). Shallow: cells are copied as cells.
Series* series_copy(const Series* s, int64_t from, int64_t count);

inline void series_append_text(Series* s, const char* text) {
    size_t n = 0;
    while (text[n]) n++;
    series_append_bytes(s, text, n);
}

}  // namespace vemla
