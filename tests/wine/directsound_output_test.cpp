// Windows test of the DirectSound output's ring logic over a scripted buffer, run under Wine.
// A real device never loses its buffer on demand, so lost-buffer recovery, failed locks, the
// wrap-around of a write and the queue measure are driven here through a buffer that records
// every call and fails when told to.
#include "platform/win32/directsound_output.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int passed = 0;
int failed = 0;

// A failed check is counted and printed, and the run goes on, so one run reports every failing
// case; main turns the count into the exit code.
void expect(bool condition, const std::string& what)
{
    if (condition) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAIL: %s\n", what.c_str());
    }
}

// Joins with single spaces and no leading space, so an empty call list yields "" and the expected
// strings can be written as plain sentences.
std::string joined(const std::vector<std::string>& calls)
{
    std::string text;
    for (const std::string& call : calls)
        text += (text.empty() ? "" : " ") + call;
    return text;
}

// A secondary buffer in memory that locks like DirectSound: the span from the offset to the end,
// and the rest from the start when the lock wraps.
class ScriptedBuffer final : public IDirectSoundBuffer {
public:
    // Every byte starts as 0xAB and not zero, so the zeros written by clear() or advanceTo are
    // visible, and so is an untouched span.
    explicit ScriptedBuffer(uint32_t size, std::vector<std::string>& calls) : bytes(size, 0xAB), calls(calls) {}

    std::vector<uint8_t> bytes;
    // Shared with the device, so one list shows the order of calls across both objects, releases
    // included.
    std::vector<std::string>& calls;
    std::vector<HRESULT> lockResults; // consumed one per Lock; success once empty
    // Reported as both the play and the write cursor.
    DWORD playCursor = 0;
    // A negative value makes GetCurrentPosition fail without writing either cursor.
    HRESULT positionResult = DS_OK;
    // Tests set DSBSTATUS_BUFFERLOST here to simulate a loss that only the status shows; a
    // successful Restore clears it again.
    DWORD status = DSBSTATUS_PLAYING | DSBSTATUS_LOOPING;
    HRESULT restoreResult = DS_OK;

    // Methods the tests don't script answer E_NOINTERFACE or E_NOTIMPL and record nothing; AddRef
    // and Release keep no count, and Release deletes nothing because the buffer lives on the
    // test's stack.
    STDMETHOD_(HRESULT, QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHOD_(ULONG, AddRef)() override { return 1; }
    STDMETHOD_(ULONG, Release)() override
    {
        calls.push_back("buffer.Release");
        return 0;
    }
    STDMETHOD(GetCaps)(LPDSBCAPS) override { return E_NOTIMPL; }
    STDMETHOD(GetCurrentPosition)(LPDWORD play, LPDWORD write) override
    {
        if (positionResult < 0)
            return positionResult;
        *play = playCursor;
        *write = playCursor;
        return DS_OK;
    }
    STDMETHOD(GetFormat)(LPWAVEFORMATEX, DWORD, LPDWORD) override { return E_NOTIMPL; }
    STDMETHOD(GetVolume)(LPLONG) override { return E_NOTIMPL; }
    STDMETHOD(GetPan)(LPLONG) override { return E_NOTIMPL; }
    STDMETHOD(GetFrequency)(LPDWORD) override { return E_NOTIMPL; }
    STDMETHOD(GetStatus)(LPDWORD out) override
    {
        *out = status;
        return DS_OK;
    }
    STDMETHOD(Initialize)(LPDIRECTSOUND, LPCDSBUFFERDESC) override { return E_NOTIMPL; }
    STDMETHOD(Lock)(DWORD offset, DWORD count, LPVOID* first, LPDWORD firstBytes, LPVOID* second,
        LPDWORD secondBytes, DWORD flags) override
    {
        // Every Lock is recorded before any scripted failure is applied, so a failed attempt
        // appears in the call list like a successful one.
        calls.push_back("Lock(" + std::to_string(offset) + "," + std::to_string(count) + "," + std::to_string(flags) + ")");
        if (!lockResults.empty()) {
            const HRESULT result = lockResults.front();
            lockResults.erase(lockResults.begin());
            // A non-negative scripted result falls through to the real lock below.
            if (result < 0)
                return result;
        }
        // Offsets at or past the end, and counts larger than the ring, are refused. Otherwise the
        // span is split at the end. For example, offset 89600 and count 1536 in a 90316-byte ring
        // give 716 bytes to the end and 820 from the start, with no second part when the count
        // fits.
        const DWORD size = static_cast<DWORD>(bytes.size());
        if (offset >= size || count > size)
            return DSERR_INVALIDPARAM;
        *firstBytes = count < size - offset ? count : size - offset;
        *first = bytes.data() + offset;
        *secondBytes = count - *firstBytes;
        *second = *secondBytes != 0 ? bytes.data() : nullptr;
        return DS_OK;
    }
    STDMETHOD(Play)(DWORD reserved1, DWORD reserved2, DWORD flags) override
    {
        calls.push_back("Play(" + std::to_string(reserved1) + "," + std::to_string(reserved2) + "," +
            std::to_string(flags) + ")");
        return DS_OK;
    }
    STDMETHOD(SetCurrentPosition)(DWORD position) override
    {
        calls.push_back("SetCurrentPosition(" + std::to_string(position) + ")");
        return DS_OK;
    }
    STDMETHOD(SetFormat)(LPCWAVEFORMATEX) override { return E_NOTIMPL; }
    STDMETHOD(SetVolume)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(SetPan)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(SetFrequency)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(Stop)() override
    {
        calls.push_back("Stop");
        return DS_OK;
    }
    STDMETHOD(Unlock)(LPVOID first, DWORD firstBytes, LPVOID second, DWORD secondBytes) override
    {
        // Pointers are logged as offsets into the ring and a missing second part as null, so a
        // wrapped unlock reads Unlock(89600,716,0,820).
        const auto offsetOf = [this](LPVOID p) {
            return p == nullptr ? std::string("null") : std::to_string(static_cast<uint8_t*>(p) - bytes.data());
        };
        calls.push_back("Unlock(" + offsetOf(first) + "," + std::to_string(firstBytes) + "," + offsetOf(second) +
            "," + std::to_string(secondBytes) + ")");
        return DS_OK;
    }
    STDMETHOD(Restore)() override
    {
        calls.push_back("Restore");
        // Only a successful Restore clears the lost bit; a failing one leaves the status as it
        // was.
        if (restoreResult >= 0)
            status &= ~static_cast<DWORD>(DSBSTATUS_BUFFERLOST);
        return restoreResult;
    }
};

// Only its release is of interest: the output owns one reference and gives it back after the buffer's.
class ScriptedDevice final : public IDirectSound8 {
public:
    explicit ScriptedDevice(std::vector<std::string>& calls) : calls(calls) {}
    std::vector<std::string>& calls;

    STDMETHOD_(HRESULT, QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHOD_(ULONG, AddRef)() override { return 1; }
    STDMETHOD_(ULONG, Release)() override
    {
        calls.push_back("device.Release");
        return 0;
    }
    STDMETHOD(CreateSoundBuffer)(LPCDSBUFFERDESC, LPLPDIRECTSOUNDBUFFER, LPUNKNOWN) override { return E_NOTIMPL; }
    STDMETHOD(GetCaps)(LPDSCAPS) override { return E_NOTIMPL; }
    STDMETHOD(DuplicateSoundBuffer)(LPDIRECTSOUNDBUFFER, LPLPDIRECTSOUNDBUFFER) override { return E_NOTIMPL; }
    STDMETHOD(SetCooperativeLevel)(HWND, DWORD) override { return E_NOTIMPL; }
    STDMETHOD(Compact)() override { return E_NOTIMPL; }
    STDMETHOD(GetSpeakerConfig)(LPDWORD) override { return E_NOTIMPL; }
    STDMETHOD(SetSpeakerConfig)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(Initialize)(LPCGUID) override { return E_NOTIMPL; }
    STDMETHOD(VerifyCertification)(LPDWORD) override { return E_NOTIMPL; }
};

// 90316 / 8 gives 11289, the queue threshold that testQueue checks.
constexpr uint32_t kRing = 90316; // 512 ms at 44100 Hz
// 1536 bytes: eight blocks (12288) exceed the threshold and seven (10752) fall short, as the queue
// cases check.
constexpr uint32_t kBlock = 1536;

// The byte values wrap modulo 256. Different seeds give different blocks, so the ring comparison
// would catch a block written in the wrong place.
std::vector<uint8_t> pattern(uint32_t size, uint8_t seed)
{
    std::vector<uint8_t> data(size);
    for (uint32_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(seed + i * 7);
    return data;
}

// Moves the output's write offset to the given place with writes that succeed.
void advanceTo(DirectSoundOutput& output, uint32_t offset)
{
    const std::vector<uint8_t> zeros(offset, 0);
    // An offset of 0 makes no write call at all. Other offsets go out as one write of zeros, so
    // the ring up to the offset reads zero.
    if (offset != 0)
        output.write(zeros.data(), offset);
}

void testWrites()
{
    struct Case {
        const char* name;
        uint32_t offset;
        std::vector<HRESULT> lockResults;
        const char* calls;
        bool lands;
    };
    // The wrap case lands 716 bytes before the end and 820 from the start. One lost buffer is
    // restored and locked once more. A second loss, or any other failure after the restore, is not
    // retried. A failure other than a lost buffer gets no restore at all.
    const Case cases[] = {
        {"a block inside the ring", 3072, {}, "Lock(3072,1536,0) Unlock(3072,1536,null,0)", true},
        {"a block over the end wraps to the start", 89600, {}, "Lock(89600,1536,0) Unlock(89600,716,0,820)", true},
        {"a lost buffer is restored and locked again", 89600, {DSERR_BUFFERLOST},
            "Lock(89600,1536,0) Restore Lock(89600,1536,0) Unlock(89600,716,0,820)", true},
        {"a buffer lost again is left alone", 3072, {DSERR_BUFFERLOST, DSERR_BUFFERLOST},
            "Lock(3072,1536,0) Restore Lock(3072,1536,0)", false},
        {"a lost buffer that fails to lock after its restore is left alone", 3072,
            {DSERR_BUFFERLOST, DSERR_INVALIDCALL}, "Lock(3072,1536,0) Restore Lock(3072,1536,0)", false},
        {"another failed lock is not a lost buffer", 3072, {DSERR_INVALIDCALL}, "Lock(3072,1536,0)", false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> calls;
        ScriptedBuffer buffer(kRing, calls);
        DirectSoundOutput output(nullptr, &buffer, kRing, 44100);
        advanceTo(output, c.offset);
        // The calls made by advanceTo are dropped, so only the write under test is compared.
        calls.clear();
        const std::vector<uint8_t> before = buffer.bytes;
        // Failures are scripted only after advanceTo, so they hit the tested write and not the
        // positioning writes.
        buffer.lockResults = c.lockResults;
        const std::vector<uint8_t> block = pattern(kBlock, 3);
        output.write(block.data(), kBlock);

        expect(joined(calls) == c.calls, std::string(c.name) + ": calls were " + joined(calls));
        std::vector<uint8_t> expected = before;
        // Expected bytes wrap modulo the ring. Cases whose write did not land expect the ring
        // unchanged.
        if (c.lands)
            for (uint32_t i = 0; i < kBlock; ++i)
                expected[(c.offset + i) % kRing] = block[i];
        expect(buffer.bytes == expected, std::string(c.name) + ": ring content");
        // The offset moves on either way, so the queue measure keeps pace with the play cursor.
        expect(output.writePosition() == (c.offset + kBlock) % kRing,
            std::string(c.name) + ": write offset " + std::to_string(output.writePosition()));
    }
}

// A block is first written at 5000, so the ring holds the pattern, the zeros from advanceTo and
// the untouched 0xAB bytes. A clear that did nothing cannot pass as one that worked.
void testClear()
{
    struct Case {
        const char* name;
        std::vector<HRESULT> lockResults;
        const char* calls;
        bool cleared;
    };
    const Case cases[] = {
        {"clear zeroes the whole ring", {}, "Lock(0,90316,0) Unlock(0,90316,null,0)", true},
        {"clear recovers a lost buffer", {DSERR_BUFFERLOST}, "Lock(0,90316,0) Restore Lock(0,90316,0) Unlock(0,90316,null,0)",
            true},
        {"clear leaves a buffer it cannot lock", {DSERR_BUFFERLOST, DSERR_BUFFERLOST},
            "Lock(0,90316,0) Restore Lock(0,90316,0)", false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> calls;
        ScriptedBuffer buffer(kRing, calls);
        DirectSoundOutput output(nullptr, &buffer, kRing, 44100);
        advanceTo(output, 5000);
        const std::vector<uint8_t> block = pattern(kBlock, 9);
        output.write(block.data(), kBlock);
        calls.clear();
        const std::vector<uint8_t> before = buffer.bytes;
        buffer.lockResults = c.lockResults;
        output.clear();
        expect(joined(calls) == c.calls, std::string(c.name) + ": calls were " + joined(calls));
        expect(buffer.bytes == (c.cleared ? std::vector<uint8_t>(kRing, 0) : before), std::string(c.name) + ": content");
        // clear() must leave the write offset at 6536, where the last block ended.
        expect(output.writePosition() == 5000 + kBlock, std::string(c.name) + ": write offset kept");
    }
}

void testQueue()
{
    // An eighth of the ring, rounded down, is the threshold: 90316 / 8 = 11289 bytes.
    struct Case {
        uint32_t writeOffset;
        DWORD playCursor;
        bool enough;
    };
    // Queued bytes are taken as write minus play, modulo the ring. For example, 1000 - 80000 +
    // 90316 = 11316 and 50000 - 38711 = 11289. A play cursor one past the writer gives 90315.
    const Case cases[] = {
        {0, 0, false},
        {11288, 0, false},
        {11289, 0, true},
        {12288, 0, true},             // eight blocks from an empty queue
        {10752, 0, false},            // seven are not enough
        {50000, 38711, true},         // exactly the threshold, mid-ring
        {50000, 38712, false},
        {1000, 80000, true},          // the write offset wrapped: 11316 bytes queued
        {1000, 80028, false},         // 11288 queued across the wrap
        {30000, 30001, true},         // the play cursor overtook the writer: nearly the whole ring
    };
    for (const Case& c : cases) {
        std::vector<std::string> calls;
        ScriptedBuffer buffer(kRing, calls);
        DirectSoundOutput output(nullptr, &buffer, kRing, 44100);
        advanceTo(output, c.writeOffset);
        // The play cursor is set only after advanceTo, so the positioning writes run with the
        // cursor at 0.
        buffer.playCursor = c.playCursor;
        expect(output.hasEnoughQueued() == c.enough, "queue with write offset " + std::to_string(c.writeOffset) +
            " and play cursor " + std::to_string(c.playCursor));
    }

    std::vector<std::string> calls;
    ScriptedBuffer buffer(kRing, calls);
    DirectSoundOutput output(nullptr, &buffer, kRing, 44100);
    // GetCurrentPosition now fails on every call.
    buffer.positionResult = DSERR_BUFFERLOST;
    expect(output.hasEnoughQueued(), "an unknown play position counts as filled, so nothing is written blind");
}

// The inner scope ends the output's life before the calls are checked, so the destructor's
// releases are part of the expected list. A flags value of 1 in Play is DSBPLAY_LOOPING.
void testPlayStopClose()
{
    std::vector<std::string> calls;
    ScriptedBuffer buffer(kRing, calls);
    ScriptedDevice device(calls);
    {
        DirectSoundOutput output(&device, &buffer, kRing, 44100);
        output.play();
        output.stop();
        expect(output.sampleRate() == 44100, "the sample rate of the open");
    }
    expect(joined(calls) == "SetCurrentPosition(0) Play(0,0,1) Stop buffer.Release device.Release",
        "play from the start, looping; stop; the destructor releases the buffer, then the device: " + joined(calls));

    // After a failed open there is no buffer: nothing may touch one, and the queue reads as filled
    // so that the engine renders nothing for it.
    DirectSoundOutput missing(nullptr, nullptr, 0, 0);
    // The output built without a device or buffer must accept each call below without touching
    // anything.
    const std::vector<uint8_t> block = pattern(kBlock, 1);
    missing.play();
    missing.stop();
    missing.clear();
    missing.write(block.data(), kBlock);
    expect(missing.hasEnoughQueued(), "without a buffer the queue reads as filled");
    expect(missing.writePosition() == 0, "without a buffer a write moves nothing");
    expect(missing.sampleRate() == 0, "without a buffer the rate stays 0");
}

// A buffer lost while playing, seen by the watching thread: the engine is held off (the queue reads
// as filled) until the buffer is restored, then it plays again from offset 0 over silence.
void testLostBuffer()
{
    // Both cases must end in the same state: one is seen through the status bit, the other through
    // a failed write.
    struct Case {
        const char* name;
        bool statusLost;                  // the buffer's status says lost
        std::vector<HRESULT> lockResults; // the render thread's write before the watch looks
    };
    const Case cases[] = {
        {"a buffer whose status says lost", true, {}},
        {"a buffer the render thread could not restore", false, {DSERR_BUFFERLOST, DSERR_BUFFERLOST}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> calls;
        ScriptedBuffer buffer(kRing, calls);
        DirectSoundOutput output(nullptr, &buffer, kRing, 44100);
        output.play();
        const std::vector<uint8_t> block = pattern(kBlock, 5);
        output.write(block.data(), kBlock);
        expect(output.deviceWorking(), std::string(c.name) + ": working before the loss");
        // One block (1536 bytes) is far below the 11289-byte threshold.
        expect(!output.hasEnoughQueued(), std::string(c.name) + ": one block queued is not enough");

        if (c.statusLost)
            buffer.status |= DSBSTATUS_BUFFERLOST;
        buffer.lockResults = c.lockResults;
        // This second write is where the output must notice the loss, either from the status or
        // from a lock that fails again after its restore.
        output.write(block.data(), kBlock);
        expect(!output.deviceWorking(), std::string(c.name) + ": the loss is noticed");
        expect(output.hasEnoughQueued(), std::string(c.name) + ": the engine waits while the buffer is lost");
        // The list is cleared after the loss, so the check below sees only the third write, which
        // must make no call at all.
        calls.clear();
        output.write(block.data(), kBlock);
        expect(calls.empty(), std::string(c.name) + ": nothing touches the lost buffer: " + joined(calls));

        // The restore must run in this order: Restore, a lock and unlock that zeroes the whole
        // ring, then a rewind to 0 and looping play. The write offset starts again at 0. Restore
        // succeeds in both cases, including the one whose status never said lost.
        expect(output.reopenDevice(), std::string(c.name) + ": restored");
        expect(joined(calls) == "Restore Lock(0,90316,0) Unlock(0,90316,null,0) SetCurrentPosition(0) Play(0,0,1)",
            std::string(c.name) + ": restore, silence, play from the start: " + joined(calls));
        expect(output.writePosition() == 0, std::string(c.name) + ": writing starts again at 0");
        expect(output.deviceWorking(), std::string(c.name) + ": working after the restore");
        expect(!output.hasEnoughQueued(), std::string(c.name) + ": the engine fills the queue again");
    }
}

}

// Each test builds its own buffers and output, so only the pass and fail counters carry from one
// test to the next.
int main()
{
    testWrites();
    testClear();
    testQueue();
    testPlayStopClose();
    testLostBuffer();
    std::printf("directsound_output_test: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
