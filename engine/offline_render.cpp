// Rendering a song stream without a device: the engine's own block loop feeding a block handler.
#include "engine/offline_render.h"

#include "core/numeric.h"
#include "engine/render_pool.h"
#include "engine/song_setup.h"
#include "platform/platform.h"

void OfflineOutput::write(const void* data, uint32_t bytes)
{
    if (handler != nullptr)
        handler(context, static_cast<const int16_t*>(data), bytes / 4);
}

LoadResult OfflineRender::load(const uint8_t* bytes, uint32_t size)
{
    song = nullptr;
    pool = nullptr;
    failedInInstruments = false;
    stream.bytes.init(1, 0);
    if (!synth.construct(&output, false))
        return LoadResult{false, 0, true};
    const SongSetup setup = setUpSong(synth, stream, bytes, size, &song);
    failedInInstruments = setup.failedInInstruments;
    return setup.result;
}

uint32_t OfflineRender::blocksForSongLength() const
{
    if (song->tempo == 0)
        return 0;
    // rows x 15 / tempo seconds, counted in whole frames without rounding on the way.
    const uint64_t numerator = uint64_t(song->lengthInRows()) * 15u * kSampleRate;
    const uint64_t perBlock = uint64_t(song->tempo) * kBlockFrames;
    return static_cast<uint32_t>((numerator + perBlock - 1) / perBlock);
}

bool OfflineRender::useThreads(uint32_t threads)
{
    stopRenderPool(pool);
    pool = threads > 1 ? startRenderPool(synth, threads) : nullptr;
    return threads <= 1 || pool != nullptr;
}

void OfflineRender::start()
{
    // The thread that renders the blocks flushes denormals, as the engine's render thread does.
    enableFlushToZero();
    synth.startPlayback();
}

void OfflineRender::renderBlocks(uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        synth.renderBlock();
}

void OfflineRender::close()
{
    stopRenderPool(pool);
    pool = nullptr;
    tearDownSong(synth, &song);
    stream.bytes.release();
}
