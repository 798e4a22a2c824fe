#include "PluginProcessor.h"

#include "FactoryPresets.h"
#include "ParameterLayout.h"
#include "PluginEditor.h"
#include "StateReader.h"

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

    bypassParameter = parameters.getParameter ("bypass");
    jassert (bypassParameter != nullptr);

    // The latency is constant: hosts and validators that read it before prepareToPlay build their
    // delay compensation from this first report.
    setLatencySamples (vmcwm::RestorationEngine::latencySamples);
}

VerimountClearweaverMasteringProcessor::~VerimountClearweaverMasteringProcessor()
{
    stopTimer();
    {
        const std::lock_guard<std::mutex> waitForTheTick (tickRunning);
    }
}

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
    gridListener.prepare (sampleRate);
    setLatencySamples (vmcwm::RestorationEngine::latencySamples);
    publishMeters();
    startPresetTracking();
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

    // Either bypass gives the input delayed by the latency at unity gain: the engine's bypass
    // would apply the trim, so it is left out here.
    auto settings = buildEngineSettings();
    settings.bypass = settings.bypass || hostBypass;
    if (settings.bypass)
        settings.outputTrim = 0.0f;
    engine.setSettings (settings);
    gridListener.write (buffer.getReadPointer (0), buffer.getReadPointer (1), numSamples);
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
    startPresetTracking();
    return new VerimountClearweaverMasteringEditor (*this);
}

void VerimountClearweaverMasteringProcessor::startPresetTracking()
{
    if (! presetTrackingStarted.exchange (true))
        startTimer (presetTrackingPeriodMs);
}

namespace
{
const juce::Identifier abType ("AB"), slotType ("SLOT"), activeId ("active"), indexId ("index"), validId ("valid"),
    uiExpandedId ("uiExpanded"), valueId ("value"), idId ("id"), normalisedId ("normalised");
} // namespace

void VerimountClearweaverMasteringProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    for (auto ab = state.getChildWithName (abType); ab.isValid(); ab = state.getChildWithName (abType))
        state.removeChild (ab, nullptr);

    // A value a host set between steps is saved beside its step, so a restore gives the host back
    // what it set; a value on its step needs nothing more, and the state reads as it always has.
    for (auto child : state)
        if (auto* ranged = parameters.getParameter (child.getProperty (idId).toString()))
        {
            const auto set = ranged->getValue();
            if (set != ranged->convertTo0to1 (ranged->convertFrom0to1 (set)))
                child.setProperty (normalisedId, static_cast<double> (set), nullptr);
        }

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
    state.setProperty (uiExpandedId, uiExpanded.load(), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void VerimountClearweaverMasteringProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data != nullptr && sizeInBytes > 0)
    {
        auto reading = vmcwm::readStateBlock (data, static_cast<std::size_t> (sizeInBytes));
        if (reading.ok)
            applyState (reading.state);
    }
    startPresetTracking();
}

void VerimountClearweaverMasteringProcessor::completeSlot (std::vector<vmcwm::SlotEntry>& slot) const
{
    // A slot saved before a parameter existed compares settings in which it had its default.
    if (slot.empty())
        return;
    for (const auto& p : vmcwm::parameterTable)
    {
        if (p.version <= 1)
            continue;
        const bool present =
            std::any_of (slot.begin(), slot.end(), [&p] (const vmcwm::SlotEntry& e) { return e.paramId == p.id; });
        if (! present)
            if (auto* ranged = parameters.getParameter (p.id))
                slot.push_back ({ p.id, ranged->getDefaultValue() });
    }
}

void VerimountClearweaverMasteringProcessor::applyState (vmcwm::SavedState& saved)
{
    ++restoresInProgress;
    parameters.replaceState (saved.parameters);

    // replaceState passes over a parameter whose plain value already equals the saved one, whatever
    // its normalised value: a switch a host had set to 0.75 reads as on and would keep 0.75. Each
    // parameter gets the normalised value of its saved plain value, from the last child naming it,
    // as replaceState reads them; a parameter the state leaves out keeps its value there too, unless
    // it is newer than the first release: the state was saved before it existed and it takes its
    // default, so the state sounds as it did when it was saved.
    for (auto* p : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;
        juce::ValueTree child;
        for (const auto& c : saved.parameters)
            if (c.getProperty (idId).toString() == ranged->paramID)
                child = c;
        const auto index = vmcwm::paramIndex (ranged->paramID.toRawUTF8());
        const bool newer = index >= 0 && vmcwm::parameterTable[static_cast<std::size_t> (index)].version > 1;
        if (! child.isValid() && ! newer)
            continue;
        const auto plain = child.isValid() && child.hasProperty (valueId)
                               ? static_cast<float> (child.getProperty (valueId))
                               : ranged->convertFrom0to1 (ranged->getDefaultValue());
        auto target = ranged->convertTo0to1 (plain);
        // The value the host had set between steps, where it still lies on the saved step.
        if (child.isValid() && child.hasProperty (normalisedId))
        {
            const auto set = static_cast<float> (static_cast<double> (child.getProperty (normalisedId)));
            if (ranged->convertFrom0to1 (set) == ranged->convertFrom0to1 (target))
                target = set;
        }
        if (ranged->getValue() != target)
            ranged->setValueNotifyingHost (target);
    }

    uiExpanded = saved.uiExpanded;
    if (saved.hasSlots)
    {
        abSlots.active = saved.activeSlot;
        for (std::size_t i = 0; i < 2; ++i)
            if (saved.slotGiven[i])
            {
                abSlots.valid[i] = saved.slotValid[i];
                abSlots.slots[i] = std::move (saved.slots[i]);
                completeSlot (abSlots.slots[i]);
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
    ++restoreCount;
    --restoresInProgress;
}

bool VerimountClearweaverMasteringProcessor::restoredSince (juce::uint32 restores) const noexcept
{
    return restoresInProgress.load() > 0 || restoreCount.load() != restores;
}

void VerimountClearweaverMasteringProcessor::timerCallback()
{
    const std::lock_guard<std::mutex> tick (tickRunning);
    gridListener.update();

    if (applyingPreset.load() || restoresInProgress.load() > 0)
        return;

    const auto restores = restoreCount.load();
    const auto* preset = rawValues[static_cast<std::size_t> (vmcwm::paramIndex ("preset"))];
    const int index = preset != nullptr ? static_cast<int> (preset->load()) : 0;
    auto last = lastPresetIndex.load();
    // A restore that began after the first look may have changed either value: the next tick decides.
    if (restoredSince (restores))
        return;
    const bool factory = index >= 0 && index < vmcwm::numFactoryPresets;

    if (index != last)
    {
        if (lastPresetIndex.compare_exchange_strong (last, index) && factory)
            writePreset (index, restores);
        return;
    }

    if (factory && ! vmcwm::settingsMatchPreset (buildEngineSettings(), vmcwm::presetSettings (index)))
    {
        if (restoredSince (restores))
            return;
        setParameterPlain ("preset", static_cast<float> (vmcwm::customPresetIndex));
        lastPresetIndex.compare_exchange_strong (last, vmcwm::customPresetIndex);
    }
}

void VerimountClearweaverMasteringProcessor::applyPreset (int index) { writePreset (index, restoreCount.load()); }

void VerimountClearweaverMasteringProcessor::writePreset (int index, juce::uint32 restores)
{
    if (index < 0 || index >= vmcwm::numFactoryPresets)
        return;

    const auto record = vmcwm::presetSettings (index);
    applyingPreset.exchange (true);
    for (const auto& p : vmcwm::parameterTable)
        if (p.presetTolerance >= 0.0f && p.binding.read != nullptr && ! restoredSince (restores))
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
