// Reading the song source text into a song: words, cells and blocks, checked line by line.
#include "tools/songtool/song_source.h"

#include <algorithm>
#include <cstdio>

#include "params/parameters.h"
#include "tools/songtool/song_header.h"
#include "tools/songtool/song_source_notes.h"

namespace songtool {

namespace {

constexpr uint32_t kHighestNoteByte = 127; // byte 128 is the note-off

// Words that start a top-level line; one of these at the start of a line inside an open block
// closes that block, which is then reported as missing its 'end'. The word 'end' is not among
// them, since blocks use it to close.
const char* const kTopKeywords[] = {"song",    "id",      "tempo",    "title",   "artist", "group",
                                    "timed",   "instrument", "pattern", "playlist", "trailer"};

bool isTopKeyword(const std::string& word)
{
    // A linear search over the keyword list.
    return std::find_if(std::begin(kTopKeywords), std::end(kTopKeywords),
                        [&](const char* k) { return word == k; }) != std::end(kTopKeywords);
}

// One piece of a source line; quoted tells a string from a bare word, so that "end" in quotes is
// never taken for the keyword.
struct Token {
    std::string text;
    // Raw cells keep their brackets in text and stay unquoted; parseCell recognises them by the
    // leading '['.
    bool quoted = false;
};

// An echoed token is cut to this many bytes, so that a line of a megabyte does not come back whole.
constexpr size_t kShownTokenBytes = 40;

std::string shown(std::string_view token)
{
    // Tokens up to 40 bytes come back whole; a longer one keeps its first 40 bytes followed by
    // "...".
    if (token.size() <= kShownTokenBytes) return std::string(token);
    return std::string(token.substr(0, kShownTokenBytes)) + "...";
}

// Control bytes and bytes past ASCII as \xNN, so that an error stays one plain line on any terminal.
std::string escaped(std::string_view text)
{
    std::string plain;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Only 0x20 to 0x7E pass through unchanged, so a tab or a UTF-8 byte becomes, for example,
        // \x09 or \xC3.
        if (b >= 0x20 && b < 0x7f) {
            plain += c;
        } else {
            // Four characters for \xNN plus the terminating NUL.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            plain += hex;
        }
    }
    return plain;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 marks a character that is not a hex digit; callers test for >= 0.
    return -1;
}

// '\r' counts as a space, so a line ending in CRLF reads the same as one ending in LF.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Splits a line into words, quoted strings and bracketed raw cells. A '#' starts a comment only
// where a word could start, so the sharp in "C#4" is part of the note.
bool tokenize(std::string_view line, std::vector<Token>& tokens, std::string& error)
{
    tokens.clear();
    size_t i = 0;
    while (true) {
        while (i < line.size() && isSpace(line[i])) ++i;
        // A '#' is tested only here, where a token would start; inside a word it falls through to
        // the word loop below.
        if (i == line.size() || line[i] == '#') return true;
        Token token;
        if (line[i] == '"') {
            token.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    token.text += c;
                    continue;
                }
                // A backslash at the very end of the line leaves closed false, so the string is
                // reported as not closed.
                if (i == line.size()) break;
                char e = line[i++];
                if (e == '"' || e == '\\') {
                    token.text += e;
                } else if (e == 'x' && i + 1 < line.size() && hexDigit(line[i]) >= 0 &&
                           hexDigit(line[i + 1]) >= 0) {
                    token.text += static_cast<char>(hexDigit(line[i]) * 16 + hexDigit(line[i + 1]));
                    i += 2;
                } else {
                    error = "unknown escape '\\" + escaped(std::string_view(&e, 1)) +
                            "' in a string (use \\\", \\\\ or \\xNN with two hex digits)";
                    return false;
                }
            }
            if (!closed) {
                error = "string is not closed with '\"'";
                return false;
            }
            // Rejects text glued to a string, such as "a"b; only a space, a comment or the end of
            // the line may follow.
            if (i < line.size() && !isSpace(line[i]) && line[i] != '#') {
                error = "a space must follow the closing '\"' of a string";
                return false;
            }
        } else if (line[i] == '[') {
            // A raw cell runs to the first ']' and may hold spaces; brackets do not nest.
            size_t close = line.find(']', i);
            if (close == std::string_view::npos) {
                error = "raw cell '" + shown(line.substr(i)) + "' is not closed with ']'";
                return false;
            }
            token.text = std::string(line.substr(i, close + 1 - i));
            i = close + 1;
        } else {
            while (i < line.size() && !isSpace(line[i])) token.text += line[i++];
        }
        tokens.push_back(std::move(token));
    }
}

// Decimal digits only, no sign; the message names what the number is for.
bool parseNumber(const Token& token, uint64_t max, const std::string& what, uint32_t& value,
                 std::string& error)
{
    const std::string& t = token.text;
    // A quoted token is never a number, even "12" in quotes, and signs or spaces make the token
    // fail.
    if (token.quoted || t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        error = what + " '" + shown(t) + "' is not a decimal number";
        return false;
    }
    // Leading zeros aside, more than ten digits is beyond any field.
    size_t first = std::min(t.find_first_not_of('0'), t.size());
    // Ten significant digits at most reach 9999999999, which stoull reads without overflow; longer
    // ones become UINT64_MAX so the range check below always fails. Example: "00000000000042" has
    // 14 characters and 2 significant digits, and reads as 42.
    uint64_t v = t.size() - first > 10 ? UINT64_MAX : std::stoull(t);
    if (v > max) {
        error = what + " " + t + " is out of range 0.." + std::to_string(max);
        return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

// Linear search over the parameter table; -1 when the name is none of them.
int parameterIndex(const std::string& name)
{
    for (uint32_t i = 0; i < kParameterCount; ++i) {
        if (name == kParameterInfo[i].name) return static_cast<int>(i);
    }
    return -1;
}

// Parses one cell starting at tokens[i]; advances i past it.
bool parseCell(const std::vector<Token>& tokens, size_t& i, Cell& cell, std::string& error)
{
    // Precondition: i < tokens.size(). A note consumes two tokens (the note and its slot); every
    // other cell consumes one.
    const Token& token = tokens[i++];
    // The default cell is what "..." stands for, so it returns as soon as it is reset.
    cell = Cell{};
    if (token.quoted) {
        error = std::string("'") + shown(token.text) + "' in quotes is not a cell";
        return false;
    }
    const std::string& t = token.text;
    if (t == "...") return true;
    if (t == "OFF") {
        cell.note = kNoteOffByte;
        return true;
    }
    // front() is safe here because unquoted tokens from tokenize are never empty.
    if (t.front() == '[') {
        std::vector<Token> inner;
        std::string ignored;
        // The brackets are stripped and the inside is split like a line, so "[61 2 100 0 0]" gives
        // five words. A tokenize error fails through the ignored check instead of being returned.
        tokenize(std::string_view(t).substr(1, t.size() - 2), inner, ignored);
        uint32_t bytes[5];
        bool ok = inner.size() == 5 && !ignored.size();
        for (size_t k = 0; ok && k < 5; ++k) {
            std::string unused;
            // The per-byte message is dropped; one message for the whole cell is built below
            // instead.
            ok = !inner[k].quoted && parseNumber(inner[k], 255, "", bytes[k], unused);
        }
        if (!ok) {
            error = "raw cell '" + shown(t) + "' needs five decimal bytes 0..255 (note instrument velocity value controller)";
            return false;
        }
        cell = Cell{static_cast<uint8_t>(bytes[0]), static_cast<uint8_t>(bytes[1]), static_cast<uint8_t>(bytes[2]),
                    static_cast<uint8_t>(bytes[3]), static_cast<uint8_t>(bytes[4])};
        return true;
    }
    uint32_t note = 0;
    if (!parseNoteName(t, note)) {
        error = "note '" + shown(t) + "' is not a note name";
        return false;
    }
    // Note bytes are the note plus one, so notes 0 to 126 fill bytes 1 to 127; note 127 (G-9) or
    // higher would land on byte 128 or beyond.
    if (note + 1 > kHighestNoteByte) {
        error = "note '" + t + "' is above " + noteName(kHighestNoteByte - 1) +
                ", the highest note (a higher byte would read as a note-off)";
        return false;
    }
    if (i == tokens.size()) {
        error = "note '" + shown(t) + "' needs an instrument slot after it";
        return false;
    }
    const Token& slotToken = tokens[i];
    // The slot must start with a digit before parseNumber runs, so that "C-4 ..." names the token
    // it found rather than reporting a bad number.
    if (slotToken.quoted || slotToken.text.empty() || slotToken.text[0] < '0' || slotToken.text[0] > '9') {
        error = "note '" + shown(t) + "' needs an instrument slot after it, found '" + shown(slotToken.text) + "'";
        return false;
    }
    ++i;
    uint32_t slot = 0;
    if (!parseNumber(slotToken, kSlotCount - 1, "instrument slot", slot, error)) return false;
    // Stored one above the note number: C-4, note 60, becomes byte 61.
    cell.note = static_cast<uint8_t>(note + 1);
    cell.instrument = static_cast<uint8_t>(slot);
    return true;
}

// Skip swallows the lines of a block whose header was wrong, so they do not add errors of their own.
enum class Block { None, Instrument, Pattern, Playlist, Skip };

std::string count(size_t n, const char* noun)
{
    // "1 row", "2 rows", "0 rows".
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// Reads the text line by line through a block state: top lines open instrument, pattern or
// playlist blocks, and later lines go to the open block until 'end'. The *Line_ fields hold the
// line of first appearance, 0 meaning not seen, which works because lines are numbered from 1.
// Errors are collected and parsing goes on, so one pass reports all of them.
class SourceParser {
public:
    // instrumentOnly: the text is one instrument block and nothing else, as a plugin keeps its sound.
    SourceParser(std::string_view fileName, SongData& song, std::vector<std::string>& errors,
                 bool instrumentOnly = false)
        : fileName_(fileName), song_(song), errors_(errors), instrumentOnly_(instrumentOnly)
    {
    }

    void parse(std::string_view text)
    {
        // The song is reset before reading, so the caller's song is overwritten even when parsing
        // fails.
        song_ = SongData{};
        song_.namesFromSource = true;
        size_t start = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0; // a UTF-8 byte order mark
        uint32_t line = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            ++line;
            parseLine(line, text.substr(start, end - start));
            // A final '\n' ends the loop without counting an empty extra line.
            start = end + 1;
        }
        // Must come before finish, so that an unclosed block is reported before the whole-file
        // checks.
        closeOpenBlock();
        finish();
    }

private:
    void fail(uint32_t line, const std::string& message)
    {
        if (line == 0) {
            errors_.push_back(fileName_ + ": " + escaped(message));
        } else {
            // The whole message is escaped, so any echoed token with control or non-ASCII bytes
            // still keeps the error on one line.
            errors_.push_back(fileName_ + ":" + std::to_string(line) + ": " + escaped(message));
        }
    }

    void parseLine(uint32_t line, std::string_view text)
    {
        std::string error;
        // tokens_ is reused from line to line and cleared by tokenize.
        if (!tokenize(text, tokens_, error)) {
            fail(line, error);
            // Count the broken line as the row it stood for, so the rows after it do not fail too.
            if (block_ == Block::Pattern) ++nextRow_;
            return;
        }
        // Blank lines and lines that hold only a comment are skipped in every block state.
        if (tokens_.empty()) return;
        const Token& first = tokens_[0];
        // Closing here reports the block's missing 'end', and the keyword line is then read as a
        // top line.
        if (block_ != Block::None && !first.quoted && isTopKeyword(first.text)) {
            closeOpenBlock();
        }
        switch (block_) {
        case Block::None: topLine(line); break;
        case Block::Instrument: instrumentLine(line); break;
        case Block::Pattern: patternLine(line); break;
        case Block::Playlist: playlistLine(line); break;
        case Block::Skip:
            // A skipped block ends at its own 'end', or earlier at a top keyword through
            // closeOpenBlock, which reports nothing for Skip.
            if (tokens_.size() == 1 && tokens_[0].text == "end") block_ = Block::None;
            break;
        }
    }

    // A block left open is reported where it began.
    void closeOpenBlock()
    {
        switch (block_) {
        case Block::None:
        case Block::Skip: break;
        case Block::Instrument: fail(blockLine_, "instrument " + std::to_string(slot_) + " has no 'end'"); break;
        case Block::Pattern:
            // back() is safe because the Pattern state is only entered right after a pattern is
            // pushed.
            fail(blockLine_, "pattern " + std::to_string(song_.patterns.back().id) + " has no 'end'");
            break;
        case Block::Playlist: fail(blockLine_, "playlist has no 'end'"); break;
        }
        block_ = Block::None;
    }

    bool once(uint32_t line, uint32_t& firstLine, const std::string& what)
    {
        // Only the first occurrence is stored; every later one is reported against the line of the
        // first.
        if (firstLine != 0) {
            fail(line, what + " is given twice (first on line " + std::to_string(firstLine) + ")");
            return false;
        }
        firstLine = line;
        return true;
    }

    bool expectCount(uint32_t line, size_t count, const std::string& form)
    {
        if (tokens_.size() != count) {
            fail(line, "expected '" + form + "'");
            return false;
        }
        return true;
    }

    bool number(uint32_t line, size_t index, uint64_t max, const std::string& what, uint32_t& value,
                const char* why = "")
    {
        std::string error;
        if (!parseNumber(tokens_[index], max, what, value, error)) {
            // why is appended to the number error, for example the note that a playlist entry
            // holds one byte.
            fail(line, error + why);
            return false;
        }
        return true;
    }

    void topLine(uint32_t line)
    {
        // A quoted first token becomes an empty keyword, which matches nothing and reaches the
        // unknown-keyword error.
        const std::string keyword = tokens_[0].quoted ? std::string() : tokens_[0].text;
        if (instrumentOnly_ && keyword != "instrument") {
            fail(line, "'" + shown(tokens_[0].text) + "' outside the instrument block (expected one 'instrument' block alone)");
            return;
        }
        if (keyword == "song") {
            if (!expectCount(line, 2, "song \"NAME\"")) return;
            if (!tokens_[1].quoted) {
                fail(line, "the song name must be in double quotes");
                return;
            }
            if (tokens_[1].text.size() > 0xffff) {
                fail(line, "the song name is longer than 65535 bytes");
                return;
            }
            // All checks on the song name come before once, so a wrong song line is not counted as
            // given and finish also reports the name as missing.
            if (once(line, nameLine_, "song name")) song_.name = tokens_[1].text;
        } else if (keyword == "id") {
            uint32_t v = 0;
            if (expectCount(line, 2, "id NUMBER") && number(line, 1, 0xffffffffu, "id", v) &&
                once(line, idLine_, "id")) {
                song_.id = v;
            }
        } else if (keyword == "tempo") {
            uint32_t v = 0;
            if (expectCount(line, 2, "tempo NUMBER") && number(line, 1, 0xffff, "tempo", v) &&
                once(line, tempoLine_, "tempo")) {
                song_.tempo = v;
            }
        } else if (keyword == "title" || keyword == "artist" || keyword == "group") {
            headerName(line, keyword);
        } else if (keyword == "timed") {
            uint32_t v = 0;
            if (expectCount(line, 2, "timed MILLISECONDS") && number(line, 1, 0xffffffffu, "timed", v) &&
                once(line, timedLine_, "timed")) {
                // once has already recorded the line, so a later timed line reports a duplicate
                // and not a second zero.
                if (v == 0) {
                    fail(line, "timed must be at least 1 millisecond");
                } else {
                    song_.timedMilliseconds = v;
                }
            }
        } else if (keyword == "instrument") {
            instrumentHeader(line);
        } else if (keyword == "pattern") {
            patternHeader(line);
        } else if (keyword == "playlist") {
            if (!expectCount(line, 1, "playlist")) return;
            // A duplicate playlist line is reported, but the return value is ignored and the block
            // opens anyway.
            once(line, playlistLine_, "playlist");
            // A second playlist is reported but still read, so its own errors show too.
            block_ = Block::Playlist;
            blockLine_ = line;
        } else if (keyword == "trailer") {
            // The first trailer line replaces whatever trailer the reset song held; later trailer
            // lines append, so trailer 1 2 followed by trailer 3 gives three bytes.
            if (trailerLine_ == 0) song_.trailer.clear();
            trailerLine_ = line;
            for (size_t k = 1; k < tokens_.size(); ++k) {
                uint32_t v = 0;
                // Bytes before a bad one are already appended; the error itself makes the parse
                // fail.
                if (!number(line, k, 255, "trailer byte", v)) return;
                song_.trailer.push_back(static_cast<uint8_t>(v));
            }
        } else if (keyword == "end") {
            fail(line, "'end' without an open instrument, pattern or playlist");
        } else {
            fail(line, "unknown keyword '" + shown(tokens_[0].text) +
                           "' (expected song, id, tempo, title, artist, group, timed, instrument, pattern, "
                           "playlist or trailer)");
        }
    }

    // The header's names end up in the player's box, so the box's limits are checked here.
    void headerName(uint32_t line, const std::string& keyword)
    {
        const bool title = keyword == "title", artist = keyword == "artist";
        // A reference to the first-line field of whichever name this line gives.
        uint32_t& first = title ? titleLine_ : artist ? artistLine_ : groupLine_;
        // Counted as given even when wrong, so that only the wrong name is reported.
        if (!expectCount(line, 2, keyword + " \"NAME\"") || !once(line, first, keyword)) return;
        if (!tokens_[1].quoted) {
            fail(line, "the " + keyword + " must be in double quotes");
            return;
        }
        const std::string problem = headerNameProblem(tokens_[1].text);
        if (!problem.empty()) {
            fail(line, "the " + keyword + " \"" + shown(escaped(tokens_[1].text)) + "\" " + problem);
            return;
        }
        (title ? song_.title : artist ? song_.artist : song_.group) = tokens_[1].text;
    }

    void instrumentHeader(uint32_t line)
    {
        const char* form = "instrument SLOT \"NAME\" [presence BYTE]";
        // Set first, so every early return below leaves the block's lines swallowed until its
        // 'end'.
        block_ = Block::Skip;
        if (tokens_.size() != 3 && tokens_.size() != 5) {
            fail(line, std::string("expected '") + form + "'");
            return;
        }
        uint32_t slot = 0;
        if (!number(line, 1, kSlotCount - 1, "instrument slot", slot)) return;
        if (!tokens_[2].quoted) {
            fail(line, "the instrument name must be in double quotes");
            return;
        }
        uint32_t presence = 1;
        if (tokens_.size() == 5) {
            if (tokens_[3].quoted || tokens_[3].text != "presence") {
                fail(line, std::string("expected '") + form + "'");
                return;
            }
            if (!number(line, 4, 255, "presence", presence)) return;
            if (presence == 0) {
                fail(line, "presence 0 would leave the slot empty; use 1..255");
                return;
            }
        }
        block_ = Block::Instrument;
        blockLine_ = line;
        slot_ = slot;
        // Duplicate-parameter tracking is per block, so each instrument may set each parameter
        // once.
        parameterLines_.fill(0);
        // In instrument-only mode a second block is checked into the scratch slot, and the song's
        // slots keep only the first block.
        if (instrumentOnly_ && instrumentLine_ != 0) {
            fail(line, "a second instrument block (the first is on line " + std::to_string(instrumentLine_) + ")");
            currentSlot_ = &scratchSlot_;
            *currentSlot_ = InstrumentSlot{};
            return;
        }
        if (instrumentLine_ == 0) instrumentLine_ = line;
        // slotLines_ is indexed safely because number has already bounded slot to kSlotCount - 1.
        if (slotLines_[slot] != 0) {
            fail(line, "instrument slot " + std::to_string(slot) + " is declared twice (first on line " +
                           std::to_string(slotLines_[slot]) + ")");
            // Its lines are still checked, into a slot that is thrown away.
            currentSlot_ = &scratchSlot_;
        } else {
            slotLines_[slot] = line;
            currentSlot_ = &song_.slots[slot];
        }
        *currentSlot_ = InstrumentSlot{};
        // Presence is 1 unless given and never 0 here; parseInstrumentSource relies on a nonzero
        // presence to find the slot that was filled.
        currentSlot_->presence = static_cast<uint8_t>(presence);
        currentSlot_->name = tokens_[2].text;
    }

    void instrumentLine(uint32_t line)
    {
        if (tokens_.size() == 1 && tokens_[0].text == "end" && !tokens_[0].quoted) {
            block_ = Block::None;
            return;
        }
        if (!expectCount(line, 2, "PARAMETER VALUE")) return;
        int index = tokens_[0].quoted ? -1 : parameterIndex(tokens_[0].text);
        if (index < 0) {
            fail(line, "unknown parameter '" + shown(tokens_[0].text) + "'");
            return;
        }
        uint32_t value = 0;
        if (!number(line, 1, 255, tokens_[0].text + " value", value)) return;
        uint32_t& firstLine = parameterLines_[static_cast<size_t>(index)];
        if (firstLine != 0) {
            fail(line, "parameter " + tokens_[0].text + " is set twice in instrument " + std::to_string(slot_) +
                           " (first on line " + std::to_string(firstLine) + ")");
            return;
        }
        firstLine = line;
        currentSlot_->parameters[static_cast<size_t>(index)] = static_cast<uint8_t>(value);
    }

    void patternHeader(uint32_t line)
    {
        block_ = Block::Skip;
        if (tokens_.size() != 6 || tokens_[2].text != "rows" || tokens_[4].text != "channels") {
            fail(line, "expected 'pattern ID rows ROWS channels CHANNELS'");
            return;
        }
        uint32_t id = 0, rows = 0, channels = 0;
        if (!number(line, 1, 0xffff, "pattern id", id) || !number(line, 3, 255, "rows", rows) ||
            !number(line, 5, 255, "channels", channels)) {
            return;
        }
        if (song_.patterns.size() == 0xffff) {
            fail(line, "more than 65535 patterns");
            return;
        }
        PatternData pattern;
        pattern.id = id;
        pattern.rows = rows;
        pattern.channels = channels;
        // Multiplied in size_t; at most 255 * 255 cells, filled with default (empty) cells until
        // rows are read.
        pattern.cells.resize(size_t{rows} * channels);
        song_.patterns.push_back(std::move(pattern));
        block_ = Block::Pattern;
        blockLine_ = line;
        nextRow_ = 0;
    }

    void patternLine(uint32_t line)
    {
        PatternData& pattern = song_.patterns.back();
        const std::string idText = std::to_string(pattern.id);
        if (tokens_.size() == 1 && tokens_[0].text == "end" && !tokens_[0].quoted) {
            block_ = Block::None;
            // With no channels the row lines would be empty, so they may be left out altogether.
            bool leftOut = pattern.channels == 0 && nextRow_ == 0;
            if (nextRow_ < pattern.rows && !leftOut) {
                fail(line, "row " + std::to_string(nextRow_) + " expected, found 'end' (pattern " + idText + " has " +
                               count(pattern.rows, "row") + ")");
            }
            return;
        }
        const Token& first = tokens_[0];
        if (first.quoted || first.text.empty() || first.text[0] < '0' || first.text[0] > '9') {
            fail(line, "expected a row number or 'end', found '" + shown(first.text) + "'");
            return;
        }
        uint32_t row = 0;
        // The row number is bounded at 0xffff here; the pattern's own row count is checked just
        // below.
        if (!number(line, 0, 0xffff, "row", row)) return;
        if (row >= pattern.rows) {
            fail(line, "row " + std::to_string(row) + " is beyond the last row of pattern " + idText + " (" +
                           count(pattern.rows, "row") + ")");
            return;
        }
        // An out-of-order row is reported but still stored, and the count restarts after it.
        // Example: rows 0, 1 and 3 give one error, "row 2 expected, found 3", after which row 4 is
        // expected.
        if (row != nextRow_) {
            fail(line, "row " + std::to_string(nextRow_) + " expected, found " + std::to_string(row));
        }
        nextRow_ = row + 1;
        std::vector<Cell> cells;
        // i is advanced by parseCell, by two for a note and its slot and by one for any other
        // cell.
        for (size_t i = 1; i < tokens_.size();) {
            Cell cell;
            std::string error;
            if (!parseCell(tokens_, i, cell, error)) {
                fail(line, error);
                return;
            }
            cells.push_back(cell);
        }
        // A row is written only when its cell count matches the channels, so a short or long row
        // leaves that row's cells empty.
        if (cells.size() != pattern.channels) {
            fail(line, "row " + std::to_string(row) + " has " + count(cells.size(), "cell") + ", pattern " + idText +
                           " has " + count(pattern.channels, "channel"));
            return;
        }
        for (uint32_t channel = 0; channel < pattern.channels; ++channel) {
            pattern.at(channel, row) = cells[channel];
        }
    }

    void addEntry(uint32_t line, uint32_t startRow, uint32_t track, uint32_t patternId)
    {
        // The entry count is capped at 65535, and patterns are capped the same way.
        if (song_.entries.size() == 0xffff) {
            fail(line, "more than 65535 playlist entries");
            return;
        }
        song_.entries.push_back({startRow, track, patternId});
        // Kept parallel to song_.entries, so finish can report the line of an entry whose pattern
        // is missing.
        entryLines_.push_back(line);
    }

    void playlistLine(uint32_t line)
    {
        const Token& first = tokens_[0];
        if (first.text == "end" && !first.quoted && tokens_.size() == 1) {
            block_ = Block::None;
            return;
        }
        const char* oneByte = " (an entry holds one byte)";
        uint32_t startRow = 0, track = 0, patternId = 0;
        // The long form gives one entry explicitly; the grid form below gives a start row and then
        // one column per track.
        if (first.text == "entry" && !first.quoted) {
            if (expectCount(line, 4, "entry ROW TRACK PATTERN") && number(line, 1, 0xffff, "start row", startRow) &&
                number(line, 2, 255, "track", track) && number(line, 3, 255, "pattern id", patternId, oneByte)) {
                addEntry(line, startRow, track, patternId);
            }
            return;
        }
        if (!number(line, 0, 0xffff, "start row", startRow)) return;
        // At least one token is present here, so the subtraction cannot wrap; tracks are bytes,
        // which allows columns 0 to 255.
        if (tokens_.size() - 1 > 256) {
            fail(line, "more than 256 track columns");
            return;
        }
        // Check the whole line first, so a bad cell adds none of its entries.
        std::vector<std::pair<uint32_t, uint32_t>> cells;
        for (size_t k = 1; k < tokens_.size(); ++k) {
            // '-' leaves its column empty but still advances the track, so "16 3 - 7" gives track
            // 0 pattern 3 and track 2 pattern 7, both at row 16.
            if (tokens_[k].text == "-" && !tokens_[k].quoted) continue;
            if (!number(line, k, 255, "pattern id", patternId, oneByte)) return;
            cells.push_back({static_cast<uint32_t>(k - 1), patternId});
        }
        for (const auto& [column, id] : cells) {
            addEntry(line, startRow, column, id);
        }
    }

    void finish()
    {
        if (instrumentOnly_) {
            // In instrument-only mode this is the only whole-file check; the song header fields
            // are not required.
            if (instrumentLine_ == 0) fail(0, "no instrument block (a line 'instrument SLOT \"NAME\"', parameters, 'end')");
            return;
        }
        if (nameLine_ == 0) fail(0, "song name missing (a line 'song \"NAME\"')");
        if (idLine_ == 0) fail(0, "id missing (a line 'id NUMBER')");
        if (tempoLine_ == 0) fail(0, "tempo missing (a line 'tempo NUMBER')");
        // The caption needs all three; a song without any is still a song to play.
        const uint32_t given = (titleLine_ != 0) + (artistLine_ != 0) + (groupLine_ != 0);
        if (given != 0 && given != 3) {
            // The error points at the first of the title, artist and group lines that is present,
            // checked in that order.
            fail(titleLine_ ? titleLine_ : artistLine_ ? artistLine_ : groupLine_,
                 "the song header needs title, artist and group together (the caption is \"[GROUP] ARTIST - "
                 "TITLE\")");
        }
        // The players drop an entry whose pattern is missing, so the source must not write one.
        for (size_t k = 0; k < song_.entries.size(); ++k) {
            uint32_t id = song_.entries[k].patternId;
            if (findPattern(song_, id) == nullptr) {
                fail(entryLines_[k], "playlist names pattern " + std::to_string(id) + ", which is not defined");
            }
        }
    }

    std::string fileName_;
    SongData& song_;
    std::vector<std::string>& errors_;
    bool instrumentOnly_;
    uint32_t instrumentLine_ = 0;
    std::vector<Token> tokens_;
    Block block_ = Block::None;
    uint32_t blockLine_ = 0;
    uint32_t nameLine_ = 0, idLine_ = 0, tempoLine_ = 0, playlistLine_ = 0, trailerLine_ = 0;
    uint32_t titleLine_ = 0, artistLine_ = 0, groupLine_ = 0, timedLine_ = 0;
    // The line where each slot was first declared, used to report a slot declared twice.
    std::array<uint32_t, kSlotCount> slotLines_{};
    std::array<uint32_t, kParameterBytes> parameterLines_{};
    uint32_t slot_ = 0;
    InstrumentSlot* currentSlot_ = nullptr;
    // Receives the lines of a block that is reported but must still be checked, so it never
    // touches the song.
    InstrumentSlot scratchSlot_;
    uint32_t nextRow_ = 0;
    std::vector<uint32_t> entryLines_;
};

} // namespace

bool parseNoteName(std::string_view text, uint32_t& note)
{
    if (text.size() < 3) return false;
    int semitone = -1;
    // The first two characters choose the semitone, "C-" to "B-"; all twelve names differ, so at
    // most one matches.
    for (int k = 0; k < 12; ++k) {
        if (text.substr(0, 2) == kNoteNames[k]) semitone = k;
    }
    std::string_view octave = text.substr(2);
    int octaveNumber = 0;
    // The octave is "-1" or a single digit. "C--1" is note 0 and "B-9" is (9 + 1) * 12 + 11 = 131.
    if (octave == "-1") {
        octaveNumber = -1;
    } else if (octave.size() == 1 && octave[0] >= '0' && octave[0] <= '9') {
        octaveNumber = octave[0] - '0';
    } else {
        return false;
    }
    if (semitone < 0) return false;
    // Example: "C#4" gives semitone 1 and octave 4, so (4 + 1) * 12 + 1 = 61.
    note = static_cast<uint32_t>((octaveNumber + 1) * 12 + semitone);
    return true;
}

bool parseSource(std::string_view text, std::string_view fileName, SongData& song,
                 std::vector<std::string>& errors)
{
    size_t before = errors.size();
    SourceParser(fileName, song, errors).parse(text);
    // Errors are appended to the caller's vector, so success means this call added none, whatever
    // the vector held before.
    return errors.size() == before;
}

bool parseInstrumentSource(std::string_view text, std::string_view fileName, uint32_t& slot,
                           InstrumentSlot& instrument, std::vector<std::string>& errors)
{
    size_t before = errors.size();
    SongData song;
    // Parsed into a local song, so the caller's slot and instrument change only when no error was
    // added.
    SourceParser(fileName, song, errors, true).parse(text);
    if (errors.size() != before) return false;
    for (uint32_t s = 0; s < kSlotCount; ++s) {
        // Only the first block reaches song.slots and its presence is at least 1, so this picks
        // the slot that block filled.
        if (song.slots[s].presence != 0) {
            slot = s;
            instrument = song.slots[s];
        }
    }
    return true;
}

} // namespace songtool
