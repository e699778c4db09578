// The dynamic loader and the foreign calling convention: dlopen/dlsym/dlclose and libffi with
// the platform's default C convention (System V x86-64).  Knows no values: callers hand in
// names, addresses and machine words, and get back handles, addresses and machine words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vemla {

// ---- libraries ------------------------------------------------------------------------------

// Loads a shared library with every symbol bound at once (RTLD_NOW), so a library whose
// symbols cannot all be resolved fails here rather than at its first call.  The handle, or null
// with the loader's message in `error` (when given).
void* dl_open(const char* name, std::string* error = nullptr);
// The address of an exported symbol, or null.
void* dl_symbol(void* library, const char* name);
// Releases a handle from dl_open; 0, or -1 when the loader refused.
int dl_close(void* library);

// Where one of the interpreter's own modules (libvemla-gtk.so, libvemla-canvas.so) is, found
// from the running executable's folder: beside it (a build tree), one folder up (the programs a
// build tree keeps in sub-folders, such as the benchmarks), or in ../lib/vemla/ (an installed
// tree, wherever it was installed or moved to).  Empty when none of these holds it.
std::string dl_module_path(const char* name);

// Fills typed function slots from a loaded library, as the lazily loaded libraries (libcurl,
// libedit, SDL2) do: find() each name, then ok() says whether all were there and missing()
// names the first that was not.
class DlFunctions {
public:
    explicit DlFunctions(void* library) : library_(library) {}
    template <class F>
    void find(F*& slot, const char* name) {
        slot = reinterpret_cast<F*>(dl_symbol(library_, name));
        if (!slot && !missing_) missing_ = name;
    }
    bool ok() const { return missing_ == nullptr; }
    const char* missing() const { return missing_; }

private:
    void* library_;
    const char* missing_ = nullptr;
};

// ---- calls ----------------------------------------------------------------------------------

// The machine types of arguments and results.
enum DlType : uint8_t {
    DL_VOID = 0,    // results only
    DL_INT32 = 1,   // sign-extended into its register
    DL_INT64 = 2,
    DL_DOUBLE = 3,
    DL_POINTER = 4,
};

constexpr int DL_MAX_ARGS = 16;

// One argument or result.  Each argument is read through the member of its DlType.
union DlWord {
    int32_t i32;
    int64_t i64;
    double f64;
    void* ptr;
};

// A prepared call description (argument and result types).  Opaque; it holds no pointer into
// memory other than its own and static type descriptors, so it may live in any memory, as long
// as it does not move after dl_prepare.
struct DlSignature;

// Bytes a DlSignature takes.
size_t dl_signature_size();
// Prepares `sig` (dl_signature_size() bytes) for `count` arguments (at most DL_MAX_ARGS); false
// when the types are refused.
bool dl_prepare(DlSignature* sig, DlType result, const DlType* args, int count);
// Calls `function` with `args` (one word per prepared argument) and stores the result, read
// through the member of the result's type (the 32-bit result sign-extended into i64 as well).
void dl_call(const DlSignature* sig, void* function, DlWord* args, DlWord* result);

}  // namespace vemla
