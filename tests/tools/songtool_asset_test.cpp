// The song the build carries is the compiled song source, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "song/embedded_song.h"
#include "tools/songtool/song_binary.h"
#include "tools/songtool/song_source.h"

namespace {

TEST(EmbeddedSongAsset, EqualsTheCompiledSongSource)
{
    // VELTRANE_SOURCE_DIR is a macro not defined in this file. The path names the song source
    // whose compiled form the embedded bytes must equal.
    const std::string path = std::string(VELTRANE_SOURCE_DIR) + "/song/veltrane3.song";
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr) << path;
    std::string text;
    // The source is read as raw bytes in 4096-byte chunks until fread returns 0.
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);

    songtool::SongData song;
    std::vector<std::string> errors;
    // Parsing must succeed; on failure only the first error is printed. The embedded array must
    // then equal the freshly encoded stream exactly, so a source edit that is not carried into the
    // embedded song fails here.
    ASSERT_TRUE(songtool::parseSource(text, path, song, errors)) << (errors.empty() ? "" : errors[0]);
    const std::vector<uint8_t> expected = songtool::encodeStream(song);
    const std::vector<uint8_t> embedded(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize);
    EXPECT_EQ(embedded, expected);
}

} // namespace
