// Operations of the values a host subsystem defines: image!, struct!, library!, routine! and
// port objects.  The molder, the path evaluator, the series natives and the call machinery sit
// below the subsystems that give these values their meaning, so they reach them through one row
// per datatype that core owns and the defining subsystem fills from its init function (the
// ordered list in boot/subsystems.cpp), never from a static constructor.
//
// Rows are plain tables of function pointers, zero until filled.  An empty entry means the
// subsystem is not in this build; each caller keeps the behaviour the value had before any
// subsystem existed (a struct! molds as "?", `second` of it gives none, a routine cannot be
// called, a port is an ordinary object to the series natives).
#pragma once

#include "core/value.hpp"

#include <cstddef>
#include <cstdint>

namespace vemla {

struct TypeOps {
    // `make type ...` with the values the evaluator collected after the datatype (a struct!'s
    // spec and initial value; a routine!'s spec, library and function name).
    void (*make)(Value* result, const Value* args, int count) = nullptr;
    // Appends the value's text to `out`; `mode` is the molder's mode (0 mold, 1 form).  May
    // call the molder again for values inside.
    void (*mold)(Series* out, const Value* v, int mode) = nullptr;
    // Element `n` (1-based) as `pick` and `first`..`tenth` read it; leaves `result` alone (none)
    // when there is no such element.
    void (*pick)(Value* result, const Value* v, int64_t n) = nullptr;
    // Stores `data` as element `n` (1-based); false when nothing was stored.
    bool (*poke)(const Value* v, int64_t n, const Value* data) = nullptr;
    // A path step `v/selector` (selector already prepared: an integer, a word, ...).  Raises
    // the path errors itself.
    void (*path_get)(Value* result, const Value* v, const Value* selector) = nullptr;
    // A set-path step `v/selector: value`; selectors it does not take are ignored.
    void (*path_set)(const Value* v, const Value* selector, const Value* value) = nullptr;
    // `equal?` of two values of the type.
    bool (*equal)(const Value* a, const Value* b) = nullptr;
    // `copy` (deep copies and /part of a series included): a new value holding its own data.
    // `part` is the /part count, or null.
    void (*copy)(Value* result, const Value* v, const Value* part) = nullptr;
    // A call of a routine! record with its argument vector.
    void (*call)(Value* result, FunctionRecord* f, Value* args, int count) = nullptr;
    // `length? v`.
    void (*length)(Value* result, const Value* v) = nullptr;
    // `insert v value` with insert's own argument vector: series value /part range /only
    // /dup count.
    void (*insert)(Value* result, Value* args, int count) = nullptr;
    // `to type from` for a value of another datatype (a face rendered to an image!); false when
    // it has no such conversion.
    bool (*convert)(Value* result, const Value* from) = nullptr;
    // Data held in memory decoded into a value of the type (an image file); false when the
    // bytes are not of a format the subsystem reads.
    bool (*decode)(Value* out, const uint8_t* bytes, size_t length) = nullptr;
    // Writes the value to an operating-system path in the subsystem's file format (an image as
    // PNG); false when it cannot.
    bool (*save)(const char* path, const Value* v) = nullptr;
    // Opens a value of the type by name (a library by its file name); false when it cannot.
    bool (*open)(Value* out, const char* name) = nullptr;
};

// The row of a datatype code: image!, struct!, library!, routine!, and T_PORT for port objects.
// Any other code has a row that stays empty.  Subsystems write their entries at start-up.
TypeOps& type_ops(uint32_t type);

}  // namespace vemla
