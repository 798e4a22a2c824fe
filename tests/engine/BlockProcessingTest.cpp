// The stages' block loops, which run their work in passes over a block, against the same stage
// called sample by sample: identical output at any block length, on both maths paths.

#include "MathsPath.h"
#include "NaturalLowPass.h"
#include "TapeColour.h"
#include "TransformerColour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace vmcwm;

namespace
{

struct Stereo
{
    std::vector<float> left, right;
};

// Loud enough to drive the saturators and the tape's high-band compressor over its whole range:
// a swept sine, a burst of high-frequency noise and a quiet stretch.
Stereo material()
{
    // The 9000 samples split into three stretches of 3000, one for each level below. Block lengths
    // 7, 64, 65 and 256 do not divide 9000, so those runs end on a short block: with 256, 35 full
    // blocks cover 8960 samples and the last holds 40.
    Stereo m { std::vector<float> (9000), std::vector<float> (9000) };
    // A fixed seed gives the same noise on every call, so a failure repeats at the same sample.
    std::uint32_t seed = 12345u;
    auto noise = [&seed]
    {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits of the state run from 0 to 16777215, which maps to -1 up to just under
        // 1.
        return static_cast<double> (seed >> 8) / 8388608.0 - 1.0;
    };
    for (std::size_t n = 0; n < m.left.size(); ++n)
    {
        const double t = static_cast<double> (n) / 48000.0;
        // The frequency heard is the derivative of the phase, 100 + 40000 t, so the sweep climbs
        // from 100 Hz to about 7600 Hz at the end (t = 0.1875 s).
        const double sweep = std::sin (6.283185307179586 * (100.0 + 20000.0 * t) * t);
        const double level = n < 3000 ? 0.9 : (n < 6000 ? 0.3 : 0.002);
        // Each channel draws its own noise value, left first, so the two differ and a block loop
        // that mixed them up would show. The weights add up to 1, which keeps the peak within the
        // level.
        m.left[n] = static_cast<float> (level * (0.7 * sweep + 0.3 * noise()));
        m.right[n] = static_cast<float> (level * (0.5 * sweep - 0.5 * noise()));
    }
    return m;
}

template <typename Stage> struct Case
{
    const char* name;
    std::function<void (Stage&)> configure;
};

// Runs one stage sample by sample as the reference, then a fresh, identically configured stage for
// each block length, and compares the two outputs.
template <typename Stage>
void expectBlocksMatchSamples (const std::function<void (Stage&)>& configure, MathsPath path, SimdLevel simd)
{
    const Stereo in = material();
    Stage reference;
    configure (reference);
    // The requires test lets a stage without setMathsPath compile here; for such a stage path and
    // simd have no effect.
    if constexpr (requires { reference.setMathsPath (path, simd); })
        reference.setMathsPath (path, simd);
    Stereo expected = in;
    for (std::size_t n = 0; n < in.left.size(); ++n)
        reference.process (expected.left[n], expected.right[n]);

    for (const int block : { 1, 7, 64, 65, 256, 1000 })
    {
        SCOPED_TRACE (block);
        // A new stage for each length, because state left from the previous run would change the
        // first samples.
        Stage stage;
        configure (stage);
        if constexpr (requires { stage.setMathsPath (path, simd); })
            stage.setMathsPath (path, simd);
        Stereo out = in;
        for (std::size_t pos = 0; pos < in.left.size(); pos += static_cast<std::size_t> (block))
        {
            const auto n = std::min (static_cast<std::size_t> (block), in.left.size() - pos);
            stage.processBlock (out.left.data() + pos, out.right.data() + pos, static_cast<int> (n));
        }
        for (std::size_t n = 0; n < in.left.size(); ++n)
        {
            // Equality is exact, with no tolerance, and a NaN fails even if both sides have it. A
            // mismatch leaves this function, skipping the longer blocks, but the caller's loops go
            // on.
            ASSERT_EQ (out.left[n], expected.left[n]) << "sample " << n;
            ASSERT_EQ (out.right[n], expected.right[n]) << "sample " << n;
        }
    }
}

} // namespace

TEST (BlockProcessing, TapeBlocksEqualSampleBySample)
{
    const std::vector<Case<TapeColour>> cases {
        { "15 ips, full drive",
          [] (TapeColour& t)
          {
              t.prepare (48000.0);
              t.setSettings ({ true, false, 100.0f });
          } },
        { "30 ips, light drive",
          [] (TapeColour& t)
          {
              t.prepare (44100.0);
              t.setSettings ({ true, true, 20.0f });
          } },
        { "off",
          [] (TapeColour& t)
          {
              t.prepare (48000.0);
              t.setSettings ({ false, false, 50.0f });
          } },
    };
    for (const MathsPath path : { MathsPath::exact, MathsPath::fast })
        for (const SimdLevel simd : { SimdLevel::sse2, SimdLevel::avx2Fma })
            for (const auto& c : cases)
            {
                SCOPED_TRACE (std::string (c.name) + (path == MathsPath::fast ? ", fast " : ", exact ") +
                              simdLevelName (simd));
                expectBlocksMatchSamples<TapeColour> (c.configure, path, simd);
            }
}

TEST (BlockProcessing, TransformerBlocksEqualSampleBySample)
{
    for (const MathsPath path : { MathsPath::exact, MathsPath::fast })
        for (const SimdLevel simd : { SimdLevel::sse2, SimdLevel::avx2Fma })
            for (const std::int32_t type : { 0, 1, 2 })
            {
                SCOPED_TRACE (std::to_string (type) + " " + simdLevelName (simd));
                // The stage type is spelled out because it cannot be deduced from a lambda.
                expectBlocksMatchSamples<TransformerColour> (
                    [type] (TransformerColour& t)
                    {
                        t.prepare (96000.0);
                        t.setSettings ({ true, type, 85.0f });
                    },
                    path, simd);
            }
}

TEST (BlockProcessing, LowPassBlocksEqualSampleBySample)
{
    for (const std::int32_t slope : { 6, 12 })
        for (const bool on : { true, false })
        {
            SCOPED_TRACE (std::to_string (slope) + (on ? " dB/oct" : " dB/oct, off"));
            expectBlocksMatchSamples<NaturalLowPass> (
                [slope, on] (NaturalLowPass& f)
                {
                    f.prepare (44100.0);
                    f.setSettings ({ on, 5000.0f, slope });
                },
                MathsPath::exact, SimdLevel::sse2);
        }
}
