// Where an error happened, for the error report: the line after "** Script error: ..." that
// shows the code around the failing step and, for code loaded from a script file, the file
// and line.  Also the escaping that keeps diagnostics from driving the terminal.
#pragma once

#include <string>

namespace vemla {

// Writes "** Near: ..." or "** Near line N of FILE: ..." on the standard error stream for the
// step the evaluator was at (trace_series and trace_position); nothing when there is none.
void report_error_location();

// The text with every control byte (below 32, and 127) written as a caret and a letter, so
// that a stray escape sequence in a word or a file name cannot move the cursor over earlier
// output.
std::string printable_text(const std::string& text);

// printable_text when the standard error stream is a terminal; the text unchanged otherwise,
// so that piped diagnostics keep their exact bytes.
std::string diagnostic_text(const std::string& text);

}  // namespace vemla
