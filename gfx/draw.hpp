// The draw dialect: a flat block of command words and their arguments painted into an image,
// with one drawing state (transform, clip, anti-aliasing, line cap, dashes, pen switch) shared
// by every caller and carried from one block to the next.
#pragma once

#include "core/value.hpp"

namespace vemla {

// Resets the whole shared drawing state to its initial values.
void draw_state_reset();

// Draws the command block into the image value and sets `result` to that image.  Nothing is
// drawn when the image has no pixels or the commands are not a block.
void draw_block(Value* result, const Value* image, const Value* commands);

}  // namespace vemla
