#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace vmcwm::render
{

inline constexpr double demoSampleRate = 44100.0;
inline constexpr double demoGridHz = 44100.0 / 128.0;

// A short generated mix of the kind the plug-in is for: a chord, a bass line, a kick and
// hi-hats over a little noise, carrying a weak comb on the harmonics of 44100 / 128 Hz (random
// phases, about 30 dB below the music up to 20 kHz) as a neural codec leaves it. Deterministic.
juce::AudioBuffer<float> makeDemoClip (double seconds, double combAmplitude = 0.0012);

// The clip as 24-bit stereo at 44.1 kHz, in the format the file's extension names (WAV, AIFF or
// FLAC); false with `error` set if it cannot be written.
bool writeDemoClip (const juce::File& file, double seconds, juce::String& error);

} // namespace vmcwm::render
