// POSIX body of songrender's files: libsndfile writers under a temporary name, whole-file reads.
#include "platform/sound_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sndfile.h>
#include <string>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/tool_files.h"

namespace {
std::atomic<bool> interrupted{false};

void onInterrupt(int)
{
    interrupted.store(true);
}
}

struct SoundFile {
    SNDFILE* handle;
    int fd;
    std::string temporary;
    std::string target;
};

SoundFileFormat soundFileFormatFor(const char* path)
{
    size_t n = std::strlen(path);
    if (n >= 5 && strcasecmp(path + n - 5, ".flac") == 0)
        return SoundFileFormat::Flac;
    return SoundFileFormat::Wav;
}

SoundFile* createSoundFile(const char* path, SoundFileFormat format, uint32_t sampleRate, const char** reason)
{
    std::string temporary;
    int fd = openReplacement(path, temporary, reason);
    if (fd < 0)
        return nullptr;
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = 2;
    info.format = (format == SoundFileFormat::Flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    SNDFILE* handle = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (handle == nullptr) {
        *reason = sf_strerror(nullptr);
        abandonReplacement(fd, temporary);
        return nullptr;
    }
    return new SoundFile{handle, fd, temporary, path};
}

// libsndfile keeps only its own words for a failed write ("System error"); the cause the user can
// act on (no space left on device, a file size limit) is in errno, set by the write that failed.
static const char* writeFailure(SNDFILE* handle)
{
    return errno != 0 ? std::strerror(errno) : sf_strerror(handle);
}

bool writeSoundFrames(SoundFile* file, const int16_t* interleaved, uint32_t frames, const char** reason)
{
    errno = 0;
    if (sf_writef_short(file->handle, interleaved, frames) == static_cast<sf_count_t>(frames))
        return true;
    *reason = writeFailure(file->handle);
    return false;
}

bool finishSoundFile(SoundFile* file, const char** reason)
{
    // FLAC holds its last frames until the close, so a full disk may first show here.
    errno = 0;
    bool ok = sf_close(file->handle) == 0;
    if (!ok)
        *reason = errno != 0 ? std::strerror(errno) : "could not finish the sound file";
    if (ok)
        ok = commitReplacement(file->fd, file->temporary, file->target.c_str(), reason);
    else
        abandonReplacement(file->fd, file->temporary);
    delete file;
    return ok;
}

void discardSoundFile(SoundFile* file)
{
    sf_close(file->handle);
    abandonReplacement(file->fd, file->temporary);
    delete file;
}

uint8_t* readWholeFile(const char* path, uint32_t maxBytes, uint32_t* size, const char** reason)
{
    uint64_t total = 0;
    int fd = openRegularFile(path, maxBytes, &total, reason);
    if (fd < 0) {
        if (std::strcmp(*reason, "is too large") == 0)
            *reason = "is too large for a song stream";
        return nullptr;
    }
    // One byte more than the file, so that an empty file still gets a block of its own.
    auto* bytes = static_cast<uint8_t*>(heapAlloc(static_cast<uint32_t>(total) + 1));
    if (bytes == nullptr) {
        *reason = "not enough memory to read it";
        closeFile(fd);
        return nullptr;
    }
    uint64_t done = 0;
    const bool read = readFromFile(fd, bytes, total, &done, reason);
    closeFile(fd);
    if (!read) {
        heapFree(bytes);
        return nullptr;
    }
    *size = static_cast<uint32_t>(done);
    return bytes;
}

bool standardErrorIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

void watchInterrupts()
{
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interruptRequested()
{
    return interrupted.load();
}
