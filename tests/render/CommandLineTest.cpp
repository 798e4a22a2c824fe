// The command line and the naming of outputs.

#include "CommandLine.h"
#include "RenderJob.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace vmcwm::render;

juce::StringArray words (const char* text) { return juce::StringArray::fromTokens (text, " ", ""); }

TEST (CommandLine, ReadsEveryOptionInItsUsualForms)
{
    const auto r = parseCommandLine (words ("a.wav -o out --preset Analog --set gridQ=20 -s tapeOn=0 --state s.vstpreset "
                                            "-j3 --report r.json --plot=p.png --float --quiet b.flac -- -odd.wav"));
    ASSERT_TRUE (r.error.isEmpty()) << r.error;
    const auto& o = r.options;
    EXPECT_EQ (o.inputs, juce::StringArray ({ "a.wav", "b.flac", "-odd.wav" }));
    EXPECT_EQ (o.output, "out");
    EXPECT_EQ (o.preset, "Analog");
    EXPECT_EQ (o.sets, juce::StringArray ({ "gridQ=20", "tapeOn=0" }));
    EXPECT_EQ (o.stateFile, "s.vstpreset");
    EXPECT_EQ (o.jobs, 3);
    EXPECT_EQ (o.reportFile, "r.json");
    EXPECT_EQ (o.plotFile, "p.png");
    EXPECT_TRUE (o.floatOutput);
    EXPECT_TRUE (o.quiet);
    EXPECT_FALSE (o.rateCheck);
}

struct BadLine
{
    const char* args;
    const char* messagePart;
};

void PrintTo (const BadLine& c, std::ostream* os) { *os << '"' << c.args << '"'; }

class BadCommandLine : public ::testing::TestWithParam<BadLine>
{
};

TEST_P (BadCommandLine, IsRefusedWithAReason)
{
    const auto r = parseCommandLine (words (GetParam().args));
    EXPECT_TRUE (r.error.contains (GetParam().messagePart)) << r.error;
}

INSTANTIATE_TEST_SUITE_P (Table, BadCommandLine,
                          ::testing::Values (BadLine { "", "no input files" },
                                             BadLine { "--preset", "--preset needs a value" },
                                             BadLine { "a.wav --jobs 0", "at least 1" },
                                             BadLine { "a.wav --jobs two", "whole number" },
                                             BadLine { "a.wav --float=1", "takes no value" },
                                             BadLine { "a.wav --volume 3", "unknown option --volume" }));

TEST (CommandLine, HelpNeedsNoInputAndDocumentsEveryOption)
{
    EXPECT_TRUE (parseCommandLine (words ("--help")).error.isEmpty());
    const auto help = helpText();
    for (const char* option : { "--output", "--preset", "--set", "--state", "--rate-check", "--jobs", "--report", "--plot",
                                "--float", "--quiet", "--list-presets", "--list-parameters", "--make-demo", "Exit status" })
        EXPECT_TRUE (help.contains (option)) << option;
}

class OutputPlanTest : public test::TempDirTest
{
protected:
    InputFile input (const juce::String& name, FileFormat format, int bits, bool isFloat = false)
    {
        InputFile in;
        in.file = file (name);
        in.file.getParentDirectory().createDirectory();
        in.file.replaceWithText ("x");
        in.format = format;
        in.bitsPerSample = bits;
        in.floatingPoint = isFloat;
        return in;
    }
};

TEST_F (OutputPlanTest, NamesOutputsBesideInIntoADirectoryOrAsOneFile)
{
    std::vector<InputFile> one;
    one.push_back (input ("song.flac", FileFormat::flac, 24));

    auto plan = planOutputs (one, {}, false);
    ASSERT_TRUE (plan.error.isEmpty()) << plan.error;
    EXPECT_EQ (plan.outputs[0].file, file ("song.clearweaver.flac"));
    EXPECT_EQ (plan.outputs[0].format, FileFormat::flac);
    EXPECT_EQ (plan.outputs[0].bitsPerSample, 24);

    plan = planOutputs (one, file ("clean/").getFullPathName() + "/", false);
    ASSERT_TRUE (plan.error.isEmpty()) << plan.error;
    EXPECT_EQ (plan.outputs[0].file, file ("clean/song.flac"));
    EXPECT_TRUE (file ("clean").isDirectory());

    plan = planOutputs (one, {}, true);
    EXPECT_EQ (plan.outputs[0].file, file ("song.clearweaver.wav"));
    EXPECT_EQ (plan.outputs[0].format, FileFormat::wav);
    EXPECT_EQ (plan.outputs[0].bitsPerSample, 32);

    plan = planOutputs (one, file ("master.aiff").getFullPathName(), false);
    ASSERT_TRUE (plan.error.isEmpty()) << plan.error;
    EXPECT_EQ (plan.outputs[0].file, file ("master.aiff"));
    EXPECT_EQ (plan.outputs[0].format, FileFormat::aiff);

    std::vector<InputFile> two;
    two.push_back (input ("a.wav", FileFormat::wav, 16));
    two.push_back (input ("b.aiff", FileFormat::aiff, 24));
    plan = planOutputs (two, file ("album").getFullPathName(), false);
    ASSERT_TRUE (plan.error.isEmpty()) << plan.error;
    EXPECT_EQ (plan.outputs[0].file, file ("album/a.wav"));
    EXPECT_EQ (plan.outputs[1].file, file ("album/b.aiff"));
}

TEST_F (OutputPlanTest, RefusesOverwritingAnInputAndImpossibleFormats)
{
    std::vector<InputFile> one;
    one.push_back (input ("song.wav", FileFormat::wav, 16));
    EXPECT_TRUE (planOutputs (one, file ("song.wav").getFullPathName(), false).error.contains ("would overwrite the input"));
    EXPECT_TRUE (planOutputs (one, dir.getFullPathName(), false).error.contains ("would overwrite the input"));
    EXPECT_TRUE (planOutputs (one, file ("x.mp3").getFullPathName(), false).error.contains ("names no format"));
    EXPECT_TRUE (planOutputs (one, file ("x.flac").getFullPathName(), true).error.contains ("--float writes WAV"));

    std::vector<InputFile> floating;
    floating.push_back (input ("f.wav", FileFormat::wav, 32, true));
    EXPECT_TRUE (planOutputs (floating, file ("f.flac").getFullPathName(), false).error.contains ("FLAC cannot hold"));

    std::vector<InputFile> clash;
    clash.push_back (input ("x/song.wav", FileFormat::wav, 16));
    clash.push_back (input ("y/song.wav", FileFormat::wav, 16));
    EXPECT_TRUE (planOutputs (clash, file ("out").getFullPathName(), false).error.contains ("both be written"));
}

} // namespace
