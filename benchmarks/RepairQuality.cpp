// How much of a grid comb the offline repair takes out of generated music, beside the plug-in's
// chain at its defaults, a static 4 Hz notch comb and the grid stage's subtraction alone: every
// grid, four models of the comb (steady lines, gated clicks, steady lines with a splice on a beat and
// off it) and music with no comb at all, 44.1 and 48 kHz. Prints a Markdown table (the README's). Arguments:
// [seconds] [comb level dB] [averaging seconds] [frame seconds] [track gain 0/1] [seed offset]
// (defaults 10, -35, the repair's own, 0). A seed offset other than 0 draws other music and other
// combs: a set held out from tuning. With the single argument `cost` it prints instead the
// subtraction's and the grid EQ's time per stereo frame (medians of 5 runs); with `hash
// [splice threshold]`, a hash of the repair's output per row, and of the subtraction's alone and in
// the chain, to tell a change that keeps their output to the bit.

#include "CombMeasures.h"
#include "CombProcesses.h"
#include "GridEq.h"
#include "GridSubtractor.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

using namespace vmcwm;
using namespace vmcwm::test;

// Median of 5 runs of `run` over `frames` frames, in ns per frame.
template <typename Run> double nsPerFrame (std::size_t frames, Run&& run)
{
    // One slot per run, sorted afterwards so that the middle one is the median. Runs of 50, 51,
    // 52, 53 and 400 ns give 52, where a mean would be pulled up to about 121 by the single slow
    // run.
    std::array<double, 5> t {};
    for (auto& v : t)
    {
        const auto start = std::chrono::steady_clock::now();
        run();
        v = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count() /
            static_cast<double> (frames);
    }
    std::sort (t.begin(), t.end());
    return t[2];
}

// Builds 4 s of combed music for each of two grids at two rates and times the subtraction, the
// whole grid EQ and its band filters alone on it, one table row per combination.
int printCost()
{
    std::printf ("| grid | rate | bands | subtract, ns/frame | grid EQ whole stage, ns/frame | grid EQ band filters, "
                 "every band cutting, ns/frame |\n|---|---|---|---|---|---|\n");
    for (const int candidate : { 0, 2 })
        for (const double rate : { 44100.0, 48000.0 })
        {
            MusicOptions music;
            music.sampleRate = rate;
            music.seconds = 4.0;
            CombOptions comb;
            comb.f0 = GridEq::fundamentalFor (candidate);
            const auto m = musicWithComb (music, comb);
            const std::size_t frames = m.mixed.frames();
            GridSettings settings;
            settings.gridF0 = candidate;

            GridSubtractor s;
            s.setSettings (settings);
            s.prepare (rate);
            StereoBuffer work = m.mixed;
            const double subtract =
                nsPerFrame (frames,
                            [&]
                            {
                                // processBlock works in place, so the combed input is restored
                                // before each run; otherwise the second run would subtract from
                                // the output of the first. The copy is inside the timed section
                                // and is part of the printed figure.
                                work = m.mixed;
                                // The final block holds whatever is left: 176,400 frames at 44.1
                                // kHz are 344 blocks of 512 and one of 272.
                                for (std::size_t pos = 0; pos < frames; pos += 512)
                                    s.processBlock (work.left.data() + pos, work.right.data() + pos,
                                                    static_cast<int> (std::min<std::size_t> (512, frames - pos)));
                            });

            GridEq eq;
            eq.setSettings (settings);
            eq.prepare (rate);
            // Collects the output of both EQ timings, so that the filtering has a result that is
            // used and the compiler cannot drop it.
            float sink = 0.0f;
            const double whole = nsPerFrame (frames,
                                             [&]
                                             {
                                                 for (std::size_t n = 0; n < frames; ++n)
                                                 {
                                                     // process changes its arguments in place. Working on
                                                     // copies keeps the input the same for every run and
                                                     // for the band timing below.
                                                     float l = m.mixed.left[n], r = m.mixed.right[n];
                                                     eq.process (l, r);
                                                     sink += l + r;
                                                 }
                                             });
            // Sets every band to the same target, so the last column does not depend on which
            // bands this signal happened to engage. The refresh has to follow the new targets and
            // come before the timing. The EQ itself is the one just timed, with its filter state
            // carried on.
            for (std::int32_t i = 0; i < eq.bandCount; ++i)
                eq.targetDb[static_cast<std::size_t> (i)] = 6.0f;
            eq.refreshLiveBands();
            const double bandsOnly = nsPerFrame (frames,
                                                 [&]
                                                 {
                                                     for (std::size_t n = 0; n < frames; ++n)
                                                     {
                                                         float l = m.mixed.left[n], r = m.mixed.right[n];
                                                         eq.processBands (l, r);
                                                         sink += l + r;
                                                     }
                                                 });
            std::printf ("| %s | %.1f kHz | %d | %.0f | %.0f | %.0f |\n",
                         analysis::gridCandidates[static_cast<std::size_t> (candidate)].name, rate / 1000.0,
                         s.getBandCount(), subtract, whole, bandsOnly);
            // A NaN or infinity in any EQ output sample stays in the running sum, so one test at
            // the end covers all the EQ runs. Of the subtraction's output only the first left
            // sample is looked at.
            if (! std::isfinite (sink + work.left[0]))
                std::printf ("(non-finite output)\n");
        }
    return 0;
}

// The material of one row: music, a comb of the model (0 steady lines, 1 gated clicks, 2 steady
// lines spliced, 3 no comb, 4 steady lines spliced off the beat) on the grid `candidate`, its seeds
// drawn from the offset.
MusicWithComb harnessCase (int candidate, int model, double rate, double seconds, double levelDb,
                           std::uint32_t seedOffset)
{
    MusicOptions music;
    music.sampleRate = rate;
    music.seconds = seconds;
    music.seed = static_cast<std::uint32_t> (11 + candidate) + seedOffset;
    CombOptions comb;
    comb.f0 = analysis::gridCandidates[static_cast<std::size_t> (candidate)].frequencyHz;
    comb.model = model == 1 ? CombModel::gatedClicks : CombModel::steadyLines;
    comb.levelDb = levelDb;
    comb.seed = static_cast<std::uint32_t> (23 + candidate) + seedOffset;
    auto m = musicWithComb (music, comb);
    if (model == 2 || model == 4)
    {
        // A file spliced from two renders off each other's codec frame grid: at 45 % of
        // its length every line jumps to another phase. At 10 s that is a beat, where a kick hides
        // the jump from a detector and masks what it leaves; off the beat the splice moves a quarter
        // beat on, midway between two hats, as far from every onset as the music's grid allows.
        auto other = comb;
        other.seed += 1000;
        auto at = static_cast<std::size_t> (0.45 * static_cast<double> (m.clean.frames()));
        if (model == 4)
            at = std::min (m.clean.frames(),
                           static_cast<std::size_t> ((std::round (0.45 * seconds / synthetic::beatSeconds) + 0.25) *
                                                     synthetic::beatSeconds * rate));
        spliceComb (m, at, other);
    }
    if (model == 3)
        m.mixed = m.clean;
    return m;
}

// FNV-1a over the bits of every sample of the first `channels` channels.
std::uint64_t fnv (const StereoBuffer& b, int channels)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (int c = 0; c < channels; ++c)
        for (const float v : c == 0 ? b.left : b.right)
        {
            std::uint32_t bits = 0;
            std::memcpy (&bits, &v, sizeof bits);
            for (int k = 0; k < 4; ++k)
                hash = (hash ^ ((bits >> (8 * k)) & 0xffu)) * 1099511628211ull;
        }
    return hash;
}

// FNV-1a of every output sample of repairSignal (blocks of 512, as the renderer), with the energy
// it removed, per row on 4 s of material and one mono row; beside it, of the grid stage's
// subtraction alone and of the whole chain at its defaults in the Subtract mode (stereo): two builds
// whose hashes match repair and subtract identically to the bit.
int printHashes (const repair::RepairOptions& options)
{
    std::printf ("| grid | comb | rate | channels | FNV-1a of the output | removed energy | FNV-1a, subtract | "
                 "FNV-1a, chain subtracting |\n|---|---|---|---|---|---|---|---|\n");
    const auto row = [&] (int candidate, int model, double rate, int channels)
    {
        const auto m = harnessCase (candidate, model, rate, 4.0, -35.0, 0);
        const double f0 = analysis::gridCandidates[static_cast<std::size_t> (candidate)].frequencyHz;
        auto out = m.mixed;
        const float* in[] = { m.mixed.left.data(), m.mixed.right.data() };
        float* to[] = { out.left.data(), out.right.data() };
        const auto stats = repair::repairSignal (in, to, channels, static_cast<std::int64_t> (m.mixed.frames()), rate,
                                                 f0, options, 512);
        std::printf ("| %s | %d | %.1f kHz | %d | %016llx | %.17g | %016llx | %016llx |\n",
                     analysis::gridCandidates[static_cast<std::size_t> (candidate)].name, model, rate / 1000.0,
                     channels, static_cast<unsigned long long> (fnv (out, channels)), stats.removedEnergy,
                     static_cast<unsigned long long> (fnv (subtracted (m.mixed, candidate), 2)),
                     static_cast<unsigned long long> (fnv (chainAtDefaults (m.mixed, candidate, gridModeSubtract), 2)));
        std::fflush (stdout);
    };
    for (int candidate = 0; candidate < 3; ++candidate)
        for (const int model : { 0, 1, 2, 3 })
            for (const double rate : { 44100.0, 48000.0 })
                row (candidate, model, rate, 2);
    row (1, 1, 48000.0, 1);
    return 0;
}

// Per row, the splices the repair finds (where, re the true one at 45 % on the spliced model) and
// the largest splice score of any frame, over several seed offsets: the threshold's calibration.
int printSplices (double seconds, double levelDb, std::uint32_t firstOffset, int offsets)
{
    std::printf ("| grid | comb | rate | seed offset | splices found | first at, s (true) | largest score |\n"
                 "|---|---|---|---|---|---|---|\n");
    for (std::uint32_t offset = firstOffset; offset < firstOffset + static_cast<std::uint32_t> (offsets); ++offset)
        for (int candidate = 0; candidate < 3; ++candidate)
            for (const int model : { 0, 1, 2, 3 })
                for (const double rate : { 44100.0, 48000.0 })
                {
                    const auto m = harnessCase (candidate, model, rate, seconds, levelDb, offset);
                    repair::RepairStats stats;
                    repaired (m.mixed, analysis::gridCandidates[static_cast<std::size_t> (candidate)].frequencyHz, {},
                              &stats);
                    std::printf ("| %s | %s | %.1f kHz | %u | %d | %.3f (%s) | %.2f |\n",
                                 analysis::gridCandidates[static_cast<std::size_t> (candidate)].name,
                                 model == 0   ? "steady lines"
                                 : model == 1 ? "gated clicks"
                                 : model == 2 ? "spliced lines"
                                              : "no comb",
                                 rate / 1000.0, offset, stats.splices,
                                 static_cast<double> (stats.spliceSamples[0]) / rate, model == 2 ? "0.45" : "-",
                                 stats.largestSpliceScore);
                    std::fflush (stdout);
                }
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc == 2 && std::strcmp (argv[1], "cost") == 0)
        return printCost();
    if (argc >= 2 && std::strcmp (argv[1], "splices") == 0)
        return printSplices (argc > 2 ? std::atof (argv[2]) : 10.0, argc > 3 ? std::atof (argv[3]) : -35.0,
                             static_cast<std::uint32_t> (argc > 4 ? std::atoi (argv[4]) : 0),
                             argc > 5 ? std::atoi (argv[5]) : 1);
    if (argc >= 2 && std::strcmp (argv[1], "hash") == 0)
    {
        repair::RepairOptions options;
        if (argc > 2)
            options.spliceThreshold = std::atof (argv[2]);
        return printHashes (options);
    }
    const double seconds = argc > 1 ? std::atof (argv[1]) : 10.0;
    const double levelDb = argc > 2 ? std::atof (argv[2]) : -35.0;
    repair::RepairOptions options;
    if (argc > 3)
        options.averagingSeconds = std::atof (argv[3]);
    if (argc > 4)
        options.frameSeconds = std::atof (argv[4]);
    if (argc > 5)
        options.trackGain = std::atoi (argv[5]) != 0;
    const auto seedOffset = static_cast<std::uint32_t> (argc > 6 ? std::atoi (argv[6]) : 0);

    std::printf (
        "Comb lines at %.0f dB each re the music's RMS, %.0f s of generated music per case, seed offset %u.\n\n",
        levelDb, seconds, seedOffset);
    std::printf (
        "| grid | comb | rate | comb left, dB: repair / chain / notch / subtract | off-grid change, dB: repair / "
        "chain / notch / subtract | comb score re clean, dB: repair / chain / notch / subtract | error on "
        "the harmonic bins, dB: repair / chain / notch / subtract |\n");
    std::printf ("|---|---|---|---|---|---|---|\n");
    // Worst figures of the repair and the subtraction: [0] steady and gated combs, [1] spliced, [2] no
    // comb, [3] spliced off the beat.
    struct Worst
    {
        double left = -HUGE_VAL, change = 0.0, score = 0.0, error = -HUGE_VAL;
        void add (const CombMeasures& m)
        {
            left = std::max (left, m.combLeftDb);
            change = std::max (change, m.offGridChangeDb);
            score = std::max (score, std::abs (m.scoreChangeDb));
            error = std::max (error, m.harmonicErrorDb);
        }
    };
    Worst worstRepair[4], worstSubtract[4];
    for (int candidate = 0; candidate < 3; ++candidate)
        for (const int model : { 0, 1, 2, 4, 3 }) // steady, gated, spliced on and off the beat, no comb
            for (const double rate : { 44100.0, 48000.0 })
            {
                const auto m = harnessCase (candidate, model, rate, seconds, levelDb, seedOffset);
                const double f0 = analysis::gridCandidates[static_cast<std::size_t> (candidate)].frequencyHz;

                const auto a = measureComb (m.clean, m.mixed, repaired (m.mixed, f0, options), candidate);
                const auto b = measureComb (m.clean, m.mixed, chainAtDefaults (m.mixed, candidate), candidate);
                const auto c = measureComb (m.clean, m.mixed, notchComb (m.mixed, f0), candidate);
                const auto d = measureComb (m.clean, m.mixed, subtracted (m.mixed, candidate), candidate);
                // With no comb there is nothing to leave: comb left and the error are against silence.
                const auto left = [model] (double v) {
                    return model == 3 ? std::string ("-")
                                      : std::to_string (v).substr (0, std::to_string (v).find ('.') + 2);
                };
                std::printf ("| %s | %s | %.1f kHz | %s / %s / %s / %s | %.3f / %.2f / %.2f / %.3f | %+.1f / %+.1f / "
                             "%+.1f / %+.1f | %+.1f / %+.1f / %+.1f / %+.1f |\n",
                             analysis::gridCandidates[static_cast<std::size_t> (candidate)].name,
                             model == 0   ? "steady lines"
                             : model == 1 ? "gated clicks"
                             : model == 2 ? "spliced lines"
                             : model == 4 ? "spliced off the beat"
                                          : "no comb",
                             rate / 1000.0, left (a.combLeftDb).c_str(), left (b.combLeftDb).c_str(),
                             left (c.combLeftDb).c_str(), left (d.combLeftDb).c_str(), a.offGridChangeDb,
                             b.offGridChangeDb, c.offGridChangeDb, d.offGridChangeDb, a.scoreChangeDb, b.scoreChangeDb,
                             c.scoreChangeDb, d.scoreChangeDb, a.harmonicErrorDb, b.harmonicErrorDb, c.harmonicErrorDb,
                             d.harmonicErrorDb);
                std::fflush (stdout);
                const int group = model == 4 ? 3 : model == 3 ? 2 : model == 2 ? 1 : 0;
                worstRepair[group].add (a);
                worstSubtract[group].add (d);
            }
    for (const int group : { 0, 1, 3, 2 })
        for (const int which : { 0, 1 })
        {
            const auto& w = which == 0 ? worstRepair[group] : worstSubtract[group];
            std::printf ("\n%s, worst case (%s): comb left %.1f dB, off-grid change %.3f dB, |comb score re clean| "
                         "%.1f dB, error on the harmonic bins %.1f dB",
                         which == 0 ? "Repair" : "Subtract",
                         group == 0   ? "steady lines, gated clicks"
                         : group == 1 ? "spliced lines"
                         : group == 3 ? "spliced off the beat"
                                      : "no comb",
                         w.left, w.change, w.score, w.error);
        }
    std::printf ("\n");
    return 0;
}
