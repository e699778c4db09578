// Script loading and saving: the load and save natives, the script runner's file loader and
// the recording of script headers.
#include "syntax/load.hpp"

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "eval/natives.hpp"
#include "io/port.hpp"
#include "platform/fs.hpp"
#include "syntax/mold.hpp"
#include "syntax/scanner.hpp"

#include <cstring>
#include <string>

namespace vemla {

LoadHooks load_hooks;

namespace {

// The single-value rule: a loaded block of exactly one value gives that value.
void single_value(Value* out, const Value* block) {
    const Series* s = block->p.series;
    if (s->length == 1) *out = s->cells()[0];
    else *out = *block;
}

// Loads bytes as text (header removed), then the single-value rule.
void load_bytes_as_text(Value* out, const uint8_t* bytes, size_t length) {
    Value block;
    load_text(&block, reinterpret_cast<const char*>(bytes), length);
    single_value(out, &block);
}

// RIFF WAVE data of at least 1 byte and at most 64 MiB.
bool is_wave(const uint8_t* bytes, size_t length) {
    return length >= 12 && length <= (size_t(1) << 26) && std::memcmp(bytes, "RIFF", 4) == 0 &&
           std::memcmp(bytes + 8, "WAVE", 4) == 0;
}

// Data that is an image or a sound gives that value; false for anything else.
bool decode_media(Value* out, const uint8_t* bytes, size_t length) {
    if (load_hooks.decode_image && load_hooks.decode_image(out, bytes, length)) return true;
    return is_wave(bytes, length) && load_hooks.decode_wave && load_hooks.decode_wave(out, bytes, length);
}

bool ends_with_png(const std::string& name) {
    if (name.size() < 4) return false;
    const char* e = name.c_str() + name.size() - 4;
    return e[0] == '.' && (e[1] | 32) == 'p' && (e[2] | 32) == 'n' && (e[3] | 32) == 'g';
}

// The header block `save/header` writes: a block as it is; an object as set-words and values.
void header_block(Value* out, const Value* data) {
    if (data->type == T_OBJECT) {
        const Context* c = data->p.context;
        static Symbol* const self = intern("self");
        value_block(out);
        for (int32_t i = 0; i < c->count; i++) {
            if (same_word(c->names[i], self)) continue;
            Value w;
            value_word_sym(&w, T_SET_WORD, c->names[i]);
            series_append_cell(out->p.series, &w, false);
            series_append_cell(out->p.series, c->values + i, false);
        }
        return;
    }
    if (data->type == T_BLOCK) {
        *out = *data;
        return;
    }
    value_block(out);
}

}  // namespace

void record_header(const Value* header) {
    Value* sys = context_find(Root, intern("system"));
    if (!sys || sys->type != T_OBJECT) return;
    Value* script = context_find(sys->p.context, intern("script"));
    if (!script || script->type != T_OBJECT) return;
    Value title;
    value_string(&title, "Untitled");
    if (is_any_block(header->type)) {
        const Series* s = header->p.series;
        static Symbol* const title_word = intern("title");
        // The last element cannot be a set-word with a value after it.
        for (int32_t i = 0; i + 1 < s->length; i++) {
            const Value* c = s->cells() + i;
            const Value* next = c + 1;
            if (c->type == T_SET_WORD && same_word(c->p.name, title_word) &&
                (next->type == T_STRING || next->type == T_FILE || next->type == T_URL)) {
                title = *next;
                break;
            }
        }
    }
    context_set(script->p.context, intern("header"), header);
    context_set(script->p.context, intern("title"), &title);
}

}  // namespace vemla

namespace vemla {

bool load_script_file(Value* out, const char* path, Value* header) {
    Value data;
    int rc = read_file_value(&data, T_BINARY, path, -1);
    if (rc < 0) raise_error("cannot-open", path, fs_error_text(rc));
    const Series* s = data.p.series;
    return load_text(out, reinterpret_cast<const char*>(s->bytes()), size_t(s->length), header);
}

void load_file_value(Value* out, const Value* file) {
    std::string name = resolve_file_path(file);
    FsStat st;
    if (fs_stat(name.c_str(), &st) == 0 && st.is_dir) {
        if (!names_directory(value_file_text(file)))
            raise_error("cannot-open", absolute_name(name).c_str());
        int rc = directory_listing(out, name);
        if (rc < 0) raise_error("cannot-open", name.c_str(), fs_error_text(rc));
        return;
    }
    Value data;
    int rc = read_file_value(&data, T_BINARY, name, -1);
    if (rc < 0) raise_error("cannot-open", name.c_str(), fs_error_text(rc));
    const Series* s = data.p.series;
    if (decode_media(out, s->bytes(), size_t(s->length))) return;
    load_bytes_as_text(out, s->bytes(), size_t(s->length));
}

VEMLA_NATIVE(load, "source /header /next /library /markup /all") {
    const Value* source = &args[0];
    bool library = count > 3 && value_is_true(&args[3]);
    if (library && (source->type == T_STRING || source->type == T_FILE)) {
        std::string name = value_file_text(source);
        if (!load_hooks.load_library || !load_hooks.load_library(result, name.c_str()))
            raise_error("cannot-open", name.c_str());
        return;
    }
    switch (source->type) {
        case T_STRING: {
            std::string text = value_file_text(source);
            load_bytes_as_text(result, reinterpret_cast<const uint8_t*>(text.data()), text.size());
            return;
        }
        case T_BINARY: {
            const Series* s = source->p.series;
            int32_t from = source->index < 0 ? 0 : (source->index > s->length ? s->length : source->index);
            if (decode_media(result, s->bytes() + from, size_t(s->length - from))) return;
            load_bytes_as_text(result, s->bytes() + from, size_t(s->length - from));
            return;
        }
        case T_URL: {
            Value text;
            value_none(&text);
            if (resource_ops.read_url) resource_ops.read_url(&text, source, false, false);
            if (text.type != T_STRING) {
                value_none(result);
                return;
            }
            const Series* s = text.p.series;
            if (decode_media(result, s->bytes(), size_t(s->length))) return;
            load_bytes_as_text(result, s->bytes(), size_t(s->length));
            return;
        }
        case T_FILE: load_file_value(result, source); return;
        default: *result = *source; return;
    }
}

VEMLA_NATIVE(save, "where value /header header-data /bmp /png /all") {
    const Value* where = &args[0];
    const Value* value = &args[1];
    *result = *where;
    std::string name = resolve_file_path(where);
    bool png = count > 5 && value_is_true(&args[5]);
    if (value->type == T_IMAGE && value->p.image && value->p.image->pixels &&
        (png || ends_with_png(name)) && load_hooks.write_png) {
        if (!load_hooks.write_png(name.c_str(), value)) raise_error("cannot-open", name.c_str());
        return;
    }
    // The header (when asked for) and the value's text, written as one file.
    Value head_text, body_text;
    value_text(&head_text, T_STRING, "", 0);
    if (count > 3 && value_is_true(&args[2])) {
        // A header the loader recognises and removes again.
        Value header;
        header_block(&header, &args[3]);
        series_append_text(head_text.p.series, "vemla ");
        mold_value(head_text.p.series, &header, MOLD);
        series_append_byte(head_text.p.series, '\n');
    }
    FsPiece pieces[2] = {{head_text.p.series->bytes(), size_t(head_text.p.series->length)}, {}};
    if (value->type == T_STRING) {
        const Series* s = value->p.series;
        int32_t from = value->index < 0 ? 0 : (value->index > s->length ? s->length : value->index);
        pieces[1] = {s->bytes() + from, size_t(s->length - from)};
    } else {
        value_text(&body_text, T_STRING, "", 0);
        Series* out = body_text.p.series;
        if (value->type == T_BLOCK) {
            const Series* s = value->p.series;
            bool first = true;
            for (int32_t i = value->index < 0 ? 0 : value->index; i < s->length; i++) {
                if (!first) series_append_byte(out, ' ');
                first = false;
                mold_value(out, s->cells() + i, MOLD);
            }
        } else {
            mold_value(out, value, MOLD);
        }
        pieces[1] = {out->bytes(), size_t(out->length)};
    }
    int rc = fs_replace_file(name.c_str(), pieces, 2);
    if (rc < 0) raise_error("cannot-open", name.c_str(), fs_error_text(rc));
}

}  // namespace vemla
