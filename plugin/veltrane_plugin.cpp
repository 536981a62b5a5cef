// The plugin: one instrument slot of the engine, its 129 parameters, presets and state.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "DistrhoPlugin.hpp"
#include "core/numeric.h"
#include "platform/platform.h"
#include "plugin/instrument_link.h"
#include "plugin/presets.h"
#if VELTRANE_PLUGIN_RATE_CONVERSION
#include "plugin/rate_bridge.h"
#endif
#include "plugin/slot_player.h"
#include "tools/songtool/song_source.h"

START_NAMESPACE_DISTRHO

namespace {
constexpr uint32_t kStateCount = 2;
#if VELTRANE_PLUGIN_RATE_CONVERSION
constexpr uint32_t kHostParameters = kParameterCount;
#else
// Without a converter the plugin plays at 44,100 Hz only; at any other rate it is silent, and an
// output parameter after the 129 says so in the host.
constexpr uint32_t kRateStatus = kParameterCount;
constexpr uint32_t kHostParameters = kParameterCount + 1;

// What stands in for the converter: never asked to run.
class RateBridge {
public:
    bool start(double, uint32_t) { return false; }
    void stop() {}
    bool running() const { return false; }
    uint32_t latencyFrames() const { return SlotPlayer::kLatencyFrames; }
    void process(SlotPlayer&, float*, float*, uint32_t, const SlotEvent*, uint32_t) {}
};
#endif
const char* const kStateKey = "instrument";
// The instrument file the sound is linked to, a full path; empty for none.
const char* const kFileKey = "file";

// For tests: VELTRANE_TICK=T pins the clock's tick, as it does for the players, so that each note's
// random start is the one an offline render with --tick T draws.
void pinTickFromEnvironment()
{
    char text[12];
    if (!environmentValue("VELTRANE_TICK", text, sizeof text))
        return;
    uint32_t tick = 0;
    if (parseDecimal(text, 0xFFFFFFFFu, tick))
        pinTickCount(tick);
    else
        d_stderr("Veltrane 3: VELTRANE_TICK is not a whole number from 0 to 4294967295; the clock is not pinned.");
}
}

class VeltranePlugin : public Plugin, private LinkedSound {
public:
    VeltranePlugin()
        : Plugin(kHostParameters, presetCount(), kStateCount)
    {
        pinTickFromEnvironment();
        const Preset& start = preset(0);
        name_ = start.name;
        slot_ = start.slot;
        ready_ = player_.construct(start.bytes);
        if (!ready_)
            d_stderr("Veltrane 3: not enough memory for the instrument; it stays silent.");
        setLatency(SlotPlayer::kLatencyFrames);
    }

    ~VeltranePlugin() override
    {
        link_.stop();
        bridge_.stop();
        player_.destroy();
    }

protected:
    const char* getLabel() const override { return "Veltrane3"; }
    const char* getDescription() const override
    {
        return "One instrument of the Veltrane 3 synthesizer, sounding as the song's player plays it.";
    }
    const char* getMaker() const override { return "Veltrane"; }
    const char* getLicense() const override { return "ISC"; }
    uint32_t getVersion() const override { return d_version(1, 0, 0); }
    int64_t getUniqueId() const override { return d_cconst('V', 'l', 't', '3'); }

    void initAudioPort(bool input, uint32_t index, AudioPort& port) override
    {
        port.groupId = kPortGroupStereo;
        Plugin::initAudioPort(input, index, port);
    }

    void initParameter(uint32_t index, Parameter& parameter) override
    {
#if !VELTRANE_PLUGIN_RATE_CONVERSION
        if (index == kRateStatus) {
            parameter.hints = kParameterIsOutput | kParameterIsBoolean | kParameterIsInteger;
            parameter.name = "Silent: plays at 44100 Hz only";
            parameter.shortName = "Wrong rate";
            parameter.symbol = "silent_wrong_rate";
            parameter.ranges.min = 0.0f;
            parameter.ranges.max = 1.0f;
            parameter.ranges.def = 0.0f;
            return;
        }
#endif
        const ParameterLabel& label = kParameterLabels[index];
        parameter.hints = kParameterIsAutomatable | kParameterIsInteger;
        parameter.name = label.label;
        parameter.shortName = label.label;
        parameter.symbol = kParameterInfo[index].name;
        parameter.ranges.min = 0.0f;
        parameter.ranges.max = 255.0f;
        parameter.ranges.def = static_cast<float>(preset(0).bytes[index]);
        parameter.groupId = static_cast<uint32_t>(label.group);
        parameter.description = "The stored byte; the engine reads byte x 0.01.";
    }

    void initPortGroup(uint32_t groupId, PortGroup& group) override
    {
        group.name = parameterGroupName(static_cast<ParameterGroup>(groupId));
        group.symbol = parameterGroupSymbol(static_cast<ParameterGroup>(groupId));
    }

    void initProgramName(uint32_t index, String& name) override { name = preset(index).name.c_str(); }

    void initState(uint32_t index, State& state) override
    {
        if (index == 1) {
            state.key = kFileKey;
            state.label = "Instrument file";
            state.description = "A file the sound is written to when it changes and read from when the file changes";
            state.hints = kStateIsFilenamePath;
            state.defaultValue = "";
            return;
        }
        if (index != 0)
            return;
        state.key = kStateKey;
        state.label = "Instrument";
        state.description = "The instrument block of a song source";
        state.hints = kStateIsHostReadable;
        state.defaultValue = stateText().c_str();
    }

    float getParameterValue(uint32_t index) const override
    {
#if !VELTRANE_PLUGIN_RATE_CONVERSION
        if (index == kRateStatus)
            return converting_ ? 1.0f : 0.0f;
#endif
        return static_cast<float>(player_.byte(index));
    }

    void setParameterValue(uint32_t index, float value) override { player_.setByte(index, toByte(value)); }

    void loadProgram(uint32_t index) override
    {
        const Preset& chosen = preset(index);
        std::lock_guard<std::mutex> hold(nameLock_);
        player_.setBytes(chosen.bytes);
        name_ = chosen.name;
        slot_ = chosen.slot;
        midiProgram_.store(-1);
    }

    String getState(const char* key) const override
    {
        if (std::strcmp(key, kFileKey) == 0)
            return String(link_.path().c_str());
        if (std::strcmp(key, kStateKey) != 0)
            return String();
        return String(stateText().c_str());
    }

    void setState(const char* key, const char* value) override
    {
        if (std::strcmp(key, kFileKey) == 0)
            link_.setPath(value);
        else if (std::strcmp(key, kStateKey) == 0 && !readInstrument(value, "state"))
            d_stderr("Veltrane 3: the saved instrument does not read; the sound stays as it was.");
    }

    // The link's thread: the file's text becomes the sound, or is logged line by line.
    bool apply(const std::string& text, const std::string& fileName) override
    {
        if (readInstrument(text.c_str(), fileName.c_str()))
            return true;
        d_stderr("Veltrane 3: %s does not read; the sound stays as it was, and the file is not written over until it does.",
                 fileName.c_str());
        return false;
    }

    std::string text() override { return stateText(); }

    // At 44,100 Hz the engine's blocks go out as they are; at any other rate they are rendered at
    // 44,100 and converted, never played at the wrong pitch.
    void activate() override
    {
        bridge_.stop();
        converting_ = getSampleRate() != static_cast<double>(kSampleRate);
        if (converting_ && !bridge_.start(getSampleRate(), getBufferSize()))
            d_stderr(VELTRANE_PLUGIN_RATE_CONVERSION ? "Veltrane 3: no memory for converting to %.0f Hz; the instrument stays silent."
                                                     : "Veltrane 3: this build plays at 44100 Hz only; at %.0f Hz it stays silent.",
                     getSampleRate());
        setLatency(converting_ ? bridge_.latencyFrames() : SlotPlayer::kLatencyFrames);
        if (ready_)
            player_.reset();
    }

    void deactivate() override { bridge_.stop(); }

    void run(const float**, float** outputs, uint32_t frames, const MidiEvent* midi, uint32_t count) override
    {
        float* left = outputs[0];
        float* right = outputs[1];
        if (!ready_ || (converting_ && !bridge_.running())) {
            std::memset(left, 0, frames * sizeof(float));
            std::memset(right, 0, frames * sizeof(float));
            return;
        }
        // A program change takes effect at the start of the block that holds it, so the call is
        // split where one stands.
        uint32_t done = 0;
        uint32_t events = 0;
        for (uint32_t m = 0; m < count; ++m) {
            const MidiEvent& event = midi[m];
            if (event.size < 2 || event.size > MidiEvent::kDataSize)
                continue;
            const uint8_t status = event.data[0] & 0xF0u;
            const uint32_t frame = event.frame < frames ? event.frame : frames;
            if (status == 0xC0u) {
                flush(left, right, done, frame, events);
                if (event.data[1] < presetCount()) {
                    player_.setBytes(preset(event.data[1]).bytes);
                    midiProgram_.store(event.data[1]);
                }
                continue;
            }
            SlotEvent slotEvent{frame - done, SlotEventKind::NoteOn, static_cast<uint8_t>(event.data[1] & 0x7Fu), 0};
            const uint8_t velocity = event.size >= 3 ? event.data[2] & 0x7Fu : 0;
            if (status == 0x90u && velocity != 0) {
                slotEvent.velocity = velocity;
            } else if (status == 0x80u || status == 0x90u) {
                slotEvent.kind = SlotEventKind::NoteOff;
            } else if (status == 0xB0u && (event.data[1] == 120 || event.data[1] == 123)) {
                slotEvent.kind = SlotEventKind::AllNotesOff;
            } else {
                // Pitch bend, aftertouch, the sustain pedal and other controllers mean nothing here.
                continue;
            }
            if (events < kMaxEvents)
                events_[events++] = slotEvent;
        }
        flush(left, right, done, frames, events);
    }

private:
    static constexpr uint32_t kMaxEvents = 512;

    static uint8_t toByte(float value)
    {
        if (!(value > 0.0f))
            return 0;
        if (value >= 255.0f)
            return 255;
        return static_cast<uint8_t>(roundToEven(value));
    }

    // Plays the frames from done to end with the events gathered for them.
    void flush(float* left, float* right, uint32_t& done, uint32_t end, uint32_t& events)
    {
        if (end > done || events != 0) {
            if (converting_)
                bridge_.process(player_, left + done, right + done, end - done, events_, events);
            else
                player_.process(left + done, right + done, end - done, events_, events);
        }
        done = end;
        events = 0;
    }

    // An instrument block from a saved state or the linked file; false, with its errors logged,
    // when it does not read.
    bool readInstrument(const char* text, const char* fileName)
    {
        std::lock_guard<std::mutex> hold(nameLock_);
        uint32_t slot = slot_;
        songtool::InstrumentSlot instrument;
        std::vector<std::string> errors;
        if (!songtool::parseInstrumentSource(text, fileName, slot, instrument, errors)) {
            for (const std::string& error : errors)
                d_stderr("Veltrane 3: %s", error.c_str());
            return false;
        }
        player_.setBytes(instrument.parameters.data());
        name_ = instrument.name;
        slot_ = slot;
        midiProgram_.store(-1);
        return true;
    }

    std::string stateText() const
    {
        std::lock_guard<std::mutex> hold(nameLock_);
        songtool::InstrumentSlot instrument;
        instrument.presence = 1;
        const int32_t program = midiProgram_.load();
        instrument.name = program >= 0 ? preset(static_cast<uint32_t>(program)).name : name_;
        player_.bytes(instrument.parameters.data());
        return songtool::writeInstrumentSource(program >= 0 ? preset(static_cast<uint32_t>(program)).slot : slot_,
                                               instrument);
    }

    SlotPlayer player_;
    RateBridge bridge_;
    bool ready_ = false;
    std::atomic<bool> converting_{false};
    // The name and slot the state writes, set where the host loads a program or a state; a program
    // change among the notes says which preset on the audio thread instead.
    std::string name_;
    uint32_t slot_ = 0;
    std::atomic<int32_t> midiProgram_{-1};
    // The host's thread and the link's: name_ and slot_, and a whole sound set at once.
    mutable std::mutex nameLock_;
    SlotEvent events_[kMaxEvents];
    InstrumentLink link_{*this};

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VeltranePlugin)
};

Plugin* createPlugin()
{
    return new VeltranePlugin();
}

END_NAMESPACE_DISTRHO
