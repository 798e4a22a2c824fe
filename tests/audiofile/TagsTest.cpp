// Tags and cover art read from files that FFmpeg and LAME tag, written into the renderer's WAV, FLAC
// and AIFF outputs, and checked twice: with our own reader and with ffprobe/ffmpeg, which share no
// code with TagLib. The audio is decoded before and after tagging to show that tagging never
// touches it. Fixtures are made here, in a temporary directory, from a quarter-second tone.

#include "Tags.h"

#include <gtest/gtest.h>

#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <numbers>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace vmcwm::audiofile;
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// A file that cannot be opened reads as an empty vector, without a failure. Tests that compare two
// results must therefore make sure that one of them is not empty.
Bytes readBytes (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return Bytes (std::istreambuf_iterator<char> (in), {});
}

// Replaces a file that already exists.
void writeBytes (const fs::path& path, const Bytes& bytes)
{
    std::ofstream out (path, std::ios::binary);
    out.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
}

// Makes one shell word. Inside single quotes just the quote itself is special, so it closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. A path converts to
// std::string on the way in.
std::string quote (const std::string& s)
{
    std::string q = "'";
    for (char ch : s)
        q += ch == '\'' ? std::string ("'\\''") : std::string (1, ch);
    return q + "'";
}

// Runs a shell command; returns its standard output, fails the test with its messages otherwise.
std::string run (const std::string& command)
{
    std::string out;
    // Standard error is merged in so that a tool's messages can be shown on failure. A command
    // whose output is parsed must therefore be kept quiet, as ffprobe is with -v error.
    FILE* pipe = popen ((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    // Reads until the pipe ends, before pclose: a command with more output than the pipe holds
    // would otherwise block.
    for (std::size_t n; (n = std::fread (buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append (buffer, n);
    // pclose returns a wait status, not an exit code, so the line below first asks whether the
    // command exited normally.
    const int status = pclose (pipe);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << command << "\n" << out;
    // A failed command does not stop the test: the caller gets what was printed and goes on.
    return out;
}

// -nostdin keeps FFmpeg from reading the terminal and -y from asking before it replaces a file;
// either could hang a test. The trailing space lets callers append arguments directly.
const std::string ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";

//==============================================================================
// Enough JSON for ffprobe's output: objects, arrays, strings; numbers and literals kept as text.

struct Json
{
    std::string text;
    std::map<std::string, Json> fields;
    std::vector<Json> items;

    // A missing key gives a shared empty value, so lookups can be chained: json["format"]["tags"]
    // on a file without tags simply has no fields.
    const Json& operator[] (const std::string& key) const
    {
        static const Json none;
        const auto it = fields.find (key);
        return it == fields.end() ? none : it->second;
    }
};

// A recursive descent parser with one cursor, `i`. Each function starts on the first character of
// its item and leaves the cursor just past the last one. It expects well-formed JSON and reports
// no errors.
class JsonParser
{
public:
    explicit JsonParser (const std::string& t) : s (t) {}

    Json value()
    {
        Json v;
        skipSpace();
        if (at ('{'))
        {
            ++i;
            // The comma operator skips white space before each test, so both an empty object and
            // the gap after a comma are handled. The length check ends the loop on text that stops
            // early.
            while (skipSpace(), ! at ('}') && i < s.size())
            {
                auto key = string();
                skipSpace();
                ++i; // ':'
                // Recursion handles nested values; it returns with the cursor behind the value,
                // ready for a comma or the closing brace.
                v.fields[key] = value();
                skipSpace();
                if (at (','))
                    ++i;
            }
            ++i;
        }
        else if (at ('['))
        {
            ++i;
            while (skipSpace(), ! at (']') && i < s.size())
            {
                v.items.push_back (value());
                skipSpace();
                if (at (','))
                    ++i;
            }
            ++i;
        }
        else if (at ('"'))
            v.text = string();
        else
            while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && ! std::isspace ((unsigned char)s[i]))
                v.text += s[i++];
        // For numbers, true, false and null, `text` now holds the characters up to the next
        // delimiter, which is why a flag is later compared with "1".
        return v;
    }

private:
    // False at the end of the text, so callers need no length check of their own.
    bool at (char ch) const { return i < s.size() && s[i] == ch; }
    void skipSpace()
    {
        // The cast matters for UTF-8: a byte above 0x7F is negative in a signed char, and isspace
        // is undefined for that.
        while (i < s.size() && std::isspace ((unsigned char)s[i]))
            ++i;
    }
    // Enters on the opening quote and leaves behind the closing one, with the escapes resolved.
    // Bytes of UTF-8 are copied as they are.
    std::string string()
    {
        std::string out;
        ++i; // '"'
        while (i < s.size() && s[i] != '"')
        {
            char ch = s[i++];
            if (ch != '\\')
            {
                out += ch;
                continue;
            }
            ch = s[i++];
            switch (ch)
            {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u':
            {
                // Four hex digits become one to three bytes of UTF-8: 00e9 (é) gives C3 A9, and
                // 2603 (☃) gives E2 98 83.
                const auto code = std::stoul (s.substr (i, 4), nullptr, 16);
                i += 4;
                if (code < 0x80)
                    out += static_cast<char> (code);
                else if (code < 0x800)
                {
                    out += static_cast<char> (0xC0 | (code >> 6));
                    out += static_cast<char> (0x80 | (code & 0x3F));
                }
                else
                {
                    out += static_cast<char> (0xE0 | (code >> 12));
                    out += static_cast<char> (0x80 | ((code >> 6) & 0x3F));
                    out += static_cast<char> (0x80 | (code & 0x3F));
                }
                break;
            }
            // A quote, a backslash and a slash stand for themselves after a backslash.
            default:
                out += ch;
            }
        }
        ++i;
        return out;
    }

    // A reference, so the text must outlive the parser. A temporary passed in the same expression
    // that calls value() lasts long enough, as in ffprobe() below.
    const std::string& s;
    std::size_t i = 0;
};

// Works byte by byte, which suits the ASCII keys it is given.
std::string lower (std::string s)
{
    for (auto& ch : s)
        ch = static_cast<char> (std::tolower ((unsigned char)ch));
    return s;
}

// What ffprobe reports of a file, cut down to what the tests compare. pictureCodec is that of the
// last picture found, so it is checked together with the count.
struct Probe
{
    std::map<std::string, std::string> tags; // format tags, keys lower-cased (FFmpeg's case varies by format)
    int attachedPictures = 0;
    std::string pictureCodec;
};

// Runs ffprobe and picks out the container's tags; tags of single streams are not collected. -v
// error keeps messages out of the JSON unless something goes wrong.
Probe ffprobe (const fs::path& file)
{
    const auto json = JsonParser (run ("ffprobe -v error -show_format -show_streams -of json " + quote (file))).value();
    Probe p;
    for (const auto& [key, value] : json["format"]["tags"].fields)
        p.tags[lower (key)] = value.text;
    // FFmpeg shows cover art as a video stream marked attached_pic; the audio stream is passed
    // over by this test.
    for (const auto& stream : json["streams"].items)
        if (stream["disposition"]["attached_pic"].text == "1")
        {
            ++p.attachedPictures;
            p.pictureCodec = stream["codec_name"].text;
        }
    return p;
}

// The attached picture's bytes as FFmpeg finds them, copied out unchanged.
Bytes ffmpegPicture (const fs::path& file)
{
    // The copy lands beside the file under another extension. That extension tells FFmpeg nothing,
    // so the output format is named with -f.
    const auto out = fs::path (file).replace_extension (".picture");
    run (ffmpeg + "-i " + quote (file) + " -an -map 0:v:0 -c:v copy -frames:v 1 -f image2 " + quote (out));
    return readBytes (out);
}

// The audio as FFmpeg decodes it, as 32-bit samples so that nothing is rounded.
Bytes decodedAudio (const fs::path& file)
{
    // A second call for the same file overwrites the first result, which is harmless because the
    // bytes are already in memory. -map 0:a leaves a cover picture's stream out.
    const auto out = fs::path (file).replace_extension (".pcm");
    run (ffmpeg + "-i " + quote (file) + " -map 0:a -c:a pcm_s32le -f s32le " + quote (out));
    return readBytes (out);
}

//==============================================================================
// RIFF chunks, walked independently of the code under test.

struct RiffChunk
{
    std::string id;
    std::size_t offset = 0; // of the body
    std::size_t size = 0;
};

std::uint32_t le32 (const Bytes& b, std::size_t at)
{
    // The top byte is widened before its shift: as a plain int, 0x80 or more shifted by 24 would
    // not fit. The caller makes sure that four bytes are there.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t> (b[at + 3]) << 24);
}

// The chunks of a plain RIFF WAVE file, which must tile it exactly (word-aligned, RIFF size right).
std::vector<RiffChunk> riffChunks (const Bytes& b)
{
    std::vector<RiffChunk> chunks;
    EXPECT_GE (b.size(), 12u);
    // The expectation above records the failure but does not stop, so this return keeps the reads
    // below inside the vector.
    if (b.size() < 12)
        return chunks;
    EXPECT_EQ (std::string (b.begin(), b.begin() + 4), "RIFF");
    // The RIFF size does not count its own field or the four characters before it, hence the 8.
    EXPECT_EQ (le32 (b, 4) + 8u, b.size()) << "RIFF size";
    std::size_t at = 12;
    // A chunk is listed only when its whole 8-byte header is in the file. Its body may still claim
    // more than there is; the final position then lies past the end, and the check after the loop
    // fails.
    while (at + 8 <= b.size())
    {
        RiffChunk c { std::string (b.begin() + static_cast<long> (at), b.begin() + static_cast<long> (at) + 4), at + 8,
                      le32 (b, at + 4) };
        chunks.push_back (c);
        // A body of odd size is followed by a pad byte that its size does not count: after 603
        // bytes the next chunk starts 604 further on.
        at = c.offset + c.size + (c.size & 1);
    }
    EXPECT_EQ (at, b.size()) << "chunks do not end at the file's end";
    return chunks;
}

// Returns the first chunk of that name, or nothing if there is none. Each call goes through
// riffChunks, so it also checks that the file's chunks are whole.
Bytes chunkBody (const Bytes& file, const std::string& id)
{
    for (const auto& c : riffChunks (file))
        if (c.id == id)
            return Bytes (file.begin() + static_cast<long> (c.offset),
                          file.begin() + static_cast<long> (c.offset + c.size));
    return {};
}

// A copy of a WAV file in which the chunks named are renamed "JUNK", so that ffprobe, which lets a
// LIST INFO chunk hide the ID3 chunk's text and a bext description stand for the comment, shows one.
fs::path wavShowing (const fs::path& wav, const std::vector<std::string>& hidden, const std::string& name)
{
    // Renaming in place leaves all sizes and offsets alone, so the copy is still a valid file. The
    // file given is not changed.
    auto bytes = readBytes (wav);
    // The chunk's name stands 8 bytes before its body. riffChunks returned a list of its own, so
    // changing the bytes during the loop does not disturb it.
    for (const auto& c : riffChunks (bytes))
        if (std::find (hidden.begin(), hidden.end(), c.id) != hidden.end())
            std::copy_n ("JUNK", 4, bytes.begin() + static_cast<long> (c.offset - 8));
    const auto out = wav.parent_path() / name;
    writeBytes (out, bytes);
    return out;
}

//==============================================================================

const fs::path& testDir()
{
    // Created on first use and then shared. The process number keeps runs side by side apart, and
    // the removal clears what an earlier process with the same number may have left.
    static const fs::path dir = []
    {
        const auto d = fs::temp_directory_path() / ("vmcwm-tags-test-" + std::to_string (getpid()));
        fs::remove_all (d);
        fs::create_directories (d);
        return d;
    }();
    return dir;
}

// A quarter second of a 440 Hz sine, 16-bit stereo at 44.1 kHz, as a plain WAV written here.
const fs::path& tone()
{
    // Made once, by the first test that asks. Writing the header by hand gives the other fixtures
    // a starting point without tags.
    static const fs::path file = []
    {
        // 4 bytes a frame make 44100 data bytes. The RIFF size adds 36 to that: "WAVE" (4), the
        // format chunk (8 + 16) and the data chunk's header (8).
        constexpr std::uint32_t frames = 11025, dataBytes = frames * 4;
        Bytes wav;
        const auto put = [&] (std::uint32_t v, int bytes)
        {
            for (int i = 0; i < bytes; ++i)
                wav.push_back (static_cast<unsigned char> (v >> (8 * i)));
        };
        const auto id = [&] (const char* s) { wav.insert (wav.end(), s, s + 4); };
        id ("RIFF");
        put (36 + dataBytes, 4);
        id ("WAVE");
        id ("fmt ");
        put (16, 4);
        put (1, 2); // PCM
        put (2, 2);
        put (44100, 4);
        put (44100 * 4, 4);
        put (4, 2);
        put (16, 2);
        id ("data");
        put (dataBytes, 4);
        for (std::uint32_t i = 0; i < frames; ++i)
        {
            // The peak of 16000 is about half of full scale. Both channels get the same sample.
            const auto sample = static_cast<std::int16_t> (16000 * std::sin (2 * std::numbers::pi * 440 * i / 44100.0));
            put (static_cast<std::uint16_t> (sample), 2);
            put (static_cast<std::uint16_t> (sample), 2);
        }
        const auto path = testDir() / "tone.wav";
        writeBytes (path, wav);
        return path;
    }();
    return file;
}

// A tiny picture made by FFmpeg on first use. Its exact bytes depend on the encoder, so tests
// compare against this file and not against bytes written down here.
const fs::path& png()
{
    static const fs::path file = []
    {
        const auto path = testDir() / "cover.png";
        run (ffmpeg + "-f lavfi -i color=c=red:s=16x16 -frames:v 1 " + quote (path));
        return path;
    }();
    return file;
}

// The second picture type, so that the MIME type and the codec name are tested with more than one
// value.
const fs::path& jpeg()
{
    static const fs::path file = []
    {
        const auto path = testDir() / "cover.jpg";
        run (ffmpeg + "-f lavfi -i color=c=blue:s=16x16 -frames:v 1 " + quote (path));
        return path;
    }();
    return file;
}

// Removes the whole directory once the tests have run. The shared fixtures in it are used across
// tests, so no single test may delete them.
class TagsEnvironment : public ::testing::Environment
{
public:
    void TearDown() override { fs::remove_all (testDir()); }
};
// The variable exists to make the call happen before main. GoogleTest takes ownership of the
// object and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment (new TagsEnvironment);

// Starts empty even when the name was used before, so a leftover file cannot make a test pass.
fs::path caseDir (const std::string& name)
{
    const auto dir = testDir() / name;
    fs::remove_all (dir);
    fs::create_directories (dir);
    return dir;
}

// What the fixtures carry when a format holds everything.
TagSet fullTags()
{
    // Accents, a Greek letter and a symbol outside Latin-1 show a wrong text encoding somewhere
    // along the way. No cover is set: a source or test that has one adds it.
    TagSet t;
    t.title = "Tïtle ☃";
    t.artist = "Ärtist";
    t.album = "Album Ω";
    t.albumArtist = "Album Ärtist";
    t.date = "2019-04-07";
    t.genre = "Jazz";
    t.comment = "A comment";
    t.isrc = "USRC17607839";
    t.track = 3;
    t.trackTotal = 12;
    t.disc = 1;
    t.discTotal = 2;
    // The order matters: the LAME and M4A sources take these by index. The names are in the form
    // the reader returns, and ITUNNORM's leading space must survive the trip.
    t.levelTags = { { "REPLAYGAIN_TRACK_GAIN", "-6.50 dB" },
                    { "REPLAYGAIN_TRACK_PEAK", "0.988235" },
                    { "ITUNNORM", " 00000100 00000200" } };
    return t;
}

Picture coverFrom (const fs::path& file, const std::string& mimeType, const std::string& description = {})
{
    return { mimeType, description, readBytes (file) };
}

// Turns a tag set into FFmpeg options, so the values written and the values expected come from one
// place. Empty texts get no option at all.
std::string ffmpegMetadata (const TagSet& t)
{
    std::string args;
    const auto add = [&] (const std::string& key, const std::string& value)
    {
        if (! value.empty())
            args += " -metadata " + quote (key + "=" + value);
    };
    add ("title", t.title);
    add ("artist", t.artist);
    add ("album", t.album);
    add ("album_artist", t.albumArtist);
    add ("date", t.date);
    add ("genre", t.genre);
    add ("comment", t.comment);
    add ("ISRC", t.isrc);
    // Track and disc are written in the "3/12" form. They are not tested for zero, so a cleared
    // disc number is passed on as "0/0".
    add ("track", std::to_string (t.track) + "/" + std::to_string (t.trackTotal));
    add ("disc", std::to_string (t.disc) + "/" + std::to_string (t.discTotal));
    // The mixed-case spelling goes into the file while ITUNNORM is expected back, so the reader
    // has to treat the two as one name.
    for (const auto& [name, value] : t.levelTags)
        add (name == "ITUNNORM" ? "iTunNORM" : name, value);
    return args;
}

// A FLAC PICTURE block, base64-coded as Ogg files carry their pictures (METADATA_BLOCK_PICTURE).
std::string pictureBlockBase64 (const Picture& p)
{
    // The fields follow in the order FLAC fixes: type, MIME type, description, four numbers about
    // the image, then the data. Each text and the data carry a 32-bit length before them, counted
    // in bytes and not in characters.
    Bytes block;
    const auto be32 = [&] (std::size_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            block.push_back (static_cast<unsigned char> (v >> shift));
    };
    be32 (3); // front cover
    be32 (p.mimeType.size());
    block.insert (block.end(), p.mimeType.begin(), p.mimeType.end());
    be32 (p.description.size());
    block.insert (block.end(), p.description.begin(), p.description.end());
    for (int i = 0; i < 4; ++i)
        be32 (0); // width, height, depth, colours: unknown
    be32 (p.data.size());
    block.insert (block.end(), p.data.begin(), p.data.end());

    static const char* const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Three bytes become four digits of 6 bits. A last group that is short is filled with zero
    // bits and marked with "=": a single byte 0x03 gives "Aw==".
    for (std::size_t i = 0; i < block.size(); i += 3)
    {
        const std::uint32_t n = (block[i] << 16) | (i + 1 < block.size() ? block[i + 1] << 8 : 0) |
                                (i + 2 < block.size() ? block[i + 2] : 0);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < block.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < block.size() ? digits[n & 63] : '=';
    }
    return out;
}

// Each source: how FFmpeg or LAME makes it, and what it then carries.
struct Source
{
    std::string name;
    std::function<TagSet()> expected;
    std::function<void (const fs::path& file, const TagSet& tags)> make;
};

// The list is built once and lives to the end, so references into it stay valid. Every command
// names its output format with -f or, for LAME, needs none, because the test calls the file
// source.bin.
const std::vector<Source>& sources()
{
    static const std::vector<Source> all {
        { "flac",
          []
          {
              auto t = fullTags();
              t.hasFrontCover = true;
              t.frontCover = coverFrom (png(), "image/png");
              return t;
          },
          [] (const fs::path& file, const TagSet& t)
          {
              // The second input is the cover: its stream is copied, not encoded again, so its
              // bytes can be compared later, and the disposition marks it as an attached picture.
              run (ffmpeg + "-i " + quote (tone()) + " -i " + quote (png()) +
                   " -map 0 -map 1 -c:v copy -disposition:v attached_pic" + ffmpegMetadata (t) + " -f flac " +
                   quote (file));
          } },
        // ID3v2.3 in UTF-16 with LAME's own frames: a year only, a picture of type "other", iTunNORM
        // in a COMM frame as iTunes writes it.
        { "mp3Lame",
          []
          {
              auto t = fullTags();
              t.date = "2019";
              t.hasFrontCover = true;
              t.frontCover = coverFrom (png(), "image/png");
              return t;
          },
          [] (const fs::path& file, const TagSet& t)
          {
              // The level tags are taken by position: gain, peak, iTunNORM. LAME gets the year,
              // track and disc as fixed text, which must agree with fullTags() and the date set
              // above.
              run ("lame --quiet --id3v2-utf16 --tt " + quote (t.title) + " --ta " + quote (t.artist) + " --tl " +
                   quote (t.album) + " --ty 2019 --tn 3/12 --tg " + quote (t.genre) + " --tc " + quote (t.comment) +
                   " --ti " + quote (png()) + " --tv " + quote ("TPE2=" + t.albumArtist) + " --tv TPOS=1/2 --tv " +
                   quote ("TSRC=" + t.isrc) + " --tv " + quote ("TXXX=REPLAYGAIN_TRACK_GAIN=" + t.levelTags[0].second) +
                   " --tv " + quote ("TXXX=REPLAYGAIN_TRACK_PEAK=" + t.levelTags[1].second) + " --tv " +
                   quote ("COMM=iTunNORM=" + t.levelTags[2].second) + " " + quote (tone()) + " " + quote (file));
          } },
        // ID3v2.4 as FFmpeg writes it: the comment and the ISRC in TXXX frames.
        { "mp3Ffmpeg",
          []
          {
              auto t = fullTags();
              t.hasFrontCover = true;
              t.frontCover = coverFrom (png(), "image/png");
              return t;
          },
          [] (const fs::path& file, const TagSet& t)
          {
              // Unlike the LAME source, this one keeps the full date, so the expected set needs
              // nothing but the cover added.
              run (ffmpeg + "-i " + quote (tone()) + " -i " + quote (png()) +
                   " -map 0 -map 1 -c:a libmp3lame -c:v copy -disposition:v attached_pic" + ffmpegMetadata (t) +
                   " -f mp3 " + quote (file));
          } },
        // FFmpeg writes the standard atoms and the cover; iTunes' free-form ones (which FFmpeg does
        // not write) are added with TagLib, iTunSMPB among them: gapless data, not a level tag.
        { "m4a",
          []
          {
              auto t = fullTags();
              t.hasFrontCover = true;
              t.frontCover = coverFrom (jpeg(), "image/jpeg");
              return t;
          },
          [] (const fs::path& file, const TagSet& t)
          {
              // "ipod" is FFmpeg's name for its M4A writer. It has to finish before TagLib opens
              // the file to add the rest.
              run (ffmpeg + "-i " + quote (tone()) + " -i " + quote (jpeg()) +
                   " -map 0 -map 1 -c:a aac -b:a 64k -c:v copy -disposition:v attached_pic" + ffmpegMetadata (t) +
                   " -f ipod " + quote (file));
              TagLib::MP4::File m4a (file.c_str());
              // A failed assertion leaves this lambda and not the test, which then goes on to
              // compare an incomplete file.
              ASSERT_TRUE (m4a.isValid());
              const auto add = [&] (const std::string& name, const std::string& value)
              {
                  // iTunes' own fields are stored under "----", a domain and a name, joined by
                  // colons.
                  m4a.tag()->setItem ("----:com.apple.iTunes:" + name,
                                      TagLib::StringList (TagLib::String (value, TagLib::String::UTF8)));
              };
              add ("ISRC", t.isrc);
              // Lower-case names here and upper-case ones in the expected set: the reader must
              // bring them to one form.
              add ("replaygain_track_gain", t.levelTags[0].second);
              add ("replaygain_track_peak", t.levelTags[1].second);
              add ("iTunNORM", t.levelTags[2].second);
              // This one is missing from the expected set, so a reader that took it for a level
              // tag would fail the comparison.
              add ("iTunSMPB", " 00000000 00000840 000001C0");
              ASSERT_TRUE (m4a.save());
          } },
        // RIFF INFO (no album artist, disc or level tags there) and a Broadcast Wave chunk.
        { "wavInfoBext",
          []
          {
              // What INFO cannot hold is taken out of the expectation. The bext chunk is added to
              // it by the test once the file exists, since its bytes are not known before.
              auto t = fullTags();
              t.albumArtist.clear();
              t.disc = t.discTotal = 0;
              t.levelTags.clear();
              return t;
          },
          [] (const fs::path& file, const TagSet& t)
          {
              auto info = t;
              info.levelTags.clear();
              // +bitexact keeps FFmpeg from adding data that varies between builds. The bext
              // description differs from the comment on purpose: a reader that mixed up the two
              // would be caught.
              run (ffmpeg + "-i " + quote (tone()) + " -fflags +bitexact -write_bext 1" + ffmpegMetadata (info) +
                   " -metadata description=" + quote ("A description in bext") + " -metadata originator=Clearweaver" +
                   " -metadata coding_history=" + quote ("A=PCM,F=44100,W=16,M=stereo") + " -f wav " + quote (file));
          } },
        { "opus",
          []
          {
              auto t = fullTags();
              t.hasFrontCover = true;
              // The description has a non-ASCII letter, so its length in bytes (6) differs from
              // its length in characters (5).
              t.frontCover = coverFrom (png(), "image/png", "Frönt");
              return t;
          },
          [] (const fs::path& file, const TagSet& t)
          {
              // An Ogg file has no picture stream here: the cover travels as text in a comment.
              // Base64 contains nothing the shell treats specially, so it needs no quoting.
              run (ffmpeg + "-i " + quote (tone()) + " -c:a libopus" + ffmpegMetadata (t) +
                   " -metadata METADATA_BLOCK_PICTURE=" + pictureBlockBase64 (t.frontCover) + " -f ogg " +
                   quote (file));
          } },
        { "vorbis",
          []
          {
              auto t = fullTags();
              t.hasFrontCover = true;
              t.frontCover = coverFrom (jpeg(), "image/jpeg");
              return t;
          },
          [] (const fs::path& file, const TagSet& t)
          {
              // The same route as for Opus, with a JPEG and an empty description.
              run (ffmpeg + "-i " + quote (tone()) + " -c:a libvorbis" + ffmpegMetadata (t) +
                   " -metadata METADATA_BLOCK_PICTURE=" + pictureBlockBase64 (t.frontCover) + " -f ogg " +
                   quote (file));
          } },
    };
    return all;
}

const Source& source (const std::string& name)
{
    for (const auto& s : sources())
        if (s.name == name)
            return s;
    // A misspelt name ends the test with this message, since GoogleTest reports an exception as a
    // failure.
    throw std::runtime_error ("no source " + name);
}

// Takes its list by value and returns it in order, because formats may give level tags back in
// another order than they were written.
std::vector<std::pair<std::string, std::string>> sorted (std::vector<std::pair<std::string, std::string>> v)
{
    std::sort (v.begin(), v.end());
    return v;
}

void expectSameTags (const TagSet& actual, const TagSet& expected, const std::string& where)
{
    // Adds `where` to each failure below: a round trip calls this twice, once for the source and
    // once for the output.
    SCOPED_TRACE (where);
    EXPECT_EQ (actual.title, expected.title);
    EXPECT_EQ (actual.artist, expected.artist);
    EXPECT_EQ (actual.album, expected.album);
    EXPECT_EQ (actual.albumArtist, expected.albumArtist);
    EXPECT_EQ (actual.date, expected.date);
    EXPECT_EQ (actual.genre, expected.genre);
    EXPECT_EQ (actual.comment, expected.comment);
    EXPECT_EQ (actual.isrc, expected.isrc);
    EXPECT_EQ (actual.track, expected.track);
    EXPECT_EQ (actual.trackTotal, expected.trackTotal);
    EXPECT_EQ (actual.disc, expected.disc);
    EXPECT_EQ (actual.discTotal, expected.discTotal);
    EXPECT_EQ (sorted (actual.levelTags), sorted (expected.levelTags));
    EXPECT_EQ (actual.hasFrontCover, expected.hasFrontCover);
    EXPECT_EQ (actual.frontCover.mimeType, expected.frontCover.mimeType);
    EXPECT_EQ (actual.frontCover.description, expected.frontCover.description);
    // Compared inside EXPECT_TRUE so that a failure gives the two sizes and not a dump of the
    // picture.
    EXPECT_TRUE (actual.frontCover.data == expected.frontCover.data)
        << "picture of " << actual.frontCover.data.size() << " bytes, " << expected.frontCover.data.size()
        << " expected";
    // Empty on both sides for every source without a bext chunk, so an invented one is noticed
    // too.
    EXPECT_TRUE (actual.bext == expected.bext) << "bext of " << actual.bext.size() << " bytes";
}

//------------------------------------------------------------------------------
// What ffprobe must show of a tag set written into each target. FFmpeg names fields by format:
// ID3 frames and INFO chunks map to its generic names, Vorbis comments keep theirs.

using Fields = std::vector<std::pair<std::string, std::string>>;

// ID3 keeps number and total in one text, "3/12", and FFmpeg shows the ISRC under its frame name.
// Keys are lower case because ffprobe() makes them so.
Fields id3Fields (const TagSet& t, bool withLevelTags)
{
    Fields f { { "title", t.title },
               { "artist", t.artist },
               { "album", t.album },
               { "album_artist", t.albumArtist },
               { "date", t.date },
               { "genre", t.genre },
               { "comment", t.comment },
               { "tsrc", t.isrc },
               { "track", std::to_string (t.track) + "/" + std::to_string (t.trackTotal) } };
    // A missing disc must be left out here: it would read "0/0", which expectProbeShows does not
    // take for an absent value.
    if (t.disc > 0)
        f.emplace_back ("disc", std::to_string (t.disc) + "/" + std::to_string (t.discTotal));
    if (withLevelTags)
        for (const auto& [name, value] : t.levelTags)
            f.emplace_back (name == "ITUNNORM" ? "itunnorm" : lower (name), value);
    return f;
}

// Totals are fields of their own in Vorbis comments. A missing number becomes "0", which
// expectProbeShows skips, so no test for it is needed here.
Fields vorbisFields (const TagSet& t, bool withLevelTags)
{
    Fields f { { "title", t.title },
               { "artist", t.artist },
               { "album", t.album },
               { "album_artist", t.albumArtist },
               { "date", t.date },
               { "genre", t.genre },
               { "comment", t.comment },
               { "isrc", t.isrc },
               { "track", std::to_string (t.track) },
               { "tracktotal", std::to_string (t.trackTotal) },
               { "disc", std::to_string (t.disc) },
               { "disctotal", std::to_string (t.discTotal) } };
    if (withLevelTags)
        for (const auto& [name, value] : t.levelTags)
            f.emplace_back (lower (name), value);
    return f;
}

// The short list is what INFO can carry: the track without its total, and no album artist, disc or
// level tags.
Fields infoFields (const TagSet& t)
{
    return {
        { "title", t.title }, { "artist", t.artist },   { "album", t.album }, { "date", t.date },
        { "genre", t.genre }, { "comment", t.comment }, { "isrc", t.isrc },   { "track", std::to_string (t.track) }
    };
}

// Checks in one direction: the fields listed must be there with these values, while further tags
// that FFmpeg shows, such as an encoder name, are allowed.
void expectProbeShows (const Probe& probe, const Fields& fields, const std::string& where)
{
    SCOPED_TRACE (where);
    for (const auto& [key, value] : fields)
    {
        // An empty text or a "0" stands for a value the tag set does not have.
        if (value.empty() || value == "0")
            continue;
        const auto it = probe.tags.find (key);
        // The second half is evaluated only for a key that was found, so the end iterator is not
        // dereferenced.
        EXPECT_TRUE (it != probe.tags.end() && it->second == value)
            << key << " is " << (it == probe.tags.end() ? std::string ("missing") : "\"" + it->second + "\"")
            << ", expected \"" << value << "\"";
    }
}

// Relies on the lower-case keys of ffprobe(). It finds any one of the level tags, so false means
// that none is left.
bool probeHasLevelTags (const Probe& p)
{
    return std::any_of (p.tags.begin(), p.tags.end(),
                        [] (const auto& kv) { return kv.first.starts_with ("replaygain") || kv.first == "itunnorm"; });
}

// Makes the untagged output that writeTags changes in place. -map_metadata -1 and +bitexact keep
// FFmpeg's own tags out, so what is read back later was put there by writeTags. The file name's
// extension selects the format.
fs::path makeTarget (const fs::path& dir, TagTarget target)
{
    const char* name = target == TagTarget::wav ? "out.wav" : target == TagTarget::flac ? "out.flac" : "out.aiff";
    // Tells FFmpeg's AIFF writer to add no ID3 tag of its own.
    const char* options = target == TagTarget::aiff ? " -write_id3v2 0" : "";
    const auto file = dir / name;
    run (ffmpeg + "-i " + quote (tone()) + " -fflags +bitexact -map_metadata -1" + options + " " + quote (file));
    return file;
}

std::string targetName (TagTarget t) { return t == TagTarget::wav ? "wav" : t == TagTarget::flac ? "flac" : "aiff"; }

//==============================================================================

struct RoundTrip
{
    std::string source;
    TagTarget target;
};

void PrintTo (const RoundTrip& r, std::ostream* os) { *os << r.source << " to " << targetName (r.target); }

class TagRoundTrip : public ::testing::TestWithParam<RoundTrip>
{
};

// A tagged file is read (under a name that says nothing of its format), its tags written into a
// fresh output, and that output read back by us and by FFmpeg: every field and the picture's bytes
// arrive, and the decoded audio is what it was before tagging.
TEST_P (TagRoundTrip, EveryFieldAndThePictureArriveAndTheAudioIsUntouched)
{
    const auto& [sourceName, target] = GetParam();
    const auto& src = source (sourceName);
    const auto dir = caseDir (sourceName + "-to-" + targetName (target));
    const auto sourceFile = dir / "source.bin";
    // Not const, because the bext bytes can be added only after the file is made.
    auto expected = src.expected();
    src.make (sourceFile, expected);
    // The expectation comes from the test's own chunk walk, not from the reader being tested.
    if (sourceName == "wavInfoBext")
        expected.bext = chunkBody (readBytes (sourceFile), "bext");

    const auto read = readTags (sourceFile.string());
    // The message is built only when the expectation fails, which is when there is a first warning
    // to show.
    EXPECT_TRUE (read.warnings.empty()) << read.warnings.front();
    expectSameTags (read.tags, expected, "the source, read by us");

    const auto out = makeTarget (dir, target);
    // Both copies must be taken before writeTags, which changes this very file.
    const auto audioBefore = decodedAudio (out);
    const auto fileBefore = readBytes (out);
    // Two failed decodes would both be empty and compare as equal, so this one has to hold
    // something.
    ASSERT_FALSE (audioBefore.empty());

    // What was read is passed on, not what was expected: this is the path a real conversion takes.
    const auto written = writeTags (out.string(), target, read.tags, true);
    EXPECT_TRUE (written.warnings.empty()) << written.warnings.front();
    EXPECT_FALSE (written.levelTagsDropped);

    const auto back = readTags (out.string());
    EXPECT_TRUE (back.warnings.empty()) << back.warnings.front();
    // The same expectation as for the source, so neither half of the trip may lose or alter a
    // field.
    expectSameTags (back.tags, expected, "the output, read by us");

    EXPECT_TRUE (decodedAudio (out) == audioBefore) << "the decoded audio changed";

    const auto probe = ffprobe (out);
    switch (target)
    {
    case TagTarget::flac:
        expectProbeShows (probe, vorbisFields (expected, true), "ffprobe on FLAC");
        break;
    case TagTarget::aiff:
        expectProbeShows (probe, id3Fields (expected, true), "ffprobe on AIFF's ID3");
        break;
    case TagTarget::wav:
    {
        // For WAV the stored samples are compared too, byte for byte, besides the decoded ones.
        const auto bytes = readBytes (out);
        EXPECT_TRUE (chunkBody (bytes, "data") == chunkBody (fileBefore, "data")) << "the data chunk changed";
        // A tagged WAV carries its texts twice, in LIST INFO and in an ID3 chunk. Hiding one at a
        // time proves that each is complete by itself.
        expectProbeShows (ffprobe (wavShowing (out, { "ID3 ", "id3 ", "bext" }, "info.wav")), infoFields (expected),
                          "ffprobe on WAV's LIST INFO");
        expectProbeShows (ffprobe (wavShowing (out, { "LIST", "bext" }, "id3.wav")), id3Fields (expected, true),
                          "ffprobe on WAV's ID3 chunk");
        // Also holds for a source without bext: the expected bytes are then empty, and so is the
        // body of a chunk that is not there.
        EXPECT_TRUE (chunkBody (bytes, "bext") == expected.bext) << "the bext chunk differs";
        if (! expected.bext.empty())
        {
            // FFmpeg's reading of the bext fields, on the source and on the output.
            const auto before = ffprobe (sourceFile).tags, after = probe.tags;
            // The source must have all three keys, since at() throws otherwise; a key missing from
            // the output just shows as "missing".
            for (const char* key : { "encoded_by", "coding_history", "time_reference" })
                EXPECT_EQ (after.count (key) ? after.at (key) : "missing", before.at (key)) << key;
        }
        break;
    }
    }

    if (expected.hasFrontCover)
    {
        EXPECT_EQ (probe.attachedPictures, 1);
        // FFmpeg calls the codec of a JPEG picture "mjpeg".
        EXPECT_EQ (probe.pictureCodec, expected.frontCover.mimeType == "image/png" ? "png" : "mjpeg");
        EXPECT_TRUE (ffmpegPicture (out) == expected.frontCover.data) << "FFmpeg's copy of the picture differs";
    }
    else
        EXPECT_EQ (probe.attachedPictures, 0);
}

// Each source is used once and each target at least twice. The source with a bext chunk goes to
// WAV, the one target that takes it.
INSTANTIATE_TEST_SUITE_P (
    Formats, TagRoundTrip,
    ::testing::Values (RoundTrip { "flac", TagTarget::flac }, RoundTrip { "mp3Lame", TagTarget::wav },
                       RoundTrip { "mp3Ffmpeg", TagTarget::flac }, RoundTrip { "m4a", TagTarget::flac },
                       RoundTrip { "wavInfoBext", TagTarget::wav }, RoundTrip { "opus", TagTarget::aiff },
                       RoundTrip { "vorbis", TagTarget::aiff }),
    [] (const auto& p) { return p.param.source + "To" + targetName (p.param.target); });

//------------------------------------------------------------------------------

class LevelTags : public ::testing::TestWithParam<std::tuple<TagTarget, bool>>
{
};

// Level tags describe the level the file had: a run that changes it leaves them out, and says so.
TEST_P (LevelTags, AreWrittenOnlyWhenKept)
{
    // `keep` is the caller's word that the level is unchanged. It is passed straight to writeTags,
    // and the report must be its opposite, because there are level tags to lose.
    const auto [target, keep] = GetParam();
    const auto dir = caseDir ("level-" + targetName (target) + (keep ? "-kept" : "-dropped"));
    const auto out = makeTarget (dir, target);
    const auto tags = fullTags();

    const auto written = writeTags (out.string(), target, tags, keep);
    EXPECT_EQ (written.levelTagsDropped, ! keep);
    EXPECT_TRUE (written.warnings.empty());

    const auto back = readTags (out.string()).tags;
    // With keep false, nothing may be left of them; a partly cleaned list fails as well.
    EXPECT_EQ (sorted (back.levelTags), keep ? sorted (tags.levelTags) : Fields {});
    EXPECT_EQ (back.title, tags.title) << "the other tags are written either way";

    // LIST is hidden because INFO has no level tags and would cover up the ID3 chunk that does.
    const auto probed = ffprobe (target == TagTarget::wav ? wavShowing (out, { "LIST" }, "id3.wav") : out);
    EXPECT_EQ (probeHasLevelTags (probed), keep);
    EXPECT_EQ (probed.tags.count ("title"), 1u);
}

// Three targets with both answers make six tests.
INSTANTIATE_TEST_SUITE_P (Targets, LevelTags,
                          ::testing::Combine (::testing::Values (TagTarget::wav, TagTarget::flac, TagTarget::aiff),
                                              ::testing::Bool()),
                          [] (const auto& p) {
                              return targetName (std::get<0> (p.param)) + (std::get<1> (p.param) ? "Kept" : "Dropped");
                          });

TEST (TagsLevel, NothingIsReportedDroppedWhenThereWereNone)
{
    // Level tags are not kept here, but there are none: the report must speak of a real loss and
    // not just repeat the argument.
    const auto out = makeTarget (caseDir ("level-none"), TagTarget::flac);
    auto tags = fullTags();
    tags.levelTags.clear();
    EXPECT_FALSE (writeTags (out.string(), TagTarget::flac, tags, false).levelTagsDropped);
}

//------------------------------------------------------------------------------

// A PNG's first bytes, then zeros to 17 MB: larger than any real cover.
Bytes bigPicture()
{
    auto big = readBytes (png());
    // The limit plus 1 MB. The real PNG start stays in front, so the data still looks like a
    // picture to the tools.
    big.resize (maximumPictureBytes + (1u << 20), 0);
    return big;
}

TEST (TagsPicture, OneOverTheLimitIsSkippedWithAWarningWhenRead)
{
    const auto dir = caseDir ("big-read");
    writeBytes (dir / "big.png", bigPicture());
    const auto mp3 = dir / "big.mp3";
    run ("lame --quiet --tt Big --ti " + quote (dir / "big.png") + " " + quote (tone()) + " " + quote (mp3));
    // Makes sure that LAME really stored the picture; if it had refused, the missing cover below
    // would prove nothing.
    ASSERT_GT (fs::file_size (mp3), maximumPictureBytes);

    const auto read = readTags (mp3.string());
    EXPECT_EQ (read.tags.title, "Big") << "the rest of the tag is read";
    EXPECT_FALSE (read.tags.hasFrontCover);
    EXPECT_TRUE (read.tags.frontCover.data.empty());
    // An assertion, so that the next line does not index an empty list.
    ASSERT_EQ (read.warnings.size(), 1u);
    EXPECT_NE (read.warnings[0].find ("larger than 16"), std::string::npos) << read.warnings[0];
}

TEST (TagsPicture, OneOverTheLimitIsSkippedWithAWarningWhenWritten)
{
    const auto out = makeTarget (caseDir ("big-write"), TagTarget::flac);
    auto tags = fullTags();
    tags.hasFrontCover = true;
    // The oversized picture is put into the tag set directly, which tests the writer's own limit
    // without help from the reader's.
    tags.frontCover = { "image/png", {}, bigPicture() };

    const auto written = writeTags (out.string(), TagTarget::flac, tags, true);
    ASSERT_EQ (written.warnings.size(), 1u);
    EXPECT_NE (written.warnings[0].find ("front cover"), std::string::npos) << written.warnings[0];
    // An output under 1 MB shows that no part of the 17 MB picture got in, while the other tags
    // did.
    EXPECT_LT (fs::file_size (out), 1u << 20);
    const auto probe = ffprobe (out);
    EXPECT_EQ (probe.attachedPictures, 0);
    EXPECT_EQ (probe.tags.at ("title"), tags.title);
}

//------------------------------------------------------------------------------

struct Untagged
{
    std::string name;
    std::string command; // makes `file`
};

void PrintTo (const Untagged& u, std::ostream* os) { *os << u.name; }

class TagsUntagged : public ::testing::TestWithParam<Untagged>
{
};

// Files FFmpeg and LAME write without tags (beyond their encoder's name) read as an empty set,
// without a warning.
TEST_P (TagsUntagged, ReadAsAnEmptySet)
{
    const auto dir = caseDir ("untagged-" + GetParam().name);
    auto command = GetParam().command;
    // Each placeholder must occur in the command, since replace throws when find returns npos.
    // Only its first occurrence is replaced.
    for (const auto& [key, value] :
         { std::pair<std::string, std::string> { "$tone", quote (tone()) }, { "$file", quote (dir / "file") } })
        command.replace (command.find (key), key.size(), value);
    run (command);
    // The file has no extension, so its format must be told from its content.
    const auto read = readTags ((dir / "file").string());
    EXPECT_TRUE (read.tags.empty());
    EXPECT_TRUE (read.warnings.empty()) << read.warnings.front();
}

// Must stay below the definition of `ffmpeg`: globals in one file are initialised in order, and
// this one copies it.
const std::string plain = ffmpeg + "-i $tone -fflags +bitexact -map_metadata -1 ";
INSTANTIATE_TEST_SUITE_P (Formats, TagsUntagged,
                          ::testing::Values (Untagged { "wav", plain + "-f wav $file" },
                                             Untagged { "flac", plain + "-f flac $file" },
                                             Untagged { "aiff", plain + "-f aiff $file" },
                                             Untagged { "m4a", plain + "-c:a aac -f ipod $file" },
                                             Untagged { "opus", plain + "-c:a libopus -f ogg $file" },
                                             Untagged { "mp3", "lame --quiet $tone $file" }),
                          [] (const auto& p) { return p.param.name; });

// ID3v1, LAME's alone here: 30 characters a field, a year, a track number.
TEST (TagsRead, AnMp3WithOnlyId3v1IsRead)
{
    const auto mp3 = caseDir ("id3v1") / "v1.mp3";
    run ("lame --quiet --id3v1-only --tt Title --ta Artist --ty 1999 --tn 7 --tg Jazz " + quote (tone()) + " " +
         quote (mp3));
    // ID3v1 stores the genre as a number, so getting "Jazz" back means that it was looked up in
    // the list of genres.
    const auto t = readTags (mp3.string()).tags;
    EXPECT_EQ (t.title, "Title");
    EXPECT_EQ (t.artist, "Artist");
    EXPECT_EQ (t.date, "1999");
    EXPECT_EQ (t.track, 7);
    EXPECT_EQ (t.genre, "Jazz");
}

// A reader that cannot help is no error to its caller: both inputs give an empty set. The thousand
// letters have no signature of a known format.
TEST (TagsUntagged, AMissingFileOrOneOfNoKnownFormatReadsAsAnEmptySet)
{
    EXPECT_TRUE (readTags ((testDir() / "no such file").string()).tags.empty());
    const auto dir = caseDir ("unknown");
    writeBytes (dir / "text", Bytes (1000, 'x'));
    const auto read = readTags ((dir / "text").string());
    EXPECT_TRUE (read.tags.empty());
    EXPECT_TRUE (read.warnings.empty());
}

//------------------------------------------------------------------------------

// What a target cannot hold is named in a warning, and the file keeps its audio.
TEST (TagsWrite, BextGoesOnlyIntoWavAndIsNamedWhereItCannotGo)
{
    auto tags = fullTags();
    // 602 bytes is the fixed part of a bext chunk, without any coding history. The description is
    // its first field.
    tags.bext.assign (602, 0);
    std::copy_n ("A description", 13, tags.bext.begin());
    for (const auto target : { TagTarget::flac, TagTarget::aiff })
    {
        const auto out = makeTarget (caseDir ("bext-" + targetName (target)), target);
        const auto audio = decodedAudio (out);
        const auto written = writeTags (out.string(), target, tags, true);
        // Exactly one warning: the other tags were accepted, which reading the title back
        // confirms.
        ASSERT_EQ (written.warnings.size(), 1u);
        EXPECT_TRUE (written.warnings[0].starts_with ("bext")) << written.warnings[0];
        EXPECT_EQ (readTags (out.string()).tags.title, tags.title);
        EXPECT_TRUE (decodedAudio (out) == audio);
    }
}

// An odd-sized data chunk (8-bit mono, an odd number of frames) and an odd-sized bext: each keeps
// its pad byte, and the chunks still tile the file exactly.
TEST (TagsWrite, OddSizedChunksKeepTheirPadBytes)
{
    const auto out = caseDir ("odd-wav") / "out.wav";
    // One byte a frame and 11025 frames give a data chunk of odd size.
    run (ffmpeg + "-i " + quote (tone()) + " -ac 1 -c:a pcm_u8 -fflags +bitexact -map_metadata -1 " + quote (out));
    const auto before = readBytes (out);
    // Checks the premise: with an even size the test would pass without touching the padding.
    ASSERT_EQ (chunkBody (before, "data").size() % 2, 1u);
    auto tags = fullTags();
    // 603 bytes, the fixed part and one byte of history, make the second odd chunk.
    tags.bext.assign (603, 'b');
    tags.hasFrontCover = true;
    tags.frontCover = coverFrom (png(), "image/png");

    EXPECT_TRUE (writeTags (out.string(), TagTarget::wav, tags, true).warnings.empty());
    const auto after = readBytes (out);
    // chunkBody walks all chunks, so a lost or doubled pad byte also fails its checks of the
    // file's size and end.
    EXPECT_TRUE (chunkBody (after, "data") == chunkBody (before, "data"));
    EXPECT_TRUE (chunkBody (after, "bext") == tags.bext);
    const auto back = readTags (out.string()).tags;
    EXPECT_EQ (back.title, tags.title);
    EXPECT_TRUE (back.frontCover.data == tags.frontCover.data);
    EXPECT_EQ (ffprobe (out).attachedPictures, 1);
}

// TagLib does not write RF64 files; the file is left exactly as it was, and the warning says so.
TEST (TagsWrite, AnRf64WavIsLeftAsItWasWithAWarning)
{
    const auto dir = caseDir ("rf64");
    const auto out = dir / "out.wav";
    // "-rf64 always" forces the format on a file far too small to need it.
    run (ffmpeg + "-i " + quote (tone()) + " -fflags +bitexact -map_metadata -1 -rf64 always " + quote (out));
    const auto before = readBytes (out);
    auto tags = fullTags();
    tags.bext.assign (602, 1);
    const auto written = writeTags (out.string(), TagTarget::wav, tags, true);
    // Tags and a bext chunk are both turned away, yet one warning covers them.
    ASSERT_EQ (written.warnings.size(), 1u);
    EXPECT_NE (written.warnings[0].find ("RF64"), std::string::npos);
    // The whole file is compared, so a change made before giving up would show.
    EXPECT_TRUE (readBytes (out) == before);
}

// A WAV within a megabyte or so of 4 GB cannot take the tags without its 32-bit sizes overflowing.
TEST (TagsWrite, AWavNear4GbIsLeftAsItWasWithAWarning)
{
    const auto out = makeTarget (caseDir ("near-4gb"), TagTarget::wav);
    // This is the entire small file, tone included, kept to check that the start does not change.
    const auto header = readBytes (out);
    // 4294966295 bytes, leaving 1000 below the 32-bit limit: less than the tags need. The sizes in
    // the file's own header stay those of the short tone.
    fs::resize_file (out, 0xFFFFFFFFu - 1000); // sparse: no disk space is used
    const auto written = writeTags (out.string(), TagTarget::wav, fullTags(), true);
    ASSERT_EQ (written.warnings.size(), 1u);
    EXPECT_NE (written.warnings[0].find ("4 GB"), std::string::npos) << written.warnings[0];
    EXPECT_EQ (fs::file_size (out), 0xFFFFFFFFu - 1000);
    // Only the original stretch is read back; together with the size check that avoids reading 4
    // GB.
    std::ifstream in (out, std::ios::binary);
    Bytes start (header.size());
    in.read (reinterpret_cast<char*> (start.data()), static_cast<std::streamsize> (start.size()));
    EXPECT_TRUE (start == header);
    // Removed at once and not left until the end, because a tool that copies or reads the
    // directory would see its full apparent size.
    fs::remove (out);
}

// The bext chunk of an RF64 file, whose sizes may sit in its ds64 chunk, is read too.
TEST (TagsRead, AnRf64WavsBextIsRead)
{
    const auto dir = caseDir ("rf64-bext");
    const auto file = dir / "in.wav";
    run (ffmpeg + "-i " + quote (tone()) + " -fflags +bitexact -rf64 always -write_bext 1 -metadata " +
         "description=Described -metadata title=Titled " + quote (file));
    const auto read = readTags (file.string());
    // 602 bytes again: no coding history was given. The assertion also guards the range taken on
    // the next line.
    ASSERT_EQ (read.tags.bext.size(), 602u);
    EXPECT_EQ (std::string (read.tags.bext.begin(), read.tags.bext.begin() + 9), "Described");
    EXPECT_EQ (read.tags.title, "Titled");
}

//------------------------------------------------------------------------------
// Files built byte by byte: hostile ones, which must read without crashing, holding memory to the
// size of what the file really contains, and say what they skipped; and rarer honest ones (an APE
// tag, Latin-1 INFO text) that no tool here writes.

Bytes syncsafe (std::uint32_t n)
{
    return { static_cast<unsigned char> ((n >> 21) & 0x7F), static_cast<unsigned char> ((n >> 14) & 0x7F),
             static_cast<unsigned char> ((n >> 7) & 0x7F), static_cast<unsigned char> (n & 0x7F) };
}

// Lets the cases below write a file as a sum of its parts. The left side is taken by value, so a
// chain of temporaries keeps extending one vector.
Bytes operator+ (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

Bytes text (const std::string& s) { return Bytes (s.begin(), s.end()); }

// A version 2.4 tag without flags. Its size counts the frames and not the 10-byte header.
Bytes id3Tag (const Bytes& frames)
{
    return text ("ID3") + Bytes { 4, 0, 0 } + syncsafe (static_cast<std::uint32_t> (frames.size())) + frames;
}

// The body is the prefix, the encoding byte 3 for UTF-8, and the text. The size covers the prefix
// too, which is where the extra data required by some flags goes.
Bytes id3TextFrame (const std::string& id, const std::string& value, unsigned char flags = 0, const Bytes& prefix = {})
{
    const auto body = prefix + Bytes { 3 } + text (value);
    return text (id) + syncsafe (static_cast<std::uint32_t> (body.size())) + Bytes { 0, flags } + body;
}

// One frame of silence-like zeros, 417 bytes with its header: 144 * 128000 / 44100 rounded down,
// the length at 128 kbit/s and 44.1 kHz. It gives a tag some MP3 audio to stand beside.
Bytes mpegFrames() { return Bytes { 0xFF, 0xFB, 0x90, 0x00 } + Bytes (413, 0); }

// `file` is a function so that a large case is built only when its own test runs.
struct ByHandFile
{
    std::string name;
    std::function<Bytes()> file;
    std::string title;   // what is still read
    std::string warning; // found in the one warning expected; empty for none
};

void PrintTo (const ByHandFile& h, std::ostream* os) { *os << h.name; }

class TagsByHand : public ::testing::TestWithParam<ByHandFile>
{
};

TEST_P (TagsByHand, ReadsWhatItCanAndSaysWhatItSkipped)
{
    const auto bytes = GetParam().file();
    // The overload that reads from memory, so no temporary file is needed. The format has to be
    // found from the bytes alone.
    const auto read = readTags (bytes.data(), bytes.size());
    EXPECT_EQ (read.tags.title, GetParam().title);
    if (GetParam().warning.empty())
        EXPECT_TRUE (read.warnings.empty()) << read.warnings.front();
    else
    {
        // One warning and no more, even where several things in the file are wrong.
        ASSERT_EQ (read.warnings.size(), 1u);
        EXPECT_NE (read.warnings[0].find (GetParam().warning), std::string::npos) << read.warnings[0];
    }
}

Bytes be32 (std::uint32_t v)
{
    return { static_cast<unsigned char> (v >> 24), static_cast<unsigned char> (v >> 16),
             static_cast<unsigned char> (v >> 8), static_cast<unsigned char> (v) };
}

// Writes four bytes where le32 above reads them.
Bytes le32Bytes (std::uint32_t v)
{
    return { static_cast<unsigned char> (v), static_cast<unsigned char> (v >> 8), static_cast<unsigned char> (v >> 16),
             static_cast<unsigned char> (v >> 24) };
}

INSTANTIATE_TEST_SUITE_P (
    Files, TagsByHand,
    ::testing::Values (
        // A frame marked compressed, which TagLib would inflate without limit, and a plain one after it.
        ByHandFile { "compressedFrame",
                     []
                     {
                         // 0x08 marks the frame as compressed and 0x01 says that its unpacked size
                         // comes first: 64 MB, with 64 zero bytes behind it. Finding "After" shows
                         // that one frame is skipped and not the whole tag.
                         const auto compressed =
                             id3TextFrame ("TPE1", "", 0x08 | 0x01, syncsafe (64u << 20) + Bytes (64, 0));
                         return id3Tag (compressed + id3TextFrame ("TIT2", "After")) + mpegFrames();
                     },
                     "After", "compressed" },
        // A tag header claiming 256 MB in a file of a few hundred bytes.
        ByHandFile { "id3ClaimsMoreThanTheFile",
                     []
                     {
                         auto tag = id3Tag (id3TextFrame ("TIT2", "Short"));
                         // The size stands at bytes 6 to 9 of the header. The largest possible one
                         // replaces the true one, while the frame inside stays valid and must
                         // still be read.
                         std::copy_n (syncsafe (0x0FFFFFFF).begin(), 4, tag.begin() + 6);
                         return tag + mpegFrames();
                     },
                     "Short", "" },
        // A picture frame claiming 200 MB of which the file holds a few bytes.
        ByHandFile { "pictureClaimsGigabytes",
                     []
                     {
                         // Built by hand, since id3TextFrame would write the true size. After the
                         // false one come two flag bytes and the encoding, the MIME type with its
                         // end, the type 3 for a front cover and an empty description.
                         const auto picture = text ("APIC") + syncsafe (200u << 20) + Bytes { 0, 0, 0 } +
                                              text ("image/png") + Bytes { 0, 3, 0 } + text ("\x89PNG");
                         // The title comes first, so it can be read before the frame that
                         // overruns.
                         return id3Tag (id3TextFrame ("TIT2", "Before") + picture) + mpegFrames();
                     },
                     "Before", "" },
        // MP4 atoms nested 100 000 deep would overflow TagLib's recursion.
        ByHandFile { "mp4NestedDeep",
                     []
                     {
                         // The file type atom makes this an MP4 at first sight: 16 bytes for the
                         // header, the brand and a version.
                         auto file = be32 (16) + text ("ftypM4A ") + be32 (0);
                         constexpr std::uint32_t depth = 100000;
                         for (std::uint32_t i = 0; i < depth; ++i)
                         {
                             // An atom's size includes what is nested in it, so each is 8 less
                             // than the one around it: 800000 for the outermost, 8 for the
                             // innermost.
                             const auto header = be32 (8 * (depth - i)) + text ("moov");
                             // Inserted in place, because operator+ would copy the growing file on
                             // each of the 100000 rounds.
                             file.insert (file.end(), header.begin(), header.end());
                         }
                         return file;
                     },
                     "", "MP4 atoms" },
        // A WAV whose LIST chunk claims 4 GB, and an INFO list whose entry runs past its chunk.
        ByHandFile { "wavChunkClaimsGigabytes",
                     []
                     {
                         // The entry inside is sound, but the chunk around it is not believable,
                         // so no title is expected and a warning is.
                         const auto list =
                             text ("LIST") + le32Bytes (0xFFFFFFF0) + text ("INFOINAM") + le32Bytes (4) + text ("Name");
                         return text ("RIFF") + le32Bytes (0xFFFFFFF0) + text ("WAVE") + list;
                     },
                     "", "larger than" },
        ByHandFile { "wavInfoEntryOverruns",
                     []
                     {
                         // INAM's 5 bytes are "Name" and a zero; the second zero is the pad byte
                         // for the odd size. IART then claims 1000 bytes and has 3, and must not
                         // cost the title before it.
                         const auto list = text ("INFOINAM") + le32Bytes (5) + text ("Name") + Bytes { 0, 0 } +
                                           text ("IART") + le32Bytes (1000) + text ("Art");
                         // The 12 counts "WAVE" and the LIST chunk's header, so the outer sizes
                         // are right and the entry alone is wrong.
                         return text ("RIFF") + le32Bytes (static_cast<std::uint32_t> (12 + list.size())) +
                                text ("WAVE") + text ("LIST") + le32Bytes (static_cast<std::uint32_t> (list.size())) +
                                list;
                     },
                     "Name", "" },
        // Older Windows software wrote INFO text in Latin-1: "Café" with é as 0xE9.
        ByHandFile { "wavInfoInLatin1",
                     []
                     {
                         // A final 0xE9 with nothing after it is not valid UTF-8. The title is
                         // expected in UTF-8, so the byte has to be converted and not just passed
                         // through.
                         const auto list = text ("INFOINAM") + le32Bytes (4) + text ("Caf") + Bytes { 0xE9 };
                         return text ("RIFF") + le32Bytes (static_cast<std::uint32_t> (12 + list.size())) +
                                text ("WAVE") + text ("LIST") + le32Bytes (static_cast<std::uint32_t> (list.size())) +
                                list;
                     },
                     "Café", "" },
        // An APEv2 tag (as some MP3 taggers write) at the end of MPEG frames.
        ByHandFile { "apeTagOnly",
                     []
                     {
                         // An item is the value's length (9), its flags, the name with a closing
                         // zero, and the value without one.
                         const auto item =
                             le32Bytes (9) + le32Bytes (0) + text ("Title") + Bytes { 0 } + text ("Ape Title");
                         // Header and footer are alike but for their flags, and 32 bytes long. The
                         // size they give counts the items and the footer but not the header,
                         // hence item.size() + 32.
                         const auto frame = [&] (std::uint32_t flags)
                         {
                             return text ("APETAGEX") + le32Bytes (2000) +
                                    le32Bytes (static_cast<std::uint32_t> (item.size() + 32)) + le32Bytes (1) +
                                    le32Bytes (flags) + Bytes (8, 0);
                         };
                         // The top bit says that the tag has a header; the header itself also sets
                         // bit 29 to tell it from the footer, which a reader finds first when it
                         // looks from the end of the file.
                         return mpegFrames() + frame (0xA0000000) + item + frame (0x80000000);
                     },
                     "Ape Title", "" }),
    [] (const auto& p) { return p.param.name; });

} // namespace
