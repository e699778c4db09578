// Start-up of the global environment.
#pragma once

#include "core/value.hpp"

namespace vemla {

// Builds Root and everything bound in it, and evaluates the boot scripts.
void startup();
// Binds a natives-table row in Root again, over whatever the boot scripts bound to its name.
void reinstall_native(const char* name);
// Evaluates a module block under an error handler; reports "** module ... stopped" on error.
bool run_module(const char* name, const Value* block);

}  // namespace vemla
