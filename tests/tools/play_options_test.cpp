// The options of `songtool play`: positions, loops, slot lists and the command line, and where a
// position starts in a song.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/constants.h"
#include "song/song.h"
#include "tools/songtool/play_options.h"

using namespace songtool;

// A bare number is a row. BAR.BEAT counts both parts from 1, with 16 rows a bar and 4 a beat, so
// 65.4 is 64 * 16 + 3 * 4 = 1036. m:ss takes an optional fraction of up to three digits, so
// 12:03.125 is 723125 ms. Fields that do not belong to the kind stay 0.
TEST(PlayOptions, PositionsAsRowsBarsAndBeatsOrTimes)
{
    using Kind = SongPosition::Kind;
    struct Case {
        const char* text;
        Kind kind;
        uint32_t row;
        uint64_t milliseconds;
    };
    const Case cases[] = {
        {"0", Kind::Row, 0, 0},          {"1033", Kind::Row, 1033, 0},        {"1.1", Kind::BarBeat, 0, 0},
        {"65.1", Kind::BarBeat, 1024, 0}, {"65.4", Kind::BarBeat, 1036, 0},   {"0:00", Kind::Time, 0, 0},
        {"1:40", Kind::Time, 0, 100000},  {"0:05.5", Kind::Time, 0, 5500},    {"1:40.25", Kind::Time, 0, 100250},
        {"12:03.125", Kind::Time, 0, 723125},
    };
    for (const Case& c : cases) {
        SongPosition position;
        std::string error;
        ASSERT_TRUE(parsePosition(c.text, position, error)) << c.text << ": " << error;
        EXPECT_EQ(position.kind, c.kind) << c.text;
        EXPECT_EQ(position.row, c.row) << c.text;
        EXPECT_EQ(position.milliseconds, c.milliseconds) << c.text;
    }
}

// Each error says which form the text fails and quotes the text. 99999999999 is too big for a row.
// Beats run 1 to 4 and bars start at 1. Seconds must be two digits below 60, and a fraction is one
// to three digits.
TEST(PlayOptions, PositionsThatAreNoneSayWhatTheyShouldBe)
{
    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"", "not a row, BAR.BEAT or m:ss"},  {"abc", "not a row, BAR.BEAT or m:ss"}, {"-3", "not a row"},
        {"99999999999", "not a row"},          {"0.1", "not BAR.BEAT"},                {"1.5", "not BAR.BEAT"},
        {"1.0", "not BAR.BEAT"},               {"2.", "not BAR.BEAT"},                 {"1:60", "not m:ss"},
        {"1:5", "not m:ss"},                   {"1:05.", "not m:ss"},                  {"1:05.1234", "not m:ss"},
        {":05", "not m:ss"},                   {"1:xx", "not m:ss"},
    };
    for (const Case& c : cases) {
        SongPosition position;
        std::string error;
        EXPECT_FALSE(parsePosition(c.text, position, error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
        // The offending text must appear in the error wrapped in single quotes.
        EXPECT_NE(error.find(std::string(1, '\'') + c.text + "'"), std::string::npos) << error;
    }
}

// A bare Song with tempo 125 and a single 16-row pattern in the playlist is used here.
TEST(PlayOptions, AStartIsTheBlockOfTheRowOrUnderTheTime)
{
    Song song;
    song.construct();
    song.tempo = 125;
    song.addPlaylistEntry(song.addPattern(16, 1, 0), 0, 0);
    struct Case {
        const char* position;
        bool ok;
        uint32_t block;
        const char* says;
    };
    // Rows of 5292 frames, each taken half a row early: row 4 from frame 18522, in block 49; the
    // song comes round at row 16, from frame 82026, in block 214 (1.863 s).
    const Case cases[] = {
        {"0", true, 0, ""},          {"1", true, 7, ""},        {"1.2", true, 49, ""},
        {"0:01", true, 114, ""},     {"0:01.8", true, 206, ""}, {"15", true, 200, ""},
        {"16", false, 0, "row 16 is past the song's end: it has 16 rows"},
        {"0:02", false, 0, "position 0:02.0 is past the song's end at 0:01.9"},
    };
    for (const Case& c : cases) {
        SongPosition position;
        std::string error;
        ASSERT_TRUE(parsePosition(c.position, position, error)) << error;
        uint32_t block = 0;
        EXPECT_EQ(startBlockOf(position, song, block, error), c.ok) << c.position;
        if (c.ok) {
            EXPECT_EQ(block, c.block) << c.position;
        } else {
            EXPECT_EQ(error, c.says) << c.position;
        }
    }
    // With tempo 0 a row has no length, so even a row start must fail and the message must name
    // the tempo.
    song.tempo = 0;
    SongPosition row;
    std::string error;
    ASSERT_TRUE(parsePosition("3", row, error));
    uint32_t block = 0;
    EXPECT_FALSE(startBlockOf(row, song, block, error));
    EXPECT_NE(error.find("tempo 0"), std::string::npos) << error;
    // destroy pairs with the construct call above.
    song.destroy();
}

// first:last takes a row or BAR.BEAT on each side, and the two forms may be mixed.
TEST(PlayOptions, LoopsOfRowsOrOfBarsAndBeats)
{
    struct Case {
        const char* text;
        bool ok;
        uint32_t first, last;
    };
    // A bar and beat as the end takes the whole beat: its four rows.
    const Case cases[] = {
        {"4:7", true, 4, 7},      {"5:5", true, 5, 5},      {"2.1:2.4", true, 16, 31}, {"65.1:80.4", true, 1024, 1279},
        {"3:2.1", true, 3, 19},   {"7:4", false, 0, 0},     {"4", false, 0, 0},        {"1:2:3", false, 0, 0},
        {"0:01.5", false, 0, 0},  {"a:b", false, 0, 0},     {":4", false, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t first = 0;
        uint32_t last = 0;
        std::string error;
        EXPECT_EQ(parseLoop(c.text, first, last, error), c.ok) << c.text << ": " << error;
        if (c.ok) {
            EXPECT_EQ(first, c.first) << c.text;
            EXPECT_EQ(last, c.last) << c.text;
        } else {
            // Every rejection quotes the loop text back.
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
        }
    }
}

// Slot 9 has a name but no presence, so "gone" must not resolve to it.
TEST(PlayOptions, SlotsByNumberOrByTheSourcesNames)
{
    SongData song;
    song.slots[0].presence = 1;
    song.slots[0].name = "kick";
    song.slots[7].presence = 1;
    song.slots[7].name = "air pad";
    song.slots[9].name = "gone"; // a name without an instrument names nothing
    struct Case {
        const char* text;
        bool ok;
        uint32_t slots;
    };
    // The result is a bitmask with bit n for slot n. Repeats such as "3,3" give one bit. Slot
    // numbers run 0 to 31, and names and numbers mix. Empty items, a trailing comma and negatives
    // fail with one shared message.
    const Case cases[] = {
        {"3", true, 1u << 3},          {"0,31", true, 1u | 1u << 31}, {"kick,2", true, 1u | 1u << 2},
        {"air pad", true, 1u << 7},    {"3,3", true, 1u << 3},         {"32", false, 0},
        {"snare", false, 0},           {"gone", false, 0},             {"", false, 0},
        {"1,,2", false, 0},            {"1,", false, 0},               {"-1", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t slots = 0;
        std::string error;
        EXPECT_EQ(parseSlotList(c.text, song, slots, error), c.ok) << c.text << ": " << error;
        if (c.ok) {
            EXPECT_EQ(slots, c.slots) << c.text;
        } else {
            EXPECT_NE(error.find("neither a slot 0..31 nor the name of an instrument"), std::string::npos) << error;
        }
    }
}

// An empty solo leaves every slot on. A solo keeps only its slots, and a mute then clears its
// slots. For example, solo "1,2" with mute "2" gives 0b110 with bit 2 cleared, which is 0b010.
TEST(PlayOptions, SoloAndMuteMakeTheRenderMask)
{
    // An empty SongData has no names, so only slot numbers can resolve here.
    SongData song;
    struct Case {
        const char* solo;
        const char* mute;
        uint32_t mask;
    };
    const Case cases[] = {
        {"", "", 0xFFFFFFFFu}, {"1,2", "", 0b110u}, {"", "0", 0xFFFFFFFEu}, {"1,2", "2", 0b010u}, {"1", "1", 0u},
    };
    for (const Case& c : cases) {
        PlayOptions options;
        options.solo = c.solo;
        options.mute = c.mute;
        uint32_t mask = 0;
        std::string error;
        ASSERT_TRUE(renderMaskFor(options, song, mask, error)) << error;
        EXPECT_EQ(mask, c.mask) << c.solo << " / " << c.mute;
    }
}

// The argument list starts with the subcommand "play". --from 65.1 resolves to row 1024, and
// --tick accepts the full range of uint32_t.
TEST(PlayOptions, TheCommandLine)
{
    PlayOptions options;
    std::string err;
    ASSERT_TRUE(parsePlayOptions({"play", "a.song", "--from", "65.1", "--loop", "1024:1087", "--solo", "3,kick",
                                  "--mute", "4", "--watch", "--tick", "4294967295"},
                                 options, err))
        << err;
    EXPECT_EQ(options.song, "a.song");
    EXPECT_TRUE(options.haveFrom);
    EXPECT_EQ(options.from.row, 1024u);
    EXPECT_TRUE(options.haveLoop);
    EXPECT_EQ(options.loopFirst, 1024u);
    EXPECT_EQ(options.loopLast, 1087u);
    EXPECT_EQ(options.solo, "3,kick");
    EXPECT_EQ(options.mute, "4");
    EXPECT_TRUE(options.watch);
    EXPECT_TRUE(options.haveTick);
    EXPECT_EQ(options.tick, 4294967295u);
    // The same options object is reused across parses. The third parse reports no tick even though
    // the second set one, so each parse starts from a clean state.
    ASSERT_TRUE(parsePlayOptions({"play", "a.song", "--tick", "0"}, options, err)) << err;
    EXPECT_TRUE(options.haveTick);
    EXPECT_EQ(options.tick, 0u);
    ASSERT_TRUE(parsePlayOptions({"play", "a.song"}, options, err)) << err;
    EXPECT_FALSE(options.haveTick);

    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // Each message starts with "songtool: " and names the option at fault. --tick takes only plain
    // decimal digits that fit in 32 bits, so 2^32, hex, a sign and an empty string all fail.
    const Case cases[] = {
        {{"play"}, "songtool: play needs a song source or stream"},
        {{"play", "a.song", "b.song"}, "songtool: play takes exactly one song"},
        {{"play", "a.song", "--fast"}, "songtool: unknown option '--fast' for play"},
        {{"play", "a.song", "--from"}, "songtool: --from needs a value"},
        {{"play", "a.song", "--from", "x"}, "songtool: --from: position 'x' is not a row, BAR.BEAT or m:ss"},
        {{"play", "a.song", "--loop", "9:3"}, "songtool: --loop: loop '9:3' ends before it starts"},
        {{"play", "a.song", "--tick"}, "songtool: --tick needs a value"},
        {{"play", "a.song", "--tick", "4294967296"}, "songtool: --tick: '4294967296' is not a whole number from 0"},
        {{"play", "a.song", "--tick", "0x10"}, "songtool: --tick: '0x10' is not a whole number from 0"},
        {{"play", "a.song", "--tick", "-1"}, "songtool: --tick: '-1' is not a whole number from 0"},
        {{"play", "a.song", "--tick", ""}, "songtool: --tick: '' is not a whole number from 0"},
    };
    for (const Case& c : cases) {
        err.clear();
        EXPECT_FALSE(parsePlayOptions(c.args, options, err));
        // rfind with position 0 checks that the error starts with the expected text.
        EXPECT_EQ(err.rfind(c.says, 0), 0u) << err;
        EXPECT_EQ(err.back(), '\n');
        // The only newline is the last character, so each error is exactly one line.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    }
}

TEST(PlayOptions, TimesAndBarsAsTheStatusLineShowsThem)
{
    // Milliseconds are shown rounded to tenths of a second. 99997 rounds up to 1:40.0, 61940 down
    // to 1:01.9, and minutes may run past two digits.
    EXPECT_EQ(formatTime(0), "0:00.0");
    EXPECT_EQ(formatTime(99997), "1:40.0");
    EXPECT_EQ(formatTime(61940), "1:01.9");
    EXPECT_EQ(formatTime(600049), "10:00.0");
    EXPECT_EQ(formatBarBeat(0), "1.1");
    // Row 1033 is bar 1033 / 16 + 1 = 65 and beat (1033 % 16) / 4 + 1 = 3. Row 15 is the last beat
    // of bar 1.
    EXPECT_EQ(formatBarBeat(1033), "65.3");
    EXPECT_EQ(formatBarBeat(15), "1.4");
}
