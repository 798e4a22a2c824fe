// Parameters and presets typed on the command line, read against the plug-in's parameter table.

#include "ParameterTable.h"
#include "ParameterText.h"

#include <gtest/gtest.h>

namespace
{
using vmcwm::paramIndex;
using vmcwm::render::parseAssignment;

// `plain` is in the parameter's own unit for a continuous parameter, 0 or 1 for a switch, and the
// index of the entry for a choice: "gridF0=375" expects 1, not 375.
struct Accepted
{
    const char* text;
    const char* id;
    float plain;
    bool warns;
};

void PrintTo (const Accepted& c, std::ostream* os) { *os << c.text; }

class AcceptedAssignment : public ::testing::TestWithParam<Accepted>
{
};

TEST_P (AcceptedAssignment, GivesThePlainValue)
{
    const auto& c = GetParam();
    const auto r = parseAssignment (c.text);
    // Fatal, because the assignment is only worth comparing once the text has been accepted.
    ASSERT_TRUE (r.ok) << r.error;
    // The expected index is looked up by ID, so reordering the parameter table doesn't break the
    // cases.
    EXPECT_EQ (r.assignment.index, paramIndex (c.id));
    EXPECT_FLOAT_EQ (r.assignment.plainValue, c.plain);
    // Checked both ways: a clamped value must warn, and a value taken as typed must not.
    EXPECT_EQ (! r.warning.empty(), c.warns) << r.warning;
}

// For a choice, a number is first matched against the entries' own text and only then taken as an
// index. "lpfSlope=6" finds "6 dB/oct" and gives 0; "lpfSlope=1" matches no entry and gives index
// 1; "transformerType=7" matches none either and is clamped to the last index, 2, with a warning.
INSTANTIATE_TEST_SUITE_P (
    Table, AcceptedAssignment,
    ::testing::Values (Accepted { "gridThreshold=6", "gridThreshold", 6.0f, false },
                       Accepted { "gridThreshold=6 dB", "gridThreshold", 6.0f, false },
                       Accepted { " gridThreshold = 6dB ", "gridThreshold", 6.0f, false },
                       Accepted { "deEssFreq=7000 Hz", "deEssFreq", 7000.0f, false },
                       Accepted { "eqLowGain=-6", "eqLowGain", -6.0f, false },
                       Accepted { "gridSpeed=1.2x", "gridSpeed", 1.2f, false },
                       Accepted { "gridThreshold=50", "gridThreshold", 40.0f, true },  // clamped to the top
                       Accepted { "outputTrim=-20 dB", "outputTrim", -12.0f, true },   // and the bottom
                       Accepted { "GRIDTHRESHOLD=3", "gridThreshold", 3.0f, false },   // IDs ignore case
                       Accepted { "bypass=1", "bypass", 1.0f, false },
                       Accepted { "tapeOn=off", "tapeOn", 0.0f, false },
                       Accepted { "deClip=Yes", "deClip", 1.0f, false },
                       Accepted { "lpfSlope=6 dB/oct", "lpfSlope", 0.0f, false },
                       Accepted { "lpfSlope=6", "lpfSlope", 0.0f, false },             // the choice's number, not index 6
                       Accepted { "lpfSlope=1", "lpfSlope", 1.0f, false },             // an index
                       Accepted { "gridF0=375", "gridF0", 1.0f, false },
                       Accepted { "gridF0=86.13 Hz", "gridF0", 2.0f, false },          // the text before the bracket
                       Accepted { "gridF0=375.00 Hz (48k/128)", "gridF0", 1.0f, false },
                       Accepted { "transformerType=studer ntm4", "transformerType", 2.0f, false },
                       Accepted { "tapeSpeed=30", "tapeSpeed", 1.0f, false },
                       Accepted { "transformerType=7", "transformerType", 2.0f, true }, // index clamped
                       Accepted { "gridWidthMode=Fixed Q", "gridWidthMode", 1.0f, false }));

struct Refused
{
    const char* text;
    const char* messagePart;
};

void PrintTo (const Refused& c, std::ostream* os) { *os << c.text; }

class RefusedAssignment : public ::testing::TestWithParam<Refused>
{
};

TEST_P (RefusedAssignment, SaysWhy)
{
    const auto& c = GetParam();
    const auto r = parseAssignment (c.text);
    EXPECT_FALSE (r.ok);
    // Only a part of the message is required, so the wording around it may change.
    EXPECT_NE (r.error.find (c.messagePart), std::string::npos) << r.error;
}

// Out-of-range numbers are clamped, but text that can't be read for its parameter is refused.
// "nan" needs its own refusal, since number parsers commonly accept it and every comparison with
// it is false, so clamping wouldn't catch it. "gridF0=1.5" is neither an entry's number nor a
// whole index.
INSTANTIATE_TEST_SUITE_P (
    Table, RefusedAssignment,
    ::testing::Values (Refused { "gridThreshold", "not ID=VALUE" },
                       Refused { "gridTreshold=6", "did you mean gridThreshold" },
                       Refused { "volume=6", "unknown parameter ID 'volume'" },
                       Refused { "gridThreshold=", "has no value" },
                       Refused { "gridThreshold=loud", "not a number" },
                       Refused { "gridThreshold=6 Hz", "set in dB, not 'Hz'" },
                       Refused { "gridQ=40 dB", "plain numbers" },
                       Refused { "gridThreshold=nan", "not a number" },
                       Refused { "tapeOn=maybe", "on or off" },
                       Refused { "lpfSlope=24 dB/oct", "has no choice" },
                       Refused { "gridF0=1.5", "has no choice" }));

// The result is the preset's index, or -1 for no match. The whole name has to match: "Analog"
// doesn't find "Analog Master", and an empty name finds nothing.
TEST (Presets, AreFoundByNameWhateverTheCase)
{
    EXPECT_EQ (vmcwm::render::findPreset ("AI Stream Ready"), 0);
    EXPECT_EQ (vmcwm::render::findPreset ("suno grid clean"), 1);
    EXPECT_EQ (vmcwm::render::findPreset ("SIBILANCE  FOCUS"), 2);
    EXPECT_EQ (vmcwm::render::findPreset ("Analog Master"), 3);
    EXPECT_EQ (vmcwm::render::findPreset ("Custom"), -1);
    EXPECT_EQ (vmcwm::render::findPreset ("Analog"), -1);
    EXPECT_EQ (vmcwm::render::findPreset (""), -1);
}

TEST (ParameterList, DescribesEveryParameterOnce)
{
    const auto lines = vmcwm::render::describeParameters();
    // Fatal, because the loop indexes both lists with the same `i`.
    ASSERT_EQ (lines.size(), vmcwm::parameterTable.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ (lines[i].rfind (vmcwm::parameterTable[i].id, 0), 0u) << lines[i];
    // The lines follow the table's order, so paramIndex finds a parameter's line too. The default
    // of a choice is shown as its text, "12 dB/oct", not as its index.
    EXPECT_NE (lines[static_cast<std::size_t> (paramIndex ("gridThreshold"))].find ("0.0 dB to 40.0 dB  (default 4.0 dB)"),
               std::string::npos);
    EXPECT_NE (lines[static_cast<std::size_t> (paramIndex ("lpfSlope"))].find ("(default 12 dB/oct)"), std::string::npos);
}

} // namespace
