// The console on a terminal.  Lines are read with libedit (emacs key bindings, arrow-key
// history kept in ~/.vemla_history between sessions, Tab completion from system/words).  An
// entry whose block, paren or braced string is still open goes on over continuation lines
// (prompt ".. ") and is evaluated whole once it closes.
//
// Ctrl-C: SIGINT is caught without restarting system calls.  At the prompt it makes the line
// reader return, the line is dropped and the prompt comes back; a second one within a second
// ends the console.  During an evaluation it sets interrupt_pending, which the evaluator turns
// into the error interrupted at its next step, so the console reports it and prompts again
// with every word defined so far still there; a second Ctrl-C before that step ends the process
// as Ctrl-C normally does (for a native blocked in the operating system).
//
// libedit is loaded with dlopen when the console starts on a terminal, not linked: scripts and
// piped input never need it, and it brings three more libraries to every start.  Without it the
// console reads plain lines, as it does from a pipe.
#include "boot/terminal.hpp"

#include "boot/console.hpp"
#include "core/context.hpp"
#include "core/names.hpp"
#include "eval/eval.hpp"
#include "io/loop.hpp"
#include "platform/dl.hpp"
#include "syntax/scanner.hpp"

#include <histedit.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <type_traits>
#include <vector>

namespace vemla {

namespace {

constexpr int HISTORY_SIZE = 1000;

// ---- the line editor ----------------------------------------------------------------------

// The libedit functions the console calls, looked up in the loaded library.
struct Edit {
    decltype(&el_init) init;
    decltype(&el_end) end;
    decltype(&el_set) set;
    decltype(&el_gets) gets;
    decltype(&el_line) line;
    decltype(&el_insertstr) insertstr;
    decltype(&el_source) source;
    decltype(&::history_init) hist_init;
    decltype(&::history_end) hist_end;
    decltype(&::history) hist;
};

Edit edit;

// Loads the library and finds every function; the loader's message in `why` when it cannot.
// The library stays loaded until the process ends.
bool load_edit(std::string* why) {
    void* lib = dl_open("libedit.so.2", why);
    if (!lib) return false;
    DlFunctions fns(lib);
    fns.find(edit.init, "el_init");
    fns.find(edit.end, "el_end");
    fns.find(edit.set, "el_set");
    fns.find(edit.gets, "el_gets");
    fns.find(edit.line, "el_line");
    fns.find(edit.insertstr, "el_insertstr");
    fns.find(edit.source, "el_source");
    fns.find(edit.hist_init, "history_init");
    fns.find(edit.hist_end, "history_end");
    fns.find(edit.hist, "history");
    if (!fns.ok()) *why = std::string("libedit lacks ") + fns.missing();
    return fns.ok();
}

const char* prompt_text = ">> ";
char* prompt(EditLine*) { return const_cast<char*>(prompt_text); }

// ---- Ctrl-C ---------------------------------------------------------------------------------

volatile std::sig_atomic_t evaluating = 0;
// Ctrl-C at the prompt, seen by the handler itself: two signals can arrive before the line
// reader returns (or between its return and the next call), so the pair is told apart here,
// not by the loop that handles the first of them.
volatile double last_prompt_interrupt = -10;
volatile std::sig_atomic_t second_prompt_interrupt = 0;

double seconds_now();

void on_interrupt(int) {
    if (evaluating && interrupt_pending) {
        // The first one was not taken up yet: the evaluation is stuck outside the evaluator.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
        return;
    }
    // The terminal echoed ^C: the error report that follows starts on a line of its own.
    if (evaluating) (void)!write(STDERR_FILENO, "\n", 1);
    else {
        double now = seconds_now();  // clock_gettime may be called from a handler
        if (now - last_prompt_interrupt < 1.0) second_prompt_interrupt = 1;
        last_prompt_interrupt = now;
    }
    interrupt_pending = 1;
    loop_wake();  // a wait blocked in the event loop's poll answers it at once
}

void catch_interrupts() {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read returns, so the line reader sees it
    sigaction(SIGINT, &sa, nullptr);
}

double seconds_now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// ---- completion -------------------------------------------------------------------------------

bool is_word_byte(char c) {
    return !std::strchr(" \t\n\r[](){}\";", c) && c != 0;
}

// The words of system/words (the global context) that start with `prefix`, sorted, unique.
std::vector<std::string> words_starting(const std::string& prefix) {
    const Context* words = Root;
    if (Value* sys = context_find(Root, intern("system")); sys && sys->type == T_OBJECT)
        if (Value* w = context_find(sys->p.context, intern("words")); w && w->type == T_OBJECT)
            words = w->p.context;
    std::vector<std::string> found;
    for (int32_t i = 0; words && i < words->count; i++) {
        const char* name = words->names[i]->text;
        if (std::strncmp(name, prefix.c_str(), prefix.size()) == 0) found.emplace_back(name);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

unsigned char complete_word(EditLine* el, int) {
    const LineInfo* line = edit.line(el);
    const char* start = line->cursor;
    while (start > line->buffer && is_word_byte(start[-1])) start--;
    std::string prefix(start, size_t(line->cursor - start));
    if (prefix.empty()) return CC_ERROR;
    std::vector<std::string> found = words_starting(prefix);
    if (found.empty()) return CC_ERROR;
    // Insert what all candidates share; a single candidate gets a space after it.
    std::string common = found[0];
    for (const std::string& w : found) {
        size_t k = 0;
        while (k < common.size() && k < w.size() && common[k] == w[k]) k++;
        common.resize(k);
    }
    std::string insert = common.substr(prefix.size());
    if (found.size() == 1) insert += ' ';
    if (!insert.empty()) {
        edit.insertstr(el, insert.c_str());
        return CC_REFRESH;
    }
    // Nothing more to insert: show the candidates under the line.
    std::fputc('\n', stdout);
    size_t shown = 0;
    for (const std::string& w : found) {
        if (shown++ == 100) {
            std::printf("... (%zu more)", found.size() - 100);
            break;
        }
        std::printf("%s  ", w.c_str());
    }
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return CC_REDISPLAY;
}

// ---- history ----------------------------------------------------------------------------------

std::string history_path() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::string();
    return std::string(home) + "/.vemla_history";
}

// An entry is complete unless it leaves a block, paren or braced string open (a quoted string
// ends at its line in the notation's use, so it never asks for more lines).
bool needs_more(const std::string& text) {
    Value block;
    LoadReport report;
    LoadOptions options;
    options.report = &report;
    load_text(&block, text.data(), text.size(), nullptr, options);
    return report.unclosed == '[' || report.unclosed == '(' || report.unclosed == '{';
}

}  // namespace

bool console_is_terminal() { return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

int run_terminal_console() {
    std::string why;
    if (!load_edit(&why)) {
        std::fprintf(stderr, "No line editing (%s): plain lines are read.\n", why.c_str());
        return run_plain_console();
    }
    EditLine* el = edit.init("vemla", stdin, stdout, stderr);
    if (!el) return 1;
    History* history_list = edit.hist_init();
    HistEvent event;
    edit.hist(history_list, &event, H_SETSIZE, HISTORY_SIZE);
    edit.hist(history_list, &event, H_SETUNIQUE, 1);
    std::string path = history_path();
    if (!path.empty()) edit.hist(history_list, &event, H_LOAD, path.c_str());
    edit.set(el, EL_EDITOR, "emacs");
    edit.set(el, EL_PROMPT, prompt);
    edit.set(el, EL_HIST, edit.hist, history_list);
    edit.set(el, EL_ADDFN, "vemla-complete", "Complete a word of system/words", complete_word);
    edit.set(el, EL_BIND, "^I", "vemla-complete", nullptr);
    edit.source(el, nullptr);  // the user's ~/.editrc, when there is one
    catch_interrupts();

    std::string entry;  // the text of an entry still waiting for its closing lines
    for (;;) {
        prompt_text = entry.empty() ? ">> " : ".. ";
        int count = 0;
        if (second_prompt_interrupt) break;  // the second came while no line was being read
        interrupt_pending = 0;
        errno = 0;
        const char* line = edit.gets(el, &count);
        if (!line && (interrupt_pending || errno == EINTR)) {
            // Ctrl-C at the prompt: drop the line (and any open entry); twice in a second ends.
            interrupt_pending = 0;
            std::fputc('\n', stdout);
            std::fflush(stdout);
            if (second_prompt_interrupt) break;
            entry.clear();
            continue;
        }
        if (!line || count <= 0) {
            // Ctrl-D: the console ends on a fresh line.
            std::fputc('\n', stdout);
            std::fflush(stdout);
            break;
        }
        std::string text(line, size_t(count));
        if (entry.empty() && (text == "\n" || text.empty())) continue;
        entry += text;
        if (!entry.empty() && entry.back() != '\n') entry += '\n';
        if (needs_more(entry)) continue;
        // The whole entry is one history event, its lines joined by line breaks.
        std::string remembered = entry.substr(0, entry.size() - 1);
        edit.hist(history_list, &event, H_ENTER, remembered.c_str());
        if (!path.empty()) edit.hist(history_list, &event, H_SAVE, path.c_str());
        evaluating = 1;
        console_run_text(entry.data(), entry.size());
        evaluating = 0;
        entry.clear();
    }
    edit.hist_end(history_list);
    edit.end(el);
    return 0;
}

}  // namespace vemla
