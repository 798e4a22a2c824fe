#pragma once

// Generated music-like stereo material, and the codec comb that generative audio carries on the
// harmonics of a grid frequency, for the analysis, the renderer and repair tests. Free of JUCE,
// seeded, the same on every machine that rounds like IEEE double.
//
// Music: chords of harmonic notes (some with a slow vibrato), a plucked bass line, kick, snare and
// hats made of sweeps and enveloped noise, at 120 bpm, scaled to a chosen RMS.
// Combs: (a) steady lines on every harmonic of f0 with slow amplitude and phase drift; (b) a
// frame-periodic click train (all harmonics in phase: one band-limited click per 1/f0 seconds, i.e.
// every 128 or 512 samples of the codec's rate) gated by the music's envelope. Either way, each
// line's RMS over the file is `levelDb` under the music's RMS.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace vmcwm::test
{

struct StereoBuffer
{
    double sampleRate = 48000.0;
    std::vector<float> left, right;

    std::size_t frames() const { return left.size(); }
    const float* const* channels (std::array<const float*, 2>& holder) const
    {
        holder = { left.data(), right.data() };
        return holder.data();
    }
};

enum class Harmony
{
    changingChords, // a progression in A440 equal temperament, some notes with vibrato
    heldOnGrid      // one chord held throughout, its notes at 4, 5, 6 x 86.13 Hz, over a bass at 2 x 86.13 Hz
};

struct MusicOptions
{
    double sampleRate = 48000.0;
    double seconds = 6.0;
    std::uint32_t seed = 1;
    double rmsDb = -18.0; // of each channel, dB re full scale (1.0)
    Harmony harmony = Harmony::changingChords;
};

enum class CombModel
{
    steadyLines,
    gatedClicks
};

struct CombOptions
{
    double f0 = 44100.0 / 128.0;
    CombModel model = CombModel::steadyLines;
    double levelDb = -35.0; // each line's RMS re the music's RMS
    double topHz = 20000.0; // lines up to min(topHz, 0.45 fs)
    std::uint32_t seed = 7;
};

struct MusicWithComb
{
    StereoBuffer clean, comb, mixed;
};

namespace synthetic
{
    constexpr double twoPi = 6.283185307179586;
    // The music's beat (120 bpm): every onset (kick, snare, bass, chord, hat) falls on a multiple of half of it.
    constexpr double beatSeconds = 0.5;

    inline double rms (const StereoBuffer& b)
    {
        double sum = 0.0;
        for (std::size_t n = 0; n < b.frames(); ++n)
            sum += static_cast<double> (b.left[n]) * b.left[n] + static_cast<double> (b.right[n]) * b.right[n];
        return std::sqrt (sum / std::max<double> (1.0, 2.0 * static_cast<double> (b.frames())));
    }

    inline double midiHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

    // A harmonic note into `mono`: partials k f (1 + vibrato) under 0.45 fs, amplitudes ~ 1/k.
    inline void addNote (std::vector<double>& mono, double fs, double start, double length, double f, double amplitude,
                         double vibratoDepth, int partials, std::mt19937& rng)
    {
        std::uniform_real_distribution<double> unit (0.0, 1.0);
        std::vector<double> gains;
        for (int k = 1; k <= partials && k * f < 0.45 * fs; ++k)
            gains.push_back (amplitude / std::pow (k, 1.2) * (0.6 + 0.8 * unit (rng)));
        const auto first = static_cast<std::size_t> (start * fs);
        const auto count = static_cast<std::size_t> ((length + 0.3) * fs);
        const double vibratoRate = 4.5 + unit (rng), vibratoPhase = twoPi * unit (rng);
        double phase = twoPi * unit (rng);
        for (std::size_t i = 0; i < count && first + i < mono.size(); ++i)
        {
            const double t = static_cast<double> (i) / fs;
            const double env = std::min (1.0, t / 0.03) * (t < length ? 1.0 : std::exp (-(t - length) / 0.08)) *
                               (0.75 + 0.25 * std::exp (-t / 0.4));
            double x = 0.0;
            for (std::size_t k = 0; k < gains.size(); ++k)
                x += gains[k] * std::sin (static_cast<double> (k + 1) * phase);
            mono[first + i] += env * x;
            phase += twoPi * f * (1.0 + vibratoDepth * std::sin (twoPi * vibratoRate * t + vibratoPhase)) / fs;
            if (phase > 1e4)
                phase = std::fmod (phase, twoPi);
        }
    }

    // Enveloped noise, optionally differenced (brighter), with a decaying tone under it.
    inline void addHit (std::vector<double>& mono, double fs, double start, double decay, double noiseLevel,
                        bool bright, double toneStart, double toneEnd, double toneLevel, std::mt19937& rng)
    {
        std::normal_distribution<double> noise (0.0, 1.0);
        const auto first = static_cast<std::size_t> (start * fs);
        const auto count = static_cast<std::size_t> (6.0 * decay * fs);
        double previous = 0.0, phase = 0.0;
        for (std::size_t i = 0; i < count && first + i < mono.size(); ++i)
        {
            const double t = static_cast<double> (i) / fs;
            const double env = std::exp (-t / decay);
            const double w = noise (rng);
            const double n = bright ? w - previous : w;
            previous = w;
            phase += twoPi * (toneEnd + (toneStart - toneEnd) * std::exp (-t / 0.04)) / fs;
            mono[first + i] += env * (noiseLevel * n + toneLevel * std::sin (phase));
        }
    }

    inline StereoBuffer scaledTo (const std::vector<double>& left, const std::vector<double>& right, double fs,
                                  double rmsDb)
    {
        double sum = 0.0;
        for (std::size_t n = 0; n < left.size(); ++n)
            sum += left[n] * left[n] + right[n] * right[n];
        const double current = std::sqrt (sum / std::max<double> (1.0, 2.0 * static_cast<double> (left.size())));
        const double gain = current > 0.0 ? std::pow (10.0, rmsDb / 20.0) / current : 0.0;
        StereoBuffer out { fs, std::vector<float> (left.size()), std::vector<float> (left.size()) };
        for (std::size_t n = 0; n < left.size(); ++n)
        {
            out.left[n] = static_cast<float> (gain * left[n]);
            out.right[n] = static_cast<float> (gain * right[n]);
        }
        return out;
    }

    // The music's envelope, normalised to an RMS of 1: |mid| with 5 ms attack and 80 ms release.
    inline std::vector<double> envelope (const StereoBuffer& music)
    {
        const double fs = music.sampleRate;
        const double attack = 1.0 - std::exp (-1.0 / (0.005 * fs)), release = 1.0 - std::exp (-1.0 / (0.08 * fs));
        std::vector<double> e (music.frames());
        double y = 0.0, sum = 0.0;
        for (std::size_t n = 0; n < e.size(); ++n)
        {
            const double x = 0.5 * std::abs (static_cast<double> (music.left[n]) + music.right[n]);
            y += (x > y ? attack : release) * (x - y);
            e[n] = y;
            sum += y * y;
        }
        const double norm = sum > 0.0 ? std::sqrt (static_cast<double> (e.size()) / sum) : 0.0;
        for (auto& v : e)
            v *= norm;
        return e;
    }
} // namespace synthetic

inline StereoBuffer syntheticMusic (const MusicOptions& options)
{
    using namespace synthetic;
    const double fs = options.sampleRate;
    const auto frames = static_cast<std::size_t> (options.seconds * fs);
    std::mt19937 rng (options.seed);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    std::vector<double> left (frames), right (frames), voice (frames);

    const auto mixVoice = [&] (double pan) { // pan in [0, 1], constant power
        const double gl = std::cos (pan * twoPi / 4.0), gr = std::sin (pan * twoPi / 4.0);
        for (std::size_t n = 0; n < frames; ++n)
        {
            left[n] += gl * voice[n];
            right[n] += gr * voice[n];
            voice[n] = 0.0;
        }
    };

    constexpr double beat = beatSeconds;
    const double grid86 = 44100.0 / 512.0;
    if (options.harmony == Harmony::heldOnGrid)
    {
        for (const int multiple : { 4, 5, 6 })
        {
            addNote (voice, fs, 0.0, options.seconds, multiple * grid86, 0.2, 0.0, 10, rng);
            mixVoice (0.3 + 0.2 * unit (rng));
        }
        addNote (voice, fs, 0.0, options.seconds, 2.0 * grid86, 0.35, 0.0, 8, rng);
        mixVoice (0.5);
    }
    else
    {
        // i - vi - IV - V in C, a chord per bar of four beats, the bass on every beat.
        const int roots[] = { 48, 45, 41, 43 };
        const int shapes[][4] = { { 0, 4, 7, 12 }, { 0, 3, 7, 12 }, { 0, 4, 7, 14 }, { 0, 4, 7, 10 } };
        const double bar = 4.0 * beat;
        for (int b = 0; b * bar < options.seconds; ++b)
        {
            const auto chord = static_cast<std::size_t> (b % 4);
            for (const int interval : shapes[chord])
            {
                const double vibrato = unit (rng) < 0.5 ? 0.0 : 0.002 + 0.003 * unit (rng);
                addNote (voice, fs, b * bar, bar - 0.05, midiHz (roots[chord] + 12 + interval), 0.12, vibrato, 10, rng);
                mixVoice (0.2 + 0.6 * unit (rng));
            }
            for (int i = 0; i < 4; ++i)
            {
                const int step = i == 3 ? 7 : 0;
                addNote (voice, fs, b * bar + i * beat, 0.3 * beat, midiHz (roots[chord] - 12 + step), 0.3, 0.0, 6,
                         rng);
            }
            mixVoice (0.5);
        }
    }
    for (int i = 0; i * beat < options.seconds; ++i)
    {
        addHit (voice, fs, i * beat, 0.12, 0.02, false, 150.0, 50.0, 0.9, rng); // kick
        if (i % 2 == 1)
            addHit (voice, fs, i * beat, 0.09, 0.35, false, 220.0, 190.0, 0.15, rng); // snare
        mixVoice (0.5);
        for (const double offset : { 0.0, 0.5 * beat })
            addHit (voice, fs, i * beat + offset, 0.03, 0.12, true, 0.0, 0.0, 0.0, rng); // hat
        mixVoice (0.65);
    }
    return scaledTo (left, right, fs, options.rmsDb);
}

// The comb alone, sized and levelled against `music` (same rate and length).
inline StereoBuffer gridComb (const StereoBuffer& music, const CombOptions& options)
{
    using namespace synthetic;
    const double fs = music.sampleRate;
    std::mt19937 rng (options.seed);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    const double amplitude = std::sqrt (2.0) * rms (music) * std::pow (10.0, options.levelDb / 20.0);
    const bool steady = options.model == CombModel::steadyLines;
    const std::vector<double> gate = steady ? std::vector<double>() : envelope (music);

    struct Line
    {
        std::complex<double> z, step;
        double driftA, rateA, phaseA, driftP, rateP, phaseP;
    };
    std::vector<Line> lines;
    for (int k = 1; k * options.f0 <= std::min (options.topHz, 0.45 * fs); ++k)
    {
        const double w = twoPi * k * options.f0 / fs;
        lines.push_back ({ steady ? std::polar (1.0, twoPi * unit (rng)) : 1.0, std::polar (1.0, w), 0.3 * unit (rng),
                           0.05 + 0.15 * unit (rng), twoPi * unit (rng), 0.6 * unit (rng), 0.03 + 0.1 * unit (rng),
                           twoPi * unit (rng) });
    }
    StereoBuffer out { fs, std::vector<float> (music.frames()), std::vector<float> (music.frames()) };
    constexpr std::size_t block = 64; // drift gains are updated per block; lines renormalised
    std::vector<std::complex<double>> gains (lines.size(), amplitude);
    for (std::size_t start = 0; start < music.frames(); start += block)
    {
        const double t = static_cast<double> (start) / fs;
        for (std::size_t i = 0; i < lines.size(); ++i)
        {
            auto& l = lines[i];
            l.z /= std::abs (l.z);
            if (steady)
                gains[i] = std::polar (amplitude * (1.0 + l.driftA * std::sin (twoPi * l.rateA * t + l.phaseA)),
                                       l.driftP * std::sin (twoPi * l.rateP * t + l.phaseP));
        }
        const std::size_t end = std::min (music.frames(), start + block);
        for (std::size_t n = start; n < end; ++n)
        {
            double x = 0.0;
            for (std::size_t i = 0; i < lines.size(); ++i)
            {
                auto& l = lines[i];
                const double re = l.z.real(), im = l.z.imag();
                x += re * gains[i].real() - im * gains[i].imag();
                l.z = { re * l.step.real() - im * l.step.imag(), re * l.step.imag() + im * l.step.real() };
            }
            if (! steady)
                x *= gate[n];
            out.left[n] = out.right[n] = static_cast<float> (x);
        }
    }
    return out;
}

// target += gain * comb
inline void addComb (StereoBuffer& target, const StereoBuffer& comb, double gain = 1.0)
{
    for (std::size_t n = 0; n < std::min (target.frames(), comb.frames()); ++n)
    {
        target.left[n] += static_cast<float> (gain * comb.left[n]);
        target.right[n] += static_cast<float> (gain * comb.right[n]);
    }
}

inline MusicWithComb musicWithComb (const MusicOptions& music, const CombOptions& comb)
{
    MusicWithComb m;
    m.clean = syntheticMusic (music);
    m.comb = gridComb (m.clean, comb);
    m.mixed = m.clean;
    addComb (m.mixed, m.comb);
    return m;
}

// From frame `from` on, the comb replaced by `other` (drawn over the same music): a song joined from
// renders off each other's codec frame grid, where every line jumps to another phase at once. The
// mix is made again from the clean music and the spliced comb.
inline void spliceComb (MusicWithComb& m, std::size_t from, const CombOptions& other)
{
    const auto piece = gridComb (m.clean, other);
    for (auto n = from; n < m.clean.frames(); ++n)
    {
        m.comb.left[n] = piece.left[n];
        m.comb.right[n] = piece.right[n];
    }
    m.mixed = m.clean;
    addComb (m.mixed, m.comb);
}

} // namespace vmcwm::test
