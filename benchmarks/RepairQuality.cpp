// How much of a grid comb the offline repair takes out of generated music, beside the plug-in's
// chain at its defaults and a static 4 Hz notch comb: every grid, two models of the comb, 44.1
// and 48 kHz. Prints a Markdown table (the README's). Arguments: [seconds] [comb level dB]
// [averaging seconds] [frame seconds] [track gain 0/1] [seed offset] (defaults 10, -35, the repair's
// own, 0). A seed offset other than 0 draws other music and other combs: a set held out from tuning.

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
    double worstLeft = -HUGE_VAL, worstChange = 0.0, worstScore = 0.0;
    for (int candidate = 0; candidate < 3; ++candidate)
        for (const auto model : { CombModel::steadyLines, CombModel::gatedClicks })
            for (const double rate : { 44100.0, 48000.0 })
            {
                MusicOptions music;
                music.sampleRate = rate;
                music.seconds = seconds;
                music.seed = static_cast<std::uint32_t> (11 + candidate) + seedOffset;
                CombOptions comb;
                comb.f0 = analysis::gridCandidates[static_cast<std::size_t> (candidate)].frequencyHz;
                comb.model = model;
                comb.levelDb = levelDb;
                comb.seed = static_cast<std::uint32_t> (23 + candidate) + seedOffset;
                const auto m = musicWithComb (music, comb);

                const auto a = measureComb (m.clean, m.mixed, repaired (m.mixed, comb.f0, options), candidate);
                const auto b = measureComb (m.clean, m.mixed, chainAtDefaults (m.mixed, candidate), candidate);
                const auto c = measureComb (m.clean, m.mixed, notchComb (m.mixed, comb.f0), candidate);
                std::printf (
                    "| %s | %s | %.1f kHz | %.1f / %.1f / %.1f | %.3f / %.2f / %.2f | %+.1f / %+.1f / %+.1f |\n",
                    analysis::gridCandidates[static_cast<std::size_t> (candidate)].name,
                    model == CombModel::steadyLines ? "steady lines" : "gated clicks", rate / 1000.0, a.combLeftDb,
                    b.combLeftDb, c.combLeftDb, a.offGridChangeDb, b.offGridChangeDb, c.offGridChangeDb,
                    a.scoreChangeDb, b.scoreChangeDb, c.scoreChangeDb);
                std::fflush (stdout);
                worstLeft = std::max (worstLeft, a.combLeftDb);
                worstChange = std::max (worstChange, a.offGridChangeDb);
                worstScore = std::max (worstScore, std::abs (a.scoreChangeDb));
            }
    std::printf ("\nRepair, worst case: comb left %.1f dB, off-grid change %.3f dB, |comb score re clean| %.1f dB\n",
                 worstLeft, worstChange, worstScore);
    return 0;
}
