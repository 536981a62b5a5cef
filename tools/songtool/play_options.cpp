// The options of `songtool play`: positions, the loop, and the slots to solo or mute.
#include "tools/songtool/play_options.h"

#include <algorithm>
#include <cstdio>

#include "core/constants.h"
#include "core/numeric.h"
#include "engine/song_position.h"
#include "song/song.h"

namespace songtool {

namespace {

// True only for one or more ASCII digits; the m:ss fraction is checked with it because its digits
// are read by hand, not through readNumber.
bool isDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal digits into a number no larger than max.
bool readNumber(std::string_view text, uint32_t max, uint64_t& value)
{
    // Parsed into 32 bits as parseDecimal takes, then widened so callers can do position
    // arithmetic such as the milliseconds of m:ss without overflow.
    uint32_t parsed = 0;
    if (!parseDecimal(text.data(), static_cast<uint32_t>(text.size()), max, parsed)) return false;
    value = parsed;
    return true;
}

// Bars are bounded by this divided by kRowsPerBar, so a bar and beat also names a row no larger
// than it.
constexpr uint64_t kLargestRow = 0xFFFFFF;

} // namespace

// The form follows the separators in order: any colon makes it m:ss, else any dot BAR.BEAT, else
// the whole text must be a row.
bool parsePosition(std::string_view text, SongPosition& position, std::string& error)
{
    const std::string shown(text);
    // Reset first so a failed parse leaves no fields from an earlier call.
    position = SongPosition{};
    const size_t colon = text.find(':');
    const size_t dot = text.find('.');
    uint64_t a = 0;
    uint64_t b = 0;
    if (colon != std::string_view::npos) {
        std::string_view seconds = text.substr(colon + 1);
        std::string_view fraction;
        const size_t point = seconds.find('.');
        if (point != std::string_view::npos) {
            fraction = seconds.substr(point + 1);
            seconds = seconds.substr(0, point);
        }
        // Minutes 0 to 100000, seconds exactly two digits up to 59, and a fraction, if its point
        // is present, of one to three digits: "1:40.25" passes, while "1:5" and "1:40." fail.
        if (!readNumber(text.substr(0, colon), 100000, a) || seconds.size() != 2 || !readNumber(seconds, 59, b) ||
            (point != std::string_view::npos && (fraction.empty() || fraction.size() > 3 || !isDigits(fraction)))) {
            error = "position '" + shown + "' is not m:ss (minutes, two digits of seconds, at most three decimals)";
            return false;
        }
        uint64_t thousandths = 0;
        // Pads the fraction to thousandths: "25" gives 2, 5, 0, so 250, and 1:40.25 becomes (60 +
        // 40) * 1000 + 250 = 100250 ms.
        for (size_t k = 0; k < 3; ++k) thousandths = thousandths * 10 + (k < fraction.size() ? fraction[k] - '0' : 0);
        position.kind = SongPosition::Kind::Time;
        position.milliseconds = (a * 60 + b) * 1000 + thousandths;
        return true;
    }
    if (dot != std::string_view::npos) {
        // Bars and beats both count from 1, so 0 in either is refused; the beat may not exceed
        // kRowsPerBar / kRowsPerBeat.
        if (!readNumber(text.substr(0, dot), kLargestRow / kRowsPerBar, a) || a == 0 ||
            !readNumber(text.substr(dot + 1), kRowsPerBar / kRowsPerBeat, b) || b == 0) {
            error = "position '" + shown + "' is not BAR.BEAT (bars from 1, beats 1 to 4)";
            return false;
        }
        position.kind = SongPosition::Kind::BarBeat;
        // Back to a zero-based row: with 16 rows a bar and 4 a beat, 65.2 gives 64 * 16 + 1 * 4 =
        // 1028.
        position.row = static_cast<uint32_t>((a - 1) * kRowsPerBar + (b - 1) * kRowsPerBeat);
        return true;
    }
    if (!readNumber(text, kLargestRow, a)) {
        error = "position '" + shown + "' is not a row, BAR.BEAT or m:ss";
        return false;
    }
    position.kind = SongPosition::Kind::Row;
    position.row = static_cast<uint32_t>(a);
    return true;
}

// end, the block of the row just past the last, is the first block playback may not start in;
// kNoBlock from blockOfRow is what the messages report as tempo 0.
bool startBlockOf(const SongPosition& position, const Song& song, uint32_t& block, std::string& error)
{
    const uint32_t length = song.lengthInRows();
    const uint32_t end = blockOfRow(song, length);
    if (position.kind == SongPosition::Kind::Time) {
        const uint64_t frames = position.milliseconds * kSampleRate / 1000;
        // Clamped to kNoBlock before narrowing, so a huge time cannot wrap to a small block that
        // would pass the end check.
        block = static_cast<uint32_t>(std::min<uint64_t>(frames / kBlockFrames, kNoBlock));
        if (end == kNoBlock || block >= end) {
            error = "position " + formatTime(position.milliseconds) + " is past the song's end" +
                    (end == kNoBlock ? std::string(" (its tempo is 0)")
                                     : " at " + formatTime(uint64_t(end) * kBlockFrames * 1000 / kSampleRate));
            return false;
        }
        return true;
    }
    // Also catches an empty song, where every row fails; tempo 0 is named only when the song has
    // rows.
    if (position.row >= length || end == kNoBlock) {
        error = "row " + std::to_string(position.row) + " is past the song's end: it has " + std::to_string(length) +
                " rows" + (end == kNoBlock && length != 0 ? " and tempo 0" : "");
        return false;
    }
    block = blockOfRow(song, position.row);
    return true;
}

bool parseLoop(std::string_view text, uint32_t& first, uint32_t& last, std::string& error)
{
    const size_t colon = text.find(':');
    SongPosition from;
    SongPosition to;
    // Exactly one colon is allowed, so neither end can be m:ss; the loop's own message replaces
    // whatever parsePosition wrote.
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos ||
        !parsePosition(text.substr(0, colon), from, error) || !parsePosition(text.substr(colon + 1), to, error) ||
        from.kind == SongPosition::Kind::Time || to.kind == SongPosition::Kind::Time) {
        error = "loop '" + std::string(text) + "' is not FIRST:LAST, each a row or BAR.BEAT";
        return false;
    }
    first = from.row;
    // A bar and beat end runs to the last row of that beat: with 4 rows a beat, "1.1:1.2" gives
    // first 0 and last 4 + 3 = 7.
    last = to.kind == SongPosition::Kind::BarBeat ? to.row + kRowsPerBeat - 1 : to.row;
    if (last < first) {
        error = "loop '" + std::string(text) + "' ends before it starts";
        return false;
    }
    return true;
}

bool parseSlotList(std::string_view text, const SongData& song, uint32_t& slots, std::string& error)
{
    slots = 0;
    size_t start = 0;
    // Running while start is at most the length makes empty text and a trailing comma each yield
    // one empty item, which no name can match.
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = text.substr(start, comma - start);
        uint64_t slot = 0;
        // A number is tried before a name, so an instrument named "3" is reached as slot 3; only
        // slots with non-zero presence match names, and with duplicate names the lowest slot wins.
        if (!readNumber(item, kInstrumentSlots - 1, slot)) {
            const auto named = std::find_if(song.slots.begin(), song.slots.end(), [&](const InstrumentSlot& s) {
                return s.presence != 0 && !item.empty() && s.name == item;
            });
            if (named == song.slots.end()) {
                error = std::string(1, '\'') + std::string(item) + "' is neither a slot 0.." +
                        std::to_string(kInstrumentSlots - 1) + " nor the name of an instrument of the song";
                return false;
            }
            slot = static_cast<uint64_t>(named - song.slots.begin());
        }
        slots |= 1u << slot;
        start = comma + 1;
    }
    return true;
}

bool renderMaskFor(const PlayOptions& options, const SongData& song, uint32_t& mask, std::string& error)
{
    uint32_t solo = 0xFFFFFFFFu;
    uint32_t mute = 0;
    if (!options.solo.empty() && !parseSlotList(options.solo, song, solo, error)) return false;
    if (!options.mute.empty() && !parseSlotList(options.mute, song, mute, error)) return false;
    // Solo starts with every bit set, so without --solo all slots mix, and muting wins: --solo 1,2
    // --mute 2 gives 0b110 & ~0b100 = 0b010.
    mask = solo & ~mute;
    return true;
}

bool parsePlayOptions(const std::vector<std::string>& args, PlayOptions& options, std::string& err)
{
    options = PlayOptions{};
    std::string error;
    for (size_t k = 1; k < args.size(); ++k) {
        const std::string& arg = args[k];
        const bool takesValue = arg == "--from" || arg == "--loop" || arg == "--solo" || arg == "--mute" ||
                                arg == "--tick";
        // The next argument becomes the value even if it starts with '-'; a repeated option keeps
        // its last value.
        if (takesValue && k + 1 == args.size()) {
            err += "songtool: " + arg + " needs a value (see songtool --help)\n";
            return false;
        }
        if (arg == "--from") {
            options.haveFrom = true;
            if (!parsePosition(args[++k], options.from, error)) {
                err += "songtool: --from: " + error + "\n";
                return false;
            }
        } else if (arg == "--loop") {
            options.haveLoop = true;
            if (!parseLoop(args[++k], options.loopFirst, options.loopLast, error)) {
                err += "songtool: --loop: " + error + "\n";
                return false;
            }
        } else if (arg == "--solo") {
            options.solo = args[++k];
        } else if (arg == "--mute") {
            options.mute = args[++k];
        } else if (arg == "--tick") {
            options.haveTick = true;
            uint64_t tick = 0;
            if (!readNumber(args[++k], 0xFFFFFFFFu, tick)) {
                err += "songtool: --tick: '" + args[k] + "' is not a whole number from 0 to 4294967295\n";
                return false;
            }
            options.tick = static_cast<uint32_t>(tick);
        } else if (arg == "--watch") {
            options.watch = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            err += "songtool: unknown option '" + arg + "' for play (see songtool --help)\n";
            return false;
        } else if (!options.song.empty()) {
            err += "songtool: play takes exactly one song (see songtool --help)\n";
            return false;
        } else {
            options.song = arg;
        }
    }
    if (options.song.empty()) {
        err += "songtool: play needs a song source or stream (see songtool --help)\n";
        return false;
    }
    return true;
}

std::string formatTime(uint64_t milliseconds)
{
    char text[32];
    // Adding 50 rounds to tenths: 101250 ms gives 1013 tenths, shown as 1013 / 600 = 1, 101 % 60 =
    // 41 and 3, "1:41.3"; minutes have no upper bound.
    const uint64_t tenths = (milliseconds + 50) / 100;
    std::snprintf(text, sizeof text, "%llu:%02llu.%llu", static_cast<unsigned long long>(tenths / 600),
                  static_cast<unsigned long long>(tenths / 10 % 60), static_cast<unsigned long long>(tenths % 10));
    return text;
}

std::string formatBarBeat(uint32_t row)
{
    // Rows inside a beat are dropped: with 16 rows a bar and 4 a beat, rows 1028 to 1031 all give
    // "65.2".
    return std::to_string(row / kRowsPerBar + 1) + "." + std::to_string(row % kRowsPerBar / kRowsPerBeat + 1);
}

} // namespace songtool
