// The rows of datatype operations that host subsystems fill (see typeops.hpp).
#include "core/typeops.hpp"

namespace vemla {

namespace {

// Constant-initialised: every row is empty before any code runs.
constinit TypeOps rows[TYPE_NAME_COUNT] = {};
constinit TypeOps spare = {};  // the row of an out-of-range code; callers only read it

}  // namespace

TypeOps& type_ops(uint32_t type) {
    if (type < uint32_t(TYPE_NAME_COUNT)) return rows[type];
    spare = TypeOps{};
    return spare;
}

}  // namespace vemla
