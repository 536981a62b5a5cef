// `songtool play` against an engine without a device: solo, mute and loops on a small song written
// as source, the status line, and --watch swapping each saved version in while the engine plays.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/offline_render.h"
#include "engine/song_position.h"
#include "engine/synth.h"
#include "platform/platform.h"
#include "song/song.h"
#include "tests/support/song_render.h"
#include "tools/songtool/play_options.h"
#include "tools/songtool/play_session.h"
#include "tools/songtool/play_watch.h"

using namespace songtool;

namespace {

namespace fs = std::filesystem;
constexpr uint32_t kTick = 5;

// "lead" in slot 0 plays track 0, "bass" in slot 1 track 1: triangles an octave and more apart.
struct Source {
    uint32_t leadOctave = 50;
    uint32_t bassOctave = 75;
    std::vector<std::string> leadRows; // by row: a note cell, or empty for none
    std::vector<std::string> bassRows;
    std::string broken; // a line slipped in after the instruments
    bool bassMissing = false; // its instrument left out, which still compiles
};

std::string instrument(uint32_t slot, const char* name, uint32_t octave)
{
    return "instrument " + std::to_string(slot) + " \"" + name +
           "\"\n  WavePoint1Spacing 50\n  WavePoint1Level 100\n  WavePoint1Curve 50\n  WaveEndCurve 50\n"
           "  OscVolume 100\n  OscPan 50\n  OscOctave " +
           std::to_string(octave) + "\n  VoiceGain 50\nend\n\n";
}

std::string pattern(uint32_t id, const std::vector<std::string>& rows)
{
    std::string text = "pattern " + std::to_string(id) + " rows 16 channels 1\n";
    for (uint32_t row = 0; row < 16; ++row) {
        char number[8];
        std::snprintf(number, sizeof number, "  %02u  ", row);
        text += number + (row < rows.size() && !rows[row].empty() ? rows[row] : std::string("..."));
        text += "\n";
    }
    return text + "end\n\n";
}

std::string sourceText(const Source& s)
{
    return "song \"play\"\nid 1\ntempo 125\n\n" + instrument(0, "lead", s.leadOctave) +
           (s.bassMissing ? std::string() : instrument(1, "bass", s.bassOctave)) + s.broken +
           pattern(1, s.leadRows) + pattern(2, s.bassRows) +
           "playlist\n     0    1    2\nend\n";
}

class PlaySessionTest : public testing::Test {
protected:
    void SetUp() override
    {
        directory_ = fs::path(testing::TempDir()) /
                     ("play_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(directory_);
        fs::create_directories(directory_);
        pinTickCount(kTick);
    }
    void TearDown() override
    {
        session_.close();
        unpinTickCount();
        fs::remove_all(directory_);
    }

    // Each version gets its own modification time, a second apart, however fast the test writes.
    // Written in place, or as most editors save: a new file renamed over the old one.
    std::string save(const Source& source, bool renameOver = false)
    {
        const std::string path = (directory_ / "song.song").string();
        const std::string written = renameOver ? path + ".new" : path;
        const std::string text = sourceText(source);
        FILE* file = std::fopen(written.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
        version_ += 1;
        fs::last_write_time(written, fs::file_time_type::clock::now() + std::chrono::seconds(version_));
        if (renameOver)
            fs::rename(written, path);
        return path;
    }

    LoadedSong compiled(const Source& source)
    {
        LoadedSong song;
        std::string err;
        EXPECT_TRUE(loadSongFile(save(source), song, err)) << err;
        return song;
    }

    void open(const LoadedSong& song, uint32_t start = 0)
    {
        std::string err;
        ASSERT_TRUE(session_.open(&output_, song.stream, err)) << err;
        ASSERT_TRUE(session_.startAt(start, [](uint32_t) { return true; }));
    }

    std::vector<int16_t> record(uint32_t blocks)
    {
        std::vector<int16_t> pcm;
        output_.handler = collectPcm;
        output_.context = &pcm;
        for (uint32_t i = 0; i < blocks; ++i)
            session_.synth->renderBlock();
        output_.handler = nullptr;
        return pcm;
    }

    static std::vector<int16_t> wholeRender(const LoadedSong& song, uint32_t blocks, uint32_t mask = 0xFFFFFFFFu)
    {
        RenderRequest request;
        request.tick = kTick;
        request.blocks = blocks;
        request.renderMask = mask;
        return renderSong(song.stream, request).pcm;
    }

    static bool silent(const std::vector<int16_t>& pcm, size_t firstBlock, size_t endBlock)
    {
        for (size_t i = firstBlock * 2 * kBlockFrames; i < endBlock * 2 * kBlockFrames && i < pcm.size(); ++i)
            if (pcm[i] != 0)
                return false;
        return true;
    }

    fs::path directory_;
    int version_ = 0;
    OfflineOutput output_;
    PlaySession session_;
};

// Waits for the watcher's report; bounded, so that a watcher that never reports fails the test.
bool awaitReport(SongWatcher& watcher, WatchReport& report)
{
    for (int i = 0; i < 4000; ++i) {
        if (watcher.take(report))
            return true;
        sleepMs(5);
    }
    return false;
}

} // namespace

TEST_F(PlaySessionTest, SoloAndMuteChooseWhatIsHeardAndEveryInstrumentStillPlays)
{
    // The lead plays rows 0 to 3, the bass from row 8: each alone marks its own stretch.
    Source source;
    source.leadRows = {"C-4 00", "", "", "", "OFF"};
    source.bassRows = {"", "", "", "", "", "", "", "", "C-2 01"};
    const LoadedSong song = compiled(source);
    struct Case {
        const char* solo;
        const char* mute;
        uint32_t mask;
    };
    const Case cases[] = {{"bass", "", 0b10}, {"", "bass", 0xFFFFFFFDu}, {"lead,bass", "lead", 0b10}, {"0", "0", 0}};
    for (const Case& c : cases) {
        PlayOptions options;
        options.solo = c.solo;
        options.mute = c.mute;
        uint32_t mask = 0;
        std::string error;
        ASSERT_TRUE(renderMaskFor(options, song.data, mask, error)) << error;
        ASSERT_EQ(mask, c.mask);
        open(song);
        session_.synth->renderMask = mask;
        const uint32_t bassStart = blockOfRow(session_.song(), 8);
        const std::vector<int16_t> pcm = record(bassStart + 100);
        session_.close();
        // What is heard is exactly that slot of the whole song, sounding as it does with the rest.
        EXPECT_EQ(pcm, wholeRender(song, bassStart + 100, mask)) << c.solo << " / " << c.mute;
        EXPECT_EQ(silent(pcm, 0, 20), (mask & 1) == 0) << c.solo << " / " << c.mute;
        EXPECT_EQ(silent(pcm, bassStart, bassStart + 100), (mask & 2) == 0) << c.solo << " / " << c.mute;
    }
}

TEST_F(PlaySessionTest, AStartAndALoopPlayTheRightRows)
{
    Source source;
    source.leadRows = {"C-4 00", "", "", "", "E-4 00", "", "", "", "G-4 00"};
    const LoadedSong song = compiled(source);
    PlayOptions options;
    std::string err;
    ASSERT_TRUE(parsePlayOptions({"play", "song.song", "--from", "1.2", "--loop", "1.2:1.3"}, options, err)) << err;
    std::string error;
    ASSERT_TRUE(session_.open(&output_, song.stream, error)) << error;
    uint32_t start = 0;
    ASSERT_TRUE(startBlockOf(options.from, session_.song(), start, error)) << error;
    ASSERT_TRUE(setLoop(*session_.synth, options.loopFirst, options.loopLast));
    ASSERT_TRUE(session_.startAt(start, [](uint32_t) { return true; }));
    EXPECT_EQ(start, blockOfRow(session_.song(), 4));
    const std::vector<int16_t> first = record(1);
    const std::vector<int16_t> whole = wholeRender(song, start + 1);
    EXPECT_EQ(first, std::vector<int16_t>(whole.end() - 2 * kBlockFrames, whole.end()))
        << "the start sounds as the whole song does there";
    std::vector<uint32_t> rows{session_.synth->currentRow.load()};
    for (uint32_t block = 0; block < 300; ++block) {
        session_.synth->renderBlock();
        if (session_.synth->currentRow.load() != rows.back())
            rows.push_back(session_.synth->currentRow.load());
    }
    ASSERT_GE(rows.size(), 9u);
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(rows[i], 4 + i % 8) << "change " << i;
}

TEST_F(PlaySessionTest, TheStatusLineTellsWhereTheSongIs)
{
    Source source;
    source.leadRows = {"C-4 00"};
    open(compiled(source), 0);
    renderSilently(*session_.synth, blockOfRow(session_.song(), 5) + 1);
    PlayStatus status;
    status.loadPercent = 7;
    status.underruns = 2;
    const std::string line = statusLine(*session_.synth, status, 0);
    EXPECT_EQ(line.rfind("playing  0:0", 0), 0u) << line;
    EXPECT_NE(line.find("bar 1.2  row 5  patterns 1 2  load 7%  underruns 2"), std::string::npos) << line;
    status.paused = true;
    ASSERT_TRUE(setLoop(*session_.synth, 4, 7));
    const std::string paused = statusLine(*session_.synth, status, 0);
    EXPECT_EQ(paused.rfind("paused ", 0), 0u) << paused;
    EXPECT_NE(paused.find("loop 4-7"), std::string::npos) << paused;
    EXPECT_EQ(statusLine(*session_.synth, status, 30).size(), 29u) << "cut to the terminal's width";
}

TEST_F(PlaySessionTest, WatchSwapsEachSavedVersionInAndKeepsPlayingThroughABrokenOne)
{
    // The lead holds a note across the edits; the bass, whose octave the edit changes, starts on row 8.
    Source source;
    source.leadRows = {"C-4 00"};
    source.bassRows = {"", "", "", "", "", "", "", "", "C-2 01", "", "", "", "OFF"};
    const LoadedSong first = compiled(source);
    const std::string path = (directory_ / "song.song").string();
    open(first);
    SongWatcher watcher;
    watcher.start(path, stampOf(path), *session_.synth);
    const uint32_t swapBlock = blockOfRow(session_.song(), 8) - 2;
    record(swapBlock);

    Source edited = source;
    edited.bassOctave = 62;
    save(edited);
    WatchReport report;
    ASSERT_TRUE(awaitReport(watcher, report));
    ASSERT_TRUE(report.ok) << report.errors;
    EXPECT_EQ(report.swap.changedSlots, 0b10u);
    session_.apply(report.swap);
    watcher.release();
    std::vector<int16_t> heard = record(150);

    // From the next block on, the engine plays what the saved version plays there.
    LoadedSong second;
    std::string err;
    ASSERT_TRUE(loadSongFile(path, second, err)) << err;
    const std::vector<int16_t> whole = wholeRender(second, swapBlock + 300);
    const auto at = [&](uint32_t block) { return whole.begin() + ptrdiff_t(block) * 2 * kBlockFrames; };
    EXPECT_EQ(heard, std::vector<int16_t>(at(swapBlock), at(swapBlock + 150)));
    const std::vector<int16_t> unedited = wholeRender(first, swapBlock + 150);
    EXPECT_NE(heard, std::vector<int16_t>(unedited.begin() + ptrdiff_t(swapBlock) * 2 * kBlockFrames, unedited.end()))
        << "the edit must be audible";

    // A version that does not compile is reported with its line, and the last good one plays on.
    Source broken = edited;
    broken.broken = "tempo fast\n";
    save(broken);
    ASSERT_TRUE(awaitReport(watcher, report));
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.swap.song, nullptr);
    // The song's name, id and tempo take 4 lines, each instrument 11.
    const std::string line = path + ":27: ";
    EXPECT_EQ(report.errors.rfind(line, 0), 0u) << report.errors;
    watcher.release();
    session_.tidy();
    heard = record(150);
    EXPECT_EQ(heard, std::vector<int16_t>(at(swapBlock + 150), at(swapBlock + 300)));

    // Mending it brings the next swap.
    Source mended = edited;
    mended.leadOctave = 62;
    save(mended);
    ASSERT_TRUE(awaitReport(watcher, report));
    EXPECT_TRUE(report.ok) << report.errors;
    EXPECT_EQ(report.swap.changedSlots, 0b01u);
    session_.apply(report.swap);
    watcher.release();
    watcher.stop();
    session_.tidy();
    EXPECT_TRUE(session_.finishing.empty()) << "without a render thread the replaced songs go at once";
}

TEST_F(PlaySessionTest, WatchSwapsInOnlyAVersionThatHasSettled)
{
    // A save caught half-way that happens to compile (the bass's instrument not yet written), then
    // the whole version renamed over it: only the whole one is swapped in, and only once.
    Source source;
    source.leadRows = {"C-4 00"};
    source.bassRows = {"C-2 01"};
    const std::string path = (directory_ / "song.song").string();
    open(compiled(source));
    SongWatcher watcher;
    // A long settling time, so that a loaded machine cannot stretch the gap between the two
    // writes past it.
    constexpr uint32_t kSettle = 1000;
    watcher.start(path, stampOf(path), *session_.synth, kSettle);

    Source edited = source;
    edited.leadOctave = 62;
    Source half = edited;
    half.bassMissing = true;
    save(half);
    // Several looks at the file: enough for a watcher that does not wait to have taken the half.
    sleepMs(100);
    save(edited, true);
    WatchReport report;
    ASSERT_TRUE(awaitReport(watcher, report));
    ASSERT_TRUE(report.ok) << report.errors;
    EXPECT_EQ(report.swap.changedSlots, 0b01u) << "the half-written version (slot 1 emptied) was swapped in; "
                                                  "a stall of a second between the test's writes can also do this";
    session_.apply(report.swap);
    watcher.release();
    sleepMs(kSettle + 200);
    EXPECT_FALSE(watcher.take(report)) << "the one save was swapped in twice";
    watcher.stop();
}

TEST_F(PlaySessionTest, SongFilesAreSourcesOrStreams)
{
    Source source;
    source.leadRows = {"C-4 00"};
    const LoadedSong song = compiled(source);
    EXPECT_EQ(song.data.slots[1].name, "bass");
    const std::string stream = (directory_ / "song.bin").string();
    FILE* file = std::fopen(stream.c_str(), "wb");
    std::fwrite(song.stream.data(), 1, song.stream.size(), file);
    std::fclose(file);
    LoadedSong again;
    std::string err;
    ASSERT_TRUE(loadSongFile(stream, again, err)) << err;
    EXPECT_EQ(again.stream, song.stream);
    EXPECT_EQ(again.data.slots[1].name, "slot1");
    EXPECT_FALSE(loadSongFile((directory_ / "missing.song").string(), again, err));
    EXPECT_NE(err.find("missing.song: cannot open"), std::string::npos) << err;
}
