// The sound player: PCM samples played asynchronously through SDL2's audio subsystem.  Plain
// C++ types; the player reports whether it plays, never raises.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vemla {

// The formats the player takes: 1 to 8 interleaved channels, 1000 to 384000 frames per second,
// 8-bit unsigned, 16-bit or 32-bit signed little-endian samples.
bool audio_format_ok(int64_t rate, int64_t channels, int64_t bits);

// Plays the samples, replacing whatever plays; the samples are copied, so the caller may
// change or drop its buffer at once.  A trailing part frame is left out.  False when nothing
// plays: a format the player does not take, no whole frame, or no sound device.
//
// The device is opened at the first play (the audio subsystem is initialised then, not at
// start-up) and kept while the format stays the same.  A machine without a device is found
// out once: the failure is remembered and later plays return false at once, so the sound
// libraries' complaints on standard error appear at most once.  When no sound service is
// plausible (no /dev/snd, no PulseAudio or PipeWire socket) and SDL_AUDIODRIVER names no
// driver, no attempt is made at all.
bool audio_play(const uint8_t* samples, size_t length, int rate, int channels, int bits);

// Stops what plays (nothing when nothing does); the device stays open for the next play.
void audio_stop();

}  // namespace vemla
