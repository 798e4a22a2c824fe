// The WAV/AIFF header parser and frame decoder, on files built byte by byte here: every layout a
// DAW writes, the odd depths that sit in a larger container, and what is refused with the reason.

#include "PcmFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{
using namespace vmcwm::audiofile;
using Bytes = std::vector<unsigned char>;

// Hands a byte vector to probePcm through its reading interface, so these tests need no file for
// it. It keeps a reference, not a copy: the vector must outlive the source, as the test parameter,
// the loop's element and the corpus test's local vector do.
class MemorySource : public ByteSource
{
public:
    explicit MemorySource (const Bytes& b) : bytes (b) {}
    std::uint64_t size() override { return bytes.size(); }
    // A request that runs past the end is shortened and the shorter count returned: of a 44-byte
    // vector, 16 bytes asked for at offset 40 give 4.
    std::size_t readAt (std::uint64_t offset, void* into, std::size_t n) override
    {
        // This test comes before the subtraction below, which is unsigned and would wrap round to
        // a huge count for an offset past the end. It also answers reads of an empty vector.
        if (offset >= bytes.size())
            return 0;
        n = std::min<std::size_t> (n, bytes.size() - offset);
        std::memcpy (into, bytes.data() + offset, n);
        return n;
    }

private:
    const Bytes& bytes;
};

// Appends the low n bytes of v and drops the bits above them. With v = 0x1234 and n = 2,
// big-endian shifts by 8 then 0 and writes 12 34; little-endian shifts by 0 then 8 and writes 34
// 12. n may be at most 8, or the shift would exceed the width of v.
void put (Bytes& b, std::uint64_t v, int n, bool bigEndian)
{
    for (int i = 0; i < n; ++i)
        b.push_back (static_cast<unsigned char> (v >> (8 * (bigEndian ? n - 1 - i : i))));
}
void le (Bytes& b, std::uint64_t v, int n) { put (b, v, n, false); }
void be (Bytes& b, std::uint64_t v, int n) { put (b, v, n, true); }
// Copies exactly four characters, without the terminating zero, so s must hold at least four.
// Short chunk names carry their own trailing space, as in "fmt ".
void id (Bytes& b, const char* s) { b.insert (b.end(), s, s + 4); }

// The test signal: frame i, channel c holds (i + 1) * (c ? -1 : 1) / 8 of full scale.
double expected (int frame, int channel) { return (frame + 1) * (channel != 0 ? -1.0 : 1.0) / 8.0; }
// With four frames the signal runs from 1/8 to 4/8 of full scale, which fits without clipping and
// is a whole number even in 8 bits: 1/8 is 16 of 128. The header builders announce this same
// count.
constexpr int testFrames = 4;

// Sample bytes of the test signal: integers of `validBits` left-justified in `containerBytes`.
Bytes samples (int channels, int containerBytes, int validBits, bool isFloat, bool bigEndian, bool unsignedInt = false)
{
    // Frames are the outer loop and channels the inner one, which gives the interleaved order both
    // formats store.
    Bytes b;
    for (int i = 0; i < testFrames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            const double x = expected (i, c);
            if (isFloat && containerBytes == 4)
            {
                // Multiples of 1/8 are exact in a float, so narrowing loses nothing. memcpy takes
                // the bit pattern unchanged, and put then sets the byte order.
                const float f = static_cast<float> (x);
                std::uint32_t u;
                std::memcpy (&u, &f, 4);
                put (b, u, 4, bigEndian);
            }
            else if (isFloat)
            {
                // A float container of another size than 4 is written as an 8-byte double;
                // containerBytes is not consulted again here.
                std::uint64_t u;
                std::memcpy (&u, &x, 8);
                put (b, u, 8, bigEndian);
            }
            else
            {
                // Full scale is 2^(validBits - 1): in 12 bits, 1/8 becomes 0.125 * 2048 = 256.
                auto v = static_cast<std::int64_t> (std::llround (x * std::ldexp (1.0, validBits - 1)));
                // Moves the value to the top of its container. The 12-bit 256 moves up by 16 - 12
                // = 4 bits to 4096, the same number that 1/8 has in full 16-bit audio; with the
                // noise bit below it is stored as 4097.
                v <<= 8 * containerBytes - validBits;
                // Bits below the valid ones should be zero; a careless writer leaves noise there.
                if (8 * containerBytes > validBits)
                    v |= 1;
                auto u = static_cast<std::uint64_t> (v);
                // Flipping the top bit turns two's complement into the unsigned form of 8-bit WAV,
                // where silence is 128: 16 (0x10) becomes 144 (0x90), and -16 (0xF0) becomes 112
                // (0x70).
                if (unsignedInt)
                    u ^= std::uint64_t { 1 } << (8 * containerBytes - 1);
                // A negative value is sign-extended to 64 bits; put keeps the low containerBytes
                // bytes, which are its two's complement form at that size.
                put (b, u, containerBytes, bigEndian);
            }
        }
    return b;
}

// The defaults describe plain 16-bit stereo, and a case names just the fields it changes, in the
// order declared here, as designated initialisers require. Nothing checks the fields against each
// other or against the samples, which is what lets a case build a contradictory header.
struct WavSpec
{
    // The WAV format tag: 1 for integer PCM, 3 for floating point. In an extensible header it
    // moves into the sub-format.
    unsigned tag = 1;
    int channels = 2, bits = 16, containerBytes = 2, validBits = 0; // validBits: extensible only
    bool extensible = false, rf64 = false;
    std::uint32_t dataSizeOverride = 0; // 0: the real size
    int dropBytes = 0;                  // cut from the end
};

// Writes the chunks in file order: the RIFF or RF64 header, ds64 for RF64, a LIST chunk, the
// format, then the data exactly as given. The sample layout in `data` must be matched by the
// caller's WavSpec.
Bytes wav (const WavSpec& s, const Bytes& data)
{
    Bytes b;
    id (b, s.rf64 ? "RF64" : "RIFF");
    le (b, s.rf64 ? 0xFFFFFFFFu : 0u, 4); // the RIFF size: readers rightly ignore it
    id (b, "WAVE");
    // An RF64 file puts 0xFFFFFFFF in its 32-bit size fields and the real 64-bit sizes in this
    // chunk, which has to come first after "WAVE".
    if (s.rf64)
    {
        id (b, "ds64");
        // 28 bytes follow: the RIFF size, the data size and the frame count at 8 each, then 4 for
        // the length of an empty table.
        le (b, 28, 4);
        le (b, 0, 8);
        le (b, data.size(), 8);
        le (b, testFrames, 8);
        le (b, 0, 4);
    }
    id (b, "LIST"); // a chunk of odd size before the format: padding must be honoured
    // The chunk declares 3 bytes and stores 4. A parser that stepped on by 3 would look for "fmt "
    // one byte too early.
    le (b, 3, 4);
    b.insert (b.end(), { 'a', 'b', 'c', 0 });
    id (b, "fmt ");
    // The extensible form is the 16-byte format plus a 2-byte extension length and the 22 bytes it
    // announces, 40 together.
    le (b, s.extensible ? 40 : 16, 4);
    // 0xFFFE says that the real format tag is found in the extension.
    le (b, s.extensible ? 0xFFFE : s.tag, 2);
    le (b, static_cast<std::uint64_t> (s.channels), 2);
    le (b, 48000, 4);
    // Bytes per second, then below it bytes per frame: stereo in 3-byte containers gives 288000
    // and 6. Both come from containerBytes, not from bits, so the two can be made to disagree.
    le (b, static_cast<std::uint64_t> (48000 * s.channels * s.containerBytes), 4);
    le (b, static_cast<std::uint64_t> (s.channels * s.containerBytes), 2);
    le (b, static_cast<std::uint64_t> (s.bits), 2);
    if (s.extensible)
    {
        // The 22 bytes are the valid bits (2), the speaker mask (4, here front left and right) and
        // a 16-byte sub-format, whose first two bytes are the format tag.
        le (b, 22, 2);
        le (b, static_cast<std::uint64_t> (s.validBits), 2);
        le (b, 3, 4);
        le (b, s.tag, 2);
        b.insert (b.end(), { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 });
    }
    id (b, "data");
    // The RF64 marker wins over an override, and an override over the real size.
    le (b, s.rf64 ? 0xFFFFFFFFu : (s.dataSizeOverride != 0 ? s.dataSizeOverride : data.size()), 4);
    b.insert (b.end(), data.begin(), data.end());
    // The cut comes after the header is complete, so the header still announces the full size.
    // Dropping 5 of 16 data bytes leaves 11, which is two whole 4-byte frames.
    b.resize (b.size() - static_cast<std::size_t> (s.dropBytes));
    return b;
}

// There is no container size here, because AIFF has no field for one: it follows from the bits
// rounded up to whole bytes, 12 bits taking 2.
struct AiffSpec
{
    const char* compression = nullptr; // null: plain AIFF
    int channels = 2, bits = 16;
    // 0 stands for testFrames.
    std::uint32_t framesOverride = 0;
    int dropBytes = 0;
};

// Header fields are big-endian throughout. The order of the sample bytes is the caller's affair:
// the "sowt" case passes little-endian samples under the same big-endian header.
Bytes aiff (const AiffSpec& s, const Bytes& data)
{
    Bytes b;
    id (b, "FORM");
    be (b, 0, 4);
    id (b, s.compression != nullptr ? "AIFC" : "AIFF");
    id (b, "COMM");
    // 18 is channels (2), frames (4), bits (2) and the rate (10); AIFF-C adds a 4-byte compression
    // type and a 2-byte empty name.
    be (b, s.compression != nullptr ? 24 : 18, 4);
    be (b, static_cast<std::uint64_t> (s.channels), 2);
    be (b, s.framesOverride != 0 ? s.framesOverride : testFrames, 4);
    be (b, static_cast<std::uint64_t> (s.bits), 2);
    // 44100 as an 80-bit extended number: 2^15 * 1.3458251953125.
    b.insert (b.end(), { 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0 });
    if (s.compression != nullptr)
    {
        id (b, s.compression);
        b.insert (b.end(), { 0, 0 }); // an empty Pascal string, padded
    }
    id (b, "SSND");
    // The chunk's size includes the two 4-byte fields, offset and block size, that stand before
    // the samples.
    be (b, data.size() + 8, 4);
    be (b, 0, 4);
    be (b, 0, 4);
    b.insert (b.end(), data.begin(), data.end());
    b.resize (b.size() - static_cast<std::size_t> (s.dropBytes));
    return b;
}

// The name becomes part of the test's name, so it must be unique in its suite and made of letters,
// digits and underscores.
struct ReadCase
{
    const char* name;
    Bytes file;
    Encoding encoding;
    int containerBytes, validBits;
    double sampleRate;
    const char* note = ""; // part of the note, if one is expected
};

// GoogleTest finds this overload by argument type; without it a failure would show the struct as
// raw bytes.
void PrintTo (const ReadCase& c, std::ostream* os) { *os << c.name; }

class PcmRead : public ::testing::TestWithParam<ReadCase>
{
};

// Checks the probed layout first and then decodes with that same layout, so a wrong offset, byte
// order or depth also shows in the samples.
TEST_P (PcmRead, FindsTheLayoutAndDecodesEverySampleExactly)
{
    const auto& c = GetParam();
    MemorySource source (c.file);
    const auto probe = probePcm (source);
    // These two are assertions, not expectations: without an accepted layout there is nothing to
    // decode below.
    ASSERT_TRUE (probe.recognised);
    ASSERT_TRUE (probe.ok) << probe.error;
    const auto& l = probe.layout;
    EXPECT_EQ (l.encoding, c.encoding);
    EXPECT_EQ (l.containerBytes, c.containerBytes);
    EXPECT_EQ (l.validBits, c.validBits);
    EXPECT_EQ (l.sampleRate, c.sampleRate);
    EXPECT_EQ (l.channels, 2);
    EXPECT_EQ (l.frames, static_cast<std::uint64_t> (testFrames));
    // An empty note is found in every string, so this line checks nothing when no note is
    // expected; the next one then demands that the probe gave none.
    EXPECT_NE (probe.note.find (c.note), std::string::npos) << probe.note;
    EXPECT_EQ (std::string (c.note).empty(), probe.note.empty()) << probe.note;

    // The decoders get a bare pointer with no length, so a layout reaching past the file must stop
    // the test here.
    ASSERT_LE (l.dataOffset + static_cast<std::uint64_t> (testFrames * l.frameBytes()), c.file.size());
    std::vector<float> left (testFrames), right (testFrames);
    // The decoders write one separate array per channel, not interleaved samples.
    float* channels[] = { left.data(), right.data() };
    decodeToFloat (l, c.file.data() + l.dataOffset, testFrames, channels, 2);
    std::vector<std::int32_t> leftInt (testFrames), rightInt (testFrames);
    std::int32_t* intChannels[] = { leftInt.data(), rightInt.data() };
    decodeToInt32 (l, c.file.data() + l.dataOffset, testFrames, intChannels, 2);
    // This pass overwrites rightInt, so the right channel compared below is the one decoded with
    // the left skipped.
    std::int32_t* onlyRight[] = { nullptr, rightInt.data() }; // a channel without a destination is skipped
    decodeToInt32 (l, c.file.data() + l.dataOffset, testFrames, onlyRight, 2);
    for (int i = 0; i < testFrames; ++i)
    {
        // The test values are exact in every depth, so the decode must be exact too (the noise
        // below the valid bits cleared).
        EXPECT_EQ (left[static_cast<std::size_t> (i)], static_cast<float> (expected (i, 0))) << i;
        EXPECT_EQ (right[static_cast<std::size_t> (i)], static_cast<float> (expected (i, 1))) << i;
        if (l.encoding != Encoding::floatingPoint)
        {
            // Integers arrive scaled to 32 bits whatever their depth: 1/8 is 2^28 = 268435456. The
            // 12-bit sample stored as 0x1001 has to lose its noise bit to match.
            EXPECT_EQ (leftInt[static_cast<std::size_t> (i)],
                       static_cast<std::int32_t> (std::ldexp (expected (i, 0), 31)));
            EXPECT_EQ (rightInt[static_cast<std::size_t> (i)],
                       static_cast<std::int32_t> (std::ldexp (expected (i, 1), 31)));
        }
    }
}

// The depth given to samples() matches the one in the header. Where the header gives no length,
// the four expected frames have to come from the file itself: 16 bytes at 4 a frame.
INSTANTIATE_TEST_SUITE_P (
    Layouts, PcmRead,
    ::testing::Values (
        ReadCase { "wav16", wav ({}, samples (2, 2, 16, false, false)), Encoding::signedInt, 2, 16, 48000 },
        ReadCase { "wav8Unsigned", wav ({ .bits = 8, .containerBytes = 1 }, samples (2, 1, 8, false, false, true)),
                   Encoding::unsignedInt, 1, 8, 48000 },
        ReadCase { "wav12In16", wav ({ .bits = 12 }, samples (2, 2, 12, false, false)), Encoding::signedInt, 2, 12,
                   48000 },
        ReadCase { "wav20In24Extensible",
                   wav ({ .bits = 24, .containerBytes = 3, .validBits = 20, .extensible = true },
                        samples (2, 3, 20, false, false)),
                   Encoding::signedInt, 3, 20, 48000 },
        ReadCase { "wav24", wav ({ .bits = 24, .containerBytes = 3 }, samples (2, 3, 24, false, false)),
                   Encoding::signedInt, 3, 24, 48000 },
        ReadCase { "wav32Int", wav ({ .bits = 32, .containerBytes = 4 }, samples (2, 4, 32, false, false)),
                   Encoding::signedInt, 4, 32, 48000 },
        ReadCase { "wavFloat32", wav ({ .tag = 3, .bits = 32, .containerBytes = 4 }, samples (2, 4, 32, true, false)),
                   Encoding::floatingPoint, 4, 32, 48000 },
        ReadCase { "wavFloat64", wav ({ .tag = 3, .bits = 64, .containerBytes = 8 }, samples (2, 8, 64, true, false)),
                   Encoding::floatingPoint, 8, 64, 48000 },
        ReadCase { "wavFloat64Extensible",
                   wav ({ .tag = 3, .bits = 64, .containerBytes = 8, .validBits = 64, .extensible = true },
                        samples (2, 8, 64, true, false)),
                   Encoding::floatingPoint, 8, 64, 48000 },
        ReadCase { "rf64", wav ({ .rf64 = true }, samples (2, 2, 16, false, false)), Encoding::signedInt, 2, 16,
                   48000 },
        ReadCase { "wavStreamedWithoutLength",
                   wav ({ .dataSizeOverride = 0xFFFFFFFFu }, samples (2, 2, 16, false, false)), Encoding::signedInt, 2,
                   16, 48000, "gives no length" },
        ReadCase { "aiff16", aiff ({}, samples (2, 2, 16, false, true)), Encoding::signedInt, 2, 16, 44100 },
        ReadCase { "aiff12", aiff ({ .bits = 12 }, samples (2, 2, 12, false, true)), Encoding::signedInt, 2, 12,
                   44100 },
        ReadCase { "aiff24", aiff ({ .bits = 24 }, samples (2, 3, 24, false, true)), Encoding::signedInt, 3, 24,
                   44100 },
        ReadCase { "aifcSowt", aiff ({ .compression = "sowt" }, samples (2, 2, 16, false, false)), Encoding::signedInt,
                   2, 16, 44100 },
        ReadCase { "aifcFloat32", aiff ({ .compression = "fl32", .bits = 32 }, samples (2, 4, 32, true, true)),
                   Encoding::floatingPoint, 4, 32, 44100 },
        ReadCase { "aifcFloat64", aiff ({ .compression = "fl64", .bits = 64 }, samples (2, 8, 64, true, true)),
                   Encoding::floatingPoint, 8, 64, 44100 },
        ReadCase { "aiffStreamedWithoutLength",
                   aiff ({ .framesOverride = 0xFFFFFFFFu }, samples (2, 2, 16, false, true)), Encoding::signedInt, 2,
                   16, 44100, "gives no length" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

struct RefuseCase
{
    const char* name;
    Bytes file;
    const char* message;
};

void PrintTo (const RefuseCase& c, std::ostream* os) { *os << c.name; }

class PcmRefuse : public ::testing::TestWithParam<RefuseCase>
{
};

// Being recognised and yet not ok is the point: the probe claims the file as its own kind and
// explains the refusal, instead of leaving it to another reader.
TEST_P (PcmRefuse, SaysWhatTheFileHolds)
{
    const auto& c = GetParam();
    MemorySource source (c.file);
    const auto probe = probePcm (source);
    EXPECT_TRUE (probe.recognised);
    EXPECT_FALSE (probe.ok);
    EXPECT_NE (probe.error.find (c.message), std::string::npos) << probe.error;
}

// The messages carry numbers that follow from the builders. wavBlockSizeDamaged declares 2 * 2 = 4
// bytes a frame where 24-bit stereo needs 6, and aiffTruncated keeps 15 of 16 bytes, three whole
// frames. 0xFFFFFFFE is one below the value accepted above as "no length", so it counts as a real
// and impossible claim.
INSTANTIATE_TEST_SUITE_P (
    Files, PcmRefuse,
    ::testing::Values (
        RefuseCase { "wavFloat16", wav ({ .tag = 3 }, samples (2, 2, 16, false, false)),
                     "holds 16-bit floating-point audio" },
        RefuseCase { "wavMuLaw", wav ({ .tag = 7, .bits = 8, .containerBytes = 1 }, samples (2, 1, 8, false, false)),
                     "holds mu-law audio (WAV format 0x0007)" },
        RefuseCase { "wavMp3", wav ({ .tag = 0x55 }, samples (2, 2, 16, false, false)), "holds MP3 audio" },
        RefuseCase { "wav64BitInteger", wav ({ .bits = 64, .containerBytes = 8 }, samples (2, 4, 32, false, false)),
                     "holds 64-bit integer audio" },
        RefuseCase { "wavTruncated", wav ({ .dropBytes = 5 }, samples (2, 2, 16, false, false)),
                     "is truncated: its header announces 4 frames and the file holds 2" },
        RefuseCase { "wavBlockSizeDamaged", wav ({ .bits = 24, .containerBytes = 2 }, samples (2, 2, 16, false, false)),
                     "block size (4 bytes) does not fit 2 channels of 24-bit samples" },
        RefuseCase { "aifcULaw", aiff ({ .compression = "ulaw", .bits = 16 }, samples (2, 2, 16, false, true)),
                     "AIFF-C compression 'ulaw'" },
        RefuseCase { "aiffTruncated", aiff ({ .dropBytes = 1 }, samples (2, 2, 16, false, true)),
                     "is truncated: its header announces 4 frames and the file holds 3" },
        RefuseCase { "aiffClaimsMoreFramesThanItHolds",
                     aiff ({ .framesOverride = 0xFFFFFFFEu }, samples (2, 2, 16, false, true)),
                     "announces 4294967294 frames and the file holds 4" },
        RefuseCase { "wavWithoutData", Bytes { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E' },
                     "has no format chunk" },
        RefuseCase { "rifx", Bytes { 'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E' }, "big-endian (RIFX)" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// An unrecognised file differs from a refused one. Inputs too short to show their kind, the empty
// one and the bare "RIFF" among them, belong here too.
TEST (PcmProbe, LeavesOtherFormatsToOtherReaders)
{
    for (const Bytes& other : { Bytes { 'f', 'L', 'a', 'C', 0, 0, 0, 34, 0, 0, 0, 0 }, Bytes { 'R', 'I', 'F', 'F' },
                                Bytes {}, Bytes { 'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFB } })
    {
        MemorySource source (other);
        const auto probe = probePcm (source);
        EXPECT_FALSE (probe.recognised);
        EXPECT_FALSE (probe.ok);
    }
}

// The fuzzer's committed corpus, crashes it found included, in every build: the sanitizer build
// runs it too. An accepted layout must lie inside the file.
TEST (PcmProbe, ReadsTheFuzzCorpusWithinItsBytes)
{
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator (VMCWM_PCM_CORPUS))
    {
        std::ifstream in (entry.path(), std::ios::binary);
        // The extra parentheses keep this from being read as a function declaration.
        const Bytes bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        MemorySource source (bytes);
        const auto probe = probePcm (source);
        ++files;
        // A refusal is a good answer for a corpus file; reaching this point without a crash is
        // what is tested.
        if (! probe.ok)
            continue;
        const auto& l = probe.layout;
        ASSERT_LE (l.dataOffset, bytes.size()) << entry.path();
        // Dividing the room left avoids multiplying frames by frameBytes, which could overflow for
        // an absurd count and pass. The subtraction relies on the assertion before it.
        ASSERT_LE (l.frames, (bytes.size() - l.dataOffset) / static_cast<std::uint64_t> (l.frameBytes()))
            << entry.path();
        // Allocated after the checks, when the frame count is bounded by the file's size and no
        // longer just a number from its header.
        std::vector<std::vector<float>> out (static_cast<std::size_t> (l.channels), std::vector<float> (l.frames));
        std::vector<float*> channels;
        for (auto& c : out)
            channels.push_back (c.data());
        decodeToFloat (l, bytes.data() + l.dataOffset, static_cast<std::size_t> (l.frames), channels.data(),
                       l.channels);
    }
    // A wrong or empty corpus directory would otherwise pass with nothing read.
    EXPECT_GE (files, 10);
}

} // namespace
