// The Dare subsystem's init: nothing to set up before a window is shown (no toolkit starts
// here, so start-up without a display stays fast).
#include "view/view.hpp"

namespace vemla {

void view_init() {}

}  // namespace vemla
