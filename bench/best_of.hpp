// Timing for the C++ benchmarks: the best of several runs, in seconds.
#pragma once

#include <algorithm>
#include <chrono>

template <typename F>
double best_of(int runs, F f) {
    double best = 1e300;
    for (int r = 0; r < runs; r++) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        auto elapsed = std::chrono::steady_clock::now() - t0;
        best = std::min(best, std::chrono::duration<double>(elapsed).count());
    }
    return best;
}
