// The molder: writes any value as text, in mold mode (the notation the scanner reads back, with
// quotes, escapes and prefixes) or in form mode (as a person reads it: strings raw, words
// without decoration, blocks without brackets).  Everything that turns values into text goes
// through here: mold, form, print, probe, error reports, save.
//
// The molder appends to a text series.  Nested blocks, parens, objects, ports and function
// bodies are walked with an explicit stack, not C++ recursion, so nesting of any depth molds;
// a block or object met again inside itself is written as "[...]" / "make object! [...]".
#pragma once

#include "core/series.hpp"
#include "core/value.hpp"

#include <cstddef>

namespace vemla {

enum MoldMode : int {
    MOLD = 0,  // loadable text
    FORM = 1,  // plain text
};

// The indentation level: 4 spaces per level, 0 outside any mold.  Blocks, parens, objects and
// ports raise it for their contents and restore it on leaving; a mold starts from its value.
extern int mold_level;

// Set while mold/all or save/all writes: none! and logic! values then take their construction
// form (#[none], #[true], #[false]) in mold mode, so they load back as what they were and not
// as the words none, true and false.  MoldAllGuard sets it for one scope.
extern bool mold_all;
struct MoldAllGuard {
    bool saved;
    explicit MoldAllGuard(bool on) : saved(mold_all) { mold_all = on; }
    ~MoldAllGuard() { mold_all = saved; }
};

// Appends the value's text to `out` (a text series, or a byte series that takes the bytes),
// starting from the current level.
void mold_value(Series* out, const Value* v, MoldMode mode = MOLD);
inline void form_value(Series* out, const Value* v) { mold_value(out, v, FORM); }

// A new string! holding the value's text.
void mold_to_string(Value* result, const Value* v, MoldMode mode);
// The value's text as a new zero-terminated byte text (collector memory).  The text may hold
// zero bytes of its own (form of a string with one); `length` receives the full length.
const char* mold_to_text(const Value* v, MoldMode mode, size_t* length = nullptr);

// Convenience: a new string! of the value molded / formed.
inline Value mold_string(const Value* v) {
    Value r;
    mold_to_string(&r, v, MOLD);
    return r;
}
inline Value form_string(const Value* v) {
    Value r;
    mold_to_string(&r, v, FORM);
    return r;
}

// The message text of an error! value: its id followed by its present arguments, separated by
// single spaces ("error" when the id is empty).  Appended to `out`.
void mold_error_message(Series* out, const Value* v);

// The character escape of mold mode, appended to `out`: ^ as ^^, LF as ^/, TAB as ^-, byte 30
// as ^(1E) (its letter form would read back as a caret), other bytes below 32 as ^ and the
// byte plus 64, 127 as ^~, every other byte unchanged.
void mold_escape_bytes(Series* out, const uint8_t* bytes, size_t length);

}  // namespace vemla
