// The sound player over SDL2's audio subsystem: one device, fed with SDL_QueueAudio (no
// callback, so no code of ours runs on SDL's audio thread, and the queued samples are SDL's own
// copy: the collector never needs to know that thread).
//
// SDL is loaded with dlopen at the first play, not linked: the library pulls in some forty
// others (X11, Wayland, PulseAudio, D-Bus...), whose loading would cost every start of the
// interpreter about as much as the rest of its start-up.  Only the header's declarations are
// used here, for the types of the functions looked up.
#include "platform/audio.hpp"

#include "platform/dl.hpp"

#include <SDL2/SDL.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <type_traits>

namespace vemla {

namespace {

// The SDL functions the player calls, looked up in the loaded library.
struct Sdl {
    decltype(&SDL_SetHint) SetHint;
    decltype(&SDL_InitSubSystem) InitSubSystem;
    decltype(&SDL_QuitSubSystem) QuitSubSystem;
    decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
    decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
    decltype(&SDL_QueueAudio) QueueAudio;
    decltype(&SDL_ClearQueuedAudio) ClearQueuedAudio;
    decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
};

Sdl sdl;

// Loads the library and finds every function; false when any is missing.  The library stays
// loaded until the process ends.
bool load_sdl() {
    void* lib = dl_open("libSDL2-2.0.so.0");
    if (!lib) return false;
    DlFunctions fns(lib);
    fns.find(sdl.SetHint, "SDL_SetHint");
    fns.find(sdl.InitSubSystem, "SDL_InitSubSystem");
    fns.find(sdl.QuitSubSystem, "SDL_QuitSubSystem");
    fns.find(sdl.OpenAudioDevice, "SDL_OpenAudioDevice");
    fns.find(sdl.CloseAudioDevice, "SDL_CloseAudioDevice");
    fns.find(sdl.QueueAudio, "SDL_QueueAudio");
    fns.find(sdl.ClearQueuedAudio, "SDL_ClearQueuedAudio");
    fns.find(sdl.PauseAudioDevice, "SDL_PauseAudioDevice");
    return fns.ok();
}

struct Player {
    bool tried = false;   // the subsystem was initialised, or found unusable
    bool failed = false;  // no device: every later play returns false at once
    SDL_AudioDeviceID device = 0;
    int rate = 0, channels = 0, bits = 0;  // the open device's format
};

Player& player() {
    static Player p;
    return p;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Whether some sound service may answer.  Without one SDL falls back to ALSA, whose failed
// attempt prints lines on standard error that a script cannot silence.
bool backend_plausible() {
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    if (driver && *driver) return true;
    if (exists("/dev/snd")) return true;
    const char* pulse = std::getenv("PULSE_SERVER");
    if (pulse && *pulse) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        std::string dir(runtime);
        if (exists(dir + "/pulse/native") || exists(dir + "/pipewire-0")) return true;
    }
    return false;
}

// Closes the device at exit, so the audio thread stops before the program's own teardown.
void shut_down() {
    Player& p = player();
    if (p.device) sdl.CloseAudioDevice(p.device);
    p.device = 0;
    sdl.QuitSubSystem(SDL_INIT_AUDIO);
}

bool subsystem_ready() {
    Player& p = player();
    if (p.tried) return !p.failed;
    p.tried = true;
    if (!backend_plausible() || !load_sdl()) {
        p.failed = true;
        return false;
    }
    // Without this SDL takes SIGINT and SIGTERM for its event queue, and Ctrl-C would no
    // longer stop a script.
    sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl.SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "vemla");
    if (sdl.InitSubSystem(SDL_INIT_AUDIO) != 0) {
        p.failed = true;
        return false;
    }
    std::atexit(shut_down);
    return true;
}

SDL_AudioFormat sdl_format(int bits) {
    switch (bits) {
        case 8: return AUDIO_U8;  // 8-bit PCM is unsigned
        case 16: return AUDIO_S16LSB;
        default: return AUDIO_S32LSB;
    }
}

// The device for a format: the open one when the format is the same, else a new one (SDL
// converts to what the hardware takes).  A device that will not open is not asked again.
bool device_for(int rate, int channels, int bits) {
    Player& p = player();
    if (p.device && p.rate == rate && p.channels == channels && p.bits == bits) return true;
    if (p.device) sdl.CloseAudioDevice(p.device);
    p.device = 0;
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = sdl_format(bits);
    want.channels = Uint8(channels);
    want.samples = 0;  // SDL picks its default buffer
    SDL_AudioDeviceID device = sdl.OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device == 0) {
        p.failed = true;
        return false;
    }
    p.device = device;
    p.rate = rate;
    p.channels = channels;
    p.bits = bits;
    return true;
}

}  // namespace

bool audio_format_ok(int64_t rate, int64_t channels, int64_t bits) {
    return channels >= 1 && channels <= 8 && rate >= 1000 && rate <= 384000 &&
           (bits == 8 || bits == 16 || bits == 32);
}

bool audio_play(const uint8_t* samples, size_t length, int rate, int channels, int bits) {
    if (!audio_format_ok(rate, channels, bits)) return false;
    const size_t most = 0x7FFFFFFF;  // what one SDL_QueueAudio call takes, and then some
    if (length > most) length = most;
    length -= length % (size_t(channels) * size_t(bits / 8));  // whole frames only
    if (length == 0) return false;
    if (!subsystem_ready() || !device_for(rate, channels, bits)) return false;
    SDL_AudioDeviceID device = player().device;
    sdl.ClearQueuedAudio(device);
    if (sdl.QueueAudio(device, samples, Uint32(length)) != 0) return false;
    sdl.PauseAudioDevice(device, 0);
    return true;
}

void audio_stop() {
    Player& p = player();
    if (!p.device) return;
    sdl.ClearQueuedAudio(p.device);
    sdl.PauseAudioDevice(p.device, 1);
}

}  // namespace vemla
