// The foreign-call subsystem's entry in the ordered init list.
#include "ffi/ffi.hpp"

namespace vemla {

void ffi_init() {
    ffi_struct_init();
    ffi_library_init();
    ffi_routine_init();
}

}  // namespace vemla
