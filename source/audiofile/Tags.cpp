/*
 * Reads the tags of several audio formats into one TagSet and writes such a set into WAV, FLAC and
 * AIFF files. On reading, readStream picks a format from the content and a reader for it passes
 * values to a shared Collector, which keeps the first non-empty one, so the order of the calls
 * decides which source wins. Collector::finish must come last, as it chooses the cover. On
 * writing, writeTags checks the size and hands over to one writer per format. Failures end up as
 * warnings in the result or as an empty result.
 */
#include "Tags.h"

#include <taglib/aifffile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>

namespace vmcwm::audiofile
{

// The picture counts through hasFrontCover, not through its bytes, and a total without a number is
// enough to make the set non-empty. writeTags returns early on an empty set, so a new TagSet field
// has to be added here too, or a set holding only that field would not be written.
bool TagSet::empty() const noexcept
{
    return title.empty() && artist.empty() && album.empty() && albumArtist.empty() && date.empty() && genre.empty() &&
           comment.empty() && isrc.empty() && track == 0 && trackTotal == 0 && disc == 0 && discTotal == 0 &&
           ! hasFrontCover && levelTags.empty() && bext.empty();
}

namespace
{
    namespace TL = TagLib;

    // Binary megabyte, 1048576 bytes. The limits below and the figures in the warnings both use
    // it, so a size reported to the user compares directly with the limit it broke.
    constexpr std::size_t megabyte = std::size_t { 1 } << 20;

    // What one file's tags may make us read in all: the largest picture kept, base64-coded as Ogg files
    // carry it (4/3 larger), and the text around it. Every size TagLib reads is checked against the
    // file's length, so without this a hostile file's only bound would be its own size, and a real
    // file can be gigabytes long.
    constexpr std::size_t readBudget = maximumPictureBytes + 8 * megabyte;

    // A WAV's `bext` is 602 bytes and a coding history of a few lines; more is not a real one.
    constexpr std::size_t maximumBextBytes = megabyte;
    // Bounds the list that listChunks builds. An empty chunk takes only 8 bytes of file, so
    // without a count a file of moderate size could fill memory with entries.
    constexpr int maximumChunks = 10000;

    // One decimal in units of 1048576 bytes, for warnings only: 1572864 gives "1.5 MB". The
    // longest 64-bit value still fits the 32-character buffer.
    std::string megabytes (std::uint64_t bytes)
    {
        char text[32];
        std::snprintf (text, sizeof text, "%.1f MB", static_cast<double> (bytes) / static_cast<double> (megabyte));
        return text;
    }

    // Passing true asks TagLib for UTF-8. Zero characters at the end, left by fields that are
    // padded or terminated, are dropped so that comparisons and the empty() tests work; a zero in
    // the middle of the text stays.
    std::string utf8 (const TL::String& s)
    {
        auto text = s.to8Bit (true);
        while (! text.empty() && text.back() == '\0')
            text.pop_back();
        return text;
    }

    TL::String fromUtf8 (const std::string& s) { return TL::String (s, TL::String::UTF8); }

    // Changes ASCII letters only and ignores the locale. The bytes of a multi-byte UTF-8 character
    // lie outside a to z, so they pass through untouched and the text stays valid.
    std::string upper (std::string s)
    {
        for (auto& ch : s)
            if (ch >= 'a' && ch <= 'z')
                ch = static_cast<char> (ch - 'a' + 'A');
        return s;
    }

    // The length test comes first, so a string shorter than the prefix is simply no match. Only
    // the leading part is copied and folded, not the whole string.
    bool startsWithNoCase (const std::string& s, const std::string& prefix)
    {
        return s.size() >= prefix.size() && upper (s.substr (0, prefix.size())) == upper (prefix);
    }

    // Tells the tags that describe playback level from the rest. The ReplayGain names match by
    // prefix, since there are several of them, while ITUNNORM must be the whole name. Reading uses
    // this to collect level tags, and the writers use it to find old ones to replace.
    bool isLevelTagName (const std::string& name)
    {
        return startsWithNoCase (name, "REPLAYGAIN_") || upper (name) == "ITUNNORM";
    }

    // Leading digits after optional spaces; 0 when there are none or they overflow.
    int leadingNumber (std::string_view s)
    {
        // from_chars accepts no leading white space, so the spaces go first.
        while (! s.empty() && s.front() == ' ')
            s.remove_prefix (1);
        int value = 0;
        // Parsing stops at the first character that is no digit: "07" gives 7 and "12abc" gives
        // 12. A negative number parses but fails the test for a positive value, so "-3" gives 0,
        // which TagSet treats as not set.
        const auto parsed = std::from_chars (s.data(), s.data() + s.size(), value);
        return parsed.ec == std::errc() && value > 0 ? value : 0;
    }

    // "3", "3/12" as ID3's TRCK and most Vorbis comments write a position in a set.
    std::pair<int, int> numberAndTotal (const std::string& s)
    {
        // Splits at the first slash, and either side may be missing: "3/12" gives 3 and 12, "3"
        // gives 3 and 0, "/12" gives 0 and 12. Zero means unknown, so Collector::position can
        // still take that half from a later source.
        const auto slash = s.find ('/');
        if (slash == std::string::npos)
            return { leadingNumber (s), 0 };
        return { leadingNumber (std::string_view (s).substr (0, slash)),
                 leadingNumber (std::string_view (s).substr (slash + 1)) };
    }

    // Recognises an image by its first bytes, for pictures whose tag names no type. An unknown
    // signature gives an empty string, which callers pass on as the MIME type.
    std::string sniffImageType (const TL::ByteVector& data)
    {
        if (data.startsWith (TL::ByteVector ("\xFF\xD8\xFF", 3)))
            return "image/jpeg";
        if (data.startsWith (TL::ByteVector ("\x89PNG", 4)))
            return "image/png";
        if (data.startsWith ("GIF8"))
            return "image/gif";
        if (data.startsWith ("BM"))
            return "image/bmp";
        // RIFF alone also begins WAV files, so the form type after the 4-byte size, at offset 8,
        // has to say WEBP.
        if (data.startsWith ("RIFF") && data.mid (8, 4) == "WEBP")
            return "image/webp";
        return {};
    }

    // INFO chunks carry no encoding: UTF-8 when the bytes are valid UTF-8 (as current writers use),
    // otherwise the Latin-1 of older Windows software.
    std::string infoText (const TL::ByteVector& bytes)
    {
        // INFO strings end in a zero byte and may be padded after it, so what follows the first
        // zero is not text. Text without a zero is taken whole.
        auto end = std::find (bytes.begin(), bytes.end(), '\0');
        const std::string raw (bytes.begin(), end);
        const TL::String asUtf8 (TL::ByteVector (raw.data(), static_cast<unsigned> (raw.size())), TL::String::UTF8);
        // The check is a round trip: decoding as UTF-8 and encoding again gives the same bytes
        // only when they were valid. A lone 0xE9 does not survive it, so it is read as Latin-1 and
        // comes out as the two bytes C3 A9. Plain ASCII passes the first test.
        if (utf8 (asUtf8) == raw)
            return raw;
        return utf8 (TL::String (TL::ByteVector (raw.data(), static_cast<unsigned> (raw.size())), TL::String::Latin1));
    }

    //==============================================================================
    // Reading

    // A read-only view of a stream that hands out at most `budget` bytes in all; `exhausted` tells that a
    // read was cut short, after which what the file's tags said is incomplete.
    class BudgetStream final : public TL::IOStream
    {
    public:
        // The inner stream is borrowed, not owned, and must outlive this view. Both share one read
        // position, since seek and tell go straight through.
        BudgetStream (TL::IOStream& inner, std::size_t budget) : source (inner), left (budget) {}

        // Set by readBlock and read by readStream once the format's reader is done. It is never
        // reset, so one cut read marks the whole result as incomplete.
        bool exhausted = false;

        TL::FileName name() const override { return source.name(); }
        TL::ByteVector readBlock (unsigned long length) override
        {
            // The budget is charged with what came back, not with what was asked for, so a large
            // request near the end of the file costs only the bytes that were there. Seeking is
            // free, but reading the same bytes twice counts twice.
            if (length <= left)
            {
                auto block = source.readBlock (length);
                left -= block.size();
                return block;
            }
            // The request is larger than what is left, so it is shortened to the remainder. This
            // counts as a cut only if the file goes on after it: with 100 bytes left in the budget
            // and a request for 500 that meets the end of the file after 60, nothing was lost.
            auto block = source.readBlock (left);
            left -= block.size();
            if (source.tell() < source.length())
                exhausted = true;
            return block;
        }
        // IOStream requires the writing methods, and this view leaves them without effect.
        // Together with readOnly() returning true, that keeps the source unchanged while its tags
        // are read.
        void writeBlock (const TL::ByteVector&) override {}
        void insert (const TL::ByteVector&, unsigned long, unsigned long) override {}
        void removeBlock (unsigned long, unsigned long) override {}
        bool readOnly() const override { return true; }
        bool isOpen() const override { return source.isOpen(); }
        void seek (long offset, Position p) override { source.seek (offset, p); }
        void clear() override { source.clear(); }
        long tell() const override { return source.tell(); }
        long length() override { return source.length(); }
        void truncate (long) override {}

    private:
        TL::IOStream& source;
        std::size_t left;
    };

    // Frame::Header is protected inside Frame; a frame factory still has to name it.
    struct FrameAccess : TL::ID3v2::Frame
    {
        using Header = TL::ID3v2::Frame::Header;
    };

    // TagLib inflates a compressed ID3v2 frame without limit: a few kilobytes can expand to gigabytes.
    // No common tagger compresses frames, so they are turned into unknown frames of the same size
    // (which TagLib keeps as they are) before TagLib reads their contents.
    class GuardedFrameFactory final : public TL::ID3v2::FrameFactory
    {
    public:
        // Mutable because TagLib calls updateFrame as a const method. readStream turns the flag
        // into a single warning after parsing, however many frames were skipped.
        mutable bool compressedFrameSkipped = false;

    protected:
        // TagLib calls this for a frame before it builds the frame object; returning false makes
        // it keep the frame as an unknown one. The frame stays listed under its own ID, so the
        // readers may find an object of another class under, say, "APIC" and have to test the type
        // with dynamic_cast.
        bool updateFrame (FrameAccess::Header* header) const override
        {
            if (! header->compression())
                return FrameFactory::updateFrame (header);
            // Size, version and ID are taken out first because setData below overwrites the whole
            // header. The new header has zero flags, which clears the compression bit, and the
            // saved size is put back so that TagLib steps over the frame's full body to the next
            // one.
            const auto size = header->frameSize();
            const auto version = header->version();
            auto plain = header->frameID();
            plain.append (TL::ByteVector (6, '\0')); // no size here: TagLib would look past it for the next frame
            header->setData (plain, version);
            header->setFrameSize (size);
            compressedFrameSkipped = true;
            return false;
        }
    };

    // Merges what several tags of one file say into the result. A reader can pass on everything it
    // finds without looking at what is already there, since a filled field is not overwritten.
    // Pictures are only gathered as candidates until finish() picks one.
    class Collector
    {
    public:
        explicit Collector (TagReadResult& r) : result (r) {}

        // The field is chosen by a member pointer, so one method serves every text field. An empty
        // value changes nothing and leaves the field open for a later, poorer source.
        void text (std::string TagSet::*field, const std::string& value)
        {
            if ((result.tags.*field).empty())
                result.tags.*field = value;
        }

        // Number and total are filled independently. If ID3v2 says "3" and an APE tag then says
        // "3/12", the number stays from the first and the total 12 comes from the second.
        void position (int TagSet::*number, int TagSet::*total, const std::string& value)
        {
            const auto [n, t] = numberAndTotal (value);
            if (result.tags.*number == 0)
                result.tags.*number = n;
            if (result.tags.*total == 0)
                result.tags.*total = t;
        }

        // For sources that store the number as an integer. Zero and negative values mean not set
        // and are ignored, which keeps the fields of TagSet at zero or above.
        void count (int TagSet::*field, int value)
        {
            if (result.tags.*field == 0 && value > 0)
                result.tags.*field = value;
        }

        // Names are stored in upper case, so "replaygain_track_gain" and "REPLAYGAIN_TRACK_GAIN"
        // are one tag and the first one read stays. fillId3v2 relies on this when it compares a
        // name with "ITUNNORM". Unlike in text(), an empty value is stored and blocks later ones.
        void level (const std::string& name, const std::string& value)
        {
            auto key = upper (name);
            auto& tags = result.tags.levelTags;
            if (std::none_of (tags.begin(), tags.end(), [&] (const auto& t) { return t.first == key; }))
                tags.emplace_back (std::move (key), value);
        }

        // Queues one picture for finish(). `front` says whether the file itself marks it as the
        // front cover; formats without picture types pass false.
        void picture (bool front, const std::string& mimeType, const std::string& description,
                      const TL::ByteVector& data)
        {
            if (data.isEmpty())
                return;
            // Checked before the data is queued. The front flag is remembered even though the
            // picture is dropped, because finish() must know that a front cover existed before it
            // lets another picture take its place.
            if (data.size() > maximumPictureBytes)
            {
                warn (std::string (front ? "the front cover" : "a picture") + " (" + megabytes (data.size()) +
                      ") is larger than " + megabytes (maximumPictureBytes) + "; not kept");
                skippedFront = skippedFront || front;
                return;
            }
            // A type named by the tag is taken as it stands; the bytes are looked at only when the
            // tag gives none.
            pictures.push_back ({ front, mimeType.empty() ? sniffImageType (data) : mimeType, description, data });
        }

        // Repeats are dropped by comparing the whole text, so a file with several text chunks over
        // the limit and of equal printed size yields one line, not one per chunk.
        void warn (std::string message)
        {
            if (std::find (result.warnings.begin(), result.warnings.end(), message) == result.warnings.end())
                result.warnings.push_back (std::move (message));
        }

        // The front cover, else the first picture of a file that marks none as front: a picture marked
        // otherwise (a back cover) never stands in for a front cover that was too large to keep.
        void finish (bool readCut)
        {
            // Once a read was cut short, a picture may lack its end without a sign of it in the
            // data, so no cover is taken at all. Text collected so far stays in the result, and
            // the warning tells that more may have been there.
            if (readCut)
            {
                warn ("the file's tags take more than " + megabytes (readBudget) + "; the rest were not read");
                if (! pictures.empty())
                    warn ("the cover picture may be incomplete; not kept");
                return;
            }
            // Points into `pictures`, which must not grow from here on. The first picture marked
            // as front wins, so the order in which the readers ran decides between two front
            // covers.
            const Candidate* chosen = nullptr;
            for (const auto& p : pictures)
                if (p.front)
                {
                    chosen = &p;
                    break;
                }
            if (chosen == nullptr && ! skippedFront && ! pictures.empty())
                chosen = &pictures.front();
            if (chosen == nullptr)
                return;
            auto& cover = result.tags.frontCover;
            cover.mimeType = chosen->mimeType;
            cover.description = chosen->description;
            cover.data.assign (chosen->data.begin(), chosen->data.end());
            // Set only after the type, description and bytes are in place, and only here while
            // reading, so hasFrontCover implies that frontCover was filled.
            result.tags.hasFrontCover = true;
        }

    private:
        // A picture waiting for the choice in finish(). TagLib's byte vectors share their data
        // when copied, so a candidate does not duplicate the image bytes.
        struct Candidate
        {
            bool front;
            std::string mimeType, description;
            TL::ByteVector data;
        };
        TagReadResult& result;
        std::vector<Candidate> pictures;
        bool skippedFront = false;
    };

    // Builds one genre text from the values of a TCON frame, replacing numbers by names and
    // skipping empty values: "17" and "Fusion" become "Rock; Fusion".
    std::string id3Genre (const TL::StringList& values)
    {
        std::string joined;
        for (const auto& v : values)
        {
            auto name = utf8 (v);
            // TagLib leaves ID3v1 genre numbers ("13", from "(13)") in the frame.
            if (! name.empty() &&
                std::all_of (name.begin(), name.end(), [] (char ch) { return ch >= '0' && ch <= '9'; }))
            {
                // genre() gives an empty string for a number outside the ID3v1 list. The digits
                // are then kept as they are rather than losing the value.
                if (const auto id3v1 = utf8 (TL::ID3v1::genre (leadingNumber (name))); ! id3v1.empty())
                    name = id3v1;
            }
            if (name.empty())
                continue;
            joined += (joined.empty() ? "" : "; ") + name;
        }
        return joined;
    }

    // Takes the frames with a fixed meaning first and the user-defined TXXX frames later, so that
    // a proper TSRC or COMM frame wins over an ISRC or comment that was stored as TXXX.
    void readId3v2 (const TL::ID3v2::Tag& tag, Collector& c)
    {
        const auto& frames = tag.frameListMap();
        const auto text = [&] (const char* id) -> std::string
        {
            // Only the first frame of an ID is used, with its values joined by "; ". A frame that
            // is missing, or that is not a text frame because the factory left it unknown, gives
            // an empty string, which the Collector ignores.
            const auto it = frames.find (id);
            if (it == frames.end() || it->second.isEmpty())
                return {};
            if (const auto* f = dynamic_cast<const TL::ID3v2::TextIdentificationFrame*> (it->second.front()))
                return utf8 (f->fieldList().toString ("; "));
            return {};
        };
        c.text (&TagSet::title, text ("TIT2"));
        c.text (&TagSet::artist, text ("TPE1"));
        c.text (&TagSet::album, text ("TALB"));
        c.text (&TagSet::albumArtist, text ("TPE2"));
        c.text (&TagSet::date, text ("TDRC"));
        c.text (&TagSet::isrc, text ("TSRC"));
        c.position (&TagSet::track, &TagSet::trackTotal, text ("TRCK"));
        c.position (&TagSet::disc, &TagSet::discTotal, text ("TPOS"));
        // The genre is read apart from the other text frames because its values have to go through
        // id3Genre one by one before they are joined.
        if (const auto it = frames.find ("TCON"); it != frames.end() && ! it->second.isEmpty())
            if (const auto* f = dynamic_cast<const TL::ID3v2::TextIdentificationFrame*> (it->second.front()))
                c.text (&TagSet::genre, id3Genre (f->fieldList()));

        // The comment proper has no description; iTunes keeps its own data in described ones.
        std::string described;
        // COMM frames are sorted by description: iTunNORM goes to the level tags, a frame without
        // one is the comment, and the first other one is held back. The rest of iTunes' own
        // frames, whose descriptions begin with "iTun", are passed over.
        if (const auto it = frames.find ("COMM"); it != frames.end())
            for (const auto* frame : it->second)
                if (const auto* f = dynamic_cast<const TL::ID3v2::CommentsFrame*> (frame))
                {
                    const auto description = utf8 (f->description());
                    if (upper (description) == "ITUNNORM")
                        c.level ("ITUNNORM", utf8 (f->text()));
                    else if (description.empty())
                        c.text (&TagSet::comment, utf8 (f->text()));
                    else if (described.empty() && ! startsWithNoCase (description, "iTun"))
                        described = utf8 (f->text());
                }
        // Offered only after the loop, so a comment without a description wins even when it stands
        // later in the tag than a described one.
        c.text (&TagSet::comment, described);

        if (const auto it = frames.find ("TXXX"); it != frames.end())
            for (const auto* frame : it->second)
                if (const auto* f = dynamic_cast<const TL::ID3v2::UserTextIdentificationFrame*> (frame))
                {
                    const auto description = utf8 (f->description());
                    // A copy, because the description has to be removed before joining; otherwise
                    // a gain would read as "REPLAYGAIN_TRACK_GAIN; -6.5 dB". The list is tested
                    // before the erase since an empty one has nothing to remove.
                    auto values = f->fieldList(); // the description comes first
                    if (! values.isEmpty())
                        values.erase (values.begin());
                    const auto value = utf8 (values.toString ("; "));
                    // FFmpeg writes what has no ID3 frame of its own (a comment, the ISRC) as TXXX frames.
                    if (isLevelTagName (description))
                        c.level (description, value);
                    else if (upper (description) == "ISRC")
                        c.text (&TagSet::isrc, value);
                    else if (upper (description) == "COMMENT")
                        c.text (&TagSet::comment, value);
                }

        if (const auto it = frames.find ("APIC"); it != frames.end())
            for (const auto* frame : it->second)
                if (const auto* f = dynamic_cast<const TL::ID3v2::AttachedPictureFrame*> (frame))
                {
                    const auto mimeType = utf8 (f->mimeType());
                    // For this type the frame's data is the address of an image. Passed on, it
                    // would be stored as picture bytes and could become the cover.
                    if (mimeType == "-->") // the picture is a link, not an image
                        continue;
                    c.picture (f->type() == TL::ID3v2::AttachedPictureFrame::FrontCover, mimeType,
                               utf8 (f->description()), f->picture());
                }
    }

    // Runs after the richer tags, so its short fixed-width fields fill only what those left open.
    void readId3v1 (const TL::ID3v1::Tag& tag, Collector& c)
    {
        c.text (&TagSet::title, utf8 (tag.title()));
        c.text (&TagSet::artist, utf8 (tag.artist()));
        c.text (&TagSet::album, utf8 (tag.album()));
        c.text (&TagSet::comment, utf8 (tag.comment()));
        c.text (&TagSet::genre, utf8 (tag.genre()));
        // Year 0 means that the field is blank. Without the test the date would become the text
        // "0", which counts as a value.
        if (tag.year() > 0)
            c.text (&TagSet::date, std::to_string (tag.year()));
        // The track of an ID3v1 tag is a single byte, so 255 is its largest value. The limit also
        // ensures that the cast from unsigned to int cannot turn negative.
        c.count (&TagSet::track, static_cast<int> (std::min (tag.track(), 255u)));
    }

    // Goes through the items in the order of the map and picks fields by their upper-cased key.
    // Binary items are considered only as cover art, and items of the third kind, locators, are
    // skipped because they hold a reference, not text.
    void readApe (const TL::APE::Tag& tag, Collector& c)
    {
        for (const auto& [key, item] : tag.itemListMap())
        {
            const auto name = upper (utf8 (key));
            if (item.type() == TL::APE::Item::Binary)
            {
                // "Cover Art (Front)": a file name, a zero byte, then the image.
                if (startsWithNoCase (name, "COVER ART"))
                {
                    const auto data = item.binaryData();
                    const auto zero = data.find ('\0');
                    // The image begins one byte after the zero: with "a.jpg" in front, the zero is
                    // at 5 and the data starts at 6. Without a zero, find() gives a negative value
                    // and the item is left out, as there is no telling where the image starts.
                    // Names other than the front one, such as a back cover, are queued as ordinary
                    // pictures.
                    if (zero >= 0)
                        c.picture (name == "COVER ART (FRONT)", {}, {}, data.mid (static_cast<unsigned> (zero) + 1));
                }
                continue;
            }
            if (item.type() != TL::APE::Item::Text)
                continue;
            const auto value = utf8 (item.values().toString ("; "));
            if (name == "TITLE")
                c.text (&TagSet::title, value);
            else if (name == "ARTIST")
                c.text (&TagSet::artist, value);
            else if (name == "ALBUM")
                c.text (&TagSet::album, value);
            else if (name == "ALBUM ARTIST" || name == "ALBUMARTIST")
                c.text (&TagSet::albumArtist, value);
            else if (name == "YEAR")
                c.text (&TagSet::date, value);
            else if (name == "GENRE")
                c.text (&TagSet::genre, value);
            else if (name == "COMMENT")
                c.text (&TagSet::comment, value);
            else if (name == "ISRC")
                c.text (&TagSet::isrc, value);
            else if (name == "TRACK")
                c.position (&TagSet::track, &TagSet::trackTotal, value);
            else if (name == "DISC")
                c.position (&TagSet::disc, &TagSet::discTotal, value);
            else if (isLevelTagName (name))
                c.level (name, value);
        }
    }

    // Shared by the picture blocks of FLAC files and the pictures inside Xiph comments, as TagLib
    // hands both out as the same class.
    void readFlacPicture (const TL::FLAC::Picture& p, Collector& c)
    {
        c.picture (p.type() == TL::FLAC::Picture::FrontCover, utf8 (p.mimeType()), utf8 (p.description()), p.data());
    }

    void readXiph (TL::Ogg::XiphComment& tag, Collector& c)
    {
        // Alternative spellings are offered one after the other below, and the first one with text
        // wins: ALBUMARTIST before ALBUM ARTIST, DATE before YEAR, COMMENT before DESCRIPTION.
        const auto& fields = tag.fieldListMap(); // keys upper-cased by TagLib
        const auto value = [&] (const char* key) -> std::string
        {
            const auto it = fields.find (key);
            return it == fields.end() ? std::string() : utf8 (it->second.toString ("; "));
        };
        c.text (&TagSet::title, value ("TITLE"));
        c.text (&TagSet::artist, value ("ARTIST"));
        c.text (&TagSet::album, value ("ALBUM"));
        c.text (&TagSet::albumArtist, value ("ALBUMARTIST"));
        c.text (&TagSet::albumArtist, value ("ALBUM ARTIST"));
        c.text (&TagSet::date, value ("DATE"));
        c.text (&TagSet::date, value ("YEAR"));
        c.text (&TagSet::genre, value ("GENRE"));
        c.text (&TagSet::comment, value ("COMMENT"));
        c.text (&TagSet::comment, value ("DESCRIPTION"));
        c.text (&TagSet::isrc, value ("ISRC"));
        // Comes before the separate totals, so "3/12" already sets the total and a TRACKTOTAL
        // field is used only when TRACKNUMBER has the number alone.
        c.position (&TagSet::track, &TagSet::trackTotal, value ("TRACKNUMBER"));
        c.position (&TagSet::disc, &TagSet::discTotal, value ("DISCNUMBER"));
        for (const char* key : { "TRACKTOTAL", "TOTALTRACKS" })
            c.count (&TagSet::trackTotal, leadingNumber (value (key)));
        for (const char* key : { "DISCTOTAL", "TOTALDISCS" })
            c.count (&TagSet::discTotal, leadingNumber (value (key)));
        // Level tags are matched by prefix, which a lookup by key cannot do, so the whole map is
        // walked.
        for (const auto& [key, values] : fields)
        {
            const auto name = utf8 (key);
            if (isLevelTagName (name))
                c.level (name, utf8 (values.toString ("; ")));
        }
        for (const auto* p : tag.pictureList())
            readFlacPicture (*p, c);
    }

    // Standard items are looked up by atom name, then the free-form items and the cover art are
    // walked. A missing item gives an empty string or is skipped, so the calls need no further
    // tests.
    void readMp4 (const TL::MP4::Tag& tag, Collector& c)
    {
        const auto& items = tag.itemMap();
        const auto value = [&] (const char* key) -> std::string
        {
            const auto it = items.find (key);
            return it == items.end() ? std::string() : utf8 (it->second.toStringList().toString ("; "));
        };
        // \251 is octal for the byte 0xA9, the first character of many iTunes item names. An octal
        // escape takes at most three digits, so the letters after it cannot become part of it.
        c.text (&TagSet::title, value ("\251nam"));
        c.text (&TagSet::artist, value ("\251ART"));
        c.text (&TagSet::album, value ("\251alb"));
        c.text (&TagSet::albumArtist, value ("aART"));
        c.text (&TagSet::date, value ("\251day"));
        c.text (&TagSet::genre, value ("\251gen"));
        c.text (&TagSet::comment, value ("\251cmt"));
        if (const auto it = items.find ("trkn"); it != items.end())
        {
            // The pair holds number and total, with 0 where one is not set; count() ignores the
            // zero.
            c.count (&TagSet::track, it->second.toIntPair().first);
            c.count (&TagSet::trackTotal, it->second.toIntPair().second);
        }
        if (const auto it = items.find ("disk"); it != items.end())
        {
            c.count (&TagSet::disc, it->second.toIntPair().first);
            c.count (&TagSet::discTotal, it->second.toIntPair().second);
        }
        for (const auto& [key, item] : items)
        {
            // Free-form items: "----:com.apple.iTunes:ISRC", "----:com.apple.iTunes:replaygain_track_gain".
            const auto name = utf8 (key);
            if (! name.starts_with ("----:"))
                continue;
            // The field name is the part after the last colon. The prefix tested above contains a
            // colon, so rfind always finds one: "----:com.apple.iTunes:ISRC" gives "ISRC".
            const auto field = name.substr (name.rfind (':') + 1);
            const auto text = utf8 (item.toStringList().toString ("; "));
            if (upper (field) == "ISRC")
                c.text (&TagSet::isrc, text);
            else if (isLevelTagName (field))
                c.level (field, text);
        }
        if (const auto it = items.find ("covr"); it != items.end())
            for (const auto& art : it->second.toCoverArtList())
            {
                // Stays empty for an unknown format, and Collector::picture then works the type
                // out from the image bytes.
                std::string mimeType;
                switch (art.format())
                {
                case TL::MP4::CoverArt::JPEG:
                    mimeType = "image/jpeg";
                    break;
                case TL::MP4::CoverArt::PNG:
                    mimeType = "image/png";
                    break;
                case TL::MP4::CoverArt::BMP:
                    mimeType = "image/bmp";
                    break;
                case TL::MP4::CoverArt::GIF:
                    mimeType = "image/gif";
                    break;
                case TL::MP4::CoverArt::Unknown:
                    break;
                }
                // MP4 has no picture types: its first picture is the cover.
                c.picture (false, mimeType, {}, art.data());
            }
    }

    //------------------------------------------------------------------------------
    // TagLib parses every MP4 container atom by recursion, without a depth limit: a small file of atoms
    // nested a hundred thousand deep overflows the stack, and one of millions of empty atoms fills the
    // memory. This walk takes TagLib's path through the atoms (its container names, its reading of
    // sizes, where it stops) without keeping them, and refuses the file past limits no real file nears.

    constexpr int maximumAtomDepth = 32;
    // Counts atoms across the whole file, at all depths together, where the depth limit bounds
    // only the stack.
    constexpr int maximumAtoms = 200000;

    // The state that all levels of one walk share: the file length they check sizes against, the
    // running count of atoms, and whether a limit was passed.
    struct AtomWalk
    {
        long fileLength = 0;
        int atoms = 0;
        bool refused = false;
    };

    // The names whose contents TagLib parses as further atoms. The list has to match TagLib's own:
    // the walk jumps over an atom not named here, so nesting inside it would go uncounted although
    // TagLib descends into it.
    bool isTagLibContainer (const TL::ByteVector& name)
    {
        for (const char* c : { "moov", "udta", "mdia", "meta", "ilst", "stbl", "minf", "moof", "traf", "trak", "stsd" })
            if (name == c)
                return true;
        return false;
    }

    // Returns the atom's length, 0 where TagLib stops reading the atoms around it.
    long walkAtom (TL::IOStream& s, int depth, AtomWalk& walk)
    {
        // The count includes this atom and is raised before anything is read. Top-level atoms have
        // depth 1, so 32 nested levels pass and the 33rd is refused. Moving to the end of the file
        // makes the loops of the callers stop as well, since their position test then fails.
        if (++walk.atoms > maximumAtoms || depth > maximumAtomDepth)
        {
            walk.refused = true;
            s.seek (0, TL::IOStream::End);
            return 0;
        }
        const long offset = s.tell();
        const auto header = s.readBlock (8);
        if (header.size() != 8)
        {
            s.seek (0, TL::IOStream::End);
            return 0;
        }
        // The 4-byte big-endian size includes the header. Two values are special: 0 means that the
        // atom runs to the end of the file, and 1 means that the real size follows the name as 8
        // bytes.
        long length = static_cast<long> (header.toUInt());
        if (length == 0)
            length = walk.fileLength - offset;
        else if (length == 1)
            length = static_cast<long> (s.readBlock (8).toLongLong());
        // A length below 8 would not even cover the header and could keep the walk from moving on.
        // The upper test subtracts from the file length instead of adding to the offset, so a huge
        // 64-bit size cannot overflow it.
        if (length < 8 || length > walk.fileLength - offset)
        {
            s.seek (0, TL::IOStream::End);
            return 0;
        }
        const auto name = header.mid (4, 4);
        for (const char ch : name)
            if ((ch < ' ' || ch > '~') && ch != '\251')
            {
                // The position goes back to the start of the atom with the unprintable name. A
                // level further out that is not finished yet then meets the same atom, gets 0 too
                // and ends its own loop, so the stop spreads outwards.
                s.seek (offset);
                return 0;
            }
        if (! isTagLibContainer (name))
        {
            // Contents of an ordinary atom are skipped without reading, so the cost of the walk
            // depends on the number of atoms and not on the size of the audio.
            s.seek (offset + length);
            return length;
        }
        if (name == "meta")
        {
            // A QuickTime "meta" has no version and flags before its children.
            const long children = s.tell();
            // Bytes 4 to 8 tell the two layouts apart. Without version and flags they are the name
            // of the first child, such as "hdlr". With them, the first child starts 4 bytes later,
            // so its size stands there instead and matches no name, and the 4 bytes are skipped.
            // In "stsd" the children follow 8 bytes of version, flags and entry count.
            const auto next = s.readBlock (8).mid (4, 4);
            const bool full =
                ! (next == "hdlr" || next == "ilst" || next == "mhdr" || next == "ctry" || next == "lang");
            s.seek (children + (full ? 4 : 0));
        }
        else if (name == "stsd")
            s.seek (8, TL::IOStream::Current);
        // A child is checked against the file's length, not against this atom's, so it may end
        // beyond its parent; the position test then ends the loop.
        while (s.tell() < offset + length)
            if (walkAtom (s, depth + 1, walk) == 0)
                break;
        return length;
    }

    // Has to run before TagLib opens the file, because TagLib parses the atoms as it does so. It
    // returns false only when a limit was passed; a damaged file that merely ends the walk early
    // is left for TagLib to judge.
    bool mp4AtomsWithinLimits (TL::IOStream& s)
    {
        AtomWalk walk;
        walk.fileLength = s.length();
        s.seek (0);
        while (! walk.refused && s.tell() + 8 <= walk.fileLength)
            if (walkAtom (s, 1, walk) == 0)
                break;
        return ! walk.refused;
    }

    //------------------------------------------------------------------------------
    // WAV and AIFF chunks, read here rather than by TagLib: TagLib's RIFF reader parses the ID3 chunk
    // with its default frame factory (see GuardedFrameFactory) and knows neither RF64 nor `bext`.

    struct Chunk
    {
        TL::ByteVector id;
        std::uint64_t offset = 0; // of the body
        std::uint64_t size = 0;
    };

    // TagLib gives lengths as signed long. A negative one becomes 0 here, not a huge unsigned
    // number that would let the chunk loop run.
    std::uint64_t streamLength (TL::IOStream& s) { return static_cast<std::uint64_t> (std::max (s.length(), 0L)); }

    // Lists the chunks from `start`, which is 12 for WAV and AIFF: the outer ID, its size and the
    // form type. Only headers are read, so large audio data does not touch the read budget.
    // `bigEndian` is true for AIFF.
    std::vector<Chunk> listChunks (TL::IOStream& s, std::uint64_t start, bool bigEndian,
                                   const std::vector<Chunk>& sizes64)
    {
        const auto end = streamLength (s);
        std::vector<Chunk> chunks;
        for (auto at = start; at + 8 <= end && chunks.size() < maximumChunks;)
        {
            s.seek (static_cast<long> (at));
            const auto header = s.readBlock (8);
            if (header.size() < 8)
                break;
            Chunk chunk { header.mid (0, 4), at + 8, header.toUInt (4, bigEndian) };
            if (chunk.size == 0xFFFFFFFF) // RF64: the size is in the ds64 chunk
                for (const auto& big : sizes64)
                    if (big.id == chunk.id)
                        chunk.size = big.size;
            // Added before the size is checked, so a last chunk that claims more than the file
            // holds is still listed and its reader gets the bytes that exist.
            chunks.push_back (chunk);
            if (chunk.size > end - chunk.offset) // the last chunk, cut short or lying
                break;
            // Chunks start at even offsets, and the pad byte is not part of the size. A chunk at
            // 12 with size 5 has its body at 20, and the next one starts at 20 + 5 + 1 = 26. The
            // test above ensures that the sum cannot wrap around.
            at = chunk.offset + chunk.size + (chunk.size & 1);
        }
        return chunks;
    }

    std::optional<TL::ByteVector> readChunk (TL::IOStream& s, const Chunk& chunk, std::uint64_t limit, const char* what,
                                             Collector& c)
    {
        // The announced size is compared, before any memory is taken for it. An oversized chunk
        // gives a warning and nullopt, and the caller goes on with the other chunks. `what` is the
        // start of that warning's sentence.
        if (chunk.size > limit)
        {
            c.warn (std::string (what) + " (" + megabytes (chunk.size) + ") is larger than " + megabytes (limit) +
                    "; not read");
            return std::nullopt;
        }
        s.seek (static_cast<long> (chunk.offset));
        // May return fewer bytes than announced when the file or the read budget ends first, so
        // callers go by the size of the vector and not by chunk.size.
        return s.readBlock (static_cast<unsigned long> (chunk.size));
    }

    // Presents the chunk's bytes as a small MPEG file in memory, since that class accepts a frame
    // factory and finds an ID3v2 tag at the start. The audio properties are not wanted, hence the
    // last false. The stream is declared first so that it outlives the file that reads from it.
    void readId3Chunk (const TL::ByteVector& body, Collector& c, GuardedFrameFactory& factory)
    {
        TL::ByteVectorStream stream (body);
        TL::MPEG::File file (&stream, &factory, false);
        if (auto* tag = file.ID3v2Tag (false))
            readId3v2 (*tag, c);
    }

    void readInfoList (const TL::ByteVector& body, Collector& c)
    {
        static const std::array<std::pair<const char*, std::string TagSet::*>, 7> fields { {
            { "INAM", &TagSet::title },
            { "IART", &TagSet::artist },
            { "IPRD", &TagSet::album },
            { "ICRD", &TagSet::date },
            { "IGNR", &TagSet::genre },
            { "ICMT", &TagSet::comment },
            { "ISRC", &TagSet::isrc },
        } };
        // Starts at 4, behind the list type "INFO". An entry is a 4-byte ID, a little-endian size,
        // the text and a pad byte when the size is odd, so it needs at least 8 bytes.
        for (unsigned at = 4; at + 8 <= body.size();)
        {
            const auto id = body.mid (at, 4);
            const auto size = body.toUInt (at + 4, false);
            // The loop condition ensures that the subtraction cannot go below zero. An entry that
            // claims more than the rest of the list ends the reading, and the entries before it
            // stay.
            if (size > body.size() - at - 8)
                break;
            const auto text = infoText (body.mid (at + 8, size));
            for (const auto& [key, field] : fields)
                if (id == key)
                    c.text (field, text);
            // Writers differ in the ID they use for the track, so both are accepted. The text may
            // carry a total, as in "3/12".
            if (id == "ITRK" || id == "IPRT")
                c.position (&TagSet::track, &TagSet::trackTotal, text);
            at += 8 + size + (size & 1);
        }
    }

    // Reads ID3 before INFO, so that the richer tag fills the fields first. The bext chunk is
    // copied as raw bytes straight into `tags`, the same set that the Collector fills.
    void readWav (TL::IOStream& s, bool rf64, Collector& c, GuardedFrameFactory& factory, TagSet& tags)
    {
        std::vector<Chunk> sizes64;
        if (rf64)
        {
            // ds64: RIFF size, data size, sample count (8 bytes each), then a table of other large chunks.
            s.seek (12);
            const auto header = s.readBlock (8);
            // Without a ds64 chunk in first place the sizes of the large chunks are unknown, and
            // the chunks behind the audio could not be found, so nothing is read.
            if (header.size() < 8 || header.mid (0, 4) != "ds64")
                return;
            const auto ds64Size = header.toUInt (4, false);
            // Limits the read to 12028 bytes: 28 for the fixed part, which ends in a 4-byte entry
            // count, and up to 1000 table entries of 12 bytes.
            const auto ds64 = s.readBlock (std::min<unsigned long> (ds64Size, 28 + 12 * 1000));
            if (ds64.size() >= 28)
            {
                sizes64.push_back ({ "data", 0, static_cast<std::uint64_t> (ds64.toLongLong (8, false)) });
                // The count in the file is held to the entries that were really read: 52 bytes
                // leave room for (52 - 28) / 12 = 2, whatever the count says. Entry 0 has its ID
                // at 28 and its size at 32, entry 1 at 40 and 44.
                const auto entries = std::min<unsigned> (ds64.toUInt (24, false), (ds64.size() - 28) / 12);
                for (unsigned i = 0; i < entries; ++i)
                    sizes64.push_back ({ ds64.mid (28 + 12 * i, 4), 0,
                                         static_cast<std::uint64_t> (ds64.toLongLong (32 + 12 * i, false)) });
            }
        }
        const auto chunks = listChunks (s, 12, false, sizes64);

        // Both spellings of the ID occur. Only the first such chunk is used, even when it turned
        // out to be too large to read.
        for (const auto& chunk : chunks)
            if (chunk.id == "id3 " || chunk.id == "ID3 ")
            {
                if (auto body = readChunk (s, chunk, readBudget, "the ID3 chunk", c))
                    readId3Chunk (*body, c, factory);
                break;
            }
        for (const auto& chunk : chunks)
        {
            // LIST chunks come in several types, so the type is read before the body. Lists of
            // another type are passed over and the search goes on; it ends with the first INFO
            // list.
            if (chunk.id != "LIST" || chunk.size < 4)
                continue;
            s.seek (static_cast<long> (chunk.offset));
            if (s.readBlock (4) != "INFO")
                continue;
            if (auto body = readChunk (s, chunk, megabyte, "the LIST INFO chunk", c))
                readInfoList (*body, c);
            break;
        }
        for (const auto& chunk : chunks)
            if (chunk.id == "bext")
            {
                if (auto body = readChunk (s, chunk, maximumBextBytes, "the bext chunk", c))
                    tags.bext.assign (body->begin(), body->end());
                break;
            }
    }

    // AIFF stores numbers big-endian, but the ID3 chunk and its reader are the same as for WAV. As
    // the ID3 tag is read first, the text chunks fill only what it left empty.
    void readAiff (TL::IOStream& s, Collector& c, GuardedFrameFactory& factory)
    {
        const auto chunks = listChunks (s, 12, true, {});
        for (const auto& chunk : chunks)
            if (chunk.id == "ID3 " || chunk.id == "id3 ")
            {
                if (auto body = readChunk (s, chunk, readBudget, "the ID3 chunk", c))
                    readId3Chunk (*body, c, factory);
                break;
            }
        // AIFF's own text chunks, for files tagged before ID3 chunks were common.
        for (const auto& chunk : chunks)
        {
            // Null stands for a chunk that is not text. Several ANNO chunks may occur, and the
            // first with any text becomes the comment.
            std::string TagSet::*field = nullptr;
            if (chunk.id == "NAME")
                field = &TagSet::title;
            else if (chunk.id == "AUTH")
                field = &TagSet::artist;
            else if (chunk.id == "ANNO")
                field = &TagSet::comment;
            if (field != nullptr)
                if (auto body = readChunk (s, chunk, megabyte, "a text chunk", c))
                    c.text (field, infoText (*body));
        }
    }

    //------------------------------------------------------------------------------

    enum class Format
    {
        // Leads to a result without tags and without a warning from the format itself.
        unknown,
        mpeg,
        mp4,
        flac,
        oggVorbis,
        oggOpus,
        oggFlac,
        wav,
        rf64,
        aiff
    };

    // By content: the renderer's inputs are named by people, and a name's extension may lie.
    Format detectFormat (TL::IOStream& s)
    {
        // Moves the stream's position and leaves it wherever the last test ended, so callers must
        // seek before they read on. The size tests before each comparison let short files fall
        // through to unknown.
        s.seek (0);
        const auto head = s.readBlock (12);
        if (head.size() < 4)
            return Format::unknown;
        if (head.size() >= 12 && head.mid (8, 4) == "WAVE")
        {
            if (head.startsWith ("RIFF"))
                return Format::wav;
            if (head.startsWith ("RF64") || head.startsWith ("BW64"))
                return Format::rf64;
        }
        // AIFC is the form type of AIFF-C, whose chunks are laid out the same way.
        if (head.size() >= 12 && head.startsWith ("FORM") && (head.mid (8, 4) == "AIFF" || head.mid (8, 4) == "AIFC"))
            return Format::aiff;
        if (head.startsWith ("fLaC"))
            return Format::flac;
        if (head.size() >= 8 && head.mid (4, 4) == "ftyp")
            return Format::mp4;
        if (head.startsWith ("OggS"))
        {
            // The first packet of the first page names the codec.
            s.seek (26);
            const auto segments = s.readBlock (1);
            if (segments.isEmpty())
                return Format::unknown;
            // Byte 26 of the page header holds the number of segments, and that many table bytes
            // follow the 27 bytes of the header. With one segment the packet starts at 28.
            s.seek (27 + static_cast<long> (static_cast<unsigned char> (segments[0])));
            const auto packet = s.readBlock (8);
            if (packet.startsWith ("\x01vorbis"))
                return Format::oggVorbis;
            if (packet.startsWith ("OpusHead"))
                return Format::oggOpus;
            // The literal is in two parts because a hex escape takes every hex digit that follows:
            // in one piece, the F of FLAC would become part of the escape.
            if (packet.startsWith ("\x7F"
                                   "FLAC"))
                return Format::oggFlac;
            return Format::unknown;
        }
        if (head.size() >= 10 && head.startsWith ("ID3"))
        {
            // Some FLAC files begin with an ID3v2 tag.
            const auto b = [&] (int i) { return static_cast<unsigned> (static_cast<unsigned char> (head[i])); };
            // The four size bytes carry 7 bits each, so 0, 0, 2, 1 means 2 * 128 + 1 = 257, and
            // the tag ends at 10 + 257 = 267. The size leaves out the 10-byte header and, when
            // flag 0x10 is set, a footer of 10 more.
            const long tagEnd = 10 + static_cast<long> ((b (6) << 21) | (b (7) << 14) | (b (8) << 7) | b (9)) +
                                ((b (5) & 0x10) != 0 ? 10 : 0);
            s.seek (tagEnd);
            return s.readBlock (4) == "fLaC" ? Format::flac : Format::mpeg;
        }
        // An MPEG audio frame starts with 11 set bits: the whole first byte and the top three bits
        // of the second. The casts matter where char is signed, as 0xFF would otherwise compare as
        // -1.
        if (static_cast<unsigned char> (head[0]) == 0xFF && (static_cast<unsigned char> (head[1]) & 0xE0) == 0xE0)
            return Format::mpeg;
        return Format::unknown;
    }

    TagReadResult readStream (TL::IOStream& source)
    {
        TagReadResult result;
        try
        {
            // A file that could not be opened gives an empty result without a warning.
            if (! source.isOpen())
                return result;
            // The stream, the collector and the factory are declared ahead of the TagLib file
            // objects below, which keep pointers to the stream and factory and so have to be
            // destroyed first.
            BudgetStream s (source, readBudget);
            Collector c (result);
            GuardedFrameFactory factory;
            switch (detectFormat (s))
            {
            case Format::unknown:
                break;
            case Format::mpeg:
            {
                // The last argument turns off reading the audio properties. They are not used
                // here, and scanning for them would spend the read budget.
                TL::MPEG::File file (&s, &factory, false);
                if (! file.isValid())
                    break;
                // ID3v2 is the richest, then APE, then ID3v1's 30-character fields.
                if (auto* t = file.ID3v2Tag (false))
                    readId3v2 (*t, c);
                if (auto* t = file.APETag (false))
                    readApe (*t, c);
                if (auto* t = file.ID3v1Tag (false))
                    readId3v1 (*t, c);
                break;
            }
            case Format::flac:
            {
                TL::FLAC::File file (&s, &factory, false);
                if (! file.isValid())
                    break;
                if (auto* t = file.xiphComment (false))
                    readXiph (*t, c);
                // Picture blocks are queued before the pictures of an ID3v2 tag, so between two
                // front covers the FLAC file's own one is chosen.
                for (const auto* p : file.pictureList())
                    readFlacPicture (*p, c);
                if (auto* t = file.ID3v2Tag (false))
                    readId3v2 (*t, c);
                if (auto* t = file.ID3v1Tag (false))
                    readId3v1 (*t, c);
                break;
            }
            case Format::mp4:
            {
                // The walk gets `source` and not `s`, so the headers it reads do not count against
                // the budget that TagLib needs afterwards.
                if (! mp4AtomsWithinLimits (source))
                {
                    c.warn ("the MP4 atoms nest too deep or are too many for a real file; no tags read");
                    break;
                }
                TL::MP4::File file (&s, false);
                if (file.isValid() && file.tag() != nullptr)
                    readMp4 (*file.tag(), c);
                break;
            }
            case Format::oggVorbis:
            {
                TL::Ogg::Vorbis::File file (&s, false);
                if (file.isValid() && file.tag() != nullptr)
                    readXiph (*file.tag(), c);
                break;
            }
            case Format::oggOpus:
            {
                TL::Ogg::Opus::File file (&s, false);
                if (file.isValid() && file.tag() != nullptr)
                    readXiph (*file.tag(), c);
                break;
            }
            case Format::oggFlac:
            {
                TL::Ogg::FLAC::File file (&s, false);
                if (file.isValid() && file.tag() != nullptr)
                    readXiph (*file.tag(), c);
                break;
            }
            case Format::wav:
                readWav (s, false, c, factory, result.tags);
                break;
            case Format::rf64:
                readWav (s, true, c, factory, result.tags);
                break;
            case Format::aiff:
                readAiff (s, c, factory);
                break;
            }
            // The factory sets its flag while TagLib parses, so this can only be asked after the
            // switch.
            if (factory.compressedFrameSkipped)
                c.warn ("compressed ID3v2 frames are not read");
            c.finish (s.exhausted);
        }
        catch (...)
        {
            // std::bad_alloc or anything else from TagLib: the tags are lost, the render goes on.
            result.tags = {};
            // Only the tags are reset; warnings gathered before the exception stay in the list
            // ahead of this one.
            result.warnings.push_back ("the tags could not be read");
        }
        return result;
    }

    //==============================================================================
    // Writing

    TL::ByteVector bytes (const std::vector<unsigned char>& v)
    {
        return TL::ByteVector (reinterpret_cast<const char*> (v.data()), static_cast<unsigned> (v.size()));
    }

    // Writes "3/12", or "3" when the total is 0. Callers pass a number above 0, since a total
    // alone has no form of its own here.
    std::string positionText (int number, int total)
    {
        return total > 0 ? std::to_string (number) + "/" + std::to_string (total) : std::to_string (number);
    }

    // Readers find a picture by its MIME type; a set that came without one gets the image's own.
    std::string mimeTypeOf (const Picture& p)
    {
        // The result is still empty when the image's signature is unknown.
        return p.mimeType.empty() ? sniffImageType (bytes (p.data)) : p.mimeType;
    }

    // Returns false both for a set without a picture, silently, and for one that is too large,
    // with a warning. The limit is the one used on reading, so a cover written here can also be
    // read back.
    bool pictureFits (const TagSet& tags, std::vector<std::string>& warnings)
    {
        if (! tags.hasFrontCover || tags.frontCover.data.empty())
            return false;
        if (tags.frontCover.data.size() <= maximumPictureBytes)
            return true;
        warnings.push_back ("the front cover (" + megabytes (tags.frontCover.data.size()) + ") is larger than " +
                            megabytes (maximumPictureBytes) + "; not written");
        return false;
    }

    // Everything in ID3v2.4 frames, UTF-8. iTunNORM goes where iTunes keeps it in ID3 (a COMM frame
    // described "iTunNORM"), so that AIFF files, which iTunes reads, carry it as iTunes would.
    void fillId3v2 (TL::ID3v2::Tag& tag, const TagSet& t, bool keepLevelTags, bool withPicture)
    {
        const auto setText = [&] (const char* id, const std::string& value)
        {
            // The old frames go even when the new value is empty, so the tag mirrors the set and a
            // title from an earlier tagging does not linger. The new frame is owned by the tag
            // once it is added.
            tag.removeFrames (id);
            if (value.empty())
                return;
            auto* frame = new TL::ID3v2::TextIdentificationFrame (id, TL::String::UTF8);
            frame->setText (fromUtf8 (value));
            tag.addFrame (frame);
        };
        setText ("TIT2", t.title);
        setText ("TPE1", t.artist);
        setText ("TALB", t.album);
        setText ("TPE2", t.albumArtist);
        setText ("TDRC", t.date);
        setText ("TCON", t.genre);
        setText ("TSRC", t.isrc);
        // A total without a number is not written, because the frame's text begins with the
        // number.
        setText ("TRCK", t.track > 0 ? positionText (t.track, t.trackTotal) : std::string());
        setText ("TPOS", t.disc > 0 ? positionText (t.disc, t.discTotal) : std::string());

        const auto addComment = [&] (const std::string& description, const std::string& text)
        {
            auto* frame = new TL::ID3v2::CommentsFrame (TL::String::UTF8);
            frame->setLanguage ("eng");
            frame->setDescription (fromUtf8 (description));
            frame->setText (fromUtf8 (text));
            tag.addFrame (frame);
        };
        // Removes all comments, the described ones included. That also takes away an old iTunNORM,
        // which the level tags below put back if they are kept.
        tag.removeFrames ("COMM");
        if (! t.comment.empty())
            addComment ({}, t.comment);

        // Only the level tags' TXXX frames are ours to replace.
        const auto txxx = tag.frameList ("TXXX");
        // Loops over a copy of the list, because removeFrame takes entries out of the tag's own
        // list. TXXX frames with other descriptions stay.
        for (auto* frame : txxx)
            if (const auto* f = dynamic_cast<const TL::ID3v2::UserTextIdentificationFrame*> (frame))
                if (isLevelTagName (utf8 (f->description())))
                    tag.removeFrame (frame);
        // The old level tags are already gone at this point, so with false the file ends up with
        // none. That suits audio whose level was changed, for which the old values would be wrong.
        if (keepLevelTags)
        {
            for (const auto& [name, value] : t.levelTags)
            {
                if (name == "ITUNNORM")
                    addComment ("iTunNORM", value);
                else
                    tag.addFrame (new TL::ID3v2::UserTextIdentificationFrame (fromUtf8 (name), fromUtf8 (value),
                                                                              TL::String::UTF8));
            }
        }

        // Old pictures are removed even if no new one is written, so a cover that was too large
        // does not leave a different picture in its place.
        tag.removeFrames ("APIC");
        if (withPicture)
        {
            auto* frame = new TL::ID3v2::AttachedPictureFrame;
            frame->setTextEncoding (TL::String::UTF8);
            frame->setType (TL::ID3v2::AttachedPictureFrame::FrontCover);
            frame->setMimeType (fromUtf8 (mimeTypeOf (t.frontCover)));
            frame->setDescription (fromUtf8 (t.frontCover.description));
            frame->setPicture (bytes (t.frontCover.data));
            tag.addFrame (frame);
        }
    }

    // The chunk calls TagLib keeps for its own tag chunks, used for `bext`.
    class WavFile final : public TL::RIFF::WAV::File
    {
    public:
        using TL::RIFF::WAV::File::File;
        using TL::RIFF::WAV::File::setChunkData;
    };

    void writeWav (const std::string& path, const TagSet& t, bool keepLevelTags, TagWriteResult& result)
    {
        {
            // Opened for reading only, in a block of its own, so that the probe is closed before
            // the file is opened for writing below.
            TL::FileStream probe (path.c_str(), true);
            if (detectFormat (probe) == Format::rf64)
            {
                result.warnings.push_back ("tags: RF64 WAV files (over 4 GB) take no tags here; none written");
                return;
            }
        }
        const bool withPicture = pictureFits (t, result.warnings);
        WavFile file (path.c_str(), false);
        if (! file.isValid() || file.readOnly())
        {
            result.warnings.push_back ("tags: the WAV file could not be opened for tagging; none written");
            return;
        }

        auto* info = file.InfoTag();
        const auto setInfo = [&] (const char* id, const std::string& value)
        {
            // An empty value removes the field, so INFO ends up saying the same as the ID3 tag
            // written beside it.
            if (value.empty())
                info->removeField (id);
            else
                info->setFieldText (id, fromUtf8 (value));
        };
        setInfo ("INAM", t.title);
        setInfo ("IART", t.artist);
        setInfo ("IPRD", t.album);
        setInfo ("ICRD", t.date);
        setInfo ("IGNR", t.genre);
        setInfo ("ICMT", t.comment);
        setInfo ("ISRC", t.isrc);
        // INFO gets the number alone; the total is kept only in the ID3 tag's TRCK frame.
        setInfo ("ITRK", t.track > 0 ? std::to_string (t.track) : std::string());
        fillId3v2 (*file.ID3v2Tag(), t, keepLevelTags, withPicture);

        // TagLib writes INFO text as UTF-8, as readInfoList expects.
        if (! file.save (TL::RIFF::WAV::File::AllTags, TL::File::StripOthers, TL::ID3v2::v4))
        {
            result.warnings.push_back ("tags: the WAV file's tags could not be saved");
            return;
        }
        // setChunkData writes to the file at once, so no second save follows. With an empty bext
        // the call is left out, and a chunk already in the file is not touched.
        if (! t.bext.empty())
            file.setChunkData ("bext", bytes (t.bext));
    }

    void writeFlac (const std::string& path, const TagSet& t, bool keepLevelTags, TagWriteResult& result)
    {
        const bool withPicture = pictureFits (t, result.warnings);
        TL::FLAC::File file (path.c_str(), false);
        if (! file.isValid() || file.readOnly())
        {
            result.warnings.push_back ("tags: the FLAC file could not be opened for tagging; none written");
            return;
        }
        // True creates the comment if the file has none, so the pointer can be used without a
        // test.
        auto* x = file.xiphComment (true);
        const auto set = [&] (const char* key, const std::string& value)
        {
            // Removing first clears repeated fields of the same key, and an empty value leaves the
            // key absent.
            x->removeFields (key);
            if (! value.empty())
                x->addField (key, fromUtf8 (value));
        };
        const auto number = [] (int n) { return n > 0 ? std::to_string (n) : std::string(); };
        set ("TITLE", t.title);
        set ("ARTIST", t.artist);
        set ("ALBUM", t.album);
        set ("ALBUMARTIST", t.albumArtist);
        set ("DATE", t.date);
        set ("GENRE", t.genre);
        set ("COMMENT", t.comment);
        set ("ISRC", t.isrc);
        // Number and total go into separate fields, so unlike in ID3 a total is kept even when the
        // number is unknown. readXiph reads both forms back.
        set ("TRACKNUMBER", number (t.track));
        set ("TRACKTOTAL", number (t.trackTotal));
        set ("DISCNUMBER", number (t.disc));
        set ("DISCTOTAL", number (t.discTotal));

        // The keys are gathered first and removed in a second loop, because removing a field
        // changes the map that is being walked.
        TL::StringList levelKeys;
        for (const auto& [key, values] : x->fieldListMap())
            if (isLevelTagName (utf8 (key)))
                levelKeys.append (key);
        for (const auto& key : levelKeys)
            x->removeFields (key);
        // iTunNORM means nothing to FLAC players; it is kept (while the level is) only so that a FLAC
        // made from an iTunes file still carries it into a later conversion.
        if (keepLevelTags)
            for (const auto& [name, value] : t.levelTags)
                x->addField (fromUtf8 (name), fromUtf8 (value), false);

        // Removes the old picture blocks in each case. A new picture belongs to the file object
        // after addPicture, so it is not deleted here.
        file.removePictures();
        if (withPicture)
        {
            auto* picture = new TL::FLAC::Picture;
            picture->setType (TL::FLAC::Picture::FrontCover);
            picture->setMimeType (fromUtf8 (mimeTypeOf (t.frontCover)));
            picture->setDescription (fromUtf8 (t.frontCover.description));
            picture->setData (bytes (t.frontCover.data));
            file.addPicture (picture);
        }
        // Reported even though the other tags are written: the warning concerns only this one part
        // of the set.
        if (! t.bext.empty())
            result.warnings.push_back ("bext: FLAC files have no Broadcast Wave chunk; not kept");
        if (! file.save())
            result.warnings.push_back ("tags: the FLAC file's tags could not be saved");
    }

    // The ID3v2 tag carries everything here; AIFF's own text chunks are not written.
    void writeAiff (const std::string& path, const TagSet& t, bool keepLevelTags, TagWriteResult& result)
    {
        const bool withPicture = pictureFits (t, result.warnings);
        TL::RIFF::AIFF::File file (path.c_str(), false);
        if (! file.isValid() || file.readOnly())
        {
            result.warnings.push_back ("tags: the AIFF file could not be opened for tagging; none written");
            return;
        }
        fillId3v2 (*file.tag(), t, keepLevelTags, withPicture);
        if (! t.bext.empty())
            result.warnings.push_back ("bext: AIFF files have no Broadcast Wave chunk; not kept");
        if (! file.save (TL::ID3v2::v4))
            result.warnings.push_back ("tags: the AIFF file's tags could not be saved");
    }

} // namespace

TagReadResult readTags (const std::string& path)
{
    try
    {
        TL::FileStream stream (path.c_str(), true);
        return readStream (stream);
    }
    catch (...)
    {
        // readStream handles its own exceptions, so this covers the opening of the stream. The
        // result is then empty and has no warnings.
        return {};
    }
}

TagReadResult readTags (const unsigned char* data, std::size_t size)
{
    try
    {
        // A TagLib byte vector counts its length in an unsigned int, so larger input is cut to the
        // first 4294967295 bytes instead of having its size wrap around to a small number. The
        // vector holds its own copy of the data.
        TL::ByteVectorStream stream (TL::ByteVector (
            reinterpret_cast<const char*> (data),
            static_cast<unsigned> (std::min<std::size_t> (size, std::numeric_limits<unsigned>::max()))));
        return readStream (stream);
    }
    catch (...)
    {
        return {};
    }
}

TagWriteResult writeTags (const std::string& path, TagTarget target, const TagSet& tags, bool keepLevelTags)
{
    TagWriteResult result;
    // Says what was asked for, not what was achieved: it is set before any writing and stays set
    // when the writing fails.
    result.levelTagsDropped = ! keepLevelTags && ! tags.levelTags.empty();
    // An empty set leaves the file as it is, including tags it may already have; it does not clear
    // them.
    if (tags.empty())
        return result;
    try
    {
        // WAV and AIFF sizes are 32-bit, and TagLib's chunk offsets too.
        std::error_code error;
        // The error_code form does not throw. On failure the size has no meaning, so the test
        // below is skipped and the writer reports that the file cannot be opened.
        const auto size = std::filesystem::file_size (path, error);
        // An estimate of the growth: picture, bext and 1 MB for text and headers. A WAV of
        // 4294000000 bytes with neither picture nor bext would reach 4295048576, more than
        // 4294967295, and is refused before anything is changed. FLAC has no such overall size
        // field and is exempt.
        const auto added = tags.frontCover.data.size() + tags.bext.size() + megabyte;
        if (target != TagTarget::flac && ! error && size + added > 0xFFFFFFFFu)
        {
            result.warnings.push_back ("tags: the file is too close to 4 GB to take them; none written");
            return result;
        }
        switch (target)
        {
        case TagTarget::wav:
            writeWav (path, tags, keepLevelTags, result);
            break;
        case TagTarget::flac:
            writeFlac (path, tags, keepLevelTags, result);
            break;
        case TagTarget::aiff:
            writeAiff (path, tags, keepLevelTags, result);
            break;
        }
    }
    catch (...)
    {
        result.warnings.push_back ("tags: writing them failed; the audio is kept");
    }
    return result;
}

} // namespace vmcwm::audiofile
