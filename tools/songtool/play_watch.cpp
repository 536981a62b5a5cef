// `songtool play --watch`: the thread that compiles each saved version and prepares its swap.
#include "tools/songtool/play_watch.h"

#include "tools/songtool/play_session.h"

namespace songtool {

namespace {
// How often the file is looked at: a small part of the time from saving to hearing.
constexpr uint32_t kPollMs = 20;

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

FileStamp stampOf(const std::string& path)
{
    FileStamp stamp;
    std::error_code error;
    stamp.written = std::filesystem::last_write_time(path, error);
    if (error) return FileStamp{};
    stamp.size = std::filesystem::file_size(path, error);
    stamp.exists = !error;
    return stamp;
}

void SongWatcher::start(const std::string& path, const FileStamp& playing, Synth& synth, uint32_t settleMs)
{
    stop();
    path_ = path;
    stamp_ = playing;
    settleMs_ = settleMs;
    synth_ = &synth;
    stopping_ = false;
    ready_ = false;
    out_ = false;
    thread_ = std::thread([this] { run(); });
}

void SongWatcher::stop()
{
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
    // A prepared swap nobody took is dropped; nothing of it reached the engine.
    if (ready_) finishSongSwap(*synth_, report_.swap);
    ready_ = false;
    out_ = false;
}

bool SongWatcher::take(WatchReport& report)
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (!ready_) return false;
    report = std::move(report_);
    report_ = WatchReport{};
    ready_ = false;
    out_ = true;
    return true;
}

void SongWatcher::release()
{
    {
        std::lock_guard<std::mutex> hold(mutex_);
        out_ = false;
    }
    changed_.notify_all();
}

bool SongWatcher::rest(uint32_t milliseconds)
{
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return stopping_; });
    return !stopping_;
}

bool SongWatcher::settle(FileStamp& seen)
{
    auto since = std::chrono::steady_clock::now();
    for (;;) {
        if (!rest(kPollMs))
            return false;
        const FileStamp now = stampOf(path_);
        if (!(now == seen)) {
            seen = now;
            since = std::chrono::steady_clock::now();
        } else if (seen.exists && millisecondsSince(since) >= settleMs_) {
            return true;
        }
    }
}

void SongWatcher::hand(WatchReport&& report)
{
    std::unique_lock<std::mutex> hold(mutex_);
    report_ = std::move(report);
    ready_ = true;
    // The next version is compared with the instruments this one installs.
    changed_.wait(hold, [this] { return stopping_ || (!ready_ && !out_); });
}

void SongWatcher::run()
{
    while (rest(kPollMs)) {
        FileStamp now = stampOf(path_);
        // A file that is gone for a moment is being replaced; its new version comes next.
        if (!now.exists || now == stamp_) continue;
        if (!settle(now)) return;
        if (now == stamp_) continue;
        const auto started = std::chrono::steady_clock::now();
        LoadedSong song;
        WatchReport report;
        report.saved = now.written;
        const bool compiled = loadSongFile(path_, song, report.errors);
        // Written again while it was read: the round after takes what was written.
        if (!(stampOf(path_) == now)) continue;
        stamp_ = now;
        if (!compiled) {
            hand(std::move(report));
            continue;
        }
        report.compileMs = millisecondsSince(started);
        const auto building = std::chrono::steady_clock::now();
        const LoadResult loaded =
            prepareSongSwap(*synth_, song.stream.data(), static_cast<uint32_t>(song.stream.size()), report.swap);
        report.buildMs = millisecondsSince(building);
        if (!loaded.ok) {
            report.errors = loaded.outOfMemory ? path_ + ": not enough memory for the new version\n"
                                               : path_ + ": the song stream ends early, at byte " +
                                                     std::to_string(loaded.failedAt) + "\n";
        }
        report.ok = loaded.ok;
        hand(std::move(report));
    }
}

} // namespace songtool
