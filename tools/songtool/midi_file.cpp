// Reading a Standard MIDI File with libsmf, in a child process of its own.
#include "tools/songtool/midi_file.h"

// smf.h includes glib.h inside its extern "C" block, which C++ headers do not survive; glib first.
#include <glib.h>
#include <smf.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace songtool {

namespace {

// libsmf asserts, and reads past the end of its buffer, on some truncated or corrupt files (a
// mutation test of a few hundred bytes hit that in two runs out of a hundred). The library runs in
// a child that reports what it read through a pipe, so such a file costs an error line, not the tool.

// The child's report: records of a tag byte and fields, each 4 little-endian bytes or counted text.
enum Tag : uint8_t {
    ComplaintTag = 'C', // a message the library logged
    HeaderTag = 'H',    // format, ticks per quarter, tracks, end tick
    TempoTag = 'T',     // tick, microseconds per quarter, numerator, denominator
    NameTag = 'N',      // track index, text
    MessageTag = 'M',   // tick, track, status, data1, data2
    SysExTag = 'S',     // one system exclusive message
    DoneTag = 'D',
};

class ReportWriter {
public:
    explicit ReportWriter(int fd) : fd_(fd) {}

    void tag(Tag t) { buffer_.push_back(t); }
    size_t size() const { return buffer_.size(); }
    void u32(uint32_t v)
    {
        for (int k = 0; k < 4; ++k) buffer_.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    void text(const char* s)
    {
        const size_t n = std::strlen(s);
        u32(static_cast<uint32_t>(n));
        buffer_.insert(buffer_.end(), s, s + n);
    }
    // Complaints go out at once: the library may abort right after logging one.
    void flush()
    {
        size_t done = 0;
        while (done < buffer_.size()) {
            const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        buffer_.clear();
    }

private:
    int fd_;
    std::vector<uint8_t> buffer_;
};

void logToReport(const gchar*, GLogLevelFlags, const gchar* message, gpointer writer)
{
    auto* report = static_cast<ReportWriter*>(writer);
    report->flush();
    report->tag(ComplaintTag);
    report->text(message != nullptr ? message : "");
    report->flush();
}

uint32_t clampedTick(int pulses) { return pulses < 0 ? 0u : static_cast<uint32_t>(pulses); }

[[noreturn]] void readInChild(const std::vector<uint8_t>& bytes, int fd)
{
    ReportWriter report(fd);
    g_log_set_default_handler(logToReport, &report);
    smf_t* smf = smf_load_from_memory(bytes.data(), static_cast<int>(bytes.size()));
    if (smf == nullptr) {
        report.flush();
        _exit(0);
    }
    report.tag(HeaderTag);
    report.u32(static_cast<uint32_t>(smf->format));
    report.u32(smf->ppqn > 0 ? static_cast<uint32_t>(smf->ppqn) : 0u);
    report.u32(static_cast<uint32_t>(smf->number_of_tracks));
    report.u32(clampedTick(smf_get_length_pulses(smf)));
    for (int k = 0;; ++k) {
        const smf_tempo_t* tempo = smf_get_tempo_by_number(smf, k);
        if (tempo == nullptr) break;
        report.tag(TempoTag);
        report.u32(clampedTick(tempo->time_pulses));
        report.u32(static_cast<uint32_t>(tempo->microseconds_per_quarter_note));
        report.u32(static_cast<uint32_t>(tempo->numerator));
        report.u32(static_cast<uint32_t>(tempo->denominator));
    }
    for (int t = 1; t <= smf->number_of_tracks; ++t) {
        smf_track_t* track = smf_get_track_by_number(smf, t);
        if (track == nullptr) continue;
        for (int k = 1; k <= track->number_of_events; ++k) {
            smf_event_t* event = smf_track_get_event_by_number(track, k);
            if (event == nullptr || !smf_event_is_metadata(event) || event->midi_buffer_length < 2 ||
                event->midi_buffer[1] != 0x03) {
                continue;
            }
            char* name = smf_event_extract_text(event);
            if (name != nullptr) {
                report.tag(NameTag);
                report.u32(static_cast<uint32_t>(t - 1));
                report.text(name);
                std::free(name);
            }
            break;
        }
    }
    smf_rewind(smf);
    while (smf_event_t* event = smf_get_next_event(smf)) {
        if (event->midi_buffer_length < 1) continue;
        if (event->time_pulses < 0) {
            report.tag(ComplaintTag);
            report.text("event times run past the range of the reader");
            break;
        }
        const uint8_t status = event->midi_buffer[0];
        if (smf_event_is_sysex(event)) {
            report.tag(SysExTag);
        } else if (status >= 0x80 && status < 0xF0) {
            report.tag(MessageTag);
            report.u32(static_cast<uint32_t>(event->time_pulses));
            report.u32(static_cast<uint32_t>(event->track_number - 1));
            report.u32(status);
            report.u32(event->midi_buffer_length > 1 ? event->midi_buffer[1] : 0u);
            report.u32(event->midi_buffer_length > 2 ? event->midi_buffer[2] : 0u);
        }
        if (report.size() > 65536) report.flush();
    }
    report.tag(DoneTag);
    report.flush();
    smf_delete(smf);
    _exit(0);
}

class ReportReader {
public:
    explicit ReportReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    bool atEnd() const { return position_ >= bytes_.size(); }
    bool tag(uint8_t& t)
    {
        if (!take(1)) return false;
        t = bytes_[position_ - 1];
        return true;
    }
    bool u32(uint32_t& v)
    {
        if (!take(4)) return false;
        v = 0;
        for (int k = 3; k >= 0; --k) v = (v << 8) | bytes_[position_ - 4 + static_cast<size_t>(k)];
        return true;
    }
    bool text(std::string& s)
    {
        uint32_t n = 0;
        if (!u32(n) || !take(n)) return false;
        s.assign(reinterpret_cast<const char*>(bytes_.data()) + position_ - n, n);
        return true;
    }

private:
    bool take(size_t n)
    {
        if (bytes_.size() - position_ < n) return false;
        position_ += n;
        return true;
    }

    const std::vector<uint8_t>& bytes_;
    size_t position_ = 0;
};

std::string withoutPrefix(const std::string& complaint)
{
    for (const char* prefix : {"SMF error: ", "SMF warning: "}) {
        const size_t n = std::strlen(prefix);
        if (complaint.compare(0, n, prefix) == 0) return complaint.substr(n);
    }
    return complaint;
}

uint32_t bigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A variable-length quantity of at most four bytes; false where the track ends first or it runs longer.
bool readQuantity(const uint8_t*& p, const uint8_t* end, uint32_t& value)
{
    value = 0;
    for (int k = 0; k < 4 && p < end; ++k) {
        const uint8_t byte = *p++;
        value = value << 7 | (byte & 0x7fu);
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

// The library drops a tempo of 0 with a complaint and no position, so the track's events are walked
// here for it. The walk stops quietly where the events stop making sense: the library says what is
// wrong there.
void findZeroTempo(const uint8_t* p, const uint8_t* end, std::optional<uint64_t>& earliest)
{
    uint64_t tick = 0;
    uint8_t running = 0;
    while (p < end) {
        uint32_t delta = 0;
        if (!readQuantity(p, end, delta) || p == end) return;
        tick += delta;
        uint8_t status = *p;
        if (status & 0x80) {
            ++p;
        } else if (running != 0) {
            status = running;
        } else {
            return;
        }
        uint32_t length = 0;
        if (status == 0xff) {
            if (p == end) return;
            const uint8_t type = *p++;
            if (!readQuantity(p, end, length) || length > size_t(end - p)) return;
            if (type == 0x51 && length == 3 && p[0] == 0 && p[1] == 0 && p[2] == 0 &&
                (!earliest || tick < *earliest)) {
                earliest = tick;
            }
            if (type == 0x2f) return;
            running = 0;
        } else if (status == 0xf0 || status == 0xf7) {
            if (!readQuantity(p, end, length)) return;
            running = 0;
        } else if (status < 0xf0) {
            length = (status & 0xf0) == 0xc0 || (status & 0xf0) == 0xd0 ? 1 : 2;
            running = status;
        } else {
            return;
        }
        if (length > size_t(end - p)) return;
        p += length;
    }
}

struct Prepared {
    std::vector<uint8_t> bytes;
    uint32_t tracks = 0;
    std::optional<uint64_t> zeroTempoTick;
};

// Every chunk is a 4-byte type and a 32-bit big-endian length. The library takes a chunk of a type
// it does not know for a broken track and gives up on the file, so it is handed the header and the
// tracks alone, the header cut to the six bytes it reads. From the first chunk that runs past the
// end on, the bytes go through as they are, for the library to say the file is truncated.
Prepared prepare(const std::vector<uint8_t>& in)
{
    Prepared out;
    const size_t size = in.size();
    if (size < 14 || std::memcmp(in.data(), "MThd", 4) != 0 || bigEndian32(in.data() + 4) < 6 ||
        bigEndian32(in.data() + 4) > size - 8) {
        out.bytes = in;
        return out;
    }
    static const uint8_t kHeader[8] = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    out.bytes.reserve(size);
    out.bytes.insert(out.bytes.end(), kHeader, kHeader + 8);
    out.bytes.insert(out.bytes.end(), in.begin() + 8, in.begin() + 14);
    size_t at = 8 + size_t(bigEndian32(in.data() + 4));
    while (size - at >= 8) {
        const size_t length = bigEndian32(in.data() + at + 4);
        if (length > size - at - 8) break;
        if (std::memcmp(in.data() + at, "MTrk", 4) == 0) {
            ++out.tracks;
            findZeroTempo(in.data() + at + 8, in.data() + at + 8 + length, out.zeroTempoTick);
            out.bytes.insert(out.bytes.end(), in.begin() + long(at), in.begin() + long(at + 8 + length));
        }
        at += 8 + length;
    }
    out.bytes.insert(out.bytes.end(), in.begin() + long(at), in.end());
    return out;
}

} // namespace

bool readMidiFile(const std::vector<uint8_t>& bytes, std::string_view fileName, MidiFile& file,
                  std::string& error, unsigned readerSeconds)
{
    const std::string name(fileName);
    if (bytes.size() > static_cast<size_t>(INT_MAX)) {
        error = name + ": cannot read the MIDI file: it is larger than the reader takes";
        return false;
    }
    const Prepared prepared = prepare(bytes);
    if (prepared.tracks > kMidiTrackLimit) {
        error = name + ": cannot read the MIDI file: it has " + std::to_string(prepared.tracks) +
                " tracks, and the import reads at most " + std::to_string(kMidiTrackLimit);
        return false;
    }
    if (prepared.zeroTempoTick) {
        error = name + ": tempo 0 at tick " + std::to_string(*prepared.zeroTempoTick) + " is not a tempo";
        return false;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        error = name + ": cannot start the MIDI reader: " + std::strerror(errno);
        return false;
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        error = name + ": cannot start the MIDI reader: " + std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (child == 0) {
        // A tool killed while the library grinds through a slow file must not leave it running;
        // the parent may already be gone by the time the signal is asked for.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
        // At the hard limit the kernel sends SIGKILL; no core file is left by it or by an assertion.
        const rlimit cpu{readerSeconds, readerSeconds};
        const rlimit core{0, 0};
        ::setrlimit(RLIMIT_CPU, &cpu);
        ::setrlimit(RLIMIT_CORE, &core);
        ::close(fds[0]);
        // The library's assertion messages would be a second line; the report says what failed.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, STDERR_FILENO);
        readInChild(prepared.bytes, fds[1]);
    }
    ::close(fds[1]);
    std::vector<uint8_t> report;
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        report.insert(report.end(), buffer, buffer + n);
    }
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const bool childFinished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const double seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU ||
                                (WTERMSIG(status) == SIGKILL && seconds >= double(readerSeconds) - 0.5))) {
        error = name + ": cannot read the MIDI file: the reader took more than " + std::to_string(readerSeconds) +
                " s of processor time over it";
        return false;
    }

    file = MidiFile{};
    std::string complaint;
    bool header = false, done = false, intact = true;
    ReportReader reader(report);
    while (intact && !reader.atEnd()) {
        uint8_t tag = 0;
        reader.tag(tag);
        switch (tag) {
        case ComplaintTag: {
            std::string text;
            intact = reader.text(text);
            if (intact && complaint.empty()) complaint = text;
            break;
        }
        case HeaderTag: {
            uint32_t tracks = 0;
            intact = reader.u32(file.format) && reader.u32(file.ticksPerQuarter) && reader.u32(tracks) &&
                     reader.u32(file.endTick);
            if (intact) file.trackNames.assign(tracks, std::string());
            header = intact;
            break;
        }
        case TempoTag: {
            MidiTempoMark mark;
            intact = reader.u32(mark.tick) && reader.u32(mark.microsPerQuarter) && reader.u32(mark.numerator) &&
                     reader.u32(mark.denominator);
            if (intact) file.tempoMap.push_back(mark);
            break;
        }
        case NameTag: {
            uint32_t track = 0;
            std::string text;
            intact = reader.u32(track) && reader.text(text);
            if (intact && track < file.trackNames.size()) file.trackNames[track] = text;
            break;
        }
        case MessageTag: {
            MidiMessage m;
            uint32_t status = 0, data1 = 0, data2 = 0;
            intact = reader.u32(m.tick) && reader.u32(m.track) && reader.u32(status) && reader.u32(data1) &&
                     reader.u32(data2);
            m.status = static_cast<uint8_t>(status);
            m.data1 = static_cast<uint8_t>(data1);
            m.data2 = static_cast<uint8_t>(data2);
            if (intact) file.messages.push_back(m);
            break;
        }
        case SysExTag:
            ++file.systemExclusive;
            break;
        case DoneTag:
            done = true;
            break;
        default:
            intact = false;
        }
    }
    if (!complaint.empty()) {
        error = name + ": cannot read the MIDI file: " + withoutPrefix(complaint);
        return false;
    }
    if (!childFinished || !intact || !header || !done) {
        error = name + ": cannot read the MIDI file: the reader gave up on it (truncated or corrupt)";
        return false;
    }
    if (file.ticksPerQuarter == 0) {
        error = name + ": cannot read the MIDI file: it counts time in SMPTE frames, not in beats";
        return false;
    }
    if (file.tempoMap.empty() || file.tempoMap.front().tick != 0) {
        file.tempoMap.insert(file.tempoMap.begin(), MidiTempoMark{});
    }
    return true;
}

} // namespace songtool
