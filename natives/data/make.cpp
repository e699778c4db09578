// `make`: new values from a datatype and a specification, or from an example value.
#include "core/error.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "eval/call.hpp"
#include "eval/natives.hpp"
#include "eval/object.hpp"
#include "syntax/mold.hpp"

#include <algorithm>
#include <cstring>

namespace vemla {

namespace {

// The text of a string-like value from its index.
void text_from_index(const Value* v, const char** text, size_t* length) {
    const Series* s = v->p.series;
    int32_t from = std::min(v->index, s->length);
    *text = s->text() + from;
    *length = size_t(s->length - from);
}

void form_text(const Value* v, const char** text, size_t* length) {
    *text = mold_to_text(v, FORM, length);
}

void make_from_datatype(Value* result, uint32_t code, const Value* spec, Value* args, int count) {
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
        case T_STRING:
            if (spec->type == T_INTEGER) {
                value_text(result, T_STRING, "", 0);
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
                value_binary(result, nullptr, 0);
            }
            return;
        case T_BLOCK:
            if (spec->type == T_INTEGER) {
                value_block_n(result, T_BLOCK, int32_t(std::clamp<int64_t>(spec->p.integer, 1, 1 << 20)));
            } else if (spec->type == T_BLOCK) {
                *result = *spec;
            } else {
                value_block(result);
                series_append_cell(result->p.series, spec, false);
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
                value_word_sym(result, code, spec->p.name);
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
            const Value* initial = count >= 4 ? &args[3] : nullptr;
            Value body{};
            if (count >= 3) body = args[2];
            FunctionRecord* f = make_function(spec, &body, initial);
            value_function(result, T_FUNCTION, f);
            return;
        }
        case T_BITSET:
            value_bitset(result);
            if (spec->type == T_STRING) {
                text_from_index(spec, &text, &length);
                uint8_t* bits = result->p.series->bytes();
                for (size_t i = 0; i < length; i++) {
                    uint8_t c = uint8_t(text[i]);
                    if (c < 128) bits[c / 8] |= uint8_t(1u << (c % 8));
                }
            }
            return;
        case T_IMAGE: {
            int64_t w = 1, h = 1;
            if (spec->type == T_PAIR) w = spec->p.pair.x, h = spec->p.pair.y;
            else if (spec->type == T_INTEGER) w = h = spec->p.integer;
            else if (spec->type == T_IMAGE) {
                *result = *spec;
                return;
            }
            if (w < 1 || h < 1 || w * h > (int64_t(1) << 28)) raise_error("invalid-arg", "image!");
            value_image(result, int32_t(w), int32_t(h));
            return;
        }
        default:
            value_datatype(result, code);
            return;
    }
}

}  // namespace

VEMLA_NATIVE(make, "type spec") {
    const Value* type = &args[0];
    Value spec{};
    if (count >= 2) spec = args[1];
    if (type->type == T_DATATYPE) {
        make_from_datatype(result, type->p.code, &spec, args, count);
        return;
    }
    switch (type->type) {
        case T_STRING:
        case T_BINARY: {
            int32_t cap = spec.type == T_INTEGER ? int32_t(std::clamp<int64_t>(spec.p.integer, 1, 1 << 24)) : 1;
            Series* s = series_new(type->type == T_STRING ? KIND_TEXT : KIND_BYTES, cap);
            value_series(result, type->type, s);
            return;
        }
        case T_BLOCK:
        case T_PAREN: {
            int32_t cap = spec.type == T_INTEGER ? int32_t(std::clamp<int64_t>(spec.p.integer, 1, 1 << 24)) : 8;
            value_block_n(result, type->type, cap);
            return;
        }
        case T_OBJECT: clone_object(result, type, &spec); return;
        default: *result = *type; return;
    }
}

}  // namespace vemla
