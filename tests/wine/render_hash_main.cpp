// Renders the whole song once through with every clock-seeded value pinned to tick 1 and prints the
// FNV-1a of its PCM: built exactly like the players (no C runtime, packed, the song restored by the
// unpacker) and run under Wine, it must print the golden of the native build.
#include "engine/offline_render.h"
#include "platform/platform.h"
#include "song/embedded_song.h"
#include "core/pcm_hash.h"

#include <new>

namespace {

PcmHash hash;

void hashBlock(void*, const int16_t* pcm, uint32_t frames)
{
    hash.add(pcm, 2 * size_t(frames));
}

void writeNumber(uint64_t value, uint32_t base, uint32_t minimumDigits)
{
    char digits[21];
    char* first = digits + sizeof digits - 1;
    *first = '\0';
    uint32_t count = 0;
    do {
        const uint32_t digit = static_cast<uint32_t>(value % base);
        *--first = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
        ++count;
    } while (value != 0 || count < minimumDigits);
    writeOutput(first);
}

} // namespace

int main()
{
    // On the heap: too large for a stack frame without a stack probe, and a static one would ask
    // for a destructor at exit, which a program without a C runtime never runs.
    void* place = heapAlloc(sizeof(OfflineRender));
    if (place == nullptr) {
        writeError("render_hash: no memory for the engine\n");
        return 1;
    }
    OfflineRender& job = *new (place) OfflineRender{};
    pinTickCount(1);
    const uint64_t began = monotonicMicros();
    if (!job.load(kEmbeddedSong, kEmbeddedSongSize).ok) {
        writeError("render_hash: the song does not load\n");
        return 1;
    }
    job.output.handler = hashBlock;
    const uint32_t blocks = job.blocksForSongLength();
    job.start();
    job.renderBlocks(blocks);
    const uint64_t micros = monotonicMicros() - began;
    writeOutput("0x");
    writeNumber(hash.value, 16, 16);
    writeOutput("\n");
    writeNumber(blocks, 10, 1);
    writeOutput(" blocks in ");
    writeNumber(micros / 1000, 10, 1);
    writeOutput(" ms\n");
    return 0;
}
