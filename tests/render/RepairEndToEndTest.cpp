// --repair from the outside: the built renderer on generated music with a codec comb, its output
// compared bit for bit with the repair library run on the same samples (the plumbing keeps the
// file's timeline), and against the clean music (the comb is gone); the cases that must pass a
// file through untouched; bad input.

#include "CombMeasures.h"
#include "CombProcesses.h"
#include "RenderTestSupport.h"
#include "SyntheticMusic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
using namespace vmcwm::render;
using test::readAudio;
using test::runRenderer;
using test::writeAudio;
using vmcwm::test::CombModel;
using vmcwm::test::StereoBuffer;

constexpr double grid86 = 44100.0 / 512.0;

StereoBuffer toStereo (const juce::AudioBuffer<float>& b, double rate)
{
    StereoBuffer s { rate, {}, {} };
    const int last = b.getNumChannels() - 1;
    s.left.assign (b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples());
    s.right.assign (b.getReadPointer (last), b.getReadPointer (last) + b.getNumSamples());
    return s;
}

struct RepairCase
{
    const char* name;
    double rate;
    int candidate;
    CombModel model;
    int channels;
    double spliceSeconds = -1.0; // where every line jumps to another phase; < 0: no splice
};

void PrintTo (const RepairCase& c, std::ostream* os) { *os << c.name; }

class RepairEndToEnd : public test::TempDirTest, public ::testing::WithParamInterface<RepairCase>
{
};

// Every stage bypassed: the written file is the repaired input, exactly (float WAV in and out).
const juce::StringArray bypassed { "--set", "bypass=on", "--float" };

TEST_P (RepairEndToEnd, TakesTheCombOutAndKeepsTheTimeline)
{
    const auto& c = GetParam();
    vmcwm::test::MusicOptions music;
    music.sampleRate = c.rate;
    music.seconds = 8.0;
    vmcwm::test::CombOptions comb;
    comb.f0 = vmcwm::analysis::gridCandidates[static_cast<std::size_t> (c.candidate)].frequencyHz;
    comb.model = c.model;
    auto m = vmcwm::test::musicWithComb (music, comb);
    if (c.spliceSeconds >= 0.0)
    {
        auto other = comb;
        other.seed += 1000;
        vmcwm::test::spliceComb (m, static_cast<std::size_t> (c.spliceSeconds * c.rate), other);
    }
    if (c.channels == 1)
    {
        m.clean.right = m.clean.left;
        m.mixed.right = m.mixed.left;
    }
    writeAudio (file ("in.wav"), test::toBuffer (m.mixed, c.channels), c.rate, 32);

    auto args = juce::StringArray { "in.wav", "--grid", "auto", "--repair", "-o", "out.wav", "--report", "r.json" };
    args.addArray (bypassed);
    const auto run = runRenderer (args, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto out = readAudio (file ("out.wav"));
    ASSERT_EQ (out.samples.getNumChannels(), c.channels);
    ASSERT_EQ (out.samples.getNumSamples(), static_cast<int> (m.mixed.frames()));
    const auto expected = vmcwm::test::repaired (toStereo (readAudio (file ("in.wav")).samples, c.rate), comb.f0);
    // Stereo goes through the library as it is; mono through its one-channel path, which rounds
    // differently from the library's two equal channels by far less than 1e-6.
    const auto reference = test::toBuffer (expected, c.channels);
    if (c.channels == 2)
        EXPECT_EQ (test::bitDifferences (out.samples, reference), 0);
    float worst = 0.0f;
    for (int i = 0; i < out.samples.getNumSamples(); ++i)
        worst = std::max (worst, std::abs (out.samples.getSample (0, i) - reference.getSample (0, i)));
    EXPECT_LE (worst, 1e-6f);

    const auto measures = vmcwm::test::measureComb (m.clean, m.mixed, toStereo (out.samples, c.rate), c.candidate);
    EXPECT_LE (measures.combLeftDb, -12.0);
    EXPECT_LE (measures.offGridChangeDb, 0.1);

    const auto repair = juce::JSON::parse (file ("r.json").loadFileAsString())["files"][0]["repair"];
    EXPECT_TRUE (static_cast<bool> (repair["applied"])) << run.output;
    EXPECT_NEAR (static_cast<double> (repair["gridHz"]), comb.f0, 1e-9);
    EXPECT_GT (static_cast<double> (repair["combBeforeDb"]), 6.0);
    EXPECT_LT (static_cast<double> (repair["combAfterDb"]), 1.5);
    // The comb's lines each sit 35 dB under the music's RMS; together they are this share of the file.
    const double combShareDb = 10.0 * std::log10 (std::pow (vmcwm::test::synthetic::rms (m.comb), 2.0) /
                                                  std::pow (vmcwm::test::synthetic::rms (m.mixed), 2.0));
    EXPECT_NEAR (static_cast<double> (repair["removedDb"]), combShareDb, 1.5) << run.output;
    EXPECT_TRUE (run.output.contains ("repair  ")) << run.output;

    // The report says where the file was joined: once, within a frame (0.1 s) of the true place.
    const auto spliceSeconds = repair["spliceSeconds"];
    ASSERT_TRUE (spliceSeconds.isArray()) << run.output;
    if (c.spliceSeconds < 0.0)
    {
        EXPECT_EQ (static_cast<int> (repair["splices"]), 0) << run.output;
        EXPECT_EQ (spliceSeconds.size(), 0);
    }
    else
    {
        EXPECT_EQ (static_cast<int> (repair["splices"]), 1) << run.output;
        ASSERT_EQ (spliceSeconds.size(), 1);
        EXPECT_NEAR (static_cast<double> (spliceSeconds[0]), c.spliceSeconds, 0.1);
        EXPECT_TRUE (run.output.contains ("1 splice found at ")) << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Cases, RepairEndToEnd,
    ::testing::Values (RepairCase { "stereo_44k_344Hz_steady", 44100.0, 0, CombModel::steadyLines, 2 },
                       RepairCase { "mono_48k_375Hz_gated", 48000.0, 1, CombModel::gatedClicks, 1 },
                       RepairCase { "stereo_48k_86Hz_gated", 48000.0, 2, CombModel::gatedClicks, 2 },
                       RepairCase { "stereo_44k_375Hz_spliced", 44100.0, 1, CombModel::steadyLines, 2, 3.6 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

class RepairPassThrough : public test::TempDirTest
{
protected:
    // Renders `samples` with `extra` and the chain bypassed; the output must be the input, bit for
    // bit, and the report's repair note must contain `note`.
    void expectUntouched (const juce::AudioBuffer<float>& samples, double rate, const juce::StringArray& extra,
                          const juce::String& note)
    {
        writeAudio (file ("in.wav"), samples, rate, 32);
        auto args = juce::StringArray { "in.wav", "-o", "out.wav", "--report", "r.json" };
        args.addArray (extra);
        args.addArray (bypassed);
        const auto run = runRenderer (args, dir);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (test::bitDifferences (readAudio (file ("out.wav")).samples, readAudio (file ("in.wav")).samples), 0);
        const auto repair = juce::JSON::parse (file ("r.json").loadFileAsString())["files"][0]["repair"];
        EXPECT_FALSE (static_cast<bool> (repair["applied"]));
        EXPECT_TRUE (repair["note"].toString().contains (note)) << repair["note"].toString();
        EXPECT_TRUE (run.output.contains (note)) << run.output;
    }
};

TEST_F (RepairPassThrough, CleanMusicUnderGridAuto)
{
    vmcwm::test::MusicOptions music;
    music.sampleRate = 48000.0;
    expectUntouched (test::toBuffer (vmcwm::test::syntheticMusic (music)), 48000.0, { "--grid", "auto", "--repair" },
                     "no grid found: nothing to repair");
}

TEST_F (RepairPassThrough, AnAmountOfZero)
{
    expectUntouched (test::music (2, 44100 * 3, 44100.0), 44100.0, { "--repair", "--repair-amount", "0" },
                     "repair amount 0");
}

TEST_F (RepairPassThrough, AFileShorterThanTheRepairsFrame)
{
    expectUntouched (test::music (2, 2000, 44100.0), 44100.0, { "--grid", "86.13", "--repair" },
                     "shorter than the repair's frame");
}

TEST_F (RepairPassThrough, NonFiniteSamplesEnterAsZeroAndSpreadNowhere)
{
    vmcwm::test::MusicOptions music;
    music.sampleRate = 44100.0;
    music.seconds = 3.0;
    vmcwm::test::CombOptions comb;
    comb.f0 = grid86;
    auto samples = test::toBuffer (vmcwm::test::musicWithComb (music, comb).mixed);
    samples.setSample (0, 30000, std::numeric_limits<float>::quiet_NaN());
    samples.setSample (1, 60000, std::numeric_limits<float>::infinity());
    samples.setSample (1, 60001, -std::numeric_limits<float>::infinity());
    writeAudio (file ("in.wav"), samples, 44100.0, 32);
    auto args = juce::StringArray { "in.wav", "--grid", "86.13", "--repair", "-o", "out.wav", "--report", "r.json" };
    args.addArray (bypassed);
    const auto run = runRenderer (args, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto out = readAudio (file ("out.wav")).samples;
    ASSERT_EQ (out.getNumSamples(), samples.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (out.getSample (ch, i))) << ch << " " << i;
    const auto repair = juce::JSON::parse (file ("r.json").loadFileAsString())["files"][0]["repair"];
    EXPECT_EQ (static_cast<int> (repair["nonFiniteSamples"]), 3) << run.output;
}

// An explicit --set gridOn keeps the grid stage as set under --grid, so the repair can run alone.
TEST_F (RepairPassThrough, AloneWithTheGridStageSetOff)
{
    vmcwm::test::MusicOptions music;
    music.sampleRate = 44100.0;
    music.seconds = 4.0;
    writeAudio (file ("in.wav"), test::toBuffer (vmcwm::test::musicWithComb (music, {}).mixed), 44100.0, 24);
    for (const juce::String grid : { "auto", "344.53" })
    {
        SCOPED_TRACE (grid.toStdString());
        const auto run = runRenderer (
            { "in.wav", "--grid", grid, "--repair", "--set", "gridOn=off", "-o", "out.wav", "--report", "r.json" },
            dir);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto report = juce::JSON::parse (file ("r.json").loadFileAsString())["files"][0];
        EXPECT_TRUE (static_cast<bool> (report["repair"]["applied"])) << run.output;
        for (const auto& band : *report["bands"].getArray())
            EXPECT_EQ (static_cast<double> (band["maxCutDb"]), 0.0) << run.output;
        // The comb compared before and after is the repaired grid's, though the stage is off.
        EXPECT_NEAR (static_cast<double> (report["comb"]["gridHz"]), 44100.0 / 128.0, 1e-9);
        EXPECT_LT (static_cast<double> (report["comb"]["afterDb"]), 2.0) << run.output;
    }
}
} // namespace
