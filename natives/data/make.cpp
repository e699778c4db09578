// `make`: new values from a datatype and a spec value, or new empty series and derived
// objects from an example value.
#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "core/typeops.hpp"
#include "eval/call.hpp"
#include "eval/natives.hpp"
#include "eval/object.hpp"
#include "gfx/image.hpp"
#include "natives/data/bitset.hpp"
#include "natives/data/convert.hpp"
#include "natives/scalar/datetime.hpp"
#include "syntax/mold.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace vemla {

namespace {

// An integer spec asks for room for that many elements, and gets exactly that: large series
// live in page mappings, whose untouched pages cost no memory.  It is still only a hint, held
// to 64M elements, beyond which the collector's scan of untouched room would cost more than
// growing does.
constexpr int64_t CAPACITY_HINT_MAX = int64_t(1) << 26;
inline int32_t capacity_hint(const Value* spec, int32_t otherwise) {
    if (spec->type != T_INTEGER) return otherwise;
    return int32_t(std::clamp<int64_t>(spec->p.integer, 1, CAPACITY_HINT_MAX));
}

// The text of a string-like value from its index (no terminating zero is relied on).
void text_from_index(const Value* v, const char** text, size_t* length) {
    const Series* s = v->p.series;
    int32_t from = std::clamp(v->index, 0, s->length);
    *text = reinterpret_cast<const char*>(s->bytes()) + from;
    *length = size_t(s->length - from);
}

void form_text(const Value* v, const char** text, size_t* length) {
    *text = mold_to_text(v, FORM, length);
}

// make time! [hours minutes seconds nanoseconds]: each element taken as a number.  A fourth
// element, when there is one, is a count of nanoseconds added to the time.
void make_time(Value* result, const Value* spec) {
    if (spec->type == T_TIME) {
        *result = *spec;
        return;
    }
    if (spec->type == T_BLOCK) {
        const Series* s = spec->p.series;
        int32_t from = std::clamp(spec->index, 0, s->length);
        int32_t count = s->length - from;
        if (count >= 3) {
            const Value* e = s->cells() + from;
            __int128 seconds = static_cast<__int128>(number_of(&e[0], T_TIME)) * 3600 +
                               static_cast<__int128>(number_of(&e[1], T_TIME)) * 60 +
                               number_of(&e[2], T_TIME);
            __int128 total = seconds * NANOS_PER_SECOND;
            if (count >= 4) total += number_of(&e[3], T_TIME);
            time_from_total(result, total);
            return;
        }
    }
    value_time(result, 0, 0);
}

void make_image(Value* result, const Value* spec) {
    switch (spec->type) {
        case T_IMAGE: *result = *spec; return;
        case T_PAIR: new_image(result, spec->p.pair.x, spec->p.pair.y); return;
        case T_INTEGER: new_image(result, spec->p.integer, spec->p.integer); return;
        case T_BLOCK: break;
        default: new_image(result, 1, 1); return;
    }
    // [size colour transparency]: every pixel gets the colour.  Binaries in place of the
    // colour and the transparency give them pixel by pixel (red, green, blue bytes, then one
    // transparency byte per pixel), as an image is molded, so that the molded text loads back
    // to an equal image; pixels beyond the bytes given stay opaque black.
    const Series* s = spec->p.series;
    int32_t from = std::clamp(spec->index, 0, s->length);
    int32_t count = s->length - from;
    const Value* e = s->cells() + from;
    int64_t width = 1, height = 1;
    if (count >= 1 && e[0].type == T_PAIR) width = e[0].p.pair.x, height = e[0].p.pair.y;
    else if (count >= 1 && e[0].type == T_INTEGER) width = height = e[0].p.integer;
    bool rgb_bytes = count >= 2 && e[1].type == T_BINARY;
    bool alpha_bytes = count >= 3 && e[2].type == T_BINARY;
    if (rgb_bytes || alpha_bytes) {
        new_image(result, width, height);
        ImageRecord* img = result->p.image;
        if (!img->pixels) return;
        size_t n = size_t(img->width) * size_t(img->height);
        auto bytes_of = [](const Value* b, size_t* length) {
            const Series* bs = b->p.series;
            int32_t at = std::clamp(b->index, 0, bs->length);
            *length = size_t(bs->length - at);
            return bs->bytes() + at;
        };
        size_t length = 0;
        if (rgb_bytes) {
            const uint8_t* rgb = bytes_of(&e[1], &length);
            size_t pixels = std::min(n, length / 3);
            for (size_t i = 0; i < pixels; i++) std::memcpy(img->pixels + i * 4, rgb + i * 3, 3);
        } else if (e[1].type == T_TUPLE) {
            for (size_t i = 0; i < n; i++) std::memcpy(img->pixels + i * 4, e[1].p.tuple, 3);
        }
        if (alpha_bytes) {
            const uint8_t* t = bytes_of(&e[2], &length);
            size_t pixels = std::min(n, length);
            for (size_t i = 0; i < pixels; i++) img->pixels[i * 4 + 3] = t[i];
        } else if (count >= 3 && e[2].type == T_INTEGER) {
            auto t = uint8_t(std::clamp<int64_t>(e[2].p.integer, 0, 255));
            for (size_t i = 0; i < n; i++) img->pixels[i * 4 + 3] = t;
        } else if (e[1].type == T_TUPLE && e[1].extra >= 4) {
            for (size_t i = 0; i < n; i++) img->pixels[i * 4 + 3] = e[1].p.tuple[3];
        }
        image_changed(img);
        return;
    }
    uint8_t pixel[4] = {0, 0, 0, 0};
    if (count >= 2 && e[1].type == T_TUPLE) {
        std::memcpy(pixel, e[1].p.tuple, 3);
        if (e[1].extra >= 4) pixel[3] = e[1].p.tuple[3];
    }
    if (count >= 3 && e[2].type == T_INTEGER)
        pixel[3] = uint8_t(std::clamp<int64_t>(e[2].p.integer, 0, 255));
    new_image(result, width, height);
    ImageRecord* img = result->p.image;
    if (!img->pixels || (pixel[0] | pixel[1] | pixel[2] | pixel[3]) == 0) return;
    size_t n = size_t(img->width) * size_t(img->height);
    for (size_t i = 0; i < n; i++) std::memcpy(img->pixels + i * 4, pixel, 4);
    image_changed(img);
}

// make error!: raises the error the spec describes, so a script can raise its own errors.  A
// text is a user error whose message it is (id `message`, the text as its first argument); a
// block names an error of the catalogue by its id and gives up to two arguments, formed.  The
// ids that `try` stores under another name (zero-divide, no-value) are accepted for the error
// they stand for.
[[noreturn]] void raise_made_error(const Value* spec) {
    const char* text = nullptr;
    size_t length = 0;
    if (spec->type != T_BLOCK) {
        if (is_any_string(spec->type)) text_from_index(spec, &text, &length);
        else form_text(spec, &text, &length);
        std::string message(text, length);
        raise_error("message", message.c_str());
    }
    const Series* s = spec->p.series;
    int32_t from = std::clamp(spec->index, 0, s->length);
    const Value* e = s->cells() + from;
    int32_t n = s->length - from;
    std::string parts[3];
    for (int32_t i = 0; i < n && i < 3; i++) {
        if (is_any_word(e[i].type)) parts[i] = e[i].p.name->text;
        else if (is_any_string(e[i].type)) {
            text_from_index(&e[i], &text, &length);
            parts[i].assign(text, length);
        } else {
            form_text(&e[i], &text, &length);
            parts[i].assign(text, length);
        }
    }
    std::string& id = parts[0];
    if (id == "zero-divide") id = "divide-by-zero";
    else if (id == "no-value") id = "not-defined";
    raise_error(id.empty() ? "message" : id.c_str(), parts[1].empty() ? nullptr : parts[1].c_str(),
                parts[2].empty() ? nullptr : parts[2].c_str());
}

void make_from_datatype(Value* result, uint32_t code, const Value* spec, const Value* values,
                        int n) {
    const char* text;
    size_t length;
    switch (code) {
        case T_INTEGER:
            if (spec->type == T_INTEGER) *result = *spec;
            else value_integer(result, 0);
            return;
        case T_DECIMAL:
            if (spec->type == T_DECIMAL) *result = *spec;
            else value_decimal(result, 0.0);
            return;
        case T_TUPLE:
        case T_PAIR: convert_to(result, code, spec); return;
        case T_STRING:
            if (spec->type == T_INTEGER) {
                value_series(result, T_STRING, series_new(KIND_TEXT, capacity_hint(spec, 1)));
            } else {
                form_text(spec, &text, &length);
                value_text(result, T_STRING, text, length);
            }
            return;
        case T_BINARY:
            if (spec->type == T_STRING) {
                text_from_index(spec, &text, &length);
                value_binary(result, reinterpret_cast<const uint8_t*>(text), length);
            } else if (spec->type == T_BINARY) {
                *result = *spec;
            } else {
                value_series(result, T_BINARY, series_new(KIND_BYTES, capacity_hint(spec, 1)));
            }
            return;
        case T_BLOCK:
            if (spec->type == T_INTEGER) {
                value_block_n(result, T_BLOCK, capacity_hint(spec, 8));
            } else if (spec->type == T_BLOCK) {
                *result = *spec;  // the block itself, not a copy
            } else {
                Value item = *spec;
                value_block(result);
                series_append_cell(result->p.series, &item, false);
            }
            return;
        case T_WORD:
        case T_SET_WORD:
        case T_GET_WORD:
        case T_LIT_WORD:
        case T_REFINEMENT:
            if (spec->type == T_STRING) {
                text_from_index(spec, &text, &length);
                value_word_len(result, code, text, length);
            } else if (is_any_word(spec->type)) {
                value_word_sym(result, code, spec->p.name, spec->binding);
            } else {
                form_text(spec, &text, &length);
                value_word_len(result, code, text, length);
            }
            return;
        case T_FILE:
            if (spec->type == T_STRING) text_from_index(spec, &text, &length);
            else form_text(spec, &text, &length);
            value_text(result, T_FILE, text, length);
            return;
        case T_OBJECT: make_object(result, spec); return;
        case T_FUNCTION: {
            // make function! spec body, and an initial value for the first parameter when the
            // evaluator collected one.
            Value body{};
            if (n >= 3) body = values[2];
            const Value* initial = n >= 4 ? &values[3] : nullptr;
            FunctionRecord* f = make_function(spec, &body, initial);
            value_function(result, T_FUNCTION, f);
            return;
        }
        case T_TIME: make_time(result, spec); return;
        case T_DATE:
            if (spec->type == T_DATE) *result = *spec;
            else if (spec->type == T_BLOCK || spec->type == T_PAREN) date_from_block(result, spec);
            else value_date(result, 0, false, 0, 0, 0);
            return;
        case T_IMAGE: make_image(result, spec); return;
        case T_BITSET: bitset_from_spec(result, spec); return;
        case T_ROUTINE:
        case T_STRUCT:
            // Made by the foreign-call layer from the values after the datatype; without it
            // every spec is refused.
            if (auto m = type_ops(code).make) {
                m(result, values + 1, n - 1);
                return;
            }
            raise_error("invalid-arg", code == T_ROUTINE ? "routine!" : "struct!");
        case T_ERROR: raise_made_error(spec);
        default: value_datatype(result, code); return;
    }
}

}  // namespace

void make_values(Value* result, const Value* values, int n) {
    Value type = n >= 1 ? values[0] : Value{};
    Value spec{};
    if (n >= 2) spec = values[1];
    else value_unset(&spec);
    if (type.type == T_DATATYPE) {
        make_from_datatype(result, type.p.code, &spec, values, n);
        return;
    }
    switch (type.type) {
        case T_STRING:
            value_series(result, T_STRING, series_new(KIND_TEXT, capacity_hint(&spec, 1)));
            return;
        case T_BINARY:
            value_series(result, T_BINARY, series_new(KIND_BYTES, capacity_hint(&spec, 1)));
            return;
        case T_BLOCK:
        case T_PAREN: value_block_n(result, type.type, capacity_hint(&spec, 8)); return;
        case T_OBJECT: clone_object(result, &type, &spec); return;
        default: *result = type; return;
    }
}

// Reached only by calls on a ready vector (do of the native value, sort's and replace's
// callbacks): the evaluator's collection of make and apply hand their values to make_values.
VEMLA_NATIVE(make, "type spec") {
    const Value values[2] = {args[arg_make::type], args[arg_make::spec]};
    make_values(result, values, 2);
}

}  // namespace vemla
