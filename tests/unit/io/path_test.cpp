// File-name resolution and path tidying: joins, the base for relative names, and the names
// refused whole instead of being cut.
#include "core/error.hpp"
#include "io/port.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace vemla;

TEST(NormalizePath, Table) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/a/b/../c/./d", "/a/c/d"}, {"/a/..", "/"},           {"/../../x", "/x"},
        {"//a///b/", "/a/b"},        {"a/../b", "a/../b"},      {"./a/./b", "a/b"},
        {"", "."},                   {".", "."},                {"/", "/"},
        {"a\\b/c", "a\\b/c"},        {"c:/work/x", "c:/work/x"}, {"../..", "../.."},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_path(c.in), c.out) << c.in;
    std::string deep;
    for (int i = 0; i < 2000; i++) deep += "/segment";
    EXPECT_EQ(normalize_path(deep + "/."), deep);  // no limit on the number of segments
}

TEST(ResolveFilePath, JoinsRelativeNamesToTheBase) {
    // Without a system object the base is "./".
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a.txt", "./a.txt"}, {"/abs/b", "/abs/b"}, {"", "./"},
        {".", "./"},          {"./", "./"},         {"sub/", "./sub/"},
        {"c:/x", "./c:/x"},   {"\\x", "./\\x"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolve_file_text(c.in), c.out) << c.in;
    Value none{};
    EXPECT_EQ(resolve_file_path(&none), "./");
    Value name;
    value_text(&name, T_FILE, "xyz", 3);
    name.index = 1;
    EXPECT_EQ(resolve_file_path(&name), "./yz");
}

TEST(ResolveFilePath, RefusesNamesItWouldHaveToCut) {
    std::string zero("a\0b", 3);
    std::string long_segment(256, 'n');
    std::string long_path;
    while (long_path.size() <= 4096) long_path += "/dir";
    for (const std::string& bad : {zero, long_segment, long_path})
        EXPECT_THROW(resolve_file_text(bad), LanguageError) << bad.size();
    EXPECT_NO_THROW(resolve_file_text(std::string(255, 'n')));
}
