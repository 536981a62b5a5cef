// Packing a song stream for the players: an optimally parsed LZ77 stream under an adaptive model.
#include "tools/songtool/song_pack.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include "pack/unpack.h"
#include "pack/pack_model.h"
#include "tools/songtool/song_binary.h"

namespace songtool {

namespace {

// A parse setting. The parse is searched over a window of `window` bytes with the probabilities as
// they stand at its start; only the first half is kept, so that no choice is made blind to what
// follows, and the rest is searched again with fresher probabilities. A match of `niceLength` or
// more ends the search and is taken as it is. Which setting wins differs from input to input by a
// few percent, so several are tried, in the order they won most on the song.
struct ParseSetting {
    uint32_t window;
    uint32_t niceLength;
};
constexpr ParseSetting kParseSettings[] = {{768, 16}, {1024, 64}, {1024, 16}, {512, 16},
                                                          {512, 256}, {384, 32}};
// After the first pass, a parse is priced also by how often each context gave each bit in the pass
// before: a context's cost over the whole input, which the probabilities at the window's start
// cannot know. That makes the parse choose alike in alike places, which the model rewards.
// Earlier starts of the same two bytes looked at per position, nearest first.
constexpr uint32_t kChainLimit = 256;
// Matches are measured up to here, beyond every window: a long run costs no more than a short one.
constexpr uint32_t kMeasuredLength = 4096;

// Costs in 1/1024 bit.
using Price = uint64_t;
constexpr Price kUnreached = std::numeric_limits<Price>::max();

// log2(x) in 1/1024 bit for x >= 1, in integers so that every host packs the same bytes.
uint32_t fixedLog2(uint64_t x)
{
    uint32_t whole = 0;
    while ((x >> (whole + 1)) != 0)
        ++whole;
    // log2(x) = whole + log2(mantissa), the mantissa in [1, 2) with 31 fraction bits; each
    // squaring doubles its logarithm and yields one more bit of the fraction.
    uint64_t mantissa = whole >= 31 ? x >> (whole - 31) : x << (31 - whole);
    uint64_t fraction = 0;
    for (int bit = 0; bit < 16; ++bit) {
        mantissa = (mantissa * mantissa) >> 31;
        fraction <<= 1;
        if (mantissa >= (uint64_t(2) << 31)) {
            mantissa >>= 1;
            fraction |= 1;
        }
    }
    return static_cast<uint32_t>(((uint64_t(whole) << 16) + fraction + 32) >> 6);
}

// The cost of a bit of chance p / 4096, for every 12-bit p.
std::array<uint32_t, 4097> makePrices()
{
    std::array<uint32_t, 4097> prices{};
    for (uint32_t p = 1; p <= 4096; ++p)
        prices[p] = fixedLog2(4096) - fixedLog2(p);
    prices[0] = prices[1];
    return prices;
}

const std::array<uint32_t, 4097> kPrices = makePrices();

// What each context's bits cost over a whole pass: per context the 0 price then the 1 price.
using LearnedPrices = std::vector<uint32_t>;

// How often each context coded a 0 and a 1, in the same layout.
using BitCounts = std::vector<uint32_t>;

LearnedPrices learnPrices(const BitCounts& counts)
{
    LearnedPrices prices(counts.size());
    for (size_t i = 0; i < counts.size(); i += 2) {
        // Counts plus 0.4 each (in fifths), so that an unused context costs a bit either way.
        const uint64_t zeros = 5 * uint64_t(counts[i]) + 2, ones = 5 * uint64_t(counts[i + 1]) + 2;
        prices[i] = fixedLog2(zeros + ones) - fixedLog2(zeros);
        prices[i + 1] = fixedLog2(zeros + ones) - fixedLog2(ones);
    }
    return prices;
}

// Adds up what bits would cost, changing nothing: under the probabilities as they stand, or the
// mean of that and the learned price.
struct PriceCounter {
    const uint16_t* probs;
    const LearnedPrices* learned;
    Price total = 0;

    uint32_t bit(uint16_t& prob, uint32_t bit)
    {
        const uint32_t p = prob >> 4;
        const Price now = kPrices[bit ? p : 4096 - p];
        total += learned->empty() ? now : (now + (*learned)[2 * (&prob - probs) + bit]) / 2;
        return bit;
    }
};

// The arithmetic coder that the unpacker's reader mirrors; it counts the bits of each context
// when there is room for the counts.
struct PackedWriter {
    const uint16_t* probs;
    BitCounts counts;
    std::vector<uint8_t> bytes;
    uint32_t low = 0;
    uint32_t high = 0xFFFFFFFFu;

    uint32_t bit(uint16_t& prob, uint32_t bit)
    {
        if (!counts.empty())
            ++counts[2 * (&prob - probs) + bit];
        const uint32_t mid = packedSplit(low, high, prob);
        if (bit)
            high = mid;
        else
            low = mid + 1;
        adaptPackedProb(prob, bit);
        while (((low ^ high) >> 24) == 0) {
            bytes.push_back(static_cast<uint8_t>(high >> 24));
            low <<= 8;
            high = (high << 8) | 255;
        }
        return bit;
    }

    // All of low, so that the reader's code register ends equal to it.
    void finish()
    {
        for (int k = 0; k < 4; ++k) {
            bytes.push_back(static_cast<uint8_t>(low >> 24));
            low <<= 8;
        }
    }
};

struct Candidate {
    uint32_t length;
    uint32_t distance;
};

// For every position, the matches worth trying: for each length reached, the nearest start that
// reaches it, shortest first. Computed once for all parse settings.
struct MatchTable {
    std::vector<uint32_t> first; // candidates of position i are [first[i], first[i + 1])
    std::vector<Candidate> candidates;
};

// How many bytes at `at` repeat those at `from`, counting no further than `limit`.
uint32_t commonLength(const std::vector<uint8_t>& bytes, uint32_t from, uint32_t at, uint32_t limit)
{
    const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(bytes.size(), uint64_t(at) + limit));
    uint32_t length = 0;
    while (at + length < end && bytes[from + length] == bytes[at + length])
        ++length;
    return length;
}

MatchTable findMatches(const std::vector<uint8_t>& bytes)
{
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    MatchTable table;
    table.first.reserve(size + 1);
    // Chains of earlier positions by their first two bytes; kNone ends a chain (no input reaches it).
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    std::vector<uint32_t> head(65536, kNone), previous(size, kNone);
    for (uint32_t at = 0; at < size; ++at) {
        table.first.push_back(static_cast<uint32_t>(table.candidates.size()));
        if (at + 1 >= size)
            continue;
        const uint32_t key = bytes[at] | (bytes[at + 1] << 8);
        uint32_t best = 1;
        uint32_t looked = 0;
        for (uint32_t from = head[key]; from != kNone && looked < kChainLimit && best < std::min(size - at, kMeasuredLength);
             from = previous[from], ++looked) {
            const uint32_t length = commonLength(bytes, from, at, kMeasuredLength);
            if (length > best) {
                best = length;
                table.candidates.push_back({length, at - from});
            }
        }
        previous[at] = head[key];
        head[key] = at;
    }
    table.first.push_back(static_cast<uint32_t>(table.candidates.size()));
    return table;
}

// One pass: the parse under one setting and its coding.
class Packer {
public:
    // Counts the bits of each context for a pass to come if `count`.
    Packer(const std::vector<uint8_t>& bytes, const MatchTable& matches, ParseSetting setting,
           const LearnedPrices& learned, bool count)
        : bytes_(bytes), matches_(matches), setting_(setting), learned_(learned),
          probs_(kPackedProbCount, kPackedProbInitial), context_(kPackedContextInitial)
    {
        writer_.probs = probs_.data();
        if (count)
            writer_.counts.assign(2 * kPackedProbCount, 0);
    }

    std::vector<uint8_t> pack()
    {
        const uint32_t size = static_cast<uint32_t>(bytes_.size());
        for (uint32_t k = 0; k < kPackedHeaderBytes; ++k)
            writer_.bytes.push_back(static_cast<uint8_t>(size >> (8 * k)));
        uint32_t position = 0;
        while (position < size)
            position = packWindow(position);
        writer_.finish();
        return std::move(writer_.bytes);
    }

    const BitCounts& counts() const { return writer_.counts; }

private:
    struct Step {
        Price cost;
        uint32_t from;
        PackedToken token;
        PackedContext context; // after the token
    };

    Price price(PackedContext& context, PackedToken token, uint32_t position)
    {
        PriceCounter counter{probs_.data(), &learned_};
        codePackedToken(counter, probs_.data(), context, token, bytes_.data(), position);
        return counter.total;
    }

    // Number prices for every length the window can hold, under the probabilities now.
    void priceLengths(uint32_t window)
    {
        auto fill = [&](std::vector<Price>& prices, uint32_t tableOffset, uint32_t shortest, uint32_t minus) {
            prices.assign(window + 1, 0);
            for (uint32_t length = shortest; length <= window; ++length) {
                PriceCounter counter{probs_.data(), &learned_};
                codePackedNumber(counter, probs_.data() + tableOffset, length - minus);
                prices[length] = counter.total;
            }
        };
        fill(matchLengthPrices_, kPackedMatchLength, 2, 1);
        for (uint32_t index = 0; index < 4; ++index)
            fill(repeatLengthPrices_[index], kPackedRepeatLength + index * kPackedNumberSize, 1, 0);
    }

    void relax(uint32_t target, Price cost, uint32_t from, const PackedToken& token, const PackedContext& context)
    {
        Step& step = steps_[target];
        if (cost < step.cost)
            step = {cost, from, token, context};
    }

    // Searches the cheapest parse of the window at `start`, codes its first part and returns
    // where the next window starts.
    uint32_t packWindow(uint32_t start)
    {
        const uint32_t size = static_cast<uint32_t>(bytes_.size());
        const uint32_t window = std::min(setting_.window, size - start);
        steps_.assign(window + 1, Step{kUnreached, 0, {}, {}});
        steps_[0] = Step{0, 0, {}, context_};
        priceLengths(window);

        uint32_t stop = window;
        PackedToken taken = {};
        bool haveTaken = false;
        for (uint32_t i = 0; i < stop; ++i) {
            const Step step = steps_[i];
            const uint32_t at = start + i;
            const uint32_t room = window - i;

            // The repeats that reach on, and the longest match. One that covers the whole window
            // is taken as it is, however far it goes: a long run costs one token, not one a window.
            uint32_t repeatLengths[4] = {};
            for (uint32_t index = 0; index < 4; ++index) {
                const uint32_t distance = step.context.distances[index];
                bool seen = distance > at;
                for (uint32_t k = 0; k < index; ++k)
                    seen = seen || step.context.distances[k] == distance;
                if (!seen)
                    repeatLengths[index] = commonLength(bytes_, at - distance, at, kMeasuredLength);
            }
            const uint32_t firstCandidate = matches_.first[at], endCandidate = matches_.first[at + 1];
            const uint32_t matchLength = firstCandidate == endCandidate ? 0 : matches_.candidates[endCandidate - 1].length;
            const uint32_t* repeatLength = std::max_element(repeatLengths, repeatLengths + 4);
            const uint32_t longest = std::max(*repeatLength, matchLength);
            if (i == 0 && longest >= window) {
                if (*repeatLength == longest) {
                    const uint32_t index = static_cast<uint32_t>(repeatLength - repeatLengths);
                    taken = {PackedRepeat, 0, 0, index, step.context.distances[index]};
                } else {
                    taken = {PackedMatch, 0, 0, 0, matches_.candidates[endCandidate - 1].distance};
                }
                taken.length = commonLength(bytes_, at - taken.distance, at, size);
                haveTaken = true;
                stop = i;
                break;
            }

            PackedContext next = step.context;
            PackedToken literal = {PackedLiteral, bytes_[at], 1, 0, 0};
            const Price literalCost = price(next, literal, at);
            relax(i + 1, step.cost + literalCost, i, literal, next);

            for (uint32_t index = 0; index < 4; ++index) {
                const uint32_t length = std::min(repeatLengths[index], room);
                if (length == 0)
                    continue;
                next = step.context;
                PackedToken repeat = {PackedRepeat, 0, 1, index, step.context.distances[index]};
                const Price head = price(next, repeat, at) - repeatLengthPrices_[index][1];
                for (uint32_t k = 1; k <= length; ++k) {
                    repeat.length = k;
                    relax(i + k, step.cost + head + repeatLengthPrices_[index][k], i, repeat, next);
                }
            }

            uint32_t shortest = 2;
            for (uint32_t c = firstCandidate; c < endCandidate; ++c) {
                const uint32_t distance = matches_.candidates[c].distance;
                const uint32_t length = std::min(matches_.candidates[c].length, room);
                if (length < shortest)
                    continue;
                // The distance is priced by length class (2, 3, 4, 5 or more): the token is priced
                // at each class's shortest length, and the number price of the length swapped in.
                Price head = 0;
                uint32_t pricedLength = 0;
                for (uint32_t k = shortest; k <= length; ++k) {
                    const uint32_t classLength = std::min(k, 5u);
                    if (classLength != pricedLength) {
                        next = step.context;
                        head = price(next, {PackedMatch, 0, classLength, 0, distance}, at) -
                               matchLengthPrices_[classLength];
                        pricedLength = classLength;
                    }
                    relax(i + k, step.cost + head + matchLengthPrices_[k], i, {PackedMatch, 0, k, 0, distance}, next);
                }
                shortest = length + 1;
            }
            // A long match within the window ends the search where it ends.
            if (longest >= setting_.niceLength)
                stop = i + std::min(longest, room);
        }

        std::vector<PackedToken> tokens;
        if (haveTaken)
            tokens.push_back(taken);
        for (uint32_t i = stop; i > 0; i = steps_[i].from)
            tokens.push_back(steps_[i].token);
        // Up to a long match everything is kept; else the first half.
        const uint32_t keepUntil = haveTaken || start + window == size ? size : start + window / 2;
        uint32_t position = start;
        for (auto token = tokens.rbegin(); token != tokens.rend() && position < keepUntil; ++token) {
            PackedToken coded = *token;
            codePackedToken(writer_, probs_.data(), context_, coded, bytes_.data(), position);
            position += coded.kind == PackedLiteral ? 1 : coded.length;
        }
        return position;
    }

    const std::vector<uint8_t>& bytes_;
    const MatchTable& matches_;
    const ParseSetting setting_;
    const LearnedPrices& learned_;
    std::vector<uint16_t> probs_;
    PackedContext context_;
    PackedWriter writer_;
    std::vector<Step> steps_;
    std::vector<Price> matchLengthPrices_;
    std::vector<Price> repeatLengthPrices_[4];
};

} // namespace

std::vector<uint8_t> packStream(const std::vector<uint8_t>& bytes, PackEffort effort)
{
    const MatchTable matches = findMatches(bytes);
    const uint32_t settings = std::clamp<uint32_t>(effort.settings, 1, std::size(kParseSettings));
    std::vector<uint8_t> best;
    for (uint32_t k = 0; k < settings; ++k) {
        LearnedPrices learned;
        const uint32_t passes = std::max(effort.passes, 1u);
        for (uint32_t pass = 0; pass < passes; ++pass) {
            const bool last = pass + 1 == passes;
            Packer packer(bytes, matches, kParseSettings[k], learned, !last);
            std::vector<uint8_t> packed = packer.pack();
            if (best.empty() || packed.size() < best.size())
                best = std::move(packed);
            if (!last)
                learned = learnPrices(packer.counts());
        }
    }
    return best;
}

std::vector<uint8_t> packTokens(uint32_t size, const std::vector<PackedToken>& tokens)
{
    std::vector<uint16_t> probs(kPackedProbCount, kPackedProbInitial);
    PackedContext context = kPackedContextInitial;
    PackedWriter writer;
    writer.probs = probs.data();
    for (uint32_t k = 0; k < kPackedHeaderBytes; ++k)
        writer.bytes.push_back(static_cast<uint8_t>(size >> (8 * k)));
    std::vector<uint8_t> history;
    bool following = true;
    for (PackedToken token : tokens) {
        codePackedToken(writer, probs.data(), context, token, history.data(), static_cast<uint32_t>(history.size()));
        if (!following)
            continue;
        if (token.kind == PackedLiteral)
            history.push_back(token.literal);
        else if (token.distance >= 1 && token.distance <= history.size())
            for (uint32_t k = 0; k < token.length; ++k)
                history.push_back(history[history.size() - token.distance]);
        else
            following = false;
    }
    writer.finish();
    return std::move(writer.bytes);
}

bool unpackStream(const std::vector<uint8_t>& packed, std::vector<uint8_t>& bytes, uint32_t limit)
{
    if (packed.size() < kPackedHeaderBytes || packed.size() > 0xFFFFFFFFu)
        return false;
    const uint32_t size = packed[0] | (packed[1] << 8) | (packed[2] << 16) | (uint32_t(packed[3]) << 24);
    if (size > limit)
        return false;
    auto state = std::make_unique<UnpackState>();
    bytes.assign(size, 0);
    uint32_t unpacked = 0;
    if (!unpackBytes(packed.data(), static_cast<uint32_t>(packed.size()), bytes.data(), size, unpacked, *state)) {
        bytes.clear();
        return false;
    }
    return true;
}

std::string writePackedCArray(const std::vector<uint8_t>& packed, uint32_t unpackedSize, std::string_view sourceName)
{
    std::string out = "// Generated by songtool from " + std::string(sourceName) +
                      "; edit the song source, not this file.\n"
                      "#include \"song/embedded_packed_song.h\"\n\n"
                      "const uint8_t kPackedSong[] = {\n";
    appendCArrayRows(out, packed);
    out += "};\nconst uint32_t kPackedSongSize = sizeof(kPackedSong);\n"
           "const uint32_t kUnpackedSongSize = " + std::to_string(unpackedSize) + ";\n";
    return out;
}

} // namespace songtool
