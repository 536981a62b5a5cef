// A VST3 host of our own against the framework's own VST3 headers (travesty): notes in, stereo out,
// the parameters from the edit controller; the same code loads the Linux build and, cross-built,
// the Windows DLL under Wine.
#include <cstring>

#include "tests/plugin_hosts/plugin_host.h"
#include "tests/plugin_hosts/plugin_library.h"
#include "travesty/audio_processor.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/events.h"
#include "travesty/factory.h"

namespace {

// A module's entry and exit have other names and no argument on Windows.
#ifdef _WIN32
constexpr const char* kModuleEntry = "InitDll";
constexpr const char* kModuleExit = "ExitDll";
// Fails when the entry symbol is missing or the entry itself returns false.
bool enterModule(void* library)
{
    auto entry = reinterpret_cast<bool (*)()>(librarySymbol(library, kModuleEntry));
    return entry != nullptr && entry();
}
#else
constexpr const char* kModuleEntry = "ModuleEntry";
constexpr const char* kModuleExit = "ModuleExit";
// Here the module entry receives the library handle that openLibrary returned.
bool enterModule(void* library)
{
    auto entry = reinterpret_cast<bool (*)(void*)>(librarySymbol(library, kModuleEntry));
    return entry != nullptr && entry(library);
}
#endif

// The query_interface slot of this file's own objects answers no interface and clears the out
// pointer, so the plugin only ever uses the table it was given.
v3_result V3_API noInterface(void*, const v3_tuid, void** obj)
{
    *obj = nullptr;
    return V3_NO_INTERFACE;
}
// Serves as both ref and unref: the objects are static or live on the stack for one call, so there
// is no count to keep, and 1 is always reported.
uint32_t V3_API oneReference(void*)
{
    return 1;
}

// The notes of one call, as an event list object: a pointer to its function table comes first.
struct EventList {
    struct Table {
        v3_funknown unknown;
        v3_event_list list;
    };
    const Table* table;
    std::vector<v3_event> events;

    // The plugin reads the events by position, from 0 to size minus 1, and each get copies one
    // event out.
    static uint32_t V3_API size(void* self) { return static_cast<uint32_t>(object(self)->events.size()); }
    static v3_result V3_API get(void* self, int32_t index, v3_event* event)
    {
        *event = object(self)->events[static_cast<size_t>(index)];
        return V3_OK;
    }
    // This list is input only, so the plugin cannot add events to it.
    static v3_result V3_API add(void*, v3_event*) { return V3_NOT_IMPLEMENTED; }
    static EventList* object(void* self) { return static_cast<EventList*>(self); }
};

// One static table is shared by every EventList; each process call builds a fresh list that points
// at it.
const EventList::Table kEventListTable{{noInterface, oneReference, oneReference},
                                       {EventList::size, EventList::get, EventList::add}};

// Where the plugin reports its output parameters each call; this host takes the reports and drops them.
struct DroppedValues {
    struct Table {
        v3_funknown unknown;
        v3_param_value_queue queue;
    };
    const Table* table;

    static v3_param_id V3_API id(void*) { return 0; }
    static int32_t V3_API points(void*) { return 0; }
    static v3_result V3_API point(void*, int32_t, int32_t*, double*) { return V3_INVALID_ARG; }
    static v3_result V3_API add(void*, int32_t, double, int32_t* index)
    {
        *index = 0;
        return V3_OK;
    }
};
const DroppedValues::Table kDroppedValuesTable{{noInterface, oneReference, oneReference},
                                               {DroppedValues::id, DroppedValues::points, DroppedValues::point,
                                                DroppedValues::add}};
// One instance serves every parameter the plugin reports, since it keeps nothing.
DroppedValues droppedValues{&kDroppedValuesTable};

// The output changes given to process: count 0 and a null get list nothing, and add hands out
// droppedValues for any parameter id.
struct OutputChanges {
    struct Table {
        v3_funknown unknown;
        v3_param_changes changes;
    };
    const Table* table;

    static int32_t V3_API count(void*) { return 0; }
    static v3_param_value_queue** V3_API get(void*, int32_t) { return nullptr; }
    static v3_param_value_queue** V3_API add(void*, v3_param_id*, int32_t* index)
    {
        *index = 0;
        // droppedValues starts with its table pointer, so its address can be used as a queue's
        // double pointer.
        return reinterpret_cast<v3_param_value_queue**>(&droppedValues);
    }
};
const OutputChanges::Table kOutputChangesTable{{noInterface, oneReference, oneReference},
                                               {OutputChanges::count, OutputChanges::get, OutputChanges::add}};
OutputChanges outputChanges{&kOutputChangesTable};

// Keeps only the low byte of each UTF-16 unit and stops at the first zero, so an ASCII title such
// as "Gain" comes through unchanged.
std::string fromUtf16(const int16_t* text)
{
    std::string out;
    for (; *text != 0; ++text)
        out += static_cast<char>(*text);
    return out;
}

// start must succeed before parameters, latency, parameter or process are called, because those
// use the controller and processor without checking them.
class Vst3Host final : public PluginHost {
public:
    explicit Vst3Host(std::string path) : path_(std::move(path)) {}

    // Releases in the reverse order of start: processing is stopped and the component deactivated,
    // then the controller, component and factory are released, then the module exits and the
    // library closes. Each step runs only if start got that far.
    ~Vst3Host() override
    {
        if (processor_ != nullptr) {
            (*processor_)->proc.set_processing(processor_, false);
            (*component_)->comp.set_active(component_, false);
            v3_cpp_obj_unref(processor_);
        }
        if (controller_ != nullptr) {
            // Only a separately created controller was initialized here; when the controller came
            // from the component itself, the component's own terminate below covers it.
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
            // The exit takes no argument under either name, and it runs before the library is
            // unloaded.
            if (auto exit = reinterpret_cast<bool (*)()>(librarySymbol(library_, kModuleExit)))
                exit();
            closeLibrary(library_);
        }
    }

    // Each failure writes error and returns false. The members set up to that point stay in place
    // for the destructor to release.
    bool start(double sampleRate, uint32_t maxFrames, std::string& error) override
    {
        library_ = openLibrary(path_.c_str());
        if (library_ == nullptr) {
            error = libraryError();
            return false;
        }
        auto getFactory = reinterpret_cast<v3_plugin_factory_cpp** (*)()>(librarySymbol(library_, "GetPluginFactory"));
        // Because || evaluates left to right, the module is entered only once GetPluginFactory
        // exists, and the factory is fetched only after the entry succeeds.
        if (getFactory == nullptr || !enterModule(library_) || (factory_ = getFactory()) == nullptr) {
            error = "no VST3 module entry or factory";
            return false;
        }
        v3_tuid componentId{}, controllerId{};
        bool haveComponent = false, haveController = false;
        // If several classes share a category, the last one listed is the one kept.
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
        // The component is initialized with no host context.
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
        // A separate controller is used only when the factory lists one and creating it succeeds.
        // Otherwise the component is asked for the edit-controller interface, and the reference
        // that query returns is the one the destructor drops.
        if (separateController_ ? v3_cpp_obj_initialize(controller_, nullptr) != V3_OK
                                : v3_cpp_obj_query_interface(component_, v3_edit_controller_iid, &controller_) != V3_OK) {
            error = "no edit controller";
            return false;
        }
        // The processor is the same component, reached through its audio-processor interface.
        if (v3_cpp_obj_query_interface(component_, v3_audio_processor_iid, &processor_) != V3_OK) {
            error = "the component is no audio processor";
            return false;
        }
        // The setup uses realtime mode, 32-bit float samples, and maxFrames as the largest block.
        // It is sent before the buses and activation.
        v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, static_cast<int32_t>(maxFrames), sampleRate};
        (*processor_)->proc.setup_processing(processor_, &setup);
        (*component_)->comp.activate_bus(component_, V3_AUDIO, V3_OUTPUT, 0, true);
        (*component_)->comp.activate_bus(component_, V3_EVENT, V3_INPUT, 0, true);
        // Only the first audio output bus and the first event input bus are switched on; no audio
        // input is used.
        if ((*component_)->comp.set_active(component_, true) != V3_OK) {
            error = "the component would not activate";
            return false;
        }
        (*processor_)->proc.set_processing(processor_, true);
        return true;
    }

    // min and max are the plain values at normalised 0 and 1, and the default is the plain value
    // at the normalised default. The unit id fills the second field as decimal text.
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
            // The last field is true when the step count equals the truncated span. For example, 0
            // to 4 with 4 steps is true, while a continuous 0 to 1 with 0 steps is false.
            list.push_back({fromUtf16(info.title), std::to_string(info.unit_id), min, max, def,
                            info.step_count == static_cast<int32_t>(max - min)});
        }
        return list;
    }

    uint32_t latency() override { return (*processor_)->proc.get_latency_samples(processor_); }

    // Ignored: no value reaches the controller or the processor.
    void setParameter(uint32_t, double) override {}
    // By its place in parameters(): the framework's ids are not the places.
    double parameter(uint32_t index) override
    {
        // The normalised value read from the controller is converted to plain, on the same scale
        // as min and max in parameters().
        v3_param_info info{};
        (*controller_)->ctrl.get_parameter_info(controller_, static_cast<int32_t>(index), &info);
        return (*controller_)->ctrl.normalised_parameter_to_plain(
            controller_, info.param_id, (*controller_)->ctrl.get_parameter_normalised(controller_, info.param_id));
    }

    // left and right must each hold frames floats; the plugin writes into them. No audio input
    // buses are passed.
    void process(float* left, float* right, uint32_t frames, const std::vector<MidiMessage>& midi) override
    {
        EventList list{&kEventListTable, {}};
        for (const MidiMessage& m : midi) {
            v3_event event{};
            event.sample_offset = static_cast<int32_t>(m.frame);
            // Masking off the channel nibble maps messages on all 16 channels to the same events,
            // and the channel itself is dropped.
            const uint8_t status = m.data[0] & 0xF0;
            // A note-on with velocity 0 falls to the note-off branch, following the MIDI
            // convention.
            if (status == 0x90 && m.data[2] != 0) {
                // Velocity 100 becomes 100.5 / 127, about 0.7913; multiplied by 127 that is 100.5,
                // which truncates back to 100.
                event.type = V3_EVENT_NOTE_ON;
                event.note_on.pitch = m.data[1];
                // Half a step up, so the framework's truncation gives the velocity back.
                event.note_on.velocity = (m.data[2] + 0.5f) / 127.0f;
                // A note_id of -1 sets no id, so the plugin matches notes by pitch.
                event.note_on.note_id = -1;
            } else if (status == 0x80 || status == 0x90) {
                event.type = V3_EVENT_NOTE_OFF;
                event.note_off.pitch = m.data[1];
                event.note_off.note_id = -1;
            } else {
                // Controllers, pitch bend and all other messages are dropped.
                continue;
            }
            list.events.push_back(event);
        }
        // The table pointer comes first in list, so its address serves as the event list's double
        // pointer. The list lives only for this call.
        auto** events = reinterpret_cast<v3_event_list**>(&list);
        float* channels[2] = {left, right};
        v3_audio_bus_buffers output{};
        output.num_channels = 2;
        output.channel_buffers_32 = channels;
        // Value-initialised, so there are no input buses, input parameter changes or process
        // context.
        v3_process_data data{};
        data.process_mode = V3_REALTIME;
        data.symbolic_sample_size = V3_SAMPLE_32;
        data.nframes = static_cast<int32_t>(frames);
        data.num_output_buses = 1;
        data.outputs = &output;
        data.input_events = events;
        // Parameter reports go to the static sink, which accepts them and keeps nothing.
        data.output_params = reinterpret_cast<v3_param_changes**>(&outputChanges);
        (*processor_)->proc.process(processor_, &data);
    }

    // State is not supported: saving and loading report failure, and the text conversions return
    // their input unchanged.
    bool saveState(std::string&) override { return false; }
    bool loadState(const std::string&) override { return false; }
    std::string instrumentText(const std::string& state) override { return state; }
    std::string stateWithText(const std::string& text) override { return text; }

private:
    std::string path_;
    // Each handle below stays null until start reaches the step that sets it; the destructor
    // relies on this.
    void* library_ = nullptr;
    v3_plugin_factory_cpp** factory_ = nullptr;
    v3_component_cpp** component_ = nullptr;
    v3_edit_controller_cpp** controller_ = nullptr;
    v3_audio_processor_cpp** processor_ = nullptr;
    bool separateController_ = false;
};

} // namespace

// Nothing is loaded here; start does the loading.
std::unique_ptr<PluginHost> makeVst3Host(const std::string& path)
{
    return std::make_unique<Vst3Host>(path);
}
