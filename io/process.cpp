// run, launch, browse and call over the process layer, and the natives that have no effect on
// this system (update is the port layer's).  run, launch and browse never involve a shell:
// every program gets an argument vector, so no character of a text can break out of its
// argument.  call does the same for a block; a text given to call is a shell command line, run
// by /bin/sh as the script asked.
#include "io/process.hpp"

#include "core/error.hpp"
#include "core/series.hpp"
#include "eval/eval.hpp"
#include "eval/natives.hpp"
#include "io/port.hpp"
#include "platform/process.hpp"
#include "syntax/mold.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vemla {

namespace {

// The desktop's opener: documents open in their application, URLs in the browser.  An
// executable is opened with the desktop's handler for it, not run as a program.
const char* const OPENER = "xdg-open";

// Hands a text to the opener; a text starting with "-" gets "./" so it is never an option.
void open_with_desktop(const std::string& text) {
    if (text.empty()) return;  // nothing to open
    SpawnRequest r;
    r.file = OPENER;
    r.search_path = true;
    r.argv = {OPENER, text[0] == '-' ? "./" + text : text};
    process_spawn(r);  // no opener, or one that fails: silent
}

}  // namespace

bool process_argument_text(const Value* v, std::string* out) {
    out->clear();
    if (v->type == T_NONE) return true;
    size_t limit = PROCESS_FORMED_MAX;
    if (v->type == T_STRING || v->type == T_FILE || v->type == T_URL) {
        *out = value_file_text(v);
        limit = PROCESS_TEXT_MAX;
    } else {
        size_t length = 0;
        const char* text = mold_to_text(v, FORM, &length);
        out->assign(text, length);
    }
    if (out->size() > limit || out->find('\0') != std::string::npos) {
        out->clear();
        return false;
    }
    return true;
}

std::vector<std::string> split_as_is(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;  // "" is an empty word
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

void process_init() {
    std::atexit([] { process_reap(); });
}

// Opens a file, URL or document with the desktop's opener, as given (a relative name is taken
// from the working directory).  `/as` has no effect.
VEMLA_NATIVE(run, "file /as suffix") {
    value_none(result);
    process_reap();
    std::string text;
    if (process_argument_text(&args[arg_run::file], &text)) open_with_desktop(text);
}

// Starts this interpreter again: `-s` and the text (or the text's words with /as-is), after
// "-i" (/install) or "-u" (/uninstall), which the new interpreter ignores.  When it cannot be
// started, the text (or the interpreter itself) goes to the desktop's opener.  /quit ends this
// interpreter right after, whatever happened.  /reboot, /link and /secure-cmd have no effect.
VEMLA_NATIVE(launch, "value /reboot /uninstall /link url /quit /secure-cmd /as-is /install") {
    value_none(result);
    process_reap();
    std::string text;
    if (process_argument_text(&args[arg_launch::value], &text)) {
        SpawnRequest r;
        r.file = process_executable_path(1023);
        if (r.file.empty()) {
            r.file = "vemla-view";
            r.search_path = true;
        }
        r.argv.push_back(r.file);
        if (value_is_true(&args[arg_launch::install])) r.argv.push_back("-i");
        else if (value_is_true(&args[arg_launch::uninstall])) r.argv.push_back("-u");
        if (!text.empty()) {
            r.argv.push_back("-s");
            if (value_is_true(&args[arg_launch::as_is])) {
                for (std::string& w : split_as_is(text)) r.argv.push_back(std::move(w));
            } else {
                r.argv.push_back(text);
            }
        }
        if (process_spawn(r) != 0) open_with_desktop(text.empty() ? r.file : text);
    }
    if (value_is_true(&args[arg_launch::quit])) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::exit(0);
    }
}

// Opens a URL in the browser through the desktop's opener.
VEMLA_NATIVE(browse, "value /only") {
    value_none(result);
    process_reap();
    std::string text;
    if (process_argument_text(&args[arg_browse::value], &text)) open_with_desktop(text);
}

namespace {

// A Ctrl-C that arrives while `call` waits in a script run without the console's handler: the
// wait stops, the child is ended and collected, and then the signal takes its usual course.
volatile std::sig_atomic_t call_interrupted = 0;
void on_call_interrupt(int) { call_interrupted = 1; }
bool call_should_stop() { return call_interrupted || interrupt_pending; }

// The bytes a value gives a program's input: a string from its position, a binary whole from
// its position, any other value formed.
std::string input_bytes(const Value* v) {
    if (v->type == T_BINARY || is_any_string(v->type)) {
        const Series* s = v->p.series;
        int32_t from = v->index < s->length ? v->index : s->length;
        const uint8_t* b = s->bytes() + from;
        return std::string(reinterpret_cast<const char*>(b), size_t(s->length - from));
    }
    size_t n = 0;
    const char* text = mold_to_text(v, FORM, &n);
    return std::string(text, n);
}

// Appends what a program wrote to the string! or binary! a script gave for it.
void append_captured(const Value* into, const std::string& bytes) {
    if (bytes.empty()) return;
    Series* s = into->p.series;
    if (int64_t(s->length) + int64_t(bytes.size()) > int64_t(SERIES_MAX))
        raise_error("out-of-memory");
    series_append_bytes(s, bytes.data(), bytes.size());
}

bool capture_target(const Value* v) { return v->type == T_STRING || v->type == T_BINARY; }

}  // namespace

// Runs a program.  A block is its argument vector (strings and files as they stand, other
// values formed; no shell), a file a program run without arguments, a string a command line
// for /bin/sh -c.  It runs in the interpreter's working directory.  /input feeds a string
// or binary to its standard input (otherwise it reads ours, or nothing in the background);
// /output and /error append what it writes there to a string or binary (otherwise it writes
// to ours).  Waits for it and returns its exit status (128 + the signal's number when a signal
// ended it); with /background returns its process id at once, and the child is collected when
// it ends.  Ctrl-C stops the wait (the child is ended too).
VEMLA_NATIVE(call, "cmd /input in /output out /error err /background") {
    value_none(result);
    process_reap();
    const Value* cmd = &args[arg_call::cmd];
    RunRequest r;
    if (cmd->type == T_BLOCK) {
        const Series* s = cmd->p.series;
        for (int32_t i = cmd->index; i < s->length; i++) {
            const Value* v = &s->cells()[i];
            if (is_any_block(v->type) || v->type == T_NONE || v->type == T_UNSET)
                raise_error("invalid-arg", "call", "an argument must be a string or file");
            std::string a;
            if (is_any_string(v->type)) {
                a = value_file_text(v);
            } else {
                size_t n = 0;
                const char* t = mold_to_text(v, FORM, &n);
                a.assign(t, n);
            }
            if (a.find('\0') != std::string::npos)
                raise_error("invalid-arg", "call", "an argument holds a zero byte");
            r.argv.push_back(std::move(a));
        }
        if (r.argv.empty() || r.argv[0].empty())
            raise_error("invalid-arg", "call", "no program given");
        r.file = r.argv[0];
        r.search_path = r.file.find('/') == std::string::npos;
    } else if (cmd->type == T_FILE) {
        r.file = value_file_text(cmd);
        if (r.file.empty() || r.file.find('\0') != std::string::npos)
            raise_error("invalid-arg", "call", "no program given");
        r.argv = {r.file};
        r.search_path = r.file.find('/') == std::string::npos;
    } else if (cmd->type == T_STRING) {
        std::string line = value_file_text(cmd);
        if (line.find('\0') != std::string::npos)
            raise_error("invalid-arg", "call", "the command holds a zero byte");
        r.file = "/bin/sh";
        r.argv = {"/bin/sh", "-c", line};
    } else {
        raise_error("invalid-arg", "call", "the command must be a block or a string");
    }
    const Value* out = value_is_true(&args[arg_call::output]) ? &args[arg_call::out] : nullptr;
    const Value* err = value_is_true(&args[arg_call::error]) ? &args[arg_call::err] : nullptr;
    if ((out && !capture_target(out)) || (err && !capture_target(err)))
        raise_error("invalid-arg", "call", "output goes to a string or binary");
    r.background = value_is_true(&args[arg_call::background]);
    if (r.background && (out || err))
        raise_error("invalid-arg", "call", "a background program's output cannot be kept");
    if (value_is_true(&args[arg_call::input])) {
        r.has_input = true;
        r.input = input_bytes(&args[arg_call::in]);
    }
    r.capture_output = out != nullptr;
    r.capture_error = err != nullptr;
    r.interrupted = call_should_stop;

    // Without the console's handler, Ctrl-C would end this process at once and leave the
    // child running: a handler of ours stops the wait first.
    struct sigaction previous {};
    sigaction(SIGINT, nullptr, &previous);
    bool own_handler = !r.background && !(previous.sa_flags & SA_SIGINFO) &&
                       previous.sa_handler == SIG_DFL;
    if (own_handler) {
        struct sigaction sa {};
        sa.sa_handler = on_call_interrupt;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: the wait wakes up
        call_interrupted = 0;
        sigaction(SIGINT, &sa, nullptr);
    }
    RunResult done;
    int rc = process_run(r, &done);
    if (own_handler) {
        sigaction(SIGINT, &previous, nullptr);
        if (call_interrupted) {
            call_interrupted = 0;
            std::raise(SIGINT);  // the usual end of a script on Ctrl-C
        }
    }
    if (rc < 0)
        raise_error("cannot-open", r.argv[0].c_str(), std::strerror(-rc));
    // The child may have ended by the same Ctrl-C before the wait saw it: still an interruption.
    if (done.stopped || interrupt_pending) raise_interrupt();
    if (r.background) {
        value_integer(result, done.pid);
        return;
    }
    if (out) append_captured(out, done.output);
    if (err) append_captured(err, done.error);
    value_integer(result, done.status);
}

// Natives with nothing to act on here: they take their arguments and return none.
VEMLA_NATIVE(access_os, "field /set value") { value_none(result); }
VEMLA_NATIVE(set_browser_path, "path") { value_none(result); }
VEMLA_NATIVE(do_browser, "code") { value_none(result); }
VEMLA_NATIVE(create_link, "source dest /start dir /note desc /args arg-str") { value_none(result); }

}  // namespace vemla
