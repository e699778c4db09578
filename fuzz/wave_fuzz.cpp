// Fuzz entry over the WAVE reader of the sound client.
#include "fuzz/fuzz_support.hpp"

#include "io/sound.hpp"

using namespace vemla;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_init_core();
    Value v;
    decode_wave(&v, data, size);
    return 0;
}
