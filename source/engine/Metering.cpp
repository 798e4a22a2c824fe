#include "Metering.h"

namespace vmcwm
{

void LevelFollower::prepare (double) { reset(); }
void LevelFollower::reset() noexcept {}
void LevelFollower::process (float, float) noexcept {}

void LevelFollower::read (std::array<float, 2>& peakDb, std::array<float, 2>& rmsDb) const noexcept
{
    peakDb = { -140.0f, -140.0f };
    rmsDb = { -140.0f, -140.0f };
}

void LoudnessMeter::prepare (double) { reset(); }
void LoudnessMeter::reset() noexcept {}
void LoudnessMeter::process (float, float) noexcept {}
float LoudnessMeter::readingLufs() const noexcept { return -120.0f; }

void ArtifactAnalysis::prepare (double) { reset(); }
void ArtifactAnalysis::reset() noexcept { purity = 0.0f; }
void ArtifactAnalysis::process (float, double) noexcept {}

} // namespace vmcwm
