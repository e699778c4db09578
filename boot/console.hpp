// The console loop, the console evaluator and the script runner.
#pragma once

#include "core/value.hpp"

#include <cstddef>
#include <string>

namespace vemla {

// Evaluates a block under an error handler: an error is reported as "** Script error: ..." and
// gives none.  Current and the stop state are reset afterwards.  False when an error (or a
// throw) reached the handler.
bool console_evaluate(Value* result, const Value* block);
// Runs a script file named on the command line; returns the exit status: 0, or 1 when an
// error no handler of the script caught ended it.  The argc strings of argv (the arguments
// after the script's name) become system/options/args and system/script/args.
int run_script_file(const char* path, int argc = 0, char** argv = nullptr);
// Loads and evaluates code given with --do; the exit status as for a script.
int run_do_text(const char* text);
// Makes system/ports/output and system/ports/error console ports on the standard output and
// the standard error stream.
void install_standard_ports();
// The console loop; returns the exit status at end of input.  On a terminal it is the
// editing console of boot/terminal.cpp; on any other input it reads plain lines.
int run_console();
// The console loop over plain lines, one entry per line; returns 0 at end of input.
int run_plain_console();
// Loads and evaluates one console entry and prints its result line: a warning first when its
// brackets do not balance, an error reported as console_evaluate does.
void console_run_text(const char* text, size_t length);
// The directory of a script argument as a Vemla file path: the argument's directory part,
// joined to the working directory when it is relative, with "./" steps removed and a
// trailing slash.  File names are POSIX paths: no drive letters are made up.
std::string script_directory(const char* arg, const char* working_dir);

}  // namespace vemla
