// Face fields, face texts and the screen face (see face.hpp).
#include "view/face.hpp"

#include "core/context.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "syntax/mold.hpp"

#include <cstdlib>

namespace vemla {

// Reads and writes named fields of object values through their contexts, turns a face's `text`
// field into an owned string, and finds system/view and its screen-face under the root context.
// Field names are interned before each lookup. A face that is null or not an object makes the
// readers return null and makes the writer do nothing.
Value* face_field(const Value* face, const char* name) {
    if (!face || face->type != T_OBJECT) return nullptr;
    return context_find(face->p.context, intern(name));
}

void face_set_field(const Value* face, const char* name, const Value* v) {
    if (!face || face->type != T_OBJECT) return;
    Value copy = *v;
    context_set(face->p.context, intern(name), &copy);
}

namespace {

std::string text_of(const Value* text) {
    if (!text || text->type == T_NONE || text->type == T_UNSET) return std::string();
    if (is_any_string(text->type)) {
        const Series* s = text->p.series;
        // A position at or past the end gives an empty string; for example, index 2 in a series of
        // length 5 yields 3 bytes.
        if (text->index >= s->length) return std::string();
        return std::string(s->text() + text->index, size_t(s->length - text->index));
    }
    size_t length = 0;
    // The length reported by mold_to_text is used instead of a terminator, so zero bytes in the
    // formed text are kept.
    const char* formed = mold_to_text(text, FORM, &length);
    return std::string(formed, length);
}

}  // namespace

std::string face_text(const Value* face) { return text_of(face_field(face, "text")); }

std::string face_text_or(const Value* face, const char* missing) {
    Value* text = face_field(face, "text");
    // Only an absent field gives `missing`; a field holding none or unset still gives an empty
    // string.
    return text ? text_of(text) : std::string(missing);
}

Value* face_system_view() {
    Value* sys = context_find(Root, intern("system"));
    if (!sys || sys->type != T_OBJECT) return nullptr;
    Value* view = context_find(sys->p.context, intern("view"));
    return view && view->type == T_OBJECT ? view : nullptr;
}

Value* face_screen() {
    Value* screen = face_field(face_system_view(), "screen-face");
    return screen && screen->type == T_OBJECT ? screen : nullptr;
}

bool view_debug() {
    // The environment is read on the first call only, so later changes to the variable are not
    // seen.
    static const bool on = std::getenv("V2_VIEW_DEBUG") != nullptr;
    return on;
}

}  // namespace vemla
