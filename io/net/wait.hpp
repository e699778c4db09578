// `wait`: waiting for ports, for time, or for the windows, and the message-pump hooks it runs
// while it waits.
//
// The pumps belong to the window engine.  Until an engine registers its own, the hooks are
// those of a build without windows: nothing to pump, no window ever open, and waiting for time
// is sleeping.
#pragma once

#include "core/value.hpp"

#include <cstddef>
#include <vector>

namespace vemla {

struct PumpHooks {
    // Handles every window event that is waiting, without blocking.
    void (*pump_once)() = nullptr;
    // Handles window events for `ms` milliseconds (at most 200 per call: `wait` slices longer
    // waits so that it runs the collector's finalizers between them).
    void (*pump_for)(int ms) = nullptr;
    // Runs the loop of an open pop-up; false at once when there is none.
    bool (*popup_wait)() = nullptr;
    // Handles window events until no window is open (at once when none is).
    void (*run_until_closed)() = nullptr;
    // Whether any window is open.
    bool (*any_window_open)() = nullptr;
    // While a window is open: waits at most `ms` for a window event or for one of the
    // descriptors (-1 entries ignored) to become readable, in one wait, and handles the window
    // events that came.  Null: ports and windows take turns.
    void (*wait_fds)(const int* fds, size_t count, int ms) = nullptr;
};

// Installs an engine's hooks; a null entry keeps the default.  The table must outlive the
// program.
void register_pump_hooks(const PumpHooks* hooks);
// The hooks in use (never null entries).
const PumpHooks& pump_hooks();

// The ports among `ports` whose input is ready within `timeout_ms` (0: just look), in their
// order, as indexes.  Ports with data buffered (and files) are ready at once, and then nothing
// is polled.  Ports with nothing to poll (closed sockets) are never ready.
void ports_ready(const Value* ports, size_t count, int timeout_ms, std::vector<size_t>* ready);

}  // namespace vemla
