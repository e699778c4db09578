// Where the series natives meet ports: `length?`, `first`, `insert`, `copy` (and `append`, which
// inserts) act on a port through the T_PORT row of the datatype operations (core/typeops.hpp),
// which the port layer fills at start-up; until it does, a port is an ordinary object to them.
#pragma once

#include "core/value.hpp"

namespace vemla {

// The port test (io/port.hpp, beside the port kinds): an object! whose context has a field
// `__port` holding logic true.
bool value_is_port(const Value* v);

}  // namespace vemla
