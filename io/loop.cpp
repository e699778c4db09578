// The event loop (see loop.hpp).
#include "io/loop.hpp"

#include "core/memory.hpp"
#include "eval/eval.hpp"
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

namespace vemla {

namespace {

// While children are running, a turn waits at most this long, so that they are collected even
// when another library has taken the SIGCHLD handler that wakes the loop.
constexpr int CHILD_CHECK_MS = 1000;

std::vector<const LoopSource*>& sources() {
    static std::vector<const LoopSource*> list;
    return list;
}

struct Timer {
    uint64_t id;
    int64_t due_ms;
    LoopTimerFn fn;
    void* data;
};

std::vector<Timer>& timers() {
    static std::vector<Timer> list;
    return list;
}

uint64_t next_timer_id = 1;

// The self-pipe: signal handlers write a byte, the poll sees its read end.
int wake_pipe[2] = {-1, -1};
struct sigaction previous_child_action;

void on_child(int sig, siginfo_t* info, void* context) {
    int saved = errno;
    loop_wake();
    errno = saved;
    // A handler that was there before keeps working.
    if (previous_child_action.sa_flags & SA_SIGINFO) {
        if (previous_child_action.sa_sigaction) previous_child_action.sa_sigaction(sig, info, context);
    } else if (previous_child_action.sa_handler != SIG_DFL &&
               previous_child_action.sa_handler != SIG_IGN && previous_child_action.sa_handler) {
        previous_child_action.sa_handler(sig);
    }
}

// Makes the self-pipe and hears ended children, once.
void start() {
    static bool started = false;
    if (started) return;
    started = true;
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
    struct sigaction sa {};
    sa.sa_sigaction = on_child;
    sigemptyset(&sa.sa_mask);
    // Restarting: only the poll is meant to be woken, and it is woken through the pipe.
    sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, &previous_child_action);
}

// Ready from the start: the descriptors a script finds open do not change at its first wait.
struct Starter {
    Starter() { start(); }
} starter;

void drain_wake_pipe() {
    char buffer[64];
    while (wake_pipe[0] >= 0 && read(wake_pipe[0], buffer, sizeof buffer) > 0) {
    }
}

// Runs the timers that are due, each once, in the order they fall due.
void run_due_timers() {
    for (;;) {
        std::vector<Timer>& list = timers();
        const int64_t now = loop_now_ms();
        auto due = std::min_element(list.begin(), list.end(),
                                    [](const Timer& a, const Timer& b) { return a.due_ms < b.due_ms; });
        if (due == list.end() || due->due_ms > now) return;
        Timer t = *due;
        list.erase(due);
        t.fn(t.data);  // may add or cancel timers
    }
}

// Milliseconds until the nearest timer, or -1 without one.
int nearest_timer_ms() {
    int64_t best = -1;
    const int64_t now = loop_now_ms();
    for (const Timer& t : timers()) {
        const int64_t left = std::max<int64_t>(t.due_ms - now, 0);
        if (best < 0 || left < best) best = left;
    }
    return best < 0 ? -1 : int(std::min<int64_t>(best, INT_MAX));
}

// The shorter of two waits, either of which may be "no limit" (below 0).
int shorter(int a, int b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
}

}  // namespace

int64_t loop_now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void loop_add_source(const LoopSource* source) {
    for (const LoopSource* s : sources())
        if (s == source) return;
    sources().push_back(source);
}

uint64_t loop_timer_add(int ms, LoopTimerFn fn, void* data) {
    Timer t{next_timer_id++, loop_now_ms() + std::max(ms, 0), fn, data};
    timers().push_back(t);
    return t.id;
}

void loop_timer_cancel(uint64_t id) {
    std::vector<Timer>& list = timers();
    for (size_t i = 0; i < list.size(); i++)
        if (list[i].id == id) {
            list.erase(list.begin() + long(i));
            return;
        }
}

void loop_wake() {
    if (wake_pipe[1] >= 0) {
        char byte = 1;
        (void)!write(wake_pipe[1], &byte, 1);
    }
}

void loop_safe_point() {
    interrupt_check();
    run_pending_finalizers();
    process_reap();
}

bool loop_turn(int limit_ms, pollfd* fds, size_t count) {
    start();
    run_due_timers();
    loop_safe_point();

    // Everything to poll: the caller's descriptors, the self-pipe, then each source's.
    std::vector<pollfd> items(fds, fds + count);
    for (pollfd& p : items) p.revents = 0;
    if (wake_pipe[0] >= 0) items.push_back(pollfd{wake_pipe[0], POLLIN, 0});
    const size_t own = items.size();
    int timeout = shorter(limit_ms, nearest_timer_ms());
    const std::vector<const LoopSource*> list = sources();  // a dispatch may register more
    std::vector<size_t> first(list.size() + 1);
    for (size_t i = 0; i < list.size(); i++) {
        first[i] = items.size();
        int source_ms = -1;
        if (list[i]->prepare) list[i]->prepare(&items, &source_ms);
        timeout = shorter(timeout, source_ms);
    }
    first[list.size()] = items.size();
    if (process_reap() > 0) timeout = shorter(timeout, CHILD_CHECK_MS);

    int n = poll(items.data(), items.size(), timeout);
    if (n < 0 && errno != EINTR) {
        // The poll itself failed (a descriptor table full): take the time as waited, so that a
        // loop cannot spin on it.
        timespec pause{0, 1000000L * (timeout < 0 || timeout > 50 ? 50 : timeout)};
        nanosleep(&pause, nullptr);
    }
    if (n < 0)
        for (pollfd& p : items) p.revents = 0;
    if (wake_pipe[0] >= 0 && items[own - 1].revents) drain_wake_pipe();

    bool any = false;
    for (size_t i = 0; i < count; i++) {
        fds[i].revents = items[i].revents;
        if (items[i].revents) any = true;
    }
    for (size_t i = 0; i < list.size(); i++)
        if (list[i]->dispatch &&
            list[i]->dispatch(items.data() + first[i], first[i + 1] - first[i]))
            any = true;
    run_due_timers();
    loop_safe_point();
    return any;
}

void loop_run_for(int ms) {
    const int64_t end = loop_now_ms() + std::max(ms, 0);
    for (;;) {
        const int64_t left = end - loop_now_ms();
        loop_turn(int(std::clamp<int64_t>(left, 0, INT_MAX)));
        if (end - loop_now_ms() <= 0) return;
    }
}

bool loop_wait_sources() {
    for (const LoopSource* s : sources())
        if (s->wait_until_done && s->wait_until_done()) return true;
    return false;
}

bool loop_sources_live() {
    for (const LoopSource* s : sources())
        if (s->live && s->live()) return true;
    return false;
}

}  // namespace vemla
