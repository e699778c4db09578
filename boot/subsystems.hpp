// The subsystems that plug into the evaluator, opened in one fixed order at start-up.
#pragma once

namespace vemla {

// Runs every subsystem's init function once, in order: the data natives' datatypes, io, net,
// ffi, gfx, view.  Each fills the tables it owns (datatype rows, port kinds, URL clients).
// Called by start-up, and by programs that run without it (the unit tests, the tools) before
// they make any value of those types.  A second call does nothing.
void init_subsystems();

}  // namespace vemla
