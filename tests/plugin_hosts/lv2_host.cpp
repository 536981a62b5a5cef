// An LV2 host of our own on liblilv: the features the plugin asks for, a MIDI sequence in, state
// through the plugin's state interface.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstring>
#include <cmath>
#include <map>

#include "tests/plugin_hosts/plugin_host.h"
#include "tools/songtool/song_source.h"

namespace {

// Capacity in bytes of each atom sequence buffer; eventsIn_ and eventsOut_ hold it as 65536 / 8 =
// 8192 uint64_t values, so the buffers are 8-byte aligned as atoms need.
constexpr uint32_t kSequenceBytes = 65536;

// Two-way table between URIs and integer ids; uris starts with one empty entry so id 0 is never
// handed out, and the first URI mapped gets id 1.
struct Urids {
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris{""};

    // A URI already seen returns its old id, so repeated calls agree; a new one is appended and
    // its id is its index in uris, e.g. the second new URI gets 3 - 1 = 2.
    LV2_URID map(const char* uri)
    {
        auto found = ids.find(uri);
        if (found != ids.end())
            return found->second;
        uris.push_back(uri);
        return ids[uri] = static_cast<LV2_URID>(uris.size() - 1);
    }
};

// C callback behind map_; the handle is the Urids object stored in map_.
LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri)
{
    return static_cast<Urids*>(handle)->map(uri);
}

// Ids never handed out give nullptr; id 0 gives the empty reserved entry.
const char* unmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    auto* urids = static_cast<Urids*>(handle);
    return urid < urids->uris.size() ? urids->uris[urid].c_str() : nullptr;
}

// The plugin's description from the bundle's own .ttl files, with no other bundle in the way.
const LilvPlugin* describedPlugin(LilvWorld* world, const std::string& bundle, const std::string& uri, std::string& error)
{
    // The trailing slash makes the file URI name a directory, which lilv expects for a bundle.
    const std::string directory = bundle + "/";
    LilvNode* bundleNode = lilv_new_file_uri(world, nullptr, directory.c_str());
    // Only this bundle is loaded, not every installed one.
    lilv_world_load_bundle(world, bundleNode);
    lilv_node_free(bundleNode);
    LilvNode* uriNode = lilv_new_uri(world, uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uriNode);
    lilv_node_free(uriNode);
    // On nullptr the caller gets the reason in error and must stop.
    if (plugin == nullptr)
        error = "no plugin " + uri + " in " + bundle;
    return plugin;
}

// The control input ports' names, groups, ranges and steps, from the description alone.
std::vector<HostParameter> describedParameters(LilvWorld* world, const LilvPlugin* plugin, const std::vector<uint32_t>& ports)
{
    std::vector<HostParameter> list;
    LilvNode* integer = lilv_new_uri(world, LV2_CORE__integer);
    LilvNode* group = lilv_new_uri(world, LV2_PORT_GROUPS__group);
    // Entries come out in the order of the given port indices.
    for (uint32_t k : ports) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, k);
        LilvNode* name = lilv_port_get_name(plugin, port);
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(plugin, port, &def, &min, &max);
        LilvNodes* groups = lilv_port_get_value(plugin, port, group);
        std::string groupName;
        // Only the first group a port names is kept; a port with none gets an empty group.
        if (groups != nullptr && lilv_nodes_size(groups) > 0)
            groupName = lilv_node_as_uri(lilv_nodes_get_first(groups));
        // The entry copies the names and numbers before the nodes are freed below; stepped comes
        // from the lv2:integer port property.
        list.push_back({lilv_node_as_string(name), groupName, lilv_node_as_float(min), lilv_node_as_float(max),
                        lilv_node_as_float(def), lilv_port_has_property(plugin, port, integer)});
        lilv_nodes_free(groups);
        lilv_node_free(name);
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
    }
    lilv_node_free(integer);
    lilv_node_free(group);
    return list;
}

struct Port {
    uint32_t index;
    bool audio, control, atom, input;
    std::string symbol;
};

// Call start before any other method: every other member uses the instance, ports and interfaces
// it sets up.
class Lv2Host final : public PluginHost {
public:
    // Nothing is loaded here; start does it.
    Lv2Host(std::string bundle, std::string uri) : bundle_(std::move(bundle)), uri_(std::move(uri)) {}

    // The instance is deactivated before it is freed because start activated it; the world goes
    // last, since plugin_ belongs to it.
    ~Lv2Host() override
    {
        if (instance_ != nullptr) {
            lilv_instance_deactivate(instance_);
            lilv_instance_free(instance_);
        }
        if (world_ != nullptr)
            lilv_world_free(world_);
    }

    bool start(double sampleRate, uint32_t maxFrames, std::string& error) override
    {
        world_ = lilv_world_new();
        plugin_ = describedPlugin(world_, bundle_, uri_, error);
        if (plugin_ == nullptr)
            return false;
        // The options point at these members, so the values must be in place before instantiation.
        minFrames_ = 1;
        maxFrames_ = static_cast<int32_t>(maxFrames);
        sequenceSize_ = kSequenceBytes;
        const LV2_URID intType = urids_.map(LV2_ATOM__Int);
        options_[0] = {LV2_OPTIONS_INSTANCE, 0, urids_.map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), intType, &minFrames_};
        options_[1] = {LV2_OPTIONS_INSTANCE, 0, urids_.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType, &maxFrames_};
        options_[2] = {LV2_OPTIONS_INSTANCE, 0, urids_.map(LV2_BUF_SIZE__sequenceSize), sizeof(int32_t), intType, &sequenceSize_};
        // The all-zero entry ends the options array.
        options_[3] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        features_[0] = {LV2_URID__map, &map_};
        features_[1] = {LV2_URID__unmap, &unmap_};
        features_[2] = {LV2_OPTIONS__options, options_};
        features_[3] = {LV2_WORKER__schedule, &schedule_};
        // Null-terminated for lilv_plugin_instantiate; the features and the data they point to are
        // members, so they live as long as the instance.
        featureList_ = {&features_[0], &features_[1], &features_[2], &features_[3], nullptr};
        instance_ = lilv_plugin_instantiate(plugin_, sampleRate, featureList_.data());
        if (instance_ == nullptr) {
            error = "the plugin would not instantiate";
            return false;
        }
        // Either interface is nullptr when the plugin does not provide it; a null worker_ makes
        // scheduleWork report an error.
        worker_ = static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
        stateInterface_ = static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
        // Ports are connected after instantiation, which gives the instance, and before
        // activation.
        connectPorts(maxFrames);
        lilv_instance_activate(instance_);
        return true;
    }

    // Parameter i is the i-th control input port in index order.
    std::vector<HostParameter> parameters() override { return describedParameters(world_, plugin_, parameterPorts_); }

    uint32_t latency() override
    {
        // The port is written by a run; an empty one reports it.
        std::vector<float> l(1), r(1);
        process(l.data(), r.data(), 0, {});
        // latencyPort_ is the last control output connectPorts found.
        return static_cast<uint32_t>(controls_[latencyPort_]);
    }

    // index counts control inputs, not ports; the value reaches the plugin at the next run because
    // the port reads straight from controls_.
    void setParameter(uint32_t index, double value) override
    {
        controls_[parameterPorts_[index]] = static_cast<float>(value);
    }

    double parameter(uint32_t index) override { return controls_[parameterPorts_[index]]; }

    void process(float* left, float* right, uint32_t frames, const std::vector<MidiMessage>& midi) override
    {
        // Audio is connected on every call since the caller's buffers move; the first two audio
        // ports, in index order, are left and right.
        lilv_instance_connect_port(instance_, audioPorts_[0], left);
        lilv_instance_connect_port(instance_, audioPorts_[1], right);
        auto* in = reinterpret_cast<LV2_Atom_Sequence*>(eventsIn_.data());
        in->atom.type = urids_.map(LV2_ATOM__Sequence);
        // The header is rewritten each call, so events from an earlier call never reach this one.
        lv2_atom_sequence_clear(in);
        struct {
            LV2_Atom_Event event;
            uint8_t data[8];
        } message{};
        for (const MidiMessage& m : midi) {
            message.event.time.frames = m.frame;
            message.event.body.type = urids_.map(LV2_MIDI__MidiEvent);
            // Program change (0xC0 to 0xCF) is two bytes, everything else three: {0xC0, 5, 0}
            // gives size 2, {0x90, 69, 100} gives 3.
            message.event.body.size = (m.data[0] & 0xF0) == 0xC0 ? 2 : 3;
            // Three bytes are always copied; the 8-byte data area past the event header leaves
            // room for them.
            std::memcpy(message.data, m.data, 3);
            lv2_atom_sequence_append_event(in, kSequenceBytes, &message.event);
        }
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(eventsOut_.data());
        // Before each run the output sequence is offered as a Chunk whose size is the space past
        // its header, 65536 - 8 bytes, for the plugin to fill.
        out->atom.type = urids_.map(LV2_ATOM__Chunk);
        out->atom.size = kSequenceBytes - sizeof(LV2_Atom);
        lilv_instance_run(instance_, frames);
    }

    bool saveState(std::string& state) override
    {
        state.clear();
        // Only map and unmap are offered to the state calls.
        const LV2_Feature* features[] = {&features_[0], &features_[1], nullptr};
        // store keeps only the instrument text in stored_; the save counts only when it succeeds
        // and that text is non-empty.
        return stateInterface_->save(lilv_instance_get_handle(instance_), store, this, LV2_STATE_IS_POD,
                                     features) == LV2_STATE_SUCCESS &&
            !(state = stored_).empty();
    }

    // A host keeps the ports' values beside the plugin's state and restores both; here the ports
    // take the bytes the text names, as they were when it was saved.
    bool loadState(const std::string& state) override
    {
        uint32_t slot = 0;
        songtool::InstrumentSlot instrument;
        std::vector<std::string> errors;
        // "ports" names the text in parse messages; when it parses, the first min(port count,
        // parameter count) control inputs take its bytes, and when it does not, the ports keep
        // their values.
        if (songtool::parseInstrumentSource(state, "ports", slot, instrument, errors)) {
            for (size_t i = 0; i < parameterPorts_.size() && i < instrument.parameters.size(); ++i)
                controls_[parameterPorts_[i]] = instrument.parameters[i];
        }
        // Kept in a member because retrieve hands the plugin a pointer into it.
        toRestore_ = state;
        const LV2_Feature* features[] = {&features_[0], &features_[1], nullptr};
        return stateInterface_->restore(lilv_instance_get_handle(instance_), retrieve, this, 0, features) ==
            LV2_STATE_SUCCESS;
    }

    // The state interface hands the text over as it is.
    std::string instrumentText(const std::string& state) override { return state; }
    // The text is the state itself, as instrumentText says.
    std::string stateWithText(const std::string& text) override { return text; }

private:
    void connectPorts(uint32_t maxFrames)
    {
        const uint32_t count = lilv_plugin_get_num_ports(plugin_);
        // One float per port, indexed by port number; these buffers are connected by address
        // below, so they must not be reassigned while the instance lives.
        controls_.assign(count, 0.0f);
        eventsIn_.assign(kSequenceBytes / 8, 0);
        eventsOut_.assign(kSequenceBytes / 8, 0);
        silence_.assign(maxFrames, 0.0f);
        LilvNode* audio = lilv_new_uri(world_, LV2_CORE__AudioPort);
        LilvNode* control = lilv_new_uri(world_, LV2_CORE__ControlPort);
        LilvNode* input = lilv_new_uri(world_, LV2_CORE__InputPort);
        LilvNode* atom = lilv_new_uri(world_, LV2_ATOM__AtomPort);
        std::vector<float> defaults(count, 0.0f);
        // Ports with no described default come back NaN and get 0 below.
        lilv_plugin_get_port_ranges_float(plugin_, nullptr, nullptr, defaults.data());
        for (uint32_t k = 0; k < count; ++k) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, k);
            const bool isInput = lilv_port_is_a(plugin_, port, input);
            if (lilv_port_is_a(plugin_, port, audio)) {
                audioPorts_.push_back(k);
            } else if (lilv_port_is_a(plugin_, port, control)) {
                controls_[k] = std::isnan(defaults[k]) ? 0.0f : defaults[k];
                lilv_instance_connect_port(instance_, k, &controls_[k]);
                if (isInput)
                    parameterPorts_.push_back(k);
                else
                    latencyPort_ = k;
            } else if (lilv_port_is_a(plugin_, port, atom)) {
                // All atom inputs share eventsIn_ and all atom outputs share eventsOut_; audio
                // ports wait for process.
                lilv_instance_connect_port(instance_, k, isInput ? eventsIn_.data() : eventsOut_.data());
            }
        }
        lilv_node_free(audio);
        lilv_node_free(control);
        lilv_node_free(input);
        lilv_node_free(atom);
    }

    // The instrument text only; the link to a file is not tried through this host.
    static LV2_State_Status store(LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t,
                                  uint32_t)
    {
        auto* host = static_cast<Lv2Host*>(handle);
        // The key came from map, so it indexes uris; keys of other properties are answered with
        // success and dropped.
        if (std::string(host->urids_.uris[key]).find("#instrument") == std::string::npos)
            return LV2_STATE_SUCCESS;
        host->stored_.assign(static_cast<const char*>(value), size);
        // The text is stored with its terminator.
        while (!host->stored_.empty() && host->stored_.back() == '\0')
            host->stored_.pop_back();
        return LV2_STATE_SUCCESS;
    }

    // Any key other than the instrument one returns nullptr, so the plugin finds nothing for it.
    static const void* retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto* host = static_cast<Lv2Host*>(handle);
        if (std::string(host->urids_.uris[key]).find("#instrument") == std::string::npos)
            return nullptr;
        *size = host->toRestore_.size() + 1;
        *type = host->urids_.map(LV2_ATOM__String);
        *flags = LV2_STATE_IS_POD;
        return host->toRestore_.c_str();
    }

    // Work is done at once, on the caller's thread: enough for a host that waits for nothing.
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
    {
        auto* host = static_cast<Lv2Host*>(handle);
        // The response goes straight back to the plugin, still inside its work call.
        return host->worker_->work_response(lilv_instance_get_handle(host->instance_), size, data);
    }

    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data)
    {
        auto* host = static_cast<Lv2Host*>(handle);
        if (host->worker_ == nullptr)
            return LV2_WORKER_ERR_UNKNOWN;
        // The work runs inside the plugin's schedule call, and so inside its run.
        return host->worker_->work(lilv_instance_get_handle(host->instance_), respond, host, size, data);
    }

    std::string bundle_, uri_;
    Urids urids_;
    // map_ and unmap_ share urids_; schedule_ hands callbacks this object.
    LV2_URID_Map map_{&urids_, mapUri};
    LV2_URID_Unmap unmap_{&urids_, unmapUri};
    LV2_Worker_Schedule schedule_{this, scheduleWork};
    // Overwritten by start before the plugin sees them.
    int32_t minFrames_ = 1, maxFrames_ = 8192, sequenceSize_ = kSequenceBytes;
    // Three block-length options plus the terminating entry.
    LV2_Options_Option options_[4]{};
    LV2_Feature features_[4]{};
    std::vector<const LV2_Feature*> featureList_;
    LilvWorld* world_ = nullptr;
    const LilvPlugin* plugin_ = nullptr;
    LilvInstance* instance_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;
    const LV2_State_Interface* stateInterface_ = nullptr;
    std::vector<float> controls_;
    // uint64_t elements give the 8-byte alignment atom sequences need.
    std::vector<uint64_t> eventsIn_, eventsOut_;
    std::vector<float> silence_;
    std::vector<uint32_t> audioPorts_, parameterPorts_;
    // Stays 0 when the plugin has no control output.
    uint32_t latencyPort_ = 0;
    std::string stored_, toRestore_;
};

} // namespace

std::unique_ptr<PluginHost> makeLv2Host(const std::string& bundleDirectory, const std::string& uri)
{
    // The plugin is not loaded until start.
    return std::make_unique<Lv2Host>(bundleDirectory, uri);
}

std::vector<HostParameter> lv2DescribedParameters(const std::string& bundleDirectory, const std::string& uri,
                                                  std::string& error)
{
    // A world of its own, freed before returning; on failure the list is empty and error says why.
    LilvWorld* world = lilv_world_new();
    std::vector<HostParameter> list;
    if (const LilvPlugin* plugin = describedPlugin(world, bundleDirectory, uri, error)) {
        LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
        LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
        std::vector<uint32_t> ports;
        for (uint32_t k = 0; k < lilv_plugin_get_num_ports(plugin); ++k) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, k);
            // The same selection as parameterPorts_ in connectPorts, in the same index order, so
            // both lists line up.
            if (lilv_port_is_a(plugin, port, control) && lilv_port_is_a(plugin, port, input))
                ports.push_back(k);
        }
        list = describedParameters(world, plugin, ports);
        lilv_node_free(control);
        lilv_node_free(input);
    }
    lilv_world_free(world);
    return list;
}
