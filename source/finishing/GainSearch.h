#pragma once

#include <functional>
#include <string>

namespace vmcwm::finishing
{

// The one gain that brings a programme to a target loudness under a true-peak ceiling. Where the
// plain gain (target - loudness) takes the true peak over the ceiling, the limiter takes some
// loudness back, so the gain is found by trials of the programme through the limiter: secant steps,
// five at most, done within 0.02 LU.
struct GainSearch
{
    double gainDb = 0.0;
    bool reachedTarget = true;
    double reachedLufs = 0.0; // when the limiter kept the target out of reach: the closest loudness
    std::string error;        // a trial failed
};

// `trial` measures the programme through the limiter at a gain: its integrated loudness, or false
// with `error` set.
using LoudnessTrial = std::function<bool (double gainDb, double& lufs, std::string& error)>;

// `lufs` and `truePeakDbtp` are the programme's own (finite loudness).
GainSearch searchGain (double lufs, double truePeakDbtp, double targetLufs, double ceilingDbtp,
                       const LoudnessTrial& trial);

} // namespace vmcwm::finishing
