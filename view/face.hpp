// Reading and writing face fields, face texts, the screen face and the trace switch.
#pragma once

#include "core/value.hpp"

#include <string>

namespace vemla {

// The field of an object by name (case-insensitive), or null when the value is no object or
// has no such field.  A missing field reads like none.
Value* face_field(const Value* face, const char* name);
// Stores a field of an object, adding it when missing; nothing for a non-object.
void face_set_field(const Value* face, const char* name, const Value* v);
// The text of a face: string!, file!, url!, email!, issue!, tag! from their position; none and
// unset empty; anything else formed.  An owned string, never cut.
std::string face_text(const Value* face);
// The same, or `missing` when the face has no text field.
std::string face_text_or(const Value* face, const char* missing);
// system/view when it is an object, else null.
Value* face_system_view();
// system/view/screen-face when it is an object, else null.
Value* face_screen();
// Whether V2_VIEW_DEBUG is set: read once, on first use.
bool view_debug();

}  // namespace vemla
