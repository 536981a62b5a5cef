// A VST3 host of our own against the framework's own VST3 headers (travesty): notes in, stereo out,
// the parameters from the edit controller.
#include <dlfcn.h>

#include <cstring>

#include "tests/plugin_hosts/plugin_host.h"
#include "travesty/audio_processor.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/events.h"
#include "travesty/factory.h"

namespace {

// The notes of one call, as an event list object: a pointer to its function table comes first.
struct EventList {
    struct Table {
        v3_funknown unknown;
        v3_event_list list;
    };
    const Table* table;
    std::vector<v3_event> events;

    static v3_result V3_API query(void*, const v3_tuid, void** obj)
    {
        *obj = nullptr;
        return V3_NO_INTERFACE;
    }
    static uint32_t V3_API count(void*) { return 1; }
    static uint32_t V3_API size(void* self) { return static_cast<uint32_t>(object(self)->events.size()); }
    static v3_result V3_API get(void* self, int32_t index, v3_event* event)
    {
        *event = object(self)->events[static_cast<size_t>(index)];
        return V3_OK;
    }
    static v3_result V3_API add(void*, v3_event*) { return V3_NOT_IMPLEMENTED; }
    static EventList* object(void* self) { return static_cast<EventList*>(self); }
};

const EventList::Table kEventListTable{{EventList::query, EventList::count, EventList::count},
                                       {EventList::size, EventList::get, EventList::add}};

std::string fromUtf16(const int16_t* text)
{
    std::string out;
    for (; *text != 0; ++text)
        out += static_cast<char>(*text);
    return out;
}

class Vst3Host final : public PluginHost {
public:
    explicit Vst3Host(std::string path) : path_(std::move(path)) {}

    ~Vst3Host() override
    {
        if (processor_ != nullptr) {
            (*processor_)->proc.set_processing(processor_, false);
            (*component_)->comp.set_active(component_, false);
            v3_cpp_obj_unref(processor_);
        }
        if (controller_ != nullptr) {
            if (separateController_)
                v3_cpp_obj_terminate(controller_);
            v3_cpp_obj_unref(controller_);
        }
        if (component_ != nullptr) {
            v3_cpp_obj_terminate(component_);
            v3_cpp_obj_unref(component_);
        }
        if (factory_ != nullptr)
            v3_cpp_obj_unref(factory_);
        if (library_ != nullptr) {
            if (auto exit = reinterpret_cast<bool (*)()>(dlsym(library_, "ModuleExit")))
                exit();
            dlclose(library_);
        }
    }

    bool start(double sampleRate, uint32_t maxFrames, std::string& error) override
    {
        library_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) {
            error = dlerror();
            return false;
        }
        auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(library_, "ModuleEntry"));
        auto getFactory = reinterpret_cast<v3_plugin_factory_cpp** (*)()>(dlsym(library_, "GetPluginFactory"));
        if (entry == nullptr || getFactory == nullptr || !entry(library_) || (factory_ = getFactory()) == nullptr) {
            error = "no VST3 module entry or factory";
            return false;
        }
        v3_tuid componentId{}, controllerId{};
        bool haveComponent = false, haveController = false;
        for (int32_t i = 0; i < (*factory_)->v1.num_classes(factory_); ++i) {
            v3_class_info info{};
            (*factory_)->v1.get_class_info(factory_, i, &info);
            if (std::strcmp(info.category, "Audio Module Class") == 0) {
                std::memcpy(componentId, info.class_id, sizeof componentId);
                haveComponent = true;
            } else if (std::strcmp(info.category, "Component Controller Class") == 0) {
                std::memcpy(controllerId, info.class_id, sizeof controllerId);
                haveController = true;
            }
        }
        if (!haveComponent ||
            (*factory_)->v1.create_instance(factory_, componentId, v3_component_iid, reinterpret_cast<void**>(&component_)) != V3_OK ||
            v3_cpp_obj_initialize(component_, nullptr) != V3_OK) {
            error = "the factory does not make the component";
            return false;
        }
        // Without a user interface the component is its own controller.
        separateController_ = haveController &&
            (*factory_)->v1.create_instance(factory_, controllerId, v3_edit_controller_iid,
                                            reinterpret_cast<void**>(&controller_)) == V3_OK;
        if (separateController_ ? v3_cpp_obj_initialize(controller_, nullptr) != V3_OK
                                : v3_cpp_obj_query_interface(component_, v3_edit_controller_iid, &controller_) != V3_OK) {
            error = "no edit controller";
            return false;
        }
        if (v3_cpp_obj_query_interface(component_, v3_audio_processor_iid, &processor_) != V3_OK) {
            error = "the component is no audio processor";
            return false;
        }
        v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, static_cast<int32_t>(maxFrames), sampleRate};
        (*processor_)->proc.setup_processing(processor_, &setup);
        (*component_)->comp.activate_bus(component_, V3_AUDIO, V3_OUTPUT, 0, true);
        (*component_)->comp.activate_bus(component_, V3_EVENT, V3_INPUT, 0, true);
        if ((*component_)->comp.set_active(component_, true) != V3_OK) {
            error = "the component would not activate";
            return false;
        }
        (*processor_)->proc.set_processing(processor_, true);
        return true;
    }

    std::vector<HostParameter> parameters() override
    {
        std::vector<HostParameter> list;
        const int32_t count = (*controller_)->ctrl.get_parameter_count(controller_);
        for (int32_t i = 0; i < count; ++i) {
            v3_param_info info{};
            (*controller_)->ctrl.get_parameter_info(controller_, i, &info);
            const double max = (*controller_)->ctrl.normalised_parameter_to_plain(controller_, info.param_id, 1.0);
            const double min = (*controller_)->ctrl.normalised_parameter_to_plain(controller_, info.param_id, 0.0);
            const double def = (*controller_)->ctrl.normalised_parameter_to_plain(controller_, info.param_id,
                                                                                  info.default_normalised_value);
            list.push_back({fromUtf16(info.title), std::to_string(info.unit_id), min, max, def,
                            info.step_count == static_cast<int32_t>(max - min)});
        }
        return list;
    }

    uint32_t latency() override { return (*processor_)->proc.get_latency_samples(processor_); }

    void setParameter(uint32_t, double) override {}
    double parameter(uint32_t index) override
    {
        return (*controller_)->ctrl.normalised_parameter_to_plain(
            controller_, index, (*controller_)->ctrl.get_parameter_normalised(controller_, index));
    }

    void process(float* left, float* right, uint32_t frames, const std::vector<MidiMessage>& midi) override
    {
        EventList list{&kEventListTable, {}};
        for (const MidiMessage& m : midi) {
            v3_event event{};
            event.sample_offset = static_cast<int32_t>(m.frame);
            const uint8_t status = m.data[0] & 0xF0;
            if (status == 0x90 && m.data[2] != 0) {
                event.type = V3_EVENT_NOTE_ON;
                event.note_on.pitch = m.data[1];
                // Half a step up, so the framework's truncation gives the velocity back.
                event.note_on.velocity = (m.data[2] + 0.5f) / 127.0f;
                event.note_on.note_id = -1;
            } else if (status == 0x80 || status == 0x90) {
                event.type = V3_EVENT_NOTE_OFF;
                event.note_off.pitch = m.data[1];
                event.note_off.note_id = -1;
            } else {
                continue;
            }
            list.events.push_back(event);
        }
        auto** events = reinterpret_cast<v3_event_list**>(&list);
        float* channels[2] = {left, right};
        v3_audio_bus_buffers output{};
        output.num_channels = 2;
        output.channel_buffers_32 = channels;
        v3_process_data data{};
        data.process_mode = V3_REALTIME;
        data.symbolic_sample_size = V3_SAMPLE_32;
        data.nframes = static_cast<int32_t>(frames);
        data.num_output_buses = 1;
        data.outputs = &output;
        data.input_events = events;
        (*processor_)->proc.process(processor_, &data);
    }

    bool saveState(std::string&) override { return false; }
    bool loadState(const std::string&) override { return false; }
    std::string instrumentText(const std::string& state) override { return state; }
    std::string stateWithText(const std::string& text) override { return text; }

private:
    std::string path_;
    void* library_ = nullptr;
    v3_plugin_factory_cpp** factory_ = nullptr;
    v3_component_cpp** component_ = nullptr;
    v3_edit_controller_cpp** controller_ = nullptr;
    v3_audio_processor_cpp** processor_ = nullptr;
    bool separateController_ = false;
};

} // namespace

std::unique_ptr<PluginHost> makeVst3Host(const std::string& path)
{
    return std::make_unique<Vst3Host>(path);
}
