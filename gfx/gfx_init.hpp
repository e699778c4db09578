// Plugging the graphics subsystem into the layers below it at start-up.
#pragma once

namespace vemla {

// Registers the image codecs with load and save: decoding of image data, PNG writing.
void gfx_init();

}  // namespace vemla
