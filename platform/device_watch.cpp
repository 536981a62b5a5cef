// Watching the sound device: a lost device noticed, said so, and opened again once it is back.
#include "platform/device_watch.h"

#include "platform/audio_output.h"
#include "platform/platform.h"

namespace {
constexpr uint32_t kLookMs = 50;
}

DeviceWatch::Change DeviceWatch::check(uint64_t nowMicros)
{
    if (!lost_) {
        if (output_.deviceWorking())
            return Change::None;
        lost_ = true;
        lostSince_ = nowMicros;
        // The first attempt at once: a device dropped by a server restart may already be back.
        nextTry_ = nowMicros;
        return Change::Lost;
    }
    if (nowMicros < nextTry_)
        return Change::None;
    if (!output_.reopenDevice()) {
        // Tries keep the cadence of the loss, unless the looks fell that far behind.
        nextTry_ += kRetryMicros;
        if (nextTry_ <= nowMicros)
            nextTry_ = nowMicros + kRetryMicros;
        return Change::None;
    }
    lost_ = false;
    lastOutage_ = nowMicros - lostSince_;
    totalLost_ += lastOutage_;
    return Change::Back;
}

bool DeviceMonitor::start(AudioOutput& output, Report report)
{
    output_ = &output;
    report_ = report;
    stopping_.store(false);
    thread_ = createWorkerThread(run, this);
    return thread_ != nullptr;
}

void DeviceMonitor::stop()
{
    stopping_.store(true);
    joinThread(thread_);
    thread_ = nullptr;
}

void DeviceMonitor::run(void* self)
{
    auto& monitor = *static_cast<DeviceMonitor*>(self);
    DeviceWatch watch(*monitor.output_);
    while (!monitor.stopping_.load()) {
        const uint64_t now = monotonicMicros();
        const DeviceWatch::Change change = watch.check(now);
        monitor.lost_.store(watch.lost(), std::memory_order_relaxed);
        monitor.lostMs_.store(static_cast<uint32_t>(watch.lostMicros(now) / 1000), std::memory_order_relaxed);
        if (change != DeviceWatch::Change::None) {
            const auto outageMs = static_cast<uint32_t>(watch.lastOutageMicros() / 1000);
            monitor.lastOutageMs_.store(outageMs, std::memory_order_relaxed);
            monitor.changes_.fetch_add(1, std::memory_order_release);
            if (monitor.report_ != nullptr)
                monitor.report_(change, outageMs);
        }
        sleepMs(kLookMs);
    }
}
