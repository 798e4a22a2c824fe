// What protects the user's files: the check that nothing the run writes replaces a file named on
// the command line or another file of the run, and the writer that replaces a file only with a
// complete one.

#include "OutputFile.h"
#include "PathCheck.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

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

// A FIFO, a device or /dev/stdout named as a report is written into as a stream, never replaced by a
// regular file; audio, whose writers seek back to their headers, refuses such a target.
TEST_F (CheckedOutputFile, AFifoOrADeviceIsWrittenIntoNeverReplaced)
{
    const auto fifo = file ("report.fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    std::string received;
    std::thread reader (
        [&]
        {
            std::ifstream in (fifo.getFullPathName().toStdString());
            received.assign (std::istreambuf_iterator<char> (in), {});
        });
    juce::String error;
    EXPECT_TRUE (writeFileAtomically (fifo, "{\"ok\": true}\n", error, SpecialTargets::streamInto)) << error;
    reader.join();
    EXPECT_EQ (received, "{\"ok\": true}\n");
    struct stat st
    {
    };
    ASSERT_EQ (::stat (fifo.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_TRUE (S_ISFIFO (st.st_mode));

    EXPECT_TRUE (writeFileAtomically (juce::File ("/dev/null"), "x", error, SpecialTargets::streamInto)) << error;
    ASSERT_EQ (::stat ("/dev/null", &st), 0);
    EXPECT_TRUE (S_ISCHR (st.st_mode));

    EXPECT_EQ (OutputFile::create (fifo, error), nullptr);
    EXPECT_TRUE (error.contains ("not a regular file")) << error;
    EXPECT_EQ (listing(), juce::StringArray { "report.fifo" });
}

// The temporary's name stays within 255 bytes for any legal target name, ASCII or not.
TEST_F (CheckedOutputFile, ALongNameGetsATemporaryTheFileSystemTakes)
{
    juce::String accented;
    for (int i = 0; i < 124; ++i)
        accented << juce::String::fromUTF8 ("\xc3\xa9"); // 248 bytes of UTF-8
    for (const auto& name : { juce::String::repeatedString ("a", 250) + ".wav", accented + ".wav" })
    {
        SCOPED_TRACE (name);
        ASSERT_LE (name.getNumBytesAsUTF8(), 255u);
        juce::String error;
        auto out = OutputFile::create (file (name), error);
        ASSERT_NE (out, nullptr) << error;
        EXPECT_LE (out->temporary().getFileName().getNumBytesAsUTF8(), 255u);
        EXPECT_TRUE (out->temporary().getFileName().startsWithChar ('.'));
        out->write ("x", 1);
        ASSERT_TRUE (out->commit (error)) << error;
        EXPECT_EQ (file (name).loadFileAsString(), "x");
    }
    EXPECT_EQ (listing().size(), 2);
}

// A run killed outright leaves its temporary; the next write of the same target removes it, and only
// temporaries of that target whose process has gone.
TEST_F (CheckedOutputFile, TemporariesOfAGoneProcessAreSwept)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit (0);
    ASSERT_GT (child, 0);
    ASSERT_EQ (::waitpid (child, nullptr, 0), child);
    const auto gone = juce::String (static_cast<int> (child)), alive = juce::String (static_cast<int> (::getppid()));
    const juce::StringArray stale { ".out.wav.part-" + gone, ".out.wav.part-" + gone + "-2" };
    const juce::StringArray kept { ".out.wav.part-" + alive, ".other.wav.part-" + gone, ".out.wav.part-x" };
    for (const auto& name : stale)
        file (name).replaceWithText ("stale");
    for (const auto& name : kept)
        file (name).replaceWithText ("kept");

    juce::String error;
    auto out = OutputFile::create (file ("out.wav"), error);
    ASSERT_NE (out, nullptr) << error;
    for (const auto& name : stale)
        EXPECT_FALSE (file (name).exists()) << name;
    for (const auto& name : kept)
        EXPECT_TRUE (file (name).exists()) << name;
}

// The renderer: output directories it made (nested ones too) are taken away again when nothing was
// written into them; a report streamed into a FIFO; an output with a 250-byte name.
TEST_F (CheckedOutputFile, TheRendererCleansUpAndWritesWhereItIsAsked)
{
    test::writeAudio (file ("in.wav"), test::music (2, 8820, 44100.0), 44100.0, 16);
    // A file that opens and fails as it renders, after the directories are made: beyond the repair's range.
    auto loud = test::music (2, 8820, 44100.0);
    loud.applyGain (1.0e36f);
    test::writeAudio (file ("loud.wav"), loud, 44100.0, 32);

    auto run = test::runRenderer ({ "loud.wav", "--grid", "344.53", "--repair", "-o", "new/a/b/" }, dir);
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("beyond the")) << run.output;
    EXPECT_FALSE (file ("new").exists());

    const auto fifo = file ("r.fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    std::string received;
    std::thread reader (
        [&]
        {
            std::ifstream in (fifo.getFullPathName().toStdString());
            received.assign (std::istreambuf_iterator<char> (in), {});
        });
    const auto longName = juce::String::repeatedString ("n", 250) + ".wav";
    run = test::runRenderer ({ "in.wav", "-o", longName, "--report", "r.fifo", "--quiet" }, dir);
    reader.join();
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (file (longName).existsAsFile());
    EXPECT_TRUE (static_cast<bool> (juce::JSON::parse (juce::String (received))["files"][0]["ok"])) << received;
    struct stat st
    {
    };
    ASSERT_EQ (::stat (fifo.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_TRUE (S_ISFIFO (st.st_mode));
}

} // namespace
