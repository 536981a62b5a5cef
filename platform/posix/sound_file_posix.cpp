// POSIX body of the offline tools' files: libsndfile writers, temporary names, whole-file reads.
#include "platform/sound_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {
// A hidden name in the target's directory, so that the final rename never crosses file systems.
std::string temporaryTemplate(const char* path)
{
    std::string target(path);
    size_t slash = target.rfind('/');
    std::string directory = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return directory + "." + name + ".XXXXXX";
}

// Opens a fresh temporary file; -1 with a reason on failure.
int openTemporary(const char* path, std::string& temporary, const char** reason)
{
    struct stat info {};
    if (stat(path, &info) == 0 && S_ISDIR(info.st_mode)) {
        *reason = "is a directory";
        return -1;
    }
    // The final rename would put a plain file in place of a device or a pipe (as root, /dev/null
    // itself), so only regular files are replaced.
    if (stat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
        *reason = "is not a regular file";
        return -1;
    }
    temporary = temporaryTemplate(path);
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        *reason = std::strerror(errno);
        return -1;
    }
    // mkstemp gives 0600; a finished file should look like any other the user writes.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return fd;
}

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
    int fd = openTemporary(path, temporary, reason);
    if (fd < 0)
        return nullptr;
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = 2;
    info.format = (format == SoundFileFormat::Flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    SNDFILE* handle = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (handle == nullptr) {
        *reason = sf_strerror(nullptr);
        close(fd);
        unlink(temporary.c_str());
        return nullptr;
    }
    return new SoundFile{handle, fd, temporary, path};
}

bool writeSoundFrames(SoundFile* file, const int16_t* interleaved, uint32_t frames)
{
    return sf_writef_short(file->handle, interleaved, frames) == static_cast<sf_count_t>(frames);
}

bool finishSoundFile(SoundFile* file, const char** reason)
{
    bool ok = sf_close(file->handle) == 0;
    if (!ok)
        *reason = "could not finish the sound file";
    if (ok && (fsync(file->fd) != 0 || close(file->fd) != 0)) {
        *reason = std::strerror(errno);
        ok = false;
    }
    if (ok && std::rename(file->temporary.c_str(), file->target.c_str()) != 0) {
        *reason = std::strerror(errno);
        ok = false;
    }
    if (!ok)
        unlink(file->temporary.c_str());
    delete file;
    return ok;
}

void discardSoundFile(SoundFile* file)
{
    sf_close(file->handle);
    close(file->fd);
    unlink(file->temporary.c_str());
    delete file;
}

bool writeWholeFile(const char* path, const uint8_t* bytes, uint32_t size, const char** reason)
{
    std::string temporary;
    int fd = openTemporary(path, temporary, reason);
    if (fd < 0)
        return false;
    uint32_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *reason = std::strerror(errno);
            close(fd);
            unlink(temporary.c_str());
            return false;
        }
        done += static_cast<uint32_t>(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0 || std::rename(temporary.c_str(), path) != 0) {
        *reason = std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

uint8_t* readWholeFile(const char* path, uint32_t maxBytes, uint32_t* size, const char** reason)
{
    // Without O_NONBLOCK, opening a named pipe would wait for a writer forever; it is refused
    // below like any file that is not a regular one.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *reason = S_ISDIR(info.st_mode) ? "is a directory" : "is not a regular file";
        close(fd);
        return nullptr;
    }
    if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        *reason = "is too large for a song stream";
        close(fd);
        return nullptr;
    }
    uint32_t total = static_cast<uint32_t>(info.st_size);
    // One byte more than the file, so that an empty file still gets a block of its own.
    auto* bytes = static_cast<uint8_t*>(heapAlloc(total + 1));
    if (bytes == nullptr) {
        *reason = "not enough memory to read it";
        close(fd);
        return nullptr;
    }
    uint32_t done = 0;
    bool failed = false;
    while (done < total) {
        ssize_t n = read(fd, bytes + done, total - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *reason = std::strerror(errno);
            failed = true;
        }
        // A file that shrinks while it is read is taken as far as it goes.
        if (n <= 0)
            break;
        done += static_cast<uint32_t>(n);
    }
    close(fd);
    if (failed) {
        heapFree(bytes);
        return nullptr;
    }
    *size = done;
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
