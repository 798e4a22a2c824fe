#pragma once

#include "AlignedVector.h"
#include "MathsPath.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vmcwm
{

// Forward FFT (e^-j2πkn/N, unscaled) in single precision. Tables and work buffers are built by
// setup, so neither transform allocates.
class Fft
{
public:
    // N = the smallest power of two >= max(2, requestedSize).
    void setup (std::int32_t requestedSize);
    std::int32_t size() const noexcept { return n; }

    // Complex transform of N values, in place: the iterative radix-2 form (stages in pairs over
    // contiguous twiddles; every butterfly the plain form's operations on the same values).
    void transform (float* re, float* im) const noexcept;

    // The same transform of values already stored in bit-reversed order (value i at reversed (i)),
    // for a caller that writes its input there anyway: the same results without the exchanges.
    void transformReversed (float* re, float* im) const noexcept;
    std::int32_t reversed (std::int32_t i) const noexcept { return bitReversed[static_cast<std::size_t> (i)]; }

    // |X[k]|^2 for k = 0 .. N/2 - 1 of the real input x[0 .. N-1]. A complex transform of N/2
    // points over the even and odd samples, then the split that separates their spectra:
    // X[k] = E[k] + W^k O[k] with E, O from Z[k] and conj Z[N/2 - k].
    void powerSpectrum (const float* x, float* power) noexcept;

    // With AVX2 (the machine's, unless lowered here) powerSpectrum runs eight lanes wide instead of
    // four. Without fused multiply-adds every lane does the same IEEE operations: the same bits.
    void setSimdLevel (SimdLevel level) noexcept { wide = usableSimdLevel (level) == SimdLevel::avx2Fma; }

private:
    [[gnu::always_inline]] inline void powerSpectrumBody (const float* x, float* power) noexcept;
#if defined(__GNUC__) && defined(__x86_64__)
    [[gnu::target ("avx2")]] void powerSpectrumWide (const float* x, float* power) noexcept;
#endif
    [[gnu::always_inline]] inline void transformBody (float* re, float* im, bool exchange) const noexcept;
#if defined(__GNUC__) && defined(__x86_64__)
    [[gnu::target ("avx2")]] void transformWide (float* re, float* im, bool exchange) const noexcept;
#endif
    // On halfRe/halfIm, bit-reversed and through the first stage.
    [[gnu::always_inline]] inline void laterStages() noexcept;
    bool wide = detectedSimdLevel() == SimdLevel::avx2Fma;

    std::int32_t n = 0;
    AlignedVector<float> cosTable, sinTable; // cos, sin of 2πi/N for i < N/2, computed in double
    std::vector<std::int32_t> bitReversed;
    std::vector<std::array<std::int32_t, 2>> swapPairs; // (i, rev(i)) for i < rev(i)
    AlignedVector<float> fullCos, fullSin; // the complex path's per stage h: cosTable, -sinTable at [h + j]

    // The real path: a transform of M = N/2 points.
    std::int32_t m = 0;
    std::vector<std::int32_t> halfBitReversed;
    AlignedVector<float> stageCos, stageSin; // per stage of half-size h: cos, -sin of πj/h at [h + j]
    AlignedVector<float> splitCos, splitSin; // cos, sin of 2πk/N for k < M
    AlignedVector<float> halfRe, halfIm;
};

} // namespace vmcwm
