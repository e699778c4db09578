// library!: loading shared libraries by name (`load/library`), checking handles and `free`.
#include "ffi/ffi.hpp"

#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/typeops.hpp"
#include "eval/function.hpp"
#include "eval/natives.hpp"
#include "io/port.hpp"

#include <cstring>
#include <string>

namespace vemla {

namespace {

// Longest name handed to the loader; a longer one is refused, never cut.
constexpr size_t MAX_LIBRARY_NAME = 511;

void* open_named(const std::string& name) {
    if (name.empty() || name.size() > MAX_LIBRARY_NAME) return nullptr;
    return dl_open(name.c_str());
}

// A name holding "/" is a file name: it resolves against system/script/path like every other
// file name.  Any other name is looked up by the system's loader (its library paths; not the
// current directory), and when that fails and the name has no ".", as lib<name>.so and then as
// <name>.so.
bool library_open(Value* out, const char* name) {
    size_t length = std::strlen(name);
    if (length == 0 || length > MAX_LIBRARY_NAME) return false;
    void* handle = nullptr;
    if (std::strchr(name, '/')) {
        handle = open_named(resolve_file_text(name));
    } else {
        handle = open_named(name);
        if (!handle && !std::strchr(name, '.')) {
            handle = open_named("lib" + std::string(name) + ".so");
            if (!handle) handle = open_named(std::string(name) + ".so");
        }
    }
    if (!handle) return false;
    LibraryRecord* lib = gc_new<LibraryRecord>();
    lib->tag = LIBRARY_TAG;
    lib->handle = handle;
    char* copy = static_cast<char*>(gc_alloc_atomic(length + 1));
    std::memcpy(copy, name, length + 1);
    lib->name = copy;
    value_clear(out);
    out->type = T_LIBRARY;
    out->p.record = lib;
    return true;
}

}  // namespace

bool genuine_record(const void* p, uint32_t tag, size_t size) {
    // GC_base gives the start of the collector object holding an address, and null for any
    // address outside the collector's heap; reading the tag is then safe.
    if (!p || GC_base(const_cast<void*>(p)) != p || GC_size(const_cast<void*>(p)) < size)
        return false;
    return *static_cast<const uint32_t*>(p) == tag;
}

LibraryRecord* library_of(const Value* v) {
    if (v->type != T_LIBRARY || !genuine_record(v->p.record, LIBRARY_TAG, sizeof(LibraryRecord)))
        raise_error("invalid-arg", "library!");
    return static_cast<LibraryRecord*>(v->p.record);
}

// Releases a library.  The record stays, marked freed, so that every copy of the value and
// every routine made from it sees the library is gone (and a second free does nothing); the
// handle is closed only after the mark is set.  Struct! and other values are left alone.
VEMLA_NATIVE(free, "value") {
    const Value* v = &args[arg_free::value];
    if (v->type != T_LIBRARY) return;
    LibraryRecord* lib = library_of(v);
    if (lib->freed) return;
    void* handle = lib->handle;
    lib->freed = 1;
    lib->handle = nullptr;
    dl_close(handle);
}

void ffi_library_init() { type_ops(T_LIBRARY).open = library_open; }

}  // namespace vemla
