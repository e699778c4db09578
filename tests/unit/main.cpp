// Unit-test entry: the collector and Root must exist before any value is made.
#include "core/context.hpp"
#include "core/memory.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    vemla::memory_init();
    vemla::context_init_root();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
