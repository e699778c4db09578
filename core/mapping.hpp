// Storage for large series: private page mappings outside the collector's heap.  A mapping
// reserves far more address space than it first needs, so a series grows in place by moving its
// capacity (pages are only backed once written) and nothing is ever copied or left behind; the
// pages go back to the system once the series is unreachable.
#pragma once

#include <cstddef>

namespace vemla {

// Series data of at least this many bytes lives in a mapping; smaller data stays on the
// collector's heap, where small blocks are cheaper.
constexpr size_t MAPPING_MIN_BYTES = size_t(256) << 10;

// The collector record that owns a mapping.  A series keeps it for as long as it uses the
// mapping: while the owner is reachable, the collector scans the mapping's cells (when it holds
// cells) and the pages stay.
struct MappingOwner;

// A new mapping with room for at least `bytes` (zero-filled).  `cells`: it holds value cells
// the collector must scan.  Sets *data to its first byte.  Raises out-of-memory when the
// system refuses the address space.
MappingOwner* mapping_new(size_t bytes, bool cells, void** data);

// Bytes the mapping can hold without moving.
size_t mapping_room(const MappingOwner* owner);

// Makes the first `bytes` of the mapping count as in use (and scanned).  Within
// mapping_room nothing moves; beyond it the contents move to a larger mapping and *data
// changes (the old pages stay readable while the C++ stack still points into them).
void mapping_use(MappingOwner* owner, size_t bytes, void** data);

// Gives the pages back now rather than after the next collection: for a temporary series that
// its maker knows to be unreachable.  The owner must not be used again.
void mapping_discard(MappingOwner* owner);

// Bytes held in mappings (for the collector's pacing and for stats).
size_t mapping_total_bytes();

}  // namespace vemla
