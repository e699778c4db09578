// The event loop's turn: timers in the order they fall due, the caller's descriptors, a
// registered source's descriptors and dispatch, the wake-up, and ended children collected by
// the turn's safe point.  The time checks only tell a turn that ended on its event from one
// that waited out its (much longer) limit.
#include "io/loop.hpp"
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

using namespace vemla;

namespace {

std::vector<int> fired;

void record(void* data) { fired.push_back(int(reinterpret_cast<intptr_t>(data))); }

void* tag(int n) { return reinterpret_cast<void*>(intptr_t(n)); }

// A source the tests switch on: it polls the read end of a pipe and records what came back.
struct TestSource {
    bool on = false;
    int fd = -1;
    int dispatches = 0;
    short revents = 0;
} source;

void source_prepare(std::vector<pollfd>* fds, int*) {
    if (source.on) fds->push_back(pollfd{source.fd, POLLIN, 0});
}

bool source_dispatch(const pollfd* fds, size_t count) {
    if (!source.on || count != 1) return false;
    source.dispatches++;
    source.revents = fds[0].revents;
    return fds[0].revents != 0;
}

const LoopSource TEST_SOURCE{source_prepare, source_dispatch, nullptr, nullptr};

}  // namespace

TEST(EventLoop, TimersRunOnceInTheOrderTheyFallDue) {
    fired.clear();
    loop_timer_add(30, record, tag(3));
    loop_timer_add(10, record, tag(1));
    uint64_t dropped = loop_timer_add(15, record, tag(9));
    loop_timer_add(20, record, tag(2));
    loop_timer_cancel(dropped);
    // A turn without a limit ends when the nearest timer is due, not later.
    const int64_t start = loop_now_ms();
    loop_turn(-1);
    while (fired.size() < 3) loop_turn(5000);
    EXPECT_LT(loop_now_ms() - start, 4000);
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
    loop_run_for(40);
    EXPECT_EQ(fired.size(), 3u);  // each ran once
}

TEST(EventLoop, ATurnEndsWhenACallersDescriptorIsReadyOrItIsWoken) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    pollfd item{p[0], POLLIN, 0};
    EXPECT_FALSE(loop_turn(0, &item, 1));
    EXPECT_EQ(item.revents, 0);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    int64_t start = loop_now_ms();
    EXPECT_TRUE(loop_turn(5000, &item, 1));
    EXPECT_TRUE(item.revents & POLLIN);
    EXPECT_LT(loop_now_ms() - start, 4000);
    // A wake-up (what a signal handler does) ends a turn that has nothing else to wait for.
    char byte;
    ASSERT_EQ(read(p[0], &byte, 1), 1);
    loop_wake();
    start = loop_now_ms();
    loop_turn(5000, &item, 1);
    EXPECT_LT(loop_now_ms() - start, 4000);
    EXPECT_EQ(item.revents, 0);
    close(p[0]);
    close(p[1]);
}

TEST(EventLoop, ASourcePollsItsDescriptorsAndDispatchesWhatBecameReady) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    source = TestSource{true, p[0], 0, 0};
    loop_add_source(&TEST_SOURCE);
    loop_add_source(&TEST_SOURCE);  // once only
    EXPECT_FALSE(loop_turn(0));
    EXPECT_EQ(source.dispatches, 1);
    EXPECT_EQ(source.revents, 0);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    const int64_t start = loop_now_ms();
    EXPECT_TRUE(loop_turn(5000));
    EXPECT_LT(loop_now_ms() - start, 4000);
    EXPECT_EQ(source.dispatches, 2);
    EXPECT_TRUE(source.revents & POLLIN);
    source.on = false;
    close(p[0]);
    close(p[1]);
}

// The number of this process's children, ended ones not collected yet among them; -1 when the
// system does not list them.
int child_count() {
    const std::string path =
        "/proc/" + std::to_string(getpid()) + "/task/" + std::to_string(getpid()) + "/children";
    std::ifstream in(path);
    if (!in) return -1;
    int n = 0;
    std::string pid;
    while (in >> pid) n++;
    return n;
}

TEST(EventLoop, TurnsCollectEndedChildren) {
    if (child_count() != 0) GTEST_SKIP() << "children are not listed, or others are running";
    ASSERT_EQ(process_spawn({"/bin/true", {"true"}, false}), 0);
    // The child's end wakes a turn without a limit; its safe point collects it.  Each turn is
    // also bounded while children run, so a handler taken by another library cannot keep one.
    int turns = 0;
    while (child_count() > 0 && turns < 20) {
        loop_turn(-1);
        turns++;
    }
    EXPECT_EQ(child_count(), 0);
    EXPECT_LT(turns, 20);
}
