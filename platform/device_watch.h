// Watching the sound device: a lost device noticed, said so, and opened again once it is back.
#pragma once

#include <atomic>
#include <cstdint>

class AudioOutput;
struct PlatformThread;

// The decisions, apart from any thread or clock so that they can be tested with a fake output.
class DeviceWatch {
public:
    enum class Change { None, Lost, Back };
    // Between attempts to open a lost device again.
    static constexpr uint64_t kRetryMicros = 1000000;

    explicit DeviceWatch(AudioOutput& output) : output_(output) {}

    // One look at the device at the given time (microseconds of a steady clock).
    Change check(uint64_t nowMicros);
    bool lost() const { return lost_; }
    // The time without a device, the outage under way included.
    uint64_t lostMicros(uint64_t nowMicros) const { return totalLost_ + (lost_ ? nowMicros - lostSince_ : 0); }
    // How long the last outage that ended lasted.
    uint64_t lastOutageMicros() const { return lastOutage_; }

private:
    AudioOutput& output_;
    bool lost_ = false;
    uint64_t lostSince_ = 0;
    uint64_t nextTry_ = 0;
    uint64_t totalLost_ = 0;
    uint64_t lastOutage_ = 0;
};

// The watch on a thread of its own, looking every 50 ms: neither the render thread nor a main
// thread that waits for a box or sleeps has to. Its figures may be read from any thread.
class DeviceMonitor {
public:
    // Called on the monitor's thread for each change; null says nothing.
    using Report = void (*)(DeviceWatch::Change change, uint32_t outageMs);

    // False when the thread could not be started; the device then goes unwatched.
    bool start(AudioOutput& output, Report report);
    // Ends the thread; tools call it before the output goes. Harmless when not started.
    void stop();

    bool lost() const { return lost_.load(std::memory_order_relaxed); }
    // Milliseconds without a device so far.
    uint32_t lostMs() const { return lostMs_.load(std::memory_order_relaxed); }
    // Changes so far: a reader that remembers the count sees each loss and return once.
    uint32_t changes() const { return changes_.load(std::memory_order_acquire); }
    uint32_t lastOutageMs() const { return lastOutageMs_.load(std::memory_order_relaxed); }

private:
    static void run(void* self);

    AudioOutput* output_ = nullptr;
    Report report_ = nullptr;
    PlatformThread* thread_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> lost_{false};
    // 32-bit words: the 32-bit Windows programs have no library for wider atomics.
    std::atomic<uint32_t> lostMs_{0};
    std::atomic<uint32_t> lastOutageMs_{0};
    std::atomic<uint32_t> changes_{0};
};
