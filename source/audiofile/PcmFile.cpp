/*
 * Recognises WAV and AIFF files by their bytes, works out where the samples lie and in what form,
 * then turns raw frames into per-channel int32 or float. probePcm reads the 12-byte header and
 * picks a chunk walker, which fills a PcmLayout and ends in finish, where the announced length is
 * held against the file size. The decoders take that layout as given and check no sizes
 * themselves, so it has to come from a probe that succeeded. Refusals travel back as a probe with
 * an error worded to follow the file's name.
 */
#include "PcmFile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace vmcwm::audiofile
{
namespace
{
    // Compared with a WAV data chunk's size and with AIFF's frame count; both are 32-bit fields.
    constexpr std::uint32_t unknownLength = 0xFFFFFFFFu; // what streaming writers leave in a size field
    // A chunk of size 0 moves the walk on by just 8 bytes, so without a cap a large file of empty
    // chunks would cost one read for each 8 bytes.
    constexpr int maxChunks = 100000;                    // far more than any real file has
    // The channel field is 16 bits wide and could say 65535; this bound keeps a frame to at most
    // 1024 * 8 bytes.
    constexpr int maxChannels = 1024;

    std::uint16_t le16 (const unsigned char* p) { return static_cast<std::uint16_t> (p[0] | (p[1] << 8)); }
    std::uint32_t le32 (const unsigned char* p)
    {
        // Each byte is widened before its shift: a plain p[3] << 24 would be done in int and could
        // reach the sign bit.
        return static_cast<std::uint32_t> (p[0]) | (static_cast<std::uint32_t> (p[1]) << 8) |
               (static_cast<std::uint32_t> (p[2]) << 16) | (static_cast<std::uint32_t> (p[3]) << 24);
    }
    std::uint64_t le64 (const unsigned char* p) { return le32 (p) | (static_cast<std::uint64_t> (le32 (p + 4)) << 32); }
    std::uint16_t be16 (const unsigned char* p) { return static_cast<std::uint16_t> ((p[0] << 8) | p[1]); }
    std::uint32_t be32 (const unsigned char* p)
    {
        return (static_cast<std::uint32_t> (p[0]) << 24) | (static_cast<std::uint32_t> (p[1]) << 16) |
               (static_cast<std::uint32_t> (p[2]) << 8) | static_cast<std::uint32_t> (p[3]);
    }
    // Compares exactly four bytes with no terminator, so ids shorter than four letters carry a
    // trailing space, as in "fmt " and "raw ".
    bool is (const unsigned char* p, const char* id) { return std::memcmp (p, id, 4) == 0; }

    // Keeps the low 16 bits and pads to four digits: 0x55 gives "0x0055".
    std::string hex4 (unsigned v)
    {
        static const char digits[] = "0123456789ABCDEF";
        std::string s = "0x";
        for (int shift = 12; shift >= 0; shift -= 4)
            s += digits[(v >> shift) & 15u];
        return s;
    }

    // Replaces bytes outside 32 to 126 with '?', so control bytes from the file do not end up in
    // an error message.
    std::string printable (const unsigned char* id)
    {
        std::string s;
        for (int i = 0; i < 4; ++i)
            s += id[i] >= 32 && id[i] < 127 ? static_cast<char> (id[i]) : '?';
        return s;
    }

    // An 80-bit IEEE extended number (AIFF's sample rate): sign, 15-bit exponent, 64-bit mantissa with
    // its integer bit explicit. value = mantissa * 2^(exponent - 16383 - 63).
    double extended80 (const unsigned char* p)
    {
        // The sign bit is masked off here and applied at the end. For 44100 Hz the exponent is
        // 0x400E (16398) and the mantissa 0xAC44 followed by zeros, that is 44100 * 2^48; 16398 -
        // 16383 - 63 = -48 brings it back to 44100.
        const int exponent = ((p[0] & 0x7F) << 8) | p[1];
        std::uint64_t mantissa = 0;
        for (int i = 0; i < 8; ++i)
            mantissa = (mantissa << 8) | p[2 + i];
        // The all-ones exponent marks infinity or NaN; both come back as NaN, which the caller's
        // range test turns away.
        if (exponent == 0x7FFF)
            return NAN;
        const double v = std::ldexp (static_cast<double> (mantissa), exponent - 16383 - 63);
        return (p[0] & 0x80) != 0 ? -v : v;
    }

    // Supplies wording for the refusal in probeWav and nothing else: a tag listed here is still
    // not read.
    std::string wavFormatName (unsigned tag)
    {
        switch (tag)
        {
        case 0x0002:
            return "Microsoft ADPCM";
        case 0x0006:
            return "A-law";
        case 0x0007:
            return "mu-law";
        case 0x0011:
            return "IMA ADPCM";
        case 0x0050:
            return "MPEG";
        case 0x0055:
            return "MP3";
        case 0x2000:
            return "AC-3";
        default:
            break;
        }
        if (tag >= 0x674F && tag <= 0x6771)
            return "Ogg Vorbis";
        return "compressed";
    }

    // Bounds-checked access for the chunk walkers. It holds a reference, so the source has to
    // outlive it.
    struct Reader
    {
        ByteSource& source;
        std::uint64_t fileSize;

        bool read (std::uint64_t at, unsigned char* into, std::size_t n)
        {
            // Tests n against the bytes left rather than at + n against the size, because at comes
            // from file fields and the sum could wrap. A short read counts as failure, so a buffer
            // is used only when completely filled.
            return at <= fileSize && n <= fileSize - at && source.readAt (at, into, n) == n;
        }
    };

    // Sets recognised along with the error: the format is known but this file is refused. An
    // unknown format gets a default probe from probePcm instead.
    PcmProbe fail (std::string message)
    {
        PcmProbe p;
        p.recognised = true;
        p.error = std::move (message);
        return p;
    }

    // The frame count the data holds and the header announces, checked against the file.
    PcmProbe finish (PcmLayout layout, std::uint64_t announcedBytes, bool lengthUnknown, std::uint64_t fileSize,
                     std::uint64_t announcedFrames)
    {
        // Used as a divisor below, so the walkers refuse zero channels and zero-byte samples
        // before they call finish.
        const auto frameBytes = static_cast<std::uint64_t> (layout.frameBytes());
        // A data offset past the end counts as no data; subtracting without the test would wrap to
        // a huge size.
        const std::uint64_t present = layout.dataOffset <= fileSize ? fileSize - layout.dataOffset : 0;
        PcmProbe p;
        p.recognised = true;
        if (lengthUnknown)
        {
            // Integer division drops a partial frame at the end: 1002 bytes of 4-byte frames give
            // 250.
            layout.frames = present / frameBytes;
            p.note = "its header gives no length (a streamed file): read to the end of the file, " +
                     std::to_string (layout.frames) + " frames";
        }
        else
        {
            // WAV passes 0 frames and a byte count, AIFF passes its frame count and 0 bytes. An
            // AIFF file that announces 0 frames therefore stays at 0.
            if (announcedFrames == 0 && frameBytes != 0)
                announcedFrames = announcedBytes / frameBytes;
            // With data at byte 44 of a 1044-byte file and 4-byte frames, 250 frames are present;
            // a header announcing 1200 bytes means 300, and the file is refused rather than
            // shortened. Extra bytes after the announced data are accepted, since other chunks may
            // follow it.
            if (announcedFrames > present / frameBytes)
                return fail ("is truncated: its header announces " + std::to_string (announcedFrames) +
                             " frames and the file holds " + std::to_string (present / frameBytes));
            layout.frames = announcedFrames;
        }
        if (layout.frames == 0)
            layout.dataOffset = std::min (layout.dataOffset, fileSize); // nothing to read, wherever it was said to be
        p.ok = true;
        p.layout = layout;
        return p;
    }

    // Walks the chunks from byte 12, just past the RIFF header. The format chunk may come before
    // or after the data, so results gather in layout and the missing-chunk tests wait until the
    // walk is over. With rf64 set, the data size may come from the ds64 chunk.
    PcmProbe probeWav (Reader& in, bool rf64)
    {
        PcmLayout layout;
        layout.container = Container::wav;
        bool haveFormat = false, haveData = false, lengthUnknown = false;
        std::uint64_t ds64Data = 0, dataBytes = 0, pos = 12;
        unsigned char h[8];

        for (int chunk = 0; chunk < maxChunks && in.read (pos, h, 8); ++chunk)
        {
            const std::uint64_t size = le32 (h + 4), body = pos + 8;
            if (is (h, "ds64") && size >= 24)
            {
                unsigned char d[24];
                if (! in.read (body, d, sizeof d))
                    return fail ("is damaged: its RF64 size chunk is cut short");
                // The 64-bit data size sits after the 64-bit RIFF size. It is only kept here; the
                // data chunk takes it up if its own 32-bit field holds the unknown marker, so ds64
                // has to come first.
                ds64Data = le64 (d + 8);
            }
            else if (is (h, "fmt "))
            {
                // Zeroed because a plain format chunk may have just 16 bytes: at most 40 are read,
                // and fields beyond a shorter chunk stay 0.
                unsigned char f[40] {};
                if (size < 16 || ! in.read (body, f, static_cast<std::size_t> (std::min<std::uint64_t> (size, 40))))
                    return fail ("is damaged: its format chunk is cut short");
                unsigned tag = le16 (f);
                const int channels = le16 (f + 2);
                const auto rate = le32 (f + 4);
                const int blockAlign = le16 (f + 12);
                // Two widths are tracked: bits is how many carry signal, containerBits the
                // header's sample width. They part ways only in the extensible form, such as 24
                // valid bits in a 32-bit container.
                int bits = le16 (f + 14), containerBits = bits;
                if (tag == 0xFFFE)
                {
                    static const unsigned char guidTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                                0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
                    if (size < 40)
                        return fail ("is damaged: its extensible format chunk is cut short");
                    // A valid-bits field of 0 leaves the container width standing as the sample
                    // width.
                    if (le16 (f + 18) != 0)
                        bits = le16 (f + 18);
                    // The sub-format is a GUID whose first two bytes hold an ordinary format tag.
                    // The other fourteen must match before that tag means anything, and from then
                    // on it goes through the same checks as a plain file's.
                    if (std::memcmp (f + 26, guidTail, sizeof guidTail) != 0)
                        return fail ("holds audio in a WAV sub-format this does not read (not PCM or floating point)");
                    tag = le16 (f + 24);
                }
                if (channels < 1 || channels > maxChannels)
                    return fail ("is damaged: its header gives " + std::to_string (channels) + " channels");
                if (rate == 0)
                    return fail ("is damaged: its header gives a sample rate of 0 Hz");
                if (tag != 1 && tag != 3)
                    return fail ("holds " + wavFormatName (tag) + " audio (WAV format " + hex4 (tag) +
                                 "); only uncompressed PCM and floating-point audio are read");

                // The container is what each sample occupies: the block size split over the channels.
                int containerBytes = blockAlign > 0 && blockAlign % channels == 0 ? blockAlign / channels : 0;
                // Reached when the block size does not divide evenly or is too small for the
                // stated width. Only a block size of 0 is made good from the bit count, so 16 bits
                // gives 2 bytes; any other mismatch leaves 0, which the checks below refuse.
                // Stereo with a block size of 8 never comes here and gives 4 bytes.
                if (containerBytes == 0 || containerBits > 8 * containerBytes)
                    containerBytes =
                        containerBits > 0 && containerBits % 8 == 0 && blockAlign == 0 ? containerBits / 8 : 0;
                if (tag == 3)
                {
                    if (bits != 32 && bits != 64)
                        return fail ("holds " + std::to_string (bits) +
                                     "-bit floating-point audio; only 32- and 64-bit floating point is read");
                    // Float samples must fill their container exactly, since sampleAsDouble picks
                    // float or double by container size alone.
                    if (containerBytes * 8 != bits)
                        return fail ("is damaged: its block size (" + std::to_string (blockAlign) +
                                     " bytes) does not fit " + std::to_string (channels) + " channels of " +
                                     std::to_string (bits) + "-bit samples");
                    layout.encoding = Encoding::floatingPoint;
                }
                else
                {
                    // Guarantees 1 to 4 bytes and at least one valid bit, which keeps the shifts
                    // in sampleAsInt32 below 32.
                    if (bits < 1 || containerBytes < 1 || containerBytes > 4 || bits > 8 * containerBytes)
                    {
                        // Tells a well-formed but unsupported width, such as 64-bit integers, from
                        // a header that contradicts itself.
                        if (bits > 32 && containerBytes > 4)
                            return fail ("holds " + std::to_string (bits) +
                                         "-bit integer audio; integers up to 32 bits are read");
                        return fail ("is damaged: its block size (" + std::to_string (blockAlign) +
                                     " bytes) does not fit " + std::to_string (channels) + " channels of " +
                                     std::to_string (bits) + "-bit samples");
                    }
                    // WAV stores samples of up to 8 bits as unsigned with the midpoint at 128, and
                    // wider ones as signed.
                    layout.encoding = containerBytes == 1 ? Encoding::unsignedInt : Encoding::signedInt;
                }
                layout.channels = channels;
                layout.containerBytes = containerBytes;
                layout.validBits = bits;
                layout.sampleRate = rate;
                haveFormat = true;
            }
            else if (is (h, "data"))
            {
                haveData = true;
                layout.dataOffset = body;
                if (rf64 && size == unknownLength)
                    dataBytes = ds64Data;
                else if (size == unknownLength)
                    lengthUnknown = true;
                else
                    dataBytes = size;
                // With the format known, nothing after the data is needed. Stopping here also
                // means a data size that runs past the end of the file is judged by finish as
                // truncation, not by a failed walk.
                if (haveFormat)
                    break;
                // The walk would have to step over this chunk to find the format, which it cannot
                // do without a length.
                if (lengthUnknown)
                    return fail ("is damaged: its data chunk has no length and comes before its format chunk");
            }
            // For data, dataBytes replaces size because an RF64 size field may hold only the
            // marker. Chunks are padded to an even length: a 5-byte body starting at 20 puts the
            // next header at 26.
            const std::uint64_t next =
                body + (is (h, "data") ? dataBytes : size) + ((is (h, "data") ? dataBytes : size) & 1);
            // A 64-bit size from ds64 can wrap the sum; a position that does not advance ends the
            // walk instead of looping.
            if (next <= pos)
                break;
            pos = next;
        }

        if (! haveFormat)
            return fail ("is damaged: it has no format chunk");
        if (! haveData)
            return fail ("is damaged: it has no data chunk");
        return finish (layout, dataBytes, lengthUnknown, in.fileSize, 0);
    }

    // Gathers the common chunk (format and frame count) and the sound chunk (data position) in
    // either order, and stops once it has both. In the aifc form a compression type can change the
    // byte order, encoding and width.
    PcmProbe probeAiff (Reader& in, bool aifc)
    {
        PcmLayout layout;
        layout.container = Container::aiff;
        layout.bigEndian = true;
        bool haveCommon = false, haveSound = false;
        std::uint32_t frames = 0;
        std::uint64_t pos = 12;
        unsigned char h[8];

        for (int chunk = 0; chunk < maxChunks && in.read (pos, h, 8); ++chunk)
        {
            const std::uint64_t size = be32 (h + 4), body = pos + 8;
            if (is (h, "COMM"))
            {
                unsigned char c[22] {};
                // AIFC adds a four-byte compression type after the 18 bytes both forms share.
                if (size < (aifc ? 22u : 18u) || ! in.read (body, c, aifc ? 22 : 18))
                    return fail ("is damaged: its common chunk is cut short");
                const int channels = be16 (c);
                frames = be32 (c + 2);
                const int bits = be16 (c + 6);
                const double rate = extended80 (c + 8);
                if (channels < 1 || channels > maxChannels)
                    return fail ("is damaged: its header gives " + std::to_string (channels) + " channels");
                // Written as a negated range so that NaN, which fails every comparison, is refused
                // too.
                if (! (rate > 0.0 && rate < 1.0e9))
                    return fail ("is damaged: its header gives no usable sample rate");
                layout.channels = channels;
                layout.sampleRate = rate;
                layout.validBits = bits;
                layout.containerBytes = (bits + 7) / 8;
                layout.encoding = Encoding::signedInt;

                const unsigned char* type = c + 18;
                // The aifc test comes first because plain AIFF has no type field and c + 18 then
                // holds just zeros. These cases keep the defaults: signed and big-endian.
                if (! aifc || is (type, "NONE") || is (type, "twos"))
                    ;
                else if (is (type, "sowt"))
                    layout.bigEndian = false;
                else if (is (type, "raw "))
                    layout.encoding = Encoding::unsignedInt;
                else if (is (type, "in24") || is (type, "in32"))
                    layout.validBits = is (type, "in24") ? 24 : 32;
                else if (is (type, "fl32") || is (type, "FL32") || is (type, "fl64") || is (type, "FL64"))
                {
                    layout.encoding = Encoding::floatingPoint;
                    // The third letter tells the two widths apart in both spellings: '3' for fl32
                    // and FL32, otherwise 64.
                    layout.validBits = type[2] == '3' ? 32 : 64;
                }
                else
                    return fail ("holds compressed audio (AIFF-C compression '" + printable (type) +
                                 "'); only uncompressed PCM and floating-point audio are read");
                // Worked out again because the type may have replaced the width. Odd widths round
                // up to whole bytes: 12 bits take 2, 20 bits take 3.
                layout.containerBytes = (layout.validBits + 7) / 8;
                if (layout.encoding != Encoding::floatingPoint && (layout.validBits < 1 || layout.validBits > 32))
                    return fail (layout.validBits > 32 ? "holds " + std::to_string (layout.validBits) +
                                                             "-bit integer audio; integers up to 32 bits are read"
                                                       : std::string ("is damaged: its header gives 0-bit samples"));
                haveCommon = true;
            }
            else if (is (h, "SSND"))
            {
                unsigned char s[8];
                if (size < 8 || ! in.read (body, s, 8))
                    return fail ("is damaged: its sound data chunk is cut short");
                const std::uint64_t offset = be32 (s);
                haveSound = true;
                // The offset field counts bytes to skip between the 8-byte sound header and the
                // first sample. The sum may lie past the end of the file; finish handles that.
                layout.dataOffset = body + 8 + offset;
            }
            const std::uint64_t next = body + size + (size & 1);
            // Leaving once both chunks are found means the sound chunk's size is not needed when
            // it comes second. The first test stops a walk that no longer advances.
            if (next <= pos || (haveCommon && haveSound))
                break;
            pos = next;
        }

        if (! haveCommon)
            return fail ("is damaged: it has no common chunk");
        if (! haveSound)
        {
            // A file with no frames may leave out its sound chunk; it is accepted as empty.
            if (frames == 0)
                return finish (layout, 0, false, in.fileSize, 0);
            return fail ("is damaged: it has no sound data chunk");
        }
        // The sound chunk's size may be a streaming writer's placeholder; the frame count decides.
        if (frames == unknownLength)
            return finish (layout, 0, true, in.fileSize, 0);
        return finish (layout, 0, false, in.fileSize, frames);
    }
} // namespace

PcmProbe probePcm (ByteSource& source)
{
    Reader in { source, source.size() };
    unsigned char h[12];
    // A source too short for the header is treated as an unknown format, not as a damaged file.
    if (! in.read (0, h, sizeof h))
        return {};
    // RF64 and BW64 share the RIFF chunk structure and differ here only in letting ds64 carry the
    // data size.
    if ((is (h, "RIFF") || is (h, "RF64") || is (h, "BW64")) && is (h + 8, "WAVE"))
        return probeWav (in, ! is (h, "RIFF"));
    if (is (h, "RIFX") && is (h + 8, "WAVE"))
        return fail ("is a big-endian (RIFX) WAV file, which this does not read");
    if (is (h, "FORM") && (is (h + 8, "AIFF") || is (h + 8, "AIFC")))
        return probeAiff (in, is (h + 8, "AIFC"));
    return {};
}

namespace
{
    // Expects a container of 4 or 8 bytes, as the probes ensure for floating point. The bytes are
    // put in little-endian order, assembled into an integer by value and then copied bit for bit,
    // so the result does not depend on the host's byte order.
    double sampleAsDouble (const PcmLayout& layout, const unsigned char* p) noexcept
    {
        std::array<unsigned char, 8> b {};
        const int n = layout.containerBytes;
        for (int i = 0; i < n; ++i)
            b[static_cast<std::size_t> (i)] = p[layout.bigEndian ? n - 1 - i : i]; // to little-endian
        if (n == 4)
        {
            std::uint32_t u = le32 (b.data());
            float f;
            std::memcpy (&f, &u, sizeof f);
            return f;
        }
        std::uint64_t u = le64 (b.data());
        double d;
        std::memcpy (&d, &u, sizeof d);
        return d;
    }
    // Brings any supported encoding to one scale, with full scale at 2^31 and the sample's top bit
    // at bit 31. Narrow samples are shifted up, not rescaled, so a 16-bit 0x4000 becomes
    // 0x40000000.
    std::int32_t sampleAsInt32 (const PcmLayout& layout, const unsigned char* p) noexcept
    {
        if (layout.encoding == Encoding::floatingPoint)
        {
            // Full scale at 2^31, clamped; NaN reads as silence.
            const double x = sampleAsDouble (layout, p) * 2147483648.0;
            // Only NaN differs from itself. It has to be caught before the cast, as it would pass
            // both limit tests.
            if (! (x == x))
                return 0;
            // Clamping comes before the conversion because casting an out-of-range double to int32
            // is undefined. 1.0 becomes 2147483647, 0.5 becomes 1073741824, and infinities land on
            // the limits.
            return x >= 2147483647.0    ? 2147483647
                   : x <= -2147483648.0 ? -2147483647 - 1
                                        : static_cast<std::int32_t> (x);
        }
        std::uint32_t v = 0;
        const int n = layout.containerBytes;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | p[layout.bigEndian ? i : n - 1 - i];
        // Needs n from 1 to 4; n = 0 would shift by 32, which is undefined.
        v <<= 32 - 8 * n;
        // Flipping the top bit turns offset binary into two's complement: the 8-bit midpoint 0x80
        // becomes 0, and 0xFF becomes 0x7F000000.
        if (layout.encoding == Encoding::unsignedInt)
            v ^= 0x80000000u;
        // Valid bits sit at the top of the container, so whatever lies below them is padding and
        // is cleared. 24 valid bits in 4 bytes clear the low 8; 20 bits in 3 bytes clear the low
        // 12.
        const int unused = 32 - std::min (layout.validBits, 8 * n);
        if (unused > 0)
            v &= ~((std::uint32_t { 1 } << unused) - 1u);
        return static_cast<std::int32_t> (v);
    }

} // namespace

// Takes interleaved frames; bytes must hold frames whole frames. Null destinations are skipped,
// channels beyond numDestinations are dropped, and destinations beyond the file's channels are
// left untouched.
void decodeToInt32 (const PcmLayout& layout, const unsigned char* bytes, std::size_t frames,
                    std::int32_t* const* destinations, int numDestinations) noexcept
{
    const int channels = std::min (layout.channels, numDestinations);
    const auto frameBytes = static_cast<std::size_t> (layout.frameBytes());
    const int n = layout.containerBytes;

    // The usual files (little-endian signed 16-, 24- or 32-bit, every bit valid) in loops the
    // compiler can unroll: the same values sampleAsInt32 gives.
    const auto plain = [&]<int bytesPerSample> (std::integral_constant<int, bytesPerSample>)
    {
        for (int c = 0; c < channels; ++c)
            if (auto* d = destinations[c])
            {
                const unsigned char* p = bytes + static_cast<std::size_t> (c * bytesPerSample);
                for (std::size_t i = 0; i < frames; ++i, p += frameBytes)
                {
                    // Collected from the highest byte down and then moved to the top: bytes 01 02
                    // 03 give 0x030201, then 0x03020100.
                    std::uint32_t v = 0;
                    for (int b = bytesPerSample - 1; b >= 0; --b)
                        v = (v << 8) | p[b];
                    d[i] = static_cast<std::int32_t> (v << (32 - 8 * bytesPerSample));
                }
            }
    };
    // With every container bit valid there is no padding to clear and no sign to flip, which is
    // what lets the short loops skip those steps. Signed 8-bit samples meet the test but match no
    // case below and take the general loop.
    if (layout.encoding == Encoding::signedInt && ! layout.bigEndian && layout.validBits >= 8 * n)
    {
        if (n == 2)
            return plain (std::integral_constant<int, 2> {});
        if (n == 3)
            return plain (std::integral_constant<int, 3> {});
        if (n == 4)
            return plain (std::integral_constant<int, 4> {});
    }
    for (int c = 0; c < channels; ++c)
        if (auto* d = destinations[c])
            for (std::size_t i = 0; i < frames; ++i)
                d[i] = sampleAsInt32 (layout, bytes + i * frameBytes + static_cast<std::size_t> (c * n));
}

// Follows the same channel and null rules as decodeToInt32. Floating-point samples keep their own
// values without clamping, so levels beyond 1.0 survive here although decodeToInt32 limits them.
void decodeToFloat (const PcmLayout& layout, const unsigned char* bytes, std::size_t frames, float* const* destinations,
                    int numDestinations) noexcept
{
    const int channels = std::min (layout.channels, numDestinations);
    const auto frameBytes = static_cast<std::size_t> (layout.frameBytes());
    for (int c = 0; c < channels; ++c)
        if (auto* d = destinations[c])
            for (std::size_t i = 0; i < frames; ++i)
            {
                const auto* p = bytes + i * frameBytes + static_cast<std::size_t> (c * layout.containerBytes);
                // Integers go through the 2^31 scale, so 16-bit -32768 gives exactly -1.0. Up to
                // 24 bits the conversion is exact; wider samples round to float's 24-bit
                // precision, and the largest 32-bit value rounds up to 1.0.
                d[i] = layout.encoding == Encoding::floatingPoint
                           ? static_cast<float> (sampleAsDouble (layout, p))
                           : static_cast<float> (sampleAsInt32 (layout, p)) * (1.0f / 2147483648.0f);
            }
}

} // namespace vmcwm::audiofile
