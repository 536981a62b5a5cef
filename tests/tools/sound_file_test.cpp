// The offline tools' whole-file reads: what they refuse, and running out of memory.
#include "platform/sound_file.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

#include "platform/platform.h"
#include "tests/support/heap_failure.h"
#include "tests/support/songtool_fixture.h"

using SoundFileTest = SongtoolTest;

// Each case starts from a fresh size and reason, so a value left over from an earlier case cannot
// make a later one pass.
TEST_F(SoundFileTest, WholeFileReadsKeepEveryByteAndRefuseWhatTheyCannotHold)
{
    // The eleven-byte length keeps the zero byte in the middle; a read that stopped at a zero, or
    // measured the file as a C string, would return only "song".
    const std::string bytes = std::string("song\0stream", 11);
    struct Case {
        const char* name;
        std::string path;
        uint32_t maxBytes;
        bool reads;
        std::string content;
        const char* reason;
    };
    const Case cases[] = {
        {"a regular file", write("song.bin", bytes), 1024, true, bytes, ""},
        {"an empty file", write("empty.bin", ""), 1024, true, "", ""},
        {"a file past the limit", write("big.bin", bytes), 10, false, "", "is too large for a song stream"},
        {"a directory", directory_.string(), 1024, false, "", "is a directory"},
        {"a missing file", path("missing.bin"), 1024, false, "", "No such file or directory"},
    };
    for (const Case& c : cases) {
        // 12345 is no real file's size, so a successful read that never wrote the size would
        // produce the wrong string. The empty file must bring this down to 0 for its content to
        // compare equal to "".
        uint32_t size = 12345;
        const char* reason = "";
        uint8_t* read = readWholeFile(c.path.c_str(), c.maxBytes, &size, &reason);
        EXPECT_EQ(read != nullptr, c.reads) << c.name;
        // On success the reason must stay the empty string it started as. On refusal it names the
        // cause: the 11-byte file against a 10-byte limit, a directory, or a missing path.
        EXPECT_STREQ(reason, c.reason) << c.name;
        if (read != nullptr) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(read), size), c.content) << c.name;
            heapFree(read);
        }
    }
}

TEST_F(SoundFileTest, WholeFileReadWithoutMemorySaysSo)
{
    HeapRestored restored;
    const std::string file = write("song.bin", "0123456789");
    uint32_t size = 0;
    const char* reason = "";
    // Heap failures are switched back off before the reason is compared, so the check itself runs
    // with working memory.
    failHeapAfter(0);
    EXPECT_EQ(readWholeFile(file.c_str(), 1024, &size, &reason), nullptr);
    failHeapAfter(kHeapNeverFails);
    EXPECT_STREQ(reason, "not enough memory to read it");
}
