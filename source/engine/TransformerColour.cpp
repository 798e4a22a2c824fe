#include "TransformerColour.h"

#include <algorithm>
#include <cmath>

namespace vmcwm
{

namespace
{
    constexpr TransformerVoicing voicings[] = {
        { 5.0f, 0.0, 90.0, 0.0, 11000.0, -0.4 },  // "Lundahl"
        { 8.0f, 0.22, 80.0, 0.3, 7000.0, -0.7 },  // "Studer NTL1"
        { 11.0f, 0.3, 120.0, 1.2, 12000.0, 0.8 }, // "Studer NTM4"
    };
} // namespace

const TransformerVoicing& TransformerColour::voicing (std::int32_t type) noexcept
{
    return voicings[type == 0 || type == 2 ? type : 1];
}

void TransformerColour::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    dcHighPass = designHighPass (sampleRate, 18.0, 0.70710678);
    apply();
    reset();
}

void TransformerColour::reset() noexcept
{
    left = {};
    right = {};
}

void TransformerColour::setSettings (const TransformerSettings& newSettings) noexcept
{
    settings = newSettings;
    apply();
}

void TransformerColour::apply() noexcept
{
    const auto& v = voicing (settings.transformerType);
    const float driveDb = settings.transformerDrive * 0.01f * v.driveRangeDb;
    driveGain = static_cast<float> (std::pow (10.0, static_cast<double> (driveDb) / 20.0));
    bias = v.bias;
    biasOffset = std::tanh (bias);
    // d/dx tanh(g x + b) at 0 is g / cosh(b)^2: this makes the slope at zero exactly 1.
    outputNorm = std::cosh (bias) * std::cosh (bias) / std::max (static_cast<double> (driveGain), 0.001);
    lowShelf = designLowShelf (sampleRate, v.lowShelfHz, v.lowShelfDb, shelfSlope);
    highShelf = designHighShelf (sampleRate, v.highShelfHz, v.highShelfDb, shelfSlope);
    curve = { static_cast<double> (driveGain), bias, biasOffset, outputNorm };
}

float TransformerColour::saturate (float x) const noexcept { return curve (x); }

void TransformerColour::process (float& l, float& r) noexcept
{
    if (! settings.transformerOn)
        return;
    // The saturator per channel, then the three sections on both channels together.
    saturateBlock (curve, &l, &r, 1, mathsPath, simdLevel);
    sections (l, r);
}

void TransformerColour::processBlock (float* l, float* r, int frames) noexcept
{
    if (! settings.transformerOn)
        return;
    // The saturator first over the whole block: no sample's curve waits for another's, so the
    // processor overlaps them; then the sections, whose memory does chain sample to sample.
    saturateOverBlock (l, r, frames);
    for (int i = 0; i < frames; ++i)
        sections (l[i], r[i]);
}

void TransformerColour::saturateOverBlock (float* l, float* r, int frames) noexcept
{
    vmcwm::saturateBlock (curve, l, r, frames, mathsPath, simdLevel);
}

} // namespace vmcwm
