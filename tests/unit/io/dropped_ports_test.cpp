// Dropped file ports give their descriptors back: with finalizers waiting for safe points,
// opening a file that finds no descriptor left is such a point, so a loop that opens far more
// files than the process may hold at once keeps working.
#include "core/memory.hpp"
#include "io/port.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using namespace vemla;

namespace {

// Opens the file `rounds` times, keeping no port; exits 0 when every open succeeded.
[[noreturn]] void open_and_drop(const std::string& name, int rounds) {
    rlimit few{48, 48};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) std::_Exit(3);
    OpenFlags flags;
    flags.read = true;
    for (int i = 0; i < rounds; i++) {
        try {
            Value port;
            open_file_port(&port, name, nullptr, flags);
        } catch (...) {
            std::fprintf(stderr, "open %d failed\n", i);
            std::_Exit(1);
        }
    }
    std::_Exit(0);
}

}  // namespace

TEST(DroppedPorts, ManyMoreOpensThanDescriptorsSucceed) {
    char pattern[] = "/tmp/vemla-dropped-ports-XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "x", 1), 1);
    close(fd);
    std::string name = pattern;
    // 2,000 opens against a limit of 48 descriptors, in a child so the limit stays there.
    EXPECT_EXIT(open_and_drop(name, 2000), testing::ExitedWithCode(0), "");
    unlink(pattern);
}
