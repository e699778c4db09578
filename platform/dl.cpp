// The dynamic loader and foreign calls over dlopen and libffi.
#include "platform/dl.hpp"

#include <dlfcn.h>
#include <ffi.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace vemla {

void* dl_open(const char* name, std::string* error) {
    // RTLD_LOCAL: a library's symbols do not leak into the lookups of later ones.
    void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!h && error) {
        const char* text = dlerror();
        *error = text ? text : "cannot load";
    }
    return h;
}

void* dl_symbol(void* library, const char* name) {
    if (!library) return nullptr;
    dlerror();  // a stale message would make a found symbol look like a failure
    void* address = dlsym(library, name);
    if (dlerror()) return nullptr;
    return address;
}

std::string dl_module_path(const char* name) {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return std::string();
    std::string folder(exe, size_t(n));
    size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return std::string();
    folder.resize(slash);  // the executable's folder, without its final slash
    std::string parent = folder.substr(0, folder.rfind('/'));
    for (const std::string& dir : {folder, parent, folder + "/../lib/vemla"}) {
        std::string path = dir + "/" + name;
        if (access(path.c_str(), R_OK) == 0) return path;
    }
    return std::string();
}

int dl_close(void* library) { return library && dlclose(library) == 0 ? 0 : -1; }

struct DlSignature {
    ffi_cif cif;
    ffi_type* types[DL_MAX_ARGS];  // the argument types the cif points at
    DlType result;
    DlType args[DL_MAX_ARGS];
    int count;
};

namespace {

ffi_type* ffi_of(DlType t) {
    switch (t) {
        case DL_VOID: return &ffi_type_void;
        case DL_INT32: return &ffi_type_sint32;
        case DL_INT64: return &ffi_type_sint64;
        case DL_DOUBLE: return &ffi_type_double;
        case DL_POINTER: return &ffi_type_pointer;
    }
    return nullptr;
}

}  // namespace

size_t dl_signature_size() { return sizeof(DlSignature); }

bool dl_prepare(DlSignature* sig, DlType result, const DlType* args, int count) {
    if (count < 0 || count > DL_MAX_ARGS) return false;
    std::memset(static_cast<void*>(sig), 0, sizeof(DlSignature));
    sig->result = result;
    sig->count = count;
    for (int i = 0; i < count; i++) {
        if (args[i] == DL_VOID || !ffi_of(args[i])) return false;
        sig->args[i] = args[i];
        sig->types[i] = ffi_of(args[i]);
    }
    ffi_type* rtype = ffi_of(result);
    if (!rtype) return false;
    return ffi_prep_cif(&sig->cif, FFI_DEFAULT_ABI, unsigned(count), rtype, sig->types) == FFI_OK;
}

void dl_call(const DlSignature* sig, void* function, DlWord* args, DlWord* result) {
    void* values[DL_MAX_ARGS];
    for (int i = 0; i < sig->count; i++) values[i] = &args[i];  // each member starts the union
    // libffi widens integral results narrower than a register to a full ffi_arg.
    union {
        ffi_arg word;
        double f64;
        void* ptr;
        int64_t i64;
    } out{};
    ffi_call(const_cast<ffi_cif*>(&sig->cif), FFI_FN(function), &out, values);
    result->i64 = 0;
    switch (sig->result) {
        case DL_VOID: break;
        case DL_INT32: result->i64 = int32_t(ffi_sarg(out.word)); break;
        case DL_INT64: result->i64 = out.i64; break;
        case DL_DOUBLE: result->f64 = out.f64; break;
        case DL_POINTER: result->ptr = out.ptr; break;
    }
}

}  // namespace vemla
