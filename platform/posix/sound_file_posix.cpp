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
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/tool_files.h"

namespace {
std::atomic<bool> interrupted{false};

// The handler only sets the flag; the work loop learns of the signal by polling
// interruptRequested.
void onInterrupt(int)
{
    interrupted.store(true);
}
}

// One file being written: the libsndfile handle, the descriptor its callbacks write through, and
// the two names the final commit or abandon needs.
struct SoundFile {
    SNDFILE* handle;
    int fd;
    std::string temporary;
    std::string target;
    // The first failed write's errno. libsndfile does not report every one: the FLAC encoder
    // writes its last frames and its header inside sf_close, which still returns success.
    int writeError;
};

namespace {
// libsndfile writes through these, so that every write's outcome is seen here.
sf_count_t fileLength(void* user)
{
    struct stat info {};
    return fstat(static_cast<SoundFile*>(user)->fd, &info) == 0 ? info.st_size : -1;
}

sf_count_t fileSeek(sf_count_t offset, int whence, void* user)
{
    return lseek(static_cast<SoundFile*>(user)->fd, offset, whence);
}

sf_count_t fileTell(void* user)
{
    return lseek(static_cast<SoundFile*>(user)->fd, 0, SEEK_CUR);
}

sf_count_t fileRead(void* into, sf_count_t count, void* user)
{
    uint64_t done = 0;
    const char* reason = "";
    // The reason is dropped: libsndfile learns of a failed read only from a count below the one
    // asked for.
    readFromFile(static_cast<SoundFile*>(user)->fd, static_cast<uint8_t*>(into), static_cast<uint64_t>(count), &done,
        &reason);
    return static_cast<sf_count_t>(done);
}

sf_count_t fileWrite(const void* bytes, sf_count_t count, void* user)
{
    auto* file = static_cast<SoundFile*>(user);
    const auto* from = static_cast<const uint8_t*>(bytes);
    sf_count_t done = 0;
    while (done < count) {
        ssize_t n = write(file->fd, from + done, static_cast<size_t>(count - done));
        // A write cut short by a signal before any byte went is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Only the first error is kept; a write that takes no byte has no errno and is
            // recorded as ENOSPC.
            if (file->writeError == 0)
                file->writeError = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    return done;
}

SF_VIRTUAL_IO fileCalls = {fileLength, fileSeek, fileRead, fileWrite, fileTell};
}

SoundFileFormat soundFileFormatFor(const char* path)
{
    size_t n = std::strlen(path);
    // Case-insensitive, so song.FLAC gives FLAC; every other name, one without an extension
    // included, gives WAV.
    if (n >= 5 && strcasecmp(path + n - 5, ".flac") == 0)
        return SoundFileFormat::Flac;
    return SoundFileFormat::Wav;
}

SoundFile* createSoundFile(const char* path, SoundFileFormat format, uint32_t sampleRate, const char** reason)
{
    std::string temporary;
    // The sound goes to the descriptor of a temporary file; this code passes the target path only
    // to commitReplacement when the file is finished.
    int fd = openReplacement(path, temporary, reason);
    if (fd < 0)
        return nullptr;
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = 2;
    info.format = (format == SoundFileFormat::Flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    auto* file = new SoundFile{nullptr, fd, temporary, path, 0};
    file->handle = sf_open_virtual(&fileCalls, SFM_WRITE, &info, file);
    // Opening may already write the header through fileWrite, so a recorded errno is preferred to
    // libsndfile's text.
    if (file->handle == nullptr) {
        *reason = file->writeError != 0 ? std::strerror(file->writeError) : sf_strerror(nullptr);
        abandonReplacement(fd, temporary);
        delete file;
        return nullptr;
    }
    return file;
}

bool writeSoundFrames(SoundFile* file, const int16_t* interleaved, uint32_t frames, const char** reason)
{
    // A full count is not enough: an errno recorded by this call or an earlier one fails it as
    // well.
    if (sf_writef_short(file->handle, interleaved, frames) == static_cast<sf_count_t>(frames) && file->writeError == 0)
        return true;
    // libsndfile's own words are only "System error"; the cause the user can act on (no space left
    // on device, a file size limit) is the failed write's.
    *reason = file->writeError != 0 ? std::strerror(file->writeError) : sf_strerror(file->handle);
    return false;
}

bool finishSoundFile(SoundFile* file, const char** reason)
{
    // sf_close does not close the descriptor, which stays for the commit or the abandon below.
    bool ok = sf_close(file->handle) == 0 && file->writeError == 0;
    if (!ok)
        *reason = file->writeError != 0 ? std::strerror(file->writeError) : "could not finish the sound file";
    // Only a file closed without error is committed; commitReplacement may still fail, and its
    // result is returned.
    if (ok)
        ok = commitReplacement(file->fd, file->temporary, file->target.c_str(), reason);
    else
        abandonReplacement(file->fd, file->temporary);
    // The record is freed on every path; file must not be used after the call.
    delete file;
    return ok;
}

void discardSoundFile(SoundFile* file)
{
    // Its result is ignored: the temporary file is thrown away either way.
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
    // sa_flags stays 0, without SA_RESTART, so a blocking call the signal interrupts fails with
    // EINTR, which fileWrite and sleepMs retry.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // The default ending is replaced for these two signals, so the program stops only where it
    // checks interruptRequested.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interruptRequested()
{
    return interrupted.load();
}
