// The plug-in run by a small lilv host as LV2 hosts run it: parameters set by patch:Set messages,
// audio compared with clearweaver-render on the same file, states saved and restored through the
// state interface, and hosts that offer too little, odd rates and block lengths, or broken states.

#include "Lv2Host.h"
#include "ParameterTable.h"
#include "PcmFile.h"

#include <gtest/gtest.h>

#include <lv2/atom/atom.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

using namespace vmcwm;
using namespace vmcwm::lv2test;

namespace
{

// Shared by the test signal, the WAV header and the instances compared with it, so that the
// renderer and the plug-in work at the same rate.
constexpr double sampleRate = 44100.0;

// Away from every default, through each kind of parameter, every stage on: the value an LV2 host
// sends, and the same setting as clearweaver-render's --set takes it.
struct Setting
{
    const char* id;
    float plain;
    const char* asTyped;
};
// Both values of a row must mean the same setting: a choice is its index from 0 on the left and
// its label on the right. The broken-state test relies on gridThreshold being 2 and looks for
// gridMaxCut in the saved XML.
constexpr Setting tuned[] = {
    { "preset", 4.0f, "Custom" },     { "deClip", 1.0f, "on" },
    { "gridThreshold", 2.0f, "2" },   { "gridMaxCut", 18.0f, "18" },
    { "gridHold", 90.0f, "90" },      { "deEssDepth", 9.0f, "9" },
    { "lpfSlope", 0.0f, "6 dB/oct" }, { "transformerType", 2.0f, "Studer NTM4" },
    { "tapeSpeed", 1.0f, "30 IPS" },  { "eqLowGain", 3.0f, "3" },
    { "eqHighGain", -2.5f, "-2.5" },  { "restoreOn", 1.0f, "on" },
    { "restoreAmount", 60.0f, "60" }, { "outputTrim", -1.5f, "-1.5" },
    { "gridMode", 1.0f, "Subtract" },
};

// Two seconds, 88200 frames.
test::Stereo programme() { return test::testSignal (static_cast<std::size_t> (2 * sampleRate), sampleRate, 7); }

void setTuned (Instance& instance)
{
    // Only queues the values; the plug-in receives them with its next run.
    for (const auto& s : tuned)
        instance.setParameter (s.id, s.plain);
}

// The largest sample difference over both channels. Signals of different length give infinity,
// which fails every upper limit, even if their common part agrees.
float maxDeviation (const test::Stereo& a, const test::Stereo& b)
{
    float worst = a.size() == b.size() ? 0.0f : std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        worst = std::max ({ worst, std::abs (a.left[i] - b.left[i]), std::abs (a.right[i] - b.right[i]) });
    return worst;
}

bool allFinite (const test::Stereo& s)
{
    for (std::size_t i = 0; i < s.size(); ++i)
        if (! std::isfinite (s.left[i]) || ! std::isfinite (s.right[i]))
            return false;
    return true;
}

// Keyed by ID like the result of parametersInState, so the two maps can be compared directly.
std::map<std::string, float> defaultParameters()
{
    std::map<std::string, float> values;
    for (const auto& p : parameterTable)
        values[p.id] = p.defaultValue;
    return values;
}

// A fresh directory under the system's temporary one, removed with the fixture.
struct TempDir
{
    // mkdtemp replaces the X's in the string itself, so the pattern has to be a modifiable copy.
    // On failure the path stays empty, which the destructor takes as nothing to remove.
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vmcwm-lv2-XXXXXX").string();
        path = ::mkdtemp (pattern.data()) != nullptr ? pattern : std::string();
    }
    ~TempDir()
    {
        if (! path.empty())
            std::filesystem::remove_all (path);
    }
    std::string file (const char* name) const { return path + "/" + name; }
    std::string path;
};

// 32-bit float stereo WAV (WAVE_FORMAT_IEEE_FLOAT).
void writeFloatWav (const std::string& path, const test::Stereo& s)
{
    std::string bytes;
    // Appends the lowest n bytes of v, lowest first, as WAV requires.
    const auto put = [&] (std::uint32_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            bytes += static_cast<char> ((v >> (8 * i)) & 0xff);
    };
    // Two channels of 4 bytes make 8 bytes a frame.
    const auto data = static_cast<std::uint32_t> (s.size() * 8);
    bytes += "RIFF";
    // Counts everything after this field: "WAVE" (4), the fmt chunk (8 + 18), the fact chunk (8 +
    // 4), the data header (8) and the samples. For 88200 frames that is 50 + 705600 = 705650.
    put (4 + 26 + 12 + 8 + data, 4);
    bytes += "WAVEfmt ";
    // 18 bytes, not 16, because a format other than integer PCM carries an extension size, written
    // as 0 below.
    put (18, 4);
    put (3, 2);
    put (2, 2);
    put (static_cast<std::uint32_t> (sampleRate), 4);
    put (static_cast<std::uint32_t> (sampleRate) * 8, 4);
    put (8, 2);
    put (32, 2);
    put (0, 2);
    bytes += "fact";
    put (4, 4);
    // The fact chunk holds the number of frames, not of single samples.
    put (static_cast<std::uint32_t> (s.size()), 4);
    bytes += "data";
    put (data, 4);
    for (std::size_t i = 0; i < s.size(); ++i)
        for (float x : { s.left[i], s.right[i] })
        {
            // Copies the float's bits unchanged, so the file holds exactly the samples the plug-in
            // is given.
            std::uint32_t word;
            std::memcpy (&word, &x, 4);
            put (word, 4);
        }
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // renderer opens it.
    std::ofstream (path, std::ios::binary).write (bytes.data(), static_cast<std::streamsize> (bytes.size()));
}

// Holds the whole file in memory for the PCM reader. A file that cannot be opened looks like an
// empty one.
struct FileSource : audiofile::ByteSource
{
    explicit FileSource (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);
        bytes.assign (std::istreambuf_iterator<char> (in), {});
    }
    std::uint64_t size() override { return bytes.size(); }
    std::size_t readAt (std::uint64_t offset, void* into, std::size_t n) override
    {
        // Has to come before the subtraction below, which would wrap round for an offset past the
        // end. Near the end a read returns fewer bytes than requested.
        if (offset >= bytes.size())
            return 0;
        n = std::min<std::size_t> (n, bytes.size() - offset);
        std::memcpy (into, bytes.data() + offset, n);
        return n;
    }
    std::string bytes;
};

// Gives an empty signal if the file is not readable PCM or not stereo; the caller notices by
// comparing sizes.
test::Stereo readWav (const std::string& path)
{
    FileSource source (path);
    const auto probe = audiofile::probePcm (source);
    if (! probe.ok || probe.layout.channels != 2)
        return {};
    const auto frames = static_cast<std::size_t> (probe.layout.frames);
    test::Stereo s { std::vector<float> (frames), std::vector<float> (frames) };
    float* channels[2] = { s.left.data(), s.right.data() };
    // The samples begin at the offset the probe found, since other chunks may precede them.
    audiofile::decodeToFloat (probe.layout,
                              reinterpret_cast<const unsigned char*> (source.bytes.data() + probe.layout.dataOffset),
                              frames, channels, 2);
    return s;
}

} // namespace

TEST (Lv2Host, PatchSetParametersRenderWhatClearweaverRenderRendersAndTheLatencyIs128)
{
    const auto input = programme();
    TempDir dir;
    ASSERT_FALSE (dir.path.empty());
    writeFloatWav (dir.file ("in.wav"), input);
    std::vector<std::string> args { VMCWM_RENDER_EXECUTABLE, dir.file ("in.wav"), "--float", "--quiet", "-o",
                                    dir.file ("out.wav") };
    for (const auto& s : tuned)
    {
        args.push_back ("--set");
        args.push_back (std::string (s.id) + "=" + s.asTyped);
    }
    const auto rendered = runCommand (args);
    // If the renderer fails, its output is the only explanation, so it becomes the message.
    ASSERT_EQ (rendered.exitCode, 0) << rendered.output;
    const auto reference = readWav (dir.file ("out.wav"));
    // The reference has to line up with the input frame for frame, as process() makes the
    // plug-in's output do.
    ASSERT_EQ (reference.size(), input.size());

    // A block length that is not the renderer's 512.
    Instance plugin ({ sampleRate, 300, 300 });
    ASSERT_TRUE (plugin.ok());
    setTuned (plugin);
    // 88200 frames and the 128 of padding make 294 blocks of 300 and a last one of 128, so a short
    // block is covered too.
    const auto output = plugin.process (input, 300);
    // The port's variable starts at -1, so 128 can only have been written by the plug-in.
    EXPECT_EQ (plugin.latency(), 128.0f);

    const float deviation = maxDeviation (output, reference);
    std::printf ("largest difference from clearweaver-render: %g\n", static_cast<double> (deviation));
    // About -80 dB relative to full scale: the two may differ by rounding, but not audibly by a
    // setting.
    EXPECT_LE (deviation, 1.0e-4f);
    // The settings do reach the audio: the default settings give something else.
    Instance defaults ({ sampleRate, 300, 300 });
    // A hundred times the difference accepted above, so the comparison can tell the two settings
    // apart.
    EXPECT_GT (maxDeviation (defaults.process (input, 300), reference), 1.0e-2f);
}

TEST (Lv2Host, StateSavedThroughLilvAndRestoredIntoAFreshInstanceGivesTheSameParametersAndOutput)
{
    const auto input = programme();
    std::string session;
    std::map<std::string, float> saved;
    {
        // Lives only in this block, so nothing but the saved text and the map of values reaches
        // the restored instance.
        Instance original ({ sampleRate, 512, 512 });
        ASSERT_TRUE (original.ok());
        setTuned (original);
        // The queued parameters go out with the first block; a state saved before any run would
        // not contain them.
        original.process (input, 512);
        saved = parametersInState (original.saveState());
        session = original.saveLilvState();
    }
    // Also shows that the pattern in parametersInState recognised every parameter, so the
    // comparisons below do not pass on an incomplete map.
    ASSERT_EQ (saved.size(), static_cast<std::size_t> (numParameters));
    for (const auto& s : tuned)
        EXPECT_EQ (saved[s.id], s.plain) << s.id;
    ASSERT_NE (session.find ("StateString"), std::string::npos) << session;

    Instance restored ({ sampleRate, 512, 512 });
    ASSERT_TRUE (restored.restoreLilvState (session));
    // Checked before any audio runs, so the restored values must be in force without a block being
    // processed.
    EXPECT_EQ (parametersInState (restored.saveState()), saved);

    Instance set ({ sampleRate, 512, 512 });
    setTuned (set);
    // Exactly equal, not merely close: restoring a state and sending the same values with the
    // first block must give the same signal from the first frame.
    EXPECT_EQ (maxDeviation (restored.process (input, 512), set.process (input, 512)), 0.0f);
}

TEST (Lv2Host, HostsWithoutARequiredFeatureGetNoInstance)
{
    struct Case
    {
        const char* what;
        HostOffer offer;
    };
    // Each offer starts from the complete default and changes a single thing.
    HostOffer noMap, noOptions, noBound, noMaxBlock, negativeMaxBlock, hugeMaxBlock;
    noMap.uridMap = false;
    noOptions.options = false;
    noBound.boundedBlockLength = false;
    // Removes the option itself. A maximum of 0 is a different case, which the next test expects
    // to be accepted.
    noMaxBlock.maxBlockLength.reset();
    negativeMaxBlock.maxBlockLength = -512;
    // 16777217, one above the largest maximum that is still meant to be accepted.
    hugeMaxBlock.maxBlockLength = (1 << 24) + 1;
    for (const auto& c :
         { Case { "no URID map", noMap }, Case { "no options", noOptions }, Case { "no bounded block length", noBound },
           Case { "no maximum block length", noMaxBlock }, Case { "a negative maximum block length", negativeMaxBlock },
           Case { "a maximum block length over 2^24", hugeMaxBlock } })
        EXPECT_FALSE (Instance (c.offer).ok()) << c.what;
    // The unchanged default offer works, so each refusal above comes from its one change.
    EXPECT_TRUE (Instance().ok());
}

TEST (Lv2Host, RatesAndBlockLengthsOutsideTheUsualGiveFiniteOutputAndLatency128)
{
    struct Case
    {
        double rate;
        std::int32_t maxBlock;
        int runBlock; // what the host then runs, which may break its own bound
    };
    // Neither value passes an ordinary range check the way a number does: every comparison with
    // NaN is false.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (const auto& c :
         { Case { 1.0, 512, 512 }, Case { 0.0, 512, 512 }, Case { -48000.0, 512, 512 }, Case { nan, 512, 512 },
           Case { inf, 512, 512 }, Case { 4.0e6, 512, 512 }, Case { 48000.0, 1, 1 }, Case { 48000.0, 0, 64 },
           Case { 48000.0, 64, 1000 }, Case { 48000.0, 1 << 20, 4096 } })
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << ", max block " << c.maxBlock << ", runs "
                                         << c.runBlock);
        // The same number serves as maximum and nominal block length; only runBlock decides how
        // many frames are really run.
        Instance plugin ({ c.rate, c.maxBlock, c.maxBlock });
        ASSERT_TRUE (plugin.ok());
        setTuned (plugin);
        // The signal is the same for every case and is not made for the instance's rate. Blocks of
        // 1 frame mean 6128 runs, blocks of 1000 mean seven.
        const auto output = plugin.process (test::testSignal (6000, 48000.0, 3), c.runBlock);
        EXPECT_TRUE (allFinite (output));
        EXPECT_EQ (plugin.latency(), 128.0f);
    }
}

TEST (Lv2Host, BrokenStatesChangeNoParameterAndNoSound)
{
    // A state that would change parameters, for a broken copy that still carries its beginning.
    Instance source;
    setTuned (source);
    std::vector<float> silence (64, 0.0f), silenceRight (64, 0.0f);
    // Parameters reach the plug-in only with a run, so one short block has to pass before the
    // state is saved.
    source.run (silence.data(), silenceRight.data(), 64);
    const auto good = source.saveState();
    auto& urids = world().urids;
    const auto key = urids.map (stateStringKey().c_str());
    ASSERT_EQ (good.count (key), 1u);
    // Going through c_str() drops the terminating NUL, so the text can be cut and extended below.
    const std::string goodText = good.at (key).bytes.c_str();
    const auto goodBlock = decodeStateBlock (goodText);
    ASSERT_TRUE (goodBlock.has_value());
    // Takes off the 8-byte header and the closing NUL, 9 bytes together.
    const std::string goodXml = goodBlock->substr (8, goodBlock->size() - 9);
    // Makes sure that the state really carries a changed value. Otherwise the broken copies made
    // from it could not show that a change was kept out.
    ASSERT_NE (goodXml.find ("<PARAM id=\"gridThreshold\" value=\"2.0\"/>"), std::string::npos) << goodXml;

    // Encoded text cut after the tuned parameters: the block's announced length is not there.
    const auto cut = goodText.substr (0, goodText.find ('.') + 1 + 4 * (goodXml.find ("gridMaxCut") + 64) / 3);
    const auto atomString = urids.map (LV2_ATOM__String);
    // A string atom's body includes its terminating NUL, so it is added here.
    const auto text = [&] (const std::string& t) { return StateValue { atomString, t + '\0' }; };
    // Header, length and base-64 are all correct here, so only the XML itself is at fault.
    const auto xml = [&] (const std::string& x) { return text (encodeStateBlock (stateBlockFromXml (x))); };

    struct Case
    {
        const char* what;
        StateProperties properties;
        LV2_State_Status status;
    };
    // The cases up to the 20-digit prefix must be refused with an error. The later ones decode to
    // a block of the announced length, so the restore reports success although the contents are no
    // usable state; there only the parameters and the sound show that nothing was taken over.
    const Case cases[] = {
        { "no state property", {}, LV2_STATE_ERR_NO_PROPERTY },
        { "not a string", { { key, { urids.map (LV2_ATOM__Int), std::string (4, '\1') } } }, LV2_STATE_ERR_BAD_TYPE },
        { "empty text", { { key, text ("") } }, LV2_STATE_ERR_UNKNOWN },
        { "not base 64", { { key, text ("not a state at all") } }, LV2_STATE_ERR_UNKNOWN },
        { "text cut short", { { key, text (cut) } }, LV2_STATE_ERR_UNKNOWN },
        // The length prefix is what JUCE allocates: more than the text holds is refused before that.
        { "a length prefix over 2 GB", { { key, text ("3000000000.AAAA") } }, LV2_STATE_ERR_UNKNOWN },
        { "a negative length prefix", { { key, text ("-5.AAAA") } }, LV2_STATE_ERR_UNKNOWN },
        { "a length prefix of 20 digits", { { key, text ("99999999999999999999.AAAA") } }, LV2_STATE_ERR_UNKNOWN },
        { "random bytes",
          { { key, text (encodeStateBlock ("\x01\x02\x03 random bytes, no state")) } },
          LV2_STATE_SUCCESS },
        { "XML cut after the tuned parameters",
          { { key, xml (goodXml.substr (0, goodXml.find ("gridMaxCut") + 40)) } },
          LV2_STATE_SUCCESS },
        { "a document type",
          { { key, xml ("<!DOCTYPE PARAMETERS [<!ENTITY x \"2\">]>" + goodXml) } },
          LV2_STATE_SUCCESS },
        { "another plug-in's XML",
          { { key, xml ("<OTHER><PARAM id=\"gridThreshold\" value=\"2.0\"/></OTHER>") } },
          LV2_STATE_SUCCESS },
    };

    const auto input = test::testSignal (4096, 48000.0, 5);
    // Never given a state, so its output is the sound of the default settings.
    Instance reference;
    const auto defaultOutput = reference.process (input, 512);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new instance for each case, so that one case cannot hide or cause a change in another.
        Instance plugin;
        EXPECT_EQ (plugin.restoreState (c.properties), c.status);
        // Read before audio runs, then the sound is compared as well: a value could reach the
        // processing without showing in the saved state.
        EXPECT_EQ (parametersInState (plugin.saveState()), defaultParameters());
        EXPECT_EQ (maxDeviation (plugin.process (input, 512), defaultOutput), 0.0f);
    }

    // And the good state itself does apply.
    Instance plugin;
    // Without this the loop above would also pass if restoring never changed anything.
    EXPECT_EQ (plugin.restoreState (good), LV2_STATE_SUCCESS);
    // A missing ID would read as 0 here and fail as well.
    EXPECT_EQ (parametersInState (plugin.saveState())["gridThreshold"], 2.0f);
}
