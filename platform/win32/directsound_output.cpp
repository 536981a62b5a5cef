// The sound device on Windows: one looping DirectSound 8 secondary buffer written at its own offset.
#include "platform/win32/directsound_output.h"

#include "platform/pcm_ring.h"
#include "platform/platform.h"

#include <cstring>

static_assert(DSBCAPS_GETCURRENTPOSITION2 == 0x10000 && DSBCAPS_GLOBALFOCUS == 0x8000 && DSBCAPS_CTRLPOSITIONNOTIFY == 0x100);
static_assert(DSERR_BUFFERLOST == static_cast<HRESULT>(0x88780096));
// The description's size field is that of the real structure: 36 bytes on 32-bit, 40 on 64-bit.
static_assert(sizeof(DSBUFFERDESC) == (sizeof(void*) == 8 ? 40 : 36));
static_assert(MB_SYSTEMMODAL == 0x1000 && MB_ICONQUESTION == 0x20 && MB_ICONERROR == 0x10);

DirectSoundOutput::DirectSoundOutput()
{
    open(512, 44100);
}

DirectSoundOutput::DirectSoundOutput(IDirectSound8* openDevice, IDirectSoundBuffer* openBuffer, uint32_t openBytes,
    uint32_t openRate)
    : device(openDevice), buffer(openBuffer), bufferBytes(openBytes), rate(openRate)
{
}

DirectSoundOutput::~DirectSoundOutput()
{
    close();
}

bool DirectSoundOutput::open(uint32_t milliseconds, uint32_t sampleRate)
{
    // A second open must not leave the first buffer playing beside the new one.
    close();
    return create(ringBufferBytes(milliseconds, sampleRate), sampleRate, true);
}

// Errors go to the error box only at the first open; a device opened again after a loss fails
// quietly and is tried again a second later.
bool DirectSoundOutput::create(uint32_t bytes, uint32_t sampleRate, bool report)
{
    if (DirectSoundCreate8(nullptr, &device, nullptr) < 0) {
        device = nullptr;
        if (report)
            showErrorBox("Couldn't initialize DirectSound!");
        return false;
    }
    if (device->SetCooperativeLevel(GetForegroundWindow(), DSSCL_NORMAL) < 0) {
        if (report)
            showErrorBox("Couldn't set cooperative level for sound!");
        return false;
    }
    bufferBytes = bytes;

    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = sampleRate;
    format.nAvgBytesPerSec = sampleRate * 4;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    format.cbSize = 0;

    DSBUFFERDESC description{};
    description.dwSize = sizeof(DSBUFFERDESC);
    description.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLPOSITIONNOTIFY;
    description.dwBufferBytes = bufferBytes;
    description.dwReserved = 0;
    description.lpwfxFormat = &format;
    // guid3DAlgorithm stays the null GUID from the zero initialisation.

    if (device->CreateSoundBuffer(&description, &buffer, nullptr) < 0) {
        buffer = nullptr;
        if (report)
            showErrorBox("Couldn't create sound buffer!");
        return false;
    }
    rate = sampleRate;
    return true;
}

void DirectSoundOutput::close()
{
    if (buffer != nullptr) {
        buffer->Release();
        buffer = nullptr;
    }
    if (device != nullptr) {
        device->Release();
        device = nullptr;
    }
}

void DirectSoundOutput::play()
{
    if (buffer == nullptr)
        return;
    buffer->SetCurrentPosition(0);
    buffer->Play(0, 0, DSBPLAY_LOOPING);
    playing = true;
}

void DirectSoundOutput::stop()
{
    if (buffer != nullptr)
        buffer->Stop();
    playing = false;
}

void DirectSoundOutput::clear()
{
    if (buffer == nullptr)
        return;
    Span span;
    if (!lock(0, bufferBytes, span))
        return;
    std::memset(span.first, 0, span.firstBytes);
    if (span.second != nullptr)
        std::memset(span.second, 0, span.secondBytes);
    buffer->Unlock(span.first, span.firstBytes, span.second, span.secondBytes);
}

void DirectSoundOutput::write(const void* data, uint32_t bytes)
{
    if (!enter())
        return;
    if (buffer == nullptr) {
        leave();
        return;
    }
    Span span;
    if (lock(writeOffset, bytes, span)) {
        const auto* source = static_cast<const uint8_t*>(data);
        std::memcpy(span.first, source, span.firstBytes);
        if (span.second != nullptr)
            std::memcpy(span.second, source + span.firstBytes, span.secondBytes);
        buffer->Unlock(span.first, span.firstBytes, span.second, span.secondBytes);
    }
    // The offset advances even when the lock failed, so the engine's queue measure moves on
    // and the render thread does not spin on a buffer it cannot fill.
    writeOffset = (writeOffset + bytes) % bufferBytes;
    leave();
}

// While the buffer is lost or being replaced the queue counts as filled: the engine renders
// nothing and the song waits where it was.
bool DirectSoundOutput::hasEnoughQueued()
{
    if (!enter())
        return true;
    DWORD playCursor = 0;
    DWORD writeCursor = 0;
    // Without a known play position there is nothing to measure; the engine polls again later.
    const bool enough = buffer == nullptr || buffer->GetCurrentPosition(&playCursor, &writeCursor) < 0 ||
                        ringHasEnoughQueued(writeOffset, playCursor, bufferBytes);
    leave();
    return enough;
}

bool DirectSoundOutput::enter()
{
    inside.store(true);
    if (!held.load()) {
        return true;
    }
    inside.store(false);
    return false;
}

void DirectSoundOutput::hold()
{
    held.store(true);
    while (inside.load())
        sleepMs(1);
}

bool DirectSoundOutput::deviceWorking()
{
    if (!playing || buffer == nullptr)
        return true;
    DWORD status = 0;
    const HRESULT result = buffer->GetStatus(&status);
    const bool lost = lostSeen.load() || result == DSERR_BUFFERLOST ||
                      (result >= 0 && (status & DSBSTATUS_BUFFERLOST) != 0);
    if (lost)
        hold();
    return !lost;
}

bool DirectSoundOutput::reopenDevice()
{
    if (!playing)
        return false;
    hold();
    lostSeen.store(false);
    // The buffer's memory comes back first; a device that went away needs a new buffer.
    if (buffer != nullptr && buffer->Restore() >= 0) {
        restart();
        return true;
    }
    const uint32_t bytes = bufferBytes;
    const uint32_t sampleRate = rate;
    close();
    if (!create(bytes, sampleRate, false)) {
        close();
        return false;
    }
    restart();
    return true;
}

void DirectSoundOutput::restart()
{
    writeOffset = 0;
    clear();
    play();
    held.store(false);
}

uint32_t DirectSoundOutput::sampleRate()
{
    return rate;
}

// Lock with one recovery from a lost buffer. False when the buffer stays locked away: its
// pointers are then not to be used.
bool DirectSoundOutput::lock(uint32_t offset, uint32_t bytes, Span& span)
{
    HRESULT result = buffer->Lock(offset, bytes, &span.first, &span.firstBytes, &span.second, &span.secondBytes, 0);
    if (result == DSERR_BUFFERLOST) {
        buffer->Restore();
        result = buffer->Lock(offset, bytes, &span.first, &span.firstBytes, &span.second, &span.secondBytes, 0);
        // Not back: the device itself went; the watching thread replaces it.
        if (result == DSERR_BUFFERLOST)
            lostSeen.store(true);
    }
    return result >= 0 && span.first != nullptr;
}

AudioOutput* createDefaultOutput()
{
    return new DirectSoundOutput();
}
