// Suites that need the whole booted environment (natives, mezzanines, the view and layout
// scripts) run the real start-up once, in a Root of their own, and put the test binary's Root
// and Current back afterwards, so that other suites see the environment they expect.
#pragma once

#include "boot/startup.hpp"
#include "core/context.hpp"

namespace vemla {

// Runs start-up apart and gives its Root; Root and Current are as they were on return.
inline Context* boot_apart() {
    Context* saved_root = Root;
    Context* saved_current = Current;
    startup();
    Context* booted = Root;
    Root = saved_root;
    Current = saved_current;
    return booted;
}

}  // namespace vemla
