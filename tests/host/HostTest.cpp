// Loads the built VST3 bundle through JUCE's VST3 host, the path every DAW takes.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{

const char* const bundlePath = VMCWM_VST3_BUNDLE;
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
};

class HostedPlugin : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (juce::File (bundlePath).isDirectory()) << bundlePath;
        format.findAllTypesForFile (descriptions, bundlePath);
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

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
};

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

    const auto& params = plugin->getParameters();
    ASSERT_EQ (params.size(), 37); // ours plus the wrapper's host bypass
    for (int i = 0; i < 36; ++i)
        EXPECT_EQ (params[i]->getName (100), expectedParameterNames[i]) << i;
    EXPECT_NE (plugin->getBypassParameter(), nullptr);
    EXPECT_EQ (plugin->getBypassParameter(), params[36]);

    EXPECT_TRUE (plugin->setBusesLayout ({ { juce::AudioChannelSet::stereo() }, { juce::AudioChannelSet::stereo() } }));
    plugin->prepareToPlay (sampleRate, blockSize);
    pumpMessages ([&] { return plugin->getLatencySamples() == 128; });
    EXPECT_EQ (plugin->getLatencySamples(), 128);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    // Our own bypass parameter, then the wrapper's host bypass: either way the output is the
    // input delayed by exactly the reported latency.
    auto* bypass = parameterNamed (*plugin, "Bypass");
    ASSERT_NE (bypass, nullptr);
    for (auto* bypassParameter : { bypass, plugin->getBypassParameter() })
    {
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
        auto* threshold = parameterNamed (*plugin, "Grid Threshold");
        ASSERT_NE (threshold, nullptr);
        threshold->setValueNotifyingHost (0.25f); // 10 dB on 0..40
        parameterNamed (*plugin, "Low Pass Slope")->setValueNotifyingHost (0.0f);
        parameterNamed (*plugin, "Tape Speed")->setValueNotifyingHost (1.0f);
        parameterNamed (*plugin, "Transformer Type")->setValueNotifyingHost (1.0f);
        parameterNamed (*plugin, "EQ Low Gain")->setValueNotifyingHost (0.75f); // +3 dB, on a step
        parameterNamed (*plugin, "Harmonic Restore")->setValueNotifyingHost (1.0f);
        pumpMessages ([] { return false; }, 100);
        plugin->getStateInformation (state);
        for (auto* p : plugin->getParameters())
            values.push_back (p->getValue());
    }
    auto restored = createInstance();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    pumpMessages ([] { return false; }, 100);
    const auto& params = restored->getParameters();
    ASSERT_EQ (static_cast<std::size_t> (params.size()), values.size());
    for (int i = 0; i < params.size(); ++i)
        EXPECT_NEAR (params[i]->getValue(), values[static_cast<std::size_t> (i)], 1.0e-6f) << params[i]->getName (100);
    EXPECT_EQ (parameterNamed (*restored, "Grid Threshold")->getCurrentValueAsText(), "10.0 dB");
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
