// The checks made on a state's raw bytes before JUCE's XML reader sees them.

#include "StateGuard.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

using namespace vmcwm::stateguard;

namespace
{

// Wraps the inner text in the given number of elements: two levels around "x" give
// <a><a>x</a></a>. With no levels the inner text comes back alone.
std::string nested (int levels, const std::string& inner = {})
{
    std::string s;
    for (int i = 0; i < levels; ++i)
        s += "<a>";
    s += inner;
    for (int i = 0; i < levels; ++i)
        s += "</a>";
    return s;
}

// Makes one self-closing element whose attribute names are numbered so that none repeats: "a" with
// 2 gives <a a0="" a1=""/>.
std::string element (const char* name, int attributes)
{
    std::string s = std::string ("<") + name;
    for (int i = 0; i < attributes; ++i)
        s += " a" + std::to_string (i) + "=\"\"";
    return s + "/>";
}

// Gives null when JUCE finds an error in the text. Texts the guard refuses must not come here,
// since some of them would make the reader recurse without bound or never return.
std::unique_ptr<juce::XmlElement> juceRead (const std::string& text)
{
    return juce::parseXML (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
}

// Nesting of the element tree JUCE's reader builds; text elements do not count.
int depthOf (const juce::XmlElement& e)
{
    int deepest = 0;
    for (auto* child : e.getChildIterator())
        if (! child->isTextElement())
            deepest = std::max (deepest, depthOf (*child));
    // An element without child elements has depth 1, so <a>text<b/></a> comes to 2.
    return deepest + 1;
}

// Writes the lowest byte first: 0x80000000 in four bytes is 00 00 00 80. At most 8 bytes may be
// asked for, as a longer shift is undefined for a 64-bit value.
std::string littleEndian (std::uint64_t v, int bytes)
{
    std::string s;
    for (int i = 0; i < bytes; ++i)
        s += static_cast<char> ((v >> (8 * i)) & 0xff);
    return s;
}

// A VST3 preset: header, 16 bytes of chunk data, then the chunk list with one entry.
std::string preset (const char* id, std::uint64_t offset, std::uint64_t size, std::uint64_t listOffset = 64,
                    std::uint32_t count = 1)
{
    // The header takes 4 + 4 + 32 + 8 = 48 bytes, so the data lies at 48 to 63 and the list starts
    // at 64, the default list offset. The list adds 4 + 4 + 4 + 8 + 8 = 28 bytes for a file of 92,
    // provided the id has four characters. The cases below rely on these numbers.
    std::string s = "VST3" + littleEndian (1, 4) + std::string (32, 'C') + littleEndian (listOffset, 8);
    s += std::string (16, 'd');
    s += "List" + littleEndian (count, 4) + id + littleEndian (offset, 8) + littleEndian (size, 8);
    return s;
}

} // namespace

// Each expected depth is held against both the guard and the tree JUCE really builds, so a change
// in JUCE's reader fails here as well as a change in the guard.
TEST (StateGuard, CountsNestingAsJucesReaderBuildsIt)
{
    struct Case
    {
        const char* name;
        std::string text;
        int depth;
    };
    // Some depths look odd because they follow JUCE rather than the XML standard. In
    // <a><b></x><c/></a> the tag </x> closes b, so c is a child of a and the depth is 2. In <a><b
    // x=1><c/></b></a> the unquoted value ends b, so c again sits beside it.
    const Case cases[] = {
        { "one element", "<a/>", 1 },
        { "the state's own shape",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS uiExpanded=\"0\"><PARAM id=\"gridQ\" value=\"40.0\"/>"
          "<AB active=\"0\"><SLOT index=\"0\" valid=\"1\" gridQ=\"0.4\"/></AB></PARAMETERS>",
          3 },
        { "32 levels", nested (32), 32 },
        { "self-closing children", "<a><b/><b/><b x='1'/></a>", 2 },
        { "tags inside a comment", "<a><!-- <b><b><b> --></a>", 1 },
        { "tags inside CDATA", "<a><![CDATA[<b><b><b>]]></a>", 1 },
        { "tags inside a processing instruction", "<?pi <b><b> ?><a/>", 1 },
        { "tags and '>' inside quoted values", "<a x=\"<b><b>\" y='>'><c/></a>", 2 },
        { "space and a comment before a name", "<a>< <!-- c --> b><c/></b></a>", 3 },
        { "a comment between attributes", "<a x='1' <!-- > --> y='2'><b/></a>", 2 },
        { "an unquoted value ends its element", "<a><b x=1><c/></b></a>", 2 },
        { "a close tag closes whatever is open", "<a><b></x><c/></a>", 2 },
        { "entities and character numbers", "<a x=\"&amp;&LT;&#60;&#x3C;\">&gt;&quot;&apos;<b/></a>", 2 },
        { "letters beyond ASCII in text and values", "<a x=\"\xC3\xA9\">\xE2\x80\x94<b/></a>", 2 },
        { "processing instructions before the element", "<?xml version=\"1.0\"?><?pi x?><a><b/></a>", 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto check = checkXml (c.text);
        EXPECT_EQ (check.problem, nullptr) << check.problem;
        EXPECT_EQ (check.depth, c.depth);
        const auto xml = juceRead (c.text);
        // The depth helper takes a reference, so a failed parse has to stop the test here.
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (depthOf (*xml), c.depth);
    }
}

TEST (StateGuard, ReadsOnAfterAnErrorWhereJuceDoes)
{
    // JUCE's reader drops a document with an error only at the end: it nests as deep on the way.
    struct Case
    {
        const char* name;
        std::string text;
        int depth;
    };
    // JUCE returns no tree for these texts, so the depths are worked out by hand. In the first,
    // '?' ends b, so c opens inside a and d inside c, which makes 3. In the second, the '<' before
    // d is swallowed, so d never opens and e sits directly in a, which makes 2.
    const Case cases[] = {
        { "an illegal character ends its element", "<a><b ?><c><d/></c></b></a>", 3 },
        { "an attribute without '=' ends its element past the next character", "<a><b c<d><e/></d></a>", 2 },
        { "a '<' without a name ends the element around it", "<a><b>< ><c><d/></c></a>", 3 },
        { "an unclosed comment after '<' still names an element", "<a><<!--b", 2 },
    };
    for (const auto& c : cases)
    {
        const auto check = checkXml (c.text);
        EXPECT_EQ (check.problem, nullptr) << c.name;
        // Too low a depth here would let deep nesting past the guard behind an early error,
        // because JUCE recurses before it gives the document up.
        EXPECT_EQ (check.depth, c.depth) << c.name;
    }
}

TEST (StateGuard, RefusesWhatWouldMakeJucesReaderRecurseOrHang)
{
    // The value alone fills the whole size limit, and the nine characters around it push the text
    // over.
    std::string tooLarge = "<a x=\"" + std::string (maxStateBytes, 'x') + "\"/>";
    std::string tooManyElements = "<a>";
    // With the root, this makes one element more than maxXmlNames.
    for (int i = 0; i < maxXmlNames; ++i)
        tooManyElements += "<b/>";
    tooManyElements += "</a>";

    struct Case
    {
        const char* name;
        std::string text;
    };
    // These texts go to the guard alone and never to JUCE. The literal holding \xC0\xBC is split
    // because the "b" after it is a hexadecimal digit and would otherwise be read as part of the
    // escape.
    const Case cases[] = {
        { "33 levels", nested (33) },
        { "60 000 levels", nested (60000) },
        { "a document type (its entities may refer to themselves)", "<!DOCTYPE a [<!ENTITY e \"&e;\">]><a>&e;</a>" },
        { "an unknown entity", "<a>&e;</a>" },
        { "an entity whose name is markup (JUCE parses it)", "<a>&<b><b><b>;</a>" },
        { "an unknown entity reaching over a comment", "<a>&x<!--;<b><b>--></a>" },
        { "an unknown entity in a value", "<a x=\"&x\"><!--;\"><b>--></a>" },
        { "a character number of 13 digits", "<a>&#0000000000060;</a>" },
        { "'<' written in two bytes (JUCE decodes it)", "<a>\xC0\xBC"
                                                        "b></a>" },
        { "a stray continuation byte", "<a>\x80</a>" },
        { "a surrogate", "<a>\xED\xA0\x80</a>" },
        { "a letter beyond ASCII in a name", "<a\xC3\xA9/>" },
        { "a space beyond ASCII in a tag", "<a\xE3\x80\x80x='1'/>" },
        { "a control character in a tag", "<a\x1c x='1'/>" },
        { "a processing instruction before text in an element (JUCE's reader loops forever)", "<a><?pi?>text</a>" },
        { "a processing instruction between texts", "<a>x<?pi?>y</a>" },
        { "too many attributes", element ("a", maxXmlNames) },
        { "too many elements", tooManyElements },
        { "more than 1 MiB", tooLarge },
    };
    for (const auto& c : cases)
    {
        const auto check = checkXml (c.text);
        // Only the refusal is checked, not which reason was given, so the guard's messages and the
        // order of its checks may change freely.
        EXPECT_NE (check.problem, nullptr) << c.name;
    }

    // Just inside the limits.
    EXPECT_EQ (checkXml (element ("a", maxXmlNames - 1)).problem, nullptr);
    // The depth limit itself is allowed; one level more is refused, as the 33-level case shows.
    EXPECT_EQ (checkXml (nested (maxXmlDepth)).problem, nullptr);
    // The text ends at its first zero byte, as the string JUCE parses does: what follows is not read.
    EXPECT_EQ (checkXml (std::string ("<a/>\0", 5) + nested (100)).problem, nullptr);
}

TEST (StateGuard, NeverCountsLessNestingThanJuceReads)
{
    // Random runs of the pieces JUCE's reader treats specially. Wherever the guard lets one through,
    // JUCE reads it (safely, the nesting being bounded) into a tree no deeper than the guard counted.
    const char* pieces[] = { "<a>",  "</a>", "<b/>",  "<c x='1'>",  "<d y=\"2\" z=3>",
                             "< e>", "<!--", "-->",   "<![CDATA[",  "]]>",
                             "<?p",  "?>",   "'",     "\"",         "=",
                             ">",    "/>",   "&amp;", "&#60;",      " ",
                             "t",    "<",    "/",     "<f g='<h>'>" };
    // The seed is fixed and the standard defines this generator's output, so a failing text comes
    // up again on the next run.
    std::mt19937 rng (19);
    int parsed = 0;
    for (int i = 0; i < 20000; ++i)
    {
        std::string text;
        // Joins 1 to 24 pieces. The counter is unsigned, and the loop ends at zero before it could
        // wrap.
        for (auto n = 1 + rng() % 24; n > 0; --n)
            text += pieces[rng() % std::size (pieces)];
        const auto check = checkXml (text);
        // Refused texts are skipped before JUCE sees them, as one of them could hang or overflow
        // the test itself.
        if (check.problem != nullptr)
            continue;
        // The guard also lets through texts that JUCE then rejects as malformed; they leave no
        // tree to measure.
        if (const auto xml = juceRead (text))
        {
            ++parsed;
            // Counting too much is allowed and at worst refuses a harmless text. Counting too
            // little would let JUCE recurse deeper than the limit.
            ASSERT_LE (depthOf (*xml), check.depth) << text;
        }
    }
    // Without a minimum the test would still pass if the guard refused everything and no tree was
    // ever compared.
    EXPECT_GT (parsed, 1000);
}

TEST (StateGuard, BlockHeaderAndLength)
{
    const std::string xml = "<a/>";
    struct Case
    {
        const char* name;
        std::string block;
        // The two flags are separate outcomes: a block that is cut short is not refused and still
        // yields the text that is there.
        bool refused, cutShort;
        std::string text;
    };
    // A block is four bytes of magic, a four-byte length and then the text. The length is read as
    // signed, so 0x80000000 is negative and refused, while 0x7fffffff is merely longer than the
    // block and is cut to the 4 bytes present. Bytes past the stated length, such as the closing
    // zero or a trailer, stay out of the text.
    const Case cases[] = {
        { "empty", "", true, false, "" },
        { "header alone", "VC2!" + littleEndian (4, 4), true, false, "" },
        { "other magic", "VC3!" + littleEndian (4, 4) + xml, true, false, "" },
        { "zero length", "VC2!" + littleEndian (0, 4) + xml, true, false, "" },
        { "length read as negative", "VC2!" + littleEndian (0x80000000u, 4) + xml, true, false, "" },
        { "whole", "VC2!" + littleEndian (4, 4) + xml + std::string (1, '\0'), false, false, xml },
        { "with a trailer", "VC2!" + littleEndian (4, 4) + xml + std::string (9, '\0') + "JUCEPrivateData", false,
          false, xml },
        { "cut short", "VC2!" + littleEndian (400, 4) + xml, false, true, xml },
        { "longest length", "VC2!" + littleEndian (0x7fffffffu, 4) + xml, false, true, xml },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto b = blockText (c.block);
        EXPECT_EQ (b.problem != nullptr, c.refused);
        EXPECT_EQ (b.cutShort, c.cutShort);
        // A refused block must hand back empty text, so nothing half-read can reach the parser.
        EXPECT_EQ (b.xml, c.text);
    }
}

TEST (StateGuard, ComponentChunkOffsetsCannotOverflow)
{
    // All 64 bits set, the largest offset or size the file format can state.
    constexpr auto huge = ~std::uint64_t {};
    struct Case
    {
        const char* name;
        std::string file;
        bool found;
        std::size_t offset, size;
    };
    // In a file of 92 bytes, 48 + 45 = 93 is one too many. With offset huge - 7 and size 16 the
    // sum wraps round to 8, and 48 + huge wraps to 47; both would pass a plain test of offset plus
    // size against the file length. A count of 1000 does no harm where the wanted entry comes
    // first, since it is found before the list runs out.
    const Case cases[] = {
        { "the chunk data", preset ("Comp", 48, 16), true, 48, 16 },
        { "the whole file (found here; the reader does not follow it)", preset ("Comp", 0, 92), true, 0, 92 },
        { "only a controller chunk", preset ("Cont", 48, 16), false, 0, 0 },
        { "one byte past the end", preset ("Comp", 48, 45), false, 0, 0 },
        { "empty", preset ("Comp", 48, 0), false, 0, 0 },
        { "offset plus size wraps to a small number", preset ("Comp", huge - 7, 16), false, 0, 0 },
        { "offset plus size past the largest signed number", preset ("Comp", 0x7fffffffffffffffu, 2), false, 0, 0 },
        { "size wraps", preset ("Comp", 48, huge), false, 0, 0 },
        { "list offset past the end", preset ("Comp", 48, 16, huge), false, 0, 0 },
        { "list offset inside the header", preset ("Comp", 48, 16, 8), false, 0, 0 },
        { "count read as negative", preset ("Comp", 48, 16, 64, 0x80000000u), false, 0, 0 },
        { "count past the list", preset ("Comp", 48, 16, 64, 1000), true, 48, 16 },
        { "too short", preset ("Comp", 48, 16).substr (0, 47), false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto chunk = findComponentChunk (c.file);
        EXPECT_EQ (chunk.problem == nullptr, c.found) << chunk.problem;
        // When no chunk is found, offset and size must both be zero rather than the rejected
        // numbers from the file.
        EXPECT_EQ (chunk.offset, c.offset);
        EXPECT_EQ (chunk.size, c.size);
    }
}
