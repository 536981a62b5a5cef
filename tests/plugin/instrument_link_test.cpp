// The plugin's link to an instrument file, one look at a time and on its own thread.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "plugin/instrument_link.h"

namespace {

namespace fs = std::filesystem;

// A sound as text. It writes its text in a layout of its own ("sound: ..."), as the plugin writes
// the canonical block whatever the file's layout; a text holding "broken" does not read.
class FakeSound : public LinkedSound {
public:
    std::string text() override
    {
        std::lock_guard<std::mutex> hold(lock_);
        return "sound: " + value_;
    }
    bool apply(const std::string& text, const std::string&) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        ++applied_;
        if (text.find("broken") != std::string::npos)
            return false;
        value_ = text.rfind("sound: ", 0) == 0 ? text.substr(7) : text;
        return true;
    }
    void turn(const std::string& value)
    {
        std::lock_guard<std::mutex> hold(lock_);
        value_ = value;
    }
    std::string value()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return value_;
    }
    int applied()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return applied_;
    }

private:
    std::mutex lock_;
    std::string value_ = "start";
    int applied_ = 0;
};

class InstrumentLinkTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::path(testing::TempDir()) /
                  ("veltrane_link_" + std::to_string(getpid()) + "_" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        file_ = (folder_ / "Bass.instrument").string();
    }
    void TearDown() override { fs::remove_all(folder_); }

    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static void save(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    fs::path folder_;
    std::string file_;
    FakeSound sound_;
};

TEST_F(InstrumentLinkTest, KnobsWriteTheFileAndEditsBecomeTheSound)
{
    InstrumentLink link(sound_);
    link.setPath(file_);
    link.poll();
    EXPECT_EQ(read(file_), "sound: start") << "a new file holds the sound";
    EXPECT_FALSE(fs::exists(file_ + ".writing"));
    EXPECT_EQ(sound_.applied(), 0) << "what it wrote is not read back";

    sound_.turn("louder");
    link.poll();
    EXPECT_EQ(read(file_), "sound: louder");

    // An edit in the file's own layout becomes the sound and is left as the musician wrote it,
    // however soon after the last write it comes.
    save(file_, "edited\n# a comment\n");
    link.poll();
    EXPECT_EQ(sound_.value(), "edited\n# a comment\n");
    link.poll();
    EXPECT_EQ(read(file_), "edited\n# a comment\n");

    // A broken edit keeps the sound and is not written over, even when the knobs move.
    save(file_, "broken edit");
    link.poll();
    EXPECT_EQ(sound_.value(), "edited\n# a comment\n");
    sound_.turn("knob turned");
    link.poll();
    link.poll();
    EXPECT_EQ(read(file_), "broken edit");
    EXPECT_EQ(sound_.applied(), 2) << "a broken text is read once, not every look";
    save(file_, "mended");
    link.poll();
    EXPECT_EQ(sound_.value(), "mended");

    // Deleted, it comes back with the next change of the sound.
    fs::remove(file_);
    link.poll();
    EXPECT_FALSE(fs::exists(file_));
    sound_.turn("again");
    link.poll();
    EXPECT_EQ(read(file_), "sound: again");
}

TEST_F(InstrumentLinkTest, OnLinkingAnExistingFileWins)
{
    save(file_, "kept from before");
    InstrumentLink link(sound_);
    link.setPath(file_);
    link.poll();
    EXPECT_EQ(sound_.value(), "kept from before");
    EXPECT_EQ(read(file_), "kept from before");

    // Another path starts afresh: the sound goes to the new file.
    const std::string other = (folder_ / "Lead.instrument").string();
    link.setPath(other);
    link.poll();
    EXPECT_EQ(read(other), "sound: kept from before");
    link.setPath("");
    sound_.turn("unlinked");
    link.poll();
    EXPECT_EQ(read(other), "sound: kept from before");
}

// What is not an instrument file keeps the sound, is never written over, and is taken once it is one.
TEST_F(InstrumentLinkTest, WhatIsNoInstrumentFileKeepsTheSound)
{
    struct Case {
        const char* what;
        void (*make)(const std::string& path);
    };
    const Case cases[] = {
        {"a folder", [](const std::string& path) { fs::create_directories(path); }},
        {"too large", [](const std::string& path) {
             std::ofstream(path, std::ios::binary) << std::string(InstrumentLink::kFileLimit + 1, 'x');
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(file_);
        c.make(file_);
        FakeSound sound;
        InstrumentLink link(sound);
        link.setPath(file_);
        testing::internal::CaptureStderr();
        link.poll();
        sound.turn("moved");
        link.poll();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(sound.applied(), 0);
        EXPECT_NE(log.find("Veltrane 3: " + file_ + ": is "), std::string::npos) << log;
        EXPECT_EQ(log.find('\n'), log.size() - 1) << "said once: " << log;
        fs::remove_all(file_);
        save(file_, "now a file");
        link.poll();
        EXPECT_EQ(sound.value(), "now a file");
    }
}

// The link's own thread against the host's changes of the sound (ThreadSanitizer in the sanitizer
// run). It looks once a second; this waits up to 30 s, so only a machine stalled that long fails it.
TEST_F(InstrumentLinkTest, ItsThreadWritesTheSoundWhileTheHostTurnsKnobs)
{
    InstrumentLink link(sound_);
    link.setPath(file_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int turns = 0;
    while (read(file_) != "sound: last" && std::chrono::steady_clock::now() < deadline) {
        sound_.turn(turns < 100 ? "turn " + std::to_string(turns++) : "last");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(read(file_), "sound: last");
    link.stop();
}

} // namespace
