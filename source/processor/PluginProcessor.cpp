#include "PluginProcessor.h"

#include "ParameterLayout.h"

namespace
{
constexpr int presetTrackingPeriodMs = 33;
} // namespace

VerimountClearweaverMasteringProcessor::VerimountClearweaverMasteringProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMETERS", vmcwm::createParameterLayout())
{
    for (std::size_t i = 0; i < rawValues.size(); ++i)
    {
        rawValues[i] = parameters.getRawParameterValue (vmcwm::parameterTable[i].id);
        jassert (rawValues[i] != nullptr);
    }

    if (auto* preset = rawValues[static_cast<std::size_t> (vmcwm::paramIndex ("preset"))])
        lastPresetIndex = static_cast<juce::int32> (preset->load());

    startTimer (presetTrackingPeriodMs);
}

VerimountClearweaverMasteringProcessor::~VerimountClearweaverMasteringProcessor() { stopTimer(); }

const juce::String VerimountClearweaverMasteringProcessor::getName() const { return JucePlugin_Name; }

const juce::String VerimountClearweaverMasteringProcessor::getProgramName (int index)
{
    // A nameless program makes the VST3 wrapper publish a program list with an empty entry.
    return index == 0 ? getName() : juce::String();
}

void VerimountClearweaverMasteringProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    engine.prepare (sampleRate, maximumExpectedSamplesPerBlock);
    engine.setSettings (buildEngineSettings());
    setLatencySamples (vmcwm::RestorationEngine::latencySamples);
    publishMeters();
}

void VerimountClearweaverMasteringProcessor::releaseResources() { engine.reset(); }

void VerimountClearweaverMasteringProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    runEngine (buffer, false);
}

void VerimountClearweaverMasteringProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Passing the block straight through would move the audio 128 samples against the latency
    // the host compensates for. The engine's bypass keeps the dry path (and the look-ahead
    // ring) running, so switching the host bypass never shifts the audio in time.
    runEngine (buffer, true);
}

void VerimountClearweaverMasteringProcessor::runEngine (juce::AudioBuffer<float>& buffer, bool hostBypass) noexcept
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    for (int ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);

    if (numSamples < 1 || buffer.getNumChannels() < 2)
        return;

    auto settings = buildEngineSettings();
    if (hostBypass)
    {
        settings.bypass = true;
        settings.outputTrim = 0.0f;
    }
    engine.setSettings (settings);
    engine.process (buffer.getArrayOfWritePointers(), numSamples);
    publishMeters();
}

bool VerimountClearweaverMasteringProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto stereo = juce::AudioChannelSet::stereo();
    return layouts.getMainInputChannelSet() == stereo && layouts.getMainOutputChannelSet() == stereo;
}

juce::AudioProcessorEditor* VerimountClearweaverMasteringProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

void VerimountClearweaverMasteringProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void VerimountClearweaverMasteringProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        if (xml->hasTagName (parameters.state.getType()))
            parameters.replaceState (juce::ValueTree::fromXml (*xml));
}

void VerimountClearweaverMasteringProcessor::timerCallback() {}

vmcwm::EngineSettings VerimountClearweaverMasteringProcessor::buildEngineSettings() const noexcept
{
    vmcwm::EngineSettings settings;

    for (std::size_t i = 0; i < rawValues.size(); ++i)
        if (auto write = vmcwm::parameterTable[i].binding.write)
            write (settings, rawValues[i] != nullptr ? rawValues[i]->load (std::memory_order_relaxed) : 0.0f);

    return settings;
}

void VerimountClearweaverMasteringProcessor::publishMeters() noexcept
{
    meterMirror.store (engine.getMeters(), engine.getSampleRate());
}

void VerimountClearweaverMasteringProcessor::setParameterPlain (const juce::String& parameterId, float plainValue)
{
    if (auto* parameter = parameters.getParameter (parameterId))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new VerimountClearweaverMasteringProcessor(); }
