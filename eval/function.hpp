// FunctionRecord: what stands behind every function!, native! and routine! value.  Natives
// run a handler of the natives table; user functions run their body in a frame context that
// every call reuses (saved before the call, restored after it).
#pragma once

#include "core/context.hpp"
#include "core/value.hpp"

#include <cstdint>

namespace vemla {

// Table limits of a spec; further entries are dropped.
constexpr int MAX_PARAMS = 255;
constexpr int MAX_REFINEMENTS = 64;
constexpr int MAX_REFINEMENT_ARGS = 256;
constexpr int MAX_LOCALS = 255;
constexpr int MAX_ARG_SLOTS = 500;

// How a parameter takes its argument.
enum ParamKind : int32_t {
    PARAM_EVALUATED = 0,  // name
    PARAM_QUOTED = 1,     // 'name
    PARAM_LITERAL = 2,    // :name
};

struct FunctionRecord {
    int32_t refcount;  // 1 when made; nothing changes it
    Symbol* name;      // natives: their table name; functions: the first set-word assigned to
    Context* home;     // user functions: the frame's parent
    Context* frame;    // user functions: parameters, refinements, their arguments, locals
    Value spec;
    Value body;        // none for natives
    uint32_t is_native;
    uint32_t is_infix;
    int32_t native_index;  // row of the natives table, or -1 when not attached
    uint32_t is_routine;
    void* routine_data;    // foreign-call data of a routine

    // The parameter tables, filled by parse_spec; arrays sized to what the spec holds.
    int32_t param_count;
    int32_t refinement_count;
    int32_t refinement_arg_total;
    int32_t local_count;
    Symbol** param_names;
    int32_t* param_kinds;
    Symbol** refinement_names;
    int32_t* refinement_arg_counts;
    Symbol** refinement_arg_names;   // the arguments of all refinements, in spec order
    int32_t* refinement_arg_kinds;
    Symbol** local_names;

    // Natives attached to a row: the handler reads the layout of the row's compact spec, while
    // the record's own spec (from a boot script or a user) decides what is collected.  Set by
    // attach_native from the names of both specs, once per record.
    int32_t row_slots;       // slots of the row's layout: the count every handler receives
    const int16_t* row_map;  // per row slot, the slot of this record's vector it takes, or -1;
                             // null flags the common case where the record's first row_slots
                             // slots already are the row's layout

    // Slots of the argument vector: parameters, then per refinement its flag and arguments.
    int32_t slot_count() const { return param_count + refinement_count + refinement_arg_total; }
};

}  // namespace vemla
