#pragma once

#include "Biquad.h"
#include "EngineSettings.h"
#include "MathsPath.h"
#include "Saturator.h"

namespace vmcwm
{

// The print of a tape machine at 15 or 30 IPS: head bump, soft asymmetric saturation, a high
// band (above a 6 kHz split) compressed by up to 2 dB as it gets loud, a loss of top end and a
// 15 Hz subsonic high-pass.
class TapeColour
{
public:
    static constexpr double shelfSlope = 0.9;
    static constexpr double bias = 0.1;

    void prepare (double newSampleRate);
    void reset() noexcept;
    void setSettings (const TapeSettings& newSettings) noexcept;
    void process (float& left, float& right) noexcept;
    // `frames` samples in place, as process() on each in turn would leave them.
    void processBlock (float* left, float* right, int frames) noexcept;

    // processBlock in two parts, for a caller that runs other stages' memories alongside the head
    // bump: the bump sample by sample, then everything after it over the block.
    bool isOn() const noexcept { return settings.tapeOn; }
    [[gnu::always_inline]] inline void headBumpStep (float& l, float& r) noexcept
    {
        const StereoLanes bumped = processBiquadPair (headBump, left.bump, right.bump, toLanes (l, r));
        l = static_cast<float> (bumped[0]);
        r = static_cast<float> (bumped[1]);
    }
    void processBumped (float* left, float* right, int frames) noexcept;

    // The fast path computes its transcendentals with the polynomials of Transcendentals.h.
    // With `simd` at AVX2 + FMA, the fast path's curve runs as fused multiply-adds.
    void setMathsPath (MathsPath path, SimdLevel simd = SimdLevel::sse2) noexcept
    {
        mathsPath = path;
        simdLevel = usableSimdLevel (simd);
    }

    const BiquadCoefficients& headBumpCoefficients() const noexcept { return headBump; }
    const BiquadCoefficients& topLossCoefficients() const noexcept { return topLoss; }

    float hfGain = 1.0f;   // smoothed gain of the high band, shared by both channels
    float envelope = 0.0f; // peak envelope of the high band

private:
    struct Channel
    {
        BiquadState bump, top, subsonic;
        double p1 = 0.0, p2 = 0.0; // two one-pole low-pass stages splitting off the high band
    };

    void apply() noexcept;
    // The high band's target gain for an envelope value: 1 below -30 dBFS, 2 dB x drive down above -10.
    float highBandTarget (float env) noexcept;
    StereoLanes fastHighBandTargets (StereoLanes env) const noexcept; // the fast path's, for two values
    template <typename V> [[gnu::always_inline]] inline void fastTargetLanes (V& env) const noexcept;
    // The fast path's targets of n envelope values.
    void fastTargets (const float* env, float* target, int n) const noexcept;
#if defined(__GNUC__) && defined(__x86_64__)
    [[gnu::target ("avx2")]] void fastTargetsWide (const float* env, float* target, int n) const noexcept;
#endif

    TapeSettings settings;
    double sampleRate = 48000.0;
    float driveGain = 1.0f;
    double biasOffset = 0.0, outputNorm = 1.0;
    BiquadCoefficients headBump, topLoss, subsonic;
    double splitCoef = 0.0;
    Channel left, right;
    float envAttack = 0.0f, envRelease = 0.0f, gainCoef = 0.0f;
    float lastReductionDb = 0.0f, lastTarget = 1.0f; // 10^(-0 / 20) = 1
    TanhCurve curve;                                 // the saturator, unity slope at zero
    MathsPath mathsPath = MathsPath::exact;
    SimdLevel simdLevel = SimdLevel::sse2;
};

} // namespace vmcwm
