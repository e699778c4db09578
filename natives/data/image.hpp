// image!: the operations the data natives give images through their row of the datatype
// operations (core/typeops.hpp), so that the molder, the path evaluator and the series natives
// reach pixels without knowing the pixel layout.
#pragma once

namespace vemla {

// Fills the rows of the datatypes the data natives define (image! today).  Called from the
// subsystem list at start-up.
void data_types_init();

}  // namespace vemla
