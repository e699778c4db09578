// Start-up: builds Root (natives, infix operators, datatype words, constants, a first system
// object), evaluates the boot scripts and re-installs a fixed set of natives over them.
#include "boot/startup.hpp"

#include "boot/console.hpp"
#include "boot/subsystems.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "eval/call.hpp"
#include "eval/error.hpp"
#include "eval/eval.hpp"
#include "eval/natives.hpp"
#include "eval/object.hpp"
#include "eval/protect.hpp"
#include "syntax/load.hpp"
#include "syntax/prepared.hpp"
#include "syntax/scanner.hpp"
#include "view/view.hpp"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace vemla {

namespace {

// An embedded boot script: its name for look-up, and its text with a byte length, which load_text
// is given.
struct BootScript {
    const char* name;
    const char* text;
    size_t length;
};

// Rows from the generated include, one per BOOT_SCRIPT entry, ended by a row with a null name that
// stops boot_script's scan.
const BootScript BOOT_SCRIPTS[] = {
#define BOOT_SCRIPT(name, text, length) {name, text, length},
#include "boot_scripts.inc"
#undef BOOT_SCRIPT
    {nullptr, nullptr, 0},
};

// Linear search by name; null when no row matches.
const BootScript* boot_script(const char* name) {
    for (const BootScript* b = BOOT_SCRIPTS; b->name; b++)
        if (std::strcmp(b->name, name) == 0) return b;
    return nullptr;
}

// Null until use_prepared_boot_scripts sets it; when set, a table ended by an entry with a null
// name.
const PreparedScript* prepared_scripts = nullptr;

// Loads an embedded boot script, from its prepared form when there is one; an empty block
// when it is missing.
void load_boot_script(Value* out, const char* name) {
    // A prepared image is used when its name matches and prepared_read succeeds; otherwise the
    // text form below is loaded instead.
    for (const PreparedScript* p = prepared_scripts; p && p->name; p++)
        if (std::strcmp(p->name, name) == 0 && prepared_read(out, p->image, p->size)) return;
    const BootScript* b = boot_script(name);
    if (b) load_text(out, b->text, b->length);
    else value_block(out);
}

void bind_root(const char* name, const Value* v) { context_set(Root, intern(name), v); }

// Binds op to a copy of the native's function record marked infix, so the prefix native keeps
// working under its own name; an unknown or non-native name binds nothing.
void register_infix(const char* op, const char* native) {
    const Value* found = context_find(Root, intern(native));
    if (!found || found->type != T_NATIVE) return;
    FunctionRecord* f = function_copy(found->p.function);
    f->is_infix = 1;
    f->name = intern(op);
    Value v;
    value_native(&v, f);
    bind_root(op, &v);
}

void register_datatype_word(const char* name) {
    // Real datatype codes first, then the pseudo-types table; a name found in neither binds
    // nothing.
    int code = datatype_code(name);
    if (code < 0)
        for (int i = 0; i < PSEUDO_TYPE_COUNT; i++)
            if (std::strcmp(PSEUDO_TYPES[i].name, name) == 0) code = int(PSEUDO_TYPES[i].code);
    if (code < 0) return;
    Value v;
    value_datatype(&v, uint32_t(code));
    bind_root(name, &v);
}

// One bit per byte value: bit c%8 of byte c/8, so tab (9) sets bit 1 of byte 1; the string ends at
// its NUL, so NUL itself cannot be set this way.
void bitset_of(Value* out, const char* chars) {
    value_bitset(out);
    uint8_t* bits = out->p.series->bytes();
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(chars); *p; p++)
        bits[*p / 8] |= uint8_t(1u << (*p % 8));
}

// Ranges are inclusive and cast to uint8_t first, so bytes above 127 count as 128..255; {'0','9'}
// sets bytes 48..57, that is all of byte 6 and bits 0 and 1 of byte 7.
void bitset_range(Value* out, std::initializer_list<std::pair<char, char>> ranges) {
    value_bitset(out);
    uint8_t* bits = out->p.series->bytes();
    for (auto [lo, hi] : ranges)
        for (int c = uint8_t(lo); c <= uint8_t(hi); c++) bits[c / 8] |= uint8_t(1u << (c % 8));
}

void bind_constants() {
    Value v;
    value_logic(&v, true);
    bind_root("true", &v);
    value_logic(&v, false);
    bind_root("false", &v);
    value_none(&v);
    bind_root("none", &v);
    value_char(&v, '\n');
    bind_root("newline", &v);
    value_char(&v, '\t');
    bind_root("tab", &v);
    value_string(&v, "\r\n");
    bind_root("crlf", &v);
    value_char(&v, ' ');
    bind_root("space", &v);
    bitset_range(&v, {{'0', '9'}});
    bind_root("digit", &v);
    bitset_range(&v, {{'A', 'Z'}, {'a', 'z'}});
    bind_root("alpha", &v);
    bitset_range(&v, {{'A', 'Z'}, {'a', 'z'}});
    bind_root("letter", &v);
    bitset_range(&v, {{'A', 'Z'}});
    bind_root("upper", &v);
    bitset_range(&v, {{'a', 'z'}});
    bind_root("lower", &v);
    bitset_range(&v, {{'0', '9'}, {'A', 'F'}, {'a', 'f'}});
    bind_root("hex", &v);
    bitset_of(&v, " \t\r\n");
    bind_root("whitespace", &v);
    // The printable ASCII characters that are neither letters, digits nor space: 33..47, 58..64,
    // 91..96 and 123..126.
    bitset_range(&v, {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}});
    bind_root("punct", &v);
    bitset_of(&v, "\r\n");
    bind_root("crlf-chars", &v);
}

void set_field(Context* c, const char* name, const Value* v) { context_set(c, intern(name), v); }

// The system value from Root, or null when it is missing or not an object.
Value* root_system() {
    Value* sys = context_find(Root, intern("system"));
    return sys && sys->type == T_OBJECT ? sys : nullptr;
}

// The first value loaded from a text (for version tuples and dates written as text).
void first_loaded(Value* out, const char* text) {
    // Loads the text so that version tuples and dates are made by the scanner; none when the text
    // holds no value.
    Value block;
    load_text(&block, text);
    if (block.p.series->length) *out = block.p.series->cells()[0];
    else value_none(out);
}

// Fills in the system object left by the boot block: words, script, options and the version
// fields; does nothing when system is not an object.
void make_system_records() {
    Value* sys = root_system();
    if (!sys) return;
    Context* system = sys->p.context;
    Value v;
    value_object(&v, Root);
    set_field(system, "words", &v);

    Context* script = context_new(Root);
    value_text(&v, T_FILE, "./", 2);
    context_append(script, intern("path"), &v);
    value_block(&v);
    context_append(script, intern("args"), &v);
    value_string(&v, "Untitled");
    context_append(script, intern("title"), &v);
    // The header stays none unless system/standard/script is an object, in which case it becomes a
    // clone of that prototype.
    value_none(&v);
    Value* standard = context_find(system, intern("standard"));
    if (standard && standard->type == T_OBJECT)
        if (Value* proto = context_find(standard->p.context, intern("script")))
            if (proto->type == T_OBJECT) {
                Value no_spec{};
                clone_object(&v, proto, &no_spec);
            }
    context_append(script, intern("header"), &v);
    value_none(&v);
    context_append(script, intern("parent"), &v);
    value_object(&v, script);
    set_field(system, "script", &v);

    Context* options = context_new(Root);
    value_none(&v);
    context_append(options, intern("boot"), &v);
    value_string(&v, "./");
    context_append(options, intern("home"), &v);
    value_block(&v);
    context_append(options, intern("args"), &v);
    value_none(&v);
    context_append(options, intern("script"), &v);
    value_logic(&v, false);
    context_append(options, intern("quiet"), &v);
    value_object(&v, options);
    set_field(system, "options", &v);

    first_loaded(&v, "2.7.8.3.1");
    set_field(system, "version", &v);
    first_loaded(&v, "2.7.8");
    set_field(system, "core", &v);
    first_loaded(&v, "1-Jan-2011/16:39:07-8:00");
    set_field(system, "build", &v);
    value_word(&v, T_WORD, "Dare");
    set_field(system, "product", &v);

    // Copies the listed prototypes from system/standard into Root so plain words reach them; a
    // missing field is skipped.
    standard = context_find(system, intern("standard"));
    if (standard && standard->type == T_OBJECT) {
        for (const char* name : {"face", "feel", "error", "port", "para", "font", "sound"})
            if (Value* field = context_find(standard->p.context, intern(name))) bind_root(name, field);
    }
}

// Builds new face and feel objects and binds them in Root and system/standard; startup calls it
// after make_system_records, so these replace the face and feel copied there.
void make_face_prototypes() {
    Value v, none{};
    Context* feel = context_new(Root);
    for (const char* name : {"detect", "over", "engage", "redo"})
        context_append(feel, intern(name), &none);
    Value feel_v;
    value_object(&feel_v, feel);

    Context* face = context_new(Root);
    value_block(&v);
    context_append(face, intern("pane"), &v);
    context_append(face, intern("feel"), &feel_v);
    value_pair(&v, 0, 0);
    context_append(face, intern("offset"), &v);
    value_pair(&v, 100, 100);
    context_append(face, intern("size"), &v);
    value_string(&v, "");
    context_append(face, intern("text"), &v);
    value_tuple(&v, 0, 0, 0, 255);
    context_append(face, intern("color"), &v);
    for (const char* name :
         {"image", "draw", "effect", "font", "para", "edge", "data", "rate", "actors"})
        context_append(face, intern(name), &none);
    for (const char* name : {"options", "flags", "state"}) {
        value_block(&v);
        context_append(face, intern(name), &v);
    }
    for (const char* name : {"parent", "action", "alt-action"})
        context_append(face, intern(name), &none);
    Value face_v;
    value_object(&face_v, face);
    bind_root("face", &face_v);
    bind_root("feel", &feel_v);
    if (Value* sys = root_system()) {
        Value* standard = context_find(sys->p.context, intern("standard"));
        if (standard && standard->type == T_OBJECT) {
            set_field(standard->p.context, "face", &face_v);
            set_field(standard->p.context, "feel", &feel_v);
        }
    }
}

// Under AddressSanitizer the stack keeps the size it started with: the sanitizer records the
// main thread's stack bounds at start and cannot unwind or check frames beyond them.  Its
// frames are also several times larger, so natives get a larger share of that stack.
#if defined(__SANITIZE_ADDRESS__)
#define VEMLA_ADDRESS_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEMLA_ADDRESS_CHECKS 1
#endif
#endif
#ifdef VEMLA_ADDRESS_CHECKS
// With the sanitizer the limit is never raised and 3 MiB of the stack is kept back.
constexpr bool RAISE_STACK = false;
constexpr size_t STACK_RESERVE = size_t(3) << 20;
#else
constexpr bool RAISE_STACK = true;
constexpr size_t STACK_RESERVE = size_t(1) << 20;  // room for natives, the molder, error reports
#endif

// Sets the stack limit the evaluator checks, asking for a larger stack first: deep recursion
// in scripts should end in a stack-overflow error, never in a crash.
void set_stack_limit() {
    constexpr rlim_t wanted = rlim_t(120) << 20;  // below the 128 MB gap kept under the stack
    constexpr size_t reserve = STACK_RESERVE;
    rlimit rl;
    // The stack size assumed when getrlimit fails; no cap is applied in that case.
    size_t size = size_t(8) << 20;
    if (getrlimit(RLIMIT_STACK, &rl) == 0) {
        // Raises the soft limit only when it is finite and below 120 MiB: to 120 MiB, or to the
        // hard limit when that is lower; a failed setrlimit keeps the old limit.
        if (RAISE_STACK && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < wanted) {
            rlimit more = rl;
            more.rlim_cur = rl.rlim_max == RLIM_INFINITY || rl.rlim_max >= wanted ? wanted
                                                                                 : rl.rlim_max;
            if (setrlimit(RLIMIT_STACK, &more) == 0) rl = more;
        }
        // An unlimited stack counts as 120 MiB when raising is allowed, else as 8 MiB; any size is
        // then capped at 120 MiB.
        size = rl.rlim_cur != RLIM_INFINITY ? size_t(rl.rlim_cur)
               : RAISE_STACK                  ? size_t(wanted)
                                              : size;
        if (size > wanted) size = wanted;
    }
    // The stack grows down from near this frame; environment and arguments sit above it.
    char* here = static_cast<char*>(__builtin_frame_address(0));
    // The limit sits below this frame by the size less the reserve and a further 256 KiB: 120 MiB
    // less 1 MiB less 256 KiB puts it 118.75 MiB down.
    stack_limit = here - (size - reserve - (size_t(256) << 10));
}

}  // namespace

// Rebinds a name in Root to a new native built from its table row, replacing whatever a boot
// script bound there; a name with no row is left alone.
void reinstall_native(const char* name) {
    int row = native_row(name);
    if (row < 0) return;
    Value v;
    value_native(&v, native_from_row(name, NATIVES[row].spec));
    bind_root(name, &v);
}

// Runs a block under a handler that reports an error as a stop of the named module; true when the
// block finished.
bool run_module(const char* name, const Value* block) {
    // An error stops the module, not the start-up.
    Outcome outcome = protect(
        CATCH_ALL, StopRule::CLEAR,
        [&] {
            Value result;
            do_value(&result, block);
        },
        Reporter{report_as_module_stop, const_cast<char*>(name)});
    return outcome == Outcome::DONE;
}

// Affects only boot scripts loaded after it, so it must be called before startup.
void use_prepared_boot_scripts(const PreparedScript* scripts) { prepared_scripts = scripts; }

void startup() {
    // Collections stay paused from here; optional so the pause can end early, before the extra
    // module.
    std::optional<CollectionPause> pause(std::in_place);  // until the extra module below
    // The stack limit is set before anything is evaluated, so every evaluation below is checked
    // against it.
    set_stack_limit();
    arg_stack_init();
    context_init_root();
    init_subsystems();

    // The natives table, then the infix operators.
    // A name not yet in Root is at its first row, so its row needs no look-up by name.
    for (int row = 0; row < NATIVE_COUNT; row++) {
        Symbol* name = intern(NATIVES[row].name);
        Value v;
        // A name already in Root, from an earlier row or otherwise, is built by looking its row up
        // by name, and the new native replaces the old binding.
        if (context_find_index(Root, name) < 0)
            value_native(&v, native_from_first_row(row, name));
        else
            value_native(&v, native_from_row(NATIVES[row].name, NATIVES[row].spec));
        context_set(Root, name, &v);
    }
    static const char* const INFIX[][2] = {
        {"+", "add"},        {"-", "subtract"},          {"*", "multiply"},
        {"/", "divide"},     {"**", "power"},            {"//", "remainder"},
        {"=", "equal?"},     {"<>", "not-equal?"},       {"<", "lesser?"},
        {">", "greater?"},   {"<=", "lesser-or-equal?"}, {">=", "greater-or-equal?"},
        {"and", "and~"},     {"or", "or~"},              {"xor", "xor~"},
    };
    // After the natives, because register_infix finds each operator's native in Root.
    for (auto& op : INFIX) register_infix(op[0], op[1]);

    // Datatype words, pseudo-types among them, then the datatypes block.
    static const char* const TYPE_WORDS[] = {
        "none!", "logic!", "integer!", "decimal!", "char!", "tuple!", "pair!", "string!",
        "binary!", "block!", "paren!", "word!", "set-word!", "get-word!", "lit-word!",
        "refinement!", "path!", "file!", "url!", "email!", "issue!", "tag!", "object!",
        "function!", "native!", "datatype!", "error!", "time!", "date!", "money!", "image!",
        "series!", "number!", "any-type!", "bitset!", "event!", "port!", "struct!", "library!",
        "any-string!", "hash!", "list!", "map!", "symbol!", "typeset!", "lit-path!", "set-path!",
        "get-path!", "action!", "routine!", "vector!", "end!", "unset!", "op!", "date!",
        "any-block!", "any-function!",
    };
    for (const char* name : TYPE_WORDS) register_datatype_word(name);
    Value types;
    // The datatypes block lists every code from 0 through T_STRUCT, in code order.
    value_block_n(&types, T_BLOCK, 41);
    for (uint32_t code = 0; code <= T_STRUCT; code++) {
        Value d;
        value_datatype(&d, code);
        series_append_cell(types.p.series, &d, false);
    }
    bind_root("datatypes", &types);

    bind_constants();

    // A first system object, replaced by the boot block's.
    Context* system = context_new(nullptr);
    Value v;
    first_loaded(&v, "2.7.8");
    context_append(system, intern("version"), &v);
    value_word(&v, T_WORD, "core");
    context_append(system, intern("product"), &v);
    first_loaded(&v, "0.3.1");
    context_append(system, intern("platform"), &v);
    value_none(&v);
    context_append(system, intern("options"), &v);
    context_append(system, intern("standard"), &v);
    value_object(&v, system);
    bind_root("system", &v);

    // The boot block: its first four blocks are evaluated in order.
    Value boot, outer;
    load_boot_script(&boot, "boot");
    do_value(&outer, &boot);
    // A boot block that does not give a block ends start-up here, without any of the later
    // scripts, records or natives.
    if (outer.type != T_BLOCK) return;
    const Series* parts = outer.p.series;
    // At most the first four parts, skipping any that is not a block; stop_state is cleared after
    // each, so a stop left by one part does not reach the next.
    for (int32_t i = 0; i < 4 && i < parts->length; i++) {
        Value part = parts->cells()[i];
        if (part.type != T_BLOCK) continue;
        Value ignored;
        do_value(&ignored, &part);
        stop_state = STOP_NONE;
    }
    // These three come back as natives over what the boot parts bound, before the later scripts
    // use them.
    for (const char* name : {"forall", "forskip", "round"}) reinstall_native(name);

    make_system_records();
    make_face_prototypes();

    // Unlike Panorel, these run without run_module's handler; stop_state is cleared after each, as
    // it is for the boot parts.
    for (const char* name : {"mezz", "prot", "graphics", "draw", "dare"}) {
        Value script, ignored;
        load_boot_script(&script, name);
        do_value(&ignored, &script);
        stop_state = STOP_NONE;
    }
    // With V2_SKIP_VIEW set, neither Panorel nor the documented natives below are installed.
    if (!std::getenv("V2_SKIP_VIEW")) {
        Value script;
        load_boot_script(&script, "panorel");
        run_module("Panorel", &script);
        // The natives come back with their descriptions, for `help`: the same parameters as
        // their rows, with a line saying what each does.
        static const struct { const char* name; const char* spec; } documented[] = {
            {"alert", "{Shows a message with an OK button and waits until it is answered.} "
                      "message"},
            {"unview", "{Closes windows: the last one opened (never the first), the window of "
                       "a face with /only, or every window with /all.} /all /only face"},
            {"request-file",
             "{Asks for files with the file dialog: a block of files, one file with /only, "
             "or none when cancelled; /save asks for a name to save to.} "
             "/title title-line /file name /filter filt /keep /only /path /save"},
        };
        // Bound after Panorel, so these natives replace whatever its script bound under the same
        // names.
        for (const auto& d : documented) {
            Value v;
            value_native(&v, native_from_row(d.name, d.spec));
            bind_root(d.name, &v);
        }
    }
    // Reinstalled after every boot script, so these names end as natives whatever the scripts
    // bound to them.
    for (const char* name : {"round", "forall", "forskip", "exists?", "rename", "delete", "with",
                             "size?", "dir?", "make-dir", "clean-path", "split-path", "dirize",
                             "suffix?", "apply"})
        reinstall_native(name);

    view_set_screen_size();

    pause.reset();  // a module of the user's is a script like any other
    const char* extra = std::getenv("V2_EXTRA_MODULE");
    if (extra && *extra) {
        Value module;
        load_file_text(&module, extra);  // a missing file raises cannot-open: start-up ends
        run_module(extra, &module);
    }
}

}  // namespace vemla
