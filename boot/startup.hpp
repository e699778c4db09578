// Start-up of the global environment.
#pragma once

#include "core/value.hpp"

#include <cstddef>
#include <cstdint>

namespace vemla {

// A boot script in the prepared form (syntax/prepared.hpp), made by the build.
struct PreparedScript {
    const char* name;  // the script's name, as in boot/scripts without ".vm"
    const uint8_t* image;
    size_t size;
};

// The prepared boot scripts, up to an entry with a null name; the executable hands them in
// before start-up.  A script without one, or whose image is refused, is scanned from its text.
void use_prepared_boot_scripts(const PreparedScript* scripts);

// Builds Root and everything bound in it, and evaluates the boot scripts.
void startup();
// Binds a natives-table row in Root again, over whatever the boot scripts bound to its name.
void reinstall_native(const char* name);
// Evaluates a module block under an error handler; reports "** module ... stopped" on error.
bool run_module(const char* name, const Value* block);

}  // namespace vemla
