// Script loading and saving: `load` and `save`, loading script files with their header, and
// recording a script header in system/script.
#pragma once

#include "core/value.hpp"
#include "syntax/scanner.hpp"

#include <cstddef>
#include <cstdint>

namespace vemla {

// Sets system/script/header to the header block and system/script/title to the string, file or
// url that follows a `title:` set-word in it ("Untitled" when there is none).  Nothing happens
// when system or system/script is missing or not an object.
void record_header(const Value* header);

// The script runner's file loader: reads the whole file at `path` (an operating-system path,
// used as it is) and loads it as text with its header removed; `header` receives the header
// block, or none.  A first line starting with "#!" is skipped, the blocks remember the line of
// each element under the path, and an unclosed or stray bracket is warned about on the standard
// error stream.  A file that cannot be read raises cannot-open with the path.  Returns whether
// a header was found.
bool load_script_file(Value* out, const char* path, Value* header = nullptr);

// The warning for a text whose brackets do not balance (see LoadReport), on the standard error
// stream; `name` is the file's name, or null for console input.
void warn_unbalanced(const char* name, const LoadReport& report);

// `load` of a file! (what `do` of a file evaluates): the name is resolved against
// system/script/path; a directory named as one ("dir/", ".", "..") gives its listing; an image
// or a WAVE sound gives that value; any other file is loaded as text (header removed) and a
// single loaded value is given alone.  Raises cannot-open for a file that cannot be read and
// for a directory named without a trailing slash.  With `as_script` (`do` of a file) the text
// is loaded as load_script_file loads a script.
void load_file_value(Value* out, const Value* file, bool as_script = false);

// While a script file runs through `do`, system/script/path is its directory, so the names it
// uses (its own `do` of further scripts included) resolve next to it; the previous path comes
// back when the guard ends, normally or by an error.
class ScriptPathGuard {
public:
    explicit ScriptPathGuard(const Value* file);
    ~ScriptPathGuard();
    ScriptPathGuard(const ScriptPathGuard&) = delete;
    ScriptPathGuard& operator=(const ScriptPathGuard&) = delete;

private:
    Context* script_ = nullptr;  // system/script's context, or null when there is none
    Value saved_{};
};

}  // namespace vemla
