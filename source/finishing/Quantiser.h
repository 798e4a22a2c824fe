#pragma once

// Float samples to the integer grid of a 8- to 32-bit output file, with optional TPDF dither.
//
// Full scale is +-1.0 and the step (LSB) is 2^-(bits-1): an integer k in the file reads back as
// k / 2^(bits-1). Values are clamped to [-2^(bits-1), 2^(bits-1)-1] and returned left-justified in
// 32 bits (k << (32 - bits)), the form JUCE's WAV/AIFF/FLAC writers take through write(const int**)
// without converting again.
//
// Rounding is to the nearest integer, ties away from zero (std::round).
// Dither is TPDF of +-1 LSB (the sum of two independent uniform [-0.5, 0.5) LSB values) added
// before rounding: the total error is then independent of the signal, with power LSB^2/4 (RMS LSB/2,
// -96.33 dBFS at 16 bits) where plain rounding gives LSB^2/12 that follows the signal.
//
// A deliberate choice: a sample already exactly on the output grid (digital silence included) is
// passed unchanged, without dither, so a transparent render stays bit-exact and silence stays
// silent. The generator still advances for it, so the noise of every sample depends only on the
// seed and the sample's position, not on what came before.
//
// Likewise a sample within 1/256 LSB of zero is written as 0 without dither (-138 dBFS at 16 bits,
// -186 dBFS at 24): filters carry a residue of about 1e-16 through digital silence, and silence
// between an album's songs must come out as digital black, not as a bed of dither noise. Dither on a
// signal that small would be the noise alone.
//
// NaN becomes 0. clippedSamples() counts NaNs and the samples clamped after dither: beyond full
// scale (infinities included), or within one LSB of it where the dither carried them over.

#include <cstdint>

namespace vmcwm::finishing
{

class Quantiser
{
public:
    Quantiser (int bits, bool dither, std::uint64_t seed);

    void process (const float* in, std::int32_t* out, int n) noexcept;

    // With AVX2 (the machine's, unless turned off here) process() runs four samples at a time: the
    // same operations on the same values, so the same codes, dither and count of clipped samples.
    void setWide (bool on) noexcept { wide = on && wideAvailable(); }
    static bool wideAvailable() noexcept;

    long long clippedSamples() const noexcept { return clipped; }
    int bits() const noexcept { return numBits; }
    bool dithers() const noexcept { return dither; }

private:
    std::uint64_t next() noexcept; // xoshiro256**
    std::int32_t quantiseOne (double v, const double* noise) noexcept;
    void processPlain (const float* in, std::int32_t* out, int n) noexcept;
#if defined(__GNUC__) && defined(__x86_64__)
    [[gnu::target ("avx2")]] void processWide (const float* in, std::int32_t* out, int n) noexcept;
#endif

    int numBits;
    bool dither;
    double scale;   // 2^(bits-1): LSBs per full scale
    double maxCode; // 2^(bits-1) - 1
    double minCode; // -2^(bits-1)
    int shift;      // 32 - bits
    std::uint64_t s[4] {};
    long long clipped = 0;
    bool wide = wideAvailable();
    static constexpr double silenceLsb = 1.0 / 256.0;
};

} // namespace vmcwm::finishing
