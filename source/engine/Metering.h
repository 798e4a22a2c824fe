#pragma once

#include <array>

namespace vmcwm
{

// Peak and mean-square followers of one stereo tap. Readings are dB; until the followers
// are built they read their rest values.
class LevelFollower
{
public:
    void prepare (double sampleRate);
    void reset() noexcept;
    void process (float left, float right) noexcept;
    void read (std::array<float, 2>& peakDb, std::array<float, 2>& rmsDb) const noexcept;
};

// K-weighted momentary loudness of one stereo tap, LUFS.
class LoudnessMeter
{
public:
    void prepare (double sampleRate);
    void reset() noexcept;
    void process (float left, float right) noexcept;
    float readingLufs() const noexcept;
};

// Spectrum of the removed signal: how much of it lies on the grid harmonics, percent.
class ArtifactAnalysis
{
public:
    void prepare (double sampleRate);
    void reset() noexcept;
    void process (float delta, double fundamentalHz) noexcept;

    float purity = 0.0f;
};

} // namespace vmcwm
