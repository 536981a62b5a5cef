// The sound device on Windows: one looping DirectSound 8 secondary buffer written at its own offset.
#pragma once

#include "platform/audio_output.h"

#include <atomic>

#include <windows.h>
#include <mmreg.h>
#include <dsound.h>

class DirectSoundOutput final : public AudioOutput {
public:
    // Opens the default device with a ring of 512 ms at 44100 Hz; a failure is shown in the error
    // box and leaves an output without a buffer.
    DirectSoundOutput();
    // An output over a device and buffer that already exist, as open leaves them; it takes over one
    // reference of each. Lets the Windows tests drive the ring logic over a buffer of their own.
    DirectSoundOutput(IDirectSound8* openDevice, IDirectSoundBuffer* openBuffer, uint32_t openBytes, uint32_t openRate);
    ~DirectSoundOutput() override;

    bool open(uint32_t milliseconds, uint32_t sampleRate) override;
    void close() override;
    void play() override;
    void stop() override;
    void clear() override;
    void write(const void* data, uint32_t bytes) override;
    bool hasEnoughQueued() override;
    uint32_t sampleRate() override;
    bool deviceWorking() override;
    bool reopenDevice() override;

    uint32_t writePosition() const { return writeOffset; }

private:
    struct Span {
        void* first = nullptr;
        DWORD firstBytes = 0;
        void* second = nullptr;
        DWORD secondBytes = 0;
    };
    bool lock(uint32_t offset, uint32_t bytes, Span& span);
    bool create(uint32_t bytes, uint32_t sampleRate, bool report);
    // The render thread's use of the buffer, which the watching thread may hold off while it
    // restores or replaces the buffer; false when held off.
    bool enter();
    void leave() { inside.store(false); }
    // Holds the render thread off and waits until it is out of the buffer.
    void hold();
    // After a restore or a new buffer: silence from offset 0, playing again where it played.
    void restart();

    IDirectSound8* device = nullptr;
    IDirectSoundBuffer* buffer = nullptr;
    uint32_t writeOffset = 0;
    uint32_t bufferBytes = 0;
    uint32_t rate = 0;
    bool playing = false;
    std::atomic<bool> held{false};
    std::atomic<bool> inside{false};
    // The render thread found the buffer lost and a restore did not bring it back.
    std::atomic<bool> lostSeen{false};
};
