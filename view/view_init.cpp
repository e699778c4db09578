// The Dare subsystem's entry in the start-up list: the window pumps that `wait` runs.
#include "view/view.hpp"

#include "io/net/wait.hpp"
#include "platform/gui.hpp"
#include "view/face.hpp"
#include "view/paint.hpp"

#include <cstdio>
#include <string>

namespace vemla {

namespace {

void pump_once() { view_pump_once(); }
void pump_for(int ms) { view_pump_for(ms); }

void wait_fds(const int* fds, size_t count, int ms) { view_wait_fds(fds, int(count), ms); }

const PumpHooks VIEW_PUMPS{pump_once,         pump_for, view_popup_wait, view_run_until_closed,
                           view_any_window_open, wait_fds};

}  // namespace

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

void view_wait_fds(const int* fds, int count, int ms) {
    if (view_pump_once()) return;
    gui().wait_event_fds(fds, count, ms);
    view_pump_once();
}

void view_init() {
    register_pump_hooks(&VIEW_PUMPS);
    // Backends paint windows through the face painter; it loads cairo at its first call.
    gui_set_painter(paint_window_control);
}

}  // namespace vemla
