/*
 * Lays out the kit's widgets on one 1120 x 640 component, renders it with the fixture's
 * look-and-feel and saves the picture as a PNG. The Sheet constructor puts the widgets into their
 * states and places them, and its paint adds the headings, the label and the tooltip, which are
 * drawn by functions and are not components. The test asserts that the file can be written and
 * read back at the right size; how the widgets look is left to the person who opens it.
 */
#include "ClearweaverProduct.h"
#include "VmuiTestSupport.h"

using namespace vmui;
using namespace vmui::test;

namespace
{

// Every widget of the kit in its usual states, for a person to look at.
struct Sheet : juce::Component
{
    // The id "none" matches no parameter of the test processor, so those widgets stay unbound and
    // get their values by hand below. Threshold and Max Cut are both bound to "amount".
    explicit Sheet (juce::AudioProcessorValueTreeState& state)
        : threshold (state, "amount", "Threshold", "dB"), maxCut (state, "amount", "Max Cut", "dB"),
          unbound (state, "none", "Restore Amount", ""), disabledKnob (state, "none", "Disabled", ""),
          smallKnob (state, "none", "Small", ""), bypass (state, "power", "BYPASS", "danger"),
          deClip (state, "none", "DE-CLIP", "accent"), delta (state, "none", "DELTA", "accent"),
          restore (state, "none", "HARMONIC RESTORE", "accent"), inkOn (state, "none", "INK ON", "ink"),
          disabledOn (state, "none", "DISABLED ON", "accent"), hover (state, "none", "HOVER", "accent"),
          pressed (state, "none", "PRESSED", "accent"),
          fundamental (state, "fundamental", { "344.53 Hz", "375.00 Hz", "86.13 Hz" }),
          widthMode (state, "widthMode", {}), gridHf ("Grid  HF", 28.0f), deEsserHf ("De-Esser  HF", 28.0f),
          purity ("Artifact purity", 34.0f), selectedBand ("Selected band", 24.0f), brand (clearweaverProduct())
    {
        // Item ids count from 1, so the id 2 selected next is "Custom".
        preset.addItemList ({ "AI Stream Ready", "Custom" }, 1);
        preset.setSelectedId (2, juce::dontSendNotification);
        topBar.setLeftComponent (&preset);
        topBar.setRightComponent (&bypass);
        topBar.setSelectedSlot (0);
        topBar.setStatus ("DELTA OUTPUT  " + juce::String::charToString (0x00b7) + "  INPUT - PROCESSED", true);

        // preset and bypass are missing here and get no bounds below, because they were handed to
        // topBar.
        for (auto* c : std::initializer_list<juce::Component*> {
                 &brand,  &topBar,    &threshold, &maxCut,       &unbound, &disabledKnob, &smallKnob,   &deClip,
                 &delta,  &restore,   &inkOn,     &disabledOn,   &hover,   &pressed,      &fundamental, &widthMode,
                 &gridHf, &deEsserHf, &purity,    &selectedBand, &hMeter,  &zMeter,       &vMeter })
            addAndMakeVisible (c);

        brand.compact = true;
        maxCut.slider.setValue (100.0);
        // Asks the slider for its own maximum, since without a parameter its range is not set
        // here.
        unbound.slider.setValue (unbound.slider.getMaximum());
        disabledKnob.slider.setValue (7.0);
        disabledKnob.setEnabled (false);
        for (auto* t : { &deClip, &restore, &inkOn, &disabledOn })
            t->setToggleState (true, juce::dontSendNotification);
        bypass.setToggleState (true, juce::dontSendNotification);
        disabledOn.setEnabled (false);
        // No mouse is over the sheet, so the states are forced. This has to follow
        // addAndMakeVisible, because a JUCE button works out its state again when its visibility
        // changes.
        hover.setState (juce::Button::buttonOver);
        pressed.setState (juce::Button::buttonDown);

        gridHf.setValue ("4.5", "dB");
        gridHf.underlined = true;
        deEsserHf.setValue ("1.2", "dB");
        purity.setValue ("87", "%");
        purity.setCaption ("on the grid");
        // An em dash in place of the number and a hint in place of the unit show the readout with
        // nothing selected.
        selectedBand.setValue (juce::String::charToString (0x2014), "click a bar");
        selectedBand.setCaption ("centre frequency and attenuation");

        hMeter.value = 9.0f;
        hMeter.markerValue = 10.0f;
        hMeter.showMarker = true;
        zMeter.mode = 2;
        // With this range the value -6 lies a quarter of the way up: (-6 + 12) / 24.
        zMeter.minimum = -12.0f;
        zMeter.maximum = 12.0f;
        zMeter.value = -6.0f;
        vMeter.mode = 0;
        vMeter.value = 16.0f;
        vMeter.fillColour = Palette::ink;

        // Fixed positions for a sheet of 1120 x 640; nothing is laid out again on a resize. The
        // brand panel takes the left 236 px, the rest starts at x = 262, and the top bar, DE-CLIP
        // and the vertical meter share the right edge 1094.
        brand.setBounds (0, 0, 236, 640);
        topBar.setBounds (262, 18, 832, 32);
        threshold.setBounds (262, 86, 104, 116);
        maxCut.setBounds (378, 86, 104, 116);
        unbound.setBounds (494, 86, 104, 116);
        disabledKnob.setBounds (378, 256, 104, 116);
        smallKnob.setBounds (494, 256, 60, 80);
        gridHf.setBounds (632, 86, 116, 78);
        deEsserHf.setBounds (754, 86, 116, 78);
        purity.setBounds (942, 250, 150, 96);
        selectedBand.setBounds (632, 250, 300, 62);
        hMeter.setBounds (632, 186, 360, 14);
        zMeter.setBounds (632, 214, 360, 14);
        vMeter.setBounds (1080, 130, 14, 100);
        deClip.setBounds (1002, 88, 92, 28);
        delta.setBounds (262, 400, 130, 30);
        restore.setBounds (400, 400, 190, 30);
        inkOn.setBounds (600, 400, 100, 30);
        disabledOn.setBounds (710, 400, 120, 30);
        hover.setBounds (840, 400, 100, 30);
        pressed.setBounds (950, 400, 100, 30);
        fundamental.setBounds (262, 480, 420, 28);
        widthMode.setBounds (700, 480, 300, 28);
    }

    // Runs before the children are painted, so these drawings must keep to the gaps between the
    // widgets' bounds.
    void paint (juce::Graphics& g) override
    {
        g.fillAll (Palette::paper);
        drawSectionHeading (g, "Grid dynamic EQ  " + juce::String::charToString (0x00b7) + "  per-band attenuation",
                            { 262.0f, 456.0f, 740.0f, 16.0f });
        drawLabel (g, "Shift+drag fine " + juce::String::charToString (0x00b7) + " click value to type",
                   { 262.0f, 530.0f, 500.0f, 20.0f }, juce::Justification::centredLeft, Palette::inkSoft, 10.5f);
        drawSectionHeading (g, "Monitor", { 262.0f, 370.0f, 90.0f, 16.0f });

        // Restores the origin and the clip region when paint returns.
        juce::Graphics::ScopedSaveState saved (g);
        // drawTooltip takes just a width and a height and draws from (0, 0), so the origin moves
        // to where the tip belongs.
        g.setOrigin (700, 528);
        g.reduceClipRegion (0, 0, 380, 44); // as in a tooltip window, which the tip fills entirely
        getLookAndFeel().drawTooltip (g, "Threshold  |  Shift+drag: fine   Click value: type   Double-click: default",
                                      380, 44);
    }

    juce::ComboBox preset;
    Knob threshold, maxCut, unbound, disabledKnob, smallKnob;
    Toggle bypass, deClip, delta, restore, inkOn, disabledOn, hover, pressed;
    ChoiceSegment fundamental, widthMode;
    Readout gridHf, deEsserHf, purity, selectedBand;
    BarMeter hMeter, zMeter, vMeter;
    BrandPanel brand;
    // Declared after preset and bypass, and so destroyed before them: it was given their addresses
    // in the constructor.
    TopBar topBar;
};

} // namespace

TEST_F (KitFixture, WritesASheetOfEveryWidget)
{
    // Set before the sheet exists, so the bound knobs pick up 40 as they attach.
    processor.setPlain ("amount", 40.0f);
    Sheet sheet (processor.state);
    sheet.setSize (1120, 640);
    // The look-and-feel is set on the sheet alone; the children inherit it, and paint gets its
    // tooltip from it.
    const auto image = render (sheet);

    const juce::File file (VMUI_SHEET_PATH);
    // FileOutputStream appends to an existing file, so a picture from an earlier run would stay in
    // front of the new one.
    file.deleteFile();
    {
        // The block closes the stream, so the whole file is on disk before it is loaded again.
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }
    // A file that cannot be decoded gives a null image with empty bounds, which fails the
    // comparison below.
    const auto reloaded = juce::ImageFileFormat::loadFrom (file);
    EXPECT_EQ (reloaded.getBounds(), juce::Rectangle<int> (0, 0, 1120, 640));
    std::cout << "sheet: " << file.getFullPathName() << "\n";
}
