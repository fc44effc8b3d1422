#include "engine/audio/device.hpp"

#include <SDL.h>
#include <dlfcn.h>
#include <fmt/format.h>

#include "core/print_line.hpp"

namespace engine::audio {

namespace {

void fill(void* user, Uint8* stream, int length) {
    auto* mixer = static_cast<Mixer*>(user);
    mixer->mix(reinterpret_cast<float*>(stream),
               static_cast<std::size_t>(length) / sizeof(float) / MIXER_CHANNELS);
}

void say_nothing(const char*, int, const char*, int, const char*, ...) {}

// ALSA's library prints its configuration errors straight to standard error (eight
// lines when there is no sound card). Once SDL has loaded it, give it a handler that
// says nothing; our single line reports the outcome.
void quiet_alsa() {
    void* library = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (!library) {
        return;
    }
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(library, "snd_lib_error_set_handler"))) {
        set(&say_nothing);
    }
    dlclose(library);
}

}  // namespace

AudioDevice::AudioDevice(std::shared_ptr<Mixer> mixer) : mixer_(std::move(mixer)) {
    // Without a window system nothing reads SDL's event queue, so SDL must not turn
    // SIGINT and SIGTERM into quit events there: the process would then ignore them.
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0) {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        print_line(fmt::format("[audio] no audio output, playing silently: {}", SDL_GetError()));
        return;
    }
    subsystem_ = true;
    quiet_alsa();
    SDL_AudioSpec want{};
    want.freq = DEFAULT_RATE;
    want.format = AUDIO_F32SYS;
    want.channels = MIXER_CHANNELS;
    want.samples = 1024;
    want.callback = &fill;
    want.userdata = mixer_.get();
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device_ == 0) {
        print_line(fmt::format("[audio] no audio output, playing silently: {}", SDL_GetError()));
        return;
    }
    rate_ = have.freq;
    SDL_PauseAudioDevice(device_, 0);
}

AudioDevice::~AudioDevice() {
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_);
    }
    if (subsystem_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

}  // namespace engine::audio
