// The clipboard service of the text-editing feel: the desktop clipboard's text through the
// window-system backend (held in the process when there is no display).
#include "core/value.hpp"
#include "eval/natives.hpp"
#include "platform/gui.hpp"
#include "syntax/mold.hpp"

#include <string>

namespace vemla {

VEMLA_NATIVE(read_clipboard, "") {
    (void)args;
    std::string text = gui().clipboard();
    value_text(result, T_STRING, text.data(), text.size());
}

// Any value is formed into text; the result is the text stored.
VEMLA_NATIVE(write_clipboard, "text") {
    const Value& v = args[arg_write_clipboard::text];
    size_t length = 0;
    const char* text = mold_to_text(&v, FORM, &length);
    std::string stored(text, length);
    gui().set_clipboard(stored);
    value_text(result, T_STRING, stored.data(), stored.size());
}

}  // namespace vemla
