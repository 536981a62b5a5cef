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

void InstrumentLink::problem(const std::string& line)
{
    if (line != problem_)
        logLine(line);
    problem_ = line;
    broken_ = true;
    fileKnown_ = false; // read afresh once it can be
}

void InstrumentLink::poll()
{
    std::lock_guard<std::mutex> hold(pollLock_);
    const std::string path = this->path();
    if (path != polledPath_) {
        polledPath_ = path;
        fileKnown_ = synced_ = broken_ = false;
        fileText_.clear();
        written_.clear();
        problem_.clear();
    }
    if (path.empty())
        return;
    std::error_code code;
    const fs::file_status status = fs::status(path, code);
    if (!fs::exists(status)) {
        // Gone (or never there): written again when the sound changes.
        fileKnown_ = broken_ = false;
        problem_.clear();
    } else if (!fs::is_regular_file(status)) {
        return problem(path + ": is not a regular file; the sound is not linked to it.");
    } else {
        const uint64_t size = fs::file_size(path, code);
        if (code || size > kFileLimit)
            return problem(path + ": is larger than an instrument file can be; the sound stays as it was.");
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.is_open() || in.bad())
            return problem(path + ": cannot be read; the sound stays as it was.");
        if (!fileKnown_ || text != fileText_) {
            fileKnown_ = true;
            fileText_ = std::move(text);
            problem_.clear();
            broken_ = !sound_.apply(fileText_, path);
            if (!broken_) {
                written_ = sound_.text();
                synced_ = true;
            }
            return;
        }
    }
    if (broken_)
        return;
    const std::string text = sound_.text();
    // Nothing new since the last read or write (a failed write, or a file deleted since, waits
    // for the next change of the sound).
    if (synced_ && text == written_)
        return;
    synced_ = true;
    written_ = text;
    write(path, text);
}

void InstrumentLink::write(const std::string& path, const std::string& text)
{
    // Written beside it and renamed over it, so an editor or songtool never reads half a file.
    const std::string fresh = path + ".writing";
    std::error_code code;
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (out)
            fs::rename(fresh, path, code);
        if (!out || code) {
            fs::remove(fresh, code);
            problem_ = path + ": cannot be written; the link tries again when the sound changes.";
            logLine(problem_);
            return;
        }
    }
    fileKnown_ = true;
    fileText_ = text;
    problem_.clear();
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
