#pragma once

// A small offline LV2 host on Debian's lilv, free of JUCE: it finds the built bundle through
// LV2_PATH as hosts do, instantiates the plug-in with the features it requires, sets parameters with
// patch:Set messages on the control input, runs audio and saves and restores states through the
// plug-in's state interface.

#include "EngineTestSupport.h"

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vmcwm::lv2test
{

// The folder that holds the built bundle (what LV2_PATH names) and the plug-in's URI.
std::string bundleFolder();
inline const std::string pluginUri = VMCWM_LV2_URI;

// URI <-> URID for one host; every instance of a test shares it, as a host's instances do.
class UridMap
{
public:
    UridMap();
    LV2_URID map (const char* uri);
    const char* unmap (LV2_URID urid) const;
    LV2_URID_Map* mapFeature() { return &mapData; }
    LV2_URID_Unmap* unmapFeature() { return &unmapData; }

private:
    std::deque<std::string> uris; // URID n is uris[n - 1]; a deque keeps the strings in place
    LV2_URID_Map mapData {};
    LV2_URID_Unmap unmapData {};
};

// The lilv world with every bundle on LV2_PATH loaded (set to bundleFolder() by the test program).
struct World
{
    World();
    ~World();
    World (const World&) = delete;
    World& operator= (const World&) = delete;

    LilvNode* node (const std::string& uri) const;

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr; // null if the bundle does not offer pluginUri
    UridMap urids;
};

// The one world of the test program.
World& world();

// What the host offers at instantiation; the plug-in requires the URID map, options with a maximum
// block length, and bounded block lengths.
struct HostOffer
{
    double sampleRate = 48000.0;
    std::optional<std::int32_t> maxBlockLength = 512;
    std::int32_t nominalBlockLength = 512;
    bool uridMap = true;
    bool options = true;
    bool boundedBlockLength = true;
};

// What a state property holds as the host keeps it: type URID and bytes.
struct StateValue
{
    LV2_URID type = 0;
    std::string bytes;
};
using StateProperties = std::map<LV2_URID, StateValue>;

class Instance
{
public:
    explicit Instance (const HostOffer& offer = {});
    ~Instance();
    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    bool ok() const { return instance != nullptr; }

    // Queues a patch:Set of parameter `id` (URI pluginUri:id) to its plain value, sent with the next run.
    void setParameter (const std::string& id, float plainValue);

    // Runs one block in place. The host's "enabled" port stays on.
    void run (float* left, float* right, std::uint32_t frames);

    // The stereo signal followed by 128 frames of silence, in blocks of `blockSize`; the first 128
    // frames of the output are dropped, so the result lines up with the input.
    test::Stereo process (const test::Stereo& input, int blockSize);

    // Reported by the latency port after the last run.
    float latency() const { return latencyPort; }

    // Through the plug-in's state interface, with the host's own store and retrieve functions.
    StateProperties saveState();
    LV2_State_Status restoreState (const StateProperties& properties);

    // Through lilv, as a host keeps a session: the state as Turtle text, and restored from it.
    std::string saveLilvState();
    bool restoreLilvState (const std::string& turtle);

private:
    struct Ports;

    LilvInstance* instance = nullptr;
    const LV2_State_Interface* stateInterface = nullptr;
    std::vector<LV2_Options_Option> options;
    std::int32_t maxBlock = 0, nominalBlock = 0;
    float sampleRateOption = 0.0f;
    std::vector<LV2_Feature> featureData;
    std::vector<const LV2_Feature*> features;
    std::vector<std::uint64_t> controlIn, controlOut; // atom sequences, 8-byte aligned
    std::vector<std::pair<std::string, float>> pendingParameters;
    float latencyPort = -1.0f, enabledPort = 1.0f, freeWheelingPort = 0.0f;
    std::uint32_t audioIn[2] {}, audioOut[2] {}, controlInIndex = 0, controlOutIndex = 0, latencyIndex = 0,
                                                 enabledIndex = 0, freeWheelingIndex = 0;
    std::vector<float> scratchIn[2];
};

// The plug-in's state as JUCE's LV2 wrapper stores it: one atom:String property, pluginUri +
// ":StateString", holding the processor's state block in JUCE's base-64 text ("size.chars").
std::string stateStringKey();
std::string encodeStateBlock (const std::string& block);
std::optional<std::string> decodeStateBlock (const std::string& text);
// The block that wraps an XML text, as the processor writes it (magic, length, text, NUL).
std::string stateBlockFromXml (const std::string& xml);
// Every parameter's plain value in a saved state's XML, by ID.
std::map<std::string, float> parametersInState (const StateProperties& properties);

struct CommandResult
{
    int exitCode = -1;
    std::string output; // stdout and stderr together
};
CommandResult runCommand (const std::vector<std::string>& arguments);

} // namespace vmcwm::lv2test
