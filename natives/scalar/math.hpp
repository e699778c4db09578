// The pseudo-random generator behind `random`, shared with any other code that needs random
// numbers.  The generator is xoshiro256** with its state filled by splitmix64 from a 64-bit
// seed; every run starts from the state of seed 0, so unseeded runs repeat their sequence.
#pragma once

#include "core/value.hpp"

#include <cstdint>

namespace vemla {

// Restores the fixed starting state (the same as seeding with the integer 0).
void random_reset();
// Reseeds from a 64-bit number.
void random_seed(uint64_t seed);
// Reseeds from a value, deterministically for that value: an integer! is its own seed; dates,
// times, decimals, money, pairs, tuples, chars and logic values hash their fields; strings,
// binaries and words hash their text; blocks hash their elements.
void random_seed_value(const Value* v);
// The next 64 random bits.
uint64_t random_next();
// A uniform number from 0 to n - 1 (n at least 1), without modulo bias.
uint64_t random_below(uint64_t n);

}  // namespace vemla
