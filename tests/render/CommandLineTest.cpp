// The command line and the naming of outputs.

#include "CommandLine.h"
#include "RenderJob.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace vmcwm::render;

// Splits at spaces with no quote characters, so an argument in these tests cannot contain a space.
// An empty text gives no arguments at all.
juce::StringArray words (const char* text) { return juce::StringArray::fromTokens (text, " ", ""); }

TEST (CommandLine, ReadsEveryOptionInItsUsualForms)
{
    // Mixes the accepted forms: a value as the next word, after an equals sign, or joined to the
    // short option as in -j3. Inputs may stand between options, and after the bare -- a word with
    // a leading dash is an input too.
    const auto r =
        parseCommandLine (words ("a.wav -o out --preset Analog --set gridQ=20 -s tapeOn=0 --state s.vstpreset "
                                 "-j3 --report r.json --plot=p.png --float --quiet b.flac -- -odd.wav"));
    ASSERT_TRUE (r.error.isEmpty()) << r.error;
    const auto& o = r.options;
    EXPECT_EQ (o.inputs, juce::StringArray ({ "a.wav", "b.flac", "-odd.wav" }));
    EXPECT_EQ (o.output, "out");
    EXPECT_EQ (o.preset, "Analog");
    // The long and short forms add to one list, in the order given, instead of the later one
    // replacing the earlier.
    EXPECT_EQ (o.sets, juce::StringArray ({ "gridQ=20", "tapeOn=0" }));
    EXPECT_EQ (o.stateFile, "s.vstpreset");
    EXPECT_EQ (o.jobs, 3);
    EXPECT_EQ (o.reportFile, "r.json");
    EXPECT_EQ (o.plotFile, "p.png");
    EXPECT_TRUE (o.floatOutput);
    EXPECT_TRUE (o.quiet);
    // From here on the options were not on the line, so these are the defaults; dither is the one
    // that starts out on.
    EXPECT_FALSE (o.rateCheck);
    EXPECT_TRUE (o.dither);
    EXPECT_FALSE (o.normalize);
}

TEST (CommandLine, ReadsTheFinishingAndGridOptions)
{
    // The -14 begins with a dash but must be taken as the value of --normalize, not as another
    // option.
    auto r = parseCommandLine (words ("a.wav b.mp3 --grid auto --normalize -14 --album --true-peak=-1.5 --dither off"));
    ASSERT_TRUE (r.error.isEmpty()) << r.error;
    // The grid stays as text, since it can be a word as well as a number.
    EXPECT_EQ (r.options.grid, "auto");
    EXPECT_TRUE (r.options.normalize && r.options.album && r.options.truePeakGiven);
    EXPECT_DOUBLE_EQ (r.options.targetLufs, -14.0);
    EXPECT_DOUBLE_EQ (r.options.ceilingDbtp, -1.5);
    EXPECT_FALSE (r.options.dither);

    r = parseCommandLine (words ("a.wav --grid 375 --normalise=-23"));
    ASSERT_TRUE (r.error.isEmpty()) << r.error;
    EXPECT_EQ (r.options.grid, "375");
    EXPECT_DOUBLE_EQ (r.options.ceilingDbtp, -1.0); // the default ceiling when normalising
    // Analysis accepts several inputs, a report and a job count; the table of bad lines below
    // shows options it refuses.
    EXPECT_TRUE (parseCommandLine (words ("--analyze a.wav b.ogg --report r.json -j2")).error.isEmpty());

    r = parseCommandLine (words ("a.wav --grid auto --repair --repair-amount=60"));
    ASSERT_TRUE (r.error.isEmpty()) << r.error;
    EXPECT_TRUE (r.options.repair);
    EXPECT_DOUBLE_EQ (r.options.repairAmountPercent, 60.0);
    // Without an amount, --repair means 100 percent.
    EXPECT_DOUBLE_EQ (parseCommandLine (words ("a.wav --repair")).options.repairAmountPercent, 100.0);

    r = parseCommandLine (words ("a.m4a --format FLAC --bits=16 --no-tags --skip-existing --dry-run"));
    ASSERT_TRUE (r.error.isEmpty()) << r.error;
    // The format name is accepted in capitals and stored in lower case.
    EXPECT_EQ (r.options.outputFormat, "flac");
    EXPECT_EQ (r.options.outputBits, 16);
    EXPECT_FALSE (r.options.tags);
    EXPECT_TRUE (r.options.skipExisting && r.options.dryRun);
}

// One refused command line with a piece of the message it must produce. Matching only a piece lets
// the rest of the wording change without breaking the test.
struct BadLine
{
    const char* args;
    const char* messagePart;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadLine. Without it a failing case would be shown as the raw bytes of two pointers.
void PrintTo (const BadLine& c, std::ostream* os) { *os << '"' << c.args << '"'; }

class BadCommandLine : public ::testing::TestWithParam<BadLine>
{
};

TEST_P (BadCommandLine, IsRefusedWithAReason)
{
    const auto r = parseCommandLine (words (GetParam().args));
    EXPECT_TRUE (r.error.contains (GetParam().messagePart)) << r.error;
}

// The rows cover missing values, values out of range or with trailing text (-14LUFS), options that
// need another one, and options that contradict each other. Where --analyze refuses an option, the
// message names it as typed: -o, not --output.
INSTANTIATE_TEST_SUITE_P (
    Table, BadCommandLine,
    ::testing::Values (BadLine { "", "no input files" }, BadLine { "--preset", "--preset needs a value" },
                       BadLine { "a.wav --jobs 0", "at least 1" }, BadLine { "a.wav --jobs two", "whole number" },
                       BadLine { "a.wav --float=1", "takes no value" },
                       BadLine { "a.wav --volume 3", "unknown option --volume" },
                       BadLine { "a.wav --grid 440", "--grid takes auto, 344.53, 375 or 86.13" },
                       BadLine { "a.wav --normalize 3", "--normalize takes" },
                       BadLine { "a.wav --normalize -80", "--normalize takes" },
                       BadLine { "a.wav --normalize -14LUFS", "--normalize takes" },
                       BadLine { "a.wav --true-peak 0.5", "--true-peak takes" },
                       BadLine { "a.wav --true-peak -21", "--true-peak takes" },
                       BadLine { "a.wav --album", "--album needs --normalize" },
                       BadLine { "a.wav --dither maybe", "--dither takes on or off" },
                       BadLine { "a.wav --repair --repair-amount 150", "--repair-amount takes" },
                       BadLine { "a.wav --repair-amount 50", "--repair-amount needs --repair" },
                       BadLine { "--analyze a.wav --repair", "--analyze renders nothing; --repair" },
                       BadLine { "--analyze a.wav -o out", "--analyze renders nothing; -o" },
                       BadLine { "a.wav --format mp3", "--format takes wav, flac or aiff" },
                       BadLine { "a.wav --bits 20", "--bits takes 16 or 24" },
                       BadLine { "a.wav --float --format flac", "--float writes 32-bit float WAV" },
                       BadLine { "--analyze a.wav --dry-run", "--analyze renders nothing; --dry-run" }));

TEST (CommandLine, HelpNeedsNoInputAndDocumentsEveryOption)
{
    // Help lifts the rule that at least one input is needed, which the first row of the table
    // above enforces.
    EXPECT_TRUE (parseCommandLine (words ("--help")).error.isEmpty());
    const auto help = helpText();
    // A new option should be added to this list as well, or its absence from the help goes
    // unnoticed. "Exit status" is the one entry that is not an option.
    for (const char* option :
         { "--output",    "--preset",        "--set",    "--state",         "--rate-check",   "--jobs",
           "--report",    "--plot",          "--float",  "--quiet",         "--list-presets", "--list-parameters",
           "--make-demo", "--analyze",       "--grid",   "--normalize",     "--album",        "--true-peak",
           "--dither",    "Exit status",     "--repair", "--repair-amount", "--format",       "--bits",
           "--no-tags",   "--skip-existing", "--dry-run" })
        EXPECT_TRUE (help.contains (option)) << option;
}

class OutputPlanTest : public test::TempDirTest
{
protected:
    // Makes a real file on disk, but its content is a single letter, not audio. The format, depth
    // and float flag are set by hand, so a test can describe any input without encoding one. The
    // parent directory is made first so that a name may include one.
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
    // An ASSERT, because the lines below index `outputs`, which need not be filled when planning
    // fails.
    ASSERT_TRUE (plan.error.isEmpty()) << plan.error;
    // With no output argument the result goes beside the input, with a suffix before the extension
    // so it cannot overwrite the source.
    EXPECT_EQ (plan.outputs[0].file, file ("song.clearweaver.flac"));
    EXPECT_EQ (plan.outputs[0].format, FileFormat::flac);
    EXPECT_EQ (plan.outputs[0].bitsPerSample, 24);

    // juce::File drops a trailing slash, so it is added back by hand. It marks the path as a
    // directory, which cannot be looked up on disk because it does not exist yet.
    plan = planOutputs (one, file ("clean/").getFullPathName() + "/", false);
    ASSERT_TRUE (plan.error.isEmpty()) << plan.error;
    EXPECT_EQ (plan.outputs[0].file, file ("clean/song.flac"));
    EXPECT_FALSE (file ("clean").exists()) << "planning touches nothing on disk";
    juce::String error;
    std::vector<juce::File> created;
    ASSERT_TRUE (createOutputDirectory (plan, created, error)) << error;
    // Lists the directories this call made, so that a later removal leaves alone those that were
    // there before.
    EXPECT_EQ (created, std::vector<juce::File> { file ("clean") });
    EXPECT_TRUE (file ("clean").isDirectory());

    // Nested levels are all made, outermost first, and taken away again while empty.
    plan = planOutputs (one, file ("a/b/c/").getFullPathName() + "/", false);
    ASSERT_TRUE (createOutputDirectory (plan, created, error)) << error;
    // `created` still held "clean" from the call above; its absence here shows that each call
    // starts the list afresh.
    EXPECT_EQ (created, (std::vector<juce::File> { file ("a"), file ("a/b"), file ("a/b/c") }));
    // The list runs from the outermost level inwards, and a directory can only go once it is
    // empty, so removal has to work from the end: a/b/c, then a/b, then a.
    removeCreatedDirectories (created);
    EXPECT_FALSE (file ("a").exists());

    // Float output overrides the input's format: a 24-bit FLAC is planned as a 32-bit WAV, and the
    // extension changes with it.
    plan = planOutputs (one, {}, true);
    EXPECT_EQ (plan.outputs[0].file, file ("song.clearweaver.wav"));
    EXPECT_EQ (plan.outputs[0].format, FileFormat::wav);
    EXPECT_EQ (plan.outputs[0].bitsPerSample, 32);

    // With one input, a path ending in a known extension is the output file itself, and that
    // extension sets the format, here AIFF from a FLAC source.
    plan = planOutputs (one, file ("master.aiff").getFullPathName(), false);
    ASSERT_TRUE (plan.error.isEmpty()) << plan.error;
    EXPECT_EQ (plan.outputs[0].file, file ("master.aiff"));
    EXPECT_EQ (plan.outputs[0].format, FileFormat::aiff);

    std::vector<InputFile> two;
    two.push_back (input ("a.wav", FileFormat::wav, 16));
    two.push_back (input ("b.aiff", FileFormat::aiff, 24));
    // No trailing slash this time: the path is still taken as a directory, and each input keeps
    // its own name and format inside it.
    plan = planOutputs (two, file ("album").getFullPathName(), false);
    ASSERT_TRUE (plan.error.isEmpty()) << plan.error;
    EXPECT_EQ (plan.outputs[0].file, file ("album/a.wav"));
    EXPECT_EQ (plan.outputs[1].file, file ("album/b.aiff"));
}

TEST_F (OutputPlanTest, KeepsEveryBitOfTheInputAtTheSmallestDepthTheFormatOffers)
{
    struct Case
    {
        const char* name;
        FileFormat format;
        int bits;
        bool isFloat;
        int expectedBits; // 0: the format cannot hold it
    };
    // A depth the format lacks goes up to the next one it offers: 12 bits become 16, and 20 become
    // 24. The smallest depth differs by format, so 8 bits stay 8 in WAV but become 16 in FLAC.
    // Float input fits WAV, where 64 bits are written as 32, but not AIFF.
    const Case cases[] = {
        { "a.wav", FileFormat::wav, 8, false, 8 },     { "b.wav", FileFormat::wav, 12, false, 16 },
        { "c.wav", FileFormat::wav, 20, false, 24 },   { "d.wav", FileFormat::wav, 32, false, 32 },
        { "e.wav", FileFormat::wav, 64, true, 32 },    { "f.aiff", FileFormat::aiff, 12, false, 16 },
        { "g.aiff", FileFormat::aiff, 32, true, 0 },   { "h.flac", FileFormat::flac, 8, false, 16 },
        { "i.flac", FileFormat::flac, 20, false, 24 },
    };
    std::vector<InputFile> inputs;
    for (const auto& c : cases)
        inputs.push_back (input (c.name, c.format, c.bits, c.isFloat));
    // All inputs are planned in one call, so this also shows that the one refused AIFF leaves the
    // others their outputs and does not set the error of the whole plan.
    const auto plan = planOutputs (inputs, {}, false);
    ASSERT_TRUE (plan.error.isEmpty()) << plan.error;
    // `problems` and `outputs` run parallel to the inputs, so one index serves all three.
    for (std::size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (cases[i].name);
        // For a refused input only the reason is checked; its entry in `outputs` is not looked at.
        if (cases[i].expectedBits == 0)
            EXPECT_TRUE (plan.problems[i].contains ("cannot hold")) << plan.problems[i];
        else
        {
            EXPECT_TRUE (plan.problems[i].isEmpty()) << plan.problems[i];
            EXPECT_EQ (plan.outputs[i].bitsPerSample, cases[i].expectedBits);
        }
    }
}

TEST_F (OutputPlanTest, RefusesAnOutputArgumentThatNamesNoUsableFormat)
{
    std::vector<InputFile> one;
    one.push_back (input ("song.wav", FileFormat::wav, 16));
    // These two are errors of the whole plan, since the argument itself cannot be met whatever the
    // input holds: an unsupported extension, or a FLAC name together with float output.
    EXPECT_TRUE (planOutputs (one, file ("x.mp3").getFullPathName(), false).error.contains ("names no format"));
    EXPECT_TRUE (planOutputs (one, file ("x.flac").getFullPathName(), true).error.contains ("--float writes WAV"));

    // A file the output format cannot hold is that file's failure, not the run's.
    std::vector<InputFile> floating;
    floating.push_back (input ("f.wav", FileFormat::wav, 32, true));
    // The same .flac ending is a valid argument here. It fails only because this input is floating
    // point and FLAC stores integers, so the reason goes into `problems` and `error` stays empty.
    const auto plan = planOutputs (floating, file ("f.flac").getFullPathName(), false);
    EXPECT_TRUE (plan.error.isEmpty());
    EXPECT_TRUE (plan.problems[0].contains ("FLAC cannot hold")) << plan.problems[0];
}

} // namespace
