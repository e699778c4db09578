// Script loading and saving: `load` and `save`, loading script files with their header, and
// recording a script header in system/script.
#pragma once

#include "core/value.hpp"

#include <cstddef>
#include <cstdint>

namespace vemla {

// Sets system/script/header to the header block and system/script/title to the string, file or
// url that follows a `title:` set-word in it ("Untitled" when there is none).  Nothing happens
// when system or system/script is missing or not an object.
void record_header(const Value* header);

// The script runner's file loader: reads the whole file at `path` (an operating-system path,
// used as it is) and loads it as text with its header removed; `header` receives the header
// block, or none.  A file that cannot be read raises cannot-open with the path.  Returns
// whether a header was found.
bool load_script_file(Value* out, const char* path, Value* header = nullptr);

// `load` of a file! (what `do` of a file evaluates): the name is resolved against
// system/script/path; a directory named as one ("dir/", ".", "..") gives its listing; an image
// or a WAVE sound gives that value; any other file is loaded as text (header removed) and a
// single loaded value is given alone.  Raises cannot-open for a file that cannot be read and
// for a directory named without a trailing slash.
void load_file_value(Value* out, const Value* file);

}  // namespace vemla
