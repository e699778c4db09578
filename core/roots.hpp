// The root registry: values that only C code refers to.  A GTK signal, a GLib source, a libcurl
// transfer or a libffi closure keeps its user data in memory the collector does not scan, so a
// function or object reachable only from there would be reclaimed under it.  The owner adds the
// value here when it hands the callback over and releases it when the C side lets go (a
// destroy notify, the end of the transfer); between the two the registry's scanned cells keep
// it alive.
#pragma once

#include "core/value.hpp"

#include <cstddef>
#include <cstdint>

namespace vemla {

// Names one registered value: the slot and its generation, so a handle kept after its release
// names nothing even when the slot is reused.  0 is no handle.
using RootHandle = uint64_t;

// Registers a copy of the value; the handle to give to the C side.
RootHandle root_add(const Value* v);
// The registered value, or null for a released or unknown handle.  The pointer is good until
// the next root_add (the cells may move); copy the value out before running script code.
Value* root_value(RootHandle handle);
// Lets the value go (it is reclaimed once nothing else refers to it).  Releasing a released or
// unknown handle does nothing, so a destroy notify that fires twice is harmless.
void root_release(RootHandle handle);
// How many values are registered.
size_t root_count();

// Handles travel through C user-data pointers.
inline void* root_as_pointer(RootHandle handle) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(handle));
}
inline RootHandle root_from_pointer(const void* pointer) {
    return static_cast<RootHandle>(reinterpret_cast<uintptr_t>(pointer));
}

}  // namespace vemla
