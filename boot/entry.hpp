// Program entry: start-up, banner and the command line.
#pragma once

namespace vemla {

// Runs the whole program for the given arguments; returns the exit status.
int program_main(int argc, char** argv);

}  // namespace vemla
