// The console on a terminal: line editing and history (libedit), completion of words,
// continuation lines for open blocks, and Ctrl-C that interrupts an evaluation.
#pragma once

namespace vemla {

// True when standard input and output are both terminals: the console then edits lines.
// With anything else (a pipe, a file) the console reads plain lines, as scripts and tests
// feed it.
bool console_is_terminal();

// The console loop on a terminal; returns the exit status when the user ends it (Ctrl-D, or
// Ctrl-C twice within a second at the prompt).
int run_terminal_console();

}  // namespace vemla
