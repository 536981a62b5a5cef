// The packed song: packing and unpacking give back every byte, and bad packed bytes are refused
// without a read or write outside the buffers.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "song/embedded_song.h"
#include "pack/unpack.h"
#include "tools/songtool/song_pack.h"
#include "tools/songtool/songtool_cli.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened yields an empty vector, because the
// stream reads nothing.
std::vector<uint8_t> readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The result of one unpack: ok is the verdict of unpackBytes, and bytes stays empty on a refusal.
struct Unpacked {
    bool ok;
    std::vector<uint8_t> bytes; // the first `size` bytes of the output on success
};

// Unpacks from and into heap blocks of exactly the given sizes, so that AddressSanitizer sees any
// access outside them. The output past `claimed` (the size in the header) is filled with a mark
// that must survive: the unpacker writes nothing beyond the size it is unpacking to.
Unpacked unpackExact(const std::vector<uint8_t>& packed, size_t packedSize, uint32_t capacity)
{
    // One state object, made on the first call and reused by every later call, so each unpack
    // starts with whatever the previous call left in it.
    static auto state = std::make_unique<UnpackState>();
    // The input is copied into a block of exactly packedSize bytes, so a shorter length cuts the
    // buffer itself and not just the count.
    std::unique_ptr<uint8_t[]> in(new uint8_t[packedSize]);
    std::copy(packed.begin(), packed.begin() + packedSize, in.get());
    std::unique_ptr<uint8_t[]> out(new uint8_t[capacity]);
    constexpr uint8_t kMark = 0xA5;
    // Every output byte starts as the mark; the bytes at or past claimed must still hold it
    // afterwards.
    std::fill(out.get(), out.get() + capacity, kMark);
    // A sentinel value: a refusal must leave size untouched, which is checked below.
    uint32_t size = 0xDEADBEEF;
    const bool ok = unpackBytes(in.get(), static_cast<uint32_t>(packedSize), out.get(), capacity, size, *state);
    if (packedSize >= 4) {
        // The size is the first four bytes, little-endian; packed[3] is widened first because a
        // byte of 0x80 or more shifted left by 24 as an int would overflow.
        const uint32_t claimed = packed[0] | (packed[1] << 8) | (packed[2] << 16) | (uint32_t(packed[3]) << 24);
        // When claimed is at least capacity the loop does not run, which also covers damaged
        // sizes.
        for (uint32_t k = claimed; k < capacity; ++k) {
            if (out[k] != kMark) {
                ADD_FAILURE() << "wrote at " << k << ", past the " << claimed << " bytes it unpacks";
                break;
            }
        }
    }
    // The mark check above runs for refusals too, so a refused unpack must not write past claimed
    // either.
    if (!ok) {
        EXPECT_EQ(size, 0xDEADBEEFu) << "a refusal leaves the size alone";
        return {false, {}};
    }
    EXPECT_LE(size, capacity);
    return {true, std::vector<uint8_t>(out.get(), out.get() + size)};
}

// Uses the whole vector as the input.
Unpacked unpackExact(const std::vector<uint8_t>& packed, uint32_t capacity)
{
    return unpackExact(packed, packed.size(), capacity);
}

// Packs quickly, unpacks into exactly the right room and compares.
void expectRoundTrip(const std::vector<uint8_t>& bytes, const std::string& name, std::vector<uint8_t>* packedOut = nullptr)
{
    // Quick mode is used for every round trip in this file.
    const std::vector<uint8_t> packed = songtool::packStream(bytes, songtool::kPackQuick);
    // The room given is exactly the original size, the tightest room that must still succeed.
    const Unpacked back = unpackExact(packed, static_cast<uint32_t>(bytes.size()));
    ASSERT_TRUE(back.ok) << name;
    EXPECT_TRUE(back.bytes == bytes) << name << ": the unpacked bytes differ";
    if (!bytes.empty()) {
        // One byte less room must be refused; an empty input has no smaller room to try.
        EXPECT_FALSE(unpackExact(packed, static_cast<uint32_t>(bytes.size() - 1)).ok) << name << ": one byte short of room";
    }
    if (packedOut != nullptr)
        *packedOut = packed;
}

// A copy of the song built into the program, kEmbeddedSongSize bytes long.
std::vector<uint8_t> embeddedSong() { return {kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize}; }

TEST(PackedSong, EveryFuzzCorpusStreamComesBackExactly)
{
    size_t streams = 0;
    // VELTRANE_SOURCE_DIR points at the source tree, and every file in the corpus folder is taken
    // as a stream.
    for (const auto& entry : fs::directory_iterator(fs::path(VELTRANE_SOURCE_DIR) / "tests/fuzz/corpus")) {
        expectRoundTrip(readFile(entry.path()), entry.path().filename().string());
        ++streams;
    }
    // Stops the test from passing when the folder holds no files.
    EXPECT_GT(streams, 0u) << "no corpus found";
}

TEST(PackedSong, TheEmbeddedSongComesBackExactlyAtASixteenthOfItsSize)
{
    const std::vector<uint8_t> song = embeddedSong();
    std::vector<uint8_t> packed;
    expectRoundTrip(song, "embedded song", &packed);
    // The packed size times 16 must be below the song's size, a ratio better than 16 to 1.
    EXPECT_LT(packed.size() * 16, song.size()) << "packed to " << packed.size() << " bytes";
}

TEST(PackedSong, EdgeCasesComeBackExactly)
{
    // A fixed seed keeps the noise, and so the packed sizes, the same on every run.
    std::mt19937 random(15);
    auto noise = [&](size_t n) {
        std::vector<uint8_t> bytes(n);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        return bytes;
    };
    // Makes n bytes of unit repeated, cut off at n.
    auto repeated = [](const std::string& unit, size_t n) {
        std::vector<uint8_t> bytes(n);
        for (size_t k = 0; k < n; ++k) bytes[k] = static_cast<uint8_t>(unit[k % unit.size()]);
        return bytes;
    };
    // The bytes 0 to 255, four times over.
    std::vector<uint8_t> everyValue(1024);
    for (size_t k = 0; k < everyValue.size(); ++k) everyValue[k] = static_cast<uint8_t>(k);
    // 500 bytes of 0xff, then 500 of noise; the 600-byte bound below allows the noise half about
    // its own size plus 100.
    std::vector<uint8_t> runThenNoise = repeated("\xff", 500);
    const std::vector<uint8_t> tail = noise(500);
    runThenNoise.insert(runThenNoise.end(), tail.begin(), tail.end());

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // Each bound counts the 8 fixed bytes: empty packs to at most 8, one byte to at most 9,
        // and noise to at most 4096 + 409.
        size_t maxPacked; // header and coder flush are 8 bytes
    };
    const Case cases[] = {
        {"empty", {}, 8},
        {"one byte", {0x42}, 9},
        {"two equal bytes", {7, 7}, 10},
        {"incompressible noise", noise(4096), 4096 + 4096 / 10},
        {"64 KiB of zeros", repeated(std::string(1, '\0'), 65536), 24},
        {"a two-byte unit 100000 times", repeated("ab", 200000), 32},
        {"a five-byte event 10000 times", repeated(std::string("\0\xff\xff\0\0", 5), 50000), 32},
        {"every byte value, four times", everyValue, 300},
        {"a run, then noise", runThenNoise, 600},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> packed;
        expectRoundTrip(c.bytes, c.name, &packed);
        EXPECT_LE(packed.size(), c.maxPacked) << c.name;
    }
}

// Every prefix shorter than the packed song is refused, and so is one extra trailing zero; only
// the exact bytes unpack.
TEST(PackedSong, EveryCutOfThePackedSongIsRefused)
{
    const std::vector<uint8_t> song = embeddedSong();
    const std::vector<uint8_t> packed = songtool::packStream(song, songtool::kPackQuick);
    for (size_t length = 0; length < packed.size(); ++length)
        ASSERT_FALSE(unpackExact(packed, length, static_cast<uint32_t>(song.size())).ok) << "cut to " << length;
    std::vector<uint8_t> longer = packed;
    longer.push_back(0);
    EXPECT_FALSE(unpackExact(longer, static_cast<uint32_t>(song.size())).ok) << "a byte too many";
    EXPECT_TRUE(unpackExact(packed, static_cast<uint32_t>(song.size())).ok);
}

// A damaged byte either changes nothing the unpacker decides (the song comes out whole) or is
// refused; it never yields different bytes and never reaches outside the buffers.
TEST(PackedSong, DamagedBytesGiveTheSongOrARefusal)
{
    const std::vector<uint8_t> song = embeddedSong();
    const std::vector<uint8_t> packed = songtool::packStream(song, songtool::kPackQuick);
    std::mt19937 random(2024);
    uint32_t refused = 0;
    constexpr uint32_t kTrials = 3000;
    for (uint32_t trial = 0; trial < kTrials; ++trial) {
        std::vector<uint8_t> damaged = packed;
        // One, two or three bytes are changed, in turn.
        const uint32_t changes = 1 + trial % 3;
        for (uint32_t k = 0; k < changes; ++k)
            damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1 + random() % 255);
        // Room for a little more than the song, so that a damaged size can still be tried.
        const Unpacked back = unpackExact(damaged, static_cast<uint32_t>(song.size() + 64));
        // An accepted unpack must give the exact song; any other output fails at once.
        if (back.ok)
            ASSERT_TRUE(back.bytes == song) << "trial " << trial << " unpacked to other bytes";
        else
            ++refused;
    }
    // More than 2700 of the 3000 trials must be refused.
    EXPECT_GT(refused, kTrials * 9 / 10);
}

// A literal token carries its byte and a length of 1.
PackedToken literal(char c) { return {PackedLiteral, static_cast<uint8_t>(c), 1, 0, 0}; }
// A match copies length bytes from distance bytes back in the output.
PackedToken match(uint32_t length, uint32_t distance) { return {PackedMatch, 0, length, 0, distance}; }
// A repeat copies length bytes with an earlier distance picked by index; index 0 after match(6, 2)
// reuses 2, as the ababababab check shows.
PackedToken repeat(uint32_t index, uint32_t length) { return {PackedRepeat, 0, length, index, 0}; }

TEST(PackedSong, RefusesWhatItCannotFollow)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> packed;
        uint32_t capacity;
        bool ok;
    };
    // ab, then match(6, 2) copies from two back over bytes it is writing itself, giving abababab;
    // repeat(0, 2) adds ab again, ten bytes in all.
    const std::vector<uint8_t> good = songtool::packTokens(10, {literal('a'), literal('b'), match(6, 2), repeat(0, 2)});
    std::vector<uint8_t> biggerHeader = good;
    // Raises the low byte of the size from 10 to 11, so the header claims one byte more than the
    // tokens make.
    biggerHeader[0] = 11;
    const Case cases[] = {
        {"literals, a match over itself and a repeat", good, 10, true},
        {"room for one byte less", good, 9, false},
        {"a size one larger than the tokens make", biggerHeader, 11, false},
        {"a match before the start", songtool::packTokens(4, {match(4, 1)}), 4, false},
        {"a match from before the start", songtool::packTokens(6, {literal('a'), match(5, 2)}), 6, false},
        {"a repeat of the initial distance at the start", songtool::packTokens(2, {repeat(0, 2)}), 2, false},
        {"a match past the end", songtool::packTokens(4, {literal('a'), match(10, 1)}), 4, false},
        {"a match length that wraps to zero", songtool::packTokens(4, {literal('a'), match(0, 1)}), 4, false},
        {"a size of 4 GiB", songtool::packTokens(0xFFFFFFFFu, {literal('a')}), 1 << 16, false},
        {"three bytes", {0, 0, 0}, 16, false},
        {"nothing", {}, 16, false},
        {"only a header", {1, 0, 0, 0}, 16, false},
        {"an empty stream", songtool::packStream({}), 0, true},
    };
    for (const Case& c : cases) {
        const Unpacked back = unpackExact(c.packed, c.capacity);
        EXPECT_EQ(back.ok, c.ok) << c.name;
        // Only the good case, which is accepted with capacity 10, has its bytes checked.
        if (c.ok && back.ok && c.capacity == 10) {
            EXPECT_EQ(std::string(back.bytes.begin(), back.bytes.end()), "ababababab");
        }
    }
}

// Runs songtool in a fresh temporary folder per test, named after the test and removed before and
// after it.
class SongtoolPackCli : public testing::Test {
protected:
    void SetUp() override
    {
        directory_ = fs::path(testing::TempDir()) /
                     ("songtool_pack_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Leftovers from an earlier run are removed so that the checks for absent files hold.
        fs::remove_all(directory_);
        fs::create_directories(directory_);
    }
    void TearDown() override { fs::remove_all(directory_); }

    std::string path(const std::string& name) const { return (directory_ / name).string(); }

    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        // The temporary ofstream is flushed and closed at the end of the statement, before the
        // path is returned for reading.
        std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path(name);
    }

    // out_ and err_ are cleared so each check sees only this run's text.
    int run(const std::vector<std::string>& args)
    {
        out_.clear();
        err_.clear();
        return songtool::runSongtool(args, out_, err_);
    }

    fs::path directory_;
    std::string out_, err_;
};

TEST_F(SongtoolPackCli, PackAndUnpackGiveTheFileBack)
{
    // The first 3000 bytes of the embedded song, packed as plain bytes that need not form a whole
    // song.
    const std::vector<uint8_t> bytes(kEmbeddedSong, kEmbeddedSong + 3000);
    const std::string input = write("a.bin", bytes);
    ASSERT_EQ(run({"pack", input, "-o", path("a.packed")}), songtool::kExitOk) << err_;
    const std::vector<uint8_t> packed = readFile(path("a.packed"));
    EXPECT_EQ(out_, input + ": " + std::to_string(bytes.size()) + " bytes packed to " + std::to_string(packed.size()) + "\n");
    ASSERT_EQ(run({"unpack", path("a.packed"), "-o", path("b.bin")}), songtool::kExitOk) << err_;
    // A successful unpack prints nothing.
    EXPECT_EQ(out_, "");
    EXPECT_TRUE(readFile(path("b.bin")) == bytes);
}

TEST_F(SongtoolPackCli, CompilePackedWritesACArrayWithBothSizes)
{
    const std::string source = path("s.song");
    const std::string text = "song \"New song\"\nid 1\ntempo 155\n\nplaylist\nend\n";
    write("s.song", std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_EQ(run({"compile", source, "--packed", "-o", path("s.packed")}), songtool::kExitOk) << err_;
    ASSERT_EQ(run({"unpack", path("s.packed"), "-o", path("s.bin")}), songtool::kExitOk) << err_;
    const std::vector<uint8_t> stream = readFile(path("s.bin"));
    ASSERT_EQ(run({"compile", source, "-o", path("plain.bin")}), songtool::kExitOk) << err_;
    // compile --packed unpacks to the very stream that plain compile writes.
    EXPECT_TRUE(stream == readFile(path("plain.bin")));

    ASSERT_EQ(run({"compile", source, "--packed", "--c-array", "-o", path("s.cpp")}), songtool::kExitOk) << err_;
    const std::vector<uint8_t> cpp = readFile(path("s.cpp"));
    const std::string generated(cpp.begin(), cpp.end());
    // A starts-with check on the head of the generated file, up to its first array entry.
    EXPECT_EQ(generated.rfind("// Generated by songtool from " + source + "; edit the song source, not this file.\n"
                              "#include \"song/embedded_packed_song.h\"\n\nconst uint8_t kPackedSong[] = {\n    ",
                              0),
              0u)
        << generated;
    // kUnpackedSongSize must equal the size of the unpacked stream.
    EXPECT_NE(generated.find("};\nconst uint32_t kPackedSongSize = sizeof(kPackedSong);\n"
                             "const uint32_t kUnpackedSongSize = " + std::to_string(stream.size()) + ";\n"),
              std::string::npos)
        << generated;
}

// The numbers between the first "{" after `after` and its "}", as bytes.
std::vector<uint8_t> arrayBytes(const std::string& text, const std::string& after)
{
    std::vector<uint8_t> bytes;
    // Searches for the first { at or after where after first appears, then for the first } after
    // that.
    const size_t open = text.find('{', text.find(after));
    const size_t close = text.find('}', open);
    std::string number;
    // Each run of decimal digits becomes one byte once a non-digit ends it; commas, spaces and
    // newlines only separate the numbers.
    for (size_t i = open + 1; i < close; ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            number += text[i];
        } else if (!number.empty()) {
            bytes.push_back(static_cast<uint8_t>(std::stoi(number)));
            number.clear();
        }
    }
    return bytes;
}

TEST_F(SongtoolPackCli, CompileCHeaderHoldsThePackedStreamAndTheInstrumentNames)
{
    const std::string source = path("s.song");
    const std::string text = "song \"New song\"\nid 1\ntempo 155\n\ninstrument 2 \"kick\"\n  OscVolume 100\nend\n"
                             "instrument 5 \"say \\\"hi\\\"\"\n  OscVolume 90\nend\n\nplaylist\nend\n";
    write("s.song", std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_EQ(run({"compile", source, "-o", path("plain.bin")}), songtool::kExitOk) << err_;
    ASSERT_EQ(run({"compile", source, "--c-header", "--name", "intro", "-o", path("s.h")}), songtool::kExitOk) << err_;
    const std::vector<uint8_t> header = readFile(path("s.h"));
    const std::string generated(header.begin(), header.end());
    // The include guard is the --name value uppercased, with a fixed suffix.
    EXPECT_NE(generated.find("#ifndef INTRO_VELTRANE_SONG_H\n"), std::string::npos) << generated;
    EXPECT_NE(generated.find("static const size_t intro_size = sizeof intro_data;\n"), std::string::npos) << generated;
    std::vector<uint8_t> stream;
    // The intro_data array holds a packed stream, and it must unpack to the plain compile's bytes.
    ASSERT_TRUE(songtool::unpackStream(arrayBytes(generated, "intro_data[]"), stream));
    EXPECT_TRUE(stream == readFile(path("plain.bin")));
    // The array has one entry per slot, 32 in all, and slots without an instrument are NULL.
    const size_t names = generated.find("static const char* const intro_instrument_names[32] = {\n");
    ASSERT_NE(names, std::string::npos) << generated;
    // The entries must start right after the opening line: kick at slot 2, and at slot 5 the
    // quoted name with its quotes written as the octal escape \042.
    EXPECT_EQ(generated.substr(names).find("    NULL,\n    NULL,\n    \"kick\",\n    NULL,\n    NULL,\n"
                                           "    \"say \\042hi\\042\",\n    NULL,\n"),
              generated.substr(names).find('\n') + 1)
        << generated;

    struct Refusal {
        std::vector<std::string> args;
        std::string error;
    };
    // Each bad command line gives one fixed error and writes no x.h.
    const Refusal refusals[] = {
        {{"compile", source, "--c-header", "--packed", "-o", path("x.h")},
         "songtool: --c-header writes the packed stream itself and excludes --c-array, --packed and --player\n"},
        {{"compile", source, "--c-header", "--name", "2nd", "-o", path("x.h")},
         "songtool: --name needs a C identifier (letters, digits and _, not first a digit)\n"},
        {{"compile", source, "--c-header", "-o", path("x.h"), "--name"},
         "songtool: --name needs a C identifier (letters, digits and _, not first a digit)\n"},
    };
    for (const Refusal& r : refusals) {
        EXPECT_EQ(run(r.args), songtool::kExitError);
        EXPECT_EQ(err_, r.error);
        EXPECT_FALSE(fs::exists(path("x.h")));
    }
}

TEST_F(SongtoolPackCli, UnpackRefusesOtherFilesWithOneLine)
{
    // The header claims 9 bytes, but only three follow it.
    const std::string input = write("not.packed", {9, 0, 0, 0, 1, 2, 3});
    EXPECT_EQ(run({"unpack", input, "-o", path("out.bin")}), songtool::kExitError);
    EXPECT_EQ(err_, input + ": not a packed file, or a cut or damaged one\n");
    EXPECT_FALSE(fs::exists(path("out.bin")));
    // pack takes no --packed option; the error names the unknown option together with the command.
    EXPECT_EQ(run({"pack", input, "--packed", "-o", path("x")}), songtool::kExitError);
    EXPECT_EQ(err_, "songtool: unknown option '--packed' for pack (see songtool --help)\n");
}

} // namespace
