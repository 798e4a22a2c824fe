#include "PluginProcessor.h"

#include "FactoryPresets.h"
#include "ParameterLayout.h"
#include "PluginEditor.h"

#include <cmath>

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
    return new VerimountClearweaverMasteringEditor (*this);
}

namespace
{
const juce::Identifier abType ("AB"), slotType ("SLOT"), activeId ("active"), indexId ("index"), validId ("valid"),
    uiExpandedId ("uiExpanded"), valueId ("value");
} // namespace

void VerimountClearweaverMasteringProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    for (auto ab = state.getChildWithName (abType); ab.isValid(); ab = state.getChildWithName (abType))
        state.removeChild (ab, nullptr);

    abSlots.captureActive (parameters);
    juce::ValueTree ab (abType);
    ab.setProperty (activeId, abSlots.active, nullptr);
    for (int i = 0; i < 2; ++i)
    {
        juce::ValueTree slot (slotType);
        slot.setProperty (indexId, i, nullptr);
        slot.setProperty (validId, abSlots.valid[static_cast<std::size_t> (i)], nullptr);
        for (const auto& entry : abSlots.slots[static_cast<std::size_t> (i)])
            slot.setProperty (entry.paramId, static_cast<double> (entry.value), nullptr);
        ab.appendChild (slot, nullptr);
    }
    state.appendChild (ab, nullptr);
    state.setProperty (uiExpandedId, uiExpanded, nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void VerimountClearweaverMasteringProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    const auto ab = tree.getChildWithName (abType).createCopy();
    uiExpanded = static_cast<bool> (tree.getProperty (uiExpandedId, false));
    tree.removeChild (tree.getChildWithName (abType), nullptr);

    // A value that is not a finite number would pass the parameters' own clamping as NaN and
    // silence the engine: such a value is dropped and the parameter takes its default. The tree
    // finds a parameter's child by its "id" alone, whatever the element is called.
    for (auto child : tree)
        if (child.hasProperty (valueId) && ! std::isfinite (static_cast<double> (child.getProperty (valueId))))
            child.removeProperty (valueId, nullptr);

    parameters.replaceState (tree);

    if (ab.isValid())
    {
        abSlots.active = juce::jlimit (0, 1, static_cast<int> (ab.getProperty (activeId, 0)));
        for (const auto& child : ab)
        {
            const auto index =
                static_cast<std::size_t> (juce::jlimit (0, 1, static_cast<int> (child.getProperty (indexId, 0))));
            abSlots.valid[index] = static_cast<bool> (child.getProperty (validId, false));
            auto& slot = abSlots.slots[index];
            slot.clear();
            for (int i = 0; i < child.getNumProperties(); ++i)
            {
                const auto name = child.getPropertyName (i);
                if (name != indexId && name != validId)
                    slot.push_back (
                        { name.toString(), static_cast<float> (static_cast<double> (child.getProperty (name))) });
            }
        }
    }
    else
    {
        abSlots.valid = { false, false };
        abSlots.active = 0;
    }

    abSlots.captureActive (parameters);
    if (auto* preset = rawValues[static_cast<std::size_t> (vmcwm::paramIndex ("preset"))])
        lastPresetIndex = static_cast<juce::int32> (preset->load());
}

void VerimountClearweaverMasteringProcessor::timerCallback()
{
    if (applyingPreset.load())
        return;

    const auto* preset = rawValues[static_cast<std::size_t> (vmcwm::paramIndex ("preset"))];
    const int index = preset != nullptr ? static_cast<int> (preset->load()) : 0;
    const bool factory = index >= 0 && index < vmcwm::numFactoryPresets;

    if (index != lastPresetIndex)
    {
        lastPresetIndex = index;
        if (factory)
            applyPreset (index);
        return;
    }

    if (factory && ! vmcwm::settingsMatchPreset (buildEngineSettings(), vmcwm::presetSettings (index)))
    {
        setParameterPlain ("preset", static_cast<float> (vmcwm::customPresetIndex));
        lastPresetIndex = vmcwm::customPresetIndex;
    }
}

void VerimountClearweaverMasteringProcessor::applyPreset (int index)
{
    if (index < 0 || index >= vmcwm::numFactoryPresets)
        return;

    const auto record = vmcwm::presetSettings (index);
    applyingPreset.exchange (true);
    for (const auto& p : vmcwm::parameterTable)
        if (p.presetTolerance >= 0.0f && p.binding.read != nullptr)
            setParameterPlain (p.id, p.binding.read (record));
    applyingPreset.exchange (false);
}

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
    auto* parameter = parameters.getParameter (parameterId);
    if (parameter == nullptr)
        return;

    const auto& range = parameter->getNormalisableRange();
    const float legal = range.snapToLegalValue (juce::jlimit (range.start, range.end, plainValue));
    const float normalised = range.convertTo0to1 (legal);
    if (std::abs (normalised - parameter->getValue()) > 1.0e-6f)
        parameter->setValueNotifyingHost (normalised);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new VerimountClearweaverMasteringProcessor(); }
