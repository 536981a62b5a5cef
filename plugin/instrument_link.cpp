// The plugin's link to an instrument file, polled on a thread of its own, never on the audio thread.
#include "plugin/instrument_link.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace {

void logLine(const std::string& line)
{
    std::fprintf(stderr, "Veltrane 3: %s\n", line.c_str());
    std::fflush(stderr);
}

} // namespace

InstrumentLink::~InstrumentLink()
{
    stop();
}

void InstrumentLink::stop()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void InstrumentLink::setPath(const std::string& path)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (path == path_)
            return;
        path_ = path;
        if (!thread_.joinable() && !path.empty())
            thread_ = std::thread([this] { loop(); });
    }
    wake_.notify_all();
}

std::string InstrumentLink::path() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return path_;
}

InstrumentLink::Seen InstrumentLink::look(const std::string& path) const
{
    Seen seen;
    std::error_code code;
    const fs::file_status status = fs::status(path, code);
    if (code || !fs::exists(status))
        return seen;
    seen.exists = true;
    seen.size = fs::is_regular_file(status) ? fs::file_size(path, code) : 0;
    const fs::file_time_type time = fs::last_write_time(path, code);
    seen.time = code ? 0 : static_cast<int64_t>(time.time_since_epoch().count());
    return seen;
}

void InstrumentLink::poll()
{
    std::lock_guard<std::mutex> hold(pollLock_);
    const std::string path = this->path();
    if (path != polledPath_) {
        polledPath_ = path;
        known_ = false;
        broken_ = false;
        synced_ = false;
        written_.clear();
    }
    if (path.empty())
        return;
    const Seen now = look(path);
    if (now.exists && (!known_ || !(now == seen_))) {
        known_ = true;
        seen_ = now;
        std::error_code code;
        if (!fs::is_regular_file(path, code)) {
            logLine(path + ": is not a regular file; the instrument is not linked to it.");
            broken_ = true;
            return;
        }
        if (now.size > kFileLimit) {
            logLine(path + ": is larger than an instrument file can be; the sound stays as it was.");
            broken_ = true;
            return;
        }
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            logLine(path + ": cannot be read; the sound stays as it was.");
            return;
        }
        broken_ = !sound_.apply(text, path);
        if (!broken_) {
            written_ = sound_.text();
            synced_ = true;
        }
        return;
    }
    if (!now.exists)
        known_ = false;
    if (broken_)
        return;
    const std::string text = sound_.text();
    if (synced_ && text == written_)
        return;
    synced_ = true;
    written_ = text;
    // Written beside it and renamed over it, so an editor or songtool never reads half a file.
    const std::string fresh = path + ".writing";
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(fresh, ignored);
            logLine(path + ": cannot be written; the link tries again when the sound changes.");
            return;
        }
    }
    std::error_code code;
    fs::rename(fresh, path, code);
    if (code) {
        fs::remove(fresh, code);
        logLine(path + ": cannot be written; the link tries again when the sound changes.");
    }
    seen_ = look(path);
    known_ = seen_.exists;
}

void InstrumentLink::loop()
{
    std::unique_lock<std::mutex> hold(lock_);
    while (!stopping_) {
        // A whole second first, so that a host restoring a project sets the sound and the path
        // before the file is looked at.
        wake_.wait_for(hold, std::chrono::seconds(1), [this] { return stopping_; });
        if (stopping_)
            break;
        hold.unlock();
        poll();
        hold.lock();
    }
}
