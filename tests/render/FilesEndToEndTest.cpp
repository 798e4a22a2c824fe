// Files as users hand them over, through the built renderer: compressed input made by the real
// encoders (lame, ffmpeg) coming back at the source's length and aligned with it, tags and cover art
// carried over (checked with ffprobe and ffmpeg, not with our own reader), damaged and odd files that
// fail alone, and the batch options (--format, --bits, --skip-existing, --dry-run).

#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

namespace
{
using namespace vmcwm::render;
using test::runProgram;
using test::runRenderer;

class FilesEndToEnd : public test::TempDirTest
{
protected:
    // A stereo 16-bit WAV of generated music.
    juce::File source (const juce::String& name, double rate, double seconds, unsigned seed = 3)
    {
        const auto f = file (name);
        test::writeAudio (f, test::music (2, static_cast<int> (rate * seconds), rate, seed), rate, 16);
        return f;
    }

    // Runs an encoder or a reader; the test fails with its output when it does.
    juce::String tool (const juce::StringArray& args)
    {
        const auto r = runProgram (args);
        EXPECT_EQ (r.exitCode, 0) << args.joinIntoString (" ") << "\n" << r.output;
        return r.output;
    }

    juce::String ffmpeg (const juce::StringArray& args)
    {
        juce::StringArray all { "ffmpeg", "-nostdin", "-loglevel", "error", "-y" };
        all.addArray (args);
        return tool (all);
    }

    // The container's tags as ffprobe reads them, names lowercased.
    juce::NamedValueSet probeTags (const juce::File& f)
    {
        const auto json = tool ({ "ffprobe", "-v", "error", "-show_format", "-of", "json", f.getFullPathName() });
        juce::NamedValueSet tags;
        const auto parsed = juce::JSON::parse (json);
        if (auto* t = parsed["format"]["tags"].getDynamicObject())
            for (const auto& p : t->getProperties())
                tags.set (p.name.toString().toLowerCase(), p.value);
        return tags;
    }

    // The attached picture's bytes as ffmpeg extracts them.
    juce::MemoryBlock probeCover (const juce::File& f)
    {
        const auto out = file ("cover-of-" + f.getFileName() + ".png");
        ffmpeg ({ "-i", f.getFullPathName(), "-an", "-map", "0:v", "-c:v", "copy", "-frames:v", "1", "-f", "image2",
                  out.getFullPathName() });
        juce::MemoryBlock bytes;
        out.loadFileAsData (bytes);
        out.deleteFile();
        return bytes;
    }
};

// The lag of b against a (b[n] ~ a[n - lag]) in [-maxLag, maxLag], by cross-correlation over the
// middle second of the first channel.
int lagOf (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int maxLag, double rate)
{
    const int from = a.getNumSamples() / 2 - static_cast<int> (rate / 2), length = static_cast<int> (rate);
    int best = 0;
    double bestSum = -HUGE_VAL;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (int i = from; i < from + length; ++i)
            sum += static_cast<double> (a.getSample (0, i)) * static_cast<double> (b.getSample (0, i + lag));
        if (sum > bestSum)
        {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

struct CodecCase
{
    const char* name;
    double rate;
    const char* extension;
    std::vector<const char*> encoder; // IN and OUT stand for the files
};

// Every encoder delays and pads its output; the decoder takes both off as the stream declares them,
// so the render of the decoded file has the source's length and lines up with it.
TEST_F (FilesEndToEnd, CompressedInputComesBackAtTheSourcesLengthAndAligned)
{
    const CodecCase cases[] = {
        { "mp3Cbr192", 44100.0, ".mp3", { "lame", "--quiet", "-b", "192", "--cbr", "IN", "OUT" } },
        { "mp3VbrV2", 48000.0, ".mp3", { "lame", "--quiet", "-V", "2", "IN", "OUT" } },
        { "aacM4a",
          44100.0,
          ".m4a",
          { "ffmpeg", "-nostdin", "-loglevel", "error", "-i", "IN", "-c:a", "aac", "-b:a", "192k", "OUT" } },
        { "aacM4a48",
          48000.0,
          ".m4a",
          { "ffmpeg", "-nostdin", "-loglevel", "error", "-i", "IN", "-c:a", "aac", "-b:a", "192k", "OUT" } },
        { "opus",
          48000.0,
          ".opus",
          { "ffmpeg", "-nostdin", "-loglevel", "error", "-i", "IN", "-c:a", "libopus", "-b:a", "160k", "OUT" } },
        { "vorbis",
          44100.0,
          ".ogg",
          { "ffmpeg", "-nostdin", "-loglevel", "error", "-i", "IN", "-c:a", "libvorbis", "-b:a", "192k", "OUT" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto wav = source (juce::String (c.name) + ".wav", c.rate, 3.3);
        const auto encoded = file (juce::String (c.name) + c.extension);
        juce::StringArray args;
        for (const auto* a : c.encoder)
            args.add (juce::String (a) == "IN"    ? wav.getFullPathName()
                      : juce::String (a) == "OUT" ? encoded.getFullPathName()
                                                  : juce::String (a));
        tool (args);
        const auto out = file (juce::String (c.name) + ".out.wav");
        const auto run =
            runRenderer ({ encoded.getFileName(), "--set", "bypass=1", "--float", "-o", out.getFileName() }, dir);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto original = test::readAudio (wav), decoded = test::readAudio (out);
        EXPECT_EQ (decoded.sampleRate, c.rate);
        ASSERT_EQ (decoded.samples.getNumSamples(), original.samples.getNumSamples());
        EXPECT_EQ (lagOf (original.samples, decoded.samples, 3000, c.rate), 0);
        // Aligned to the sample, a lossy copy is close to its source: error well under the signal.
        double error = 0.0, signal = 0.0;
        for (int i = 0; i < original.samples.getNumSamples(); ++i)
        {
            const double x = original.samples.getSample (0, i), y = decoded.samples.getSample (0, i);
            error += (x - y) * (x - y);
            signal += x * x;
        }
        EXPECT_LT (10.0 * std::log10 (error / signal), -12.0);
    }
}

// FFmpeg's libraries are opened by the first compressed file, not at start: a WAV render never
// loads them (the dynamic loader's own trace says what it opened).
TEST_F (FilesEndToEnd, FfmpegIsLoadedOnlyForCompressedInput)
{
    const auto wav = source ("plain.wav", 44100.0, 1.0);
    const auto mp3 = file ("coded.mp3");
    tool ({ "lame", "--quiet", wav.getFullPathName(), mp3.getFullPathName() });
    for (const auto& [input, loads] : { std::pair { wav, false }, std::pair { mp3, true } })
    {
        SCOPED_TRACE (input.getFileName());
        const auto out = file (input.getFileNameWithoutExtension() + ".out.wav");
        const auto run = runProgram ({ "env", "LD_DEBUG=files", VMCWM_RENDER_EXECUTABLE, input.getFullPathName(),
                                       "--set", "bypass=1", "-o", out.getFullPathName() });
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (out.existsAsFile());
        EXPECT_EQ (run.output.contains ("file=libavformat.so"), loads);
    }
}

// A chained Ogg whose channel count changes part way fails alone, with what is wrong; the batch goes
// on, the report is written and nothing partial is left.
TEST_F (FilesEndToEnd, AChainedOggFailsAloneAndTheBatchGoesOn)
{
    ffmpeg ({ "-f", "lavfi", "-i", "sine=f=440:r=44100:d=3", "-ac", "2", "-c:a", "libvorbis",
              file ("st.ogg").getFullPathName() });
    ffmpeg ({ "-f", "lavfi", "-i", "sine=f=440:r=44100:d=2", "-ac", "1", "-c:a", "libvorbis",
              file ("mo.ogg").getFullPathName() });
    juce::MemoryBlock chained;
    file ("st.ogg").loadFileAsData (chained);
    juce::MemoryBlock second;
    file ("mo.ogg").loadFileAsData (second);
    chained.append (second.getData(), second.getSize());
    file ("chain.ogg").replaceWithData (chained.getData(), chained.getSize());
    source ("ok.wav", 44100.0, 1.0);

    const auto run = runRenderer ({ "chain.ogg", "ok.wav", "-o", "out/", "--report", "r.json" }, dir);
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("chain.ogg")) << run.output;
    EXPECT_TRUE (file ("out/ok.wav").existsAsFile());
    EXPECT_FALSE (file ("out/chain.wav").exists());
    const auto report = juce::JSON::parse (file ("r.json"));
    EXPECT_FALSE (static_cast<bool> (report["files"][0]["ok"]));
    EXPECT_TRUE (report["files"][0]["error"].toString().contains ("channel")) << report["files"][0]["error"].toString();
    EXPECT_TRUE (static_cast<bool> (report["files"][1]["ok"]));
    EXPECT_EQ (juce::RangedDirectoryIterator (file ("out"), false, "*", juce::File::findFiles)->getFile().getFileName(),
               "ok.wav");

    const auto analysed = runRenderer ({ "--analyze", "chain.ogg", "ok.wav" }, dir);
    EXPECT_EQ (analysed.exitCode, 1) << analysed.output;
}

// An MP3 with the usual tags and a front cover comes back as a FLAC with the same tags and the
// cover's bytes, read by ffprobe and ffmpeg; a ReplayGain tag survives a render that keeps the level
// and is dropped by one that changes it; --no-tags writes none.
TEST_F (FilesEndToEnd, TagsAndCoverArtAreCarriedOver)
{
    const auto wav = source ("song.wav", 44100.0, 1.5);
    ffmpeg (
        { "-f", "lavfi", "-i", "color=c=0x3366cc:s=24x24", "-frames:v", "1", file ("cover.png").getFullPathName() });
    ffmpeg ({ "-i",
              wav.getFullPathName(),
              "-i",
              file ("cover.png").getFullPathName(),
              "-map",
              "0",
              "-map",
              "1",
              "-c:a",
              "libmp3lame",
              "-b:a",
              "192k",
              "-c:v",
              "copy",
              "-id3v2_version",
              "3",
              "-metadata:s:v",
              "comment=Cover (front)",
              "-metadata",
              "title=Tide Lines",
              "-metadata",
              "artist=Model Seven",
              "-metadata",
              "album=Generated Weather",
              "-metadata",
              "album_artist=Various Models",
              "-metadata",
              "track=3/11",
              "-metadata",
              "disc=1/2",
              "-metadata",
              "date=2026",
              "-metadata",
              "genre=Ambient",
              "-metadata",
              "comment=made overnight",
              "-metadata",
              "TSRC=USXYZ2600001",
              "-metadata",
              "REPLAYGAIN_TRACK_GAIN=-6.20 dB",
              file ("song.mp3").getFullPathName() });
    juce::MemoryBlock cover;
    file ("cover.png").loadFileAsData (cover);

    auto run = runRenderer ({ "song.mp3", "--format", "flac", "-o", "kept/", "--report", "kept.json" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    auto tags = probeTags (file ("kept/song.flac"));
    const std::pair<const char*, const char*> expected[] = {
        { "title", "Tide Lines" },
        { "artist", "Model Seven" },
        { "album", "Generated Weather" },
        { "album_artist", "Various Models" },
        { "date", "2026" },
        { "genre", "Ambient" },
        { "comment", "made overnight" },
        { "isrc", "USXYZ2600001" },
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ (tags[key].toString(), value) << key;
    EXPECT_TRUE (tags["track"].toString().startsWith ("3")) << tags["track"].toString();
    EXPECT_TRUE (tags["disc"].toString().startsWith ("1")) << tags["disc"].toString();
    EXPECT_EQ (tags["replaygain_track_gain"].toString(), "-6.20 dB");
    EXPECT_EQ (probeCover (file ("kept/song.flac")), cover);
    EXPECT_TRUE (static_cast<bool> (juce::JSON::parse (file ("kept.json"))["files"][0]["tags"]["written"]));

    run = runRenderer ({ "song.mp3", "--normalize", "-16", "-o", "level/", "--report", "level.json" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    tags = probeTags (file ("level/song.wav"));
    EXPECT_EQ (tags["title"].toString(), "Tide Lines");
    EXPECT_FALSE (tags.contains ("replaygain_track_gain"));
    EXPECT_EQ (probeCover (file ("level/song.wav")), cover);
    EXPECT_TRUE (static_cast<bool> (juce::JSON::parse (file ("level.json"))["files"][0]["tags"]["levelTagsDropped"]));

    run = runRenderer ({ "song.mp3", "--no-tags", "-o", "bare/" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_FALSE (probeTags (file ("bare/song.wav")).contains ("title"));
}

// --format and --bits choose the output; a contradiction with -o FILE is a usage error.
TEST_F (FilesEndToEnd, FormatAndBitsChooseTheOutput)
{
    test::writeAudio (file ("in.wav"), test::music (2, 22050, 44100.0), 44100.0, 24);
    auto run = runRenderer ({ "in.wav", "--format", "flac", "--bits", "16", "-o", "out/" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto flac = test::readAudio (file ("out/in.flac"));
    EXPECT_EQ (flac.formatName, "FLAC file");
    EXPECT_EQ (flac.bitsPerSample, 16);
    EXPECT_EQ (flac.samples.getNumSamples(), 22050);

    run = runRenderer ({ "in.wav", "--format", "aiff", "-o", "x.flac" }, dir);
    EXPECT_EQ (run.exitCode, 2) << run.output;
    EXPECT_TRUE (run.output.contains ("--format aiff")) << run.output;
    run = runRenderer ({ "in.wav", "--float", "--bits", "24" }, dir);
    EXPECT_EQ (run.exitCode, 2) << run.output;
}

// A second run with --skip-existing writes nothing: every output keeps its bytes and its time.
TEST_F (FilesEndToEnd, SkipExistingLeavesFinishedOutputsUntouched)
{
    source ("a.wav", 44100.0, 0.5, 1);
    source ("b.wav", 44100.0, 0.5, 2);
    ASSERT_EQ (runRenderer ({ "a.wav", "-o", "out/" }, dir).exitCode, 0);
    const auto a = file ("out/a.wav");
    juce::MemoryBlock before;
    a.loadFileAsData (before);
    struct stat st
    {
    };
    ASSERT_EQ (::stat (a.getFullPathName().toRawUTF8(), &st), 0);
    const auto mtime = st.st_mtim;

    const auto run = runRenderer ({ "a.wav", "b.wav", "-o", "out/", "--skip-existing", "--report", "r.json" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("skipped")) << run.output;
    EXPECT_TRUE (file ("out/b.wav").existsAsFile());
    juce::MemoryBlock after;
    a.loadFileAsData (after);
    EXPECT_EQ (after, before);
    ASSERT_EQ (::stat (a.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mtim.tv_sec, mtime.tv_sec);
    EXPECT_EQ (st.st_mtim.tv_nsec, mtime.tv_nsec);
    const auto report = juce::JSON::parse (file ("r.json"));
    EXPECT_TRUE (static_cast<bool> (report["files"][0]["skipped"]));
    EXPECT_FALSE (static_cast<bool> (report["files"][1]["skipped"]));

    const auto again =
        runRenderer ({ "a.wav", "b.wav", "-o", "out/", "--skip-existing", "--normalize", "-14", "--album" }, dir);
    EXPECT_EQ (again.exitCode, 0) << again.output;
    after.reset(); // loadFileAsData appends
    a.loadFileAsData (after);
    EXPECT_EQ (after, before);
}

// --dry-run writes the plan and nothing else: no output, no output directory.
TEST_F (FilesEndToEnd, DryRunWritesOnlyThePlan)
{
    source ("a.wav", 44100.0, 0.5, 1);
    source ("b.wav", 48000.0, 0.25, 2);
    file ("out").createDirectory();
    source ("out/b.wav", 44100.0, 0.1, 9);
    const auto run = runRenderer (
        { "a.wav", "b.wav", "gone.wav", "-o", "out/", "--skip-existing", "--dry-run", "--report", "plan.json" }, dir);
    EXPECT_EQ (run.exitCode, 1) << run.output; // gone.wav does not exist
    EXPECT_FALSE (file ("out/a.wav").exists());
    const auto plan = juce::JSON::parse (file ("plan.json"));
    const auto files = plan["files"];
    ASSERT_EQ (files.size(), 3);
    EXPECT_EQ (files[0]["input"].toString(), file ("a.wav").getFullPathName());
    EXPECT_EQ (files[2]["input"].toString(), file ("gone.wav").getFullPathName());
    EXPECT_EQ (files[0]["action"].toString(), "render");
    EXPECT_EQ (files[0]["output"].toString(), file ("out/a.wav").getFullPathName());
    EXPECT_EQ (static_cast<int> (files[0]["frames"]), 22050);
    EXPECT_EQ (static_cast<double> (files[1]["sampleRate"]), 48000.0);
    EXPECT_EQ (files[1]["action"].toString(), "skip");
    EXPECT_EQ (files[2]["action"].toString(), "error");

    const auto nothing = runRenderer ({ "a.wav", "-o", "new/deeper/", "--dry-run" }, dir);
    EXPECT_EQ (nothing.exitCode, 0) << nothing.output;
    EXPECT_FALSE (file ("new").exists());
}

// Digital silence in, digital silence out, at the defaults (dither on).
TEST_F (FilesEndToEnd, SilenceStaysDigitalBlack)
{
    juce::AudioBuffer<float> silence (2, 44100);
    silence.clear();
    test::writeAudio (file ("silent.wav"), silence, 44100.0, 16);
    const auto run = runRenderer ({ "silent.wav", "-o", "out.wav", "--true-peak", "-1", "--report", "r.json" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto out = test::readAudio (file ("out.wav"));
    ASSERT_EQ (out.samples.getNumSamples(), 44100);
    EXPECT_EQ (out.samples.getMagnitude (0, 44100), 0.0f);
    const auto report = juce::JSON::parse (file ("r.json"));
    EXPECT_TRUE (report["files"][0]["outputLevel"]["integratedLufs"].isVoid());
    // Peaks of silence read at the same floor, sample and true.
    EXPECT_EQ (static_cast<double> (report["files"][0]["outputLevel"]["peakDbfs"]), -140.0);
    EXPECT_EQ (static_cast<double> (report["files"][0]["finishing"]["after"]["truePeakDbtp"]), -140.0);
}

// An album none of whose songs opens says what failed, never that the album is silent.
TEST_F (FilesEndToEnd, AnAlbumWhoseSongsAllFailSaysWhatFailed)
{
    for (const auto* name : { "a.flac", "b.mp3" })
    {
        test::writeAudio (file ("src.flac"), test::music (2, 44100, 44100.0), 44100.0, 16);
        juce::MemoryBlock bytes;
        file ("src.flac").loadFileAsData (bytes);
        file (name).replaceWithData (bytes.getData(), bytes.getSize() / 2); // cut short; the MP3 is no MP3
    }
    const auto run = runRenderer ({ "a.flac", "b.mp3", "--normalize", "-14", "--album", "-o", "out/" }, dir);
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("a.flac: is truncated")) << run.output;
    EXPECT_TRUE (run.output.contains ("b.mp3: ")) << run.output;
    EXPECT_FALSE (run.output.contains ("silent")) << run.output;
    EXPECT_FALSE (file ("out").exists());
}

// The repair takes what its float transforms hold and refuses louder input instead of returning
// silence as success (the chain is bypassed: its colour stages would bound the level).
TEST_F (FilesEndToEnd, RepairRefusesInputBeyondItsRange)
{
    for (const float scale : { 1.0e34f, 1.0e36f })
    {
        SCOPED_TRACE (scale);
        auto loud = test::music (2, 44100, 44100.0);
        loud.applyGain (scale);
        test::writeAudio (file ("loud.wav"), loud, 44100.0, 32); // 32-bit float WAV
        const auto run = runRenderer (
            { "loud.wav", "--grid", "344.53", "--repair", "--set", "bypass=1", "--float", "-o", "out.wav" }, dir);
        if (scale < 1.0e35f)
        {
            EXPECT_EQ (run.exitCode, 0) << run.output;
            EXPECT_GT (test::readAudio (file ("out.wav")).samples.getMagnitude (0, 44100), 1.0e30f);
        }
        else
        {
            EXPECT_EQ (run.exitCode, 1) << run.output;
            EXPECT_TRUE (run.output.contains ("beyond the")) << run.output;
            EXPECT_FALSE (file ("out.wav").exists());
        }
        file ("out.wav").deleteFile();
    }
}

// Loudness needs 400 ms blocks: a shorter file is said to be short, not silent.
TEST_F (FilesEndToEnd, AShortFileIsNotCalledSilent)
{
    source ("short.wav", 44100.0, 0.3);
    const auto run = runRenderer ({ "short.wav", "--normalize", "-14", "-o", "out.wav" }, dir);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("shorter than 0.4 s")) << run.output;
    EXPECT_FALSE (run.output.contains ("silent")) << run.output;
}

} // namespace
