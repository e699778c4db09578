// Where the series natives meet ports and structs.  `length?`, `first`, `insert`, `copy` (and
// `append`, which inserts) act on a port through the port layer, and `second`/`third` of a
// struct! come from the foreign-call layer.  Those layers install their handlers here at
// start-up; until they do, a port is treated as an ordinary object and a struct! gives none.
#pragma once

#include "core/value.hpp"

namespace vemla {

struct SeriesPortHooks {
    // `length? port`.
    void (*length)(Value* result, const Value* port) = nullptr;
    // `first port` (accepting a connection on a listener).
    void (*first)(Value* result, const Value* port) = nullptr;
    // `insert port value` with the argument vector of insert:
    // series value /part range /only /dup count.
    void (*insert)(Value* result, Value* args, int count) = nullptr;
    // `copy port` with /part as a count: `part` is null without /part.
    void (*copy)(Value* result, const Value* port, const Value* part) = nullptr;
};

extern SeriesPortHooks series_port_hooks;

// `second` (n = 2: a block of the field values) and `third` (n = 3: the struct's own third
// form) of a struct!.
using StructComponentHook = void (*)(Value* result, const Value* s, int n);
extern StructComponentHook struct_component_hook;

// The port test: an object! whose context has a field `__port` holding logic true.
bool value_is_port(const Value* v);

}  // namespace vemla
