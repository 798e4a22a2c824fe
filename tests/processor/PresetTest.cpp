/*
 * Drives the preset tracker that runs in the processor's timerCallback. A test sets parameters,
 * lets one tick pass, and then reads back the raw values or the EngineSettings built from them. A
 * tick either writes a newly chosen preset's values into the parameters or, when the values have
 * drifted from the current preset, moves the "preset" parameter to "Custom" (index 4). Most tests
 * call timerCallback directly so each tick happens at a known point; one lets the real timer fire,
 * and the last checks which host calls start it.
 */
#include "FactoryPresets.h"
#include "MessageLoop.h"
#include "ParameterTable.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

using namespace vmcwm;

namespace
{

float raw (VerimountClearweaverMasteringProcessor& p, const char* id)
{
    // The value is plain, not normalised. The ID must exist, because JUCE returns a null pointer
    // for an unknown one and it is dereferenced here.
    return p.parameters.getRawParameterValue (id)->load();
}

// Counts what reaches the host, per parameter index.
struct HostSpy : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++gestures[index]; }
    // An index gets an entry only once it is reported, so size() is the number of distinct
    // parameters. Reading with [] adds a missing entry too, so check size() first and use count()
    // for absence.
    std::map<int, int> changes, gestures;
};

int indexOf (const char* id) { return paramIndex (id); }

} // namespace

TEST (Presets, DefaultsAreTheFirstPresetAndEveryColumnMatchesItself)
{
    VerimountClearweaverMasteringProcessor processor;
    // Ties two sources of defaults together: default-constructed settings and the first preset
    // must stay equal, or a new instance would not match the preset it shows.
    EXPECT_EQ (presetSettings (0), EngineSettings {});
    // Indices outside the presets, here 7 and -1, fall back to the first one.
    EXPECT_EQ (presetSettings (7), presetSettings (0));
    EXPECT_EQ (presetSettings (-1), presetSettings (0));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (settingsMatchPreset (presetSettings (i), presetSettings (i))) << i;
    EXPECT_FALSE (settingsMatchPreset (presetSettings (0), presetSettings (3)));

    // Exactly 30 preset parameters; the six others never travel with a preset.
    int count = 0;
    // A negative tolerance marks a parameter that presets neither write nor compare; zero still
    // counts as part of a preset.
    for (const auto& p : parameterTable)
        count += p.presetTolerance >= 0.0f ? 1 : 0;
    EXPECT_EQ (count, 30);
    for (const char* id : { "preset", "deClip", "restoreOn", "restoreAmount", "bypass", "deltaListen" })
        EXPECT_LT (parameterTable[static_cast<std::size_t> (paramIndex (id))].presetTolerance, 0.0f) << id;
}

TEST (Presets, ChoosingAPresetWritesItsColumnWithinOneTick)
{
    VerimountClearweaverMasteringProcessor processor;
    // All four are moved off their defaults, so a preset that wrongly reset them would show:
    // restoreAmount would no longer read 70.
    processor.setParameterPlain ("deClip", 1.0f);
    processor.setParameterPlain ("restoreOn", 1.0f);
    processor.setParameterPlain ("restoreAmount", 70.0f);
    processor.setParameterPlain ("deltaListen", 1.0f);
    processor.timerCallback(); // deClip and restore keep the preset
    ASSERT_EQ (raw (processor, "preset"), 0.0f);

    // This only changes the choice; the other parameters follow in the tick after it.
    processor.setParameterPlain ("preset", 2.0f); // "Sibilance Focus"
    processor.timerCallback();
    EXPECT_EQ (processor.buildEngineSettings().grid, presetSettings (2).grid);
    // These three differ from the defaults of 1, so they can only hold if the preset was really
    // written.
    EXPECT_EQ (raw (processor, "gridStart"), 3.0f);
    EXPECT_EQ (raw (processor, "lpfSlope"), 0.0f);
    EXPECT_EQ (raw (processor, "tapeOn"), 0.0f);
    EXPECT_TRUE (settingsMatchPreset (processor.buildEngineSettings(), presetSettings (2)));
    // Untouched by presets.
    EXPECT_EQ (raw (processor, "deClip"), 1.0f);
    EXPECT_EQ (raw (processor, "restoreOn"), 1.0f);
    EXPECT_EQ (raw (processor, "restoreAmount"), 70.0f);
    EXPECT_EQ (raw (processor, "deltaListen"), 1.0f);
    EXPECT_EQ (raw (processor, "preset"), 2.0f);
    EXPECT_EQ (processor.lastPresetIndex, 2);

    // "Analog Master": grid and low-pass off, tape on at 30 IPS, both shelves +0.8 dB.
    processor.setParameterPlain ("preset", 3.0f);
    processor.timerCallback();
    const auto s = processor.buildEngineSettings();
    EXPECT_FALSE (s.grid.gridOn);
    EXPECT_FALSE (s.lowPass.lpfOn);
    EXPECT_TRUE (s.tape.tapeOn);
    EXPECT_TRUE (s.tape.tapeSpeed);
    EXPECT_FLOAT_EQ (s.eq.eqLowGain, 0.8f);
    EXPECT_FLOAT_EQ (s.eq.eqHighGain, 0.8f);
    // The first tick wrote the values; this one finds the choice unchanged and compares them. If
    // snapping to parameter steps moved a value beyond its tolerance, the preset would jump to 4
    // here.
    processor.timerCallback();
    EXPECT_EQ (raw (processor, "preset"), 3.0f); // a freshly written preset matches
}

TEST (Presets, DriftBeyondOneStepSwitchesToCustom)
{
    struct Case
    {
        const char* id;
        float oneStep, twoSteps;
    };
    // Drift is measured from the preset's value, not from the last tick: gridThreshold goes from 4
    // to 4.1 and stays, then another 0.1 to 4.2 switches. The gridStart row begins at its default
    // of 1, because for this whole-number parameter a single step to 2 is already drift.
    for (const auto& c : { Case { "gridThreshold", 4.1f, 4.2f }, Case { "deEssFreq", 7001.0f, 7002.0f },
                           Case { "gridSpeed", 1.01f, 1.02f }, Case { "gridHold", 61.0f, 62.0f },
                           Case { "gridStart", 1.0f, 2.0f }, Case { "outputTrim", 0.1f, 0.2f } })
    {
        SCOPED_TRACE (c.id);
        VerimountClearweaverMasteringProcessor processor;
        processor.setParameterPlain (c.id, c.oneStep);
        processor.timerCallback();
        EXPECT_EQ (raw (processor, "preset"), 0.0f);
        processor.setParameterPlain (c.id, c.twoSteps);
        processor.timerCallback();
        EXPECT_EQ (raw (processor, "preset"), 4.0f);
        EXPECT_EQ (processor.lastPresetIndex, 4);

        // "Custom" writes nothing; choosing the factory preset again writes it in full.
        processor.timerCallback();
        EXPECT_NEAR (raw (processor, c.id), c.twoSteps, 1e-5f);
        // Going from "Custom" back to 0 is a change of choice, so the tick writes the preset again
        // instead of comparing, and the drifted value is replaced.
        processor.setParameterPlain ("preset", 0.0f);
        processor.timerCallback();
        EXPECT_EQ (processor.buildEngineSettings(), EngineSettings {});
    }
}

TEST (Presets, OnlyRealChangesReachTheHostAndAFreshInstanceWritesNothing)
{
    VerimountClearweaverMasteringProcessor processor;
    HostSpy spy;
    processor.addListener (&spy);
    processor.timerCallback();
    processor.timerCallback();
    EXPECT_TRUE (spy.changes.empty());

    // Preset 1 differs from the defaults in 14 of its 30 parameters.
    processor.setParameterPlain ("preset", 1.0f);
    // Drops whatever choosing the preset itself reported, leaving only the writes made by the
    // tick.
    spy.changes.clear();
    processor.timerCallback();
    EXPECT_EQ (spy.changes.size(), 14u);
    // gridOn is on in both presets, so writing it would be no change and the host must not hear of
    // it.
    EXPECT_EQ (spy.changes.count (indexOf ("gridOn")), 0u);
    EXPECT_EQ (spy.changes[indexOf ("gridThreshold")], 1);
    EXPECT_TRUE (spy.gestures.empty()); // presets open no gesture
    // The spy is declared after the processor and destroyed before it, so the processor must not
    // keep the pointer.
    processor.removeListener (&spy);
}

TEST (Presets, SetParameterPlainClampsAndSnaps)
{
    VerimountClearweaverMasteringProcessor processor;
    // The range ends at 40. Below, 5.04 snaps to the 0.1 step as 5.0, and choice 9 becomes 2, the
    // last entry.
    processor.setParameterPlain ("gridThreshold", 99.0f);
    EXPECT_EQ (raw (processor, "gridThreshold"), 40.0f);
    processor.setParameterPlain ("gridThreshold", 5.04f);
    EXPECT_FLOAT_EQ (raw (processor, "gridThreshold"), 5.0f);
    processor.setParameterPlain ("transformerType", 9.0f);
    EXPECT_EQ (raw (processor, "transformerType"), 2.0f);
    processor.setParameterPlain ("noSuchParameter", 1.0f); // skipped
}

TEST (Presets, TheRealTimerTracksThePreset)
{
    VerimountClearweaverMasteringProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processor.setParameterPlain ("preset", 2.0f);
    // Timer callbacks arrive through JUCE's message loop, so it has to be pumped here; gridStart
    // moves from 1 to 3 only once a tick has run.
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return raw (processor, "gridStart") == 3.0f; }));
}

TEST (Presets, TrackingStartsOnceTheHostHasBuiltThePlugin)
{
    // Started by the constructor, the tracker wrote parameters, and so called into the host, from
    // JUCE's message thread while the host was still setting the instance up on its own thread.
    using Call = std::function<void (VerimountClearweaverMasteringProcessor&)>;
    struct Case
    {
        const char* name;
        Call call;
        bool starts;
    };
    const Case cases[] = {
        { "construction alone", [] (auto&) {}, false },
        { "getStateInformation (hosts call it while setting up)",
          [] (auto& p)
          {
              juce::MemoryBlock block;
              p.getStateInformation (block);
          },
          false },
        { "prepareToPlay", [] (auto& p) { p.prepareToPlay (44100.0, 256); }, true },
        { "createEditor", [] (auto& p) { std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor()); },
          true },
        { "setStateInformation",
          [] (auto& p)
          {
              juce::MemoryBlock block;
              // Saving does not start the timer, as the earlier case shows, so the start seen here
              // comes from setStateInformation.
              p.getStateInformation (block);
              p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
          },
          true },
        { "a refused state", [] (auto& p) { p.setStateInformation ("VC2!", 4); }, true },
    };
    for (const auto& c : cases)
    {
        // A new processor for each case, since a timer started by one call would hide that the
        // next does not start it.
        VerimountClearweaverMasteringProcessor processor;
        c.call (processor);
        // Read straight after the call with no messages pumped, so it shows the effect of that
        // call alone.
        EXPECT_EQ (processor.isTimerRunning(), c.starts) << c.name;
        if (c.starts)
            EXPECT_EQ (processor.getTimerInterval(), 33) << c.name;
    }
}
