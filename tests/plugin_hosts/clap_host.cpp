// A CLAP host of our own against the CLAP headers that come with the plugin framework; the same
// code loads the Linux build and, cross-built, the Windows DLL under Wine.
#include <cstring>

#include "clap/entry.h"
#include "clap/ext/latency.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/host.h"
#include "clap/plugin-factory.h"
#include "clap/plugin.h"
#include "clap/process.h"
#include "tests/plugin_hosts/plugin_host.h"
#include "tests/plugin_hosts/plugin_library.h"

namespace {

// Every request the plugin can make of the host (the three in host_ and the flush request in
// kHostParams) lands here and does nothing. The test calls process() itself, so no restart,
// processing or callback is ever scheduled.
void noRequest(const clap_host_t*) {}
void paramsRescan(const clap_host_t*, clap_param_rescan_flags) {}
void paramsClear(const clap_host_t*, clap_id, clap_param_clear_flags) {}
void latencyChanged(const clap_host_t*) {}
// Static, so the pointers hostExtension hands out stay valid for as long as the plugin holds them.
const clap_host_params_t kHostParams{paramsRescan, paramsClear, noRequest};
const clap_host_latency_t kHostLatency{latencyChanged};

// Matched by id string. Any other extension gets nullptr, which tells the plugin the host lacks
// it.
const void* hostExtension(const clap_host_t*, const char* id)
{
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0)
        return &kHostParams;
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0)
        return &kHostLatency;
    return nullptr;
}

// One process call's input events. midi and values own them, and order points into both. order may
// be filled only once both vectors stop growing, because a push_back can move their elements and
// leave the pointers dangling.
struct EventList {
    std::vector<clap_event_midi_t> midi;
    std::vector<clap_event_param_value_t> values;
    std::vector<const clap_event_header_t*> order;
};

uint32_t eventCount(const clap_input_events_t* list)
{
    // ctx carries the EventList that process() built, so the plugin sees exactly the events placed
    // in order.
    return static_cast<uint32_t>(static_cast<EventList*>(list->ctx)->order.size());
}

const clap_event_header_t* eventAt(const clap_input_events_t* list, uint32_t index)
{
    // The index is not checked; the plugin is expected to stay below eventCount.
    return static_cast<EventList*>(list->ctx)->order[index];
}

// Output events are dropped but reported as taken, so the plugin never meets a full queue.
bool pushNothing(const clap_output_events_t*, const clap_event_header_t*)
{
    return true;
}

// Appends whatever the plugin saves to the string in ctx and reports every byte as written, so
// there are no short writes to retry.
int64_t writeTo(const clap_ostream_t* stream, const void* buffer, uint64_t size)
{
    static_cast<std::string*>(stream->ctx)->append(static_cast<const char*>(buffer), size);
    return static_cast<int64_t>(size);
}

// The state being loaded and how far the plugin has read into it.
struct Reading {
    const std::string* text;
    size_t at;
};

// Gives at most what remains. With a 10-byte text, at 8 and size 4096, it copies 2 and at becomes
// 10. The next call returns 0, the end of the stream.
int64_t readFrom(const clap_istream_t* stream, void* buffer, uint64_t size)
{
    auto* reading = static_cast<Reading*>(stream->ctx);
    const uint64_t n = std::min<uint64_t>(size, reading->text->size() - reading->at);
    std::memcpy(buffer, reading->text->data() + reading->at, n);
    reading->at += n;
    return static_cast<int64_t>(n);
}

// start() must succeed before any other member is used, because they call through plugin_,
// params_, state_ and latency_ without checking for null.
class ClapHost final : public PluginHost {
public:
    explicit ClapHost(std::string path) : path_(std::move(path)) {}

    // Takes down in the reverse of start's order: the plugin's processing and activation, then the
    // plugin itself, then the entry, then the library.
    ~ClapHost() override
    {
        if (plugin_ != nullptr) {
            plugin_->stop_processing(plugin_);
            plugin_->deactivate(plugin_);
            plugin_->destroy(plugin_);
        }
        if (entry_ != nullptr)
            entry_->deinit();
        if (library_ != nullptr)
            closeLibrary(library_);
    }

    // Each step needs the one before it, and the first failure leaves its reason in error and
    // returns false. The destructor takes down whatever was made.
    bool start(double sampleRate, uint32_t maxFrames, std::string& error) override
    {
        library_ = openLibrary(path_.c_str());
        if (library_ == nullptr) {
            error = libraryError();
            return false;
        }
        entry_ = static_cast<const clap_plugin_entry_t*>(librarySymbol(library_, "clap_entry"));
        if (entry_ == nullptr || !entry_->init(path_.c_str())) {
            error = "no clap_entry, or it would not start";
            return false;
        }
        auto* factory = static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
        // Exactly one plugin is accepted; its descriptor at index 0 gives the id to create.
        if (factory == nullptr || factory->get_plugin_count(factory) != 1) {
            error = "the factory does not offer one plugin";
            return false;
        }
        const clap_plugin_descriptor_t* descriptor = factory->get_plugin_descriptor(factory, 0);
        plugin_ = factory->create_plugin(factory, &host_, descriptor->id);
        if (plugin_ == nullptr || !plugin_->init(plugin_)) {
            error = "the plugin would not start";
            return false;
        }
        params_ = static_cast<const clap_plugin_params_t*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
        state_ = static_cast<const clap_plugin_state_t*>(plugin_->get_extension(plugin_, CLAP_EXT_STATE));
        latency_ = static_cast<const clap_plugin_latency_t*>(plugin_->get_extension(plugin_, CLAP_EXT_LATENCY));
        // All three extensions are required, since the members below use them unchecked.
        if (params_ == nullptr || state_ == nullptr || latency_ == nullptr) {
            error = "the plugin lacks parameters, state or latency";
            return false;
        }
        // A minimum of 1 and a maximum of maxFrames lets process() take any call size in between.
        if (!plugin_->activate(plugin_, sampleRate, 1, maxFrames) || !plugin_->start_processing(plugin_)) {
            error = "the plugin would not activate";
            return false;
        }
        return true;
    }

    std::vector<HostParameter> parameters() override
    {
        // Records each parameter's clap_id in ids_ by index. idOf relies on this to map the host's
        // index to the plugin's id.
        std::vector<HostParameter> list;
        for (uint32_t i = 0; i < params_->count(plugin_); ++i) {
            clap_param_info_t info{};
            params_->get_info(plugin_, i, &info);
            ids_.push_back(info.id);
            list.push_back({info.name, info.module, info.min_value, info.max_value, info.default_value,
                            (info.flags & CLAP_PARAM_IS_STEPPED) != 0});
        }
        return list;
    }

    uint32_t latency() override { return latency_->get(plugin_); }

    // Not sent yet. The change reaches the plugin as an event at frame 0 of the next process call.
    // The -1 note, port, channel and key make it apply to the whole plugin, not one note.
    void setParameter(uint32_t index, double value) override
    {
        clap_event_param_value_t event{};
        event.header = {sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        event.param_id = idOf(index);
        event.note_id = -1;
        event.port_index = -1;
        event.channel = -1;
        event.key = -1;
        event.value = value;
        pendingValues_.push_back(event);
    }

    double parameter(uint32_t index) override
    {
        // Stays -1.0 if get_value writes nothing.
        double value = -1.0;
        params_->get_value(plugin_, idOf(index), &value);
        return value;
    }

    void process(float* left, float* right, uint32_t frames, const std::vector<MidiMessage>& midi) override
    {
        EventList events;
        // Pending values go first. All of them sit at frame 0, so they come before any MIDI in the
        // same call.
        events.values = pendingValues_;
        pendingValues_.clear();
        for (const MidiMessage& m : midi) {
            clap_event_midi_t event{};
            event.header = {sizeof event, m.frame, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
            event.port_index = 0;
            std::memcpy(event.data, m.data, 3);
            events.midi.push_back(event);
        }
        // order is filled only now, after both vectors are complete, so its pointers stay valid.
        for (const clap_event_param_value_t& v : events.values)
            events.order.push_back(&v.header);
        for (const clap_event_midi_t& m : events.midi)
            events.order.push_back(&m.header);
        const clap_input_events_t in{&events, eventCount, eventAt};
        const clap_output_events_t out{nullptr, pushNothing};
        float* channels[2] = {left, right};
        clap_audio_buffer_t output{};
        output.data32 = channels;
        output.channel_count = 2;
        clap_process_t process{};
        // steady_time counts frames from the first call, advanced below by each call's size.
        process.steady_time = static_cast<int64_t>(steadyTime_);
        process.frames_count = frames;
        process.audio_outputs = &output;
        process.audio_outputs_count = 1;
        process.in_events = &in;
        process.out_events = &out;
        plugin_->process(plugin_, &process);
        steadyTime_ += frames;
    }

    bool saveState(std::string& state) override
    {
        // Cleared so the stream appends only this save.
        state.clear();
        const clap_ostream_t stream{&state, writeTo};
        return state_->save(plugin_, &stream);
    }

    bool loadState(const std::string& state) override
    {
        // Loading always reads from the first byte of state.
        Reading reading{&state, 0};
        const clap_istream_t stream{&reading, readFrom};
        return state_->load(plugin_, &stream);
    }

    // The framework writes key, value, key, value ... separated by NULs.
    std::string instrumentText(const std::string& state) override
    {
        // Preceded by the NUL that ends the key before, so a value ending in "instrument" is no match.
        const std::string key = std::string(1, '\0') + "instrument" + '\0';
        const size_t at = state.find(key);
        if (at == std::string::npos)
            return std::string();
        const size_t from = at + key.size();
        // The value runs to the next NUL: from "\0instrument\0abc\0" it returns "abc". With no NUL
        // after it, find gives npos and substr takes the rest.
        return state.substr(from, state.find('\0', from) - from);
    }

    std::string stateWithText(const std::string& text) override
    {
        // Builds a state in the framework's NUL-separated key and value layout, holding only the
        // instrument key between its begin and end markers, for loadState.
        std::string state = std::string("__dpf_state_begin__") + '\0' + "instrument" + '\0' + text + '\0' +
            "__dpf_state_end__" + '\0' + '\xfe';
        return state;
    }

private:
    clap_id idOf(uint32_t index)
    {
        // Fetches the list on first use, so setParameter and parameter work even if parameters()
        // was never called. The index itself is not checked.
        if (ids_.empty())
            parameters();
        return ids_[index];
    }

    std::string path_;
    clap_host_t host_{CLAP_VERSION, nullptr, "veltrane test host", "Veltrane", "", "1", hostExtension,
                      noRequest, noRequest, noRequest};
    void* library_ = nullptr;
    const clap_plugin_entry_t* entry_ = nullptr;
    const clap_plugin_t* plugin_ = nullptr;
    const clap_plugin_params_t* params_ = nullptr;
    const clap_plugin_state_t* state_ = nullptr;
    const clap_plugin_latency_t* latency_ = nullptr;
    std::vector<clap_id> ids_;
    std::vector<clap_event_param_value_t> pendingValues_;
    uint64_t steadyTime_ = 0;
};

} // namespace

std::unique_ptr<PluginHost> makeClapHost(const std::string& path)
{
    return std::make_unique<ClapHost>(path);
}
