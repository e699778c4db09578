// The ordered list of subsystem init functions.  Registration is explicit, never done by static
// constructors: an object file of the static library that nothing references but its own
// constructor is left out by the linker, and its registration silently with it.
#include "boot/subsystems.hpp"

#include "ffi/ffi.hpp"
#include "gfx/gfx_init.hpp"
#include "io/net/net_init.hpp"
#include "io/port.hpp"
#include "natives/data/image.hpp"

namespace vemla {

namespace {

// Subsystems this build does not have yet.  Each is replaced by the init function of its own
// folder (view/) when that folder is built.
void view_init() {}  // faces rendered to images

using InitFunction = void (*)();

// ORDER INIT: a later subsystem may rely on the tables of an earlier one.
constexpr InitFunction SUBSYSTEMS[] = {
    data_types_init, io_init, net_init, ffi_init, gfx_init, view_init,
};

}  // namespace

void init_subsystems() {
    static bool done = false;
    if (done) return;
    done = true;
    for (InitFunction init : SUBSYSTEMS) init();
}

}  // namespace vemla
