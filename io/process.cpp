// run, launch and browse over the process layer, and the natives that have no effect on this
// system (update is the port layer's).  No shell is ever involved: every program gets an
// argument vector, so no character of a text can break out of its argument.
#include "io/process.hpp"

#include "eval/natives.hpp"
#include "io/port.hpp"
#include "platform/process.hpp"
#include "syntax/mold.hpp"

#include <cstdio>
#include <cstdlib>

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

// Natives with nothing to act on here: they take their arguments and return none.
VEMLA_NATIVE(access_os, "field /set value") { value_none(result); }
VEMLA_NATIVE(set_browser_path, "path") { value_none(result); }
VEMLA_NATIVE(do_browser, "code") { value_none(result); }
VEMLA_NATIVE(create_link, "source dest /start dir /note desc /args arg-str") { value_none(result); }

}  // namespace vemla
