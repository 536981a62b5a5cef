// The song header: what a name the box shows may hold, and the caption.
#include "tools/songtool/song_header.h"

namespace songtool {

std::string headerNameProblem(std::string_view name)
{
    if (name.empty()) return "is empty";
    if (name.size() > kHeaderNameBytes) {
        return "is " + std::to_string(name.size()) + " bytes long; the box shows at most " +
               std::to_string(kHeaderNameBytes);
    }
    // The boxes of both systems draw printable ASCII the same; anything else may come out as boxes
    // or other letters, and a space at an end would vanish into the caption's own.
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b > 0x7e) return "holds a character the box cannot show (only printable ASCII)";
    }
    if (name.front() == ' ' || name.back() == ' ') return "starts or ends with a space";
    return {};
}

bool hasHeader(const SongData& song) { return !song.title.empty(); }

std::string songCaption(const SongData& song)
{
    if (!hasHeader(song)) return song.name;
    return "[" + song.group + "] " + song.artist + " - " + song.title;
}

} // namespace songtool
