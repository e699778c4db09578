// The directory recorded in system/script/path for a script named on the command line.
#include "boot/console.hpp"

#include <gtest/gtest.h>

using namespace vemla;

TEST(ScriptDirectory, PosixForms) {
    struct { const char* arg; const char* cwd; const char* want; } cases[] = {
        {"x.vm", "/work", "/work/"},
        {"./x.vm", "/work", "/work/"},
        {"dir/sub/x.vm", "/work", "/work/dir/sub/"},
        {"./dir/./x.vm", "/work", "/work/dir/"},
        {"dir\\sub\\x.vm", "/work", "/work/dir/sub/"},
        {"/abs/path/x.vm", "/work", "/abs/path/"},
        {"c:/x.vm", "/work", "/work/c:/"},  // a colon is an ordinary character here
        {"x.vm", "/", "/"},
    };
    for (auto& c : cases) EXPECT_EQ(script_directory(c.arg, c.cwd), c.want) << c.arg;
}
