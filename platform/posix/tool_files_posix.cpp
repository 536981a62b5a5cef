// POSIX body of the offline tools' whole-file reads and replacements.
#include "platform/tool_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
}

int openRegularFile(const char* path, uint64_t maxBytes, uint64_t* size, const char** reason)
{
    // Without O_NONBLOCK, opening a named pipe would wait for a writer forever; it is refused
    // below like any file that is not a regular one.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return kCannotOpen;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *reason = S_ISDIR(info.st_mode) ? "is a directory" : "is not a regular file";
        close(fd);
        return kRefused;
    }
    if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        *reason = "is too large";
        close(fd);
        return kRefused;
    }
    *size = static_cast<uint64_t>(info.st_size);
    return fd;
}

bool readFromFile(int fd, uint8_t* into, uint64_t size, uint64_t* done, const char** reason)
{
    *done = 0;
    while (*done < size) {
        ssize_t n = read(fd, into + *done, size - *done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *reason = std::strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        *done += static_cast<uint64_t>(n);
    }
    return true;
}

void closeFile(int fd)
{
    close(fd);
}

bool sameFile(const char* a, const char* b)
{
    struct stat first {}, second {};
    return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

int openReplacement(const char* path, std::string& temporary, const char** reason)
{
    struct stat info {};
    const bool exists = stat(path, &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        *reason = "is a directory";
        return -1;
    }
    // The final rename would put a plain file in place of a device or a pipe (as root, /dev/null
    // itself), so only regular files are replaced.
    if (exists && !S_ISREG(info.st_mode)) {
        *reason = "is not a regular file";
        return -1;
    }
    // Judged by the mode bits, not by access(), so that root is stopped as well as anyone else.
    if (exists && (info.st_mode & S_IWUSR) == 0) {
        *reason = "is read-only (make it writable first to replace it)";
        return -1;
    }
    temporary = temporaryTemplate(path);
    // mkstemp creates with O_EXCL: a name that exists, a link included, is never opened.
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return -1;
    }
    mode_t mode = info.st_mode & 0777;
    if (!exists) {
        // mkstemp gives 0600; a new file should look like any other the user writes.
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    return fd;
}

bool writeToFile(int fd, const uint8_t* bytes, size_t size, const char** reason)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *reason = n < 0 ? std::strerror(errno) : "the file took no more bytes";
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool commitReplacement(int fd, const std::string& temporary, const char* path, const char** reason)
{
    bool ok = fsync(fd) == 0;
    if (!ok)
        *reason = std::strerror(errno);
    if (close(fd) != 0 && ok) {
        *reason = std::strerror(errno);
        ok = false;
    }
    if (ok && std::rename(temporary.c_str(), path) != 0) {
        *reason = std::strerror(errno);
        ok = false;
    }
    if (!ok)
        unlink(temporary.c_str());
    return ok;
}

void abandonReplacement(int fd, const std::string& temporary)
{
    close(fd);
    unlink(temporary.c_str());
}

bool replaceFile(const char* path, const uint8_t* bytes, size_t size, const char** reason)
{
    std::string temporary;
    int fd = openReplacement(path, temporary, reason);
    if (fd < 0)
        return false;
    if (!writeToFile(fd, bytes, size, reason)) {
        abandonReplacement(fd, temporary);
        return false;
    }
    return commitReplacement(fd, temporary, path, reason);
}
