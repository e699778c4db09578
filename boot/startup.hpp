// Start-up of the global environment, the script runner and the console.
#pragma once

namespace vemla {

// Builds Root and everything bound in it, and evaluates the boot scripts.
void startup();
// Runs a script file named on the command line; returns the exit status.
int run_script_file(const char* path);
// Loads and evaluates code given with --do.
void run_do_text(const char* text);
// The interactive console loop; returns the exit status at end of input.
int run_console();

}  // namespace vemla
