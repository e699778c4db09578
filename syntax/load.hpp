// Script loading and saving: loading files with their header, and recording a script header in
// system/script.
#pragma once

#include "core/value.hpp"

namespace vemla {

// Sets system/script/header to the header block and system/script/title to the string, file or
// url that follows a `title:` set-word in it ("Untitled" when there is none).  Nothing happens
// when system or system/script is missing or not an object.
void record_header(const Value* header);

}  // namespace vemla
