// Helper threads that render the instruments of each block side by side, for offline rendering.
#include "engine/render_pool.h"

#include <atomic>
#include <new>

#include "core/constants.h"
#include "core/numeric.h"
#include "core/simd.h"
#include "core/stereo_buffer.h"
#include "engine/synth.h"
#include "platform/platform.h"

namespace {

// A waiting thread polls for this long before it sleeps: longer than the gap between two blocks
// (at most the costliest instrument and the mix), so that a busy helper never sleeps, since waking
// one takes longer than most instruments take to render; short enough not to hold a core for long
// once the render ends or the machine is busy with other work.
constexpr uint64_t kSpinMicros = 100;

void relax()
{
#if VELTRANE_SSE2
    _mm_pause();
#endif
}

// Polls until the test passes or the spin time is over; true when it passed.
template <class Test>
bool spinUntil(Test test)
{
    const uint64_t started = monotonicMicros();
    for (;;) {
        for (uint32_t i = 0; i < 64; ++i) {
            if (test())
                return true;
            relax();
        }
        if (monotonicMicros() - started >= kSpinMicros)
            return test();
    }
}

// Waits until the word no longer holds the value; returns what it holds then.
uint32_t waitForChange(const std::atomic<uint32_t>& word, uint32_t value)
{
    uint32_t now = value;
    if (spinUntil([&] { return (now = word.load(std::memory_order_acquire)) != value; }))
        return now;
    for (;;) {
        word.wait(value, std::memory_order_acquire);
        now = word.load(std::memory_order_acquire);
        if (now != value)
            return now;
    }
}

} // namespace

struct RenderPool;

// What a helper thread is started with: its pool and its number there.
struct HelperStart {
    RenderPool* pool;
    uint32_t thread;
};

struct RenderPool {
    Synth* synth;
    uint32_t helperCount;
    PlatformThread* helpers[kMaxRenderThreads];
    HelperStart starts[kMaxRenderThreads];
    float* memory;
    StereoBuffer blocks[kInstrumentSlots];
    // The last render time of each slot in microseconds: the costliest are handed out first, so
    // that no thread is left with a long one at the end.
    uint32_t cost[kInstrumentSlots];
    // The thread (0 the caller, helpers from 1) that rendered each slot last: it takes that slot
    // first again, since the slot's lines and state are still in its core's cache. Only a hint.
    std::atomic<uint8_t> owner[kInstrumentSlots];
    // The work of the block numbered by generation: its slots, costliest first. Two lists, so that
    // a helper still looking at the last block never reads the one being filled.
    std::atomic<uint8_t> work[2][kInstrumentSlots];
    std::atomic<uint32_t> workCount[2];
    // The block's number in the high half and a bit per slot taken (or not playing) in the low
    // half: a claim is one exchange that fails for a helper that is still in an earlier block.
    std::atomic<uint64_t> claims;
    std::atomic<uint32_t> generation;
    std::atomic<uint32_t> finished;
    std::atomic<bool> quit;

    // Takes the slot for this block; false when it is taken or the block is over.
    bool claim(uint32_t block, uint32_t slot)
    {
        const uint64_t bit = 1ull << slot;
        uint64_t c = claims.load(std::memory_order_acquire);
        for (;;) {
            if (static_cast<uint32_t>(c >> 32) != block || (c & bit) != 0)
                return false;
            if (claims.compare_exchange_weak(c, c | bit, std::memory_order_acq_rel, std::memory_order_acquire))
                return true;
        }
    }

    void render(uint32_t slot, uint32_t thread, uint32_t count)
    {
        const uint64_t started = monotonicMicros();
        synth->renderSlot(slot, blocks[slot]);
        const uint64_t took = monotonicMicros() - started;
        cost[slot] = took > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(took);
        owner[slot].store(static_cast<uint8_t>(thread), std::memory_order_relaxed);
        if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == count)
            finished.notify_one();
    }

    // Renders slots of the given block until none is left to claim: first those this thread
    // rendered last, then any, costliest first both times.
    void claimAndRender(uint32_t block, uint32_t thread)
    {
        const uint32_t list = block & 1u;
        const uint32_t count = workCount[list].load(std::memory_order_relaxed);
        for (uint32_t pass = 0; pass < 2; ++pass) {
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t slot = work[list][i].load(std::memory_order_relaxed);
                if (pass == 0 && owner[slot].load(std::memory_order_relaxed) != thread)
                    continue;
                if (claim(block, slot))
                    render(slot, thread, count);
                else if (static_cast<uint32_t>(claims.load(std::memory_order_relaxed) >> 32) != block)
                    return;
            }
        }
    }

    void runPass()
    {
        // The instruments and the mix below flush denormals as on the engine's render thread.
        enableFlushToZero();
        const uint32_t block = generation.load(std::memory_order_relaxed) + 1;
        const uint32_t list = block & 1u;
        uint32_t count = 0;
        uint32_t playing[kInstrumentSlots];
        uint64_t idle = 0xFFFFFFFFull;
        for (uint32_t slot = 0; slot < kInstrumentSlots; ++slot) {
            if (!synth->slotPlays(slot))
                continue;
            idle &= ~(1ull << slot);
            // Insertion by falling cost; equal costs keep slot order.
            uint32_t at = count++;
            while (at > 0 && cost[playing[at - 1]] < cost[slot]) {
                playing[at] = playing[at - 1];
                --at;
            }
            playing[at] = slot;
        }
        for (uint32_t i = 0; i < count; ++i)
            work[list][i].store(static_cast<uint8_t>(playing[i]), std::memory_order_relaxed);
        workCount[list].store(count, std::memory_order_relaxed);
        finished.store(0, std::memory_order_relaxed);
        claims.store((static_cast<uint64_t>(block) << 32) | idle, std::memory_order_release);
        generation.store(block, std::memory_order_release);
        generation.notify_all();

        claimAndRender(block, 0);
        uint32_t done = 0;
        spinUntil([&] { return (done = finished.load(std::memory_order_acquire)) >= count; });
        while (done < count) {
            finished.wait(done, std::memory_order_acquire);
            done = finished.load(std::memory_order_acquire);
        }

        // Slot order, whatever order the slots were rendered in.
        for (uint32_t slot = 0; slot < kInstrumentSlots; ++slot) {
            if ((idle & (1ull << slot)) == 0)
                synth->mixSlot(slot, blocks[slot]);
        }
    }
};

namespace {

void helperMain(void* argument)
{
    const auto* start = static_cast<const HelperStart*>(argument);
    RenderPool* pool = start->pool;
    uint32_t seen = 0;
    for (;;) {
        seen = waitForChange(pool->generation, seen);
        if (pool->quit.load(std::memory_order_acquire))
            return;
        pool->claimAndRender(seen, start->thread);
    }
}

void runPass(Synth&, void* context)
{
    static_cast<RenderPool*>(context)->runPass();
}

} // namespace

RenderPool* startRenderPool(Synth& synth, uint32_t threads)
{
    if (threads < 2)
        return nullptr;
    if (threads > kMaxRenderThreads)
        threads = kMaxRenderThreads;
    void* place = heapAlloc(sizeof(RenderPool));
    if (place == nullptr)
        return nullptr;
    auto* pool = new (place) RenderPool();
    pool->synth = &synth;
    pool->helperCount = 0;
    pool->generation.store(0);
    pool->claims.store(0);
    for (std::atomic<uint8_t>& o : pool->owner)
        o.store(0);
    pool->finished.store(0);
    pool->workCount[0].store(0);
    pool->workCount[1].store(0);
    pool->quit.store(false);
    for (uint32_t& c : pool->cost)
        c = 0;
    const uint32_t floats = kInstrumentSlots * 2 * kBlockFrames;
    pool->memory = static_cast<float*>(heapAlloc(floats * static_cast<uint32_t>(sizeof(float))));
    if (pool->memory == nullptr) {
        stopRenderPool(pool);
        return nullptr;
    }
    for (uint32_t slot = 0; slot < kInstrumentSlots; ++slot)
        pool->blocks[slot] = {pool->memory + 2 * slot * kBlockFrames, pool->memory + (2 * slot + 1) * kBlockFrames};
    for (uint32_t i = 0; i + 1 < threads; ++i) {
        pool->starts[i] = HelperStart{pool, i + 1};
        PlatformThread* helper = createWorkerThread(helperMain, &pool->starts[i]);
        if (helper == nullptr) {
            stopRenderPool(pool);
            return nullptr;
        }
        pool->helpers[pool->helperCount++] = helper;
    }
    synth.instrumentPassContext = pool;
    synth.instrumentPass = runPass;
    return pool;
}

void stopRenderPool(RenderPool* pool)
{
    if (pool == nullptr)
        return;
    if (pool->synth->instrumentPassContext == pool) {
        pool->synth->instrumentPass = nullptr;
        pool->synth->instrumentPassContext = nullptr;
    }
    pool->quit.store(true, std::memory_order_release);
    pool->generation.fetch_add(1, std::memory_order_acq_rel);
    pool->generation.notify_all();
    for (uint32_t i = 0; i < pool->helperCount; ++i)
        joinThread(pool->helpers[i]);
    heapFree(pool->memory);
    pool->~RenderPool();
    heapFree(pool);
}
