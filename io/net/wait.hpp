// `wait`: waiting for ports or for time while the event loop (io/loop.hpp) turns.
#pragma once

#include "core/value.hpp"

#include <cstddef>
#include <vector>

namespace vemla {

// The ports among `ports` whose input is ready within `timeout_ms` (0: just look), in their
// order, as indexes.  Ports with data buffered (and files) are ready at once, and then nothing
// is polled.  Ports with nothing to poll (closed sockets) are never ready.
void ports_ready(const Value* ports, size_t count, int timeout_ms, std::vector<size_t>* ready);

}  // namespace vemla
