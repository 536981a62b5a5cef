// The sound device on POSIX systems: the looping PCM ring, drained by SDL's audio callback.
#include "platform/audio_output.h"

#include "platform/pcm_ring.h"
#include "platform/platform.h"

#include <SDL.h>
#include <cstdio>

namespace {

// SDL asks for this many frames per callback: small enough against the eighth of the ring that
// the engine keeps queued (about 64 ms), large enough not to wake the system needlessly. The sound
// server fills its buffer with two callbacks back to back when playback starts; two of 2048 frames
// (93 ms) would find the queue short whenever the render thread is late to refill it.
constexpr Uint16 kCallbackFrames = 1024;

class SdlOutput final : public AudioOutput {
public:
    SdlOutput() { open(512, 44100); }
    ~SdlOutput() override { close(); }

    bool open(uint32_t milliseconds, uint32_t sampleRate) override
    {
        close();
        char message[512];
        const uint32_t bytes = ringBufferBytes(milliseconds, sampleRate);
        if (bytes == 0) {
            std::snprintf(message, sizeof message, "Couldn't open the sound device: a buffer of %u ms at %u Hz holds no sound.",
                milliseconds, sampleRate);
            return fail(message);
        }
        // SDL would otherwise catch SIGINT and SIGTERM for an event loop the players do not have,
        // and Ctrl+C or kill would no longer end them.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            std::snprintf(message, sizeof message, "Couldn't initialize sound: %s", SDL_GetError());
            return fail(message);
        }
        audioStarted = true;
        if (!ring.allocate(bytes)) {
            std::snprintf(message, sizeof message, "Couldn't create the sound buffer of %u bytes.", bytes);
            return fail(message);
        }
        SDL_AudioSpec wanted{};
        wanted.freq = static_cast<int>(sampleRate);
        wanted.format = AUDIO_S16LSB;
        wanted.channels = 2;
        wanted.samples = kCallbackFrames;
        wanted.callback = feed;
        wanted.userdata = &ring;
        SDL_AudioSpec obtained{};
        // No changes allowed: SDL converts to whatever rate and format the device really runs at,
        // so the song's tempo and pitch never depend on the device.
        device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
        if (device == 0) {
            std::snprintf(message, sizeof message, "Couldn't open the sound device: %s", SDL_GetError());
            return fail(message);
        }
        rate = sampleRate;
        return true;
    }

    void close() override
    {
        if (device != 0)
            SDL_CloseAudioDevice(device);
        device = 0;
        ring.release();
        if (audioStarted)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audioStarted = false;
    }

    void play() override
    {
        if (device == 0)
            return;
        SDL_LockAudioDevice(device);
        ring.restart();
        SDL_UnlockAudioDevice(device);
        SDL_PauseAudioDevice(device, 0);
    }

    void stop() override
    {
        if (device != 0)
            SDL_PauseAudioDevice(device, 1);
    }

    void clear() override
    {
        if (device == 0)
            return;
        SDL_LockAudioDevice(device);
        ring.clear();
        SDL_UnlockAudioDevice(device);
    }

    void write(const void* data, uint32_t bytes) override
    {
        if (device != 0)
            ring.write(data, bytes);
    }

    // Without a device the queue counts as filled, so the engine renders nothing for it.
    bool hasEnoughQueued() override { return device == 0 || ring.hasEnoughQueued(); }

    uint32_t sampleRate() override { return rate; }

    uint32_t underrunCount() override { return ring.underruns.load(std::memory_order_relaxed); }

private:
    // SDL's audio thread: the only reader of the ring. It takes no lock of the engine.
    static void SDLCALL feed(void* user, Uint8* stream, int length)
    {
        static_cast<PcmRing*>(user)->read(stream, static_cast<uint32_t>(length));
    }

    bool fail(const char* message)
    {
        showErrorBox(message);
        close();
        return false;
    }

    PcmRing ring;
    SDL_AudioDeviceID device = 0;
    uint32_t rate = 0;
    bool audioStarted = false;
};

}

AudioOutput* createDefaultOutput()
{
    return new SdlOutput();
}
