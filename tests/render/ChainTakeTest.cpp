// The chain's kept output: what it replays is what it was given, bit for bit, from memory or from
// its temporary file, and the temporary file never has a name another process could see or leave.

#include "ChainTake.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

namespace
{
using namespace vmcwm::render;

// Both switches used here are static, so they outlive any one take and would carry over into the
// next test in the process. TearDown puts them back, and googletest runs it even when an ASSERT
// has ended the test body early.
class ChainTakeTest : public test::TempDirTest
{
protected:
    void TearDown() override
    {
        // The base class goes last, so the switches are already reset when it does its own
        // clean-up.
        ChainTake::keepInFileForTesting (false);
        ChainTake::failWritesAfterForTesting (-1);
        test::TempDirTest::TearDown();
    }
};

// `frames` of noise with the values whose bits a careless copy changes: NaN, -0, infinity, denormals.
juce::AudioBuffer<float> awkwardSignal (int channels, int frames)
{
    juce::AudioBuffer<float> x (channels, frames);
    // The seed is fixed, so each call with the same shape gives the same samples and a failure can
    // be repeated.
    std::minstd_rand rng (11);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            x.setSample (c, i, u (rng));
    const float odd[] = { std::numeric_limits<float>::quiet_NaN(), -0.0f, std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::denorm_min() };
    // The odd values go into the last channel only. With 20011 frames they land at 1000, 1777,
    // 2554 and 3331; the modulo keeps the index in range for shorter signals.
    for (int k = 0; k < 4; ++k)
        x.setSample (channels - 1, (1000 + k * 777) % frames, odd[k]);
    return x;
}

TEST_F (ChainTakeTest, ReplaysExactlyWhatItKeptFromMemoryOrFromItsFile)
{
    struct Case
    {
        const char* name;
        bool inFile;
        int channels;
    };
    for (const auto& c : { Case { "memoryStereo", false, 2 }, Case { "fileStereo", true, 2 },
                           Case { "fileMono", true, 1 }, Case { "memoryMono", false, 1 } })
    {
        SCOPED_TRACE (c.name);
        ChainTake::keepInFileForTesting (c.inFile);
        constexpr int frames = 20011; // not a whole number of replay blocks
        const auto x = awkwardSignal (c.channels, frames);

        ChainTake take;
        juce::String error;
        // The total length is promised here, before anything is appended.
        ASSERT_TRUE (take.open (c.channels, frames, 44100.0, dir, error)) << error;
        EXPECT_EQ (take.inFile(), c.inFile);
        // Appended in the uneven pieces the chain hands over (its first block is short by the latency).
        juce::AudioBuffer<float> piece (c.channels, 1000);
        std::minstd_rand sizes (3);
        for (int pos = 0; pos < frames;)
        {
            // Gives 1 to 1000 frames, cut to what is left: never zero, so the loop ends, and never
            // more than `piece` holds.
            const int n = std::min (static_cast<int> (sizes() % 1000) + 1, frames - pos);
            for (int ch = 0; ch < c.channels; ++ch)
                piece.copyFrom (ch, 0, x, ch, pos, n);
            // An empty string means success. The count is passed separately because `piece` keeps
            // stale samples beyond `n`.
            ASSERT_TRUE (take.append (piece, n).isEmpty());
            pos += n;
        }
        EXPECT_EQ (take.frames(), frames);
        // Checked while the take is still open, so in the file cases the data exists but the
        // directory shows no entry for it.
        EXPECT_TRUE (listing().isEmpty()) << "the take's file has a name: " << listing().joinIntoString (" ");

        // Replayed twice (a gain search replays it several times, then the render once more).
        for (int round = 0; round < 2; ++round)
        {
            // A new buffer for each round, so the second comparison cannot pass on samples left by
            // the first.
            juce::AudioBuffer<float> back (c.channels, frames);
            int at = 0;
            std::atomic<bool> cancel { false };
            const auto problem = take.replay (
                [&] (const juce::AudioBuffer<float>& block, int n)
                {
                    EXPECT_LE (n, blockSize);
                    for (int ch = 0; ch < c.channels; ++ch)
                        back.copyFrom (ch, at, block, ch, 0, n);
                    at += n;
                    return juce::String();
                },
                cancel);
            ASSERT_TRUE (problem.isEmpty()) << problem;
            // Must stop here on a short replay, or the comparison below would read samples that
            // were never filled in.
            ASSERT_EQ (at, frames);
            // Compares bytes, not floats: NaN is unequal to itself and -0 equals 0, so == would
            // fail good copies and pass bad ones.
            for (int ch = 0; ch < c.channels; ++ch)
                EXPECT_EQ (std::memcmp (back.getReadPointer (ch), x.getReadPointer (ch), sizeof (float) * frames), 0)
                    << "channel " << ch << ", round " << round;
        }
    }
}

TEST_F (ChainTakeTest, AFullDiskFailsTheTakeWithTheReasonAndLeavesNothing)
{
    ChainTake::keepInFileForTesting (true);
    ChainTake::failWritesAfterForTesting (10000);
    const auto x = awkwardSignal (2, blockSize);
    ChainTake take;
    juce::String error;
    // Room for 100 blocks is asked for, so no append in the loop can fail for exceeding the
    // length. Opening still succeeds; the failure comes from a later write.
    ASSERT_TRUE (take.open (2, 100 * blockSize, 44100.0, dir, error)) << error;
    juce::String problem;
    // Stops at the first error. If none came, `problem` would stay empty and the checks below
    // would fail.
    for (int i = 0; i < 100 && problem.isEmpty(); ++i)
        problem = take.append (x, blockSize);
    EXPECT_TRUE (problem.contains ("No space left on device")) << problem;
    EXPECT_TRUE (problem.contains (dir.getFullPathName())) << problem;
    EXPECT_TRUE (listing().isEmpty());
}

TEST_F (ChainTakeTest, ReplayStopsWhenCancelledAndAtTheSinksFirstError)
{
    ChainTake take;
    juce::String error;
    ASSERT_TRUE (take.open (2, 10 * blockSize, 44100.0, dir, error));
    const auto x = awkwardSignal (2, blockSize);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE (take.append (x, blockSize).isEmpty());
    // The ten blocks filled the promised length exactly, so even one more frame has to be refused.
    EXPECT_FALSE (take.append (x, 1).isEmpty()) << "more frames than the file holds";

    // Set before the replay starts, so the sink must not be called even once.
    std::atomic<bool> cancel { true };
    int blocks = 0;
    // An empty string tells replay to go on; the third call returns an error. The counter is
    // shared by both replays, which works because the cancelled one leaves it at 0.
    const auto count = [&] (const juce::AudioBuffer<float>&, int) { return ++blocks == 3 ? "disk gone" : ""; };
    EXPECT_EQ (take.replay (count, cancel), "interrupted");
    EXPECT_EQ (blocks, 0);
    cancel = false;
    // The cancelled replay did not spoil the take: it replays again, hands the sink's own text
    // back unchanged and makes no fourth call.
    EXPECT_EQ (take.replay (count, cancel), "disk gone");
    EXPECT_EQ (blocks, 3);
}

TEST_F (ChainTakeTest, AFileCannotBeMadeInAMissingDirectory)
{
    ChainTake::keepInFileForTesting (true);
    ChainTake take;
    juce::String error;
    // The message has to give both the directory and the system's reason, so a user can see which
    // path was wrong.
    EXPECT_FALSE (take.open (2, 1000, 44100.0, file ("no/such"), error));
    EXPECT_TRUE (error.contains (file ("no/such").getFullPathName())) << error;
    EXPECT_TRUE (error.contains ("No such file or directory")) << error;
}

} // namespace
