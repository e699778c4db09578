// Fuzz entry over the text loader, scanning value by value, and molding what was loaded; any
// crash, hang or out-of-bounds read is a bug.
#include "fuzz/fuzz_support.hpp"

#include "core/series.hpp"
#include "syntax/scanner.hpp"

#if __has_include("syntax/mold.hpp")
#include "syntax/mold.hpp"
#define VEMLA_FUZZ_MOLD 1
#endif

#include <cstddef>
#include <cstdint>

using namespace vemla;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_init_core();
    const char* text = reinterpret_cast<const char*>(data);

    Value block, header;
    load_text(&block, text, size, &header);

    // Value by value: every step moves forward until only white space is left.
    size_t pos = 0;
    while (pos < size) {
        Value v;
        size_t next = scan_value(text, size, pos, &v);
        if (next > size || next < pos) __builtin_trap();
        if (next == pos) break;
        pos = next;
    }

#ifdef VEMLA_FUZZ_MOLD
    // What was loaded molds, and the molded text loads again.
    size_t length = 0;
    const char* molded = mold_to_text(&block, MOLD, &length);
    Value again;
    load_text(&again, molded, length);
    mold_to_text(&block, FORM, &length);
    if (header.type == T_BLOCK) mold_to_text(&header, MOLD, &length);
#endif
    return 0;
}
