// The sound device on POSIX systems: the looping PCM ring, drained by SDL's audio callback.
#include "platform/audio_output.h"

#include "platform/pcm_ring.h"
#include "platform/platform.h"

#include <SDL.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace {

// SDL asks for this many frames per callback and sizes its stream by it: with 2048 the sound server
// keeps about 35 ms queued (17 ms with 1024), time it plays on while this process waits for the
// processor, which a machine busy with other work needs (with 1024 the server played silence now and
// then). Two callbacks back to back (93 ms, as when the stream starts) still find sound in the ring,
// which keeps 128 ms queued.
constexpr Uint16 kCallbackFrames = 2048;
// A device whose callback has not run for this long counts as lost, even when SDL has not noticed.
constexpr uint64_t kStalledMicros = 2000000;

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// The ALSA library, which SDL tries when no sound server answers, prints its complaints to stderr
// line after line before ours; the one line the program prints says what matters.
void silenceAlsa()
{
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    static bool done = false;
    if (done)
        return;
    done = true;
    // The same library SDL loads later by the same name; it stays loaded for the process.
    void* library = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr)
        return;
    auto set = reinterpret_cast<SetHandler>(dlsym(library, "snd_lib_error_set_handler"));
    if (set != nullptr)
        set(quietAlsa);
}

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
        silenceAlsa();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            std::snprintf(message, sizeof message, "Couldn't initialize sound: %s", SDL_GetError());
            return fail(message);
        }
        audioStarted = true;
        // A device opened again after a loss uses the same driver: trying the others each second
        // would only find devices the listener did not choose.
        const char* driverName = SDL_GetCurrentAudioDriver();
        std::snprintf(driver, sizeof driver, "%s", driverName != nullptr ? driverName : "");
        if (!ring.allocate(bytes)) {
            std::snprintf(message, sizeof message, "Couldn't create the sound buffer of %u bytes.", bytes);
            return fail(message);
        }
        rate = sampleRate;
        if (!openDevice()) {
            rate = 0;
            std::snprintf(message, sizeof message, "Couldn't open the sound device: %s", SDL_GetError());
            return fail(message);
        }
        opened = true;
        return true;
    }

    void close() override
    {
        opened = false;
        dropDevice();
        ring.release();
        started = false;
        held.store(false);
    }

    void play() override
    {
        if (device == 0)
            return;
        SDL_LockAudioDevice(device);
        ring.restart();
        SDL_UnlockAudioDevice(device);
        SDL_PauseAudioDevice(device, 0);
        started = true;
    }

    void stop() override
    {
        if (device != 0)
            SDL_PauseAudioDevice(device, 1);
        // A paused device asks for nothing, which is no stall.
        started = false;
    }

    void clear() override
    {
        if (device == 0)
            return;
        SDL_LockAudioDevice(device);
        ring.clear();
        SDL_UnlockAudioDevice(device);
    }

    // The render thread reads only opened, held and the ring, never the device: the ring outlives
    // a lost device, so the sound queued when it went still plays when it is back.
    void write(const void* data, uint32_t bytes) override
    {
        if (opened)
            ring.write(data, bytes);
    }

    // Without a device the queue counts as filled, so the engine renders nothing for it.
    bool hasEnoughQueued() override { return !opened || held.load(std::memory_order_relaxed) || ring.hasEnoughQueued(); }

    uint32_t sampleRate() override { return rate; }

    uint32_t underrunCount() override { return ring.underruns.load(std::memory_order_relaxed); }

    // SDL marks a device it lost to the sound server as stopped (and keeps calling back into
    // nowhere); a device that simply stops asking for sound is lost as well.
    bool deviceWorking() override
    {
        if (!opened || !started || device == 0)
            return true;
        bool working = SDL_GetAudioDeviceStatus(device) != SDL_AUDIO_STOPPED;
        const uint32_t reads = feeds.load(std::memory_order_relaxed);
        const uint64_t now = monotonicMicros();
        if (reads != lastFeeds || lastFeedSeen == 0) {
            lastFeeds = reads;
            lastFeedSeen = now;
        } else if (now - lastFeedSeen >= kStalledMicros) {
            working = false;
        }
        if (!working) {
            held.store(true);
            feedsAtLoss = reads;
        }
        return working;
    }

    bool reopenDevice() override
    {
        if (!opened)
            return false;
        if (device != 0 && SDL_GetAudioDeviceStatus(device) != SDL_AUDIO_STOPPED) {
            // Stalled, not dropped: closing would wait for an audio thread that may never return.
            if (feeds.load(std::memory_order_relaxed) == feedsAtLoss)
                return false;
            lastFeedSeen = 0;
            held.store(false);
            return true;
        }
        // SDL's connection to a sound server that went away stays broken; only starting the
        // audio subsystem again makes a new one.
        dropDevice();
        if (driver[0] != '\0')
            SDL_SetHint(SDL_HINT_AUDIODRIVER, driver);
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return false;
        audioStarted = true;
        if (!openDevice()) {
            dropDevice();
            return false;
        }
        // No reader runs yet: the first callback on the new device finds the sound queued at the
        // loss, and an empty queue before the engine refills it is no underrun.
        ring.flowing = false;
        lastFeedSeen = 0;
        if (started)
            SDL_PauseAudioDevice(device, 0);
        held.store(false);
        return true;
    }

private:
    // SDL's audio thread: the only reader of the ring. It takes no lock of the engine.
    static void SDLCALL feed(void* user, Uint8* stream, int length)
    {
        auto* self = static_cast<SdlOutput*>(user);
        self->ring.read(stream, static_cast<uint32_t>(length));
        self->feeds.fetch_add(1, std::memory_order_relaxed);
    }

    // Opened paused, reading the ring from where it stands.
    bool openDevice()
    {
        SDL_AudioSpec wanted{};
        wanted.freq = static_cast<int>(rate);
        wanted.format = AUDIO_S16LSB;
        wanted.channels = 2;
        wanted.samples = kCallbackFrames;
        wanted.callback = feed;
        wanted.userdata = this;
        SDL_AudioSpec obtained{};
        // No changes allowed: SDL converts to whatever rate and format the device really runs at,
        // so the song's tempo and pitch never depend on the device.
        device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
        return device != 0;
    }

    // The device and the audio subsystem closed; the ring stays.
    void dropDevice()
    {
        if (device != 0)
            SDL_CloseAudioDevice(device);
        device = 0;
        if (audioStarted)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audioStarted = false;
    }

    bool fail(const char* message)
    {
        showErrorBox(message);
        close();
        return false;
    }

    PcmRing ring;
    // Set once open has succeeded; the render thread may use the ring from then on.
    bool opened = false;
    // The device is lost: the engine waits instead of filling a ring nobody reads.
    std::atomic<bool> held{false};
    std::atomic<uint32_t> feeds{0};
    // The watching thread's alone.
    uint32_t lastFeeds = 0;
    uint64_t lastFeedSeen = 0;
    uint32_t feedsAtLoss = 0;
    bool started = false;
    char driver[32] = {};
    SDL_AudioDeviceID device = 0;
    uint32_t rate = 0;
    bool audioStarted = false;
};

}

AudioOutput* createDefaultOutput()
{
    return new SdlOutput();
}
