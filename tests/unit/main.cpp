// Unit-test entry: the collector and Root must exist before any value is made, and the
// subsystems' tables filled as start-up fills them.
#include "boot/subsystems.hpp"
#include "core/context.hpp"
#include "core/memory.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    vemla::memory_init();
    vemla::context_init_root();
    vemla::init_subsystems();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
