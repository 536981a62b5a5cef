// Whole files for the offline tools: reads of regular files only, and replacements written under a
// fresh temporary name beside the target and renamed over it at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Opens a regular file for reading without ever blocking (a named pipe is refused, not waited on).
// kCannotOpen with the system's reason, or kRefused for anything but a regular file or for one of
// more than maxBytes ("is too large").
constexpr int kCannotOpen = -1;
constexpr int kRefused = -2;
int openRegularFile(const char* path, uint64_t maxBytes, uint64_t* size, const char** reason);
// Reads up to size bytes; a file that shrinks meanwhile is taken as far as it goes (*done).
bool readFromFile(int fd, uint8_t* into, uint64_t size, uint64_t* done, const char** reason);
void closeFile(int fd);

// True when both names reach the same file, through links or another path to it.
bool sameFile(const char* a, const char* b);

// Opens a fresh file beside path, created exclusively (never through a link), with the mode of the
// file it will replace; a read-only target is refused as cp refuses it. -1 with a reason on failure.
int openReplacement(const char* path, std::string& temporary, const char** reason);
// Writes every byte, or gives the reason ("No space left on device").
bool writeToFile(int fd, const uint8_t* bytes, size_t size, const char** reason);
// Makes the data durable, closes the file and renames it over path; on failure it is removed.
bool commitReplacement(int fd, const std::string& temporary, const char* path, const char** reason);
// Closes and removes the temporary file.
void abandonReplacement(int fd, const std::string& temporary);
// All of the above at once: path holds the bytes afterwards, or is as it was.
bool replaceFile(const char* path, const uint8_t* bytes, size_t size, const char** reason);
