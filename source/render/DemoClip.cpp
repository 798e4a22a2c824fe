/*
 * Synthesises a stereo clip frame by frame and stores it as a 24-bit file. One generator with a
 * fixed seed supplies first the comb's phases and then two noise values per frame, so the order of
 * the draws is part of the result. Pad, bass, kick and comb are identical in both channels; only
 * the noise differs. Writing goes through an OutputFile, so the target changes only when commit()
 * succeeds.
 */
#include "DemoClip.h"

#include "AudioFiles.h"

#include <cmath>
#include <random>

namespace vmcwm::render
{

juce::AudioBuffer<float> makeDemoClip (double seconds, double combAmplitude)
{
    constexpr double pi = juce::MathConstants<double>::pi;
    constexpr double fs = demoSampleRate;
    const int frames = static_cast<int> (seconds * fs);
    juce::AudioBuffer<float> clip (2, frames);

    std::mt19937 rng (2024);
    std::normal_distribution<double> noise (0.0, 1.0);
    std::uniform_real_distribution<double> phase (0.0, 2.0 * pi);
    // 20000 / 344.53125 is 58.05, so 58 harmonics are summed, the highest near 19983 Hz. The
    // vector has one element more so that k from 1 to 58 indexes it directly.
    const int harmonics = static_cast<int> (20000.0 / demoGridHz);
    std::vector<double> phases (static_cast<std::size_t> (harmonics + 1));
    for (auto& p : phases)
        p = phase (rng);

    const double chord[] = { 220.0, 261.63, 329.63, 392.0 }; // A minor seventh
    const double bass[] = { 55.0, 55.0, 43.65, 49.0 };       // A, A, F, G: one per bar
    const double beat = 0.5, bar = 2.0;
    double pinkL = 0.0, pinkR = 0.0, hatL = 0.0, hatR = 0.0;
    const double pinkCoef = 1.0 - std::exp (-2.0 * pi * 800.0 / fs);
    const double hatCoef = std::exp (-2.0 * pi * 6000.0 / fs);

    for (int n = 0; n < frames; ++n)
    {
        const double t = n / fs;
        const double inBeat = std::fmod (t, beat), inBar = std::fmod (t, bar);
        // At t = 5 s, 5 / 2 truncates to bar 2, which plays 43.65 Hz; the pattern repeats after 8
        // s.
        const auto barIndex = static_cast<std::size_t> (t / bar) % 4;

        double pad = 0.0;
        for (std::size_t v = 0; v < 4; ++v)
            for (int h = 1; h <= 4; ++h)
                pad += std::sin (2.0 * pi * chord[v] * h * t + static_cast<double> (v)) / (h * h);
        pad *= 0.05 * (0.6 + 0.4 * std::sin (2.0 * pi * 0.25 * t));

        const double bassNote = 0.22 * std::sin (2.0 * pi * bass[barIndex] * t) * std::exp (-inBar * 1.5);
        const double kick =
            0.5 * std::sin (2.0 * pi * (50.0 + 90.0 * std::exp (-inBeat * 30.0)) * inBeat) * std::exp (-inBeat * 9.0);

        // Half a beat is added before the wrap, so the envelope restarts at 0.25 s, 0.75 s and so
        // on, between the kicks.
        const double hatEnvelope = std::exp (-std::fmod (t + beat / 2.0, beat) * 40.0);
        const double wl = noise (rng), wr = noise (rng);
        hatL = wl - hatL * hatCoef; // first difference and a little feedback: mostly top octaves
        hatR = wr - hatR * hatCoef;
        pinkL += (wl - pinkL) * pinkCoef;
        pinkR += (wr - pinkR) * pinkCoef;

        double comb = 0.0;
        for (int k = 1; k <= harmonics; ++k)
            comb += std::sin (2.0 * pi * k * demoGridHz * t + phases[static_cast<std::size_t> (k)]);
        comb *= combAmplitude;

        const double common = pad + bassNote + kick + comb;
        clip.setSample (0, n, static_cast<float> (common + 0.03 * hatEnvelope * hatL + 0.02 * pinkL));
        clip.setSample (1, n, static_cast<float> (common + 0.03 * hatEnvelope * hatR + 0.02 * pinkR));
    }

    // Fade in and out over 10 ms, so the clip starts and ends in silence.
    const int fade = static_cast<int> (0.01 * fs);
    for (int ch = 0; ch < 2; ++ch)
    {
        clip.applyGainRamp (ch, 0, fade, 0.0f, 1.0f);
        // Starts 441 frames before the end, so the clip must be at least that long.
        clip.applyGainRamp (ch, frames - fade, fade, 1.0f, 0.0f);
    }
    return clip;
}

bool writeDemoClip (const juce::File& file, double seconds, juce::String& error)
{
    const auto clip = makeDemoClip (seconds);
    OutputSpec spec;
    spec.file = file;
    spec.bitsPerSample = 24;
    // Tested before the file is created, so an unknown extension leaves nothing on disk.
    if (! formatForExtension (file, spec.format))
    {
        error = file.getFullPathName() + ": the extension names no format (.wav, .aiff, .flac)";
        return false;
    }
    auto out = OutputFile::create (file, error);
    if (out == nullptr)
        return false;
    auto writer = createWriter (spec, *out, demoSampleRate, 2, error);
    if (writer == nullptr)
        return false;
    // A failed write is remembered by `out` and reported by commit() below.
    writer->writeFromAudioSampleBuffer (clip, 0, clip.getNumSamples());
    writer.reset(); // finishes the header
    return out->commit (error);
}

} // namespace vmcwm::render
