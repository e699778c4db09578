// Suites that need the whole booted environment (natives, mezzanines, the view and layout
// scripts) run the real start-up once, in a Root of their own, and put the test binary's Root
// and Current back afterwards, so that other suites see the environment they expect.
#pragma once

#include "boot/startup.hpp"
#include "core/context.hpp"
#include "core/names.hpp"

namespace vemla {

// Makes `root` the Root, the way the interpreter changes Root: each word's cached slot in Root
// is made again for the new one.  (A plain assignment would leave the slots of the other Root
// in the words, and look-ups and assignments would reach past the new Root's pairs.)
inline void use_root(Context* root) {
    if (root) {
        context_use_root(root);
    } else {
        intern_reset_root_slots();
        Root = nullptr;
    }
}

// A suite's tests run in the booted Root: `enter` makes it Root and Current, `leave` puts the
// test binary's back.
class BootedRootSwap {
public:
    void enter(Context* booted) {
        root_ = Root;
        current_ = Current;
        use_root(booted);
        Current = booted;
    }
    void leave() {
        use_root(root_);
        Current = current_;
    }

private:
    Context* root_ = nullptr;
    Context* current_ = nullptr;
};

// Runs start-up apart and gives its Root; Root and Current are as they were on return.
inline Context* boot_apart() {
    Context* saved_root = Root;
    Context* saved_current = Current;
    startup();
    Context* booted = Root;
    use_root(saved_root);
    Current = saved_current;
    return booted;
}

}  // namespace vemla
