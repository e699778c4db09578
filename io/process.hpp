// Starting other programs from the language: `run` (hand a document, URL or program to the
// desktop's opener), `launch` (a second interpreter on a script) and `browse`.
#pragma once

#include "core/value.hpp"

#include <string>
#include <vector>

namespace vemla {

// The longest texts handed to the system: a string!, file! or url! (from its position), and the
// formed text of any other value.  A longer text is not cut but refused: a cut name would open
// or start a different file.
constexpr size_t PROCESS_TEXT_MAX = 2040;
constexpr size_t PROCESS_FORMED_MAX = 2047;

// The text `run`, `launch` and `browse` hand on: "" for none; false when the text is refused
// (too long, or holding a zero byte, which no argument can carry).
bool process_argument_text(const Value* v, std::string* out);
// `launch/as-is`: the text split into words at blanks (spaces and tabs), double quotes grouping
// words and dropped, nothing else processed; no shell is involved.
std::vector<std::string> split_as_is(const std::string& text);

// Collects ended children at exit (they would otherwise stay zombies until this process ends).
// Called by io_init.
void process_init();

}  // namespace vemla
