// The natives table, generated from natives.def and the handlers defined across the sources.
#include "eval/natives.hpp"

#include "core/error.hpp"

#include <cstring>

#include "natives_table.inc"

namespace vemla {

int native_row(const char* name) {
    for (int i = 0; i < NATIVE_COUNT; i++)
        if (std::strcmp(NATIVES[i].name, name) == 0) return i;
    return -1;
}

}  // namespace vemla
