// Rendering a face object and its nested faces into an image! in memory, with the rasterizer
// and the built-in bitmap font: the conversion `to image!` of a face.
#pragma once

#include "core/value.hpp"

namespace vemla {

// Faces nested deeper than this below the converted face render as none.
constexpr int FACE_DEPTH_MAX = 8;

// The face rendered to a new image!; none when the value is not an object or `depth` is past
// FACE_DEPTH_MAX.
void face_to_image(Value* result, const Value* face, int depth);

}  // namespace vemla
