// Decoding compressed files: 30 s of generated stereo music at 44.1 kHz, encoded at start by lame
// (CBR 192 kb/s MP3) and ffmpeg (AAC in M4A) in a temporary folder. Opening decodes the whole
// stream once to check it, so a render costs two decodes: open + read, and a read alone (after a
// rewind), each as a multiple of real time on one core.

#include "CompressedFile.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int rate = 44100;
constexpr double seconds = 30.0;

// Writes the low `bytes` bytes of v, least significant first, as WAV fields need on any host:
// 44100 (0xAC44) in 4 bytes becomes 44 AC 00 00.
void put (std::ofstream& out, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put (static_cast<char> (v >> (8 * i)));
}

// Notes of random pitch with two harmonics over a little noise, a different tune in each channel.
void writeMusic (const std::string& path)
{
    const auto frames = static_cast<std::uint32_t> (seconds * rate);
    std::ofstream out (path, std::ios::binary);
    out.write ("RIFF", 4);
    // The RIFF size leaves out its own 8-byte preamble: 36 bytes of remaining headers plus 4 bytes
    // per stereo frame, so 1,323,000 frames give 5,292,036.
    put (out, 36 + frames * 4, 4);
    out.write ("WAVEfmt ", 8);
    put (out, 16, 4);
    put (out, 1, 2);
    put (out, 2, 2);
    put (out, rate, 4);
    put (out, rate * 4, 4);
    put (out, 4, 2);
    put (out, 16, 2);
    out.write ("data", 4);
    put (out, frames * 4, 4);
    // The fixed seed makes the material the same on every run, so timings stay comparable.
    std::mt19937 rng (5);
    std::uniform_real_distribution<double> pitch (0.0, 24.0), noise (-0.03, 0.03);
    double frequency[2] = {}, phase[2] = {};
    const auto noteLength = static_cast<std::uint32_t> (rate / 5);
    for (std::uint32_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
        {
            // A new note starts every 8820 frames (0.2 s), on a whole semitone 0 to 23 above 220
            // Hz. The phase is not reset, so the sines themselves run on without a jump.
            if (i % noteLength == 0)
                frequency[c] = 220.0 * std::pow (2.0, std::floor (pitch (rng)) / 12.0);
            phase[c] += 2.0 * M_PI * frequency[c] / rate;
            const double envelope = std::exp (-5.0 * (i % noteLength) / rate);
            const double x = 0.3 * envelope * (std::sin (phase[c]) + 0.4 * std::sin (2.0 * phase[c])) + noise (rng);
            // The peak is at most 0.3 * 1.4 + 0.03 = 0.45, so the 16-bit conversion cannot
            // overflow. Widening a negative sample extends its sign, and put keeps just the low
            // two bytes.
            put (out, static_cast<std::uint32_t> (static_cast<std::int16_t> (std::lround (x * 32767.0))), 2);
        }
}

// Owns the temporary folder and both encoded files for its lifetime. Empty paths mean that the
// files could not be made, which the benchmarks test before opening.
class Files
{
public:
    Files()
    {
        char pattern[] = "/tmp/vmcwm-decode-bench-XXXXXX";
        // mkdtemp fills in the X's in place, hence a writable array and not a string literal.
        if (mkdtemp (pattern) == nullptr)
            return;
        dir = pattern;
        const auto wav = dir + "/music.wav";
        writeMusic (wav);
        mp3 = dir + "/music.mp3";
        m4a = dir + "/music.m4a";
        const std::string encode = "lame --quiet -b 192 '" + wav + "' '" + mp3 +
                                   "' && ffmpeg -nostdin -v error -y -i '" + wav + "' -c:a aac '" + m4a + "'";
        // The braces make the redirection cover both encoders. If either one fails, both names are
        // cleared, so neither format is measured.
        if (std::system (("{ " + encode + "; } >/dev/null 2>&1").c_str()) != 0)
            mp3.clear(), m4a.clear();
    }
    ~Files()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        if (! dir.empty())
            std::filesystem::remove_all (dir, ignored);
    }
    Files (const Files&) = delete;
    Files& operator= (const Files&) = delete;

    std::string dir, mp3, m4a;
};

const std::string& file (int which)
{
    // Built on the first call and shared by all runs; both benchmarks call this before their timed
    // loop, so encoding is not timed.
    static Files files;
    return which == 0 ? files.mp3 : files.m4a;
}

// Everything, in the renderer's blocks.
std::uint64_t readAll (vmcwm::audiofile::CompressedReader& reader)
{
    std::vector<float> left (4096), right (4096);
    float* out[] = { left.data(), right.data() };
    std::string error;
    std::uint64_t total = 0;
    // A read of 0 frames ends the loop; callers compare the total with info().frames to catch a
    // stream that stops early.
    while (const auto n = reader.read (out, 2, left.size(), error))
    {
        benchmark::DoNotOptimize (left.data());
        total += n;
    }
    return total;
}

void report (benchmark::State& state, int which)
{
    state.SetLabel (which == 0 ? "MP3 CBR 192" : "AAC (M4A)");
    // Audio seconds over CPU time: 10 iterations in 2 s of CPU time give 300 / 2 = 150.
    state.counters["x_real_time"] =
        benchmark::Counter (seconds * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}

void openAndRead (benchmark::State& state)
{
    const auto which = static_cast<int> (state.range (0));
    if (file (which).empty())
    {
        state.SkipWithError ("lame or ffmpeg could not make the file");
        return;
    }
    for (auto _ : state)
    {
        std::string error;
        const auto reader = vmcwm::audiofile::CompressedReader::open (file (which), error);
        if (reader == nullptr || readAll (*reader) != reader->info().frames)
        {
            state.SkipWithError (("cannot decode: " + error).c_str());
            return;
        }
    }
    report (state, which);
}

void readAlone (benchmark::State& state)
{
    const auto which = static_cast<int> (state.range (0));
    std::string error;
    const auto reader = file (which).empty() ? nullptr : vmcwm::audiofile::CompressedReader::open (file (which), error);
    if (reader == nullptr)
    {
        state.SkipWithError (("cannot decode: " + error).c_str());
        return;
    }
    for (auto _ : state)
    {
        // Every pass rewinds, even the first on a fresh reader, so all iterations do the same
        // work.
        reader->rewind (error);
        if (readAll (*reader) != reader->info().frames)
        {
            state.SkipWithError (("cannot decode: " + error).c_str());
            return;
        }
    }
    report (state, which);
}

BENCHMARK (openAndRead)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (readAlone)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

} // namespace
