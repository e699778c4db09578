// Script loading and saving: the load and save natives, the script runner's file loader and
// the recording of script headers.
#include "syntax/load.hpp"

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "core/typeops.hpp"
#include "eval/natives.hpp"
#include "io/port.hpp"
#include "io/scheme.hpp"
#include "platform/fs.hpp"
#include "syntax/mold.hpp"
#include "syntax/scanner.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace vemla {

namespace {

// The single-value rule: a loaded block of exactly one value gives that value.
void single_value(Value* out, const Value* block) {
    // load_text always gives a block. One element gives that element, and any other count gives
    // the block itself, the empty one included: "42" loads as 42, "1 2" as [1 2].
    const Series* s = block->p.series;
    if (s->length == 1) *out = s->cells()[0];
    else *out = *block;
}

// Loads bytes as text (header removed), then the single-value rule.
void load_bytes_as_text(Value* out, const uint8_t* bytes, size_t length) {
    // No header output is passed, so a header is removed and dropped.
    Value block;
    load_text(&block, reinterpret_cast<const char*>(bytes), length);
    single_value(out, &block);
}

// RIFF WAVE data of at least 1 byte and at most 64 MiB.
bool is_wave(const uint8_t* bytes, size_t length) {
    // At least 12 bytes: "RIFF", four size bytes, then "WAVE" at offset 8. Above 2^26 bytes the
    // data is not taken as a sound and goes on to text loading.
    return length >= 12 && length <= (size_t(1) << 26) && std::memcmp(bytes, "RIFF", 4) == 0 &&
           std::memcmp(bytes + 8, "WAVE", 4) == 0;
}

// Data that is an image (decoded through image!'s row) or a sound (through the sound client)
// gives that value; false for anything else, and for media whose layer is not in the build.
bool decode_media(Value* out, const uint8_t* bytes, size_t length) {
    // The image decoder is tried on any data first; the sound client only for WAVE data. A missing
    // decoder or client gives false, and the caller loads the bytes as text.
    auto image = type_ops(T_IMAGE).decode;
    if (image && image(out, bytes, length)) return true;
    if (!is_wave(bytes, length)) return false;
    const SchemeOps* sound = find_scheme("sound");
    return sound && sound->decode && sound->decode(out, bytes, length);
}

// OR-ing 32 folds ASCII capitals to lower case ('P' 0x50 becomes 'p' 0x70), so ".PNG" and ".Png"
// match. The dot is compared exactly.
bool ends_with_png(const std::string& name) {
    if (name.size() < 4) return false;
    const char* e = name.c_str() + name.size() - 4;
    return e[0] == '.' && (e[1] | 32) == 'p' && (e[2] | 32) == 'n' && (e[3] | 32) == 'g';
}

// The header block `save/header` writes: a block as it is; an object as set-words and values.
void header_block(Value* out, const Value* data) {
    // Object fields in context order, each as a set-word then its value as stored: an object with
    // title "T" gives [title: "T"]. A block is used as it is; any other value gives an empty
    // block.
    if (data->type == T_OBJECT) {
        const Context* c = data->p.context;
        static Symbol* const self = intern("self");
        value_block(out);
        for (int32_t i = 0; i < c->count; i++) {
            // The object's self field is not written into the header.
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
    // When system or system/script is missing or not an object, nothing is recorded, not even the
    // title.
    if (!sys || sys->type != T_OBJECT) return;
    Value* script = context_find(sys->p.context, intern("script"));
    if (!script || script->type != T_OBJECT) return;
    Value title;
    value_string(&title, "Untitled");
    // A header that is not a block keeps the title "Untitled".
    if (is_any_block(header->type)) {
        const Series* s = header->p.series;
        static Symbol* const title_word = intern("title");
        // The last element cannot be a set-word with a value after it.
        for (int32_t i = 0; i + 1 < s->length; i++) {
            const Value* c = s->cells() + i;
            const Value* next = c + 1;
            // The first `title:` followed by a string, file or url is used. A `title:` followed by
            // another type, such as an integer, is passed over and the search goes on.
            if (c->type == T_SET_WORD && same_word(c->p.name, title_word) &&
                (next->type == T_STRING || next->type == T_FILE || next->type == T_URL)) {
                title = *next;
                break;
            }
        }
    }
    // The header is stored as given, even when it is not a block.
    context_set(script->p.context, intern("header"), header);
    context_set(script->p.context, intern("title"), &title);
}

}  // namespace vemla

namespace vemla {

void warn_unbalanced(const char* name, const LoadReport& report) {
    std::string prefix = name ? std::string(name) + ": " : std::string();
    // Standard output is flushed first so the warning appears after whatever the script printed
    // before it.
    std::fflush(stdout);
    if (report.unclosed) {
        // '[' names a block and '(' a paren; any other opener is reported as a string.
        const char* what = report.unclosed == '[' ? "block"
                           : report.unclosed == '(' ? "paren"
                                                    : "string";
        std::fprintf(stderr,
                     "** Warning: %sthe %s opened with %c on line %d is not closed: it takes in "
                     "the rest of the text\n",
                     prefix.c_str(), what, report.unclosed, report.unclosed_line);
    }
    // Independent of the first warning: one text can get both.
    if (report.stray)
        std::fprintf(stderr,
                     "** Warning: %sa stray %c on line %d ends the text: what follows it is not "
                     "loaded\n",
                     prefix.c_str(), report.stray, report.stray_line);
    std::fflush(stderr);
}

namespace {

// A script file's text as the script runner and `do` load it: a first line starting with
// "#!" is skipped (so the file can be run directly as a program), every block keeps the line
// of each element for error reports, and open or stray brackets are warned about.
bool load_script_text(Value* out, const char* name, const Series* bytes, Value* header) {
    const char* text = reinterpret_cast<const char*>(bytes->bytes());
    size_t length = size_t(bytes->length);
    LoadReport report;
    LoadOptions options;
    options.file = intern(name)->text;
    options.report = &report;
    if (length >= 2 && text[0] == '#' && text[1] == '!') {
        const void* lf = std::memchr(text, '\n', length);
        size_t skip = lf ? size_t(static_cast<const char*>(lf) - text) + 1 : length;
        text += skip;
        length -= skip;
        options.first_line = 2;
    }
    bool found = load_text(out, text, length, header, options);
    // Warnings are printed after loading; the loaded block and the header flag are still returned.
    if (report.unclosed || report.stray) warn_unbalanced(name, report);
    return found;
}

}  // namespace

bool load_script_file(Value* out, const char* path, Value* header) {
    Value data;
    int rc = read_file_value(&data, T_BINARY, path, -1);
    // The bytes are used only after a successful read; otherwise cannot-open carries the path and
    // the file system's reason.
    if (rc < 0) raise_error("cannot-open", path, fs_error_text(rc));
    return load_script_text(out, path, data.p.series, header);
}

void load_file_value(Value* out, const Value* file, bool as_script) {
    std::string name = resolve_file_path(file);
    FsStat st;
    // A stat failure falls through to the read, which then raises with the reason.
    if (fs_stat(name.c_str(), &st) == 0 && st.is_dir) {
        // A directory must be named as one: %dir raises cannot-open with its absolute name, while
        // %dir/ gives the listing.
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
    // Media is recognised before text; as_script only changes how text is loaded.
    if (decode_media(out, s->bytes(), size_t(s->length))) return;
    if (as_script) {
        Value block;
        // The script's header is not kept here; warnings still carry the file's name.
        load_script_text(&block, name.c_str(), s, nullptr);
        single_value(out, &block);
        return;
    }
    load_bytes_as_text(out, s->bytes(), size_t(s->length));
}

namespace {

// system/script's context, or null when either level is missing or not an object.
Context* script_context() {
    Value* sys = context_find(Root, intern("system"));
    if (!sys || sys->type != T_OBJECT) return nullptr;
    Value* script = context_find(sys->p.context, intern("script"));
    return script && script->type == T_OBJECT ? script->p.context : nullptr;
}

}  // namespace

ScriptPathGuard::ScriptPathGuard(const Value* file) {
    script_ = script_context();
    if (!script_) return;
    static Symbol* const path = intern("path");
    // A path field that does not exist is saved as none, and the destructor later writes none
    // back.
    if (const Value* old = context_find(script_, path)) saved_ = *old;
    else value_none(&saved_);
    // Everything through the last slash: "/home/x/run.r" gives "/home/x/". A name with no slash
    // gives "./".
    std::string full = absolute_name(resolve_file_path(file));
    size_t slash = full.rfind('/');
    std::string dir = slash == std::string::npos ? std::string("./") : full.substr(0, slash + 1);
    Value v;
    value_text(&v, T_FILE, dir.data(), dir.size());
    context_set(script_, path, &v);
}

ScriptPathGuard::~ScriptPathGuard() {
    // Restores the saved path; a guard made without system/script does nothing.
    if (script_) context_set(script_, intern("path"), &saved_);
}

VEMLA_NATIVE(load, "source /header /next /library /markup /all") {
    const Value* source = &args[arg_load::source];
    bool library = value_is_true(&args[arg_load::library]);
    // /library applies only to string and file sources; with any other source it is ignored and
    // the normal loading below runs.
    if (library && (source->type == T_STRING || source->type == T_FILE)) {
        std::string name = value_file_text(source);
        auto open = type_ops(T_LIBRARY).open;
        // A name holding a zero byte is refused whole: cut there it would name another file.
        if (!open || name.find('\0') != std::string::npos || !open(result, name.c_str()))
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
            // The index is clamped into [0, length]: index 10 on a 4-byte series gives from 4, and
            // zero bytes are loaded.
            int32_t from = source->index < 0 ? 0 : (source->index > s->length ? s->length : source->index);
            if (decode_media(result, s->bytes() + from, size_t(s->length - from))) return;
            load_bytes_as_text(result, s->bytes() + from, size_t(s->length - from));
            return;
        }
        case T_URL: {
            Value text;
            value_none(&text);
            const SchemeOps* client = find_scheme(url_scheme(source));
            // A scheme without a client or read, or a read that does not give a string, makes
            // `load` give none rather than raise.
            if (client && client->read) client->read(&text, source, false, false);
            if (text.type != T_STRING) {
                value_none(result);
                return;
            }
            const Series* s = text.p.series;
            // The bytes read from the url are checked for media before text.
            if (decode_media(result, s->bytes(), size_t(s->length))) return;
            load_bytes_as_text(result, s->bytes(), size_t(s->length));
            return;
        }
        case T_FILE: load_file_value(result, source); return;
        // Any other value is given back as it is: `load 42` gives 42.
        default: *result = *source; return;
    }
}

VEMLA_NATIVE(save, "where value /header header-data /bmp /png /all") {
    const Value* where = &args[arg_save::where];
    const Value* value = &args[arg_save::value];
    *result = *where;
    std::string name = resolve_file_path(where);
    bool png = value_is_true(&args[arg_save::png]);
    auto save_image = type_ops(T_IMAGE).save;
    // The image layer writes the image only when there are pixels, PNG is asked for by /png or a
    // ".png" name, and a save hook exists. Any other value, images included, is molded into the
    // file as text.
    if (value->type == T_IMAGE && value->p.image && value->p.image->pixels &&
        (png || ends_with_png(name)) && save_image) {
        if (!save_image(name.c_str(), value)) raise_error("cannot-open", name.c_str());
        return;
    }
    // The header (when asked for) and the value's text, written as one file.
    Value head_text, body_text;
    // Without /header this piece stays empty, so only the body is written.
    value_text(&head_text, T_STRING, "", 0);
    if (value_is_true(&args[arg_save::header])) {
        // A header the loader recognises and removes again.
        Value header;
        header_block(&header, &args[arg_save::header_data]);
        // For example, save/header %f 1 [title: "T"] writes "vemla [title: "T"]" and a line feed,
        // then "1".
        series_append_text(head_text.p.series, "vemla ");
        mold_value(head_text.p.series, &header, MOLD);
        series_append_byte(head_text.p.series, '\n');
    }
    // Set after the header is molded, so /all changes only the body's text.
    MoldAllGuard all(value_is_true(&args[arg_save::all]));
    FsPiece pieces[2] = {{head_text.p.series->bytes(), size_t(head_text.p.series->length)}, {}};
    // A string is written as its raw bytes from its index, without quotes: saving "hi" writes hi.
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
            // A block's elements from its index, separated by spaces and without the outer
            // brackets: [1 2] writes "1 2".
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
    // Both pieces are written together as the new content of the file; a failure raises
    // cannot-open with the reason.
    int rc = fs_replace_file(name.c_str(), pieces, 2);
    if (rc < 0) raise_error("cannot-open", name.c_str(), fs_error_text(rc));
}

}  // namespace vemla
