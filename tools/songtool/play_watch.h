// `songtool play --watch`: a thread that notices when the song file is saved, compiles it and
// prepares the swap, while the engine plays on; the main thread applies what it hands over.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "engine/song_swap.h"

struct Synth;

namespace songtool {

// What tells one saved version of a file from the next.
struct FileStamp {
    std::filesystem::file_time_type written{};
    uintmax_t size = 0;
    bool exists = false;

    bool operator==(const FileStamp&) const = default;
};
FileStamp stampOf(const std::string& path);

// An editor that writes a file in steps, or renames a new one over it, can be caught between them,
// and a step may well compile: every version is taken only once the file has stayed unchanged
// this long, however it is saved.
constexpr uint32_t kSettleMs = 100;

struct WatchReport {
    // False: the saved version does not compile or load, and errors says why, one line each.
    bool ok = false;
    std::string errors;
    SongSwap swap{};
    // When the version was written, and how long compiling and building its instruments took.
    std::filesystem::file_time_type saved{};
    double compileMs = 0.0;
    double buildMs = 0.0;
};

class SongWatcher {
public:
    SongWatcher() = default;
    SongWatcher(const SongWatcher&) = delete;
    SongWatcher& operator=(const SongWatcher&) = delete;
    ~SongWatcher() { stop(); }

    // Watches the file from the stamp of the version playing now. The engine's instruments are read
    // while a swap is prepared, so the engine must change only through the swaps handed over.
    void start(const std::string& path, const FileStamp& playing, Synth& synth, uint32_t settleMs = kSettleMs);
    void stop();
    // A report for the main thread, if one is ready. Until release is called the watcher prepares
    // nothing further, so the instruments it compares against are those the engine holds.
    bool take(WatchReport& report);
    void release();

private:
    void run();
    // Sleeps up to the milliseconds; false once the watcher is stopping.
    bool rest(uint32_t milliseconds);
    // Follows the file until its stamp has stayed the same for the settling time, and leaves that
    // stamp in `seen`; false once the watcher is stopping.
    bool settle(FileStamp& seen);
    void hand(WatchReport&& report);

    std::string path_;
    FileStamp stamp_;
    uint32_t settleMs_ = kSettleMs;
    Synth* synth_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool ready_ = false;
    bool out_ = false;
    WatchReport report_;
};

} // namespace songtool
