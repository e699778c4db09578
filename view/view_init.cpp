// The Dare subsystem's entry in the start-up list: the windows join the event loop.
#include "view/view.hpp"

#include "platform/gui.hpp"
#include "view/face.hpp"
#include "view/paint.hpp"

#include <cstdio>
#include <string>

namespace vemla {

bool view_open_toolkit() {
    std::string why;
    if (gui_load_toolkit(&why)) {
        static bool sized = false;
        if (!sized) {
            // The screen's real size: start-up set it without starting the toolkit.
            sized = true;
            view_set_screen_size();
        }
        return true;
    }
    if (!why.empty() && view_debug()) {
        std::fprintf(stderr, "[view] headless: %s\n", why.c_str());
        std::fflush(stderr);
    } else if (!why.empty() && why != "no display") {
        // A display was named but cannot be used: the script goes on without windows (`view`
        // returns at once), which without a word looks like a window that closed by itself.
        std::fprintf(stderr, "Vemla: windows are not shown: %s\n", why.c_str());
        std::fflush(stderr);
    }
    return false;
}

void view_init() {
    // The windows are a source of the event loop that every wait turns.
    view_register_source();
    // Backends paint windows through the face painter; it loads cairo at its first call.
    gui_set_painter(paint_window_control);
}

}  // namespace vemla
