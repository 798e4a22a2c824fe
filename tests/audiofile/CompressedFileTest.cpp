// Compressed files decoded through FFmpeg's libraries. The files are made here, at test time, by
// Debian's lame and ffmpeg from a generated WAV, so the references are the WAV itself and what those
// encoders write: a decoded file has the WAV's length and lines up with it to the sample; headers
// that lie, chained Ogg streams, cut and damaged files are each told apart, and noted or refused.

#include "CompressedFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace vmcwm::audiofile;
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Two seconds give 88200 frames at 44100 Hz and 96000 at 48000 Hz. The truncation messages further
// down spell out 88200, so a change here must be carried over to them.
constexpr double seconds = 2.0;
int framesAt (int rate) { return static_cast<int> (seconds * rate); }

// Music-like, and with one clear alignment: notes of random pitch (with two harmonics) decaying
// over a little noise, a different tune in each channel.
std::vector<float> music (int rate, int channel)
{
    std::vector<float> x (static_cast<std::size_t> (framesAt (rate)));
    // The fixed seed makes the tune the same on each run. One draw per sample goes to the noise
    // and one per note to the pitch, so the rate decides which draws become pitches: the 48000 Hz
    // source is not the 44100 Hz one resampled.
    std::uint32_t seed = 12345u + 777u * static_cast<std::uint32_t> (channel);
    auto random = [&seed]
    {
        // The state is unsigned, so it wraps modulo 2^32, which the generator relies on.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^24 give a value from 0 up to, but not including, 1. The low
        // bits, which repeat after short periods in such a generator, are dropped.
        return static_cast<double> (seed >> 8) / 16777216.0;
    };
    // A note lasts 0.15 s: 6615 samples at 44100 Hz, 7200 at 48000 Hz. With the pitch changing at
    // random, a shifted copy matches the source badly, which gives lagOf one clear peak.
    const int noteLength = rate * 3 / 20;
    double frequency = 0.0, phase = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const int inNote = static_cast<int> (i) % noteLength;
        // The pitch is a whole number of semitones, 0 to 23, above 220 Hz, so the highest is about
        // 831 Hz. It stays below the Nyquist limit, third harmonic included, even at 8000 Hz.
        if (inNote == 0)
            frequency = 220.0 * std::pow (2.0, std::floor (random() * 24.0) / 12.0);
        // The phase runs on across notes instead of restarting at zero, so a change of pitch does
        // not make the sine itself jump.
        phase += 2.0 * M_PI * frequency / rate;
        // Dividing by the rate turns the position in the note into seconds, so the decay sounds
        // the same at each rate: after 0.15 s the level is down to about exp (-0.9), or 0.41.
        const double envelope = std::exp (-6.0 * inNote / rate);
        const double tone = std::sin (phase) + 0.4 * std::sin (2.0 * phase) + 0.2 * std::sin (3.0 * phase);
        // The tone stays within 1 + 0.4 + 0.2 = 1.6, so a sample stays within 0.3 * 1.6 + 0.03 =
        // 0.51. That leaves headroom, and writeWav does not need to clip.
        x[i] = static_cast<float> (0.3 * envelope * tone + 0.03 * (2.0 * random() - 1.0));
    }
    return x;
}

// A file that cannot be opened gives an empty vector, not an error. The Refused test depends on
// this for its missing file.
Bytes readBytes (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return Bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
}

// An existing file is replaced. The stream is a temporary, so it is flushed and closed before the
// function returns and the file can be read at once.
void writeBytes (const std::string& path, const Bytes& b)
{
    std::ofstream (path, std::ios::binary)
        .write (reinterpret_cast<const char*> (b.data()), static_cast<std::streamsize> (b.size()));
}

// Appends the lowest n bytes of v, least significant first, as WAV stores its numbers: put (b,
// 1024, 2) adds 00 04. Higher bytes are dropped, which is what lets a negative sample be passed as
// an unsigned value.
void put (Bytes& b, std::uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back (static_cast<unsigned char> (v >> (8 * i)));
}

// Writes 16-bit PCM with the plain 44-byte header. The frame count is taken from the first
// channel, so the others must be at least as long.
void writeWav (const std::string& path, int rate, const std::vector<std::vector<float>>& channels)
{
    const auto frames = static_cast<std::uint32_t> (channels[0].size());
    const auto numChannels = static_cast<std::uint32_t> (channels.size());
    Bytes b;
    b.insert (b.end(), { 'R', 'I', 'F', 'F' });
    // The RIFF size leaves out its own 8-byte chunk header: the 36 bytes of the rest of the header
    // plus the samples. Two seconds of stereo at 44100 Hz are 352800 bytes of samples, so 352836
    // is written.
    put (b, 36 + frames * numChannels * 2, 4);
    b.insert (b.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
    put (b, 16, 4);
    put (b, 1, 2);
    put (b, numChannels, 2);
    put (b, static_cast<std::uint32_t> (rate), 4);
    put (b, static_cast<std::uint32_t> (rate) * numChannels * 2, 4);
    put (b, numChannels * 2, 2);
    put (b, 16, 2);
    b.insert (b.end(), { 'd', 'a', 't', 'a' });
    put (b, frames * numChannels * 2, 4);
    // Samples are interleaved, one of each channel per frame. Each is rounded to 16 bits and goes
    // through int16_t first, so -1 becomes FF FF in the file.
    for (std::uint32_t i = 0; i < frames; ++i)
        for (const auto& c : channels)
            put (b, static_cast<std::uint32_t> (static_cast<std::int16_t> (std::lround (c[i] * 32767.0f))), 2);
    writeBytes (path, b);
}

// The first channel of a 16-bit WAV that ffmpeg wrote (chunks walked, so its LIST chunk is skipped).
std::vector<float> readWavLeft (const std::string& path)
{
    const Bytes b = readBytes (path);
    int channels = 1;
    // The first chunk starts after the 12 bytes of "RIFF", size and "WAVE". The loop goes on while
    // a whole 8-byte chunk header is left.
    for (std::size_t p = 12; p + 8 <= b.size();)
    {
        std::uint32_t size;
        // Copied as it lies in the file, so this reads the right size on a little-endian machine.
        std::memcpy (&size, &b[p + 4], 4);
        // The channel count is 10 bytes into the chunk: after the 8-byte chunk header and the
        // 2-byte format tag. Its low byte is enough for the stereo files used here.
        if (std::memcmp (&b[p], "fmt ", 4) == 0)
            channels = b[p + 10];
        if (std::memcmp (&b[p], "data", 4) == 0)
        {
            std::vector<float> x;
            // Stops at the end of the chunk or of the file, whichever comes first, so a declared
            // size larger than the file is harmless. The step is one frame, 4 bytes in stereo,
            // which picks out the left channel.
            for (std::size_t i = p + 8; i + 2 <= std::min<std::size_t> (b.size(), p + 8 + size);
                 i += 2u * static_cast<std::size_t> (channels))
                x.push_back (static_cast<std::int16_t> (b[i] | (b[i + 1] << 8)) / 32768.0f);
            return x;
        }
        // RIFF chunks are padded to an even length and the padding byte is not counted in the
        // size, so an odd size moves on by one more.
        p += 8 + size + (size & 1);
    }
    // With no data chunk the result is empty, and the caller's check of the length fails.
    return {};
}

//==================================================================================================
// Every file a test needs, made once per test program in a temporary folder and removed at exit.
class Fixtures
{
public:
    Fixtures()
    {
        // mkdtemp writes the name it chose over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/vmcwm-compressed-XXXXXX";
        if (mkdtemp (pattern) != nullptr)
            dir = pattern;
    }
    // The error code overload is used so that a folder that cannot be removed does not throw out
    // of the destructor. An empty dir means no folder was made, and then nothing is removed.
    ~Fixtures()
    {
        std::error_code ignored;
        if (! dir.empty())
            fs::remove_all (dir, ignored);
    }
    // A copy's destructor would remove the folder while the other object still used it.
    Fixtures (const Fixtures&) = delete;
    Fixtures& operator= (const Fixtures&) = delete;

    // Joins the names and does not look whether the file exists, so it also serves for files still
    // to be made and for one that is meant to be missing.
    std::string path (const std::string& name) const { return dir + "/" + name; }

    // Makes both channels of a rate on the first request and keeps them. The references stay valid
    // while other rates are added, because map nodes do not move and a filled entry is not changed
    // again; tests hold two of them at once.
    const std::vector<float>& source (int rate, int channel)
    {
        auto& s = sources[rate];
        if (s.empty())
            s = { music (rate, 0), music (rate, 1) };
        return s[static_cast<std::size_t> (channel)];
    }

    // One stereo WAV per rate, shared by the encoders, so that their outputs can be compared with
    // the same source samples.
    std::string wav (int rate)
    {
        const auto name = "source" + std::to_string (rate) + ".wav";
        if (! fs::exists (path (name)))
            writeWav (path (name), rate, { source (rate, 0), source (rate, 1) });
        return path (name);
    }

    // Made by `command`, in which {in} and {out} stand for the paths; once.
    std::string make (const std::string& name, const std::string& in, const std::string& command)
    {
        // The name alone decides whether a file is made: a second call with the same name and
        // another command gets the first file back. Whatever sets two commands apart therefore has
        // to show in the name.
        const auto out = path (name);
        if (fs::exists (out))
            return out;
        std::string c = command;
        // Each placeholder is replaced as often as it occurs, so "cat {in} {in} > {out}" works.
        // The search restarts from the beginning each time, so a path must not itself contain the
        // placeholder. The quotes are for the shell.
        for (const auto& [key, value] : { std::pair<std::string, std::string> { "{in}", in }, { "{out}", out } })
            for (auto at = c.find (key); at != std::string::npos; at = c.find (key))
                c.replace (at, key.size(), "'" + value + "'");
        // The braces make the redirection cover a command of several parts, while a redirection
        // inside, such as the "> {out}" of a cat, still goes to its own file.
        const int status = std::system (("{ " + c + "; } >/dev/null 2>&1").c_str());
        // A failed command is recorded with its text, but the path is still returned, so the test
        // runs on and usually fails again where it opens the file.
        EXPECT_EQ (status, 0) << c;
        return out;
    }

    // A stereo encoding of the source at `rate` by a real encoder.
    std::string encoded (const std::string& kind, int rate)
    {
        const auto in = wav (rate);
        const auto name = kind + std::to_string (rate);
        // From kind to file extension and command. The name built below is kind, rate and
        // extension, such as "vbr44100.mp3". "opus" and "opusogg" differ in the extension alone;
        // "crc" has lame add a checksum to its frames, for the test that flips a bit.
        static const std::map<std::string, std::pair<std::string, std::string>> recipes {
            { "cbr", { ".mp3", "lame --quiet -b 192 {in} {out}" } },
            { "vbr", { ".mp3", "lame --quiet -V 2 {in} {out}" } },
            { "crc", { ".mp3", "lame --quiet -p -b 128 {in} {out}" } },
            { "m4a", { ".m4a", "ffmpeg -nostdin -v error -y -i {in} -c:a aac {out}" } },
            { "faststart", { ".m4a", "ffmpeg -nostdin -v error -y -i {in} -c:a aac -movflags +faststart {out}" } },
            { "adts", { ".aac", "ffmpeg -nostdin -v error -y -i {in} -c:a aac {out}" } },
            { "opus", { ".opus", "ffmpeg -nostdin -v error -y -i {in} -c:a libopus {out}" } },
            { "opusogg", { ".ogg", "ffmpeg -nostdin -v error -y -i {in} -c:a libopus {out}" } },
            { "vorbis", { ".ogg", "ffmpeg -nostdin -v error -y -i {in} -c:a libvorbis {out}" } },
        };
        if (kind == "smpb")
        {
            // No edit list: the start and length come from iTunes' record alone.
            const int frames = framesAt (rate), packets = (frames + 1024 + 1023) / 1024 + 1;
            // The fields are a zero, the encoder delay (hexadecimal 400 is 1024), the padding at
            // the end and the true length. For 88200 frames, packets is 90247 / 1024 + 1 = 89, so
            // the padding is 89 * 1024 - 1024 - 88200 = 1912, written 00000778, and the length
            // ends in 15888. The text is 44 characters, well within the array.
            char record[64];
            std::snprintf (record, sizeof (record), " 00000000 00000400 %08X %016X", packets * 1024 - 1024 - frames,
                           frames);
            return make (name + ".m4a", in,
                         std::string ("ffmpeg -nostdin -v error -y -i {in} -c:a aac -use_editlist 0 -movflags "
                                      "use_metadata_tags -metadata iTunSMPB='") +
                             record + "' {out}");
        }
        // Builds on two other fixtures, the picture and the "cbr" file, which are made first if
        // they are not there yet.
        if (kind == "cover")
        {
            // Cover art larger than what FFmpeg is let probe.
            const auto art = make ("noise.png", "",
                                   "ffmpeg -nostdin -v error -y -f lavfi -i "
                                   "'nullsrc=s=1000x1000,geq=random(1)*255:random(2)*255:128' "
                                   "-frames:v 1 -pix_fmt rgb24 {out}");
            // "-c copy" keeps the MP3 packets as they are, so the audio is that of the "cbr" file.
            // The picture's path is quoted by hand because make fills in {in} and {out} alone.
            return make (name + ".mp3", encoded ("cbr", rate),
                         "ffmpeg -nostdin -v error -y -i {in} -i '" + art +
                             "' -map 0 -map 1 -c copy -id3v2_version 3 -disposition:v attached_pic {out}");
        }
        // A kind that is not in the table throws std::out_of_range here.
        const auto& recipe = recipes.at (kind);
        return make (name + recipe.first, in, recipe.second);
    }

    // A copy of `from` changed by `edit`, once.
    template <typename Edit> std::string edited (const std::string& name, const std::string& from, Edit edit)
    {
        // As with make, the name is the key and `edit` does not run for a file that exists, so the
        // name must tell different edits of one source apart. The source file is left as it was
        // for other tests.
        const auto out = path (name);
        if (! fs::exists (out))
        {
            Bytes b = readBytes (from);
            edit (b);
            writeBytes (out, b);
        }
        return out;
    }

private:
    // Without a trailing slash; empty if the folder could not be made.
    std::string dir;
    // By sample rate, then by channel: 0 is left, 1 is right. Filled by source() on demand, with
    // no lock.
    std::map<int, std::vector<std::vector<float>>> sources;
};

// The folder is made at the first call and removed when the static is destroyed at exit. The test
// cases hold functions that call this, not finished paths, so listing the tests does not run an
// encoder.
Fixtures& fixtures()
{
    static Fixtures f;
    return f;
}

//==================================================================================================
struct Decoded
{
    // Null if the file was refused; `error` then says why and both channels are empty.
    std::unique_ptr<CompressedReader> reader;
    std::string error;
    std::vector<float> left, right;
};

// Reads the whole file in one call. A refusal is handed back to the caller, while a read that
// fails or comes up short after a successful open counts as a test failure here.
Decoded decode (const std::string& path, const DecodeLimits& limits = {})
{
    Decoded d;
    d.reader = CompressedReader::open (path, d.error, limits);
    if (d.reader == nullptr)
        return d;
    const auto frames = static_cast<std::size_t> (d.reader->info().frames);
    d.left.resize (frames);
    d.right.resize (frames);
    float* out[] = { d.left.data(), d.right.data() };
    std::string error;
    // Asks for 100 frames more than announced, to check that read stops at the announced length
    // and does so without an error. The buffers have room for the announced frames and no more.
    EXPECT_EQ (d.reader->read (out, 2, frames + 100, error), frames) << error;
    EXPECT_EQ (error, "");
    return d;
}

// The lag (within [lowest, highest]) at which `decoded` best matches `source`: decoded[i + lag] ~ source[i].
int lagOf (const std::vector<float>& source, const std::vector<float>& decoded, std::size_t offset = 0,
           int lowest = -2400, int highest = 2400)
{
    // The window starts a quarter of the way in and ends by three quarters, away from both edges.
    // For 88200 samples it is 22050 to 30242; for the 16000 samples at 8000 Hz it is 4000 to
    // 12000.
    const std::size_t from = source.size() / 4, length = std::min<std::size_t> (8192, source.size() / 2);
    int best = 0;
    double bestSum = -1e30;
    for (int lag = lowest; lag <= highest; ++lag)
    {
        double sum = 0.0;
        for (std::size_t i = from; i < from + length; ++i)
        {
            // Signed, because a negative lag can point before the start. Positions outside
            // `decoded` add nothing to the sum.
            const auto j = static_cast<std::ptrdiff_t> (offset + i) + lag;
            if (j >= 0 && j < static_cast<std::ptrdiff_t> (decoded.size()))
                sum += static_cast<double> (source[i]) * decoded[static_cast<std::size_t> (j)];
        }
        // The strict comparison keeps the lowest of equal lags. Silent or empty audio therefore
        // gives `lowest`, -2400 by default, and so cannot pass for a lag of 0.
        if (sum > bestSum)
            bestSum = sum, best = lag;
    }
    return best;
}

// The correlation of `decoded` (from `offset`) with `source`: near 1 when it is the same audio.
double correlation (const std::vector<float>& source, const std::vector<float>& decoded, std::size_t offset = 0)
{
    // Dividing by the energy of both signals makes the result independent of gain, so the slightly
    // different scales in writeWav and readWavLeft do not matter. Only the overlap is compared: a
    // wrong length has to be checked separately.
    double sx = 0.0, sy = 0.0, sxy = 0.0;
    for (std::size_t i = 0; i < source.size() && offset + i < decoded.size(); ++i)
    {
        const double x = source[i], y = decoded[offset + i];
        sx += x * x, sy += y * y, sxy += x * y;
    }
    // The tiny term avoids dividing zero by zero; silence or no overlap gives 0.
    return sxy / std::sqrt (sx * sy + 1e-30);
}

//==================================================================================================
struct GaplessCase
{
    // A name that Fixtures::encoded knows. With the rate it also forms the test's name, so it must
    // be letters and digits.
    std::string kind;
    int rate;
    // What info() is expected to report: first the name of the format, then that of the codec.
    const char* formatName;
    const char* codecName;
};

// GoogleTest finds this by its name and parameter type, and uses it to print the case in its
// messages in place of raw bytes.
void PrintTo (const GaplessCase& c, std::ostream* os) { *os << c.kind << " at " << c.rate << " Hz"; }

// Holds nothing; it ties the parameter type to the tests, each of which runs once for each case
// listed under Formats.
class Gapless : public ::testing::TestWithParam<GaplessCase>
{
};

TEST_P (Gapless, DecodesToTheSourcesLengthLinedUpWithIt)
{
    const auto& c = GetParam();
    const auto path = fixtures().encoded (c.kind, c.rate);
    const auto d = decode (path);
    ASSERT_NE (d.reader, nullptr) << d.error;
    const auto& info = d.reader->info();
    EXPECT_EQ (info.formatName, c.formatName);
    EXPECT_EQ (info.codecName, c.codecName);
    EXPECT_EQ (info.sampleRate, c.rate);
    EXPECT_EQ (info.channels, 2);
    // A file whose headers are right must not get a note; notes are for the doubtful files further
    // down.
    EXPECT_EQ (info.note, "");
    EXPECT_EQ (info.frames, static_cast<std::uint64_t> (framesAt (c.rate)));
    const auto& left = fixtures().source (c.rate, 0);
    const auto& right = fixtures().source (c.rate, 1);
    // The two channels carry different tunes, so swapped or mixed channels fail here as well as
    // shifted ones.
    EXPECT_EQ (lagOf (left, d.left), 0);
    EXPECT_EQ (lagOf (right, d.right), 0);
    // The codecs are lossy, so the samples cannot be compared for equality with the source.
    EXPECT_GT (correlation (left, d.left), 0.95);
    EXPECT_GT (correlation (right, d.right), 0.95);
}

TEST_P (Gapless, GivesTheSameSamplesFromMemoryAfterRewindAndInAnyChunks)
{
    const auto path = fixtures().encoded (GetParam().kind, GetParam().rate);
    const auto whole = decode (path);
    ASSERT_NE (whole.reader, nullptr) << whole.error;
    const auto frames = whole.left.size();

    // Declared before the reader that is opened on it, so the bytes outlive that reader.
    const Bytes bytes = readBytes (path);
    std::string error;
    auto memory = CompressedReader::openMemory (bytes.data(), bytes.size(), error);
    ASSERT_NE (memory, nullptr) << error;
    ASSERT_EQ (memory->info().frames, frames);

    // The two readers start in different states: the one on memory is fresh, while decode has
    // already read the other to its end, so that one is rewound first.
    for (auto* reader : { memory.get(), whole.reader.get() })
    {
        if (reader == whole.reader.get())
        {
            ASSERT_TRUE (reader->rewind (error)) << error;
            EXPECT_EQ (reader->position(), 0u);
        }
        // Odd chunk sizes, the right channel only, then both.
        std::vector<float> left (frames), right (frames);
        std::size_t done = 0;
        // The first three chunks bring `done` to 5000, then come one frame and a request far
        // beyond the end. At 88200 frames that last read returns 83199.
        for (std::size_t chunk : { 1u, 999u, 4000u, 1u, 100000000u })
        {
            const std::size_t n = std::min (chunk, frames - done);
            // A null pointer asks read to skip that channel. The left channel is skipped for the
            // first 5000 frames, which is why it is compared from there on, while the right is
            // compared in full.
            float* out[] = { done < 5000 ? nullptr : left.data() + done, right.data() + done };
            ASSERT_EQ (reader->read (out, 2, chunk, error), n) << error;
            done += n;
            EXPECT_EQ (reader->position(), done);
        }
        // Bit for bit: neither the source of the bytes, nor a rewind, nor the size of the chunks
        // may change a sample.
        EXPECT_EQ (std::memcmp (right.data(), whole.right.data(), frames * sizeof (float)), 0);
        EXPECT_EQ (std::memcmp (left.data() + 5000, whole.left.data() + 5000, (frames - 5000) * sizeof (float)), 0);
        // At the end, a further read returns 0 frames and is not an error.
        float* out[] = { left.data() };
        EXPECT_EQ (reader->read (out, 1, 10, error), 0u);
        EXPECT_EQ (error, "");
    }
}

// The test names are made of kind and rate, such as "cbr44100", so no pair may be listed twice.
INSTANTIATE_TEST_SUITE_P (
    Formats, Gapless,
    ::testing::Values (
        GaplessCase { "cbr", 44100, "MP3", "mp3" }, GaplessCase { "cbr", 48000, "MP3", "mp3" },
        GaplessCase { "vbr", 44100, "MP3", "mp3" }, GaplessCase { "vbr", 48000, "MP3", "mp3" },
        GaplessCase { "m4a", 44100, "AAC (M4A)", "aac" }, GaplessCase { "m4a", 48000, "AAC (M4A)", "aac" },
        GaplessCase { "smpb", 44100, "AAC (M4A)", "aac" }, GaplessCase { "opus", 48000, "Opus", "opus" },
        GaplessCase { "opusogg", 48000, "Opus", "opus" }, GaplessCase { "vorbis", 44100, "Ogg Vorbis", "vorbis" },
        GaplessCase { "vorbis", 48000, "Ogg Vorbis", "vorbis" }, GaplessCase { "cover", 44100, "MP3", "mp3" }),
    [] (const auto& test) { return test.param.kind + std::to_string (test.param.rate); });

// Opus runs at 48 kHz whatever the source's rate: ffmpeg resamples a 44.1 kHz source before libopus,
// so the decoded file is ffmpeg's resampling of the source, at 48 kHz, and as long.
TEST (CompressedOpus, FromA44100HzSourceDecodesAt48kHzToTheResampledLength)
{
    auto& f = fixtures();
    // The reference has to be ffmpeg's own resampling: source (48000, 0) is another tune, as its
    // noise draws fall differently.
    const auto resampled =
        f.make ("resampled48000.wav", f.wav (44100), "ffmpeg -nostdin -v error -y -i {in} -ar 48000 {out}");
    const auto d = decode (f.encoded ("opus", 44100));
    ASSERT_NE (d.reader, nullptr) << d.error;
    EXPECT_EQ (d.reader->info().sampleRate, 48000.0);
    EXPECT_EQ (d.reader->info().frames, static_cast<std::uint64_t> (framesAt (48000)));
    const auto reference = readWavLeft (resampled);
    // Stops the test if the WAV could not be read, since readWavLeft then returns an empty vector.
    ASSERT_EQ (reference.size(), static_cast<std::size_t> (framesAt (48000)));
    EXPECT_EQ (lagOf (reference, d.left), 0);
    EXPECT_GT (correlation (reference, d.left), 0.95);
}

// MPEG-2 and MPEG-2.5 layer III: 576 frames a packet, and an encoder delay longer than one of them.
class LowRateMp3 : public ::testing::TestWithParam<std::pair<int, const char*>>
{
};

TEST_P (LowRateMp3, DecodesToTheSourcesLengthLinedUpWithIt)
{
    const auto [rate, options] = GetParam();
    auto& f = fixtures();
    // Named by the rate alone, which is enough while each rate is listed with one set of options.
    const auto path = f.make ("low" + std::to_string (rate) + ".mp3", f.wav (rate),
                              std::string ("lame --quiet ") + options + " {in} {out}");
    const auto d = decode (path);
    ASSERT_NE (d.reader, nullptr) << d.error;
    EXPECT_EQ (d.reader->info().sampleRate, rate);
    EXPECT_EQ (d.reader->info().frames, static_cast<std::uint64_t> (framesAt (rate)));
    EXPECT_EQ (lagOf (f.source (rate, 0), d.left), 0);
    EXPECT_GT (correlation (f.source (rate, 0), d.left), 0.9);
}

// 8000, 11025 and 12000 Hz are MPEG-2.5; 16000, 22050 and 24000 Hz are MPEG-2.
INSTANTIATE_TEST_SUITE_P (Rates, LowRateMp3,
                          ::testing::Values (std::pair { 8000, "-V 2" }, std::pair { 11025, "-b 32" },
                                             std::pair { 12000, "-V 4" }, std::pair { 16000, "-b 64" },
                                             std::pair { 22050, "-V 2" }, std::pair { 24000, "-V 2" }),
                          [] (const auto& test) { return std::to_string (test.param.first); });

//==================================================================================================
// The last Ogg page's granule position patched (and its CRC made right again).
void setLastGranule (Bytes& b, std::int64_t granule)
{
    // Searches backwards for the "OggS" that starts a page, so the first one found is the last
    // page. Needs at least 4 bytes.
    std::size_t at = b.size() - 4;
    while (at > 0 && std::memcmp (&b[at], "OggS", 4) != 0)
        --at;
    // The granule position is 8 bytes, least significant first, 6 bytes into the page header: 1000
    // is written as E8 03 and six zeros.
    for (int i = 0; i < 8; ++i)
        b[at + 6 + static_cast<std::size_t> (i)] =
            static_cast<unsigned char> (static_cast<std::uint64_t> (granule) >> (8 * i));
    // The page's checksum is computed with its own field, 4 bytes at offset 22, set to zero.
    // Without a correct one the page would count as damaged, and the test would not reach the
    // granule position.
    std::memset (&b[at + 22], 0, 4);
    std::uint32_t crc = 0;
    // Ogg's CRC starts at 0 and takes the highest bit first. It covers the page from its header
    // on, which here means up to the end of the file, as this is the last page.
    for (std::size_t i = at; i < b.size(); ++i)
    {
        crc ^= static_cast<std::uint32_t> (b[i]) << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i)
        b[at + 22 + static_cast<std::size_t> (i)] = static_cast<unsigned char> (crc >> (8 * i));
}

// The kind of encoding and the false granule position to put in it. The files hold 96000 frames,
// so 1000 is far too low and 50000000 far too high.
class LyingGranule : public ::testing::TestWithParam<std::pair<const char*, std::int64_t>>
{
};

// Neither cut to the granule's length nor padded to it: what is there, with a note.
TEST_P (LyingGranule, DecodesTheAudioThereWithANote)
{
    const auto [kind, granule] = GetParam();
    auto& f = fixtures();
    // The granule is captured under a new name because a structured binding cannot be captured
    // directly before C++20.
    const auto path = f.edited (std::string (kind) + "-granule" + std::to_string (granule) + ".ogg",
                                f.encoded (kind, 48000), [g = granule] (Bytes& b) { setLastGranule (b, g); });
    const auto d = decode (path);
    ASSERT_NE (d.reader, nullptr) << d.error;
    const auto frames = static_cast<std::int64_t> (d.reader->info().frames);
    EXPECT_GE (frames, framesAt (48000));
    EXPECT_LT (frames, framesAt (48000) + 2048); // at most the last packet's padding
    EXPECT_NE (d.reader->info().note.find ("granule position"), std::string::npos) << d.reader->info().note;
    EXPECT_EQ (lagOf (f.source (48000, 0), d.left), 0);
}

INSTANTIATE_TEST_SUITE_P (
    Ogg, LyingGranule,
    ::testing::Values (std::pair { "vorbis", std::int64_t (1000) }, std::pair { "vorbis", std::int64_t (50000000) },
                       std::pair { "opus", std::int64_t (1000) }, std::pair { "opus", std::int64_t (50000000) }),
    [] (const auto& test) { return std::string (test.param.first) + std::to_string (test.param.second); });

// Links joined as `cat` joins them: with the same headers (passed on as packets) and with other
// encoder settings (the stream replaced in place).
TEST (CompressedOgg, AChainOfLinksOfOneShapeDecodesToAllOfThemLinedUp)
{
    auto& f = fixtures();
    const std::string ffmpeg = "ffmpeg -nostdin -v error -y -i {in} ";
    // The kind of the first link and the options for the second. Empty options mean that the file
    // is joined to itself.
    const std::vector<std::pair<std::string, std::string>> chains {
        { "vorbis", "" },
        { "vorbis", "-c:a libvorbis -q:a 6" },
        { "opus", "" },
        { "opus", "-c:a libopus -b:a 64k -application lowdelay" },
    };
    for (const auto& [kind, second] : chains)
    {
        const auto first = f.encoded (kind, 48000);
        const auto other =
            second.empty() ? first : f.make (kind + "-other.ogg", f.wav (48000), ffmpeg + second + " {out}");
        // The second link is {in}, and the first is put into the command by hand. The "-same" or
        // "-other" in the name keeps the two chains of a kind apart.
        const auto d = decode (f.make (kind + (second.empty() ? "-same" : "-other") + "-chain.ogg", other,
                                       "cat '" + first + "' {in} > {out}"));
        ASSERT_NE (d.reader, nullptr) << kind << second << ": " << d.error;
        const auto frames = static_cast<std::size_t> (framesAt (48000));
        EXPECT_EQ (d.reader->info().frames, 2 * frames) << kind << second;
        EXPECT_EQ (d.reader->info().note, "") << kind << second;
        const auto& left = f.source (48000, 0);
        EXPECT_EQ (lagOf (left, d.left), 0) << kind << second;
        // The second link has to start exactly at frame 96000: any padding left between the links
        // would show as a lag.
        EXPECT_EQ (lagOf (left, d.left, frames), 0) << kind << second;
        EXPECT_GT (correlation (left, d.left, frames), 0.9) << kind << second;
    }
}

// A file short enough to fit in one page: FFmpeg places its end trim a packet too late.
TEST (CompressedOgg, AStreamInOnePageEndsAtItsGranulePosition)
{
    auto& f = fixtures();
    const auto path = f.make ("one-page.ogg", "",
                              "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=22050:d=0.1 -c:a libvorbis {out}");
    const auto d = decode (path);
    ASSERT_NE (d.reader, nullptr) << d.error;
    // 0.1 s at 22050 Hz.
    EXPECT_EQ (d.reader->info().frames, 2205u);
    EXPECT_EQ (d.reader->info().note, "");
}

struct RefusedCase
{
    // Also used as the test's name, so letters and digits only.
    std::string name;
    // A plain function pointer, so a case can use a lambda without captures. It is called when the
    // test runs, not when the cases are listed.
    std::string (*make)();
    std::string error; // the start of the error
    // The most channels accepted, then the most frames; the last cases of NotRendered set them.
    DecodeLimits limits = {};
};

void PrintTo (const RefusedCase& c, std::ostream* os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<RefusedCase>
{
};

TEST_P (Refused, WithTheReason)
{
    const auto path = GetParam().make();
    std::string error;
    const auto reader = CompressedReader::open (path, error, GetParam().limits);
    EXPECT_EQ (reader, nullptr);
    // Compares as much of the message as the case gives, since the rest may hold numbers or
    // wording from FFmpeg. A message that is too short fails too.
    EXPECT_EQ (error.substr (0, GetParam().error.size()), GetParam().error) << error;

    // The same bytes must be refused from memory as well. For a missing file they are empty, so a
    // refusal is still expected, but its reason cannot be the same and is compared only if the
    // file exists.
    const Bytes bytes = readBytes (path);
    std::string memoryError;
    EXPECT_EQ (CompressedReader::openMemory (bytes.data(), bytes.size(), memoryError, GetParam().limits), nullptr);
    if (fs::exists (path))
        EXPECT_EQ (memoryError.substr (0, GetParam().error.size()), GetParam().error) << memoryError;
}

// Encodes a signal that ffmpeg generates itself, so there is no input file. `options` starts with
// the generator, which need not be a sine, and goes on with the encoding options; the extension in
// `name` picks the container.
std::string sine (const std::string& name, const std::string& options)
{
    return fixtures().make (name, "", "ffmpeg -nostdin -v error -y -f lavfi -i " + options + " {out}");
}

// Ogg streams joined into a chain whose shape changes: never resampled or remixed to fit.
INSTANTIATE_TEST_SUITE_P (
    Chained, Refused,
    ::testing::Values (
        RefusedCase { "VorbisStereoThenMono",
                      []
                      {
                          // Two streams of one second joined by cat, the stereo one first.
                          // "st.ogg" is also used by the next case, with the same options, so
                          // whichever runs first makes it.
                          return fixtures().make (
                              "st-mo.ogg", sine ("mo.ogg", "sine=f=440:r=44100:d=1 -ac 1 -c:a libvorbis"),
                              "cat '" + sine ("st.ogg", "sine=f=440:r=44100:d=1 -ac 2 -c:a libvorbis") +
                                  "' {in} > {out}");
                      },
                      "changes its channel count from 2 to 1 part way (a chained Ogg stream)" },
        RefusedCase { "Vorbis44100Then48000",
                      []
                      {
                          return fixtures().make (
                              "st-st48.ogg", sine ("st48.ogg", "sine=f=440:r=48000:d=1 -ac 2 -c:a libvorbis"),
                              "cat '" + sine ("st.ogg", "sine=f=440:r=44100:d=1 -ac 2 -c:a libvorbis") +
                                  "' {in} > {out}");
                      },
                      "changes its sample rate from 44100 to 48000 Hz part way (a chained Ogg stream)" },
        RefusedCase { "OpusStereoThenMono",
                      []
                      {
                          return fixtures().make (
                              "st-mo.opus", sine ("mo.opus", "sine=f=440:r=48000:d=1 -ac 1 -c:a libopus"),
                              "cat '" + sine ("st.opus", "sine=f=440:r=48000:d=1 -ac 2 -c:a libopus") +
                                  "' {in} > {out}");
                      },
                      "changes its channel count from 2 to 1 part way (a chained Ogg stream)" },
        RefusedCase { "Mp3StereoThenMono",
                      []
                      {
                          // MP3 has no links, so the change shows from one frame to another and
                          // the message does not speak of a chain.
                          return fixtures().make ("st-mo.mp3",
                                                  sine ("mo.mp3", "sine=f=440:r=44100:d=1 -ac 1 -c:a libmp3lame"),
                                                  "cat '" + fixtures().encoded ("cbr", 44100) + "' {in} > {out}");
                      },
                      "changes its channel count from 2 to 1 part way" }),
    [] (const auto& test) { return test.param.name; });

//==================================================================================================
std::size_t findTag (const Bytes& b, const char* tag)
{
    // Looks in the first 4096 bytes only, where the first MPEG frame of lame's files lies, so that
    // chance matches in later audio are not taken for the tag.
    for (std::size_t i = 0; i + 4 <= std::min<std::size_t> (b.size(), 4096); ++i)
        if (std::memcmp (&b[i], tag, 4) == 0)
            return i;
    return std::string::npos;
}

// The Xing/Info header's frame count, big-endian after the tag and its flags.
void setXingFrames (Bytes& b, std::uint32_t frames)
{
    // lame writes "Xing" in a file of variable bit rate and "Info" in one of constant bit rate;
    // the fields after the tag are the same.
    auto at = findTag (b, "Xing");
    if (at == std::string::npos)
        at = findTag (b, "Info");
    // Leaves this function but not the test: the copy is then written unchanged, and the check for
    // the note fails as well.
    ASSERT_NE (at, std::string::npos);
    // The count follows 4 bytes of tag and 4 of flags, most significant byte first: 10 is written
    // as 00 00 00 0A.
    for (int i = 0; i < 4; ++i)
        b[at + 8 + static_cast<std::size_t> (i)] = static_cast<unsigned char> (frames >> (24 - 8 * i));
}

// FFmpeg places its end trimming by the Xing count: where a count too low puts it inside the audio
// (10 frames here), FFmpeg alone would cut a hole there.
TEST (CompressedMp3, AXingCountTooLowCutsNothingAndIsNoted)
{
    auto& f = fixtures();
    for (const char* kind : { "cbr", "vbr" })
    {
        const auto good = decode (f.encoded (kind, 44100));
        ASSERT_NE (good.reader, nullptr) << good.error;
        const auto frames = good.left.size();
        // Even 10 MPEG frames are just 10 * 1152 = 11520 samples of the 88200.
        for (std::uint32_t count : { 1u, 10u })
        {
            const auto d =
                decode (f.edited (std::string (kind) + "-xing" + std::to_string (count) + ".mp3",
                                  f.encoded (kind, 44100), [count] (Bytes& b) { setXingFrames (b, count); }));
            ASSERT_NE (d.reader, nullptr) << d.error;
            EXPECT_GE (d.left.size(), frames) << kind << count;
            EXPECT_LT (d.left.size(), frames + 2 * 1152) << kind << count; // and the encoder's padding, untrimmed
            // The true length must be there sample for sample, so a hole or a shift anywhere in it
            // fails. What follows is padding that can no longer be trimmed.
            EXPECT_EQ (std::memcmp (d.left.data(), good.left.data(), frames * sizeof (float)), 0) << kind << count;
            // Ends before any plural "s", so the same text fits a count of 1 and of 10.
            const auto expected = "Xing header counts " + std::to_string (count) + " MPEG frame";
            EXPECT_NE (d.reader->info().note.find (expected), std::string::npos) << d.reader->info().note;
        }
    }
}

TEST (CompressedMp3, TwoFilesJoinedDecodeToBoth)
{
    auto& f = fixtures();
    const auto one = f.encoded ("vbr", 44100);
    const auto d = decode (f.make ("joined.mp3", one, "cat {in} {in} > {out}"));
    ASSERT_NE (d.reader, nullptr) << d.error;
    const auto frames = static_cast<std::size_t> (framesAt (44100));
    // Between them, the first's padding, the second's header frame (silent) and its encoder delay.
    EXPECT_GT (d.left.size(), 2 * frames);
    EXPECT_LT (d.left.size(), 2 * frames + 4 * 1152);
    EXPECT_NE (d.reader->info().note.find ("files joined together"), std::string::npos);
    const auto& left = f.source (44100, 0);
    EXPECT_EQ (lagOf (left, d.left), 0);
    // The second file's audio does not follow directly, so its start is searched for from frame
    // 88200 on, up to the 4608 frames allowed above. The match is then measured from there.
    const int gap = lagOf (left, d.left, frames, 0, 4 * 1152);
    EXPECT_GT (correlation (left, d.left, frames + static_cast<std::size_t> (gap)), 0.95) << gap;
}

TEST (CompressedMp3, ACutVbrFileIsTruncatedByItsHeadersCount)
{
    auto& f = fixtures();
    // 1600 bytes are more than the longest frame at 44100 Hz, about 1045 bytes, so at least one
    // whole frame is gone.
    const auto path = f.edited ("vbr-cut.mp3", f.encoded ("vbr", 44100), [] (Bytes& b) { b.resize (b.size() - 1600); });
    std::string error;
    EXPECT_EQ (CompressedReader::open (path, error), nullptr);
    const std::string expected =
        "is truncated: its header announces " + std::to_string (framesAt (44100)) + " frames and the file holds ";
    EXPECT_EQ (error.substr (0, expected.size()), expected) << error;
}

// Cut files: an error, never the audio up to the cut padded or passed off as the whole.
std::string cut (const char* kind, const char* extension, std::size_t bytes)
{
    auto& f = fixtures();
    // The number of bytes is not part of the name, so a kind can be cut in one way only.
    return f.edited (std::string (kind) + "-cut" + extension, f.encoded (kind, 44100),
                     [bytes] (Bytes& b) { b.resize (b.size() - bytes); });
}

// Damaged files: a region in the middle overwritten.
std::string damaged (const char* kind, const char* extension, std::size_t bytes, bool zeros)
{
    // Neither the size nor the filling is part of the name, so each kind can be damaged in one way
    // only. The region starts at the middle and has to fit in the second half of the file.
    auto& f = fixtures();
    return f.edited (std::string (kind) + "-damaged" + extension, f.encoded (kind, 44100),
                     [bytes, zeros] (Bytes& b)
                     {
                         // A fixed seed, so the garbage is the same on each run and so is the
                         // decoder's reaction.
                         std::uint32_t seed = 99;
                         for (std::size_t i = b.size() / 2; i < b.size() / 2 + bytes; ++i)
                             b[i] =
                                 zeros ? 0 : static_cast<unsigned char> ((seed = seed * 1664525u + 1013904223u) >> 24);
                     });
}

// Where the MP4 index (moov) lies decides the reason: at the front it survives the cut and still
// announces the length, at the end it is lost and FFmpeg cannot open the file.
INSTANTIATE_TEST_SUITE_P (
    CutOrDamaged, Refused,
    ::testing::Values (
        RefusedCase { "M4aWithMoovFirstCut", [] { return cut ("faststart", ".m4a", 3000); },
                      "is truncated: its header announces 88200 frames and the file holds " },
        RefusedCase { "M4aWithMoovLastCut", [] { return cut ("m4a", ".m4a", 3000); },
                      "is not an audio file FFmpeg's libraries can read (moov atom not found)" },
        RefusedCase { "Mp3WithCoverArtCut", [] { return cut ("cover", ".mp3", 1600); },
                      "is truncated: its header announces 88200 frames and the file holds " },
        RefusedCase { "AdtsCut", [] { return cut ("adts", ".aac", 1000); },
                      "is truncated: its last frame is cut short" },
        RefusedCase { "VorbisCut", [] { return cut ("vorbis", ".ogg", 1000); },
                      "is truncated: its last Ogg page is cut short" },
        RefusedCase { "OpusCut", [] { return cut ("opus", ".opus", 1000); },
                      "is truncated: its last Ogg page is cut short" },
        RefusedCase { "VorbisWithoutItsLastPage",
                      []
                      {
                          auto& f = fixtures();
                          return f.edited ("vorbis-nolast.ogg", f.encoded ("vorbis", 44100),
                                           [] (Bytes& b)
                                           {
                                               // Cuts exactly where the last page starts, so all
                                               // the pages left are whole. What gives the file away
                                               // is that none of them is marked as the end of the
                                               // stream.
                                               std::size_t at = b.size() - 4;
                                               while (std::memcmp (&b[at], "OggS", 4) != 0)
                                                   --at;
                                               b.resize (at);
                                           });
                      },
                      "is truncated: it stops before the page that ends its stream" },
        RefusedCase { "Mp3WithFramesZeroed", [] { return damaged ("cbr", ".mp3", 3000, true); },
                      "does not decode cleanly: " },
        RefusedCase { "M4aGarbled", [] { return damaged ("m4a", ".m4a", 200, false); }, "does not decode cleanly: " },
        RefusedCase { "AdtsGarbled", [] { return damaged ("adts", ".aac", 200, false); }, "does not decode cleanly: " },
        RefusedCase { "VorbisGarbled", [] { return damaged ("vorbis", ".ogg", 200, false); },
                      "does not decode cleanly: CRC mismatch" },
        RefusedCase { "OpusGarbled", [] { return damaged ("opus", ".opus", 200, false); },
                      "does not decode cleanly: CRC mismatch" },
        RefusedCase { "Mp3WithABitFlippedUnderItsChecksum",
                      []
                      {
                          // A frame's side information, just past its CRC, half way through the file.
                          auto& f = fixtures();
                          return f.edited ("crc-flipped.mp3", f.encoded ("crc", 44100),
                                           [] (Bytes& b)
                                           {
                                               // FF FA starts an MPEG-1 layer III frame that
                                               // carries a checksum; without one the second byte
                                               // would be FB.
                                               std::size_t at = b.size() / 2;
                                               while (! (b[at] == 0xFF && b[at + 1] == 0xFA))
                                                   ++at;
                                               // The header takes 4 bytes and the checksum 2, so
                                               // the side information starts at offset 6 and this
                                               // flips one bit in its third byte. The checksum
                                               // covers those bytes and no longer matches.
                                               b[at + 8] ^= 0x10;
                                           });
                      },
                      "does not decode cleanly: " }),
    [] (const auto& test) { return test.param.name; });

// The last two cases refuse good files through their limits: a stereo file where one channel is
// allowed, with a frame limit too high to matter, and 88200 frames where 44100 are allowed.
INSTANTIATE_TEST_SUITE_P (
    NotRendered, Refused,
    ::testing::Values (RefusedCase { "VideoOnly", [] { return sine ("video.mp4", "testsrc=d=1 -c:v mpeg4"); },
                                     "holds no audio stream" },
                       RefusedCase { "Text",
                                     []
                                     {
                                         const auto path = fixtures().path ("text.mp3");
                                         std::ofstream (path) << "Not audio at all, only a name that says so.\n";
                                         return path;
                                     },
                                     "is not an audio file FFmpeg's libraries can read" },
                       RefusedCase { "Empty",
                                     []
                                     {
                                         // Creates an empty file. The braces matter: with
                                         // parentheses this would declare a new variable called
                                         // path.
                                         const auto path = fixtures().path ("empty.ogg");
                                         std::ofstream { path };
                                         return path;
                                     },
                                     "is not an audio file FFmpeg's libraries can read" },
                       RefusedCase { "Missing", [] { return fixtures().path ("missing.mp3"); },
                                     "cannot be opened (No such file or directory)" },
                       RefusedCase { "SixChannels", [] { return sine ("six.m4a", "sine=d=1 -ac 6 -c:a aac"); },
                                     "has 6 channels; only mono and stereo are rendered" },
                       RefusedCase { "StereoWhereMonoIsAsked", [] { return fixtures().encoded ("opus", 48000); },
                                     "has 2 channels; only mono is rendered", DecodeLimits { 1, 1ull << 40 } },
                       RefusedCase { "LongerThanTheLimit", [] { return fixtures().encoded ("vorbis", 44100); },
                                     "is too long: it holds more than 44100 frames", DecodeLimits { 2, 44100 } }),
    [] (const auto& test) { return test.param.name; });

//==================================================================================================
// The renderer decodes several files at once, a reader per thread.
TEST (CompressedThreads, ReadersOnSeparateThreadsDecodeAsAlone)
{
    // The files are made here, before a thread starts, because Fixtures has no lock. The threads
    // themselves only decode.
    auto& f = fixtures();
    const std::vector<std::string> paths { f.encoded ("vbr", 44100), f.encoded ("m4a", 48000),
                                           f.encoded ("opus", 48000), f.encoded ("vorbis", 44100) };
    std::vector<std::vector<float>> alone;
    for (const auto& p : paths)
        alone.push_back (decode (p).left);

    // Two entries for each file, so eight threads run and each file is read by two readers at
    // once. The size is fixed before the threads start, and each of them writes to its own
    // element.
    std::vector<std::vector<float>> together (2 * paths.size());
    std::vector<std::thread> threads;
    // `i` is captured by value because the loop goes on changing it while the threads run.
    for (std::size_t i = 0; i < together.size(); ++i)
        threads.emplace_back ([&, i] { together[i] = decode (paths[i % paths.size()]).left; });
    for (auto& t : threads)
        t.join();
    // The samples must be identical. EXPECT_TRUE on the comparison keeps GoogleTest from printing
    // the vectors if they differ.
    for (std::size_t i = 0; i < together.size(); ++i)
        EXPECT_TRUE (together[i] == alone[i % paths.size()]) << paths[i % paths.size()];
}

} // namespace
