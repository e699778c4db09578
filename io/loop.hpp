// The event loop: the one place where the interpreter waits.
//
// A turn of the loop runs the timers that are due, then the safe point (the collector's queued
// finalizers, the collection of ended children, an interruption asked for with Ctrl-C), then
// one `poll` over every descriptor that matters: those of the caller (the ports a `wait` is
// waiting for), those of every registered event source (the window system's connection) and a
// self-pipe that signals write to.  The poll lasts until the nearest timer, the nearest time a
// source names, or the caller's limit, whichever comes first; then each source dispatches what
// became ready.  Every blocking place (each form of `wait`, the window loops, the modal
// dialogs) repeats this turn, so none of them can forget the safe point, and an idle program
// sleeps in the kernel.
//
// Sources register themselves: the loop knows nothing of windows.  A dispatch may run script
// code, which may itself wait: turns nest, each with its own descriptors.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vemla {

struct LoopSource {
    // Adds the source's descriptors to `fds` and lowers `*timeout_ms` (below 0: no limit) to
    // the time until the source next has something due (0: it has something now).
    void (*prepare)(std::vector<pollfd>* fds, int* timeout_ms);
    // After the poll: `fds` are the entries the source added (with their results).  Handles what
    // became ready; true when it delivered anything.
    bool (*dispatch)(const pollfd* fds, size_t count);
    // Runs turns until the source has nothing left to wait for (`wait []`: the windows are
    // closed, or an open pop-up has gone); false at once when it had nothing to wait for.
    // Null: the source never keeps a wait going.
    bool (*wait_until_done)();
    // Whether the source may still deliver something it has not queued yet (a display is
    // open); a loop that waits on it alone ends when it cannot.
    bool (*live)();
};

// Registers a source (once; the record must outlive the program).
void loop_add_source(const LoopSource* source);

// One turn.  `limit_ms`: the longest the poll may last (below 0: no limit; 0: just look).
// `fds`/`count`: the caller's descriptors; their `revents` tell what became ready.  True when a
// source delivered something or a caller's descriptor is ready.
bool loop_turn(int limit_ms, pollfd* fds = nullptr, size_t count = 0);

// Runs turns for `ms` milliseconds (at least one turn, which just looks when ms <= 0).
void loop_run_for(int ms);

// Runs the sources' waits in order (`wait []`); false when none had anything to wait for.
bool loop_wait_sources();

// Whether some source may still deliver something.
bool loop_sources_live();

// Timers of the loop: `fn(data)` runs once, from a turn, `ms` milliseconds from now.  The id
// (never 0) cancels it while it has not run.
using LoopTimerFn = void (*)(void* data);
uint64_t loop_timer_add(int ms, LoopTimerFn fn, void* data);
void loop_timer_cancel(uint64_t id);

// Wakes a turn blocked in its poll.  Safe in a signal handler.
void loop_wake();

// The safe point alone: the interruption, pending finalizers, ended children.
void loop_safe_point();

// The monotonic clock in milliseconds.
int64_t loop_now_ms();

}  // namespace vemla
