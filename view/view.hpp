// The Dare engine: windows made from faces, the events delivered to their feel functions and
// actions, and the window loops, which turn the event loop (io/loop.hpp) while a script waits.
// The engine keeps no face state of its own beyond a list of window records (newest first, never freed) and, per
// window, one child record per object of the window face's pane; everything else is read from
// the face objects each time it is needed.  It talks to the window system only through
// platform/gui.hpp.
#pragma once

#include "core/value.hpp"

#include <string>

namespace vemla {

// The subsystem's init (registered in boot/subsystems.cpp): nothing that touches a display.
void view_init();
// Start-up's last step for Dare: the screen face's size from the primary screen (1024x768 when
// there is no display or the screen is smaller than 320x240).
void view_set_screen_size();

// Loads and starts the window-system toolkit at the first window or dialog (once; scripts
// without windows never start it); without a display the engine stays headless, with one
// trace line under V2_VIEW_DEBUG.  True when a toolkit backend is in use.
bool view_open_toolkit();

// ---- the window loops --------------------------------------------------------------------------
// The engine is a source of the event loop (io/loop.hpp): its turns poll the window system and
// deliver its events.  Registered at start (view_init) and by every loop below.
void view_register_source();
// Delivers every event waiting in the backend, without blocking; false when there was none.
bool view_pump_once();
// Turns the event loop until `ms` milliseconds have passed.
void view_pump_for(int64_t ms);
// Turns the event loop until no window is open (or unview/all runs); returns at once without a
// window, or when the backend can deliver no event (no display).
void view_run_until_closed();
// While a pop-up face (the last screen-pane face whose feel has pop-detect, else the last of
// two or more when it is a `popup?` face; an ordinary window is never one) stays in the screen pane and a window is open, turns the event loop.  False
// when there is no pop-up face.  A pop-up with pop-detect (a requester) is modal: clicks, keys
// and close requests reach only it and windows opened after it, it is kept above the window it
// was opened from, and Escape that nothing takes closes it.
bool view_popup_wait();
bool view_any_window_open();
// The focused face (system/view/focal-face, else the screen face's, else the global one) or
// none.
void view_focused_face(Value* out);
// Runs a face's action under the error trap ("** Dare action error: type id" on stdout).
void view_run_action(const Value* face);

// `wait` for windows: an empty block, a number of seconds, a time or none.  Returns false
// (doing nothing) for any other value.
bool view_wait(const Value* arg);
// The window a modal dialog opened now belongs to (0: none known).
int view_dialog_owner();

// ---- for the face painter -----------------------------------------------------------------------
// What a painter call names: the window face and, for a control, its face, kind (a ControlKind
// value) and top edge in the window's client area.  False when the window is unknown; a control
// the window does not hold leaves `face` none.
bool view_paint_site(int window, int control, Value* window_face, Value* face, int* kind,
                     int* top);
// The window face holding a face as a direct child (through the child records), with the
// child's top edge; false when no open window holds it.
bool view_window_of_child(const Value* face, Value* window_face, int* top);
// The child kind (a ControlKind value) the engine gives a face by its style.
int view_face_kind(const Value* face);
// Calls a function with arguments under the error trap of feel functions ("** Dare event
// error"); false when it did not return normally.
bool view_call_trapped(const Value* function, Value* args, int count, Value* result);

// ---- for tests and toolkit backends ----------------------------------------------------------
// Closes every window and forgets every record.
void view_reset_for_tests();
// The window id of a window face, the control id of a pane face; 0 when none.
int view_window_id(const Value* face);
int view_control_id(const Value* face);
bool view_event_loop_active();
// Raised around `alert`: timer events are dropped and the user's input to the script's windows
// is held back while it is not zero.
int& view_modal_depth();
// Raised around the file dialogs: the user's input to the script's windows is held back while
// it is not zero (their timers keep ticking).
int& view_input_hold();

}  // namespace vemla
