// songtool exe: a song joined to a player template without a compiler, its limits and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "song/song_place.h"
#include "tests/support/songtool_fixture.h"
#include "tools/songtool/song_exe.h"
#include "tools/songrender/songrender_cli.h"
#include "tools/songtool/song_pack.h"

namespace {

// Adds only a writer for a fake web page folder to the shared songtool fixture; files, runs and
// captured out_/err_ come from SongtoolTest.
class SongExe : public SongtoolTest {
protected:
    // The page files songtool web reads, as the web build leaves them (the modules' bytes do not matter here).
    void writePage(const std::string& folder)
    {
        // The folder is made first so that every write below lands inside an existing folder.
        std::filesystem::create_directories(path(folder));
        // The page text carries each element id that songtool web rewrites, each with placeholder
        // text, so the later check can see every one replaced.
        write(folder + "/index.html", "<title>Old</title><h1 id=\"caption\">Old</h1><dd id=\"title\">T</dd>"
                                      "<dd id=\"artist\">A</dd><dd id=\"group\">G</dd><span id=\"position\">0:00 / 3:43</span>");
        // Each module file holds its own name as its bytes, so a copied module can be told apart
        // by content, as the worklet.js check does.
        for (const char* name : {"main.js", "engine.js", "player_worker.js", "render_worker.js", "snapshot_worker.js",
                                 "worklet.js", "veltrane.wasm", "veltrane-simd.wasm"})
            write(folder + "/" + name, name);
    }
};

// Reads the four bytes at offset at as a uint32_t in host byte order; memcpy avoids an unaligned
// read, and at + 4 must stay within b.
uint32_t get32(const std::string& b, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Writes v into the four bytes at at, the counterpart of get32; b must already be long enough,
// since memcpy does not grow it.
void put32(std::string& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// A program laid out as the linker lays out the players: code, then the imports, whose last four
// bytes are the empty song block. Offsets: PE header at 0x40, optional header at 0x58, sections at 0x148.
constexpr size_t kOptional = 0x58, kImportsHeader = 0x148 + 40;
// The template's import data: 0x20 bytes of filler followed by the four zero bytes of the song
// block.
constexpr uint32_t kImportsBytes = 0x24;

// Builds a 0x600-byte, two-section image: headers in the first 0x200 file bytes, .text at file
// 0x200 (address 0x1000) and .idata at file 0x400 (address 0x2000), so every offset the tests read
// can be worked out by hand.
std::string playerTemplate()
{
    std::string b(0x600, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    // e_lfanew at 0x3c points the reader at the PE signature written next at 0x40.
    put32(b, 0x3c, 0x40);
    std::memcpy(b.data() + 0x40, "PE\0\0", 4);
    b[0x44] = 0x64;
    b[0x45] = static_cast<char>(0x86);
    b[0x46] = 2; // sections
    b[0x54] = static_cast<char>(240); // optional header bytes
    b[kOptional] = 0x0b;
    b[kOptional + 1] = 0x02;
    put32(b, kOptional + 8, 0x200);     // initialized data
    put32(b, kOptional + 32, 0x1000);   // section alignment
    put32(b, kOptional + 36, 0x200);    // file alignment
    put32(b, kOptional + 56, 0x3000);   // image size
    put32(b, kOptional + 60, 0x200);    // headers
    put32(b, kOptional + 108, 16);      // directories
    // The import directory covers exactly the .idata contents, 0x2000 up to 0x2024, so joining the
    // song must grow the directory along with the section.
    put32(b, kOptional + 120, 0x2000);  // imports
    put32(b, kOptional + 124, kImportsBytes);
    std::memcpy(b.data() + 0x148, ".text", 5);
    // .text: virtual size 0x10 at address 0x1000, raw size 0x200 at file offset 0x200, holding the
    // sixteen 0xc3 bytes written below.
    put32(b, 0x148 + 8, 0x10);
    put32(b, 0x148 + 12, 0x1000);
    put32(b, 0x148 + 16, 0x200);
    put32(b, 0x148 + 20, 0x200);
    std::memcpy(b.data() + kImportsHeader, ".idata", 6);
    // .idata: virtual size kImportsBytes at 0x2000, raw size 0x200 at file offset 0x400; it is the
    // last section, so the file ends at 0x600.
    put32(b, kImportsHeader + 8, kImportsBytes);
    put32(b, kImportsHeader + 12, 0x2000);
    put32(b, kImportsHeader + 16, 0x200);
    put32(b, kImportsHeader + 20, 0x400);
    for (size_t k = 0x200; k < 0x210; ++k) b[k] = static_cast<char>(0xc3);
    // Fills the imports with 7s but leaves their last four bytes zero; that zero word is the empty
    // song block a template must carry.
    for (size_t k = 0x400; k < 0x400 + kImportsBytes - 4; ++k) b[k] = 7;
    return b;
}

// A minimal song: one instrument, one four-row pattern played once at 150 BPM, plus the title,
// artist and group the player's caption needs.
const std::string kSong = "song \"s\"\nid 1\ntempo 150\ntitle \"Night Ride\"\nartist \"K. Lee\"\ngroup \"Crew\"\n"
                          "instrument 0 \"lead\"\n  OscVolume 100\nend\n"
                          "pattern 0 rows 4 channels 1\n  00  C-4 00\n  01  ...\n  02  OFF\n  03  ...\nend\n"
                          "playlist\n0 0\nend\n";

// Joins the song into the template, then reads the joined program back field by field at the
// offsets the template was built with.
TEST_F(SongExe, JoinsThePackedSongAtTheEndOfTheImports)
{
    write("template.exe", playerTemplate());
    write("song.song", kSong);
    ASSERT_EQ(run({"exe", path("song.song"), "--template", path("template.exe"), "-o", path("song.exe")}),
              songtool::kExitOk)
        << err_;
    const std::string exe = read(path("song.exe"));
    // After the join, the song block word holds the packed song's length in bytes, and the packed
    // bytes follow it directly at 0x400 + kImportsBytes.
    const uint32_t packed = get32(exe, 0x400 + kImportsBytes - 4);
    // The imports section grows by the packed song, rounded to four bytes as the linker rounds it,
    // and the file to the next 512 bytes; everything before the song block stays as it was.
    const uint32_t section = (kImportsBytes + packed + 3) / 4 * 4;
    EXPECT_EQ(get32(exe, kImportsHeader + 8), section);
    EXPECT_EQ(exe.size(), 0x400 + (section + 0x1ff) / 0x200 * 0x200);
    // .idata is the last section, so its raw size is everything the file holds after 0x400.
    EXPECT_EQ(get32(exe, kImportsHeader + 16), exe.size() - 0x400);
    EXPECT_EQ(get32(exe, kOptional + 124), section);
    // The image size is the end of .idata rounded up to the 0x1000 section alignment: with 136
    // bytes, 0x2088 rounds up to 0x3000.
    EXPECT_EQ(get32(exe, kOptional + 56), (0x2000 + section + 0xfff) / 0x1000 * 0x1000);
    // Initialized data grows by exactly as much as the .idata raw size grew beyond its original
    // 0x200.
    EXPECT_EQ(get32(exe, kOptional + 8), 0x200 + get32(exe, kImportsHeader + 16) - 0x200);
    // Compares .text and the import filler byte for byte; the headers before 0x200 and the song
    // word are left out because the join changes them.
    EXPECT_EQ(exe.substr(0x200, 0x400 + kImportsBytes - 4 - 0x200),
              playerTemplate().substr(0x200, 0x400 + kImportsBytes - 4 - 0x200));
    // What the player unpacks: the stream's size, the timed time (4 rows at 150 BPM and the tail),
    // the caption, the stream.
    const std::vector<uint8_t> songBytes(exe.begin() + 0x400 + kImportsBytes, exe.begin() + 0x400 + kImportsBytes + packed);
    std::vector<uint8_t> place;
    ASSERT_TRUE(songtool::unpackStream(songBytes, place));
    ASSERT_GT(place.size(), kSongPlaceHeaderBytes);
    const std::string unpacked(place.begin(), place.end());
    // The first word of the place header is the length of the stream that follows the header.
    EXPECT_EQ(get32(unpacked, 0), place.size() - kSongPlaceHeaderBytes);
    // The second word is 400 ms for the four rows plus a 3000 ms tail, the same 0:00.4 and 0:03.4
    // that the release text prints.
    EXPECT_EQ(get32(unpacked, 4), 400u + 3000u);
    // The caption is read as a zero-terminated string from byte 8, in the form [group] artist -
    // title.
    EXPECT_EQ(std::string(unpacked.c_str() + 8), "[Crew] K. Lee - Night Ride");
    // rfind with position 0 is a starts-with test; the summary gives the file size against a
    // budget of 32768 bytes.
    EXPECT_EQ(out_.rfind(path("song.exe") + ": " + std::to_string(exe.size()) + " bytes of 32768: program ", 0), 0u)
        << out_;

    // The same song and template give the same bytes; a template that carries a song is refused.
    ASSERT_EQ(run({"exe", path("song.song"), "--template", path("template.exe"), "-o", path("again.exe")}),
              songtool::kExitOk);
    // Joining is deterministic: a second run with the same inputs yields the same bytes.
    EXPECT_EQ(read(path("again.exe")), exe);
    // The song word in song.exe is no longer zero, so that file is not accepted as a template and
    // no song gets joined twice.
    ASSERT_EQ(run({"exe", path("song.song"), "--template", path("song.exe"), "-o", path("twice.exe")}),
              songtool::kExitError);
    EXPECT_EQ(err_, path("song.exe") + ": not a player template: it carries a song already\n");
}

// Each refusal is one line, exit code 2, and no file.
TEST_F(SongExe, RefusalsWriteNothing)
{
    write("template.exe", playerTemplate());
    write("song.song", kSong);
    // This source has no title, artist or group lines.
    write("noheader.song", "song \"s\"\nid 1\ntempo 150\nplaylist\nend\n");
    write("badname.song", "song \"s\"\nid 1\ntempo 150\ntitle \"Caf\\xE9\"\nartist \"A\"\ngroup \"G\"\nplaylist\nend\n");
    // Raw bytes handed over as a stream rather than as source, so no header fields can be found in
    // them.
    write("stream.bin", std::string("\1\0\0", 3) + std::string(40, '\0'));
    // The file starts with MZ, but its e_lfanew at 0x3c is zero and no PE signature follows.
    write("notpe.exe", "MZ" + std::string(100, '\0'));
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::string t = path("template.exe");
    const std::vector<Case> cases = {
        {{"exe", path("song.song"), "--template", path("missing.exe")},
         path("missing.exe") + ": missing player template (build the Windows players, see README.md, or give "
                               "--templates DIR)"},
        {{"exe", path("song.song"), "--templates", path("nowhere")},
         path("nowhere") + "/player.exe: missing player template (build the Windows players, see README.md, or "
                           "give --templates DIR)"},
        {{"exe", path("song.song"), "--template", t, "--limit", "1000"}, ""},
        {{"exe", path("noheader.song"), "--template", t},
         path("noheader.song") +
             ": the song has no header: add title, artist and group to its source (the player's box shows them)"},
        {{"exe", path("badname.song"), "--template", t},
         path("badname.song") + ":4: the title \"Caf\\xE9\" holds a character the box cannot show (only printable ASCII)"},
        {{"exe", path("stream.bin"), "--template", t},
         path("stream.bin") + ": a song stream holds no title, artist or group; give the song's source"},
        {{"exe", path("song.song"), "--template", path("notpe.exe")},
         path("notpe.exe") + ": not a player template: no PE header"},
        {{"exe", path("song.song"), "--template", t, "--limit", "12k"},
         "songtool: --limit takes a number of bytes, not '12k'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // Every case writes to the same out.exe, and the file is checked for absence after each
        // run.
        args.insert(args.end(), {"-o", path("out.exe")});
        EXPECT_EQ(run(args), songtool::kExitError) << args[1];
        if (c.error.empty()) {
            // Over the limit: the size, by how much, and where the bytes go.
            EXPECT_EQ(err_.rfind(path("out.exe") + ": 1536 bytes, 536 over the limit of 1000: program ", 0), 0u) << err_;
            // Exactly one newline, so the breakdown after 'program' stays on the same line.
            EXPECT_EQ(std::count(err_.begin(), err_.end(), '\n'), 1) << err_;
        } else {
            EXPECT_EQ(err_, c.error + "\n");
        }
        EXPECT_FALSE(std::filesystem::exists(path("out.exe"))) << args[1];
    }
}

TEST_F(SongExe, WebWritesThePageForTheSong)
{
    writePage("page");
    write("song.song", kSong);
    ASSERT_EQ(run({"web", path("song.song"), "--page", path("page"), "-o", path("site")}), songtool::kExitOk) << err_;
    // Every marked element is rewritten: title and caption get the caption, the three dd elements
    // get the header fields, and the position gets the song's length.
    EXPECT_EQ(read(path("site/index.html")),
              "<title>[Crew] K. Lee - Night Ride</title><h1 id=\"caption\">[Crew] K. Lee - Night Ride</h1>"
              "<dd id=\"title\">Night Ride</dd><dd id=\"artist\">K. Lee</dd><dd id=\"group\">Crew</dd>"
              "<span id=\"position\">0:00 / 0:00</span>");
    // song_info.js names each instrument slot from the source and points the page at song.bin
    // beside it.
    EXPECT_EQ(read(path("site/song_info.js")),
              "// Generated by songtool web from song.song: the name of each instrument slot, and the song's stream "
              "beside the page.\nexport const instrumentNames = {\n  0: 'lead',\n};\nexport const songFile = 'song.bin';\n");
    ASSERT_EQ(run({"compile", path("song.song"), "-o", path("song.bin")}), songtool::kExitOk);
    // The page's song.bin is the same stream that songtool compile writes.
    EXPECT_EQ(read(path("site/song.bin")), read(path("song.bin")));
    EXPECT_EQ(read(path("site/worklet.js")), "worklet.js");

    // A page template without its module: one line, and no folder.
    std::filesystem::remove(path("page/veltrane.wasm"));
    // With a module missing the run fails before it makes the output folder.
    EXPECT_EQ(run({"web", path("song.song"), "--page", path("page"), "-o", path("none")}), songtool::kExitError);
    EXPECT_EQ(err_, path("page") + "/veltrane.wasm: missing from the web page template (build the page, see README.md, "
                                   "or give --page DIR)\n");
    EXPECT_FALSE(std::filesystem::exists(path("none")));
}

// A release: both players, one pass as FLAC and WAV (the bytes songrender writes for the stream at
// the tick) and the text; the same song and tick give the same files wherever they go.
TEST_F(SongExe, ReleaseWritesPlayersRecordingsAndText)
{
    // Release reads player.exe and timedplayer.exe from --templates; both are the same test
    // template here.
    std::filesystem::create_directories(path("templates"));
    write("templates/player.exe", playerTemplate());
    write("templates/timedplayer.exe", playerTemplate());
    writePage("page");
    write("song.song", kSong);
    std::string out, err;
    ASSERT_EQ(songtool::runRelease({"release", path("song.song"), "-o", path("one"), "--templates", path("templates"),
                                    "--page", path("page")},
                                   out, err),
              songtool::kExitOk)
        << err;
    // The sorted names: two players, both recordings, the text and the web folder, all named
    // night-ride from the title.
    const std::vector<std::string> files = {"night-ride-timed.exe", "night-ride.exe", "night-ride.flac",
                                            "night-ride.txt", "night-ride.wav", "web"};
    std::vector<std::string> names;
    // Lists only the top level of the folder, so web counts as one name.
    for (const auto& entry : std::filesystem::directory_iterator(path("one")))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, files);

    // The release's night-ride.exe must match what exe writes from the same templates folder,
    // which uses player.exe.
    ASSERT_EQ(run({"exe", path("song.song"), "--templates", path("templates"), "-o", path("player.exe")}),
              songtool::kExitOk);
    EXPECT_EQ(read(path("one/night-ride.exe")), read(path("player.exe")));
    ASSERT_EQ(run({"compile", path("song.song"), "-o", path("song.bin")}), songtool::kExitOk);
    for (const char* extension : {".wav", ".flac"}) {
        std::string renderOut, renderErr;
        // Renders the compiled stream at tick 1 in each format; the release's recording must equal
        // that output byte for byte.
        ASSERT_EQ(runSongrender({"--song", path("song.bin"), "--tick", "1", "--out", path(std::string("sr") + extension)},
                                renderOut, renderErr),
                  0)
            << renderErr;
        EXPECT_EQ(read(path(std::string("one/night-ride") + extension)), read(path(std::string("sr") + extension)))
            << extension;
    }
    const std::string text = read(path("one/night-ride.txt"));
    // Each fragment only has to appear somewhere in the text; the loudness figures themselves are
    // not pinned, only the words around them.
    for (const char* line : {"Night Ride\nby K. Lee of Crew\n", "\nCaption     [Crew] K. Lee - Night Ride\n",
                             "\nLength      0:00.4 (4 rows at 150 BPM)\n", "\nTempo       150 BPM\n",
                             " LUFS, range ", " dBTP (EBU R 128, one pass at tick 1)\n",
                             "plays for 0:03.4, then exits", "songtool release song.song -o FOLDER --tick 1\n",
                             "\nPlays on\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    EXPECT_NE(read(path("one/web/song_info.js")).find("export const songFile = 'song.bin';"), std::string::npos);

    ASSERT_EQ(songtool::runRelease({"release", path("song.song"), "-o", path("two"), "--templates", path("templates"),
                                    "--page", path("page")},
                                   out, err),
              songtool::kExitOk);
    // A second release to another folder gives identical files, so nothing in them depends on the
    // output path.
    for (const std::string& file : files) EXPECT_EQ(read(path("two/" + file)), read(path("one/" + file))) << file;
    // The page inside the web folder is compared on its own.
    EXPECT_EQ(read(path("two/web/index.html")), read(path("one/web/index.html")));

    // Without the templates nothing is written, not even the folder.
    err.clear();
    // The missing template is found before any output is made, so the folder three never comes
    // into being.
    EXPECT_EQ(songtool::runRelease({"release", path("song.song"), "-o", path("three"), "--templates", path("none"),
                                    "--page", path("page")},
                                   out, err),
              songtool::kExitError);
    EXPECT_EQ(err, path("none") + "/player.exe: missing player template (build the Windows players, see README.md, or "
                                  "give --templates DIR)\n");
    EXPECT_FALSE(std::filesystem::exists(path("three")));
}

} // namespace
