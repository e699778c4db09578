// The subsystem list: after it ran (the test entry runs it as start-up does), the tables the
// built subsystems own are filled.
#include "boot/subsystems.hpp"
#include "core/typeops.hpp"
#include "io/port.hpp"

#include <gtest/gtest.h>

using namespace vemla;

TEST(Subsystems, FillTheirTablesOnce) {
    const TypeOps& image = type_ops(T_IMAGE);
    for (auto entry : {(void*)image.mold, (void*)image.pick, (void*)image.poke,
                       (void*)image.path_get, (void*)image.path_set, (void*)image.equal,
                       (void*)image.copy})
        EXPECT_NE(entry, nullptr);
    const TypeOps& ports = type_ops(T_PORT);
    for (auto entry : {(void*)ports.length, (void*)ports.pick, (void*)ports.insert,
                       (void*)ports.copy})
        EXPECT_NE(entry, nullptr);
    EXPECT_EQ(port_kind_ops(PORT_FILE), &FILE_PORT_OPS);
    EXPECT_EQ(port_kind_ops(PORT_CONSOLE), &CONSOLE_PORT_OPS);
    ASSERT_NE(port_kind_ops(PORT_TCP), nullptr);
    EXPECT_NE(port_kind_ops(PORT_TCP)->open, nullptr);  // says there is no socket layer
    EXPECT_EQ(port_kind_ops(PORT_TCP)->read, nullptr);
    // Foreign calls: structs and routines are made through their rows, libraries opened.
    const TypeOps& structs = type_ops(T_STRUCT);
    for (auto entry : {(void*)structs.make, (void*)structs.mold, (void*)structs.pick,
                       (void*)structs.path_get, (void*)structs.path_set, (void*)structs.copy})
        EXPECT_NE(entry, nullptr);
    EXPECT_NE(type_ops(T_ROUTINE).make, nullptr);
    EXPECT_NE(type_ops(T_ROUTINE).call, nullptr);
    EXPECT_NE(type_ops(T_LIBRARY).open, nullptr);
    // Libraries mold and compare as the core writes them.
    EXPECT_EQ(type_ops(T_LIBRARY).mold, nullptr);
    // A second run leaves what a test or a layer put in a row alone.
    auto saved = type_ops(T_IMAGE).copy;
    type_ops(T_IMAGE).copy = nullptr;
    init_subsystems();
    EXPECT_EQ(type_ops(T_IMAGE).copy, nullptr);
    type_ops(T_IMAGE).copy = saved;
}
