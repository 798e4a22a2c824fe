// The grid analysis on generated music: each grid found at each rate under both models of the
// comb, clean and grid-locked music read as none, the score following the comb's level, and the
// cases with nothing to measure.
//
// Detection limits measured on this material are in GridAnalysis.h (steady lines to -50 dB per line
// re the music's RMS, the gated click train to -45 dB); DetectionLimits holds the analysis to them.

#include "GridAnalysis.h"
#include "GridEq.h"
#include "SyntheticMusic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <random>

using namespace vmcwm;
using namespace vmcwm::analysis;
using vmcwm::test::CombModel;
using vmcwm::test::CombOptions;
using vmcwm::test::Harmony;
using vmcwm::test::MusicOptions;
using vmcwm::test::StereoBuffer;

namespace
{

constexpr double seconds = 5.0;

GridAnalysisResult analyse (const StereoBuffer& audio, int block = 4096, int numChannels = 2)
{
    GridAnalyser analyser (audio.sampleRate, numChannels);
    for (std::size_t start = 0; start < audio.frames(); start += static_cast<std::size_t> (block))
    {
        const auto frames =
            static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (block), audio.frames() - start));
        const float* channels[] = { audio.left.data() + start, audio.right.data() + start };
        analyser.push (channels, frames);
    }
    return analyser.finish();
}

StereoBuffer music (double rate, std::uint32_t seed = 1, Harmony harmony = Harmony::changingChords)
{
    MusicOptions options;
    options.sampleRate = rate;
    options.seconds = seconds;
    options.seed = seed;
    options.harmony = harmony;
    return vmcwm::test::syntheticMusic (options);
}

StereoBuffer withComb (const StereoBuffer& clean, int grid, CombModel model, double levelDb, double gain = 1.0)
{
    CombOptions options;
    options.f0 = gridCandidates[static_cast<std::size_t> (grid)].frequencyHz;
    options.model = model;
    options.levelDb = levelDb;
    auto mixed = clean;
    vmcwm::test::addComb (mixed, vmcwm::test::gridComb (clean, options), gain);
    return mixed;
}

const char* modelName (CombModel model) { return model == CombModel::steadyLines ? "steady lines" : "gated clicks"; }

void expectFinite (const GridAnalysisResult& r)
{
    for (std::size_t c = 0; c < 3; ++c)
    {
        EXPECT_TRUE (std::isfinite (r.scoreDb[c])) << c;
        EXPECT_TRUE (std::isfinite (r.uncertaintyDb[c])) << c;
    }
    EXPECT_TRUE (std::isfinite (r.marginDb));
}

TEST (GridAnalysis, CandidatesAreTheEnginesGridChoices)
{
    for (std::int32_t i = 0; i < 3; ++i)
        EXPECT_EQ (gridCandidates[static_cast<std::size_t> (i)].frequencyHz, GridEq::fundamentalFor (i)) << i;
}

// The comb is at its absolute frequency whatever the rate: a 44.1 kHz-origin grid in a 96 kHz file
// is a resampled file. The 86.13 Hz comb must not read as 344.53 Hz, whose harmonics it contains.
TEST (GridAnalysis, FindsEachGridAtEachRateUnderBothModels)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto clean = music (rate);
        for (int grid = 0; grid < 3; ++grid)
            for (const auto model : { CombModel::steadyLines, CombModel::gatedClicks })
            {
                SCOPED_TRACE (testing::Message()
                              << rate << " Hz, " << gridCandidates[static_cast<std::size_t> (grid)].name << ", "
                              << modelName (model));
                const auto r = analyse (withComb (clean, grid, model, -35.0));
                EXPECT_EQ (r.detected, grid);
                EXPECT_NE (r.runnerUp, grid);
                EXPECT_GT (r.marginDb, 3.0);
                EXPECT_GT (r.scoreDb[static_cast<std::size_t> (grid)], 8.0);
                for (std::size_t other = 0; other < 3; ++other)
                    if (other != static_cast<std::size_t> (grid))
                        EXPECT_LT (r.scoreDb[other], 1.0) << gridCandidates[other].name;
                EXPECT_TRUE (r.note.empty());
            }
    }
}

// Clean material scores about 0 dB on every candidate, including a chord held on 86.13 Hz harmonics
// over a steady bass note on one (4, 5, 6 and 2 x 86.13 Hz: note 4 puts its partials on 344.53 Hz's).
TEST (GridAnalysis, CleanAndGridLockedMusicReadsAsNone)
{
    struct Case
    {
        double rate;
        std::uint32_t seed;
        Harmony harmony;
    };
    const Case cases[] = {
        { 44100.0, 1, Harmony::changingChords }, { 48000.0, 2, Harmony::changingChords },
        { 88200.0, 3, Harmony::changingChords }, { 96000.0, 4, Harmony::changingChords },
        { 44100.0, 5, Harmony::heldOnGrid },     { 48000.0, 6, Harmony::heldOnGrid },
        { 96000.0, 7, Harmony::heldOnGrid },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, seed " << c.seed
                                         << (c.harmony == Harmony::heldOnGrid ? ", held on grid" : ""));
        const auto r = analyse (music (c.rate, c.seed, c.harmony));
        EXPECT_EQ (r.detected, noGrid);
        EXPECT_GT (r.marginDb, 0.3);
        EXPECT_TRUE (r.note.empty());
        EXPECT_NEAR (r.analysedSeconds, seconds, 1e-3);
        ASSERT_NE (r.runnerUp, noGrid);
        for (std::size_t i = 0; i < 3; ++i)
        {
            EXPECT_LT (std::abs (r.scoreDb[i]), 1.2) << gridCandidates[i].name;
            // With no grid found, the runner-up named in reports is the highest score.
            EXPECT_GE (r.scoreDb[static_cast<std::size_t> (r.runnerUp)], r.scoreDb[i]) << gridCandidates[i].name;
        }
    }
}

TEST (GridAnalysis, DetectionLimits)
{
    struct Case
    {
        CombModel model;
        double levelDb;
        bool detected;
    };
    const Case cases[] = {
        { CombModel::steadyLines, -50.0, true },
        { CombModel::gatedClicks, -45.0, true },
        { CombModel::steadyLines, -62.0, false },
        { CombModel::gatedClicks, -62.0, false },
    };
    const auto clean = music (48000.0);
    for (int grid = 0; grid < 3; ++grid)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << gridCandidates[static_cast<std::size_t> (grid)].name << ", "
                                             << modelName (c.model) << " at " << c.levelDb << " dB");
            const auto r = analyse (withComb (clean, grid, c.model, c.levelDb));
            EXPECT_EQ (r.detected, c.detected ? grid : noGrid);
            EXPECT_GT (r.marginDb, 0.0);
        }
}

// The score is 10 log10 (1 + comb/music) at the median harmonic, so its excess 10 log10 (10^(s/10) - 1)
// falls by 6 dB when the comb's level is halved; with the comb subtracted, the clean score is back.
TEST (GridAnalysis, ScoreFollowsTheCombLevel)
{
    struct Case
    {
        int grid;
        CombModel model;
    };
    const Case cases[] = { { 0, CombModel::steadyLines },
                           { 2, CombModel::gatedClicks },
                           { 1, CombModel::gatedClicks } };
    const auto clean = music (48000.0);
    const auto cleanResult = analyse (clean);
    const auto excessDb = [] (double scoreDb) { return 10.0 * std::log10 (std::pow (10.0, scoreDb / 10.0) - 1.0); };
    for (const auto& c : cases)
    {
        const auto g = static_cast<std::size_t> (c.grid);
        SCOPED_TRACE (testing::Message() << gridCandidates[g].name << ", " << modelName (c.model));
        CombOptions options;
        options.f0 = gridCandidates[g].frequencyHz;
        options.model = c.model;
        options.levelDb = -35.0;
        const auto comb = vmcwm::test::gridComb (clean, options);
        auto mixed = clean;
        vmcwm::test::addComb (mixed, comb);
        const auto full = analyse (mixed);
        auto halved = clean;
        vmcwm::test::addComb (halved, comb, 0.5);
        const auto half = analyse (halved);
        vmcwm::test::addComb (mixed, comb, -1.0);
        const auto removed = analyse (mixed);

        EXPECT_EQ (half.detected, c.grid);
        EXPECT_NEAR (excessDb (full.scoreDb[g]) - excessDb (half.scoreDb[g]), 6.02, 1.0);
        EXPECT_EQ (removed.detected, noGrid);
        EXPECT_NEAR (removed.scoreDb[g], cleanResult.scoreDb[g], 0.1);
    }
}

// However the file arrives in blocks, the same frames are measured.
TEST (GridAnalysis, BlockSizesDoNotChangeTheResult)
{
    const auto mixed = withComb (music (44100.0), 2, CombModel::steadyLines, -45.0);
    const auto whole = analyse (mixed, static_cast<int> (mixed.frames()));
    for (const int block : { 1, 511, 4097 })
    {
        const auto r = analyse (mixed, block);
        EXPECT_EQ (r.scoreDb, whole.scoreDb) << block;
        EXPECT_EQ (r.spectra, whole.spectra) << block;
    }
}

TEST (GridAnalysis, NonFiniteSamplesAreSkipped)
{
    const auto clean = music (48000.0);
    auto mixed = withComb (clean, 1, CombModel::steadyLines, -40.0);
    const auto reference = analyse (mixed);
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    for (std::size_t i = 0; i < 3; ++i)
        (i % 2 == 0 ? mixed.left : mixed.right)[(i + 1) * mixed.frames() / 4] = bad[i];
    const auto r = analyse (mixed);
    expectFinite (r);
    EXPECT_EQ (r.detected, 1);
    EXPECT_LT (r.spectra, reference.spectra);
    EXPECT_NEAR (r.scoreDb[1], reference.scoreDb[1], 1.0);
}

TEST (GridAnalysis, NothingToMeasureGivesNoneWithANote)
{
    const auto rate = 48000.0;
    const auto frames = static_cast<std::size_t> (2.0 * rate);
    const StereoBuffer silence { rate, std::vector<float> (frames), std::vector<float> (frames) };
    StereoBuffer allNaN = silence;
    std::fill (allNaN.left.begin(), allNaN.left.end(), std::numeric_limits<float>::quiet_NaN());
    auto shortClip = withComb (music (rate), 0, CombModel::steadyLines, -20.0);
    shortClip.left.resize (frames / 4);
    shortClip.right.resize (frames / 4);
    StereoBuffer empty { rate, {}, {} };

    for (const auto* audio : std::initializer_list<const StereoBuffer*> { &silence, &allNaN, &shortClip, &empty })
    {
        SCOPED_TRACE (audio->frames());
        const auto r = analyse (*audio);
        EXPECT_EQ (r.detected, noGrid);
        EXPECT_FALSE (r.note.empty());
        expectFinite (r);
    }
    EXPECT_EQ (analyse (shortClip).note.find ("too short"), 0u);
    EXPECT_EQ (analyse (silence).note, "silent");
}

// Mono files and rates at both ends of the range: the comb is still found on one channel, and
// nothing breaks at 8 kHz (bins under 3 Hz, harmonics only to 3.6 kHz) or 768 kHz.
TEST (GridAnalysis, MonoAndExtremeRates)
{
    for (const double rate : { 8000.0, 768000.0 })
    {
        SCOPED_TRACE (rate);
        MusicOptions options;
        options.sampleRate = rate;
        options.seconds = 2.0;
        auto clean = vmcwm::test::syntheticMusic (options);
        const auto r = analyse (withComb (clean, 1, CombModel::steadyLines, -25.0), 4096, 1);
        EXPECT_EQ (r.detected, 1);
        EXPECT_TRUE (r.note.empty());
        expectFinite (r);
    }
}

} // namespace
