// How much of a grid comb the offline repair takes out of generated music, beside the plug-in's
// chain at its defaults and a static 4 Hz notch comb: every grid, three models of the comb (steady
// lines, gated clicks, steady lines with a splice), 44.1 and 48 kHz. Prints a Markdown table (the
// README's). Arguments: [seconds] [comb level dB] [averaging seconds] [frame seconds] [track gain
// 0/1] [seed offset] (defaults 10, -35, the repair's own, 0). A seed offset other than 0 draws
// other music and other combs: a set held out from tuning.

#include "CombMeasures.h"
#include "CombProcesses.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    using namespace vmcwm;
    using namespace vmcwm::test;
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

    std::printf ("Comb lines at %.0f dB each re the music's RMS, %.0f s of generated music per case.\n\n", levelDb,
                 seconds);
    std::printf ("| grid | comb | rate | comb left, dB: repair / chain / notch | off-grid change, dB: repair / "
                 "chain / notch | comb score re clean, dB: repair / chain / notch |\n");
    std::printf ("|---|---|---|---|---|---|\n");
    // Worst figures of the repair: [0] steady and gated combs, [1] spliced.
    double worstLeft[2] = { -HUGE_VAL, -HUGE_VAL }, worstChange[2] = {}, worstScore[2] = {};
    for (int candidate = 0; candidate < 3; ++candidate)
        for (const int model : { 0, 1, 2 }) // steady lines, gated clicks, steady lines spliced
            for (const double rate : { 44100.0, 48000.0 })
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
                if (model == 2)
                {
                    // A file spliced from two renders off each other's codec frame grid: at 45 % of
                    // its length every line jumps to another phase.
                    auto other = comb;
                    other.seed += 1000;
                    const auto second = gridComb (m.clean, other);
                    for (auto n = static_cast<std::size_t> (0.45 * static_cast<double> (m.clean.frames()));
                         n < m.clean.frames(); ++n)
                    {
                        m.comb.left[n] = second.left[n];
                        m.comb.right[n] = second.right[n];
                    }
                    m.mixed = m.clean;
                    addComb (m.mixed, m.comb);
                }

                const auto a = measureComb (m.clean, m.mixed, repaired (m.mixed, comb.f0, options), candidate);
                const auto b = measureComb (m.clean, m.mixed, chainAtDefaults (m.mixed, candidate), candidate);
                const auto c = measureComb (m.clean, m.mixed, notchComb (m.mixed, comb.f0), candidate);
                std::printf (
                    "| %s | %s | %.1f kHz | %.1f / %.1f / %.1f | %.3f / %.2f / %.2f | %+.1f / %+.1f / %+.1f |\n",
                    analysis::gridCandidates[static_cast<std::size_t> (candidate)].name,
                    model == 0   ? "steady lines"
                    : model == 1 ? "gated clicks"
                                 : "spliced lines",
                    rate / 1000.0, a.combLeftDb, b.combLeftDb, c.combLeftDb, a.offGridChangeDb, b.offGridChangeDb,
                    c.offGridChangeDb, a.scoreChangeDb, b.scoreChangeDb, c.scoreChangeDb);
                std::fflush (stdout);
                const int group = model == 2 ? 1 : 0;
                worstLeft[group] = std::max (worstLeft[group], a.combLeftDb);
                worstChange[group] = std::max (worstChange[group], a.offGridChangeDb);
                worstScore[group] = std::max (worstScore[group], std::abs (a.scoreChangeDb));
            }
    for (const int group : { 0, 1 })
        std::printf ("\nRepair, worst case (%s): comb left %.1f dB, off-grid change %.3f dB, |comb score re clean| "
                     "%.1f dB",
                     group == 0 ? "steady lines, gated clicks" : "spliced lines", worstLeft[group], worstChange[group],
                     worstScore[group]);
    std::printf ("\n");
    return 0;
}
