// The sound client: WAVE data decoded into sound objects, and the sound port (`open
// sound://...`) that plays them through the platform's player.
#pragma once

#include "core/value.hpp"

#include <cstddef>
#include <cstdint>

namespace vemla {

// Decodes RIFF WAVE bytes into a new sound object (`type` sound, `rate`, `channels`, `bits`,
// `volume` 0.5 and `data`, a copy of the data chunk's bytes); false, leaving `out` alone, when
// the bytes are not WAVE or lack a usable format or data chunk.  The format tag is not read, so
// any encoding is accepted: the player takes the samples as plain PCM.
bool decode_wave(Value* out, const uint8_t* bytes, size_t length);

// Registers the sound client (`sound://` in the scheme table).  Called by io_init.
void sound_init();

}  // namespace vemla
