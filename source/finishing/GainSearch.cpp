#include "GainSearch.h"

#include <algorithm>
#include <cmath>

namespace vmcwm::finishing
{

GainSearch searchGain (double lufs, double truePeakDbtp, double targetLufs, double ceilingDbtp,
                       const LoudnessTrial& trial)
{
    GainSearch r;
    double gain = targetLufs - lufs;
    r.gainDb = gain;
    if (! (truePeakDbtp + gain > ceilingDbtp))
        return r; // the limiter will not act: the gain alone lands on the target

    constexpr int maxTrials = 5;
    constexpr double tolerance = 0.02; // LU
    double previousGain = 0.0, previousLufs = 0.0, reached = 0.0;
    double bestGain = gain, bestLufs = -HUGE_VAL;
    const double firstGain = gain;
    for (int t = 0; t < maxTrials; ++t)
    {
        if (! trial (gain, reached, r.error))
            return r;
        if (std::abs (reached - targetLufs) <= tolerance)
        {
            r.gainDb = gain;
            return r;
        }
        if (std::abs (reached - targetLufs) < std::abs (bestLufs - targetLufs))
        {
            bestGain = gain;
            bestLufs = reached;
        }
        // Loudness grows more slowly than the gain where the limiter works: a secant step after the
        // first plain one.
        double next = gain + (targetLufs - reached);
        if (t > 0 && std::abs (reached - previousLufs) > 1.0e-6)
            next = gain + (targetLufs - reached) * (gain - previousGain) / (reached - previousLufs);
        previousGain = gain;
        previousLufs = reached;
        gain = std::clamp (next, firstGain - 1.0, firstGain + 24.0);
    }
    r.gainDb = bestGain;
    r.reachedTarget = false;
    r.reachedLufs = bestLufs;
    return r;
}

} // namespace vmcwm::finishing
