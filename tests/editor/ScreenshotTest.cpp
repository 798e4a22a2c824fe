// The editor fed with live audio that makes the grid cut, in both views; writes
// editor-compact.png and editor-detail.png into the build directory for a person to look at.

#include "EditorTestSupport.h"

#include <cmath>
#include <random>

using namespace vmcwm::test;

namespace
{

// Shared by the generator and prepareToPlay. If the two rates differed, the comb would no longer
// lie on the frequencies meant here.
constexpr double fs = 48000.0;
constexpr int blockSize = 512;

// Music-like noise with a falling spectrum and, on both channels, a weak comb on the harmonics of
// 44100 / 128 Hz with random phases: the tonal residue the grid is there to remove.
void processCombMaterial (VerimountClearweaverMasteringProcessor& processor, double seconds)
{
    constexpr double pi = 3.141592653589793, f0 = 44100.0 / 128.0;
    // The highest harmonic is 58 * 344.53 = about 19983 Hz, below half the sample rate of 24000
    // Hz, so none folds back to a lower frequency.
    constexpr int harmonics = 58;
    // A fixed seed gives the same noise and phases on each run, so the checks on the strongest
    // band do not vary.
    std::mt19937 rng (7);
    std::normal_distribution<double> noise (0.0, 1.0);
    std::uniform_real_distribution<double> phase (0.0, 2.0 * pi);
    // One more than the harmonics, because k counts from 1 and index 0 stays unused.
    std::vector<double> phases (harmonics + 1);
    for (auto& p : phases)
        p = phase (rng);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    double lowL = 0.0, lowR = 0.0;
    // One-pole low-pass coefficient for a corner of 400 Hz: 1 - exp(-0.0524) = about 0.051. Its
    // state lives outside the loops, so the filter runs on across blocks.
    const double lowCoef = 1.0 - std::exp (-2.0 * pi * 400.0 / fs);
    // Rounds down to whole blocks: 3 s gives 281.25, so 281 blocks are processed.
    const auto blocks = static_cast<int> (seconds * fs / blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            // Counts samples from the start of the run and not of the block, which keeps the sines
            // free of jumps at block borders.
            const auto n = static_cast<double> (b * blockSize + i);
            double comb = 0.0;
            for (int k = 1; k <= harmonics; ++k)
                comb += std::sin (2.0 * pi * k * f0 * n / fs + phases[static_cast<std::size_t> (k)]);
            const double wl = noise (rng), wr = noise (rng);
            lowL += (wl - lowL) * lowCoef;
            lowR += (wr - lowR) * lowCoef;
            // The comb is identical on both channels, while each has its own noise.
            buffer.setSample (0, i, static_cast<float> (0.005 * wl + 0.6 * lowL + 0.01 * comb));
            buffer.setSample (1, i, static_cast<float> (0.005 * wr + 0.6 * lowR + 0.01 * comb));
        }
        processor.processBlock (buffer, midi);
    }
}

} // namespace

using EditorScreenshot = EditorFixture;

TEST_F (EditorScreenshot, BothViewsWithLiveAudio)
{
    setPlain ("restoreOn", 1.0f);
    processor.prepareToPlay (fs, blockSize);
    processCombMaterial (processor, 3.0);

    editor->timerCallback();
    const auto& shown = editor->getDisplay();
    // Also guards the search below, which starts from band 0 as its first candidate.
    ASSERT_GT (shown.bandCount, 40);
    int strongest = 0;
    for (int i = 0; i < shown.bandCount; ++i)
        if (shown.bandReductionDb[static_cast<std::size_t> (i)] >
            shown.bandReductionDb[static_cast<std::size_t> (strongest)])
            strongest = i;
    EXPECT_GT (shown.bandReductionDb[static_cast<std::size_t> (strongest)], 1.0f) << "the grid cuts";
    EXPECT_GT (shown.purityPercent, 1.0f);
    EXPECT_NE (readout ("gridHfReadout").getValueText(), "0.0");
    EXPECT_EQ (topBar().getStatusText(), "HARMONIC RESTORE  " + juce::String::fromUTF8 ("\xc2\xb7") + "  35%");

    const juce::File dir (VMCWM_SCREENSHOT_DIR);
    // Rendered before the click on DETAIL, since the picture shows whichever view is open.
    const auto compact = render();
    EXPECT_EQ (compact.getBounds(), juce::Rectangle<int> (0, 0, 1120, 506));
    EXPECT_TRUE (writePng (compact, dir.getChildFile ("editor-compact.png")));

    click (topBar().detail);
    click (find<juce::TextButton> ("moduleTabs[2]"));
    auto& graph = find<VerimountClearweaverMasteringEditor::BandGraph> ("bandGraph");
    // Asked for after the view is expanded, in the graph's own coordinates, which mouseDown
    // expects.
    const auto bar = graph.barBounds (strongest);
    graph.mouseDown (mouseEvent (graph, bar.getCentre()));
    editor->timerCallback();
    // Captions count bands from 1, so index 0 reads "band 1".
    EXPECT_TRUE (readout ("selectedBandReadout").getCaptionText().startsWith ("band " + juce::String (strongest + 1)));

    const auto detail = render();
    EXPECT_EQ (detail.getBounds(), juce::Rectangle<int> (0, 0, 1340, 966));
    // The area lies inside the graph's bounds of { 262, 410, 600, 170 }, so ochre elsewhere in the
    // window is not counted.
    EXPECT_GT (countColour (detail, { 272, 420, 580, 140 }, vmui::Palette::ochre, 4), 200) << "bars in the graph";
    EXPECT_TRUE (writePng (detail, dir.getChildFile ("editor-detail.png")));
    std::cout << "screenshots: " << dir.getChildFile ("editor-compact.png").getFullPathName() << ", "
              << dir.getChildFile ("editor-detail.png").getFullPathName() << "\n";
}
