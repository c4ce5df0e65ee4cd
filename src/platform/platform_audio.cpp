// SDL2 implementation of the platform layer's audio device.
//
// Each open device holds one reference on SDL's audio subsystem and gives it back when it is
// closed, so the subsystem (and with it the driver choice, read from SDL_AUDIODRIVER at start)
// is set up anew for the next device once the last one has gone.
//
// ALSA, which SDL asks when no sound server answers, prints a line of its own on stderr for every
// step of a failed lookup of the default card (eight on a machine without one). What a person
// must hear is whether the music plays, which the music player says in one line; ALSA's own
// handler is therefore replaced by one that says nothing before SDL's audio starts.
#include "platform/platform.h"

#include <SDL2/SDL.h>
#include <alsa/asoundlib.h>

namespace platform {

static void quietAlsaError(const char*, int, const char*, int, const char*, ...) {}

struct AudioDevice {
    SDL_AudioDeviceID id = 0;
    AudioCallback callback = nullptr;
    void* user = nullptr;
    int channels = 2;
};

static void sdlAudioCallback(void* user, Uint8* stream, int bytes)
{
    auto* device = static_cast<AudioDevice*>(user);
    int frames = bytes / static_cast<int>(sizeof(int16_t)) / device->channels;
    device->callback(device->user, reinterpret_cast<int16_t*>(stream), frames);
}

AudioDevice* openAudioDevice(const AudioFormat& format, AudioCallback callback, void* user)
{
    snd_lib_error_set_handler(quietAlsaError);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return nullptr;
    auto* device = new AudioDevice;
    device->callback = callback;
    device->user = user;
    device->channels = format.channels;

    SDL_AudioSpec wanted{};
    wanted.freq = format.rate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = static_cast<Uint8>(format.channels);
    wanted.samples = static_cast<Uint16>(format.bufferFrames);
    wanted.callback = sdlAudioCallback;
    wanted.userdata = device;
    // No allowed changes: SDL converts our format to whatever the device runs at.
    SDL_AudioSpec obtained;
    device->id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device->id == 0) {
        delete device;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    return device;
}

void closeAudioDevice(AudioDevice* device)
{
    if (device == nullptr)
        return;
    SDL_CloseAudioDevice(device->id);
    delete device;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void pauseAudioDevice(AudioDevice* device, bool paused)
{
    if (device != nullptr)
        SDL_PauseAudioDevice(device->id, paused ? 1 : 0);
}

void lockAudioDevice(AudioDevice* device)
{
    if (device != nullptr)
        SDL_LockAudioDevice(device->id);
}

void unlockAudioDevice(AudioDevice* device)
{
    if (device != nullptr)
        SDL_UnlockAudioDevice(device->id);
}

const char* audioDriverName()
{
    const char* name = SDL_GetCurrentAudioDriver();
    return name != nullptr ? name : "";
}

}  // namespace platform
