// songrender as a user runs it, through its command entry: arguments, errors, output files and
// repeatable renders. tests/e2e/songrender_bad_input.py runs the program itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "song/embedded_song.h"
#include "tools/songrender/songrender_cli.h"
#include "tools/songtool/song_pack.h"
#include "tests/support/stream_builder.h"

namespace {
// Exit code plus the standard output and error text of one command run, as the tests compare them.
struct Outcome {
    int code;
    std::string out;
    std::string err;
};

// Reads the whole file as raw bytes. If the file cannot be opened, the result is an empty string,
// so a following size or content check fails instead of the test stopping.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the bytes exactly as given. An empty vector leaves an empty file, which is how the error
// test gets empty.song.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Lists the names in a directory without '.' and '..'. If the directory cannot be opened, the list
// is empty. The error test counts these names to prove that a failed run created nothing.
std::vector<std::string> entries(const std::string& directory)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(directory.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

// Each test gets a fresh directory from mkdtemp and removes it afterwards, so names like a.wav or
// one.wav can be reused freely from test to test.
struct SongRender : ::testing::Test {
    std::string dir;

    void SetUp() override
    {
        // mkdtemp rewrites the six X characters in place, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/songrender_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    // Deletes the directory and everything the test wrote into it, whether the test passed or
    // failed.
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // The arguments split at spaces; a word that starts with '@' names a file in the directory.
    std::vector<std::string> words(const std::string& arguments) const
    {
        std::vector<std::string> args;
        size_t from = 0;
        while (from < arguments.size()) {
            size_t to = arguments.find(' ', from);
            if (to == std::string::npos)
                to = arguments.size();
            // Runs of spaces make empty pieces, which this check drops. So an empty argument
            // string, as in the default-length case, gives no arguments at all.
            if (to > from)
                args.push_back(expand(arguments.substr(from, to - from)));
            from = to + 1;
        }
        return args;
    }
    std::string expand(std::string text) const
    {
        // Each '@' becomes the directory plus '/', so '@a.wav' turns into dir + "/a.wav". The next
        // search resumes past the inserted directory text. The error test also runs this on the
        // expected messages so they name the real paths.
        for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size()))
            text.replace(at, 1, dir + "/");
        return text;
    }

    Outcome run(const std::string& arguments) const
    {
        Outcome r{0, "", ""};
        // The argument list holds no program name, and runSongrender is called in-process. The
        // test reads the printed text back from out and err instead of from a child process.
        r.code = runSongrender(words(arguments), r.out, r.err);
        return r;
    }
};

// A song section with one 64-row pattern at tempo 125 after an empty instrument section.
std::vector<uint8_t> smallStream()
{
    StreamBuilder b;
    b.noInstruments().header(1, 125, "small").u16(1).pattern(64, 1, 3).u16(1).entry(0, 0, 3).u8(0);
    return b.bytes;
}

// Size of the RIFF header before the samples. Every expected .wav size below is this plus a whole
// number of 1536-byte blocks.
constexpr size_t kWavHeaderBytes = 44;
}

TEST_F(SongRender, ErrorsGiveOneLineExitTwoAndLeaveNoFile)
{
    const std::vector<uint8_t> good = smallStream();
    // Five fixtures: an empty file, the first 40 and the first 60 bytes of a good stream, the good
    // stream itself, and a directory with a .song name. These five must be the only entries left
    // after every failing run.
    writeFile(path("empty.song"), {});
    writeFile(path("short.song"), std::vector<uint8_t>(good.begin(), good.begin() + 40));
    writeFile(path("cut.song"), std::vector<uint8_t>(good.begin(), good.begin() + 60));
    writeFile(path("good.song"), good);
    mkdir(path("folder.song").c_str(), 0755);
    struct Case {
        std::string arguments;
        std::string message; // the one line, after "songrender: "
    };
    const Case cases[] = {
        {"--bogus", "unknown argument '--bogus' (see --help)"},
        {"--seconds", "--seconds needs a value"},
        {"--seconds -1", "--seconds: '-1' is not a number of seconds from 0 to 21600"},
        {"--seconds abc", "--seconds: 'abc' is not a number of seconds from 0 to 21600"},
        {"--seconds nan", "--seconds: 'nan' is not a number of seconds from 0 to 21600"},
        {"--tick 12x", "--tick: '12x' is not a whole number from 0 to 4294967295"},
        {"--tick 4294967296", "--tick: '4294967296' is not a whole number from 0 to 4294967295"},
        {"--solo 32", "--solo: '32' is not an instrument slot from 0 to 31"},
        {"--threads 0", "--threads: '0' is not a number of threads from 1 to 64"},
        {"--threads 65", "--threads: '65' is not a number of threads from 1 to 64"},
        {"--threads two", "--threads: 'two' is not a number of threads from 1 to 64"},
        {"--write-song @a.song --seconds 1", "--write-song takes no other option"},
        {"--song @missing.song", "cannot read song file '@missing.song': No such file or directory"},
        {"--song @folder.song", "cannot read song file '@folder.song': is a directory"},
        {"--song @empty.song", "@empty.song: song stream truncated at byte 0 (instrument section)"},
        {"--song @short.song", "@short.song: song stream truncated at byte 40 (song section)"},
        {"--song @cut.song", "@cut.song: song stream truncated at byte 60 (song section)"},
        {"--song @good.song --solo 0", "--solo: slot 0 holds no instrument"},
        {"--song @good.song --out @folder.song", "cannot write '@folder.song': is a directory"},
        {"--song @good.song --out @nowhere/x.wav", "cannot write '@nowhere/x.wav': No such file or directory"},
    };
    for (const Case& c : cases) {
        // A case that names its own --out keeps it. Every other case writes to out.wav, so a run
        // that created its output despite failing would leave a sixth entry.
        const bool ownOut = c.arguments.find("--out") != std::string::npos;
        Outcome r = run((ownOut ? "" : "--out @out.wav ") + c.arguments);
        EXPECT_EQ(r.code, 2) << c.arguments;
        EXPECT_EQ(r.out, "") << c.arguments;
        // A failure means exit code 2, nothing on stdout, and exactly one stderr line with the
        // program prefix. expand puts the real paths into the expected text.
        EXPECT_EQ(r.err, "songrender: " + expand(c.message) + "\n") << c.arguments;
        EXPECT_EQ(entries(dir).size(), 5u) << c.arguments << ": something was left behind";
    }
}

TEST_F(SongRender, SecondsRoundUpToWholeBlocksAndTheDefaultIsTheSongOnce)
{
    writeFile(path("small.song"), smallStream());
    struct Case {
        std::string arguments;
        size_t blocks;
    };
    // The sizes imply 44100 frames per second and 384 frames per 1536-byte block, rounded up. For
    // example, 0.1 s is 4410 frames, and 4410/384 = 11.48, which gives 12 blocks. 0.0087 s still
    // fits one block; 0.0088 s needs two.
    const Case cases[] = {
        {"--seconds 0.1", 12}, // 4410 frames
        {"--seconds 0", 0},
        {"--seconds 0.0087", 1}, // 383.67 frames
        {"--seconds 0.0088", 2}, // 388.08 frames
        {"", 882},             // 64 rows of 5292 frames
    };
    // With no --seconds, the render lasts one pass of the song. 64 rows × 5292 frames = 338688
    // frames, which is exactly 882 blocks of 384.
    for (const Case& c : cases) {
        Outcome r = run("--song @small.song --tick 7 --out @a.wav " + c.arguments);
        ASSERT_EQ(r.code, 0) << c.arguments << ": " << r.err;
        // Every case overwrites a.wav, so each size check sees only its own render.
        EXPECT_EQ(readFile(path("a.wav")).size(), kWavHeaderBytes + c.blocks * 1536) << c.arguments;
    }
}

TEST_F(SongRender, SameTickGivesTheSameBytesAndFlacFollowsTheName)
{
    // With no --song, the embedded song is rendered. The two runs use identical arguments and must
    // produce identical files.
    ASSERT_EQ(run("--tick 1234 --seconds 2 --out @one.wav").code, 0);
    ASSERT_EQ(run("--tick 1234 --seconds 2 --out @two.wav").code, 0);
    const std::string one = readFile(path("one.wav"));
    // 2 s is 88200 frames, and 88200/384 = 229.7, which rounds up to 230 blocks.
    EXPECT_EQ(one.size(), kWavHeaderBytes + 230 * 1536);
    EXPECT_EQ(one.substr(0, 4), "RIFF");
    EXPECT_EQ(one, readFile(path("two.wav")));

    // An upper-case .FLAC extension still selects FLAC. This is checked by the 'fLaC' marker at
    // the start instead of 'RIFF'.
    Outcome flac = run("--seconds 1 --out @three.FLAC");
    ASSERT_EQ(flac.code, 0) << flac.err;
    EXPECT_EQ(readFile(path("three.FLAC")).substr(0, 4), "fLaC");
}

// The timing line names the threads; a solo render on threads is the same solo render.
TEST_F(SongRender, ThreadsChangeNoByte)
{
    // The single-thread render is the reference that every other thread count must match byte for
    // byte.
    ASSERT_EQ(run("--tick 5 --seconds 3 --threads 1 --out @one.wav").code, 0);
    const std::string one = readFile(path("one.wav"));
    for (const char* threads : {"2", "3", "8"}) {
        Outcome r = run(std::string("--tick 5 --seconds 3 --out @many.wav --threads ") + threads);
        ASSERT_EQ(r.code, 0) << r.err;
        // The timing line on stderr must state the thread count, for example "8 threads)". A
        // successful render therefore still writes to err.
        EXPECT_NE(r.err.find(std::string(threads) + " threads)"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(path("many.wav")), one) << threads << " threads";
    }
    ASSERT_EQ(run("--tick 5 --seconds 3 --solo 7 --threads 1 --out @solo1.wav").code, 0);
    ASSERT_EQ(run("--tick 5 --seconds 3 --solo 7 --threads 3 --out @solo3.wav").code, 0);
    EXPECT_EQ(readFile(path("solo1.wav")), readFile(path("solo3.wav")));
    // The solo render has to differ from the full mix. Otherwise the solo comparison above could
    // pass without the solo path doing anything.
    EXPECT_NE(readFile(path("solo1.wav")), one);
}

TEST_F(SongRender, WriteSongGivesTheEmbeddedBytesAndRendersLikeTheEmbeddedSong)
{
    // --write-song is used on its own. The file it writes must equal kEmbeddedSong in size and in
    // every byte.
    Outcome written = run("--write-song @embedded.song");
    ASSERT_EQ(written.code, 0) << written.err;
    const std::string bytes = readFile(path("embedded.song"));
    ASSERT_EQ(bytes.size(), kEmbeddedSongSize);
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(kEmbeddedSong), kEmbeddedSongSize));

    ASSERT_EQ(run("--tick 99 --seconds 1 --out @inside.wav").code, 0);
    // Rendering the written file and rendering the built-in copy, with the same tick and length,
    // must give the same bytes.
    ASSERT_EQ(run("--song @embedded.song --tick 99 --seconds 1 --out @file.wav").code, 0);
    EXPECT_EQ(readFile(path("inside.wav")), readFile(path("file.wav")));
    // The packed form, as songtool compile --packed writes it, plays the same.
    writeFile(path("packed.bin"), songtool::packStream(std::vector<uint8_t>(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize),
        songtool::kPackQuick));
    // The packed .bin file is passed to --song like any song file and must render the same bytes
    // as the embedded song.
    Outcome packed = run("--song @packed.bin --tick 99 --seconds 1 --out @packed.wav");
    ASSERT_EQ(packed.code, 0) << packed.err;
    EXPECT_EQ(readFile(path("inside.wav")), readFile(path("packed.wav")));
}

TEST_F(SongRender, HelpListsTheOptions)
{
    // --help writes to stdout, leaves stderr empty and exits 0. Each option below must appear
    // somewhere in that text.
    Outcome r = run("--help");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    for (const char* option : {"--song", "--tick", "--seconds", "--out", "--write-song", "--solo", "--threads",
                               "--print-stats"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}
