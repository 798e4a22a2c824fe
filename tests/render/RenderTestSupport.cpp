/*
 * Makes test audio, moves it to and from files, and runs it either through the renderer in a child
 * process or through the processor in this one. Generated buffers go to disk with writeAudio or
 * writeWavLayout, runRenderer starts the executable on them, and readAudio brings the result back
 * for bitDifferences to compare. The void helpers report failures with gtest's ASSERT macros,
 * which end the helper but not its caller. The working directory is process-wide state that
 * runRenderer switches while it starts its child.
 */
#include "RenderTestSupport.h"

#include <cmath>
#include <cstring>
#include <random>

namespace vmcwm::render::test
{

juce::AudioBuffer<float> music (int channels, int frames, double sampleRate, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-0.08f, 0.08f);
    juce::AudioBuffer<float> b (channels, frames);
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / sampleRate;
            // Channels after the first share the second pair of tones and differ from each other
            // in their noise alone.
            const double f1 = ch == 0 ? 440.0 : 523.25, f2 = ch == 0 ? 3445.3125 : 6890.625;
            // The amplitudes add up to at most 0.25 + 0.12 + 0.08 = 0.45, so integer formats store
            // the signal without clipping. One generator serves the channels in turn, so channel
            // 1's noise depends on the frame count as well as the seed.
            b.setSample (ch, i,
                         static_cast<float> (0.25 * std::sin (twoPi * f1 * t) + 0.12 * std::sin (twoPi * f2 * t)) +
                             noise (rng));
        }
    return b;
}

juce::AudioBuffer<float> toBuffer (const vmcwm::test::StereoBuffer& stereo, int channels)
{
    // A new AudioBuffer is not zeroed and just the first two channels are filled below, so
    // `channels` must be 1 or 2.
    juce::AudioBuffer<float> out (channels, static_cast<int> (stereo.frames()));
    std::copy (stereo.left.begin(), stereo.left.end(), out.getWritePointer (0));
    if (channels > 1)
        std::copy (stereo.right.begin(), stereo.right.end(), out.getWritePointer (1));
    return out;
}

void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate, int bits)
{
    FileFormat format = FileFormat::wav;
    ASSERT_TRUE (formatForExtension (file, format)) << file.getFullPathName();
    std::unique_ptr<juce::AudioFormat> f;
    if (format == FileFormat::wav)
        f = std::make_unique<juce::WavAudioFormat>();
    else if (format == FileFormat::aiff)
        f = std::make_unique<juce::AiffAudioFormat>();
    else
        f = std::make_unique<juce::FlacAudioFormat>();
    // FileOutputStream appends to an existing file, so an old one has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (f->createWriterFor (
        stream.get(), sampleRate, static_cast<unsigned int> (samples.getNumChannels()), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    // The writer owns the stream once it has been created. Releasing before the null check would
    // leak the stream when createWriterFor refuses the rate, channels or bit depth.
    stream.release();
    // The header is completed when the writer is destroyed on return, so the file is ready to read
    // only after this function ends.
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
}

Audio readAudio (const juce::File& file)
{
    Audio a;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return a;
    a.sampleRate = reader->sampleRate;
    a.bitsPerSample = static_cast<int> (reader->bitsPerSample);
    a.floatingPoint = reader->usesFloatingPointData;
    a.formatName = reader->getFormatName();
    a.samples.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&a.samples, 0, static_cast<int> (reader->lengthInSamples), 0, true, true);
    return a;
}

juce::AudioBuffer<float> writeWavLayout (const juce::File& file, const juce::AudioBuffer<float>& samples,
                                         double sampleRate, int validBits, int containerBytes, bool floatingPoint)
{
    const int channels = samples.getNumChannels(), frames = samples.getNumSamples();
    juce::AudioBuffer<float> stored (channels, frames);
    juce::MemoryOutputStream data;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            // Full scale would quantise to one step too many: at 12 bits 1.0 gives 2048, while the
            // largest code is 2047. The limit gives floor (2047.97) = 2047.
            const double x = juce::jlimit (-1.0, 1.0 - 1.0 / 65536.0, static_cast<double> (samples.getSample (c, i)));
            if (floatingPoint)
            {
                // Eight bytes are written whatever `containerBytes` says, so the caller must pass
                // 64 and 8 for the header to agree.
                data.writeDouble (x);
                stored.setSample (c, i, static_cast<float> (x));
                continue;
            }
            // Rounds down, also below zero: at 12 bits 0.5 becomes 1024 and -0.0001 becomes -1.
            const auto q = static_cast<juce::int64> (std::floor (x * std::ldexp (1.0, validBits - 1)));
            stored.setSample (c, i, static_cast<float> (std::ldexp (static_cast<double> (q), 1 - validBits)));
            // Moves the valid bits to the top of the container. For 12 bits in 2 bytes the shift
            // is 4, so 1024 becomes 0x4000, written low byte first as 00 40.
            const auto word = static_cast<juce::uint64> (q << (8 * containerBytes - validBits));
            for (int b = 0; b < containerBytes; ++b)
                data.writeByte (static_cast<char> (word >> (8 * b)));
        }

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data chunk's header make 36.
    out.writeInt (static_cast<int> (36 + data.getDataSize()));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (floatingPoint ? 3 : 1);
    out.writeShort (static_cast<short> (channels));
    out.writeInt (static_cast<int> (sampleRate));
    out.writeInt (static_cast<int> (sampleRate) * channels * containerBytes);
    out.writeShort (static_cast<short> (channels * containerBytes));
    // The container's width is not stored here; it follows from the block alignment above, as 4
    // bytes per stereo frame means 2 per sample.
    out.writeShort (static_cast<short> (validBits));
    out.write ("data", 4);
    out.writeInt (static_cast<int> (data.getDataSize()));
    out.write (data.getData(), data.getDataSize());
    file.replaceWithData (out.getData(), out.getDataSize());
    return stored;
}

RunResult runRenderer (const juce::StringArray& args, const juce::File& workingDirectory, int fileSizeLimitKiB)
{
    RunResult r;
    const juce::File program (VMCWM_RENDER_EXECUTABLE);
    juce::StringArray command;
    // The limit and the ignored signal both survive exec, so they hold for the renderer itself.
    // Bash takes the first word after the script as $0, here the program, and the rest as "$@",
    // which keeps arguments with spaces whole.
    if (fileSizeLimitKiB > 0)
        command.addArray ({ "/bin/bash", "-c",
                            "ulimit -f " + juce::String (fileSizeLimitKiB) + "; trap '' XFSZ; exec \"$0\" \"$@\"" });
    command.add (program.getFullPathName());
    command.addArray (args);
    // ChildProcess runs in the parent's directory: the renderer resolves relative paths against it.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    workingDirectory.setAsCurrentWorkingDirectory();
    juce::ChildProcess child;
    const bool started = child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
    // The child has its directory once started. Restoring before the check below covers a failed
    // start too.
    previous.setAsCurrentWorkingDirectory();
    if (! started)
        return r;
    // Reading comes before waiting, as a child blocked on a full pipe would never finish. The
    // two-minute limit below starts only when the output has ended.
    r.output = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    r.exitCode = static_cast<int> (child.getExitCode());
    return r;
}

juce::AudioBuffer<float>
processDirectly (const juce::AudioBuffer<float>& stereo, double sampleRate, int blockSize,
                 const std::function<void (VerimountClearweaverMasteringProcessor&)>& configure)
{
    // Fixed here and not asked of the processor, so a change in its delay shows up as shifted
    // output.
    constexpr int latency = 128;
    VerimountClearweaverMasteringProcessor processor;
    // Settings are in place before prepareToPlay; an empty function leaves the defaults.
    if (configure)
        configure (processor);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    const int frames = stereo.getNumSamples(), total = frames + latency;
    juce::AudioBuffer<float> all (2, total);
    all.clear();
    for (int ch = 0; ch < 2; ++ch)
        all.copyFrom (ch, 0, stereo, ch, 0, frames);

    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += blockSize)
    {
        const int n = std::min (blockSize, total - pos);
        // Refers to the memory of `all`, so processing is in place. The last block may be shorter:
        // 1000 frames and blocks of 512 give 512, 512 and 104.
        juce::AudioBuffer<float> block (all.getArrayOfWritePointers(), 2, pos, n);
        processor.processBlock (block, midi);
    }
    processor.releaseResources();

    juce::AudioBuffer<float> out (2, frames);
    for (int ch = 0; ch < 2; ++ch)
        out.copyFrom (ch, 0, all, ch, latency, frames);
    return out;
}

void setPlain (VerimountClearweaverMasteringProcessor& p, const juce::String& id, float plainValue)
{
    auto* parameter = p.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

long long bitDifferences (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return -1;
    long long n = 0;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const float x = a.getSample (ch, i), y = b.getSample (ch, i);
            // Comparing bytes tells 0.0 from -0.0 and lets identical NaNs match, both unlike ==.
            n += std::memcmp (&x, &y, sizeof x) != 0 ? 1 : 0;
        }
    return n;
}

void TempDirTest::SetUp()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Parameterised tests have slashes in their names, which would otherwise nest directories. A
    // directory left by an earlier run is not reused: the new one gets a numbered name.
    dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
              .getChildFile ("clearweaver-render-tests")
              .getChildFile ((juce::String (info->test_suite_name()) + "." + info->name()).replaceCharacter ('/', '_'))
              .getNonexistentSibling();
    ASSERT_TRUE (dir.createDirectory());
}

// gtest calls this even when SetUp or the test body has failed.
void TempDirTest::TearDown() { dir.deleteRecursively(); }

juce::StringArray TempDirTest::listing() const
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (dir, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    // Directory iteration has no fixed order, so the names are sorted, case-sensitively, to
    // compare reliably.
    names.sort (false);
    return names;
}

RunResult runProgram (const juce::StringArray& args)
{
    RunResult r;
    juce::ChildProcess child;
    if (! child.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        // The exit code stays at -1, and the output carries the reason for the test's failure
        // message.
        r.output = args[0] + " could not be started (scripts/setup.sh installs it)";
        return r;
    }
    r.output = child.readAllProcessOutput();
    // Waits without a time limit, unlike runRenderer.
    child.waitForProcessToFinish (-1);
    r.exitCode = static_cast<int> (child.getExitCode());
    return r;
}

} // namespace vmcwm::render::test
