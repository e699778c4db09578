// Series primitives: creation, growth, append, insert, remove and new-line flags.
// Positions are absolute (0 = first element); callers add a value's own index.
#include "core/series.hpp"

#include "core/error.hpp"
#include "core/mapping.hpp"
#include "core/memory.hpp"

#include <algorithm>
#include <cstring>

namespace vemla {

namespace {

// Bytes of storage for n elements of a kind (text keeps one more for its terminator).
size_t data_bytes(uint32_t kind, int64_t n) {
    switch (kind) {
        case KIND_CELLS: return sizeof(Value) * size_t(n);
        case KIND_TEXT: return size_t(n) + 1;
        default: return size_t(n);
    }
}

void* alloc_data(uint32_t kind, int64_t n) {
    // Cells hold pointers the collector must see; text and bytes do not.
    if (kind == KIND_CELLS) return gc_alloc(data_bytes(kind, n));
    return gc_alloc_atomic(data_bytes(kind, n));
}

// The next capacity for at least n elements: half again each step (plus a little, so small
// series do not grow one element at a time), held to SERIES_MAX.
// Cell series shorter than this move their tail on every insert and remove.
constexpr int64_t HEAD_MOVE_MIN = 64;

int64_t grown_capacity(int64_t cap, int64_t n) {
    while (cap < n) cap += cap / 2 + 4;
    return cap > SERIES_MAX ? SERIES_MAX : cap;
}

}  // namespace

// The collector hands out blocks in 16-byte steps and, since interior pointers are recognized,
// adds one byte to every request (so that a pointer just past an object still keeps it alive).
// Small data shares the record's block (see Series): one allocation, and no second rounding.
Series* series_new(uint32_t kind, int32_t n) {
    if (n < 1) n = 1;
    const size_t bytes = data_bytes(kind, n);
    if (bytes > SERIES_INLINE_MAX) return series_new_apart(kind, n);
    // Zero-filled by the collector: no annex, text terminated, cells none!.  Only the fields
    // before the inline data are written.
    void* block = gc_alloc(SERIES_INLINE_OFFSET + bytes);
    Series* s = static_cast<Series*>(block);
    s->refcount = 1;
    s->kind = uint16_t(kind);
    s->capacity = n;
    s->data = static_cast<char*>(block) + SERIES_INLINE_OFFSET;
    return s;
}

Series* series_new_apart(uint32_t kind, int32_t n) {
    if (n < 1) n = 1;
    Series* s = gc_new<Series>();
    s->refcount = 1;
    s->kind = uint16_t(kind);
    s->length = 0;
    s->capacity = n;
    s->tail_newline = 0;
    const size_t bytes = data_bytes(kind, n);
    if (bytes >= MAPPING_MIN_BYTES) {
        series_annex(s)->mapping = mapping_new(bytes, kind == KIND_CELLS, &s->data);  // zero-filled
    } else {
        s->data = alloc_data(kind, n);  // cells are zero-filled (none!)
    }
    if (kind == KIND_TEXT) s->text()[0] = 0;
    return s;
}

namespace {

inline int32_t head_gap(const Series* s) {
    const SeriesAnnex* annex = series_annex_of(s);
    return annex ? annex->head_gap : 0;
}

// Moves the elements of a series with head room down to the start of their allocation: the
// room joins the capacity at the tail.
void slide_to_base(Series* s) {
    const int32_t gap = s->annex->head_gap;
    Value* base = s->cells() - gap;
    std::memmove(static_cast<void*>(base), s->cells(), sizeof(Value) * size_t(s->length));
    s->data = base;
    if (uint8_t* flags = s->annex->newline_flags) {
        std::memmove(flags - gap, flags, size_t(s->length));
        s->annex->newline_flags = flags - gap;
    }
    s->capacity += gap;
    s->annex->head_gap = 0;
}

// Gives a cell series at least `need` free cells before its head (and a share of its length
// more, so that a run of inserts at the head moves each element a constant number of times).
void grow_head(Series* s, int64_t need) {
    SeriesAnnex* annex = series_annex(s);
    const int64_t gap = annex->head_gap;
    const int64_t more = need + s->length / 2 + 8;
    const int64_t cap = std::max<int64_t>(s->capacity, s->length);
    if (gap + more + cap > SERIES_MAX) raise_error("out-of-memory");
    const size_t bytes = data_bytes(KIND_CELLS, gap + more + cap);
    Value* base;
    if (MappingOwner* owner = annex->mapping) {
        void* b = s->cells() - gap;
        mapping_use(owner, bytes, &b);  // the contents keep their offset from the base
        base = static_cast<Value*>(b);
        std::memmove(static_cast<void*>(base + gap + more), base + gap, sizeof(Value) * size_t(s->length));
        std::memset(static_cast<void*>(base + gap), 0, sizeof(Value) * size_t(std::min(more, int64_t(s->length))));
        s->data = base + gap + more;
        annex->head_gap = int32_t(gap + more);
    } else {
        void* data;
        MappingOwner* mapping = nullptr;
        if (bytes >= MAPPING_MIN_BYTES) mapping = mapping_new(bytes, true, &data);
        else data = alloc_data(KIND_CELLS, gap + more + cap);
        base = static_cast<Value*>(data);
        std::memcpy(static_cast<void*>(base + gap + more), s->cells(), sizeof(Value) * size_t(s->length));
        s->data = base + gap + more;
        if (mapping) annex->mapping = mapping;
        annex->head_gap = int32_t(gap + more);
    }
    if (uint8_t* old = annex->newline_flags) {
        uint8_t* flags = gc_array_atomic<uint8_t>(size_t(gap + more + cap));
        std::memset(flags, 0, size_t(gap + more + cap));
        std::memcpy(flags + gap + more, old, size_t(s->length));
        annex->newline_flags = flags + gap + more;
    }
    s->capacity = int32_t(cap);
}

}  // namespace

void series_reserve(Series* s, int64_t n) {
    if (s->capacity >= n) return;
    if (n > SERIES_MAX) raise_error("out-of-memory");
    if (const int32_t gap = head_gap(s)) {
        // Room left at the head by removals serves the tail when there is plenty of it.
        if (int64_t(gap) + s->capacity >= n + n / 2) {
            slide_to_base(s);
            return;
        }
    }
    const int64_t cap = grown_capacity(s->capacity, n);
    int32_t gap = head_gap(s);
    if (MappingOwner* owner = series_mapping(s)) {
        // Grows in place, keeping any head room: nothing is copied.
        // (Only cells keep head room.)
        void* base = s->bytes() - size_t(gap) * sizeof(Value);
        mapping_use(owner, data_bytes(s->kind, gap + cap), &base);
        s->data = static_cast<char*>(base) + size_t(gap) * sizeof(Value);
    } else {
        void* data;
        MappingOwner* mapping = nullptr;
        const size_t bytes = data_bytes(s->kind, cap);
        const bool was_inline = series_is_inline(s);
        // The annex that will hold a new mapping's owner is made first, so no allocation (and
        // no collection) comes between the owner's making and its attachment.
        SeriesAnnex* annex = bytes >= MAPPING_MIN_BYTES
                                 ? (was_inline || !s->annex ? gc_new<SeriesAnnex>() : s->annex)
                                 : nullptr;
        if (bytes >= MAPPING_MIN_BYTES)
            mapping = mapping_new(bytes, s->kind == KIND_CELLS, &data);
        else
            data = alloc_data(s->kind, cap);
        // Copy what is in use (text: and its terminator); the rest is undefined until written.
        // The old array is left to the collector: a caller may still hold a pointer into it.
        std::memcpy(data, s->data, data_bytes(s->kind, s->length));
        s->data = data;
        if (was_inline) s->annex = nullptr;  // the field held data bytes until now
        if (mapping) {
            s->annex = annex;
            annex->mapping = mapping;
        }
        if (gap) s->annex->head_gap = 0;  // a new allocation starts at the head
        gap = 0;
    }
    if (uint8_t* old = series_flags(s)) {
        uint8_t* flags = gc_array_atomic<uint8_t>(size_t(gap + cap)) + gap;
        std::memcpy(flags, old, size_t(s->length));
        std::memset(flags + s->length, 0, size_t(cap - s->length));
        s->annex->newline_flags = flags;
    }
    s->capacity = int32_t(cap);
}

SeriesAnnex* series_annex(Series* s) {
    if (series_is_inline(s)) {
        // The annex field holds data: the whole allocated room moves out first.
        const size_t bytes = data_bytes(s->kind, s->capacity);
        void* data = alloc_data(s->kind, s->capacity);
        std::memcpy(data, s->data, bytes);
        s->data = data;
        s->annex = nullptr;
    }
    if (!s->annex) s->annex = gc_new<SeriesAnnex>();
    return s->annex;
}

uint8_t* series_newline_flags(Series* s) {
    assert(s->kind == KIND_CELLS);
    SeriesAnnex* annex = series_annex(s);
    if (!annex->newline_flags) {
        const size_t room = size_t(annex->head_gap) + size_t(s->capacity);
        uint8_t* flags = gc_array_atomic<uint8_t>(room);
        std::memset(flags, 0, room);
        annex->newline_flags = flags + annex->head_gap;
    }
    return annex->newline_flags;
}

void series_append_cell(Series* s, const Value* v, bool newline) {
    assert(s->kind == KIND_CELLS);
    if (s->length >= s->capacity) series_reserve(s, int64_t(s->length) + 1);
    s->cells()[s->length] = *v;
    if (uint8_t* flags = series_flags(s))
        flags[s->length] = newline ? 1 : 0;
    else if (newline)
        series_newline_flags(s)[s->length] = 1;
    s->length++;
}

void series_append_byte(Series* s, uint8_t byte) {
    assert(s->kind != KIND_CELLS);
    if (s->length >= s->capacity) series_reserve(s, int64_t(s->length) + 1);
    s->bytes()[s->length++] = byte;
    if (s->kind == KIND_TEXT) s->bytes()[s->length] = 0;
}

void series_append_bytes(Series* s, const void* bytes, size_t length) {
    assert(s->kind != KIND_CELLS);
    if (length == 0) return;
    series_reserve(s, int64_t(s->length) + int64_t(length));
    std::memmove(s->bytes() + s->length, bytes, length);
    s->length += int32_t(length);
    if (s->kind == KIND_TEXT) s->bytes()[s->length] = 0;
}

void series_resize_range(Series* s, int64_t pos, int64_t remove, int64_t add) {
    pos = std::clamp<int64_t>(pos, 0, s->length);
    remove = std::clamp<int64_t>(remove, 0, s->length - pos);
    const int64_t new_length = int64_t(s->length) - remove + add;
    if (add < 0 || new_length > SERIES_MAX) raise_error("out-of-memory");
    if (s->kind == KIND_CELLS) series_touch(s, pos, remove == add ? add : -1);
    const int64_t delta = add - remove;
    const int64_t tail = s->length - pos - remove;
    // Cells: a change nearer the head than the tail moves the head, into or out of the room
    // kept before it.  Small blocks simply move their tail.
    if (s->kind == KIND_CELLS && delta != 0 && pos < tail && s->length >= HEAD_MOVE_MIN &&
        (delta > 0 || s->capacity + delta >= 1)) {
        if (delta > 0 && head_gap(s) < delta) grow_head(s, delta);
        SeriesAnnex* annex = series_annex(s);
        Value* cells = s->cells();
        Value* moved = cells - delta;
        std::memmove(static_cast<void*>(moved), cells, sizeof(Value) * size_t(pos));
        // Cells given back to the room are cleared, so they keep nothing alive.
        if (delta < 0) std::memset(static_cast<void*>(cells), 0, sizeof(Value) * size_t(-delta));
        if (uint8_t* flags = annex->newline_flags) {
            std::memmove(flags - delta, flags, size_t(pos));
            std::memset(flags - delta + pos, 0, size_t(add));
            annex->newline_flags = flags - delta;
        }
        s->data = moved;
        annex->head_gap -= int32_t(delta);
        s->capacity += int32_t(delta);
        s->length = int32_t(new_length);
        return;
    }
    if (new_length > s->capacity) series_reserve(s, new_length);
    if (s->kind == KIND_CELLS) {
        std::memmove(static_cast<void*>(s->cells() + pos + add), s->cells() + pos + remove,
                     size_t(tail) * sizeof(Value));
        if (uint8_t* flags = series_flags(s)) {
            std::memmove(flags + pos + add, flags + pos + remove, size_t(tail));
            std::memset(flags + pos, 0, size_t(add));
        }
    } else {
        std::memmove(s->bytes() + pos + add, s->bytes() + pos + remove, size_t(tail));
    }
    s->length = int32_t(new_length);
    if (s->kind == KIND_TEXT) s->bytes()[s->length] = 0;
}

void series_insert(Series* s, int64_t position, const Value* v) {
    position = std::clamp<int64_t>(position, 0, s->length);
    series_resize_range(s, position, 0, 1);
    if (s->kind == KIND_CELLS) {
        s->cells()[position] = *v;
    } else {
        uint8_t b = v->type == T_INTEGER ? uint8_t(v->p.integer) : v->p.chr;
        s->bytes()[position] = b;
    }
}

int32_t series_remove(Series* s, int64_t position, int64_t count) {
    if (position < 0) position = 0;
    if (position > s->length) return s->length;
    if (count > s->length - position) count = s->length - position;
    if (count <= 0) return s->length;
    series_resize_range(s, position, count, 0);
    return s->length;
}

void series_set_newline(Series* s, int64_t position, bool flag) {
    if (s->kind != KIND_CELLS) return;
    if (position < 0 || position >= s->length) return;
    if (flag)
        series_newline_flags(s)[position] = 1;
    else if (uint8_t* flags = series_flags(s))
        flags[position] = 0;
}

void series_set_length(Series* s, int32_t length) {
    assert(length >= 0 && length <= s->capacity);
    if (length < s->length && s->kind == KIND_CELLS) series_touch(s, length, -1);
    s->length = length;
    if (s->kind == KIND_TEXT) s->bytes()[length] = 0;
}

void series_discard(Series* s) {
    MappingOwner* owner = series_mapping(s);
    if (!owner) return;  // heap data: the collector takes it back as usual
    series_touch(s, 0, -1);
    s->annex->mapping = nullptr;
    s->annex->head_gap = 0;
    s->data = alloc_data(s->kind, 1);
    s->capacity = 1;
    series_set_length(s, 0);
    mapping_discard(owner);
}

Series* series_copy(const Series* s, int64_t from, int64_t count) {
    from = std::clamp<int64_t>(from, 0, s->length);
    count = std::clamp<int64_t>(count, 0, s->length - from);
    Series* c = series_new(s->kind, int32_t(count));
    if (s->kind == KIND_CELLS) {
        std::memcpy(c->cells(), s->cells() + from, size_t(count) * sizeof(Value));
        const uint8_t* flags = series_flags(s);
        if (flags && std::memchr(flags + from, 1, size_t(count)))
            std::memcpy(series_newline_flags(c), flags + from, size_t(count));
        if (from + count == s->length) c->tail_newline = s->tail_newline;
        if (from == 0 && series_source(s))  // a copy from the head keeps the element lines
            series_annex(c)->source = series_source(s);
    } else {
        std::memcpy(c->bytes(), s->bytes() + from, size_t(count));
    }
    series_set_length(c, int32_t(count));
    return c;
}

}  // namespace vemla
