// The window-system interface's helpers that every backend shares.
#include "platform/gui.hpp"

#include <gtest/gtest.h>

using namespace vemla;

// Pieces are split at each ';', blanks around them are trimmed, and empty pieces are dropped. Only
// a piece that is exactly "*.*" becomes "*", so "*.*.*" stays as it is.
TEST(GuiFilterPatterns, SplitOnSemicolonsWithAnyNameForStarDotStar) {
    const struct {
        const char* patterns;
        std::vector<std::string> expected;
    } CASES[] = {
        {"*.txt", {"*.txt"}},
        {"*.txt;*.vm", {"*.txt", "*.vm"}},
        {" *.png ; *.jpg ", {"*.png", "*.jpg"}},
        {"*.*", {"*"}},
        {"*.r;*.*", {"*.r", "*"}},
        {";;*.a;;", {"*.a"}},
        {"", {}},
        {"   ", {}},
        {"*.*.*", {"*.*.*"}},
    };
    for (const auto& c : CASES) EXPECT_EQ(gui_filter_patterns(c.patterns), c.expected) << c.patterns;
}
