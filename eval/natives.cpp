// The natives table, generated from natives.def and the handlers defined across the sources.
#include "eval/natives.hpp"

#include "core/error.hpp"

#include <string_view>
#include <unordered_map>

#include "natives_table.inc"

namespace vemla {

int native_row(const char* name) {
    // Built once; the first row of a name wins (a name may have two rows).
    static const std::unordered_map<std::string_view, int> rows = [] {
        std::unordered_map<std::string_view, int> m;
        for (int i = NATIVE_COUNT - 1; i >= 0; i--) m[NATIVES[i].name] = i;
        return m;
    }();
    auto it = rows.find(name);
    return it == rows.end() ? -1 : it->second;
}

}  // namespace vemla
