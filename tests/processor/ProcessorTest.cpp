/*
 * Plays the part of a host on one thread: it builds a processor, sets parameters, calls
 * prepareToPlay and then passes blocks through processBlock or processBlockBypassed, which
 * overwrite the buffer they are given. Bypassed output is compared sample for sample with the
 * input shifted by the engine's latency, so the input is kept apart from the buffer. Other tests
 * read what the processor publishes: the settings record built from the raw parameter values, the
 * meter mirror, and the saved state. Parameters are mostly set before prepareToPlay, and audio is
 * processed only after it.
 */
#include "EngineTestSupport.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

using namespace vmcwm;

namespace
{

// Counts latency reports, so a test can tell a real change from a value that was merely set again.
struct LatencyListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // JUCE sends this callback for other changes too, such as parameter info or the current
        // program, so the flag has to be tested before counting.
        if (details.latencyChanged)
            ++latencyReports;
    }
    int latencyReports = 0;
};

// Lays the stereo signal into channels 0 and 1 and fills any extra channels with 0.25, a value
// that shows up if the processor fails to clear them.
juce::AudioBuffer<float> bufferFrom (const test::Stereo& s, int extraChannels = 0)
{
    // The constructor leaves the samples uninitialised; the copies and the fill below between them
    // write each channel in full.
    juce::AudioBuffer<float> buffer (2 + extraChannels, static_cast<int> (s.size()));
    buffer.copyFrom (0, 0, s.left.data(), buffer.getNumSamples());
    buffer.copyFrom (1, 0, s.right.data(), buffer.getNumSamples());
    for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, 0.25f);
    return buffer;
}

// Expects silence for the length of the latency, then the input unchanged. With 128 samples of
// latency, out[127] is 0 and out[128] is in[0]. A block no longer than the latency would only be
// checked for silence.
void expectDelayedInput (const test::Stereo& in, const juce::AudioBuffer<float>& out)
{
    const int latency = RestorationEngine::latencySamples;
    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        // While i is below the latency this wraps to a huge index. That is harmless because the
        // conditional below then picks 0.0f and never indexes the input.
        const auto k = static_cast<std::size_t> (i - latency);
        // Exact equality on purpose: a bypass that rounds, fades or scales must fail. ASSERT
        // leaves only this helper, so the calling test carries on after a failure.
        ASSERT_EQ (out.getSample (0, i), i < latency ? 0.0f : in.left[k]) << i;
        ASSERT_EQ (out.getSample (1, i), i < latency ? 0.0f : in.right[k]) << i;
    }
}

// Accepts two inputs with four outputs as well, to exercise the clearing of extra outputs.
struct WideOutputProcessor : VerimountClearweaverMasteringProcessor
{
    // Replaces the stereo-only rule, since JUCE asks this method before it applies a layout and
    // would otherwise refuse four outputs.
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo() &&
               layouts.getMainOutputChannelSet().size() >= 2;
    }
};

} // namespace

TEST (Processor, AcceptsOnlyStereoInAndStereoOut)
{
    VerimountClearweaverMasteringProcessor processor;
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    for (const auto& c :
         { Case { Set::stereo(), Set::stereo(), true }, Case { Set::mono(), Set::stereo(), false },
           Case { Set::stereo(), Set::mono(), false }, Case { Set::mono(), Set::mono(), false },
           Case { Set::disabled(), Set::stereo(), false }, Case { Set::stereo(), Set::create5point1(), false } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        // This only asks whether the layout would be accepted and does not apply it, so the
        // channel counts checked after the loop are still those from construction.
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 0.05);
}

TEST (Processor, Reports128SamplesFromConstructionAndNoLatencyChangeAtAnyRate)
{
    VerimountClearweaverMasteringProcessor processor;
    EXPECT_EQ (processor.getLatencySamples(), 128);

    LatencyListener listener;
    // Added after construction, so the latency set up by the constructor is not counted.
    processor.addListener (&listener);
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // The same instance is prepared again at each rate, as a host does when its device
        // changes.
        processor.prepareToPlay (rate, 256);
        EXPECT_EQ (processor.getLatencySamples(), 128);
        // The mirror must carry the new rate before any block has run. These rates are whole
        // numbers that a float holds exactly, so the comparison can be exact.
        EXPECT_EQ (processor.meterMirror.sampleRate.load(), static_cast<float> (rate));
    }
    EXPECT_EQ (listener.latencyReports, 0);
    // The processor keeps a raw pointer, and the listener, declared later, is destroyed first; it
    // has to be taken off before the scope ends.
    processor.removeListener (&listener);
}

TEST (Processor, MeterMirrorStartsAtItsRestValues)
{
    VerimountClearweaverMasteringProcessor processor;
    // No prepareToPlay comes before these checks, so they see the values an editor would read
    // before audio starts, including the 48000 Hz that the first prepareToPlay replaces.
    const auto& m = processor.meterMirror;
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (m.inputPeakDb[static_cast<std::size_t> (ch)].load(), -140.0f);
        EXPECT_EQ (m.outputPeakDb[static_cast<std::size_t> (ch)].load(), -140.0f);
        EXPECT_EQ (m.inputRmsDb[static_cast<std::size_t> (ch)].load(), -140.0f);
        EXPECT_EQ (m.outputRmsDb[static_cast<std::size_t> (ch)].load(), -140.0f);
    }
    EXPECT_EQ (m.inputLoudnessLufs.load(), -120.0f);
    EXPECT_EQ (m.outputLoudnessLufs.load(), -120.0f);
    EXPECT_EQ (m.totalCapDb.load(), 10.0f);
    EXPECT_EQ (m.gridFundamentalHz.load(), 344.53125f);
    EXPECT_EQ (m.sampleRate.load(), 48000.0f);
    EXPECT_EQ (m.bandCount.load(), 0);
    EXPECT_EQ (m.purityPercent.load(), 0.0f);
    EXPECT_FALSE (m.capEngaged.load());
    EXPECT_FALSE (m.transientDetected.load());
    for (const auto& band : m.bandReductionDb)
        EXPECT_EQ (band.load(), 0.0f);
    EXPECT_EQ (processor.lastPresetIndex, 0);
    EXPECT_FALSE (processor.uiExpanded);
}

TEST (Processor, DefaultParametersBuildTheDefaultSettingsRecord)
{
    VerimountClearweaverMasteringProcessor processor;
    // Ties two sets of defaults together: changing one in the parameter table without changing
    // EngineSettings, or the reverse, fails here.
    EXPECT_EQ (processor.buildEngineSettings(), EngineSettings {});
}

TEST (Processor, SettingsFollowTheRawValuesWithTheirConversions)
{
    VerimountClearweaverMasteringProcessor processor;
    processor.setParameterPlain ("gridWidthMode", 1.0f);
    processor.setParameterPlain ("lpfSlope", 0.0f);
    processor.setParameterPlain ("tapeSpeed", 1.0f);
    processor.setParameterPlain ("transformerType", 2.0f);
    processor.setParameterPlain ("gridF0", 2.0f);
    processor.setParameterPlain ("gridThreshold", 6.5f);
    processor.setParameterPlain ("deEssFreq", 8123.0f);
    processor.setParameterPlain ("outputTrim", -3.2f);
    processor.setParameterPlain ("bypass", 1.0f);
    processor.setParameterPlain ("gridOn", 0.0f);
    processor.setParameterPlain ("preset", 3.0f); // not an engine setting

    const auto s = processor.buildEngineSettings();
    // The sense is inverted on the way: mode 1 gives false for the fixed bandwidth flag.
    EXPECT_FALSE (s.grid.gridFixedBandwidth);
    // A choice parameter stores an index, and the record holds what it selects: index 0 becomes
    // slope 6.
    EXPECT_EQ (s.lowPass.lpfSlope, 6);
    EXPECT_TRUE (s.tape.tapeSpeed);
    EXPECT_EQ (s.transformer.transformerType, 2);
    EXPECT_EQ (s.grid.gridF0, 2);
    EXPECT_FLOAT_EQ (s.grid.gridThreshold, 6.5f);
    EXPECT_FLOAT_EQ (s.deEsser.deEssFreq, 8123.0f);
    EXPECT_FLOAT_EQ (s.outputTrim, -3.2f);
    EXPECT_TRUE (s.bypass);
    EXPECT_FALSE (s.grid.gridOn);

    // Every bound parameter reads back from the record as the raw value it was built from.
    for (const auto& def : parameterTable)
    {
        // A parameter without a read function has no field in the record to compare with.
        if (def.binding.read == nullptr)
            continue;
        // Reading back has to undo the conversion: a stored slope of 6 must return the raw index
        // 0.
        EXPECT_FLOAT_EQ (def.binding.read (s), processor.parameters.getRawParameterValue (def.id)->load()) << def.id;
    }

    // The de-clipper constants have no parameter.
    EXPECT_EQ (s.deClipper.deClipThreshold, 0.97f);
    EXPECT_EQ (s.deClipper.deClipTolerance, 0.002f);
    EXPECT_EQ (s.deClipper.deClipMaxRun, 120);
}

TEST (Processor, BypassedBlockIsTheInputDelayedBy128)
{
    VerimountClearweaverMasteringProcessor processor;
    processor.setParameterPlain ("bypass", 1.0f);
    processor.prepareToPlay (48000.0, 1024);

    const auto in = test::testSignal (1024);
    auto buffer = bufferFrom (in);
    juce::MidiBuffer midi;
    // The buffer is processed in place, and 1024 samples leave 896 to compare after the 128 of
    // silence.
    processor.processBlock (buffer, midi);
    expectDelayedInput (in, buffer);
}

TEST (Processor, HostBypassKeepsTheLatencyAndIgnoresTheTrim)
{
    VerimountClearweaverMasteringProcessor processor;
    // A trim other than zero makes the test meaningful: if it reached the bypassed path, the exact
    // comparison would fail.
    processor.setParameterPlain ("outputTrim", -12.0f);
    processor.prepareToPlay (48000.0, 700);

    const auto in = test::testSignal (700);
    auto buffer = bufferFrom (in);
    juce::MidiBuffer midi;
    // JUCE's own version of this call passes audio on without delay, so a processor that reports
    // latency has to supply one that keeps it.
    processor.processBlockBypassed (buffer, midi);
    expectDelayedInput (in, buffer);
}

TEST (Processor, HostBypassIsOurBypassAndBothGiveTheDelayedInputWhateverTheTrim)
{
    // Hosts see one Bypass, ours, and their bypass button switches it; a host that bypasses
    // through processBlockBypassed instead must hear the same.
    VerimountClearweaverMasteringProcessor processor;
    EXPECT_EQ (processor.getBypassParameter(), processor.parameters.getParameter ("bypass"));
    // A second bypass added beside the plug-in's own would raise this count.
    EXPECT_EQ (processor.getParameters().size(), 37);

    const auto in = test::testSignal (1500);
    juce::MidiBuffer midi;
    for (float trim : { -12.0f, 0.0f, 7.5f })
    {
        SCOPED_TRACE (trim);
        // A fresh pair for each trim, so no delayed samples from the previous round reach the
        // start of the output.
        VerimountClearweaverMasteringProcessor own, host;
        for (auto* p : { &own, &host })
        {
            p->setParameterPlain ("outputTrim", trim);
            p->prepareToPlay (48000.0, 1500);
        }
        // Bypass goes on after prepareToPlay here, so the first block must already obey it in
        // full; a fade from the processed sound would break the exact comparison.
        own.getBypassParameter()->setValueNotifyingHost (1.0f);

        auto ownOutput = bufferFrom (in), hostOutput = bufferFrom (in);
        own.processBlock (ownOutput, midi);
        host.processBlockBypassed (hostOutput, midi);
        expectDelayedInput (in, ownOutput);
        expectDelayedInput (in, hostOutput);
    }
}

TEST (Processor, ExtraOutputChannelsAreClearedAndTheFirstTwoProcessed)
{
    WideOutputProcessor processor;
    // Asks for two inputs and four outputs, which goes through the relaxed layout rule above.
    processor.setPlayConfigDetails (2, 4, 48000.0, 512);
    // Had the layout been refused, the clearing checks below would say nothing, so the test stops
    // here.
    ASSERT_EQ (processor.getTotalNumOutputChannels(), 4);
    processor.setParameterPlain ("bypass", 1.0f);
    processor.prepareToPlay (48000.0, 512);

    const auto in = test::testSignal (512);
    auto buffer = bufferFrom (in, 2);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    EXPECT_EQ (buffer.getMagnitude (2, 0, 512), 0.0f);
    EXPECT_EQ (buffer.getMagnitude (3, 0, 512), 0.0f);
    expectDelayedInput (in, buffer);
}

TEST (Processor, EmptyBlockLeavesBufferAndMirrorAlone)
{
    VerimountClearweaverMasteringProcessor processor;
    processor.setParameterPlain ("totalCap", 20.0f);
    processor.prepareToPlay (48000.0, 512);
    // Taken after prepareToPlay, so the test does not depend on whether preparing already
    // publishes the cap of 20.
    const float capBefore = processor.meterMirror.totalCapDb.load();

    processor.setParameterPlain ("totalCap", 5.0f);
    // Hosts may send blocks without samples, and such a block must not publish the new cap of 5.
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    processor.processBlock (empty, midi);
    EXPECT_EQ (processor.meterMirror.totalCapDb.load(), capBefore);

    juce::AudioBuffer<float> one (2, 1);
    // A new buffer holds arbitrary values until it is cleared.
    one.clear();
    processor.processBlock (one, midi);
    // One sample is enough to publish the waiting change, which also shows that the check above
    // did not pass merely because the mirror never updates.
    EXPECT_EQ (processor.meterMirror.totalCapDb.load(), 5.0f);
}

TEST (Processor, HasOneNamedProgram)
{
    VerimountClearweaverMasteringProcessor processor;
    EXPECT_EQ (processor.getName(), "Verimount Clearweaver Mastering");
    // At least one program is reported because some hosts cope badly with none.
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Verimount Clearweaver Mastering");
    processor.setCurrentProgram (0);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
}

TEST (Processor, StateRoundTripRestoresParameters)
{
    juce::MemoryBlock state;
    {
        VerimountClearweaverMasteringProcessor processor;
        processor.setParameterPlain ("gridThreshold", 9.3f);
        processor.setParameterPlain ("lpfSlope", 0.0f);
        // The saver is destroyed at the end of this scope, so the restore can rely on nothing but
        // the bytes.
        processor.getStateInformation (state);
    }
    VerimountClearweaverMasteringProcessor restored;
    restored.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    EXPECT_FLOAT_EQ (restored.parameters.getRawParameterValue ("gridThreshold")->load(), 9.3f);
    EXPECT_FLOAT_EQ (restored.parameters.getRawParameterValue ("lpfSlope")->load(), 0.0f);

    // Garbage changes nothing.
    const char junk[] = "not a state";
    // Twelve bytes with the closing zero, more than the eight of a state header, so it is not just
    // too short to look at.
    restored.setStateInformation (junk, sizeof (junk));
    EXPECT_FLOAT_EQ (restored.parameters.getRawParameterValue ("gridThreshold")->load(), 9.3f);
}

TEST (Processor, MeterMirrorCarriesEveryFieldAfterEachBlock)
{
    VerimountClearweaverMasteringProcessor processor;
    processor.setParameterPlain ("restoreOn", 1.0f);
    processor.prepareToPlay (44100.0, 1024);
    const auto in = test::testSignal (44100, 44100.0);
    juce::MidiBuffer midi;
    // Runs whole blocks only: 44100 samples give 43 blocks, and the last 68 samples are left out
    // so the copies stay inside the signal.
    for (int pos = 0; pos + 1024 <= static_cast<int> (in.size()); pos += 1024)
    {
        juce::AudioBuffer<float> buffer (2, 1024);
        buffer.copyFrom (0, 0, in.left.data() + pos, 1024);
        buffer.copyFrom (1, 0, in.right.data() + pos, 1024);
        processor.processBlock (buffer, midi);
        // Both sides are read on the thread that processed the block, so nothing can change
        // between them. Any engine field the mirror forgets to copy shows up here.
        ASSERT_EQ (processor.meterMirror.load(), processor.engine.getMeters()) << pos;
    }
    const auto m = processor.meterMirror.load();
    // These bounds lie well above the rest values of -140 and -120, so the equality in the loop
    // cannot have been met by two idle records.
    EXPECT_GT (m.inputPeakDb[0], -20.0f);
    EXPECT_GT (m.outputLoudnessLufs, -40.0f);
    EXPECT_GT (m.bandCount, 0);
    EXPECT_EQ (m.restoreAmountPercent, 35.0f);
    EXPECT_EQ (processor.meterMirror.sampleRate.load(), 44100.0f);
}
