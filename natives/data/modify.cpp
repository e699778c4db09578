// Series modification: insert, append, change, remove, clear, copy, reverse, trim, uppercase,
// lowercase, split, replace, join, rejoin, reform, the file-name natives split-path, dirize and
// suffix?, and new-line, new-line?, entab, detab.  insert, append, change, remove, clear,
// reverse, entab and detab work in place on the shared series, so every value on that series
// sees the change; the others build new values.
//
// Every insertion or removal moves the tail of the series once: material is prepared first
// (a block spliced into itself is snapshotted, text is formed completely), then one gap is
// opened or closed and filled.
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "core/typeops.hpp"
#include "eval/call.hpp"
#include "eval/control.hpp"
#include "eval/eval.hpp"
#include "eval/natives.hpp"
#include "natives/data/bitset.hpp"
#include "natives/data/compare.hpp"
#include "natives/data/search.hpp"
#include "natives/data/series_hooks.hpp"
#include "natives/data/series_util.hpp"
#include "syntax/mold.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

namespace vemla {

ByteRun form_bytes(const Value* v) {
    if (is_any_string(v->type) && v->type != T_TAG) return series_bytes(v);
    if (v->type == T_CHAR) return one_byte(v->p.chr);
    if (v->type == T_INTEGER) {
        // The digits mold writes, without a text to hold them: callers copy a run before they
        // form anything else.
        static char digits[24];
        const char* end = std::to_chars(digits, digits + sizeof digits, v->p.integer).ptr;
        return {reinterpret_cast<const uint8_t*>(digits), size_t(end - digits)};
    }
    size_t n = 0;
    const char* text = mold_to_text(v, FORM, &n);
    return {reinterpret_cast<const uint8_t*>(text), n};
}

namespace {

// ---- gaps -----------------------------------------------------------------------------------

// Replaces `remove` elements at `pos` by room for `add` elements, moving the tail once.  The
// new cells are left as they were (the caller fills them); their new-line bytes are cleared.
// A text series stays terminated.  Blocks go through series_resize_range, which moves the
// shorter side of a change (the head, near the head of a long block).
void resize_range(Series* s, int32_t pos, int32_t remove, int64_t add) {
    if (s->kind == KIND_CELLS) {
        try {
            series_resize_range(s, pos, remove, add);
        } catch (const std::bad_alloc&) {
            raise_error("out-of-memory");
        }
        return;
    }
    if (pos < 0) pos = 0;
    if (pos > s->length) pos = s->length;
    if (remove > s->length - pos) remove = s->length - pos;
    if (remove < 0) remove = 0;
    int64_t new_length = int64_t(s->length) - remove + add;
    if (add < 0 || new_length > SERIES_MAX) raise_error("out-of-memory");
    if (new_length > s->capacity) {
        // A request the machine cannot hold is a language error, not the end of the program.
        try {
            series_reserve(s, new_length);
        } catch (const std::bad_alloc&) {
            raise_error("out-of-memory");
        }
    }
    size_t tail = size_t(s->length - pos - remove);
    if (s->kind == KIND_CELLS) {
        std::memmove(static_cast<void*>(s->cells() + pos + add), s->cells() + pos + remove,
                     tail * sizeof(Value));
        if (uint8_t* flags = series_flags(s)) {
            std::memmove(flags + pos + add, flags + pos + remove, tail);
            std::memset(flags + pos, 0, size_t(add));
        }
    } else {
        std::memmove(s->bytes() + pos + add, s->bytes() + pos + remove, tail);
    }
    s->length = int32_t(new_length);
    if (s->kind == KIND_TEXT) s->bytes()[s->length] = 0;
}

// ---- material to insert ---------------------------------------------------------------------

// Cells to put into a block: a block's elements (with their new-line flags) or one value.
// Elements that come from the target series itself are snapshotted first, so that a block
// spliced into itself inserts what it held before the insertion began.
struct CellRun {
    const Value* cells;
    const uint8_t* flags;  // null: all clear
    int32_t count;
};

CellRun cell_material(const Value* target, const Value* value, bool only, bool keep_flags,
                      const Value* part) {
    if (only || value->type != T_BLOCK) return {value, nullptr, 1};
    const Series* src = value->p.series;
    int32_t from = clamped_index(value);
    int32_t n = src->length - from;
    if (part) n = part_clamped(value, part);
    const uint8_t* src_flags = series_flags(src);
    keep_flags = keep_flags && src_flags;  // a series without flags has none set
    if (src != target->p.series) {
        return {src->cells() + from, keep_flags ? src_flags + from : nullptr, n};
    }
    Value* cells = gc_array<Value>(size_t(n));
    std::memcpy(static_cast<void*>(cells), src->cells() + from, sizeof(Value) * size_t(n));
    uint8_t* flags = nullptr;
    if (keep_flags) {
        flags = gc_array_atomic<uint8_t>(size_t(n));
        std::memcpy(flags, src_flags + from, size_t(n));
    }
    return {cells, flags, n};
}

void fill_cells(Series* s, int32_t pos, const CellRun& run) {
    std::memcpy(static_cast<void*>(s->cells() + pos), run.cells, sizeof(Value) * size_t(run.count));
    if (run.flags && (series_flags(s) || std::memchr(run.flags, 1, size_t(run.count))))
        std::memcpy(series_newline_flags(s) + pos, run.flags, size_t(run.count));
}

// The text a value adds to a string: a block's elements formed and concatenated, any other
// value formed.  With `part`, a series value contributes only its first N elements.
ByteRun text_material(const Value* value, const Value* part) {
    if (value->type == T_BLOCK) {
        const Series* src = value->p.series;
        int32_t from = clamped_index(value);
        int32_t n = part ? part_clamped(value, part) : src->length - from;
        Series* out = series_new(KIND_TEXT, 32);
        for (int32_t i = 0; i < n && from + i < src->length; i++) {
            ByteRun r = form_bytes(src->cells() + from + i);
            series_append_bytes(out, r.bytes, r.length);
        }
        return {out->bytes(), size_t(out->length)};
    }
    ByteRun r = form_bytes(value);
    if (part && is_byte_series(value->type) && value->type != T_TAG)
        r.length = size_t(part_clamped(value, part));
    return r;
}

// The bytes a value adds to a binary: a binary's or a text's bytes from its index, a char's
// byte, the form-mode text of anything else.
ByteRun binary_material(const Value* value, const Value* part) {
    if (is_byte_series(value->type)) {
        ByteRun r = series_bytes(value);
        if (part) r.length = size_t(part_clamped(value, part));
        return r;
    }
    if (value->type == T_CHAR) return one_byte(value->p.chr);
    return form_bytes(value);
}

// Material copied into a byte series that may be the source itself: snapshot it.
ByteRun stable_bytes(const Series* target, ByteRun r) {
    const uint8_t* base = target->bytes();
    if (r.length && r.bytes >= base && r.bytes < base + target->capacity + 1) {
        uint8_t* copy = static_cast<uint8_t*>(gc_alloc_atomic(r.length));
        std::memcpy(copy, r.bytes, r.length);
        r.bytes = copy;
    }
    return r;
}

// The repetition count of /dup: 1 without it (or without an integer count), else the count,
// 0 when negative.
int64_t dup_count(const Value* dup, const Value* c) {
    if (!value_is_true(dup)) return 1;
    if (c->type != T_INTEGER) return 1;
    return c->p.integer < 0 ? 0 : c->p.integer;
}

int64_t checked_total(int64_t unit, int64_t times) {
    if (unit == 0 || times == 0) return 0;
    if (times > SERIES_MAX / unit) raise_error("out-of-memory");
    return unit * times;
}

// ---- insert ---------------------------------------------------------------------------------

static_assert(arg_append::SPEC == arg_insert::SPEC, "insert_native reads append's vector");

// Inserts into a series at `pos` and returns the position after the material (a binary
// returns `pos`).  Returns false for a target that takes no insertion.
bool insert_at(const Value* args, const Value* target, int32_t pos, Value* result) {
    const Value* value = &args[arg_insert::value];
    const Value* part = value_is_true(&args[arg_insert::part]) ? &args[arg_insert::range] : nullptr;
    int64_t times = dup_count(&args[arg_insert::dup], &args[arg_insert::count]);
    Series* s = target->p.series;
    if (pos > s->length) pos = s->length;
    *result = *target;
    if (is_cell_series(target->type)) {
        bool only = value_is_true(&args[arg_insert::only]);
        CellRun run = cell_material(target, value, only, true, part);
        int64_t total = checked_total(run.count, times);
        resize_range(s, pos, 0, total);
        if (total > 0)
            for (int64_t k = 0; k < times; k++) fill_cells(s, int32_t(pos + k * run.count), run);
        result->index = int32_t(pos + total);
        return true;
    }
    if (is_byte_series(target->type)) {
        bool binary = target->type == T_BINARY;
        ByteRun r = stable_bytes(s, binary ? binary_material(value, part) : text_material(value, part));
        int64_t total = checked_total(int64_t(r.length), times);
        resize_range(s, pos, 0, total);
        if (total > 0)
            for (int64_t k = 0; k < times; k++)
                std::memcpy(s->bytes() + pos + k * int64_t(r.length), r.bytes, r.length);
        result->index = int32_t(binary ? pos : pos + total);
        return true;
    }
    return false;
}

void insert_native(Value* result, Value* args, bool at_tail) {
    const Value* target = &args[arg_insert::series];
    if (value_is_port(target)) {
        if (auto insert = type_ops(T_PORT).insert) insert(result, args, arg_insert::SLOTS);
        else *result = *target;
        return;
    }
    if (!is_cell_series(target->type) && !is_byte_series(target->type)) {
        *result = *target;
        return;
    }
    int32_t pos = at_tail ? target->p.series->length : clamped_index(target);
    insert_at(args, target, pos, result);
    if (at_tail) {
        *result = *target;
        result->index = 0;
    }
}

// ---- change ---------------------------------------------------------------------------------

void change_native(Value* result, Value* args) {
    const Value* target = &args[arg_change::series];
    const Value* value = &args[arg_change::value];
    *result = *target;
    if (!is_cell_series(target->type) && !is_byte_series(target->type)) return;
    Series* s = target->p.series;
    int32_t pos = clamped_index(target);
    const bool part = value_is_true(&args[arg_change::part]);
    int32_t n = part ? part_clamped(target, &args[arg_change::range])
                     : std::min(1, s->length - pos);
    if (is_cell_series(target->type)) {
        int64_t times = dup_count(&args[arg_change::dup], &args[arg_change::count]);
        bool only = value_is_true(&args[arg_change::only]);
        CellRun run = cell_material(target, value, only, false, nullptr);
        for (int64_t k = 0; k < times; k++) {
            int32_t cut = std::min(n, s->length - pos);
            if (cut == 0 && run.count == 0) break;  // nothing left to change
            resize_range(s, pos, cut, run.count);
            fill_cells(s, pos, run);
            pos += run.count;
        }
        result->index = pos;
        return;
    }
    bool binary = target->type == T_BINARY;
    ByteRun r = stable_bytes(s, binary ? binary_material(value, nullptr) : text_material(value, nullptr));
    resize_range(s, pos, n, int64_t(r.length));
    if (r.length) std::memcpy(s->bytes() + pos, r.bytes, r.length);
    result->index = pos + int32_t(r.length);
}

// ---- remove, clear --------------------------------------------------------------------------

bool removable(uint32_t t) { return is_byte_series(t) || is_cell_series(t); }

// ---- copy -----------------------------------------------------------------------------------

// A copy through the row of `type` (image!, struct!, library!, or T_PORT for a port); the value
// itself when the subsystem that defines the type gives no copy.
void copy_host_value(Value* result, uint32_t type, const Value* v, const Value* part) {
    if (auto copy = type_ops(type).copy) copy(result, v, part);
    else *result = *v;
}

void copy_bitset(Value* result, const Value* v) {
    value_bitset(result);
    const Series* src = v->p.series;
    Series* dst = result->p.series;
    size_t n = size_t(std::min(src->length, dst->length));
    std::memcpy(dst->bytes(), src->bytes(), n);
}

// A new object with the same parent and the same fields and values; its `self` is the new
// object.
void copy_object(Value* result, const Value* v) {
    static Symbol* const self = intern("self");
    const Context* c = v->p.context;
    Context* n = context_new(c->parent);
    value_object(result, n);
    for (int32_t i = 0; i < c->count; i++) {
        const Value* val = c->values + i;
        if (same_word(c->names[i], self) && val->type == T_OBJECT && val->p.context == c) val = result;
        context_append(n, c->names[i], val);
    }
}

// A new series of the value's datatype holding `n` elements from its index.  The closing
// new-line flag is not copied.
void copy_series(Value* result, const Value* v, int32_t n) {
    Series* c = series_copy(v->p.series, clamped_index(v), n);
    c->tail_newline = 0;
    value_series(result, v->type, c, 0);
}

inline bool copied_deep(uint32_t t) {
    return is_byte_series(t) || is_any_block(t) || t == T_BITSET || t == T_IMAGE || t == T_OBJECT;
}

// copy/deep of a block: every series, image, bitset and object inside, at any depth, is new.
// Blocks are walked with a work list instead of recursion; a block met again (a block that
// contains itself, or one held twice) maps to the same copy, so the copy has the same shape.
void copy_deep_block(Value* result, const Value* v, int32_t n) {
    struct Key {
        const Series* s;
        int32_t index;
        bool operator==(const Key& o) const { return s == o.s && index == o.index; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            return std::hash<const void*>()(k.s) ^ (size_t(uint32_t(k.index)) * 0x9e3779b97f4a7c15ull);
        }
    };
    copy_series(result, v, n);
    // Copies are referenced from their parent's cells (scanned memory) as soon as they are
    // made, so the map and the work list may hold them in ordinary memory.
    std::unordered_map<Key, Series*, KeyHash> done;
    std::vector<Series*> work;
    if (n == remaining(v)) done[{v->p.series, clamped_index(v)}] = result->p.series;
    work.push_back(result->p.series);
    while (!work.empty()) {
        Series* s = work.back();
        work.pop_back();
        for (int32_t i = 0; i < s->length; i++) {
            Value* cell = s->cells() + i;
            uint32_t t = cell->type;
            if (!copied_deep(t)) continue;
            if (is_any_block(t)) {
                Key key{cell->p.series, clamped_index(cell)};
                auto it = done.find(key);
                if (it != done.end()) {
                    cell->p.series = it->second;
                    cell->index = 0;
                    continue;
                }
                Value c;
                copy_series(&c, cell, remaining(cell));
                c.binding = cell->binding;
                *cell = c;
                done[key] = c.p.series;
                work.push_back(c.p.series);
            } else if (is_byte_series(t)) {
                Value c;
                copy_series(&c, cell, remaining(cell));
                *cell = c;
            } else if (t == T_BITSET) {
                Value c;
                copy_bitset(&c, cell);
                *cell = c;
            } else if (t == T_IMAGE) {
                Value c;
                copy_host_value(&c, T_IMAGE, cell, nullptr);
                *cell = c;
            } else if (!value_is_port(cell)) {
                Value c;
                copy_object(&c, cell);
                *cell = c;
            }
        }
    }
}

void copy_native(Value* result, const Value* args) {
    const Value* v = &args[arg_copy::value];
    const Value* part = value_is_true(&args[arg_copy::part]) ? &args[arg_copy::range] : nullptr;
    bool deep = value_is_true(&args[arg_copy::deep]);
    if (is_byte_series(v->type) || is_any_block(v->type)) {
        int32_t n = part ? part_clamped(v, part) : remaining(v);
        if (deep && is_any_block(v->type)) copy_deep_block(result, v, n);
        else copy_series(result, v, n);
        if (is_any_path(v->type)) result->binding = v->binding;
        return;
    }
    switch (v->type) {
        case T_OBJECT:
            if (value_is_port(v)) {
                copy_host_value(result, T_PORT, v, part);
                return;
            }
            copy_object(result, v);
            return;
        case T_IMAGE:
        case T_LIBRARY:
        case T_STRUCT: copy_host_value(result, v->type, v, part); return;
        case T_BITSET: copy_bitset(result, v); return;
        default: *result = *v; return;
    }
}

// ---- reverse --------------------------------------------------------------------------------

void reverse_native(Value* result, const Value* args) {
    const Value* v = &args[arg_reverse::value];
    *result = *v;
    if (v->type == T_PAIR) {
        value_pair(result, v->p.pair.y, v->p.pair.x);
        return;
    }
    if (v->type == T_TUPLE) {
        uint8_t c[MAX_TUPLE];
        uint32_t n = std::min<uint32_t>(v->extra, MAX_TUPLE);
        for (uint32_t i = 0; i < n; i++) c[i] = v->p.tuple[n - 1 - i];
        value_tuple_n(result, c, int(n));
        return;
    }
    if (!is_byte_series(v->type) && !is_cell_series(v->type) && v->type != T_IMAGE) return;
    int64_t length = nav_length(v);
    int64_t from = std::clamp<int64_t>(v->index, 0, length);
    int64_t n = length - from;
    if (value_is_true(&args[arg_reverse::part])) {
        const Value* range = &args[arg_reverse::range];
        if (v->type == T_IMAGE) {
            bool ok;
            int32_t k = arg_int32(range, &ok);
            if (ok) n = std::clamp<int64_t>(k, 0, n);
        } else {
            n = part_clamped(v, range);
        }
    }
    if (n < 2) return;
    if (v->type == T_IMAGE) {
        uint32_t* px = reinterpret_cast<uint32_t*>(v->p.image->pixels) + from;
        std::reverse(px, px + n);
        image_changed(v->p.image);
    } else if (is_cell_series(v->type)) {
        // Whole cells swap; the new-line flags stay with their positions.
        series_touch(v->p.series, from, n);
        Value* cells = v->p.series->cells() + from;
        std::reverse(cells, cells + n);
    } else {
        uint8_t* bytes = v->p.series->bytes() + from;
        std::reverse(bytes, bytes + n);
    }
}

// ---- trim -----------------------------------------------------------------------------------

inline bool is_blank(uint8_t c) { return c == ' ' || c == '\t'; }
inline bool is_white(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void trim_native(Value* result, const Value* args) {
    const Value* v = &args[arg_trim::series];
    if (v->type != T_STRING) {
        *result = *v;
        return;
    }
    ByteRun in = series_bytes(v);
    const uint8_t* b = in.bytes;
    size_t n = in.length;
    Series* out = series_new(KIND_TEXT, int32_t(n));
    bool set[256] = {};
    set[' '] = set['\t'] = set['\r'] = set['\n'] = true;

    if (value_is_true(&args[arg_trim::all]) || value_is_true(&args[arg_trim::with])) {
        if (value_is_true(&args[arg_trim::with])) {
            const Value* w = &args[arg_trim::str];
            if (w->type == T_CHAR) set[w->p.chr] = true;
            else if (is_byte_series(w->type)) {
                ByteRun r = series_bytes(w);
                for (size_t i = 0; i < r.length; i++) set[r.bytes[i]] = true;
            }
        }
        for (size_t i = 0; i < n; i++)
            if (!set[b[i]]) out->bytes()[out->length++] = b[i];
    } else if (value_is_true(&args[arg_trim::auto_])) {
        // Leading blank lines go; the first remaining line's indent is removed from each line.
        size_t pos = 0;
        for (;;) {
            size_t i = pos;
            while (i < n && (is_blank(b[i]) || b[i] == '\r')) i++;
            if (i < n && b[i] == '\n') pos = i + 1;
            else {
                if (i == n) pos = n;
                break;
            }
        }
        size_t indent = 0;
        while (pos + indent < n && is_blank(b[pos + indent])) indent++;
        size_t i = pos;
        while (i < n) {
            size_t skipped = 0;
            while (i < n && skipped < indent && is_blank(b[i])) i++, skipped++;
            while (i < n && b[i] != '\n') out->bytes()[out->length++] = b[i++];
            if (i < n) out->bytes()[out->length++] = b[i++];
        }
    } else if (!value_is_true(&args[arg_trim::lines])) {
        bool head = value_is_true(&args[arg_trim::head]);
        bool tail = value_is_true(&args[arg_trim::tail]);
        if (!head && !tail) head = tail = true;
        size_t from = 0, to = n;
        if (head)
            while (from < to && is_white(b[from])) from++;
        if (tail)
            while (to > from && is_white(b[to - 1])) to--;
        std::memcpy(out->bytes(), b + from, to - from);
        out->length = int32_t(to - from);
    } else {
        // Every run of white space becomes one space; runs at either end go.
        bool pending = false;
        for (size_t i = 0; i < n; i++) {
            if (is_white(b[i])) {
                pending = out->length > 0;
                continue;
            }
            if (pending) out->bytes()[out->length++] = ' ';
            pending = false;
            out->bytes()[out->length++] = b[i];
        }
    }
    series_set_length(out, out->length);
    value_series(result, T_STRING, out, 0);
}

// ---- case -----------------------------------------------------------------------------------

static_assert(arg_lowercase::SPEC == arg_uppercase::SPEC, "case_native reads both vectors");

void case_native(Value* result, const Value* args, bool upper) {
    const Value* v = &args[arg_uppercase::string];
    if (v->type == T_CHAR) {
        value_char(result, upper ? upper_byte(v->p.chr) : fold_byte(v->p.chr));
        return;
    }
    if (v->type != T_STRING) {
        *result = *v;
        return;
    }
    copy_series(result, v, remaining(v));
    Series* s = result->p.series;
    int64_t n = s->length;
    if (value_is_true(&args[arg_uppercase::part]))
        n = std::clamp<int64_t>(part_count(v, &args[arg_uppercase::range], n), 0, s->length);
    uint8_t* b = s->bytes();
    for (int64_t i = 0; i < n; i++) b[i] = upper ? upper_byte(b[i]) : fold_byte(b[i]);
}

// ---- split ----------------------------------------------------------------------------------

void split_native(Value* result, const Value* args) {
    const Value* v = &args[arg_split::series];
    const Value* d = &args[arg_split::delimiter];
    value_block(result);
    if (v->type != T_STRING) return;
    uint8_t delim = ' ';
    if (d->type == T_CHAR) delim = d->p.chr;
    else if (d->type == T_STRING && remaining(d) > 0) delim = series_bytes(d).bytes[0];
    ByteRun in = series_bytes(v);
    // The block is made for exactly its pieces (one more than the delimiters), so that many
    // small rows cost no spare cells.  Pieces are made from the bytes as they are now.
    int64_t pieces = 1;
    for (size_t i = 0; i < in.length; i++) pieces += in.bytes[i] == delim;
    value_block_n(result, T_BLOCK, int32_t(std::min<int64_t>(pieces, SERIES_MAX)));
    size_t start = 0;
    for (size_t i = 0;; i++) {
        if (i == in.length || in.bytes[i] == delim) {
            Value piece;
            value_text(&piece, T_STRING, reinterpret_cast<const char*>(in.bytes + start), i - start);
            series_append_cell(result->p.series, &piece, false);
            start = i + 1;
            if (i >= in.length) break;
        }
    }
}

// ---- replace --------------------------------------------------------------------------------

// replace target search replacement /all /case /tail
void replace_native(Value* result, const Value* args) {
    const Value* target = &args[arg_replace::target];
    const Value* search = &args[arg_replace::search];
    const Value* replacement = &args[arg_replace::replace];
    bool all = value_is_true(&args[arg_replace::all]);
    bool case_sensitive = value_is_true(&args[arg_replace::case_]);
    bool to_tail = value_is_true(&args[arg_replace::tail]);
    *result = *target;
    bool cells = is_cell_series(target->type);
    if (!cells && !is_byte_series(target->type)) return;
    Series* s = target->p.series;
    // A search value on the target's own series would change under the replacements.
    Value search_copy;
    if (has_series(search->type) && search->type != T_BITSET && search->p.series == s) {
        copy_series(&search_copy, search, remaining(search));
        search = &search_copy;
    }

    // What is searched for, and how long a match is.
    SearchPattern pattern;
    Value search_text;
    if (cells) {
        pattern = block_pattern(search, false);
    } else {
        const Value* p = search;
        if (!is_byte_series(search->type) && search->type != T_CHAR && search->type != T_BITSET) {
            search_text = form_string(search);
            p = &search_text;
        }
        pattern = text_pattern(p, target->type == T_BINARY);
    }
    if (!pattern.valid || pattern.length == 0) return;  // an empty search never ends a loop

    int32_t pos = clamped_index(target);
    int32_t after_last = -1;
    while (pos <= s->length) {
        Value at = *target;
        at.index = pos;
        FindOptions opt;
        opt.case_sensitive = case_sensitive;
        int64_t end;
        int64_t found = cells ? find_in_block(&at, pattern, opt, &end)
                              : find_in_bytes(&at, pattern, opt, &end);
        if (found < 0) break;
        // The replacement value; a function is called (with the series at the match) first.
        Value with = *replacement;
        if (replacement->type == T_FUNCTION) {
            at.index = int32_t(found);
            call_with_values(&with, replacement->p.function, &at, 1);
            if (stop_state != STOP_NONE) return;
        }
        ArgFrame frame(arg_change::SLOTS);  // change/part at the match
        Value* cargs = frame.cells();
        cargs[arg_change::series] = *target;
        cargs[arg_change::series].index = int32_t(found);
        cargs[arg_change::value] = with;
        value_logic(&cargs[arg_change::part], true);
        value_integer(&cargs[arg_change::range], end - found);
        Value changed;
        change_native(&changed, cargs);
        pos = changed.index;
        after_last = pos;
        if (!all) break;
    }
    if (to_tail && after_last >= 0) result->index = after_last;
}

// ---- join, rejoin, reform -------------------------------------------------------------------

// Appends `value` to the tail of `target` as append does (blocks splice).
void append_value(const Value* target, const Value* value) {
    ArgFrame frame(arg_append::SLOTS);
    Value* cargs = frame.cells();
    cargs[arg_append::series] = *target;
    cargs[arg_append::value] = *value;
    Value ignored;
    insert_native(&ignored, cargs, true);
}

// A copy of a series value (from its index), or a new string of any other value's form text.
void copy_or_form(Value* out, const Value* v) {
    if (is_byte_series(v->type) || is_cell_series(v->type)) copy_series(out, v, remaining(v));
    else *out = form_string(v);
}

void join_native(Value* result, const Value* args) {
    const Value* value = &args[arg_join::value];
    const Value* last = &args[arg_join::rest];
    if (is_any_string(value->type) && last->type != T_BLOCK && last->type != T_PAREN) {
        // Text joined with one value that needs no reducing (`join "s" i`): the new text is
        // made at its final size, holding what the copy and the append below would.
        const ByteRun head = series_bytes(value);
        const ByteRun tail = text_material(last, nullptr);
        const int64_t total = int64_t(head.length) + int64_t(tail.length);
        if (total > SERIES_MAX) raise_error("out-of-memory");
        Series* c = series_new(KIND_TEXT, int32_t(total));
        std::memcpy(c->bytes(), head.bytes, head.length);
        std::memcpy(c->bytes() + head.length, tail.bytes, tail.length);
        series_set_length(c, int32_t(total));
        value_series(result, value->type, c, 0);
        return;
    }
    copy_or_form(result, value);  // before the rest is reduced, which may change the value
    Value rest;
    reduce_value(&rest, last);
    append_value(result, &rest);
}

void rejoin_native(Value* result, const Value* args) {
    const Value* block = &args[arg_rejoin::block];
    if (block->type != T_BLOCK) {
        *result = form_string(block);
        return;
    }
    Value values;
    reduce_value(&values, block);
    const Series* s = values.p.series;
    if (s->length == 0) {
        value_block(result);
        return;
    }
    copy_or_form(result, s->cells());
    for (int32_t i = 1; i < s->length; i++) append_value(result, s->cells() + i);
}

// ---- file names -----------------------------------------------------------------------------

void split_path_native(Value* result, const Value* v) {
    value_block(result);
    if (v->type != T_FILE && v->type != T_STRING) return;
    ByteRun t = series_bytes(v);
    const char* text = reinterpret_cast<const char*>(t.bytes);
    size_t slash = t.length;
    for (size_t i = t.length; i > 0; i--)
        if (text[i - 1] == '/') {
            slash = i - 1;
            break;
        }
    Value dir, file;
    if (slash == t.length) {
        value_text(&dir, T_FILE, "./", 2);
        value_text(&file, T_FILE, text, t.length);
    } else {
        value_text(&dir, T_FILE, text, std::min<size_t>(slash + 1, 4095));
        value_text(&file, T_FILE, text + slash + 1, t.length - slash - 1);
    }
    series_append_cell(result->p.series, &dir, false);
    series_append_cell(result->p.series, &file, false);
}

void dirize_native(Value* result, const Value* v) {
    if (v->type != T_FILE && v->type != T_URL && v->type != T_STRING) {
        *result = *v;
        return;
    }
    ByteRun t = series_bytes(v);
    size_t n = std::min<size_t>(t.length, 4090);
    value_text(result, v->type, reinterpret_cast<const char*>(t.bytes), n);
    if (n == 0 || t.bytes[n - 1] != '/') series_append_byte(result->p.series, '/');
}

void suffix_native(Value* result, const Value* v) {
    if (v->type != T_FILE && v->type != T_URL && v->type != T_STRING) return;
    ByteRun t = series_bytes(v);
    for (size_t i = t.length; i > 0; i--) {
        uint8_t c = t.bytes[i - 1];
        if (c == '/') return;
        if (c == '.') {
            value_text(result, T_FILE, reinterpret_cast<const char*>(t.bytes + i - 1), t.length - i + 1);
            return;
        }
    }
}

// ---- new-line, entab, detab -----------------------------------------------------------------

// new-line block value /all /skip size: sets or clears the line-break marker before the
// element at the position (every element with /all, every size-th with /skip).
void new_line_native(Value* result, const Value* args) {
    const Value* v = &args[arg_new_line::block];
    *result = *v;
    if (!is_cell_series(v->type)) return;
    Series* s = v->p.series;
    bool on = value_is_true(&args[arg_new_line::value]);
    int64_t step = 0;
    if (value_is_true(&args[arg_new_line::all])) step = 1;
    if (value_is_true(&args[arg_new_line::skip])) {
        int32_t k = arg_int32(&args[arg_new_line::size]);
        step = k > 0 ? k : 1;
    }
    int64_t i = clamped_index(v);
    if (step == 0) {
        series_set_newline(s, i, on);
        return;
    }
    for (; i < s->length; i += step) series_set_newline(s, i, on);
}

static_assert(arg_detab::SPEC == arg_entab::SPEC, "tab_size reads both vectors");

int32_t tab_size(const Value* args) {
    if (!value_is_true(&args[arg_entab::size])) return 4;
    int32_t n = arg_int32(&args[arg_entab::number]);
    return n < 1 ? 1 : (n > 1024 ? 1024 : n);
}

// Replaces the text from the value's index by `out`.
void replace_text_from_index(const Value* v, const Series* out) {
    Series* s = v->p.series;
    int32_t from = clamped_index(v);
    resize_range(s, from, s->length - from, out->length);
    std::memcpy(s->bytes() + from, out->bytes(), size_t(out->length));
}

// detab string /size number: every tab becomes spaces up to the next tab stop.
void detab_native(Value* result, const Value* args) {
    const Value* v = &args[arg_detab::string];
    *result = *v;
    if (!is_any_string(v->type)) return;
    int32_t size = tab_size(args);
    ByteRun in = series_bytes(v);
    Series* out = series_new(KIND_TEXT, int32_t(in.length));
    int64_t column = 0;
    for (size_t i = 0; i < in.length; i++) {
        uint8_t c = in.bytes[i];
        if (c == '\t') {
            int64_t spaces = size - column % size;
            for (int64_t k = 0; k < spaces; k++) series_append_byte(out, ' ');
            column += spaces;
            continue;
        }
        series_append_byte(out, c);
        column = c == '\n' ? 0 : column + 1;
    }
    replace_text_from_index(v, out);
}

// entab string /size number: the leading white space of each line becomes tabs, one per full
// tab stop, and the spaces left over.
void entab_native(Value* result, const Value* args) {
    const Value* v = &args[arg_entab::string];
    *result = *v;
    if (!is_any_string(v->type)) return;
    int32_t size = tab_size(args);
    ByteRun in = series_bytes(v);
    Series* out = series_new(KIND_TEXT, int32_t(in.length));
    auto put = [out](uint8_t c) { series_append_byte(out, c); };
    size_t i = 0;
    while (i < in.length) {
        int64_t column = 0;
        while (i < in.length && is_blank(in.bytes[i])) {
            column = in.bytes[i] == '\t' ? (column / size + 1) * size : column + 1;
            i++;
        }
        for (int64_t k = 0; k < column / size; k++) put('\t');
        for (int64_t k = 0; k < column % size; k++) put(' ');
        while (i < in.length && in.bytes[i] != '\n') put(in.bytes[i++]);
        if (i < in.length) put(in.bytes[i++]);
    }
    replace_text_from_index(v, out);
}

}  // namespace

// ---- natives --------------------------------------------------------------------------------

VEMLA_NATIVE(insert, "series value /part range /only /dup count") {
    const Value* target = &args[arg_insert::series];
    if (target->type == T_BITSET) {  // a set: the characters join it
        *result = *target;
        bitset_insert(result, &args[arg_insert::value]);
        return;
    }
    insert_native(result, args, false);
}

VEMLA_NATIVE(append, "series value /part range /only /dup count") {
    const Value* target = &args[arg_append::series];
    if (target->type == T_BITSET) {
        *result = *target;
        bitset_insert(result, &args[arg_append::value]);
        return;
    }
    // The forms scripts use in loops, one char onto text or one value onto a block with no
    // /part or /dup, go straight to the series; insert_at would do the same, more slowly.
    const Value* value = &args[arg_append::value];
    if (!value_is_true(&args[arg_append::part]) && !value_is_true(&args[arg_append::dup])) {
        if (is_byte_series(target->type) && value->type == T_CHAR) {
            series_append_byte(target->p.series, value->p.chr);
            *result = *target;
            result->index = 0;
            return;
        }
        if (is_cell_series(target->type) &&
            (value->type != T_BLOCK || value_is_true(&args[arg_append::only]))) {
            series_append_cell(target->p.series, value, false);
            *result = *target;
            result->index = 0;
            return;
        }
    }
    insert_native(result, args, true);
}

VEMLA_NATIVE(change, "series value /part range /only /dup count") { change_native(result, args); }

VEMLA_NATIVE(remove, "series /part range") {
    const Value* v = &args[arg_remove::series];
    const bool part = value_is_true(&args[arg_remove::part]);
    *result = *v;
    if (v->type == T_BITSET) {  // remove/part takes the given characters out of the set
        if (part) bitset_remove(result, &args[arg_remove::range]);
        return;
    }
    if (!removable(v->type)) return;
    int64_t n = part ? part_count(v, &args[arg_remove::range], 1) : 1;
    if (n < 1 || v->index < 0 || v->index >= v->p.series->length) return;
    series_remove(v->p.series, v->index, n);
}

VEMLA_NATIVE(clear, "series") {
    const Value* v = &args[arg_clear::series];
    *result = *v;
    if (v->type == T_BITSET) {
        bitset_clear(result);
        return;
    }
    if (!removable(v->type)) return;
    Series* s = v->p.series;
    if (v->index >= 0 && v->index < s->length) series_set_length(s, v->index);
}

VEMLA_NATIVE(copy, "value /part range /deep") { copy_native(result, args); }

VEMLA_NATIVE(reverse, "value /part range") { reverse_native(result, args); }

VEMLA_NATIVE(trim, "series /head /tail /auto /lines /all /with str") { trim_native(result, args); }

VEMLA_NATIVE(uppercase, "string /part range") { case_native(result, args, true); }

VEMLA_NATIVE(lowercase, "string /part range") { case_native(result, args, false); }

VEMLA_NATIVE(split, "series delimiter") { split_native(result, args); }

VEMLA_NATIVE(replace, "target search replace /all /case /tail") { replace_native(result, args); }

VEMLA_NATIVE(join, "value rest") { join_native(result, args); }

VEMLA_NATIVE(rejoin, "block") { rejoin_native(result, args); }

VEMLA_NATIVE(reform, "value") {
    Value reduced;
    reduce_value(&reduced, &args[arg_reform::value]);
    *result = form_string(&reduced);
}

VEMLA_NATIVE(split_path, "target") { split_path_native(result, &args[arg_split_path::target]); }

VEMLA_NATIVE(dirize, "path") { dirize_native(result, &args[arg_dirize::path]); }

VEMLA_NATIVE(suffix_q, "path") { suffix_native(result, &args[arg_suffix_q::path]); }

VEMLA_NATIVE(new_line, "block value /all /skip size") { new_line_native(result, args); }

VEMLA_NATIVE(new_line_q, "block") {
    const Value* v = &args[arg_new_line_q::block];
    value_logic(result, is_cell_series(v->type) && series_get_newline(v->p.series, v->index));
}

VEMLA_NATIVE(entab, "string /size number") { entab_native(result, args); }

VEMLA_NATIVE(detab, "string /size number") { detab_native(result, args); }

}  // namespace vemla
