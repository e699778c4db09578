// The console loop and evaluator, --do code and the script runner.
#include "boot/console.hpp"

#include "boot/terminal.hpp"

#include "core/context.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "eval/error.hpp"
#include "eval/eval.hpp"
#include "eval/protect.hpp"
#include "io/port.hpp"
#include "platform/process.hpp"
#include "syntax/load.hpp"
#include "syntax/mold.hpp"
#include "syntax/scanner.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace vemla {

bool console_evaluate(Value* result, const Value* block) {
    Outcome outcome = protect(CATCH_ALL, StopRule::CLEAR, [&] { do_value(result, block); },
                              Reporter{report_as_script_error, nullptr});
    if (outcome != Outcome::DONE) value_none(result);
    // After a console line, a --do text or a script: nothing of the evaluator is in flight,
    // so ports dropped meanwhile may give their descriptors back now, and programs started in
    // the background that have ended are collected.
    run_pending_finalizers();
    process_reap();
    return outcome == Outcome::DONE;
}

int run_do_text(const char* text) {
    Value block, result;
    load_text(&block, text, std::strlen(text));
    return console_evaluate(&result, &block) ? 0 : 1;
}

void install_standard_ports() {
    Value* sys = context_find(Root, intern("system"));
    if (!sys || sys->type != T_OBJECT) return;
    Value* ports = context_find(sys->p.context, intern("ports"));
    if (!ports || ports->type != T_OBJECT) return;
    Value port;
    make_console_port(&port, false);
    context_set(ports->p.context, intern("output"), &port);
    make_console_port(&port, true);
    context_set(ports->p.context, intern("error"), &port);
}

void console_run_text(const char* text, size_t length) {
    Value block, result;
    LoadReport report;
    LoadOptions options;
    options.report = &report;
    load_text(&block, text, length, nullptr, options);
    if (report.unclosed || report.stray) warn_unbalanced(nullptr, report);
    console_evaluate(&result, &block);
    interrupt_pending = 0;  // an interruption ends with the entry it interrupted
    if (result.type >= T_LOGIC) {
        const char* molded = mold_to_text(&result, MOLD);
        std::printf("== %s\n", molded);
    }
}

int run_console() { return console_is_terminal() ? run_terminal_console() : run_plain_console(); }

int run_plain_console() {
    char line[8192];
    for (;;) {
        std::fputs(">> ", stdout);
        std::fflush(stdout);
        // Lines longer than 8191 characters are read in pieces, each piece a line of its own.
        if (!std::fgets(line, sizeof line, stdin)) return 0;
        if (line[0] == '\n' || line[0] == 0) continue;
        console_run_text(line, std::strlen(line));
    }
}

std::string script_directory(const char* arg, const char* working_dir) {
    // The argument up to and including its last slash or backslash.
    const char* last = nullptr;
    for (const char* p = arg; *p; p++)
        if (*p == '/' || *p == '\\') last = p;
    std::string taken = last ? std::string(arg, size_t(last - arg + 1)) : std::string();
    std::string text;
    if (!taken.empty() && (taken[0] == '/' || taken[0] == '\\')) {
        text = taken;
    } else {
        text = working_dir;
        if (text.empty() || text.back() != '/') text += '/';
        text += taken;
        // Remove every "./" that begins the text or follows a slash.
        std::string cleaned;
        for (size_t i = 0; i < text.size();) {
            bool at_start = i == 0 || text[i - 1] == '/';
            if (at_start && text.compare(i, 2, "./") == 0) {
                i += 2;
                continue;
            }
            cleaned += text[i++];
        }
        text = cleaned;
    }
    if (!text.empty() && text.back() != '/' && text.back() != '\\') text += '/';
    for (char& c : text)
        if (c == '\\') c = '/';
    if (text.empty()) text = "./";
    return text;
}

int run_script_file(const char* path, int argc, char** argv) {
    trace_series = nullptr;  // errors before the script runs have no location in it
    Value block, header;
    bool has_header = load_script_file(&block, path, &header);  // cannot-open ends the program
    if (has_header) record_header(&header);
    char cwd[4097];
    if (!getcwd(cwd, sizeof cwd)) std::strcpy(cwd, ".");
    std::string dir = script_directory(path, cwd);
    Value* sys = context_find(Root, intern("system"));
    if (sys && sys->type == T_OBJECT) {
        Value* script = context_find(sys->p.context, intern("script"));
        if (script && script->type == T_OBJECT) {
            Value file;
            value_text(&file, T_FILE, dir.data(), dir.size());
            context_set(script->p.context, intern("path"), &file);
        }
        // The arguments after the script name, as strings, unexamined.  Both fields share the
        // block, as a script reads either.
        Value args;
        value_block(&args);
        for (int i = 0; i < argc; i++) {
            Value a;
            value_string(&a, argv[i]);
            series_append_cell(args.p.series, &a, false);
        }
        if (script && script->type == T_OBJECT) context_set(script->p.context, intern("args"), &args);
        Value* options = context_find(sys->p.context, intern("options"));
        if (options && options->type == T_OBJECT)
            context_set(options->p.context, intern("args"), &args);
    }
    Value result;
    return console_evaluate(&result, &block) ? 0 : 1;
}

}  // namespace vemla
