// The Dare subsystem's entry in the start-up list: the window pumps that `wait` runs.
#include "view/view.hpp"

#include "io/net/wait.hpp"
#include "platform/gui.hpp"
#include "view/paint.hpp"

namespace vemla {

namespace {

void pump_once() { view_pump_once(); }
void pump_for(int ms) { view_pump_for(ms); }

const PumpHooks VIEW_PUMPS{pump_once, pump_for, view_popup_wait, view_run_until_closed,
                           view_any_window_open};

}  // namespace

void view_init() {
    register_pump_hooks(&VIEW_PUMPS);
    // Backends paint windows through the face painter; it loads cairo at its first call.
    gui_set_painter(paint_window_control);
}

}  // namespace vemla
