// The renderer's grid analysis from the outside: --analyze on generated music with and without a
// codec comb, as WAV and as the lossy files generators deliver (MP3 made by LAME, Ogg Vorbis by
// libvorbis), and --grid auto rendering with it.

#include "RenderTestSupport.h"
#include "SyntheticMusic.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace vmcwm::render;
using test::readAudio;
using test::runRenderer;
using test::writeAudio;
using vmcwm::test::CombModel;

// Generated music, clean or with a comb on `f0` (Hz; 0 for none), written as WAV at `bits`.
void writeMusic (const juce::File& file, double rate, double f0, CombModel model, double seconds = 6.0,
                 unsigned seed = 1, int bits = 16)
{
    vmcwm::test::MusicOptions music;
    music.sampleRate = rate;
    music.seconds = seconds;
    // The seed lets a test ask for different music: the rendering test below gives its two files
    // seeds 1 and 2, so their results don't come from the same notes.
    music.seed = seed;
    auto clean = vmcwm::test::syntheticMusic (music);
    // With f0 at 0 nothing is added and `model` is not read, so the clean cases may name any
    // model.
    if (f0 > 0.0)
    {
        vmcwm::test::CombOptions comb;
        comb.f0 = f0;
        comb.model = model;
        comb.levelDb = -35.0;
        // The comb is worked out in full from the music as it stands before addComb changes it, as
        // arguments are evaluated before the call.
        vmcwm::test::addComb (clean, vmcwm::test::gridComb (clean, comb));
    }
    writeAudio (file, test::toBuffer (clean), rate, bits);
}

// LAME, constant 192 kbit/s, as a generator's download would be.
void encodeMp3 (const juce::File& wav, const juce::File& mp3)
{
    juce::ChildProcess lame;
    // Each argument is its own array entry, so paths with spaces need no quoting. A fatal
    // assertion in a helper leaves only the helper: the calling test is marked as failed but goes
    // on.
    ASSERT_TRUE (lame.start (
        juce::StringArray { "lame", "--quiet", "-b", "192", "--cbr", wav.getFullPathName(), mp3.getFullPathName() }))
        << "lame is not installed (scripts/setup.sh installs it)";
    // Blocks until the process has ended, so the exit code read next is final and the MP3 is
    // complete before it is analysed.
    lame.readAllProcessOutput();
    ASSERT_EQ (lame.getExitCode(), 0u);
}

// libvorbis at 192 kbit/s, through FFmpeg's command-line tool.
void encodeOgg (const juce::File& wav, const juce::File& ogg)
{
    juce::ChildProcess ffmpeg;
    // -nostdin keeps FFmpeg from reading the terminal the tests run in, and -y replaces an
    // existing file instead of stopping to ask.
    ASSERT_TRUE (
        ffmpeg.start (juce::StringArray { "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav.getFullPathName(),
                                          "-c:a", "libvorbis", "-b:a", "192k", ogg.getFullPathName() }))
        << "ffmpeg is not installed (scripts/setup.sh installs it)";
    ffmpeg.readAllProcessOutput();
    ASSERT_EQ (ffmpeg.getExitCode(), 0u);
}

struct AnalysisCase
{
    const char* name;
    double rate;
    double f0; // the comb's grid, 0 for clean music
    CombModel model;
    const char* container; // "wav", "mp3", "ogg"
    double seconds;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace.
// A failing case then shows its name instead of the struct's raw bytes.
void PrintTo (const AnalysisCase& c, std::ostream* os) { *os << c.name; }

class Analysis : public test::TempDirTest, public ::testing::WithParamInterface<AnalysisCase>
{
};

// Every call writes the same r.json in `dir`. The returned value is parsed into memory, so an
// earlier result stays valid when a second call replaces the report. `run` is filled for the
// caller, which checks the exit code and quotes the output in failure messages.
juce::var analyse (const juce::File& dir, const juce::String& name, test::RunResult& run)
{
    run = runRenderer ({ "--analyze", name, "--report", "r.json" }, dir);
    return juce::JSON::parse (dir.getChildFile ("r.json").loadFileAsString())["files"][0];
}

TEST_P (Analysis, NamesTheGridTheFileCarriesOrNone)
{
    const auto& c = GetParam();
    // The WAV is written for every container: it is the file analysed, the encoder's source, or
    // later the reference for the lossy score. The container's name doubles as the file extension.
    writeMusic (file ("music.wav"), c.rate, c.f0, c.model, c.seconds);
    auto input = juce::String ("music.") + c.container;
    if (input.endsWith ("mp3"))
        encodeMp3 (file ("music.wav"), file (input));
    else if (input.endsWith ("ogg"))
        encodeOgg (file ("music.wav"), file (input));

    test::RunResult run;
    const auto result = analyse (dir, input, run);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto detected = result["detected_grid"];
    const auto scores = result["grid_scores"];
    if (c.f0 > 0.0)
    {
        // A JSON null and a missing property both read as void, so this stops the test before a
        // void value is converted to the number 0.
        ASSERT_FALSE (detected.isVoid()) << run.output;
        // The tolerance demands the unrounded grid: 86.13 in place of 86.1328125 would be off by
        // about 0.003 and fail.
        EXPECT_NEAR (static_cast<double> (detected), c.f0, 1e-9) << run.output;
        EXPECT_GT (static_cast<double> (result["gridMarginDb"]), 0.0) << run.output;
    }
    else
        EXPECT_TRUE (detected.isVoid()) << run.output;
    // The three scores are reported whether or not a grid was found, for clean and too short files
    // as well.
    EXPECT_EQ (scores.getDynamicObject()->getProperties().size(), 3);
    // The printed text drops trailing zeros: 375 becomes "375.00" and is trimmed to "375", while
    // 86.1328125 becomes "86.13" and stays so.
    EXPECT_TRUE (run.output.contains (c.f0 > 0.0 ? juce::String (c.f0, 2).trimCharactersAtEnd ("0.") + " Hz"
                                                 : juce::String (": none")))
        << run.output;
    if (c.seconds < 1.0)
        EXPECT_TRUE (result["gridNote"].toString().isNotEmpty()) << run.output;

    // Lossy coding at 192 kbit/s keeps the comb: its score within 1 dB of the original's.
    if (c.f0 > 0.0 && input != "music.wav")
    {
        test::RunResult original;
        // The lossless WAV is still in the directory beside its encoded copy, so both scores come
        // from the same music and the difference is the codec's doing.
        const auto reference = analyse (dir, "music.wav", original);
        const auto key = result["detected_grid"].toString();
        // The scores are keyed by frequency as text, so names are compared as numbers: within 0.01
        // Hz "86.13" still matches 86.1328125, while the other grids are far away. The same name
        // then picks the score in the reference.
        for (const auto& p : scores.getDynamicObject()->getProperties())
            if (std::abs (static_cast<double> (p.name.toString().getDoubleValue()) - c.f0) < 0.01)
                EXPECT_NEAR (static_cast<double> (p.value), static_cast<double> (reference["grid_scores"][p.name]), 1.0)
                    << p.name.toString();
    }
}

// The grids are a sample rate divided by a hop: 86.1328125 Hz, 344.53125 Hz, and 375 Hz, which is
// 48000 / 128.
const auto grid86 = 44100.0 / 512.0, grid344 = 44100.0 / 128.0, grid375 = 375.0;

INSTANTIATE_TEST_SUITE_P (
    Files, Analysis,
    ::testing::Values (AnalysisCase { "clean44", 44100.0, 0.0, CombModel::steadyLines, "wav", 6.0 },
                       AnalysisCase { "lines86at44", 44100.0, grid86, CombModel::steadyLines, "wav", 6.0 },
                       AnalysisCase { "clicks375at48", 48000.0, grid375, CombModel::gatedClicks, "wav", 6.0 },
                       AnalysisCase { "lines344resampledTo96", 96000.0, grid344, CombModel::steadyLines, "wav", 6.0 },
                       AnalysisCase { "lines344asMp3", 44100.0, grid344, CombModel::steadyLines, "mp3", 6.0 },
                       AnalysisCase { "clicks86asMp3", 44100.0, grid86, CombModel::gatedClicks, "mp3", 6.0 },
                       AnalysisCase { "lines375asOgg", 48000.0, grid375, CombModel::steadyLines, "ogg", 6.0 },
                       AnalysisCase { "cleanAsMp3", 44100.0, 0.0, CombModel::steadyLines, "mp3", 6.0 },
                       AnalysisCase { "cleanAsOgg", 48000.0, 0.0, CombModel::steadyLines, "ogg", 6.0 },
                       AnalysisCase { "tooShort", 44100.0, 0.0, CombModel::steadyLines, "wav", 0.5 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

class GridEndToEnd : public test::TempDirTest
{
};

TEST_F (GridEndToEnd, AnalysisOfSilenceSaysNoneWithANote)
{
    juce::AudioBuffer<float> silence (2, 44100 * 3);
    // A newly sized AudioBuffer holds undefined samples, so without this the file might not be
    // silent.
    silence.clear();
    writeAudio (file ("silence.wav"), silence, 44100.0, 16);
    test::RunResult run;
    const auto result = analyse (dir, "silence.wav", run);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (result["detected_grid"].isVoid());
    EXPECT_TRUE (result["gridNote"].toString().isNotEmpty()) << run.output;
    EXPECT_TRUE (run.output.contains ("note: ")) << run.output;
}

TEST_F (GridEndToEnd, AutoTunesTheGridStageToTheFileOrSwitchesItOff)
{
    writeMusic (file ("combed.wav"), 44100.0, grid86, CombModel::steadyLines, 6.0, 1, 24);
    writeMusic (file ("clean.wav"), 48000.0, 0.0, CombModel::steadyLines, 6.0, 2, 24);
    // Both files go through one run, so the decision has to be made per file: a grid found in the
    // first must not carry over to the second. The report lists them in command-line order.
    const auto run =
        runRenderer ({ "combed.wav", "clean.wav", "--grid", "auto", "-o", "out/", "--report", "r.json" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto report = juce::JSON::parse (file ("r.json").loadFileAsString());

    const auto combed = report["files"][0];
    EXPECT_TRUE (combed["gridDecision"].toString().contains ("86.13 Hz")) << run.output;
    // Both fields must carry the detected grid itself and not the two-decimal text of the
    // decision, which is about 0.003 Hz off.
    EXPECT_NEAR (static_cast<double> (combed["gridFundamentalHz"]), grid86, 1e-3);
    EXPECT_NEAR (static_cast<double> (combed["comb"]["gridHz"]), grid86, 1e-9);
    // The grid stage takes some of the comb down: the score after is lower.
    EXPECT_LT (static_cast<double> (combed["comb"]["afterDb"]), static_cast<double> (combed["comb"]["beforeDb"]) - 0.5)
        << run.output;

    const auto clean = report["files"][1];
    EXPECT_TRUE (clean["gridDecision"].toString().contains ("grid stage off")) << run.output;
    EXPECT_TRUE (clean["comb"]["gridHz"].isVoid());
    // Compared exactly with 0: a stage that is off makes no cut at all, not merely a small one.
    for (const auto& band : *clean["bands"].getArray())
        EXPECT_EQ (static_cast<double> (band["maxCutDb"]), 0.0) << run.output;
    EXPECT_TRUE (run.output.contains ("no grid found: grid stage off")) << run.output;
}

// The grid stage's mode is a parameter like any: --set gridMode=Subtract takes the comb down to the
// music's level where Cut leaves it standing, and the report shows it.
TEST_F (GridEndToEnd, SubtractModeTakesTheCombDownFurtherThanCut)
{
    writeMusic (file ("combed.wav"), 44100.0, grid344, CombModel::steadyLines, 6.0, 3, 24);
    double after[2] = {}, before[2] = {};
    const char* modes[] = { "Cut", "Subtract" };
    for (int m = 0; m < 2; ++m)
    {
        SCOPED_TRACE (modes[m]);
        // Each mode gets its own report and output directory, r0.json with out0/ and r1.json with
        // out1/, so neither run meets the other's files.
        const auto report = juce::String ("r") + juce::String (m) + ".json";
        const auto run = runRenderer ({ "combed.wav", "--grid", "auto", "--set", juce::String ("gridMode=") + modes[m],
                                        "-o", juce::String ("out") + juce::String (m) + "/", "--report", report },
                                      dir);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto combed = juce::JSON::parse (file (report).loadFileAsString())["files"][0];
        before[m] = static_cast<double> (combed["comb"]["beforeDb"]);
        after[m] = static_cast<double> (combed["comb"]["afterDb"]);
    }
    // The score before is measured on the same input, so the mode must not change it, not even in
    // the last digit. Only then do the two scores after compare the modes alone.
    EXPECT_EQ (before[0], before[1]);
    // Subtract has to win by more than 2 dB: if Cut left 6 dB, Subtract would have to end below 4
    // dB.
    EXPECT_LT (after[1], after[0] - 2.0) << "cut " << after[0] << ", subtract " << after[1];
    // Near the clean music's own score (about 0 dB), the first second (the comb being learnt) included.
    EXPECT_LT (after[1], 2.5) << "before " << before[1];
}

} // namespace
