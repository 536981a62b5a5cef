// The plugin's link to an instrument file: the sound written to it when it changes, read back when the file does.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// What the link keeps in step with the file. Both are called on the link's own thread.
class LinkedSound {
public:
    virtual ~LinkedSound() = default;
    // The instrument block of the sound as it is now.
    virtual std::string text() = 0;
    // Takes the file's text as the sound; false, with the lines logged and the sound kept, when it
    // does not read (fileName names it in those lines).
    virtual bool apply(const std::string& text, const std::string& fileName) = 0;
};

// Once a path is set, a thread of its own looks once a second: a file whose text differs from what
// was last read or written is read and becomes the sound (so on linking, an existing file wins); a
// sound changed since then is written (a new file on linking). A file that does not read is not
// written over, so a half-done edit is never lost; the next good save of it is taken.
class InstrumentLink {
public:
    // Instrument files are a few kilobytes; anything larger is refused rather than read.
    static constexpr uint64_t kFileLimit = 1u << 20;

    explicit InstrumentLink(LinkedSound& sound) : sound_(sound) {}
    ~InstrumentLink();
    InstrumentLink(const InstrumentLink&) = delete;
    InstrumentLink& operator=(const InstrumentLink&) = delete;

    // Any non-realtime thread. An empty path ends the link.
    void setPath(const std::string& path);
    std::string path() const;

    // Ends the thread, its look at the file done; the owner calls it before the sound goes.
    void stop();

    // One look at the file and the sound, as the thread takes each second.
    void poll();

private:
    void loop();
    // Logs the line once, until the file reads again.
    void problem(const std::string& line);
    void write(const std::string& path, const std::string& text);

    LinkedSound& sound_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::string path_;
    bool stopping_ = false;
    std::thread thread_;
    // The polling side's (under pollLock_), begun afresh when the path changes.
    std::mutex pollLock_;
    std::string polledPath_;
    bool fileKnown_ = false; // fileText_ is the file's text as last read or written
    std::string fileText_;
    bool synced_ = false; // written_ is the sound as last read or written (or tried)
    std::string written_;
    bool broken_ = false; // the file, as it is, does not read
    std::string problem_;
};
