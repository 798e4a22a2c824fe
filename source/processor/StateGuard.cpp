#include "StateGuard.h"

#include <cstdint>

namespace vmcwm::stateguard
{
namespace
{
    constexpr auto npos = std::string_view::npos;

    static_assert (maxStateBytes == 1 << 20 && maxXmlDepth == 32 && maxXmlNames == 8192,
                   "the messages name the limits");
    constexpr const char* foreignCharacter = "has a character outside ASCII inside a tag";
    constexpr const char* unknownEntity =
        "uses an entity other than &amp; &lt; &gt; &quot; &apos; or a character number";

    bool isSpace (char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

    // JUCE's XML identifier characters below 0x80.
    bool isNameChar (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == ':' || c == '.';
    }

    // Inside markup JUCE takes some characters beyond ASCII, and some control characters, as letters
    // or as white space depending on the locale, so they are refused there rather than guessed at.
    // A zero is the end of the text.
    bool isForeignInMarkup (char c) noexcept
    {
        const auto u = static_cast<unsigned char> (c);
        return u >= 0x80 || (u != 0 && u < 0x20 && ! isSpace (c));
    }

    unsigned char byteAt (std::string_view s, std::size_t i) noexcept { return static_cast<unsigned char> (s[i]); }

    // Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF. JUCE decodes the
    // overlong form C0 BC as '<', which would hide markup from a byte scanner.
    bool isUtf8 (std::string_view s) noexcept
    {
        for (std::size_t i = 0; i < s.size();)
        {
            const auto b = byteAt (s, i);
            if (b < 0x80)
            {
                ++i;
                continue;
            }
            std::size_t extra = 0;
            unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
            if (b >= 0xC2 && b <= 0xDF)
                extra = 1;
            else if (b >= 0xE0 && b <= 0xEF)
            {
                extra = 2;
                low = b == 0xE0 ? 0xA0 : 0x80;
                high = b == 0xED ? 0x9F : 0xBF;
            }
            else if (b >= 0xF0 && b <= 0xF4)
            {
                extra = 3;
                low = b == 0xF0 ? 0x90 : 0x80;
                high = b == 0xF4 ? 0x8F : 0xBF;
            }
            else
                return false;
            if (s.size() - i <= extra)
                return false;
            for (std::size_t k = 1; k <= extra; ++k)
            {
                const auto c = byteAt (s, i + k);
                if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
                    return false;
            }
            i += extra + 1;
        }
        return true;
    }

    bool equalsIgnoringCase (std::string_view s, std::size_t at, std::string_view lowerCase) noexcept
    {
        if (at > s.size() || s.size() - at < lowerCase.size())
            return false;
        for (std::size_t i = 0; i < lowerCase.size(); ++i)
        {
            auto c = s[at + i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char> (c - 'A' + 'a');
            if (c != lowerCase[i])
                return false;
        }
        return true;
    }

    bool containsIgnoringCase (std::string_view s, std::string_view lowerCase) noexcept
    {
        for (std::size_t i = 0; i + lowerCase.size() <= s.size(); ++i)
            if (equalsIgnoringCase (s, i, lowerCase))
                return true;
        return false;
    }

    bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }
    bool isHexDigit (char c) noexcept { return isDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    // Length of the entity at `at` ('&'), or 0 when JUCE would not read it as one fixed token: an
    // unknown name makes it skip to the next ';' anywhere ahead, and a name starting with '<' is
    // even parsed as elements.
    std::size_t entityLength (std::string_view s, std::size_t at) noexcept
    {
        for (std::string_view name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            if (equalsIgnoringCase (s, at + 1, name))
                return 1 + name.size();

        auto i = at + 1;
        if (i >= s.size() || s[i] != '#')
            return 0;
        ++i;
        const bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
        if (hex)
            ++i;
        const auto first = i;
        while (i < s.size() && (hex ? isHexDigit (s[i]) : isDigit (s[i])))
            ++i;
        const auto digits = i - first;
        if (digits == 0 || digits > (hex ? 8u : 12u) || i >= s.size() || s[i] != ';')
            return 0;
        return i + 1 - at;
    }

    // The structure JUCE's XmlDocument reads, followed as it does: elements, attributes with quoted
    // values, comments, processing instructions and CDATA. JUCE reads on after most errors (it only
    // drops the result at the end), so the scan reads on where JUCE does and stops only where JUCE
    // runs out of data.
    class Scanner
    {
    public:
        explicit Scanner (std::string_view textIn) noexcept : t (textIn) {}

        XmlCheck run() noexcept
        {
            while (result.problem == nullptr && content())
            {
            }
            return result;
        }

    private:
        enum class Tag
        {
            open,
            leaf,
            stop
        };

        char at (std::size_t i) const noexcept { return i < t.size() ? t[i] : '\0'; }
        bool startsWith (std::size_t i, std::string_view s) const noexcept
        {
            return i <= t.size() && t.substr (i, s.size()) == s;
        }

        void fail (const char* problem) noexcept
        {
            if (result.problem == nullptr)
                result.problem = problem;
        }

        // JUCE's skipNextWhiteSpace: white space, comments and processing instructions. False when
        // one of them is not closed (JUCE runs out of data) or is refused. A processing instruction
        // is refused inside an element: followed by text there, JUCE's reader skips it, steps back
        // to read the text from where it began, meets the instruction again and loops forever.
        bool skipSpace (bool instructionsAllowed) noexcept
        {
            for (;;)
            {
                while (p < t.size() && isSpace (t[p]))
                    ++p;
                if (startsWith (p, "<!--"))
                {
                    const auto end = t.find ("-->", p + 4);
                    if (end == npos)
                        return false;
                    p = end + 3;
                    continue;
                }
                if (startsWith (p, "<?"))
                {
                    if (! instructionsAllowed)
                    {
                        fail ("has a processing instruction inside an element");
                        return false;
                    }
                    const auto end = t.find ("?>", p + 2);
                    if (end == npos)
                        return false;
                    p = end + 2;
                    continue;
                }
                return true;
            }
        }

        bool name() noexcept
        {
            while (p < t.size() && isNameChar (t[p]))
                ++p;
            if (isForeignInMarkup (at (p)))
            {
                fail (foreignCharacter);
                return false;
            }
            return true;
        }

        bool reach (int level) noexcept
        {
            if (level > result.depth)
                result.depth = level;
            if (result.depth > maxXmlDepth)
            {
                fail ("nests deeper than 32 levels");
                return false;
            }
            return true;
        }

        bool countName() noexcept
        {
            if (++result.names > maxXmlNames)
            {
                fail ("has more than 8192 elements and attributes");
                return false;
            }
            return true;
        }

        // One step of element content (the document itself counts as content); false when done.
        bool content() noexcept
        {
            if (! skipSpace (depth == 0) || p >= t.size())
                return false;

            if (t[p] != '<')
            {
                // Text up to the next markup; its entities must be plain ones.
                while (p < t.size() && t[p] != '<')
                {
                    if (t[p] == '&')
                    {
                        const auto length = entityLength (t, p);
                        if (length == 0)
                        {
                            fail (unknownEntity);
                            return false;
                        }
                        p += length;
                    }
                    else
                        ++p;
                }
                return true;
            }

            if (at (p + 1) == '/')
            {
                // JUCE closes the innermost element at the next '>', whatever the tag says.
                const auto end = t.find ('>', p);
                if (end == npos)
                    return false;
                p = end + 1;
                if (depth > 0)
                    --depth;
                return true;
            }

            if (startsWith (p + 1, "![CDATA["))
            {
                const auto end = t.find ("]]>", p + 9);
                if (end == npos)
                    return false;
                p = end + 3;
                return true;
            }

            ++p;
            if (! isNameChar (at (p)))
            {
                // JUCE allows white space, comments and processing instructions before the name.
                if (isForeignInMarkup (at (p)))
                {
                    fail (foreignCharacter);
                    return false;
                }
                if (! skipSpace (false))
                {
                    // Out of data in an unclosed comment, JUCE still takes a name after the "<!--"
                    // as an element, but opens nothing inside it.
                    reach (depth + 1);
                    return false;
                }
                if (isForeignInMarkup (at (p)))
                {
                    fail (foreignCharacter);
                    return false;
                }
                if (! isNameChar (at (p)))
                {
                    // No name: JUCE ends the element whose content this is and reads on in its parent.
                    if (depth > 0)
                        --depth;
                    return true;
                }
            }
            if (! name() || ! countName() || ! reach (depth + 1))
                return false;

            switch (attributes())
            {
            case Tag::open:
                ++depth;
                return true;
            case Tag::leaf:
                return true;
            case Tag::stop:
                break;
            }
            return false;
        }

        // The rest of a start tag after its name.
        Tag attributes() noexcept
        {
            for (;;)
            {
                if (! skipSpace (false))
                    return Tag::stop;
                const auto c = at (p);
                if (c == '/' && at (p + 1) == '>')
                {
                    p += 2;
                    return Tag::leaf;
                }
                if (c == '>')
                {
                    ++p;
                    return Tag::open;
                }
                if (isForeignInMarkup (c))
                {
                    fail (foreignCharacter);
                    return Tag::stop;
                }
                // On an illegal character JUCE ends the element, childless, and reads on from that
                // character as its parent's content.
                if (! isNameChar (c))
                    return Tag::leaf;
                if (! name() || ! countName() || ! skipSpace (false) || p >= t.size())
                    return Tag::stop;
                if (t[p] != '=')
                {
                    // The same after an attribute without '=', but past the character in its place.
                    if (isForeignInMarkup (t[p]))
                    {
                        fail (foreignCharacter);
                        return Tag::stop;
                    }
                    ++p;
                    return Tag::leaf;
                }
                ++p;
                if (! skipSpace (false))
                    return Tag::stop;
                const auto quote = at (p);
                if (quote != '"' && quote != '\'')
                {
                    if (isForeignInMarkup (quote))
                    {
                        fail (foreignCharacter);
                        return Tag::stop;
                    }
                    // An unquoted value: the element ends here too, without an error.
                    return Tag::leaf;
                }
                ++p;
                while (p < t.size() && t[p] != quote)
                {
                    if (t[p] == '&')
                    {
                        const auto length = entityLength (t, p);
                        if (length == 0)
                        {
                            fail (unknownEntity);
                            return Tag::stop;
                        }
                        p += length;
                    }
                    else
                        ++p;
                }
                if (p >= t.size())
                    return Tag::stop; // JUCE: unmatched quotes
                ++p;
            }
        }

        std::string_view t;
        std::size_t p = 0;
        int depth = 0;
        XmlCheck result;
    };

    std::uint64_t readLittleEndian (std::string_view s, std::size_t at, int bytes) noexcept
    {
        std::uint64_t v = 0;
        for (int i = bytes; --i >= 0;)
            v = (v << 8) | byteAt (s, at + static_cast<std::size_t> (i));
        return v;
    }
} // namespace

XmlCheck checkXml (std::string_view text) noexcept
{
    XmlCheck r;
    if (text.size() > maxStateBytes)
    {
        r.problem = "is larger than 1 MiB";
        return r;
    }
    text = text.substr (0, text.find ('\0'));
    if (! isUtf8 (text))
        r.problem = "is not UTF-8";
    else if (containsIgnoringCase (text, "<!doctype"))
        r.problem = "declares a document type";
    else
        r = Scanner (text).run();
    return r;
}

BlockText blockText (std::string_view block) noexcept
{
    BlockText r;
    if (block.size() > maxStateBytes)
        r.problem = "the state is larger than 1 MiB";
    else if (block.size() <= 8 || block.substr (0, 4) != "VC2!")
        r.problem = "the state block has no header";
    else
    {
        // getXmlFromBinary reads the length as a signed int: from 2^31 on it reads nothing.
        const auto length = readLittleEndian (block, 4, 4);
        const auto available = block.size() - 8;
        if (length == 0 || length >= 0x80000000u)
            r.problem = "the state block is empty";
        else
        {
            r.cutShort = length > available;
            r.xml = block.substr (8, r.cutShort ? available : static_cast<std::size_t> (length));
        }
    }
    return r;
}

Chunk findComponentChunk (std::string_view preset) noexcept
{
    constexpr std::size_t headerSize = 48, listHeaderSize = 8, entrySize = 20;
    Chunk r;
    if (preset.size() < headerSize)
    {
        r.problem = "the VST3 preset is too short";
        return r;
    }
    const auto listOffset = readLittleEndian (preset, 40, 8);
    if (listOffset < headerSize || listOffset > preset.size() || preset.size() - listOffset < listHeaderSize ||
        preset.substr (static_cast<std::size_t> (listOffset), 4) != "List")
    {
        r.problem = "the VST3 preset has no chunk list";
        return r;
    }
    const auto list = static_cast<std::size_t> (listOffset);
    const auto count = readLittleEndian (preset, list + 4, 4);
    const auto entriesPresent = (preset.size() - list - listHeaderSize) / entrySize;
    // The count is a signed 32-bit number: from 2^31 on the list is empty.
    const auto entries = count >= 0x80000000u ? 0 : (count < entriesPresent ? count : entriesPresent);
    for (std::uint64_t i = 0; i < entries; ++i)
    {
        const auto entry = list + listHeaderSize + static_cast<std::size_t> (i) * entrySize;
        if (preset.substr (entry, 4) != "Comp")
            continue;
        const auto offset = readLittleEndian (preset, entry + 4, 8), size = readLittleEndian (preset, entry + 12, 8);
        // offset + size > file size, written so that neither side can overflow.
        if (size == 0 || offset > preset.size() || size > preset.size() - offset)
        {
            r.problem = "the VST3 preset's component state lies outside the file";
            return r;
        }
        r.offset = static_cast<std::size_t> (offset);
        r.size = static_cast<std::size_t> (size);
        return r;
    }
    r.problem = "the VST3 preset holds no component state";
    return r;
}

} // namespace vmcwm::stateguard
