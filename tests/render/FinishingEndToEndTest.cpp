// Loudness finishing and dither from the outside: the written files measured with libebur128,
// and the integer output compared with the float render of the same settings.

#include "RenderTestSupport.h"
#include "SyntheticMusic.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
using namespace vmcwm::render;
using test::readAudio;
using test::runRenderer;
using test::writeAudio;

struct Measured
{
    double lufs = 0.0, truePeakDb = 0.0;
};

struct StateDeleter
{
    void operator() (ebur128_state* s) const { ebur128_destroy (&s); }
};
using State = std::unique_ptr<ebur128_state, StateDeleter>;

State measureInto (const juce::AudioBuffer<float>& audio, double rate)
{
    const int channels = audio.getNumChannels(), frames = audio.getNumSamples();
    State st (ebur128_init (static_cast<unsigned> (channels), static_cast<unsigned long> (rate),
                            EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK));
    std::vector<float> interleaved (static_cast<std::size_t> (channels * frames));
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            interleaved[static_cast<std::size_t> (i * channels + ch)] = audio.getSample (ch, i);
    ebur128_add_frames_float (st.get(), interleaved.data(), static_cast<std::size_t> (frames));
    return st;
}

// libebur128's integrated loudness and true peak (over the channels) of a written file.
Measured measureFile (const juce::File& file)
{
    const auto audio = readAudio (file);
    auto st = measureInto (audio.samples, audio.sampleRate);
    Measured m;
    ebur128_loudness_global (st.get(), &m.lufs);
    double peak = 0.0;
    for (unsigned ch = 0; ch < static_cast<unsigned> (audio.samples.getNumChannels()); ++ch)
    {
        double p = 0.0;
        ebur128_true_peak (st.get(), ch, &p);
        peak = std::max (peak, p);
    }
    m.truePeakDb = 20.0 * std::log10 (peak);
    return m;
}

juce::AudioBuffer<float> music (double rate, double rmsDb, unsigned seed, int channels = 2, double seconds = 6.0)
{
    vmcwm::test::MusicOptions options;
    options.sampleRate = rate;
    options.seconds = seconds;
    options.seed = seed;
    options.rmsDb = rmsDb;
    return test::toBuffer (vmcwm::test::syntheticMusic (options), channels);
}

class FinishingEndToEnd : public test::TempDirTest
{
};

struct NormaliseCase
{
    const char* name;
    double rate;
    int channels;
    double materialRmsDb;
    const char* target;
    const char* ceiling; // nullptr: the default, -1 dBTP
    bool album = false;  // --album over this one file: normalised on its own, with a note
};

void PrintTo (const NormaliseCase& c, std::ostream* os) { *os << c.name; }

class Normalise : public test::TempDirTest, public ::testing::WithParamInterface<NormaliseCase>
{
};

TEST_P (Normalise, HitsTheTargetAndStaysUnderTheCeiling)
{
    const auto& c = GetParam();
    writeAudio (file ("in.wav"), music (c.rate, c.materialRmsDb, 5, c.channels), c.rate, 24);
    juce::StringArray args { "in.wav", "-o", "out.wav", "--normalize", c.target, "--report", "r.json" };
    if (c.ceiling != nullptr)
        args.addArray (juce::StringArray { "--true-peak", c.ceiling });
    if (c.album)
        args.add ("--album");
    const auto run = runRenderer (args, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (run.output.contains ("--album over one file"), c.album) << run.output;

    const auto m = measureFile (file ("out.wav"));
    const double target = juce::String (c.target).getDoubleValue();
    const double ceiling = c.ceiling != nullptr ? juce::String (c.ceiling).getDoubleValue() : -1.0;
    EXPECT_NEAR (m.lufs, target, 0.1) << run.output;
    EXPECT_LE (m.truePeakDb, ceiling + 0.1) << run.output;

    const auto report = juce::JSON::parse (file ("r.json").loadFileAsString())["files"][0]["finishing"];
    EXPECT_NEAR (static_cast<double> (report["after"]["integratedLufs"]), m.lufs, 0.02);
    EXPECT_NEAR (static_cast<double> (report["ceilingDbtp"]), ceiling, 1e-9);
}

INSTANTIATE_TEST_SUITE_P (Cases, Normalise,
                          ::testing::Values (NormaliseCase { "upToStreamingLevel", 44100.0, 2, -26.0, "-14", nullptr },
                                             NormaliseCase { "downToBroadcastMono", 48000.0, 1, -14.0, "-23", nullptr },
                                             NormaliseCase { "lowCeilingAt96k", 96000.0, 2, -24.0, "-16", "-3" },
                                             NormaliseCase { "limiterAtWork", 44100.0, 2, -22.0, "-10", "-1" },
                                             NormaliseCase { "albumOfOne", 48000.0, 2, -22.0, "-11", "-2", true }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST_F (FinishingEndToEnd, AnAlbumKeepsItsSongsRelativeLevels)
{
    // Bypassed, so the chain hands the files on as they are and the inputs' levels are the reference.
    writeAudio (file ("loud.wav"), music (44100.0, -20.0, 1), 44100.0, 24);
    writeAudio (file ("quiet.wav"), music (44100.0, -27.0, 2), 44100.0, 24);
    file ("broken.wav").replaceWithText ("not audio");
    const auto run = runRenderer ({ "loud.wav", "quiet.wav", "broken.wav", "--set", "bypass=1", "--normalize", "-18",
                                    "--album", "-o", "out/", "--report", "r.json" },
                                  dir);
    // The broken file fails alone: the others are rendered with the album's gain.
    ASSERT_EQ (run.exitCode, 1) << run.output;

    const auto inLoud = measureFile (file ("loud.wav")), inQuiet = measureFile (file ("quiet.wav"));
    const auto outLoud = measureFile (file ("out/loud.wav")), outQuiet = measureFile (file ("out/quiet.wav"));
    EXPECT_NEAR (outLoud.lufs - outQuiet.lufs, inLoud.lufs - inQuiet.lufs, 0.1);

    // The album as one programme is at the target.
    auto a = measureInto (readAudio (file ("out/loud.wav")).samples, 44100.0);
    auto b = measureInto (readAudio (file ("out/quiet.wav")).samples, 44100.0);
    ebur128_state* both[] = { a.get(), b.get() };
    double albumLufs = 0.0;
    ebur128_loudness_global_multiple (both, 2, &albumLufs);
    EXPECT_NEAR (albumLufs, -18.0, 0.1);

    const auto report = juce::JSON::parse (file ("r.json").loadFileAsString());
    EXPECT_EQ (report["album"]["files"], juce::var (2));
    EXPECT_NEAR (static_cast<double> (report["album"]["after"]["integratedLufs"]), albumLufs, 0.02);
    EXPECT_EQ (report["files"][0]["finishing"]["gainDb"], report["files"][1]["finishing"]["gainDb"]);
    EXPECT_FALSE (static_cast<bool> (report["files"][2]["ok"]));
}

// A quiet tone through a gain that takes it off the 16-bit grid, rendered as float and as 16-bit.
struct TwoRenders
{
    juce::AudioBuffer<float> asFloat, asInteger; // from 0.1 s on: before it, the switched-off stages fade out
};

TwoRenders renderQuietTone (const juce::File& dir, const juce::String& dither)
{
    const double rate = 44100.0;
    juce::AudioBuffer<float> tone (2, static_cast<int> (rate * 4));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (ch, i, static_cast<float> (0.001 * std::sin (2.0 * M_PI * 997.0 * i / rate + ch)));
    writeAudio (dir.getChildFile ("tone.wav"), tone, rate, 16);

    const juce::StringArray settings { "tone.wav",  "--set", "gridOn=off",        "--set",    "deEssOn=off", "--set",
                                       "lpfOn=off", "--set", "transformerOn=off", "--set",    "tapeOn=off",  "--set",
                                       "eqOn=off",  "--set", "outputTrim=-0.7",   "--dither", dither };
    auto asFloat = settings, asInteger = settings;
    asFloat.addArray (juce::StringArray { "--float", "-o", "f.wav" });
    asInteger.addArray (juce::StringArray { "-o", "i.wav" });
    EXPECT_EQ (runRenderer (asFloat, dir).exitCode, 0);
    EXPECT_EQ (runRenderer (asInteger, dir).exitCode, 0);
    const auto f = readAudio (dir.getChildFile ("f.wav")), n = readAudio (dir.getChildFile ("i.wav"));
    EXPECT_EQ (n.bitsPerSample, 16);
    const int skip = 4410, frames = f.samples.getNumSamples() - skip;
    TwoRenders r { juce::AudioBuffer<float> (2, frames), juce::AudioBuffer<float> (2, frames) };
    for (int ch = 0; ch < 2; ++ch)
    {
        r.asFloat.copyFrom (ch, 0, f.samples, ch, skip, frames);
        r.asInteger.copyFrom (ch, 0, n.samples, ch, skip, frames);
    }
    return r;
}

TEST_F (FinishingEndToEnd, SixteenBitOutputCarriesTpdfNoiseAtItsTheoreticalLevel)
{
    const auto r = renderQuietTone (dir, "on");
    // Rounding (LSB^2/12) plus TPDF of +-1 LSB (LSB^2/6): RMS LSB/2, -96.33 dBFS at 16 bits.
    double sum = 0.0, mean = 0.0;
    const int n = r.asFloat.getNumSamples();
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
        {
            const double e = static_cast<double> (r.asInteger.getSample (ch, i)) - r.asFloat.getSample (ch, i);
            sum += e * e;
            mean += e;
        }
    EXPECT_NEAR (10.0 * std::log10 (sum / (2.0 * n)), 20.0 * std::log10 (0.5 / 32768.0), 1.0);
    EXPECT_LT (std::abs (mean / (2.0 * n)) * 32768.0, 0.02); // no offset: rounding, not truncation
}

TEST_F (FinishingEndToEnd, WithoutDitherSixteenBitOutputIsTheFloatOutputRounded)
{
    const auto r = renderQuietTone (dir, "off");
    long long wrong = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < r.asFloat.getNumSamples(); ++i)
        {
            const double scaled = static_cast<double> (r.asFloat.getSample (ch, i)) * 32768.0;
            const double code = r.asInteger.getSample (ch, i) * 32768.0;
            const bool tie = std::abs (scaled - std::floor (scaled) - 0.5) < 1e-9;
            wrong += ! tie && code != std::round (scaled) ? 1 : 0;
        }
    EXPECT_EQ (wrong, 0);
}

// Bit for bit what the renderer wrote before the chain's output was kept for the finishing: each
// case's output file hashed (FNV-1a over its bytes). The chain is bypassed, so the figures pin the
// finishing alone: the loudness search, the limiter, the dither.
TEST_F (FinishingEndToEnd, NormalisedFilesAreTheReferenceRendersBitForBit)
{
    writeAudio (file ("loud.wav"), music (44100.0, -16.0, 7), 44100.0, 24);
    writeAudio (file ("quiet.wav"), music (48000.0, -28.0, 8, 1), 48000.0, 16);
    struct Case
    {
        const char* name;
        juce::StringArray args;
        std::vector<std::pair<const char*, std::uint64_t>> outputs;
    };
    const Case cases[] = {
        { "limiterAtWork",
          { "loud.wav", "--normalize", "-8", "-o", "a/" },
          { { "a/loud.wav", 12653169326059295947ull } } },
        { "ditheredMono",
          { "quiet.wav", "--normalize", "-14", "--true-peak", "-2", "-o", "b/" },
          { { "b/quiet.wav", 7972527382770027278ull } } },
        { "album",
          { "loud.wav", "quiet.wav", "--normalize", "-12", "--album", "-o", "c/" },
          { { "c/loud.wav", 3106874627735949436ull }, { "c/quiet.wav", 14249044334988680626ull } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto args = c.args;
        args.addArray (juce::StringArray { "--set", "bypass=1" });
        const auto run = runRenderer (args, dir);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        for (const auto& [name, expected] : c.outputs)
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (file (name).loadFileAsData (bytes));
            std::uint64_t h = 0xcbf29ce484222325ull;
            for (std::size_t i = 0; i < bytes.getSize(); ++i)
                h = (h ^ static_cast<std::uint8_t> (bytes[i])) * 0x100000001b3ull;
            EXPECT_EQ (h, expected) << name;
        }
    }
}

// Past ten minutes the chain's output waits for the finishing in a temporary file beside the output,
// which has no name: a full disk fails the file with the reason, and nothing is left either way.
TEST_F (FinishingEndToEnd, ALongFileWaitsInANamelessTemporaryThatAFullDiskFailsCleanly)
{
    const double rate = 8000.0; // 601 s of mono at 8 kHz: a long take, written and read in a second
    juce::AudioBuffer<float> noise (1, static_cast<int> (rate * 601.0));
    std::minstd_rand rng (9);
    std::normal_distribution<float> gauss (0.0f, 0.05f);
    for (int i = 0; i < noise.getNumSamples(); ++i)
        noise.setSample (0, i, gauss (rng));
    writeAudio (file ("long.wav"), noise, rate, 16);
    const juce::StringArray args { "long.wav", "-o", "out.wav", "--normalize", "-16", "--set", "bypass=1" };

    // The take holds 601 s x 8000 x 4 bytes = 19 MB; the output 9.6 MB. A 12 MB limit fails the take alone.
    const auto full = runRenderer (args, dir, 12000);
    EXPECT_EQ (full.exitCode, 1) << full.output;
    EXPECT_TRUE (
        full.output.contains ("cannot keep the chain's output in a temporary file in " + dir.getFullPathName()))
        << full.output;
    EXPECT_TRUE (full.output.contains ("File too large")) << full.output;
    EXPECT_EQ (listing(), juce::StringArray { "long.wav" });

    const auto run = runRenderer (args, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    auto names = listing();
    names.sort (false);
    EXPECT_EQ (names, (juce::StringArray { "long.wav", "out.wav" }));
    const auto out = readAudio (file ("out.wav"));
    EXPECT_EQ (out.samples.getNumSamples(), static_cast<int> (rate * 601.0));
    EXPECT_NEAR (measureFile (file ("out.wav")).lufs, -16.0, 0.1);

    // Ctrl-C while the take is open (the process holds a file in the folder that has no name): the
    // old output stays, and nothing else is there.
    juce::MemoryBlock written;
    ASSERT_TRUE (file ("out.wav").loadFileAsData (written));
    juce::ChildProcess child;
    ASSERT_TRUE (child.start ({ "/bin/bash", "-c",
                                "cd \"$1\" || exit 1; \"$0\" long.wav -o out.wav --normalize -16 --set bypass=1 & "
                                "pid=$!; until ls -l /proc/$pid/fd 2>/dev/null | grep -q \"$1/.*(deleted)\" || ! kill "
                                "-0 $pid 2>/dev/null; do sleep 0.005; done; "
                                "kill -INT $pid; wait $pid",
                                juce::File (VMCWM_RENDER_EXECUTABLE).getFullPathName(), dir.getFullPathName() },
                              juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto interrupted = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    EXPECT_EQ (child.getExitCode(), 130u) << interrupted;
    names = listing();
    names.sort (false);
    EXPECT_EQ (names, (juce::StringArray { "long.wav", "out.wav" }));
    juce::MemoryBlock after;
    ASSERT_TRUE (file ("out.wav").loadFileAsData (after));
    EXPECT_TRUE (after == written);
}

} // namespace
