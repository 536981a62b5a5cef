// Our own small plugin hosts, one per format, behind one face for the tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct HostParameter {
    std::string name;
    std::string group; // the host's group or module path of the parameter
    double min, max, def;
    bool stepped;
};

struct MidiMessage {
    uint32_t frame; // within the call
    uint8_t data[3];
};

class PluginHost {
public:
    virtual ~PluginHost() = default;
    // Loads the plugin and starts it at the rate, for calls of at most maxFrames; the error says why not.
    virtual bool start(double sampleRate, uint32_t maxFrames, std::string& error) = 0;
    virtual std::vector<HostParameter> parameters() = 0;
    virtual uint32_t latency() = 0;
    // Sets the parameter (the host's value) for the next call.
    virtual void setParameter(uint32_t index, double value) = 0;
    virtual double parameter(uint32_t index) = 0;
    virtual void process(float* left, float* right, uint32_t frames, const std::vector<MidiMessage>& midi) = 0;
    // The plugin's state as the format carries it, and back; restoring a saved one is the round trip.
    virtual bool saveState(std::string& state) = 0;
    virtual bool loadState(const std::string& state) = 0;
    // The instrument text inside a saved state, and a state that carries this text alone.
    virtual std::string instrumentText(const std::string& state) = 0;
    virtual std::string stateWithText(const std::string& text) = 0;
};

std::unique_ptr<PluginHost> makeClapHost(const std::string& path);
std::unique_ptr<PluginHost> makeLv2Host(const std::string& bundleDirectory, const std::string& uri);
// The parameters an LV2 bundle's .ttl files describe, its binary not loaded: a bundle built for
// another system reads as well.
std::vector<HostParameter> lv2DescribedParameters(const std::string& bundleDirectory, const std::string& uri,
                                                  std::string& error);
// Notes and parameters only: no parameter changes or state through this one.
std::unique_ptr<PluginHost> makeVst3Host(const std::string& path);
