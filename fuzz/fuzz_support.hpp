// Shared set-up of the fuzz entry points (fuzz/*_fuzz.cpp).  Each entry point is built two
// ways: with clang's libFuzzer (-DVEMLA_FUZZ=ON, `make fuzz`), and in every build with
// fuzz/replay_main.cpp, which runs it over its seed corpus and the regression inputs as part
// of the test suite.
#pragma once

#include "boot/startup.hpp"
#include "boot/subsystems.hpp"
#include "core/context.hpp"
#include "core/memory.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace vemla {

// Memory, Root and the subsystems' tables: enough for the decoders.
inline void fuzz_init_core() {
    static const bool ready = [] {
        memory_init();
        context_init_root();
        init_subsystems();
        return true;
    }();
    (void)ready;
}

// The whole start-up (natives, boot scripts): for entry points that evaluate code.
inline void fuzz_init_booted() {
    static const bool ready = [] {
        startup();
        return true;
    }();
    (void)ready;
}

// A broken invariant: a finding, reported by the fuzzer like a crash.
[[noreturn]] inline void fuzz_fail() { std::abort(); }

inline std::string fuzz_text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace vemla
