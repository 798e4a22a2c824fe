#pragma once

#include "Biquad.h"
#include "EngineSettings.h"
#include "MathsPath.h"
#include "Saturator.h"

namespace vmcwm
{

struct TransformerVoicing
{
    float driveRangeDb;
    double bias;
    double lowShelfHz, lowShelfDb;
    double highShelfHz, highShelfDb;
};

// Weight and soft saturation of an output transformer. A voicing sets how hard the drive pushes
// a tanh saturator, its bias (asymmetry: the even harmonics) and two gentle shelves; an 18 Hz
// high-pass removes the DC the asymmetric curve makes. The curve is normalised to unity slope
// at zero, so quiet signals pass at unity gain while peaks are compressed.
class TransformerColour
{
public:
    static constexpr double shelfSlope = 0.9;

    // The voicing of a type index; any index other than 0 and 2 is voicing 1.
    static const TransformerVoicing& voicing (std::int32_t type) noexcept;

    void prepare (double newSampleRate);
    void reset() noexcept;
    void setSettings (const TransformerSettings& newSettings) noexcept;
    void process (float& left, float& right) noexcept;
    // `frames` samples in place, as process() on each in turn would leave them.
    void processBlock (float* left, float* right, int frames) noexcept;

    // processBlock in two parts, for a caller that runs other stages' memories alongside the
    // sections: the saturator over the block, then the three sections sample by sample.
    bool isOn() const noexcept { return settings.transformerOn; }
    void saturateOverBlock (float* left, float* right, int frames) noexcept;
    [[gnu::always_inline]] inline void sections (float& l, float& r) noexcept
    {
        StereoLanes y = toLanes (l, r);
        y = processBiquadPair (lowShelf, left.low, right.low, y);
        y = processBiquadPair (highShelf, left.high, right.high, y);
        y = processBiquadPair (dcHighPass, left.dc, right.dc, y);
        l = static_cast<float> (y[0]);
        r = static_cast<float> (y[1]);
    }

    // The fast path computes its transcendentals with the polynomials of Transcendentals.h.
    // With `simd` at AVX2 + FMA, the fast path's curve runs as fused multiply-adds.
    void setMathsPath (MathsPath path, SimdLevel simd = SimdLevel::sse2) noexcept
    {
        mathsPath = path;
        simdLevel = usableSimdLevel (simd);
    }

    // The saturator alone (before the shelves and the high-pass), for one sample.
    float saturate (float x) const noexcept;

    float getDriveGain() const noexcept { return driveGain; }
    double getOutputNorm() const noexcept { return outputNorm; }

private:
    struct Channel
    {
        BiquadState low, high, dc;
    };

    void apply() noexcept;

    TransformerSettings settings;
    double sampleRate = 48000.0;
    float driveGain = 1.0f;
    double bias = 0.0, biasOffset = 0.0, outputNorm = 1.0;
    BiquadCoefficients lowShelf, highShelf, dcHighPass;
    Channel left, right;
    TanhCurve curve; // drive, bias and norm as above, for the saturator
    MathsPath mathsPath = MathsPath::exact;
    SimdLevel simdLevel = SimdLevel::sse2;
};

} // namespace vmcwm
