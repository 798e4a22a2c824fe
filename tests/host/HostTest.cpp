// Loads the built VST3 module through JUCE's VST3 host, the path every DAW takes. The same
// tests run in the Linux build and, cross-compiled, in the Windows build under Wine; the Linux
// build also writes its output and state for the Windows build to compare against.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#if JUCE_WINDOWS
#include <windows.h>
#endif

namespace
{

// Linux: the bundle folder. Windows: JUCE 7.0.5's host scans only the DLL inside the bundle
// (Contents/x86_64-win/NAME.vst3), not the folder.
const juce::String modulePath = juce::File (VMCWM_VST3_PATH).getFullPathName();
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

const char* const expectedParameterNames[] = {
    "Preset",
    "De-Clipper",
    "Grid EQ On",
    "Grid Fundamental",
    "Start Harmonic",
    "Width Mode",
    "Notch Width",
    "Grid Q",
    "Grid Threshold",
    "Grid Max Cut",
    "Grid Speed",
    "Grid Hold",
    "De-Esser On",
    "De-Esser Threshold",
    "De-Esser Center",
    "De-Esser Depth",
    "Low Pass On",
    "Low Pass Freq",
    "Low Pass Slope",
    "Transformer On",
    "Transformer Type",
    "Transformer Drive",
    "Tape On",
    "Tape Speed",
    "Tape Drive",
    "EQ On",
    "EQ Low Freq",
    "EQ Low Gain",
    "EQ High Freq",
    "EQ High Gain",
    "Harmonic Restore",
    "Harmonic Restore Amount",
    "Total Attenuation Cap",
    "Output Trim",
    "Bypass",
    "Delta Listen",
    "Grid Mode",
};

class HostedPlugin : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (juce::File (modulePath).exists()) << modulePath;
        format.findAllTypesForFile (descriptions, modulePath);
        ASSERT_EQ (descriptions.size(), 1);
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (*descriptions[0], sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    // The host learns some things (latency) only through its message loop.
    static void pumpMessages (const std::function<bool()>& done, int timeoutMs = 2000)
    {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
        while (! done() && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    static juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
    {
        for (auto* p : plugin.getParameters())
            if (p->getName (100) == name)
                return p;
        return nullptr;
    }

    // The preset tracker runs once a host has activated the plug-in; it names settings that are no
    // factory preset "Custom" (the last of the preset's five entries).
    static bool waitForCustomPreset (juce::AudioPluginInstance& plugin)
    {
        auto* preset = parameterNamed (plugin, "Preset");
        pumpMessages ([preset] { return preset != nullptr && preset->getValue() == 1.0f; });
        return preset != nullptr && preset->getValue() == 1.0f;
    }

    // The cross-build comparison's settings (below), told to the host.
    static void applyReferenceSettings (juce::AudioPluginInstance& plugin);

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
};

// The comparison between the builds: a few seconds of a grid-aligned test signal through
// non-default settings that switch on every stage, and the state those settings save.
constexpr int referenceBlocks = 200; // 2.1 s at 48 kHz

const std::pair<const char*, float> referenceSettings[] = {
    { "De-Clipper", 1.0f },      { "Grid Fundamental", 0.5f }, // 48000/128 Hz, the input's grid
    { "Grid Threshold", 0.15f }, { "Grid Max Cut", 0.8f },     { "De-Esser Threshold", 0.3f },
    { "Low Pass On", 1.0f },     { "Low Pass Freq", 0.6f },    { "Transformer Type", 0.5f },
    { "Tape Speed", 1.0f },      { "Tape Drive", 0.7f },       { "EQ Low Gain", 0.75f },
    { "EQ High Gain", 0.3f },    { "Harmonic Restore", 1.0f }, { "Harmonic Restore Amount", 0.6f },
    { "Output Trim", 0.55f },
};

void HostedPlugin::applyReferenceSettings (juce::AudioPluginInstance& plugin)
{
    ASSERT_TRUE (plugin.setBusesLayout ({ { juce::AudioChannelSet::stereo() }, { juce::AudioChannelSet::stereo() } }));
    plugin.prepareToPlay (sampleRate, blockSize);
    for (const auto& [name, value] : referenceSettings)
    {
        auto* p = parameterNamed (plugin, name);
        ASSERT_NE (p, nullptr) << name;
        p->setValueNotifyingHost (value);
    }
    ASSERT_TRUE (waitForCustomPreset (plugin));
    plugin.releaseResources();
}

// Interleaved stereo through the plug-in in blocks of blockSize.
std::vector<float> renderThrough (juce::AudioPluginInstance& plugin, const std::vector<float>& input)
{
    plugin.setBusesLayout ({ { juce::AudioChannelSet::stereo() }, { juce::AudioChannelSet::stereo() } });
    plugin.prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> output (input.size());
    for (std::size_t start = 0; start < input.size(); start += 2 * blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, input[start + static_cast<std::size_t> (2 * i + ch)]);
        plugin.processBlock (buffer, midi);
        for (int i = 0; i < blockSize; ++i)
            for (int ch = 0; ch < 2; ++ch)
                output[start + static_cast<std::size_t> (2 * i + ch)] = buffer.getSample (ch, i);
    }
    plugin.releaseResources();
    return output;
}

// One line per host parameter: index, name, normalised value (its bits, so equal means equal
// and no printf decides the digits), the text the host shows.
juce::String parameterListing (juce::AudioPluginInstance& plugin)
{
    juce::String listing;
    const auto& params = plugin.getParameters();
    for (int i = 0; i < params.size(); ++i)
    {
        const auto value = params[i]->getValue();
        juce::uint32 bits = 0;
        std::memcpy (&bits, &value, sizeof bits);
        listing << i << '\t' << params[i]->getName (100) << '\t' << juce::String::toHexString (static_cast<int> (bits))
                << '\t' << params[i]->getCurrentValueAsText() << '\n';
    }
    return listing;
}

} // namespace

TEST_F (HostedPlugin, DescriptionAsHostsListIt)
{
    const auto& d = *descriptions[0];
    EXPECT_EQ (d.name, "Verimount Clearweaver Mastering");
    EXPECT_EQ (d.manufacturerName, "VERIMOUNT");
    EXPECT_EQ (d.version, "1.1.0");
    EXPECT_EQ (d.category, "Fx");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);

    // Saved projects find the plug-in by its component class ID, 0xABCDEF01 0x9182FAEB 'Vmnt'
    // 'VCWM'; the host identifies it by JUCE's hash of those four words (h = 31 h + word).
    juce::uint32 hash = 0;
    for (juce::uint32 word : { 0xABCDEF01u, 0x9182FAEBu, 0x566D6E74u, 0x5643574Du })
        hash = hash * 31u + word;
    EXPECT_EQ (d.uniqueId, static_cast<int> (hash));
}

TEST_F (HostedPlugin, ParameterListLatencyAndAudio)
{
    auto plugin = createInstance();
    ASSERT_NE (plugin, nullptr);

    // Ours alone: the plug-in offers its own Bypass as the host's, so the wrapper adds none.
    const auto& params = plugin->getParameters();
    ASSERT_EQ (params.size(), 37);
    for (int i = 0; i < 37; ++i)
        EXPECT_EQ (params[i]->getName (100), expectedParameterNames[i]) << i;
    EXPECT_EQ (plugin->getBypassParameter(), params[34]);

    EXPECT_TRUE (plugin->setBusesLayout ({ { juce::AudioChannelSet::stereo() }, { juce::AudioChannelSet::stereo() } }));
    plugin->prepareToPlay (sampleRate, blockSize);
    pumpMessages ([&] { return plugin->getLatencySamples() == 128; });
    EXPECT_EQ (plugin->getLatencySamples(), 128);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    // The host's bypass, with the output trim away from 0 dB: the output is the input delayed by
    // exactly the reported latency, at unity gain.
    auto* trim = parameterNamed (*plugin, "Output Trim");
    ASSERT_NE (trim, nullptr);
    trim->setValueNotifyingHost (0.8f);
    {
        auto* bypassParameter = plugin->getBypassParameter();
        bypassParameter->setValueNotifyingHost (1.0f);
        juce::Array<float> input, output;
        for (int block = 0; block < 4; ++block)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto n = block * blockSize + i;
                const auto x = static_cast<float> (0.5 * std::sin (0.01 * n) + (n % 97 == 0 ? 0.3 : 0.0));
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, -x);
                input.add (x);
            }
            plugin->processBlock (buffer, midi);
            for (int i = 0; i < blockSize; ++i)
            {
                output.add (buffer.getSample (0, i));
                ASSERT_EQ (buffer.getSample (1, i), -buffer.getSample (0, i));
            }
        }
        // The first block carries the tail of whatever ran before; from then on the delay is exact.
        for (int n = blockSize; n < output.size(); ++n)
            ASSERT_EQ (output[n], input[n - 128]) << n;
        bypassParameter->setValueNotifyingHost (0.0f);
        trim->setValueNotifyingHost (0.5f);
    }

    // Default settings: the whole chain runs and stays finite.
    for (int block = 0; block < 8; ++block)
    {
        for (int i = 0; i < blockSize; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, static_cast<float> (0.3 * std::sin (0.05 * (block * blockSize + i) + ch)));
        plugin->processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
    }
    EXPECT_GT (buffer.getMagnitude (0, 0, blockSize), 0.0f);

    plugin->releaseResources();
}

TEST_F (HostedPlugin, StateRoundTripThroughTheHost)
{
    juce::MemoryBlock state;
    std::vector<float> values;
    {
        auto plugin = createInstance();
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (
            plugin->setBusesLayout ({ { juce::AudioChannelSet::stereo() }, { juce::AudioChannelSet::stereo() } }));
        plugin->prepareToPlay (sampleRate, blockSize);
        auto* threshold = parameterNamed (*plugin, "Grid Threshold");
        ASSERT_NE (threshold, nullptr);
        threshold->setValueNotifyingHost (0.25f); // 10 dB on 0..40
        parameterNamed (*plugin, "Low Pass Slope")->setValueNotifyingHost (0.0f);
        parameterNamed (*plugin, "Tape Speed")->setValueNotifyingHost (1.0f);
        parameterNamed (*plugin, "Transformer Type")->setValueNotifyingHost (1.0f);
        parameterNamed (*plugin, "EQ Low Gain")->setValueNotifyingHost (0.75f); // +3 dB, on a step
        parameterNamed (*plugin, "Harmonic Restore")->setValueNotifyingHost (1.0f);
        ASSERT_TRUE (waitForCustomPreset (*plugin));
        plugin->releaseResources();
        plugin->getStateInformation (state);
        for (auto* p : plugin->getParameters())
            values.push_back (p->getValue());
    }

    // Restored over random values: every parameter reads back exactly what was saved, switches and
    // steps included (a switch left at 0.75 by the host used to keep it, reading as on).
    auto restored = createInstance();
    ASSERT_NE (restored, nullptr);
    const auto& params = restored->getParameters();
    ASSERT_EQ (static_cast<std::size_t> (params.size()), values.size());
    std::mt19937 rng (5);
    for (auto* p : params)
        p->setValueNotifyingHost (std::uniform_real_distribution<float> (0.0f, 1.0f) (rng));
    pumpMessages ([] { return false; }, 100);
    restored->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    pumpMessages ([] { return false; }, 100);
    for (int i = 0; i < params.size(); ++i)
        EXPECT_EQ (params[i]->getValue(), values[static_cast<std::size_t> (i)]) << params[i]->getName (100);
    EXPECT_EQ (parameterNamed (*restored, "Grid Threshold")->getCurrentValueAsText(), "10.0 dB");
}

// A host may set any parameter anywhere in 0..1, choices and switches between their steps too, and
// keeps the value it sent. Validators set every parameter at random, save, set them at random again,
// restore and compare: what the host reads after restoring must be what it read when it saved, to the
// bit, for every parameter.
TEST_F (HostedPlugin, ValuesReadBeforeSavingAreTheValuesReadAfterRestoring)
{
    for (const unsigned seed : { 0x7e57ab1u, 1u, 2u, 3u })
    {
        SCOPED_TRACE (seed);
        auto plugin = createInstance();
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (
            plugin->setBusesLayout ({ { juce::AudioChannelSet::stereo() }, { juce::AudioChannelSet::stereo() } }));
        plugin->prepareToPlay (sampleRate, blockSize);
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> uniform (0.0f, 1.0f);
        const auto& params = plugin->getParameters();
        auto* hostBypass = plugin->getBypassParameter();
        const auto randomise = [&]
        {
            for (auto* p : params)
                if (p != hostBypass)
                    p->setValue (uniform (rng));
        };

        randomise();
        pumpMessages ([] { return false; }, 200); // a factory preset picked at random writes its values
        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        std::vector<float> saved;
        for (auto* p : params)
            saved.push_back (p->getValue());

        randomise();
        // The host restores on its thread once the preset tracker (on the plug-in's message thread
        // here) has acted on the new values, as in the round trip above.
        pumpMessages ([] { return false; }, 200);
        plugin->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        for (int i = 0; i < params.size(); ++i)
            EXPECT_EQ (params[i]->getValue(), saved[static_cast<std::size_t> (i)]) << params[i]->getName (100);

        // Nor does anything move once the restored state has been running a while.
        pumpMessages ([] { return false; }, 200);
        for (int i = 0; i < params.size(); ++i)
            EXPECT_EQ (params[i]->getValue(), saved[static_cast<std::size_t> (i)]) << params[i]->getName (100);
        plugin->releaseResources();
    }
}

#if defined(VMCWM_HOST_TEST_DATA_DIR)

// Saved through this host by the build whose VST3 wrapper added a Bypass of its own after our 36
// parameters (tests/host/data, with the parameters that build showed): it loads, and every one of
// our parameters reads as it did then.
TEST_F (HostedPlugin, LoadsAStateSavedWhileTheWrapperAddedItsOwnBypass)
{
    const juce::File data (VMCWM_HOST_TEST_DATA_DIR);
    juce::MemoryBlock state;
    ASSERT_TRUE (data.getChildFile ("state-with-wrapper-bypass.bin").loadFileAsData (state));
    juce::StringArray then;
    then.addLines (data.getChildFile ("parameters-with-wrapper-bypass.txt").loadFileAsString().trimEnd());
    ASSERT_EQ (then.size(), 37);
    ASSERT_TRUE (then[36].startsWith ("36\tBypass\t")); // the wrapper's

    auto plugin = createInstance();
    ASSERT_NE (plugin, nullptr);
    plugin->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    pumpMessages ([] { return false; }, 100);

    // Grid Mode came later: the state, saved before it, loads in the mode every state had then.
    juce::StringArray now;
    now.addLines (parameterListing (*plugin).trimEnd());
    ASSERT_EQ (now.size(), 37);
    for (int i = 0; i < 36; ++i)
        EXPECT_EQ (now[i], then[i]);
    EXPECT_TRUE (now[36].startsWith ("36\tGrid Mode\t0\tCut")) << now[36];
}

#endif

// The Linux build's output and state are the Windows build's reference: rendered with the same
// settings and input, then checked against in the Windows build (below).
#if defined(VMCWM_HOST_REFERENCE_WRITE_DIR)

// Tones on the harmonics of the 48000/128 Hz grid, over seeded noise, with occasional peaks
// above full scale for the de-clipper. Made here only: the Windows build reads these very
// samples back, so the two maths libraries' sines cannot differ in the input.
static std::vector<float> referenceInput()
{
    std::vector<float> samples (static_cast<std::size_t> (2 * referenceBlocks * blockSize));
    juce::uint32 noise = 12345;
    for (std::size_t frame = 0; frame < samples.size() / 2; ++frame)
    {
        const auto t = static_cast<double> (frame) / sampleRate;
        double tone = 0.0;
        for (int harmonic = 3; harmonic < 40; harmonic += 3)
            tone += 0.03 * std::sin (2.0 * juce::MathConstants<double>::pi * 375.0 * harmonic * t + harmonic);
        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            noise = noise * 1664525u + 1013904223u;
            const auto n =
                static_cast<float> (static_cast<int> (noise >> 9) - (1 << 22)) / static_cast<float> (1 << 22);
            const auto peak = frame % 4801 == 0 ? 1.4f : 0.0f;
            samples[2 * frame + ch] = static_cast<float> (ch == 0 ? tone : -0.8 * tone) + 0.05f * n + peak;
        }
    }
    return samples;
}

TEST_F (HostedPlugin, WritesItsOutputAndStateForTheWindowsBuild)
{
    auto plugin = createInstance();
    ASSERT_NE (plugin, nullptr);
    ASSERT_NO_FATAL_FAILURE (applyReferenceSettings (*plugin));
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    const auto listing = parameterListing (*plugin);

    const auto input = referenceInput();
    const auto output = renderThrough (*plugin, input);
    for (auto x : output)
        ASSERT_TRUE (std::isfinite (x));
    // The same with the grid subtracting.
    parameterNamed (*plugin, "Grid Mode")->setValueNotifyingHost (1.0f);
    const auto subtracted = renderThrough (*plugin, input);
    EXPECT_NE (subtracted, output);

    const juce::File dir (VMCWM_HOST_REFERENCE_WRITE_DIR);
    ASSERT_TRUE (dir.createDirectory());
    EXPECT_TRUE (dir.getChildFile ("input.f32").replaceWithData (input.data(), input.size() * sizeof (float)));
    EXPECT_TRUE (dir.getChildFile ("output.f32").replaceWithData (output.data(), output.size() * sizeof (float)));
    EXPECT_TRUE (dir.getChildFile ("output-subtract.f32")
                     .replaceWithData (subtracted.data(), subtracted.size() * sizeof (float)));
    EXPECT_TRUE (dir.getChildFile ("state.bin").replaceWithData (state.getData(), state.getSize()));
    EXPECT_TRUE (dir.getChildFile ("parameters.txt").replaceWithText (listing));
}

#elif defined(VMCWM_HOST_REFERENCE_READ_DIR)

static std::vector<float> bytesToFloats (const juce::MemoryBlock& m)
{
    std::vector<float> v (m.getSize() / sizeof (float));
    std::memcpy (v.data(), m.getData(), v.size() * sizeof (float));
    return v;
}

class MatchesTheLinuxBuild : public HostedPlugin
{
protected:
    void SetUp() override
    {
        HostedPlugin::SetUp();
        ASSERT_TRUE (reference.getChildFile ("parameters.txt").existsAsFile())
            << "No reference from the Linux build in " << reference.getFullPathName()
            << ": its host test (vmcwm_host_tests in build/release) writes it";
    }

    const juce::File reference { VMCWM_HOST_REFERENCE_READ_DIR };
};

TEST_F (MatchesTheLinuxBuild, SameParametersAndOutputWithinFloatRounding)
{
    auto plugin = createInstance();
    ASSERT_NE (plugin, nullptr);
    ASSERT_NO_FATAL_FAILURE (applyReferenceSettings (*plugin));

    // Same names, order, values and texts as the Linux build shows its host.
    juce::StringArray expected, actual;
    expected.addLines (reference.getChildFile ("parameters.txt").loadFileAsString().trimEnd());
    actual.addLines (parameterListing (*plugin).trimEnd());
    ASSERT_EQ (actual.size(), 37);
    ASSERT_EQ (actual.size(), expected.size());
    for (int i = 0; i < actual.size(); ++i)
        EXPECT_EQ (actual[i], expected[i]);

    juce::MemoryBlock inputBytes, outputBytes;
    ASSERT_TRUE (reference.getChildFile ("input.f32").loadFileAsData (inputBytes));
    ASSERT_TRUE (reference.getChildFile ("output.f32").loadFileAsData (outputBytes));
    const auto input = bytesToFloats (inputBytes);
    const auto linuxOutput = bytesToFloats (outputBytes);
    ASSERT_EQ (input.size(), static_cast<std::size_t> (2 * referenceBlocks * blockSize));
    ASSERT_EQ (linuxOutput.size(), input.size());

    // The golden table's tolerance: the two builds' maths libraries round differently. Both grid
    // modes: Cut, then the same settings subtracting.
    juce::MemoryBlock subtractBytes;
    ASSERT_TRUE (reference.getChildFile ("output-subtract.f32").loadFileAsData (subtractBytes));
    const std::pair<const char*, std::vector<float>> modes[] = { { "cut", linuxOutput },
                                                                 { "subtract", bytesToFloats (subtractBytes) } };
    for (std::size_t m = 0; m < 2; ++m)
    {
        const auto& [mode, fromLinux] = modes[m];
        SCOPED_TRACE (mode);
        ASSERT_EQ (fromLinux.size(), input.size());
        parameterNamed (*plugin, "Grid Mode")->setValueNotifyingHost (static_cast<float> (m));
        const auto output = renderThrough (*plugin, input);
        float worst = 0.0f;
        std::size_t worstAt = 0;
        for (std::size_t i = 0; i < output.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (output[i])) << "sample " << i;
            const auto d = std::abs (output[i] - fromLinux[i]);
            if (d > worst)
            {
                worst = d;
                worstAt = i;
            }
        }
        std::cout << mode << ": largest difference from the Linux build: " << worst << " at sample " << worstAt
                  << std::endl;
        EXPECT_LE (worst, 1.0e-4f) << "frame " << worstAt / 2 << ", channel " << worstAt % 2;
        EXPECT_GT (juce::FloatVectorOperations::findMaximum (output.data(), static_cast<int> (output.size())), 0.05f);
    }
}

TEST_F (MatchesTheLinuxBuild, LoadsAStateTheLinuxBuildSaved)
{
    juce::MemoryBlock state;
    ASSERT_TRUE (reference.getChildFile ("state.bin").loadFileAsData (state));
    auto plugin = createInstance();
    ASSERT_NE (plugin, nullptr);
    plugin->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    pumpMessages ([] { return false; }, 100);

    juce::StringArray expected, actual;
    expected.addLines (reference.getChildFile ("parameters.txt").loadFileAsString().trimEnd());
    actual.addLines (parameterListing (*plugin).trimEnd());
    ASSERT_EQ (actual.size(), expected.size());
    for (int i = 0; i < actual.size(); ++i)
        EXPECT_EQ (actual[i], expected[i]);

    // And the restored instance saves the same state again.
    juce::MemoryBlock again;
    plugin->getStateInformation (again);
    EXPECT_EQ (again, state);
}

#endif

#if JUCE_WINDOWS

// Read through Windows' own version API, as Explorer's file properties do.
TEST_F (HostedPlugin, ModuleCarriesTheVersionResource)
{
    const auto path = modulePath.toWideCharPointer();
    DWORD handle = 0;
    const auto size = GetFileVersionInfoSizeW (path, &handle);
    ASSERT_GT (size, 0u);
    std::vector<char> info (size);
    ASSERT_TRUE (GetFileVersionInfoW (path, 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE (VerQueryValueW (info.data(), L"\\", reinterpret_cast<void**> (&fixed), &length));
    ASSERT_NE (fixed, nullptr);
    EXPECT_EQ (fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ (fixed->dwFileVersionMS, 0x00010001u); // 1.1
    EXPECT_EQ (fixed->dwFileVersionLS, 0x00000000u); // .0.0
    EXPECT_EQ (fixed->dwProductVersionMS, 0x00010001u);
    EXPECT_EQ (fixed->dwProductVersionLS, 0x00000000u);
    EXPECT_EQ (fixed->dwFileFlags, 0u);
    EXPECT_EQ (fixed->dwFileOS, 0u);
    EXPECT_EQ (fixed->dwFileType, 0u);

    // US English, Windows Latin-1: the string block below is "040904E4".
    WORD* translation = nullptr;
    ASSERT_TRUE (
        VerQueryValueW (info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**> (&translation), &length));
    ASSERT_GE (length, 4u);
    EXPECT_EQ (translation[0], 0x0409);
    EXPECT_EQ (translation[1], 1252);

    const auto text = [&] (const wchar_t* key) -> juce::String
    {
        const auto query = juce::String ("\\StringFileInfo\\040904E4\\") + key;
        wchar_t* value = nullptr;
        UINT chars = 0;
        if (! VerQueryValueW (info.data(), query.toWideCharPointer(), reinterpret_cast<void**> (&value), &chars) ||
            value == nullptr)
            return "(missing)";
        return juce::String (value);
    };
    EXPECT_EQ (text (L"CompanyName"), "VERIMOUNT");
    EXPECT_EQ (text (L"FileDescription"), "Verimount Clearweaver Mastering");
    EXPECT_EQ (text (L"FileVersion"), "1.1.0");
    EXPECT_EQ (text (L"ProductName"), "Verimount Clearweaver Mastering");
    EXPECT_EQ (text (L"ProductVersion"), "1.1.0");
}

#endif

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
