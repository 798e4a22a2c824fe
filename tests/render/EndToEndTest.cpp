// The built clearweaver-render run on small generated files, checked against the files' own
// samples, the processor driven directly, and the loudness of a standard test tone.

#include "DemoClip.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace vmcwm::render;
using test::bitDifferences;
using test::processDirectly;
using test::readAudio;
using test::runRenderer;
using test::setPlain;
using test::writeAudio;

// A block size unlike the renderer's: the processor's output must not depend on it.
constexpr int directBlockSize = 300;

// A mono buffer has its single channel copied to both sides, since std::min (1, 0) is 0, and a
// stereo one comes through unchanged. The source needs at least one channel, or the index would be
// -1.
juce::AudioBuffer<float> asStereo (const juce::AudioBuffer<float>& b)
{
    juce::AudioBuffer<float> s (2, b.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        s.copyFrom (ch, 0, b, std::min (ch, b.getNumChannels() - 1), 0, b.getNumSamples());
    return s;
}

// JSON::parse gives an undefined var for text it cannot parse instead of throwing, so a missing or
// broken report shows up in the checks made on the values.
juce::var parseJson (const juce::File& f) { return juce::JSON::parse (f.loadFileAsString()); }

class RenderEndToEnd : public test::TempDirTest
{
};

// --- Alignment and bypass -------------------------------------------------------------------

struct FormatCase
{
    // Serves as the name of the generated input too, so its extension picks the container, and as
    // the base of the test's own name.
    const char* name;
    int channels;
    int bits;
    double rate;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in failure
// messages instead of the struct's raw bytes.
void PrintTo (const FormatCase& c, std::ostream* os) { *os << c.name; }

class BypassedRender : public test::TempDirTest, public ::testing::WithParamInterface<FormatCase>
{
};

TEST_P (BypassedRender, GivesTheInputBackSampleForSampleInItsFormatAndAsFloat)
{
    const auto& c = GetParam();
    const auto input = file (c.name);
    // The generated music may be rounded when stored at 16 or 24 bits. It is therefore read back,
    // and both renders are compared with what the file holds, not with the generated floats.
    writeAudio (input, test::music (c.channels, 20000, c.rate), c.rate, c.bits);
    const auto original = readAudio (input);
    ASSERT_EQ (original.samples.getNumSamples(), 20000);

    // A 32-bit float has a 24-bit significand, so 16- and 24-bit integer samples fit in it
    // exactly. That is why zero bit differences can be demanded for the integer inputs as well.
    auto run = runRenderer ({ c.name, "--set", "bypass=1", "--float", "-o", "float.wav" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto asFloat = readAudio (file ("float.wav"));
    EXPECT_TRUE (asFloat.floatingPoint);
    EXPECT_EQ (asFloat.bitsPerSample, 32);
    EXPECT_EQ (asFloat.sampleRate, c.rate);
    EXPECT_EQ (bitDifferences (asFloat.samples, original.samples), 0);

    // getFileExtension returns the part from the last dot, so "float.in.wav" gives "same.wav".
    // Without --float the output has to keep the input's container, depth and sample type.
    const auto sameFormat = juce::String ("same") + input.getFileExtension();
    run = runRenderer ({ c.name, "--set", "bypass=1", "-o", sameFormat }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto kept = readAudio (file (sameFormat));
    EXPECT_EQ (kept.formatName, original.formatName);
    EXPECT_EQ (kept.bitsPerSample, original.bitsPerSample);
    EXPECT_EQ (kept.floatingPoint, original.floatingPoint);
    EXPECT_EQ (bitDifferences (kept.samples, original.samples), 0);
}

// The generator turns "float.in.wav" into "float_in_wav", because GoogleTest accepts only letters,
// digits and underscores in parameter names. Two cases must not end up with the same name.
INSTANTIATE_TEST_SUITE_P (
    Formats, BypassedRender,
    ::testing::Values (FormatCase { "float.in.wav", 2, 32, 48000.0 }, FormatCase { "pcm16.wav", 2, 16, 44100.0 },
                       FormatCase { "mono24.wav", 1, 24, 96000.0 }, FormatCase { "stereo.aiff", 2, 24, 44100.0 },
                       FormatCase { "stereo.flac", 2, 16, 44100.0 }, FormatCase { "mono.flac", 1, 24, 22050.0 }),
    [] (const auto& testInfo)
    { return juce::File::createLegalFileName (testInfo.param.name).replaceCharacter ('.', '_').toStdString(); });

TEST_F (RenderEndToEnd, TheWetPathWithEveryStageOffGivesTheInputBackToTheLastSample)
{
    // Not the bypass's dry path: the processed path, every stage off, is a pure 128-frame delay.
    // Clicks on the first and the last frame show that nothing is lost at either end.
    auto in = test::music (2, 44100, 44100.0);
    // These are set before the file is written, so they go through the same storage and reading as
    // the music around them.
    for (int ch = 0; ch < 2; ++ch)
    {
        in.setSample (ch, 0, 0.9f);
        in.setSample (ch, in.getNumSamples() - 1, -0.9f);
    }
    writeAudio (file ("in.wav"), in, 44100.0, 24);
    auto original = readAudio (file ("in.wav"));
    const auto run =
        runRenderer ({ "in.wav", "--set", "gridOn=off", "--set", "deEssOn=off", "--set", "lpfOn=off", "--set",
                       "transformerOn=off", "--set", "tapeOn=off", "--set", "eqOn=off", "-o", "out.wav" },
                     dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    auto out = readAudio (file ("out.wav"));
    const int frames = original.samples.getNumSamples();
    // The length must match although the path delays by 128 frames: the renderer has to drop the
    // delay at the start and still fetch the last 128 frames at the end.
    ASSERT_EQ (out.samples.getNumSamples(), frames);
    // Frame 0 still carries the last trace (about 1e-7) of the stages fading out after prepareToPlay
    // switched them off; from frame 1 on the output is the input, bit for bit.
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_NEAR (out.samples.getSample (ch, 0), original.samples.getSample (ch, 0), 1.0e-6f);
    // These two buffers own no samples. They are views into the loaded audio that start at frame 1
    // and run for frames - 1 frames, so the loaded buffers must outlive them, and must not be
    // const because write pointers are asked for.
    const juce::AudioBuffer<float> outTail (out.samples.getArrayOfWritePointers(), 2, 1, frames - 1);
    const juce::AudioBuffer<float> inTail (original.samples.getArrayOfWritePointers(), 2, 1, frames - 1);
    EXPECT_EQ (bitDifferences (outTail, inTail), 0);
    // The exact comparison works because 0.9f equals 7549747 / 2^23 and so lies on the 24-bit
    // grid: storing it need not round it.
    EXPECT_EQ (out.samples.getSample (1, frames - 1), -0.9f);
}

// --- Settings reach the processor -----------------------------------------------------------

TEST_F (RenderEndToEnd, PresetAndSetGiveWhatThePluginGivesWithThem)
{
    const auto in = test::music (2, 30000, 44100.0);
    // Stored at 32 bits so that the direct run below can take the generated buffer itself, with no
    // rounding in the file to allow for.
    writeAudio (file ("in.wav"), in, 44100.0, 32);
    // The preset name is given in lower case, and the slope by its display text rather than by an
    // index. The bit-exact comparison below also checks that both are resolved to the right
    // choice.
    auto run = runRenderer ({ "in.wav", "--float", "--preset", "sibilance focus", "--set", "gridThreshold=6", "--set",
                              "lpfSlope=12 dB/oct", "-o", "tuned.wav" },
                            dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    run = runRenderer ({ "in.wav", "--float", "-o", "default.wav" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // The plug-in's own route: the host sets `preset`, the preset tracker writes it, then the
    // user turns two controls.
    const auto expected = processDirectly (in, 44100.0, directBlockSize,
                                           [] (auto& p)
                                           {
                                               // The plain values are positions in the choice
                                               // lists: 2 has to be the preset named on the command
                                               // line and 1 the slope shown as "12 dB/oct". If
                                               // either list is reordered, these numbers must
                                               // follow.
                                               setPlain (p, "preset", 2.0f);
                                               // Called by hand so that the preset is applied here
                                               // and not at some later timer tick. It has to come
                                               // before the two controls below, or the preset could
                                               // overwrite them.
                                               p.timerCallback();
                                               setPlain (p, "gridThreshold", 6.0f);
                                               setPlain (p, "lpfSlope", 1.0f);
                                           });
    const auto tuned = readAudio (file ("tuned.wav")).samples;
    EXPECT_EQ (bitDifferences (tuned, expected), 0);
    // Guards against a comparison that proves nothing. The default render must differ from the
    // tuned one in more than 30000 places, so settings that were ignored could not pass.
    EXPECT_GT (bitDifferences (readAudio (file ("default.wav")).samples, tuned), tuned.getNumSamples());
}

struct StateForm
{
    // The file name passed to --state. Its extension also becomes the test's name, so it must
    // differ between cases.
    const char* name;
    // Turns the block from getStateInformation into the bytes of this file form. It must give the
    // same bytes for the same block, since the test calls it twice.
    juce::MemoryBlock (*make) (const juce::MemoryBlock& block);
};

void PrintTo (const StateForm& c, std::ostream* os) { *os << c.name; }

class StateRender : public test::TempDirTest, public ::testing::WithParamInterface<StateForm>
{
};

juce::MemoryBlock asBlock (const juce::MemoryBlock& b) { return b; }

// Needs a block in JUCE's binary XML form, because getXmlFromBinary returns null for anything else
// and the result is dereferenced at once. The byte count leaves out the terminating zero, so the
// file holds text alone.
juce::MemoryBlock asXml (const juce::MemoryBlock& b)
{
    const auto text = juce::AudioProcessor::getXmlFromBinary (b.getData(), static_cast<int> (b.getSize()))->toString();
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// Lays out a VST3 preset by hand: a header, the state as the one data chunk, then a chunk list
// that says where the state lies. writeInt and writeInt64 write little-endian, as the format
// wants.
juce::MemoryBlock asVstPreset (const juce::MemoryBlock& b)
{
    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    out.writeInt (1);
    out.write ("0123456789ABCDEF0123456789ABCDEF", 32);
    // The offset of the chunk list. The header takes 4 + 4 + 32 + 8 = 48 bytes and the state
    // follows it, so a state of 1000 bytes puts the list at 1048.
    out.writeInt64 (48 + static_cast<juce::int64> (b.getSize()));
    out.write (b.getData(), b.getSize());
    out.write ("List", 4);
    // The number of list entries. The single entry that follows holds an id, an offset and a size.
    out.writeInt (1);
    out.write ("Comp", 4);
    // The state starts right after the 48-byte header. This must change together with the list
    // offset above if the header ever does.
    out.writeInt64 (48);
    out.writeInt64 (static_cast<juce::int64> (b.getSize()));
    return out.getMemoryBlock();
}

TEST_P (StateRender, ReproducesThePluginsOutput)
{
    // Tuned in "the DAW": a plug-in instance, changed through its parameters, saved by the host.
    juce::MemoryBlock saved;
    {
        // The processor lives only in this block, so what reaches the renderer later is the saved
        // bytes and nothing held by the instance.
        VerimountClearweaverMasteringProcessor tuned;
        setPlain (tuned, "preset", 3.0f);
        // Applies the preset before the single changes below, so that these are laid over the
        // preset and end up in the saved state.
        tuned.timerCallback();
        setPlain (tuned, "deClip", 1.0f);
        setPlain (tuned, "gridOn", 1.0f);
        setPlain (tuned, "gridMaxCut", 20.0f);
        setPlain (tuned, "restoreOn", 1.0f);
        setPlain (tuned, "outputTrim", -1.5f);
        tuned.getStateInformation (saved);
    }
    // The pointer and the size come from two separate temporaries. Both live until the whole
    // expression ends, so the pointer is still valid while the file is written.
    ASSERT_TRUE (
        file (GetParam().name).replaceWithData (GetParam().make (saved).getData(), GetParam().make (saved).getSize()));

    const auto in = test::music (2, 30000, 48000.0, 9);
    writeAudio (file ("in.wav"), in, 48000.0, 32);
    const auto run = runRenderer ({ "in.wav", "--float", "--state", GetParam().name, "-o", "out.wav" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // The reference takes the raw saved block whatever form the file has, so all three forms are
    // held to the same output.
    const auto expected = processDirectly (
        in, 48000.0, directBlockSize,
        [&] (auto& p) { p.setStateInformation (saved.getData(), static_cast<int> (saved.getSize())); });
    EXPECT_EQ (bitDifferences (readAudio (file ("out.wav")).samples, expected), 0);
}

// substring (1) drops the dot, which a GoogleTest name may not contain: "tuned.xml" becomes "xml".
INSTANTIATE_TEST_SUITE_P (Forms, StateRender,
                          ::testing::Values (StateForm { "tuned.state", asBlock }, StateForm { "tuned.xml", asXml },
                                             StateForm { "tuned.vstpreset", asVstPreset }),
                          [] (const auto& testInfo)
                          { return juce::File (testInfo.param.name).getFileExtension().substring (1).toStdString(); });

TEST_F (RenderEndToEnd, MonoInGivesMonoOutProcessedAsAStereoPair)
{
    const auto mono = test::music (1, 25000, 44100.0, 5);
    writeAudio (file ("mono.wav"), mono, 44100.0, 16);
    // The 16-bit file rounds the generated samples, so the direct run further down starts from
    // these stored values to be comparable bit for bit.
    const auto original = readAudio (file ("mono.wav"));

    // Without -o the output goes beside the input, with ".clearweaver" put before the extension,
    // and keeps the 16-bit mono format.
    auto run = runRenderer ({ "mono.wav" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto out = readAudio (file ("mono.clearweaver.wav"));
    EXPECT_EQ (out.samples.getNumChannels(), 1);
    EXPECT_EQ (out.bitsPerSample, 16);
    EXPECT_EQ (out.samples.getNumSamples(), original.samples.getNumSamples());

    run = runRenderer ({ "mono.wav", "--float", "-o", "mono-float.wav" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // The empty callback leaves the processor at its defaults, matching a command line that sets
    // nothing.
    const auto stereo = processDirectly (asStereo (original.samples), 44100.0, directBlockSize, {});
    juce::AudioBuffer<float> expected (1, stereo.getNumSamples());
    // The mono result is the mean of the two processed channels, not their sum and not the left
    // one alone: 0.4 and 0.2 give 0.3.
    for (int i = 0; i < stereo.getNumSamples(); ++i)
        expected.setSample (0, i, 0.5f * (stereo.getSample (0, i) + stereo.getSample (1, i)));
    EXPECT_EQ (bitDifferences (readAudio (file ("mono-float.wav")).samples, expected), 0);
}

TEST_F (RenderEndToEnd, AValueOutOfRangeIsClampedWithAWarning)
{
    writeAudio (file ("in.wav"), test::music (2, 20000, 44100.0), 44100.0, 24);
    const auto clamped = runRenderer ({ "in.wav", "--set", "gridThreshold=80", "-o", "clamped.wav" }, dir);
    ASSERT_EQ (clamped.exitCode, 0) << clamped.output;
    EXPECT_TRUE (clamped.output.contains ("warning: gridThreshold=80 is outside 0.0 dB to 40.0 dB; clamped to 40.0 dB"))
        << clamped.output;
    // The same render with the limit given outright. Matching files show that the value really
    // used was 40, which the warning text alone would not prove.
    const auto top = runRenderer ({ "in.wav", "--set", "gridThreshold=40", "-o", "top.wav" }, dir);
    ASSERT_EQ (top.exitCode, 0) << top.output;
    EXPECT_EQ (file ("clamped.wav").loadFileAsString().hashCode64(), file ("top.wav").loadFileAsString().hashCode64());
    juce::MemoryBlock a, b;
    file ("clamped.wav").loadFileAsData (a);
    file ("top.wav").loadFileAsData (b);
    EXPECT_EQ (a, b);
}

// --- Bad input ------------------------------------------------------------------------------

struct BadCase
{
    // Used directly as the GoogleTest name, so it is kept to letters.
    const char* name;
    // Builds the case's files in the empty test directory before the first listing is taken.
    void (*prepare) (const juce::File& dir);
    std::vector<const char*> args;
    // In the table, 1 goes with inputs that cannot be rendered, and 2 with commands refused for an
    // option, a state file or an output path.
    int exitCode;
    // A fragment the message must contain. It leaves out the parts that vary, such as the full
    // path of the temporary directory.
    const char* messagePart;
};

void PrintTo (const BadCase& c, std::ostream* os) { *os << c.name; }

void goodWav (const juce::File& dir)
{
    writeAudio (dir.getChildFile ("in.wav"), test::music (2, 8000, 44100.0), 44100.0, 16);
}

void truncatedWav (const juce::File& dir)
{
    goodWav (dir);
    const auto f = dir.getChildFile ("in.wav");
    juce::MemoryBlock bytes;
    f.loadFileAsData (bytes);
    // Keeps the first 60 percent, so the header survives and still announces 8000 frames. Their
    // 32000 bytes of audio shrink to about 19200, and the reader has to notice the gap. The
    // multiplication comes first because the arithmetic is on integers.
    f.replaceWithData (bytes.getData(), bytes.getSize() * 6 / 10);
}

void truncatedFlac (const juce::File& dir)
{
    const auto f = dir.getChildFile ("in.flac");
    writeAudio (f, test::music (2, 44100, 44100.0), 44100.0, 16);
    juce::MemoryBlock bytes;
    f.loadFileAsData (bytes);
    // The cut takes the end of the compressed stream and leaves its beginning whole, so the file
    // can still be recognised as FLAC and the fault appears later, in the audio.
    f.replaceWithData (bytes.getData(), bytes.getSize() * 6 / 10);
}

void noise (const juce::File& dir)
{
    juce::MemoryBlock bytes (4000);
    // A fixed seed gives the same bytes on each run, so the noise cannot look like a real header
    // on one run and not on another.
    juce::Random random (7);
    random.fillBitsRandomly (bytes.getData(), bytes.getSize());
    dir.getChildFile ("in.wav").replaceWithData (bytes.getData(), bytes.getSize());
}

// The text opens with the marker of an ID3 tag, as many real MP3 files do, but no audio follows
// it.
void text (const juce::File& dir) { dir.getChildFile ("song.mp3").replaceWithText ("ID3 not really"); }
void m4a (const juce::File& dir)
{
    // The literal is split on purpose: a hex escape takes in all hex digits that follow, so
    // "\x20ftyp" would read the f as part of the number.
    const char bytes[] = "\0\0\0\x20"
                         "ftypM4A some AAC frames";
    // The length is given explicitly because the data starts with zero bytes, and the 1 taken off
    // is the literal's terminating zero.
    dir.getChildFile ("song.m4a").replaceWithData (bytes, sizeof (bytes) - 1);
}
void quad (const juce::File& dir)
{
    writeAudio (dir.getChildFile ("in.wav"), test::music (4, 4000, 44100.0), 44100.0, 16);
}
// A sound file in all but its rate: 4000 Hz lies below what the renderer accepts.
void slow (const juce::File& dir)
{
    writeAudio (dir.getChildFile ("in.wav"), test::music (2, 4000, 4000.0), 4000.0, 16);
}
void nothing (const juce::File&) {}
void badState (const juce::File& dir)
{
    goodWav (dir);
    // Well-formed XML under the right extension, so the refusal must come from the content and not
    // from the name or a parse error.
    dir.getChildFile ("s.vstpreset").replaceWithText ("<Preset/>");
}

// A good input whose default output name is taken by an input that does not open (six channels).
void outputNameIsAnUnreadableInput (const juce::File& dir)
{
    goodWav (dir);
    writeAudio (dir.getChildFile ("in.clearweaver.wav"), test::music (6, 4000, 44100.0), 44100.0, 16);
}
void inputInsideTheOutputDirectory (const juce::File& dir)
{
    goodWav (dir);
    dir.getChildFile ("d").createDirectory();
    // With "-o d/" the output of in.wav would be d/in.wav, which is itself the second input.
    writeAudio (dir.getChildFile ("d/in.wav"), test::music (2, 4000, 44100.0), 44100.0, 16);
}

class BadInput : public test::TempDirTest, public ::testing::WithParamInterface<BadCase>
{
};

TEST_P (BadInput, GivesAClearErrorAndLeavesNoOutput)
{
    const auto& c = GetParam();
    c.prepare (dir);
    // Taken after prepare, so the case's own files count as present and anything more is a
    // leftover of the run.
    const auto before = listing();
    juce::MemoryBlock inputBytes;
    // In cases without an in.wav the block stays empty both here and after the run, so the last
    // check still holds.
    file ("in.wav").loadFileAsData (inputBytes);

    juce::StringArray args;
    for (auto* a : c.args)
        args.add (a);
    const auto run = runRenderer (args, dir);
    EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
    EXPECT_TRUE (run.output.contains ("error: ")) << run.output;
    EXPECT_TRUE (run.output.contains (c.messagePart)) << run.output;
    EXPECT_EQ (listing(), before) << "left behind: " << listing().joinIntoString (" ");

    juce::MemoryBlock after;
    file ("in.wav").loadFileAsData (after);
    // The listing compares names alone. An input overwritten in place would keep its name, so its
    // bytes are compared too.
    EXPECT_EQ (after, inputBytes);
}

// The misspelt "gridTreshold" is what draws the suggestion and has to stay as it is. In the last
// case the loudness of -14 is acceptable, so that the refusal concerns the true-peak ceiling.
INSTANTIATE_TEST_SUITE_P (
    Cases, BadInput,
    ::testing::Values (
        BadCase { "missing", nothing, { "in.wav" }, 1, "no such file" },
        BadCase { "noise", noise, { "in.wav" }, 1, "in.wav: is not an audio file" },
        BadCase { "notAnMp3", text, { "song.mp3" }, 1, "song.mp3: is not an audio file" },
        BadCase { "notAnM4a", m4a, { "song.m4a" }, 1, "song.m4a: is not an audio file" },
        BadCase { "truncatedWav", truncatedWav, { "in.wav" }, 1, "is truncated" },
        BadCase { "truncatedFlac", truncatedFlac, { "in.flac" }, 1, "in.flac: is truncated" },
        BadCase { "fourChannels", quad, { "in.wav" }, 1, "only mono and stereo" },
        BadCase { "rateTooLow", slow, { "in.wav" }, 1, "4000 Hz is outside" },
        BadCase { "unknownPreset", goodWav, { "in.wav", "--preset", "Loud" }, 2, "unknown preset \"Loud\"" },
        BadCase { "unknownId", goodWav, { "in.wav", "--set", "gridTreshold=6" }, 2, "did you mean gridThreshold" },
        BadCase { "badValue", goodWav, { "in.wav", "--set", "gridThreshold=loud" }, 2, "not a number" },
        BadCase { "overwritesInput", goodWav, { "in.wav", "-o", "in.wav" }, 2, "would overwrite the input" },
        BadCase { "overwritesInputInDir", goodWav, { "in.wav", "-o", "." }, 2, "would overwrite the input" },
        BadCase { "badState", badState, { "in.wav", "--state", "s.vstpreset" }, 2, "not a Clearweaver state" },
        BadCase { "missingState", goodWav, { "in.wav", "--state", "none.vstpreset" }, 2, "cannot read" },
        BadCase { "outputIsAnUnreadableInput",
                  outputNameIsAnUnreadableInput,
                  { "in.wav", "in.clearweaver.wav" },
                  2,
                  "would overwrite the input" },
        BadCase { "outputDirectoryHoldsAnInput",
                  inputInsideTheOutputDirectory,
                  { "in.wav", "d/in.wav", "-o", "d/" },
                  2,
                  "would overwrite the input" },
        BadCase {
            "reportIsTheOutput", goodWav, { "in.wav", "-o", "out.wav", "--report", "out.wav" }, 2, "both be written" },
        BadCase {
            "plotIsTheReport", goodWav, { "in.wav", "--report", "r.json", "--plot", "r.json" }, 2, "both be written" },
        BadCase { "reportIsTheInput", goodWav, { "in.wav", "--report", "in.wav" }, 2, "would overwrite the input" },
        BadCase { "reportInAMissingDirectory", goodWav, { "in.wav", "--report", "no/r.json" }, 2, "cannot write" },
        BadCase { "plotInAMissingDirectory", goodWav, { "in.wav", "--plot", "no/p.png" }, 2, "cannot write" },
        BadCase { "emptyPreset", goodWav, { "in.wav", "--preset", "" }, 2, "--preset needs a value" },
        BadCase { "demoNamesNoFormat", nothing, { "--make-demo", "demo.mp3" }, 2, "names no format" },
        BadCase { "unknownGrid", goodWav, { "in.wav", "--grid", "400" }, 2, "--grid takes" },
        BadCase { "loudnessOutOfRange", goodWav, { "in.wav", "--normalize", "6" }, 2, "--normalize takes" },
        BadCase { "ceilingOutOfRange", goodWav, { "in.wav", "--normalize", "-14", "--true-peak", "2" }, 2,
                  "--true-peak takes" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST_F (RenderEndToEnd, ABadFileDoesNotStopTheOthers)
{
    goodWav (dir);
    truncatedFlac (dir);
    // The broken file comes first, so a run that stopped at its first failure would never reach
    // in.wav. One failure is enough to make the exit code 1.
    const auto run = runRenderer ({ "in.flac", "in.wav", "-o", "out" }, dir);
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (file ("out/in.wav").existsAsFile());
    EXPECT_FALSE (file ("out/in.flac").exists());
    // Hidden files are not filtered out here, so a temporary with a leading dot could turn up in
    // this check as well.
    EXPECT_EQ (juce::RangedDirectoryIterator (file ("out"), false, "*", juce::File::findFiles)->getFile().getFileName(),
               "in.wav");
}

TEST_F (RenderEndToEnd, AFileItsFormatCannotHoldFailsAloneAndTheOthersRender)
{
    goodWav (dir);
    // A 32-bit float AIFF-C: AIFF output holds integers only.
    const auto floatAiff = file ("f.aiff");
    {
        juce::MemoryOutputStream b;
        b.write ("FORM", 4);
        b.writeIntBigEndian (0);
        b.write ("AIFCCOMM", 8);
        // The size of the COMM chunk: channels 2, frames 4, bits 2, rate 10, compression type 4
        // and an empty compression name 2 make 24 bytes.
        b.writeIntBigEndian (24);
        b.writeShortBigEndian (1);
        b.writeIntBigEndian (1000);
        b.writeShortBigEndian (32);
        // AIFF stores the sample rate as an 80-bit extended float, which is why it takes ten bytes
        // and not a plain integer.
        const unsigned char rate44100[] = { 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0 };
        b.write (rate44100, sizeof rate44100);
        b.write ("fl32", 4);
        b.writeShort (0);
        b.write ("SSND", 4);
        // The chunk holds two 4-byte fields, offset and block size, and then 1000 mono frames of 4
        // bytes each. A change in the frame count must be made here, in COMM and in the loop.
        b.writeIntBigEndian (8 + 4000);
        b.writeIntBigEndian (0);
        b.writeIntBigEndian (0);
        for (int i = 0; i < 1000; ++i)
            b.writeFloatBigEndian (0.25f * std::sin (0.05f * static_cast<float> (i)));
        floatAiff.replaceWithData (b.getData(), b.getDataSize());
    }
    // The report lists the files in the order of the command line, so files[0] is the AIFF that
    // fails and files[1] the WAV that renders.
    const auto run = runRenderer ({ "f.aiff", "in.wav", "-o", "out", "--report", "r.json" }, dir);
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("AIFF cannot hold its 32-bit float audio; --float writes a 32-bit float WAV"))
        << run.output;
    EXPECT_TRUE (file ("out/in.wav").existsAsFile());
    EXPECT_FALSE (file ("out/f.aiff").exists());
    const auto files = parseJson (file ("r.json"))["files"];
    ASSERT_EQ (files.size(), 2);
    EXPECT_FALSE (static_cast<bool> (files[0]["ok"]));
    EXPECT_TRUE (files[0]["error"].toString().contains ("cannot hold"));
    EXPECT_TRUE (static_cast<bool> (files[1]["ok"]));

    // With --float it renders, every sample as it was.
    const auto floated = runRenderer ({ "f.aiff", "--float", "--set", "bypass=1", "-o", "f.wav" }, dir);
    ASSERT_EQ (floated.exitCode, 0) << floated.output;
    const auto out = readAudio (file ("f.wav"));
    ASSERT_EQ (out.samples.getNumSamples(), 1000);
    // A step of 97 samples 11 places from 0 to 970. The expression must stay identical to the one
    // that filled the file, because the values are compared exactly.
    for (int i = 0; i < 1000; i += 97)
        EXPECT_EQ (out.samples.getSample (0, i), 0.25f * std::sin (0.05f * static_cast<float> (i))) << i;
}

struct LayoutCase
{
    const char* name;
    // A sample may use fewer bits than its container offers: 12 valid bits sit in 2 bytes, 20 in
    // 3.
    int validBits, containerBytes;
    bool floatingPoint;
    // The depth of the rendered file: 12 bits go out as 16, 20 as 24, and 64-bit float as 32-bit
    // float.
    int outputBits;
};

void PrintTo (const LayoutCase& c, std::ostream* os) { *os << c.name; }

class UnusualLayout : public test::TempDirTest, public ::testing::WithParamInterface<LayoutCase>
{
};

// Depths JUCE's own WAV reader turns into silence or refuses: every sample must come through.
TEST_P (UnusualLayout, RendersEverySampleAndKeepsItsDepthInTheNextContainer)
{
    const auto& c = GetParam();
    // writeWavLayout returns the samples to compare with, so the check does not depend on reading
    // the unusual input with another reader.
    const auto stored = test::writeWavLayout (file ("in.wav"), test::music (2, 6000, 48000.0), 48000.0, c.validBits,
                                              c.containerBytes, c.floatingPoint);
    const auto run = runRenderer ({ "in.wav", "--set", "bypass=1", "-o", "out.wav", "--report", "r.json" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto out = readAudio (file ("out.wav"));
    EXPECT_EQ (out.bitsPerSample, c.outputBits);
    EXPECT_EQ (bitDifferences (out.samples, stored), 0);
    // The comparison above would also hold if both sides were silent, so the level is checked on
    // its own.
    EXPECT_GT (out.samples.getMagnitude (0, out.samples.getNumSamples()), 0.1f) << "rendered as silence";
    // The report describes the input's own depth, 12 for the first case, while the output file has
    // 16.
    EXPECT_EQ (static_cast<int> (parseJson (file ("r.json"))["files"][0]["bitsPerSample"]), c.validBits);
}

INSTANTIATE_TEST_SUITE_P (Depths, UnusualLayout,
                          ::testing::Values (LayoutCase { "pcm12In16", 12, 2, false, 16 },
                                             LayoutCase { "pcm20In24", 20, 3, false, 24 },
                                             LayoutCase { "float64", 64, 8, true, 32 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST_F (RenderEndToEnd, AFullDiskKeepsEveryOldFileAndSaysSo)
{
    writeAudio (file ("in.wav"), test::music (2, 3 * 44100, 44100.0), 44100.0, 24);
    // Old files stand at all three output paths, so it can be seen whether each one is replaced or
    // kept.
    for (const char* name : { "out.wav", "r.json", "p.png" })
        file (name).replaceWithText (juce::String ("old ") + name);
    const auto before = listing();

    // 64 KiB per file: the report fits, the audio (780 KB) does not.
    const auto run = runRenderer ({ "in.wav", "-o", "out.wav", "--report", "r.json", "--plot", "p.png" }, dir, 64);
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("cannot write " + file ("out.wav").getFullPathName())) << run.output;
    EXPECT_EQ (file ("out.wav").loadFileAsString(), "old out.wav");
    EXPECT_EQ (file ("p.png").loadFileAsString(), "old p.png") << "a plot of a file that did not render";
    EXPECT_EQ (listing(), before) << "left behind: " << listing().joinIntoString (" ");
    // The report is still replaced when the render fails, since it is what tells the caller which
    // file went wrong.
    EXPECT_FALSE (static_cast<bool> (parseJson (file ("r.json"))["files"][0]["ok"]));

    // A report that does not fit: the old one stays, and the exit code says so.
    file ("r.json").replaceWithText ("old r.json");
    const auto small = runRenderer ({ "in.wav", "-o", "out.wav", "--report", "r.json" }, dir, 1);
    EXPECT_EQ (small.exitCode, 1) << small.output;
    EXPECT_EQ (file ("r.json").loadFileAsString(), "old r.json");
    EXPECT_EQ (listing(), before);
}

TEST_F (RenderEndToEnd, AnInterruptedRunKeepsTheOldFilesAndLeavesNothingBehind)
{
    writeAudio (file ("in.wav"), test::music (2, 120 * 44100, 44100.0), 44100.0, 16); // long enough to stop midway
    file ("out.wav").replaceWithText ("old out.wav");
    file ("r.json").replaceWithText ("old r.json");
    const auto before = listing();

    // Ctrl-C once the output's temporary exists, that is while the audio is being written.
    const auto program = juce::File (VMCWM_RENDER_EXECUTABLE).getFullPathName();
    juce::ChildProcess child;
    // The program and the directory are passed as $0 and $1, which spares quoting their paths
    // inside the script. The loop waits for the output's temporary, so its name pattern must match
    // the one the renderer uses. A non-interactive bash starts background commands with SIGINT
    // ignored, so the renderer has to install a handler of its own for the signal to count.
    ASSERT_TRUE (child.start ({ "/bin/bash", "-c",
                                "cd \"$1\" || exit 1; \"$0\" in.wav -o out.wav --report r.json & pid=$!; "
                                "until ls \"$1\"/.out.wav.part-* >/dev/null 2>&1; do sleep 0.01; done; "
                                "kill -INT $pid; wait $pid",
                                program, dir.getFullPathName() },
                              juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    // Read to the end before waiting: a child that filled the pipe while nobody read it would
    // block and never finish.
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    // The shell convention for a run ended by a signal is 128 plus its number, and SIGINT is 2.
    // The script ends with wait, so this is the renderer's own code.
    EXPECT_EQ (child.getExitCode(), 130u) << output;
    EXPECT_TRUE (output.contains ("interrupted")) << output;
    EXPECT_EQ (file ("out.wav").loadFileAsString(), "old out.wav");
    EXPECT_EQ (file ("r.json").loadFileAsString(), "old r.json");
    EXPECT_EQ (listing(), before) << "left behind: " << listing().joinIntoString (" ");
}

TEST_F (RenderEndToEnd, RefusesAFileNameThatIsNotUtf8BeforeTouchingAnything)
{
    // "caf\xe9.wav" in Latin-1: as UTF-8 text the name, its derived output and the report would change.
    goodWav (dir);
    const auto program = juce::File (VMCWM_RENDER_EXECUTABLE).getFullPathName();
    juce::ChildProcess child;
    // The name is made by printf inside the shell, where octal 351 is the byte 0xE9, because a
    // juce::String argument would pass it on as UTF-8. exec replaces bash with the renderer, so
    // the exit code read below is the renderer's.
    ASSERT_TRUE (
        child.start ({ "/bin/bash", "-c",
                       "cd \"$1\" && name=$(printf 'caf\\351.wav') && cp in.wav \"$name\" && exec \"$0\" \"$name\"",
                       program, dir.getFullPathName() },
                     juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    EXPECT_EQ (child.getExitCode(), 2u) << output;
    EXPECT_TRUE (output.contains ("(caf\\xe9.wav) is not UTF-8 text")) << output;
    // Two files remain, in.wav and its copy. They are counted and not compared by name, since the
    // odd name does not survive as text.
    EXPECT_EQ (listing().size(), 2) << listing().joinIntoString (" ");
}

TEST_F (RenderEndToEnd, WritesItsDemoClipInTheFormatTheExtensionNames)
{
    const std::pair<const char*, const char*> cases[] = { { "demo.flac", "FLAC file" },
                                                          { "demo.aiff", "AIFF file" },
                                                          { "demo.wav", "WAV file" } };
    for (const auto& [name, format] : cases)
    {
        // The clip is written to the named path with no input file given, and the extension alone
        // decides the container.
        const auto run = runRenderer ({ "--make-demo", name }, dir);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (readAudio (file (name)).formatName, format) << name;
    }
}

// --- Parallel jobs --------------------------------------------------------------------------

TEST_F (RenderEndToEnd, TwoJobsGiveTheSameBytesAsOne)
{
    // The three files differ in length, rate, channel count and seed, so state shared between jobs
    // or outputs swapped between them would change the bytes.
    writeAudio (file ("a.wav"), test::music (2, 40000, 44100.0, 1), 44100.0, 24);
    writeAudio (file ("b.flac"), test::music (1, 30000, 48000.0, 2), 48000.0, 16);
    writeAudio (file ("c.aiff"), test::music (2, 35000, 96000.0, 3), 96000.0, 24);
    const juce::StringArray inputs { "a.wav", "b.flac", "c.aiff", "--preset", "Suno Grid Clean" };

    auto args = inputs;
    args.addArray ({ "--jobs", "1", "-o", "one" });
    auto run = runRenderer (args, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // An escape character followed by a bracket starts a terminal control sequence. The output is
    // captured here, not shown on a terminal, so none may appear.
    EXPECT_FALSE (run.output.contains ("\x1b[")) << "progress bars on a pipe";

    args = inputs;
    args.addArray ({ "--jobs", "2", "-o", "two" });
    run = runRenderer (args, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    for (const char* name : { "a.wav", "b.flac", "c.aiff" })
    {
        juce::MemoryBlock one, two;
        ASSERT_TRUE (file ("one").getChildFile (name).loadFileAsData (one)) << name;
        ASSERT_TRUE (file ("two").getChildFile (name).loadFileAsData (two)) << name;
        // Keeps two empty or nearly empty files from passing as equal.
        EXPECT_GT (one.getSize(), 1000u);
        EXPECT_EQ (one, two) << name;
    }
}

// --- Report and plot ------------------------------------------------------------------------

TEST_F (RenderEndToEnd, ReportsTheLoudnessOfAStandardToneAsBs1770Defines)
{
    // A 1 kHz sine at -20 dBFS on both channels reads -20 LUFS (EBU Tech 3341's first case, 3 dB up).
    constexpr double rate = 48000.0;
    // Ten seconds at 48 kHz are 480000 frames, the count and duration the report is checked for
    // below.
    juce::AudioBuffer<float> tone (2, static_cast<int> (rate * 10.0));
    for (int i = 0; i < tone.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            tone.setSample (
                ch, i, static_cast<float> (0.1 * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / rate)));
    writeAudio (file ("tone.wav"), tone, rate, 32);

    const auto run = runRenderer ({ "tone.wav", "--set", "bypass=1", "--report", "r.json" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("tone.wav")) << run.output;
    EXPECT_TRUE (run.output.contains ("LUFS")) << run.output;

    const auto report = parseJson (file ("r.json"));
    const auto f = report["files"][0];
    ASSERT_TRUE (static_cast<bool> (f["ok"])) << file ("r.json").loadFileAsString();
    EXPECT_NEAR (static_cast<double> (f["inputLevel"]["integratedLufs"]), -20.0, 0.1);
    EXPECT_NEAR (static_cast<double> (f["outputLevel"]["integratedLufs"]), -20.0, 0.1);
    EXPECT_NEAR (static_cast<double> (f["inputLevel"]["peakDbfs"]), -20.0, 0.01);
    EXPECT_NEAR (static_cast<double> (f["outputLevel"]["peakDbfs"]), -20.0, 0.01);
    EXPECT_DOUBLE_EQ (static_cast<double> (f["durationSeconds"]), 10.0);
    EXPECT_EQ (static_cast<int> (f["frames"]), 480000);
    // "set" repeats the options as they were typed, while "parameters" gives the resulting values
    // as display text, including those left at their default such as gridThreshold.
    EXPECT_EQ (report["set"][0].toString(), "bypass=1");
    EXPECT_EQ (report["parameters"]["bypass"].toString(), "on");
    EXPECT_EQ (report["parameters"]["gridThreshold"].toString(), "4.0 dB");
}

TEST_F (RenderEndToEnd, ReportsTheGridAtWorkOnACombAndPlotsIt)
{
    const auto clip = makeDemoClip (3.0);
    writeAudio (file ("comb.wav"), clip, demoSampleRate, 24);
    auto run = runRenderer ({ "comb.wav", "--report", "r.json", "--plot", "cuts.png" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // The same clip with the grid off is the control: it shows that the cuts reported above come
    // from the grid and not from the reporting.
    run = runRenderer ({ "comb.wav", "--set", "gridOn=off", "--report", "off.json", "-o", "off.wav" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto f = parseJson (file ("r.json"))["files"][0];
    // The grid's fundamental is the clip's rate divided by 128: 44100 / 128 = 344.53125 Hz.
    EXPECT_NEAR (static_cast<double> (f["gridFundamentalHz"]), 344.53125, 1e-4);
    const int bands = f["bandCount"];
    // The limit is 19845 Hz, and 19845 / 344.53125 is 57.6, which leaves 57 whole harmonics.
    EXPECT_EQ (bands, 57); // harmonics below 0.45 x 44.1 kHz
    ASSERT_EQ (f["bands"].size(), bands);
    int cutting = 0;
    for (int b = 0; b < bands; ++b)
    {
        const auto band = f["bands"][b];
        // The array counts from 0 but harmonics from 1, so bands[0] is the fundamental itself.
        EXPECT_EQ (static_cast<int> (band["harmonic"]), b + 1);
        EXPECT_NEAR (static_cast<double> (band["frequencyHz"]), (b + 1) * 344.53125, 0.01);
        // A mean cannot exceed the maximum of the same values. The 1e-9 allows for rounding where
        // the two are equal.
        EXPECT_LE (static_cast<double> (band["meanCutDb"]), static_cast<double> (band["maxCutDb"]) + 1e-9);
        EXPECT_LE (static_cast<double> (band["maxCutDb"]), 12.0 + 1e-9); // the default maximum cut
        cutting += static_cast<double> (band["maxCutDb"]) > 3.0 ? 1 : 0;
    }
    // 57 / 2 is 28 in integers, so at least 29 bands must have been cut by more than 3 dB at some
    // moment.
    EXPECT_GT (cutting, bands / 2);
    const double cap = f["capEngagedSeconds"];
    EXPECT_GE (cap, 0.0);
    // The time cannot be longer than the clip, which lasts 3 seconds.
    EXPECT_LE (cap, 3.0);
    for (const char* purity : { "finalPurityPercent", "meanPurityPercent" })
    {
        EXPECT_GT (static_cast<double> (f[purity]), 50.0) << purity; // what is removed is mostly the comb
        EXPECT_LE (static_cast<double> (f[purity]), 100.0) << purity;
    }

    const auto off = parseJson (file ("off.json"))["files"][0];
    // Exactly zero, with no tolerance: a grid that is switched off must not report even a tiny
    // cut.
    for (int b = 0; b < static_cast<int> (off["bandCount"]); ++b)
        EXPECT_EQ (static_cast<double> (off["bands"][b]["maxCutDb"]), 0.0);

    // Decoding the file proves that it is a complete image and not merely that something was
    // written under that name.
    const auto png = juce::ImageFileFormat::loadFrom (file ("cuts.png"));
    ASSERT_TRUE (png.isValid());
    EXPECT_EQ (png.getWidth(), 1200);
    EXPECT_EQ (png.getHeight(), 700);
    EXPECT_EQ (f["plot"].toString(), file ("cuts.png").getFullPathName());
}

// --- Rate check -----------------------------------------------------------------------------

TEST_F (RenderEndToEnd, RateCheckComparesEachRateWithTheGridAndRendersNothing)
{
    writeAudio (file ("cd.wav"), test::music (2, 4000, 44100.0), 44100.0, 16);
    writeAudio (file ("video.wav"), test::music (2, 4000, 48000.0), 48000.0, 16);
    const auto before = listing();

    // One rate that does not fit the grid is enough for exit code 1, though cd.wav passes. Both
    // files are still reported.
    auto run = runRenderer ({ "cd.wav", "video.wav", "--rate-check" }, dir);
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("cd.wav: 44100 Hz, grid 344.53 Hz (44.1k/128): ok")) << run.output;
    EXPECT_TRUE (
        run.output.contains ("video.wav: 48000 Hz, grid 344.53 Hz (44.1k/128): the rate is of the 48 kHz family"))
        << run.output;

    // 48000 / 128 is 375, so with this fundamental the file that failed above fits and the exit
    // code is 0.
    run = runRenderer ({ "video.wav", "--rate-check", "--set", "gridF0=375" }, dir);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    // Covers both runs: neither may leave an output, a report or a temporary behind.
    EXPECT_EQ (listing(), before);
}

} // namespace
