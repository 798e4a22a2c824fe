// What protects the user's files: the check that nothing the run writes replaces a file named on
// the command line or another file of the run, and the writer that replaces a file only with a
// complete one.

#include "OutputFile.h"
#include "PathCheck.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
using namespace vmcwm::render;

class PathClash : public test::TempDirTest
{
};

TEST_F (PathClash, FindsEveryWriteThatWouldReplaceANamedFileOrAnotherWrite)
{
    file ("in.wav").replaceWithText ("x");
    file ("state.vstpreset").replaceWithText ("x");
    file ("real").createDirectory();
    file ("real/b.wav").replaceWithText ("x");
    ASSERT_EQ (::symlink (file ("real").getFullPathName().toRawUTF8(), file ("link").getFullPathName().toRawUTF8()), 0);

    struct Case
    {
        const char* name;
        std::vector<RolePath> writes;
        const char* expected; // empty: no clash
    };
    const std::vector<RolePath> named { { file ("in.wav"), "the input" },
                                        { file ("unreadable.clearweaver.wav"),
                                          "the input" }, // never opened, never created
                                        { file ("real/b.wav"), "the input" },
                                        { file ("state.vstpreset"), "the state file" } };
    const Case cases[] = {
        { "distinct", { { file ("out.wav"), "the output" }, { file ("r.json"), "the report" } }, "" },
        { "outputIsInput", { { file ("in.wav"), "the output" } }, "the output" },
        { "outputIsAnInputThatDidNotOpen", { { file ("unreadable.clearweaver.wav"), "the output" } }, "the input" },
        { "outputIsTheState", { { file ("state.vstpreset"), "the output" } }, "the state file" },
        { "throughASymlinkedDirectory", { { file ("link/b.wav"), "the output" } }, "would overwrite the input" },
        { "reportIsAnOutput",
          { { file ("out.wav"), "the output" }, { file ("out.wav"), "the report" } },
          "both be written" },
        { "plotIsTheReport", { { file ("p.png"), "the plot" }, { file ("p.png"), "the report" } }, "both be written" },
        { "dotSegments", { { file ("real/../in.wav"), "the output" } }, "would overwrite the input" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto clash = findClash (c.writes, named);
        if (juce::String (c.expected).isEmpty())
            EXPECT_TRUE (clash.isEmpty()) << clash;
        else
            EXPECT_TRUE (clash.contains (c.expected)) << clash;
    }
}

class CheckedOutputFile : public test::TempDirTest
{
protected:
    void TearDown() override
    {
        OutputFile::failWritesAfterForTesting (-1);
        test::TempDirTest::TearDown();
    }
};

TEST_F (CheckedOutputFile, ReplacesTheTargetOnlyWhenComplete)
{
    const auto target = file ("report.json");
    target.replaceWithText ("old");
    juce::String error;
    auto out = OutputFile::create (target, error);
    ASSERT_NE (out, nullptr) << error;
    EXPECT_TRUE (out->temporary().existsAsFile());
    EXPECT_EQ (out->temporary().getParentDirectory(), dir);
    out->write ("new", 3);
    EXPECT_EQ (target.loadFileAsString(), "old") << "replaced before commit";
    ASSERT_TRUE (out->commit (error)) << error;
    EXPECT_EQ (target.loadFileAsString(), "new");
    out.reset();
    EXPECT_EQ (listing(), juce::StringArray { "report.json" });
}

TEST_F (CheckedOutputFile, AFailedWriteKeepsTheOldFileAndLeavesNothingBehind)
{
    const auto target = file ("song.wav");
    target.replaceWithText ("old song");

    // A writer's stream, as an audio writer uses it: a full disk after 100 bytes.
    OutputFile::failWritesAfterForTesting (100);
    juce::String error;
    auto out = OutputFile::create (target, error);
    ASSERT_NE (out, nullptr) << error;
    {
        auto stream = out->createStream();
        std::vector<char> block (4096, 'x');
        stream->write (block.data(), block.size());
        stream->setPosition (0); // a header patched at the end, as WAV writers do
        stream->write ("RIFF", 4);
    }
    EXPECT_FALSE (out->commit (error));
    EXPECT_TRUE (error.contains ("No space left on device")) << error;
    out.reset();
    EXPECT_EQ (target.loadFileAsString(), "old song");
    EXPECT_EQ (listing(), juce::StringArray { "song.wav" });

    // Abandoned without a commit (an interrupted render): the temporary goes too.
    OutputFile::failWritesAfterForTesting (-1);
    out = OutputFile::create (target, error);
    ASSERT_NE (out, nullptr);
    out->write ("partial", 7);
    out.reset();
    EXPECT_EQ (listing(), juce::StringArray { "song.wav" });
}

TEST_F (CheckedOutputFile, CannotBeCreatedWhereTheDirectoryIsMissing)
{
    juce::String error;
    EXPECT_EQ (OutputFile::create (file ("no/such/dir/r.json"), error), nullptr);
    EXPECT_TRUE (error.contains ("no/such/dir/r.json")) << error;
}

} // namespace
