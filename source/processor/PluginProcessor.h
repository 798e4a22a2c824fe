#pragma once

#include "ABSlots.h"
#include "GridListener.h"
#include "MeterMirror.h"
#include "ParameterTable.h"
#include "RestorationEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <mutex>

namespace vmcwm
{
struct SavedState;
} // namespace vmcwm

class VerimountClearweaverMasteringProcessor : public juce::AudioProcessor, public juce::Timer
{
public:
    VerimountClearweaverMasteringProcessor();
    ~VerimountClearweaverMasteringProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    // For hosts that bypass without our parameter: the same output as "bypass" on, the input
    // delayed by the reported latency at unity gain.
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;
    // Our "bypass" parameter, offered as the host's: hosts list one Bypass, and their bypass button
    // switches ours, which gives the same output as processBlockBypassed.
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParameter; }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    double getTailLengthSeconds() const override { return 0.05; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    // A state that does not read in full (see StateReader.h) changes nothing at all.
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Preset tracking and the grid listener's analysis, every 33 ms on the message thread. The
    // timer starts with the first prepareToPlay, createEditor or setStateInformation, when the host has finished building the plug-in: started in the
    // constructor it wrote parameters (and so called into the host) from JUCE's message thread while
    // the host was still setting the instance up on its own thread.
    void timerCallback() override;

    // A complete record of the current raw parameter values; allocation-free.
    vmcwm::EngineSettings buildEngineSettings() const noexcept;
    // Copies the engine's meters and its sample rate into meterMirror.
    void publishMeters() noexcept;
    // Sets a parameter from its plain value (unit, 0/1, or choice index): clamped, snapped to the
    // parameter's steps, and sent to the host only when the normalised value really changes.
    void setParameterPlain (const juce::String& parameterId, float plainValue);
    // Writes factory preset `index` (0 to 3) into its parameters; other indices do nothing.
    void applyPreset (int index);

    juce::AudioProcessorValueTreeState parameters;
    vmcwm::RestorationEngine engine;
    // Which grid the input carries, heard as it plays (drained by the timer, read by the editor).
    vmcwm::analysis::GridListener gridListener;
    vmcwm::MeterMirror meterMirror;
    vmcwm::ABSlots abSlots;
    // Shared by the editor (message thread) and state calls (the host's thread).
    std::atomic<bool> uiExpanded { false };
    std::atomic<bool> applyingPreset { false };
    // The preset index the tracker last acted on; state restores set it from the host's thread.
    std::atomic<juce::int32> lastPresetIndex { 0 };

private:
    void runEngine (juce::AudioBuffer<float>& buffer, bool hostBypass) noexcept;
    void startPresetTracking();
    void applyState (vmcwm::SavedState& state);
    void completeSlot (std::vector<vmcwm::SlotEntry>& slot) const;
    // Writes preset `index` unless a state restore begins; `restores` is restoreCount when the
    // tracker decided to write it.
    void writePreset (int index, juce::uint32 restores);
    bool restoredSince (juce::uint32 restores) const noexcept;

    juce::AudioProcessorParameter* bypassParameter = nullptr;
    std::atomic<bool> presetTrackingStarted { false };
    // Held through each timer tick: the destructor waits on it for a tick already under way on
    // JUCE's message thread (a thread of its own in hosts without an editor open), which stopTimer
    // alone does not.
    std::mutex tickRunning;
    // On Linux hosts JUCE's message thread is a thread of its own until an editor is attached, so a
    // tracker tick can meet a restore made on the host's thread: a tick decides only while no restore
    // is under way, and stops before its next write once one has begun or finished since it looked.
    std::atomic<int> restoresInProgress { 0 };
    std::atomic<juce::uint32> restoreCount { 0 };

    // Raw-value atomics of the table's parameters, looked up once by ID.
    std::array<std::atomic<float>*, vmcwm::numParameters> rawValues {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VerimountClearweaverMasteringProcessor)
};
