// The window's two views: sizes, which controls show in each and where, the module pages, and the
// view that the processor remembers and saves.

#include "EditorTestSupport.h"
#include "SyntheticMusic.h"

using namespace vmcwm::test;
using Editor = VerimountClearweaverMasteringEditor;

namespace
{

// One expected control of the window. Where detailOnly is set, the compact pass checks just that
// the control is hidden; its bounds are compared in the detail pass, so a hidden control may lie
// anywhere.
struct Placement
{
    // Handed to find as the component ID, so a misspelt id fails the test and throws there instead
    // of being skipped.
    const char* id;
    juce::Rectangle<int> bounds; // relative to the editor; the top bar's W is the window's width - 288
    bool detailOnly;
};

// The control table of the window, for the compact width (W = 832); rows that depend on W are fixed up below.
const Placement controlTable[] = {
    { "thresholdKnob", { 262, 86, 104, 116 }, false },       { "maxCutKnob", { 378, 86, 104, 116 }, false },
    { "totalCapKnob", { 494, 86, 104, 116 }, false },        { "gridHfReadout", { 632, 86, 116, 78 }, false },
    { "deEsserHfReadout", { 754, 86, 116, 78 }, false },     { "totalHfReadout", { 876, 86, 116, 78 }, false },
    { "attenuationMeter", { 632, 186, 360, 14 }, false },    { "deClipToggle", { 1002, 88, 92, 28 }, false },
    { "deltaToggle", { 262, 256, 130, 30 }, false },         { "returnToOutputButton", { 400, 256, 170, 30 }, false },
    { "restoreToggle", { 602, 256, 190, 30 }, false },       { "restoreAmountKnob", { 802, 256, 104, 116 }, false },
    { "purityReadout", { 942, 250, 150, 96 }, false },       { "bandGraph", { 262, 410, 600, 170 }, true },
    { "selectedBandReadout", { 262, 594, 320, 62 }, true },  { "gridF0Segment", { 882, 406, 420, 28 }, true },
    { "gridWidthModeSegment", { 882, 442, 420, 28 }, true }, { "detailKnobs[0]", { 882, 600, 104, 116 }, true },
    { "detailKnobs[1]", { 998, 600, 104, 116 }, true },      { "detailKnobs[2]", { 1114, 600, 104, 116 }, true },
    { "detailKnobs[3]", { 882, 480, 104, 116 }, true },      { "detailKnobs[4]", { 998, 480, 104, 116 }, true },
    { "detailKnobs[5]", { 1114, 480, 104, 116 }, true },     { "moduleTabs[0]", { 262, 694, 138, 30 }, true },
    { "moduleTabs[1]", { 408, 694, 138, 30 }, true },        { "moduleTabs[2]", { 554, 694, 138, 30 }, true },
    { "moduleTabs[3]", { 700, 694, 138, 30 }, true },        { "gridModeSegment", { 600, 600, 262, 28 }, true },
    { "heardGridButton", { 600, 640, 170, 28 }, true },      { "heardScoreLabel", { 776, 640, 86, 28 }, true },
};

// Each module page's controls, as (list, index, parameter) in the page's own lists.
struct PageControl
{
    // Chooses both the middle part of the control's id and the row it sits in. pageControlBounds
    // treats anything other than "toggles" and "choices" as a knob, so a typo here would also
    // check against the wrong place.
    const char* list;
    // Counts within its own list, so it starts again at 0 for toggles, knobs and choices on the
    // same page.
    int index;
    // Looked up in the processor's parameters by PageControlsBindTheirParameters, which takes the
    // expected tooltip and choice texts from that parameter.
    const char* parameterId;
};

// The outer position is the page number and matches the tab that opens the page, so pages must
// stay in tab order. The order of rows within a page is free, because each row is looked up by its
// own id.
const std::vector<std::vector<PageControl>> pageTable = {
    { { "toggles", 0, "deEssOn" },
      { "knobs", 0, "deEssThreshold" },
      { "knobs", 1, "deEssFreq" },
      { "knobs", 2, "deEssDepth" } },
    { { "toggles", 0, "lpfOn" }, { "choices", 0, "lpfSlope" }, { "knobs", 0, "lpfFreq" } },
    { { "toggles", 0, "transformerOn" },
      { "toggles", 1, "tapeOn" },
      { "choices", 0, "transformerType" },
      { "choices", 1, "tapeSpeed" },
      { "knobs", 0, "transformerDrive" },
      { "knobs", 1, "tapeDrive" } },
    { { "toggles", 0, "eqOn" },
      { "knobs", 0, "eqLowFreq" },
      { "knobs", 1, "eqLowGain" },
      { "knobs", 2, "eqHighFreq" },
      { "knobs", 3, "eqHighGain" } },
};

// Builds the id that find looks for: page 2 with { "knobs", 1, ... } gives
// "modulePages[2].knobs[1]". ChildrenInConstructionOrder spells the same ids out by hand, so a
// change of format has to be made in both places.
juce::String pageControlId (int page, const PageControl& c)
{
    return "modulePages[" + juce::String (page) + "]." + c.list + "[" + juce::String (c.index) + "]";
}

// Gives a control's place in window coordinates from its list and index alone. The page plays no
// part, since the pages share one area and just one of them shows at a time.
juce::Rectangle<int> pageControlBounds (const PageControl& c)
{
    const juce::String list (c.list);
    // Toggles are 150 px wide at a step of 160: toggles[1] starts at 422 and ends at 572, 10 px
    // before the first choice at 582.
    if (list == "toggles")
        return { 262 + 160 * c.index, 728, 150, 30 };
    // Choices share the toggles' row, starting right of two toggles: choices[1] starts at 582 +
    // 210 = 792 and ends at 992.
    if (list == "choices")
        return { 582 + 210 * c.index, 728, 200, 30 };
    // Knobs get a row of their own below, 104 px wide with 12 px between them; knobs[3] starts at
    // 262 + 348 = 610.
    return { 262 + 116 * c.index, 758, 104, 116 };
}

} // namespace

using EditorLayout = EditorFixture;

// The fixture has just opened an editor on a fresh processor, so these are the defaults before any
// state is restored. The timer interval is in milliseconds: 50 means about 20 ticks a second.
// Other tests call timerCallback themselves and so don't wait for a running message loop.
TEST_F (EditorLayout, OpensCompactAndNotResizable)
{
    EXPECT_EQ (editor->getWidth(), 1120);
    EXPECT_EQ (editor->getHeight(), 506);
    EXPECT_FALSE (editor->isExpanded());
    EXPECT_EQ (topBar().detail.getButtonText(), "DETAIL");
    EXPECT_FALSE (editor->isResizable());
    EXPECT_EQ (editor->resizableCorner, nullptr);
    EXPECT_TRUE (editor->isOpaque());
    EXPECT_TRUE (editor->isTimerRunning());
    EXPECT_EQ (editor->getTimerInterval(), 50);
}

TEST_F (EditorLayout, EveryControlAtItsBoundsAndShownOnlyInItsView)
{
    // Goes back to compact at the end, so that a control which is shown by the detail view but not
    // hidden again on the way back is caught.
    for (const bool expanded : { false, true, false })
    {
        SCOPED_TRACE (expanded ? "detail" : "compact");
        editor->setExpanded (expanded);
        EXPECT_EQ (editor->getWidth(), expanded ? 1340 : 1120);
        EXPECT_EQ (editor->getHeight(), expanded ? 966 : 506);
        EXPECT_EQ (topBar().detail.getButtonText(), expanded ? "COMPACT" : "DETAIL");
        EXPECT_EQ (find<vmui::BrandPanel> ("brandPanel").compact, ! expanded);

        // Width left for the top bar beside the brand panel and margins: 1120 - 288 = 832 in
        // compact and 1340 - 288 = 1052 in detail.
        const auto contentWidth = editor->getWidth() - 288;
        EXPECT_EQ (find<vmui::BrandPanel> ("brandPanel").getBounds(),
                   juce::Rectangle<int> (0, 0, 236, editor->getHeight()));
        EXPECT_EQ (topBar().getBounds(), juce::Rectangle<int> (262, 18, contentWidth, 32));

        for (const auto& row : controlTable)
        {
            SCOPED_TRACE (row.id);
            auto& control = find<juce::Component> (row.id);
            // Visibility is checked in both views, but bounds just where the control shows. The
            // same bounds hold in both views for the rows that are not detailOnly, so expanding
            // the window must not move them.
            EXPECT_EQ (control.isVisible(), expanded || ! row.detailOnly);
            if (expanded || ! row.detailOnly)
                EXPECT_EQ (control.getBounds(), row.bounds);
        }
    }
}

TEST_F (EditorLayout, PresetBoxAndBypassSitInTheTopBar)
{
    // Both are found at any depth, so the parent checks below are what prove that they sit in the
    // top bar and not directly in the editor. Their bounds are therefore relative to the bar.
    auto& box = find<juce::ComboBox> ("presetBox");
    auto& bypass = find<vmui::Toggle> ("bypassToggle");
    EXPECT_EQ (box.getParentComponent(), &topBar());
    EXPECT_EQ (bypass.getParentComponent(), &topBar());
    // The top bar's own layout: the left slot 230 px wide, the right slot just left of DETAIL.
    EXPECT_EQ (box.getBounds(), juce::Rectangle<int> (0, 0, 230, 32));
    EXPECT_EQ (bypass.getBounds().getRight(), topBar().detail.getX() - 8);
    EXPECT_EQ (bypass.getButtonText(), "BYPASS");
    EXPECT_EQ (vmui::roleOf (bypass), "danger");

    // Asserted rather than expected, because the loop below reads five items by index.
    ASSERT_EQ (box.getNumItems(), 5);
    const char* names[] = { "AI Stream Ready", "Suno Grid Clean", "Sibilance Focus", "Analog Master", "Custom" };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (box.getItemText (i), names[i]);
        // Item ids are one above the preset's index, as a ComboBox keeps id 0 for "nothing
        // selected". Thus parameter value 2 selects id 3 below, and choosing id 4 writes value 3.
        EXPECT_EQ (box.getItemId (i), i + 1);
    }

    // The box follows the parameter, and choosing an item writes it.
    setPlain ("preset", 2.0f);
    EXPECT_EQ (box.getSelectedId(), 3);
    // Notifies synchronously, so the parameter has its new value before the next line reads it. An
    // asynchronous notification would need the message loop to run first.
    box.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (plain ("preset"), 3.0f);
}

TEST_F (EditorLayout, ControlsBindTheirParametersWithTheirTexts)
{
    // Shared by the toggle loop and the knob loop below; text is compared whole for a toggle but
    // as the start of the tooltip for a knob.
    struct Bound
    {
        const char* id;
        const char* parameterId;
        const char* text; // a toggle's text or a knob's tooltip name
    };
    for (const auto& b :
         { Bound { "deClipToggle", "deClip", "DE-CLIP" }, Bound { "deltaToggle", "deltaListen", "DELTA" },
           Bound { "restoreToggle", "restoreOn", "HARMONIC RESTORE" } })
    {
        SCOPED_TRACE (b.id);
        auto& toggle = find<vmui::Toggle> (b.id);
        EXPECT_EQ (toggle.getButtonText(), b.text);
        EXPECT_EQ (vmui::roleOf (toggle), "accent");
        // Set on and then off, so whichever state the toggle starts in, it has to change at least
        // once to pass.
        setPlain (b.parameterId, 1.0f);
        EXPECT_TRUE (toggle.getToggleState());
        setPlain (b.parameterId, 0.0f);
        EXPECT_FALSE (toggle.getToggleState());
    }

    for (const auto& b :
         { Bound { "thresholdKnob", "gridThreshold", "Grid Threshold" },
           Bound { "maxCutKnob", "gridMaxCut", "Grid Max Cut" },
           Bound { "totalCapKnob", "totalCap", "Total Attenuation Cap" },
           Bound { "restoreAmountKnob", "restoreAmount", "Harmonic Restore Amount" },
           Bound { "detailKnobs[0]", "gridBandwidth", "Notch Width" }, Bound { "detailKnobs[1]", "gridQ", "Grid Q" },
           Bound { "detailKnobs[2]", "gridStart", "Start Harmonic" } })
    {
        SCOPED_TRACE (b.id);
        auto& knob = find<vmui::Knob> (b.id);
        EXPECT_TRUE (knob.slider.getTooltip().startsWith (juce::String (b.text) + "  |  "));
        // Takes a value 30 % up the parameter's own range and snaps it to a legal step. Without
        // the snap, a stepped parameter could settle on a neighbouring value and miss the 0.001
        // tolerance although the binding works.
        const auto range = processor.parameters.getParameter (b.parameterId)->getNormalisableRange();
        const auto value = range.snapToLegalValue (range.start + 0.3f * (range.end - range.start));
        setPlain (b.parameterId, value);
        EXPECT_NEAR (knob.slider.getValue(), value, 1.0e-3);
    }

    // The button count is asserted before buttons are fetched by index, here and for the two
    // segments below. The third label is a quarter of the first: 344.53 / 4 = 86.13.
    auto& f0 = find<vmui::ChoiceSegment> ("gridF0Segment");
    ASSERT_EQ (f0.getNumButtons(), 3);
    EXPECT_EQ (f0.getButton (0).getButtonText(), "344.53 HZ");
    EXPECT_EQ (f0.getButton (2).getButtonText(), "86.13 HZ");
    auto& widthMode = find<vmui::ChoiceSegment> ("gridWidthModeSegment");
    ASSERT_EQ (widthMode.getNumButtons(), 2);
    EXPECT_EQ (widthMode.getButton (1).getButtonText(), "FIXED Q");
    auto& gridMode = find<vmui::ChoiceSegment> ("gridModeSegment");
    ASSERT_EQ (gridMode.getNumButtons(), 2);
    EXPECT_EQ (gridMode.getButton (1).getButtonText(), "SUBTRACT");
}

TEST_F (EditorLayout, CutControlsAreInactiveWhileTheGridSubtracts)
{
    // Controls that must be disabled in subtract mode. A control added for the cut alone belongs
    // in this list, and one that serves both modes belongs in the next.
    const char* cutOnly[] = { "thresholdKnob",  "maxCutKnob",     "gridWidthModeSegment", "detailKnobs[0]",
                              "detailKnobs[1]", "detailKnobs[3]", "detailKnobs[4]" };
    const char* always[] = { "gridF0Segment", "gridModeSegment", "detailKnobs[2]", "detailKnobs[5]", "totalCapKnob" };
    // Alternates twice, so both directions of the switch are checked and a control that is
    // disabled once but never enabled again fails. Value 1 is SUBTRACT and 0 is the cut.
    for (const float mode : { 1.0f, 0.0f, 1.0f, 0.0f })
    {
        SCOPED_TRACE (mode);
        setPlain ("gridMode", mode);
        // The tick is run by hand after the parameter changes; the enabled states are promised
        // just from the next tick on, not at once.
        editor->timerCallback();
        for (const auto* id : cutOnly)
            EXPECT_EQ (find<juce::Component> (id).isEnabled(), mode < 0.5f) << id;
        for (const auto* id : always)
            EXPECT_TRUE (find<juce::Component> (id).isEnabled()) << id;
    }
}

TEST_F (EditorLayout, TooltipsOfTheEditorsOwnControls)
{
    EXPECT_EQ (find<juce::ComboBox> ("presetBox").getTooltip(), "Factory preset");
    EXPECT_EQ (find<juce::TextButton> ("returnToOutputButton").getTooltip(),
               "Leave Delta and listen to the processed output again");
    EXPECT_EQ (find<vmui::Toggle> ("deClipToggle").getTooltip(),
               "De-Clipper (input stage): rebuilds flat-topped peaks with a cubic curve before the grid dynamic EQ "
               "sees them. Off by default; the look-ahead latency stays constant, so switching it never moves the "
               "audio in time.");
    EXPECT_EQ (find<vmui::Toggle> ("deltaToggle").getTooltip(), "Listen to input minus processed output");
    EXPECT_EQ (find<vmui::Toggle> ("restoreToggle").getTooltip(),
               "Refill the top octave with 2nd/3rd harmonics of the mid band");
    EXPECT_EQ (topBar().copy.getTooltip(), "Copy the selected setting to the other slot");

    // The editor brings its own tooltip window, so tips show in hosts that have none.
    int tipWindows = 0;
    // Looks at direct children alone. The sum must be exactly one: none would leave tips to the
    // host, and a second window could show the same tip twice.
    for (auto* child : editor->getChildren())
        tipWindows += dynamic_cast<juce::TooltipWindow*> (child) != nullptr ? 1 : 0;
    EXPECT_EQ (tipWindows, 1);
}

TEST_F (EditorLayout, ChildrenInConstructionOrder)
{
    // The order decides which control lies on top where two touch.
    juce::StringArray ids;
    // Children without an id, such as helpers that are no named control, are skipped; just the
    // relative order of the named ones counts.
    for (auto* child : editor->getChildren())
        if (child->getComponentID().isNotEmpty())
            ids.add (child->getComponentID());

    juce::StringArray expected { "brandPanel",           "topBar",
                                 "thresholdKnob",        "maxCutKnob",
                                 "totalCapKnob",         "gridHfReadout",
                                 "deEsserHfReadout",     "totalHfReadout",
                                 "attenuationMeter",     "deClipToggle",
                                 "deltaToggle",          "returnToOutputButton",
                                 "restoreToggle",        "restoreAmountKnob",
                                 "purityReadout",        "bandGraph",
                                 "selectedBandReadout",  "gridF0Segment",
                                 "gridWidthModeSegment", "gridModeSegment",
                                 "heardGridButton",      "heardScoreLabel" };
    // These two loops continue the list in the order the controls are added: the six detail knobs
    // first, then the four tabs, then the pages.
    for (int i = 0; i < 6; ++i)
        expected.add ("detailKnobs[" + juce::String (i) + "]");
    for (int i = 0; i < 4; ++i)
        expected.add ("moduleTabs[" + juce::String (i) + "]");
    // Within page 2 each toggle is followed by its own choice and knob, so the order here is not
    // that of pageTable. JUCE paints later children above earlier ones, so reordering the
    // construction changes both this list and what lies on top.
    expected.addArray ({ "modulePages[0].toggles[0]", "modulePages[0].knobs[0]", "modulePages[0].knobs[1]",
                         "modulePages[0].knobs[2]", "modulePages[1].toggles[0]", "modulePages[1].knobs[0]",
                         "modulePages[1].choices[0]", "modulePages[2].toggles[0]", "modulePages[2].choices[0]",
                         "modulePages[2].knobs[0]", "modulePages[2].toggles[1]", "modulePages[2].choices[1]",
                         "modulePages[2].knobs[1]", "modulePages[3].toggles[0]", "modulePages[3].knobs[0]",
                         "modulePages[3].knobs[1]", "modulePages[3].knobs[2]", "modulePages[3].knobs[3]" });
    EXPECT_EQ (ids, expected);
}

TEST_F (EditorLayout, ModuleTabsShowOnePageAtItsPlaces)
{
    const char* tabTexts[] = { "DE-ESSER", "NATURAL LPF", "ANALOG COLOR", "BAXANDALL" };
    // The tabs belong to the detail view, so it is opened before they are clicked.
    editor->setExpanded (true);

    for (int selected = 0; selected < 4; ++selected)
    {
        SCOPED_TRACE ("page " + juce::String (selected));
        // The click is delivered synchronously, so the page has already changed when the next line
        // asks for it.
        click (find<juce::TextButton> ("moduleTabs[" + juce::String (selected) + "]"));
        EXPECT_EQ (editor->getSelectedModule(), selected);

        for (int tab = 0; tab < 4; ++tab)
        {
            auto& button = find<juce::TextButton> ("moduleTabs[" + juce::String (tab) + "]");
            EXPECT_EQ (button.getButtonText(), tabTexts[tab]);
            EXPECT_EQ (vmui::roleOf (button), "accent");
            // Checks the other three tabs as well, so a tab that stays lit after another is chosen
            // is caught.
            EXPECT_EQ (button.getToggleState(), tab == selected);
        }

        for (int page = 0; page < 4; ++page)
            for (const auto& c : pageTable[static_cast<std::size_t> (page)])
            {
                const auto id = pageControlId (page, c);
                SCOPED_TRACE (id);
                auto& control = find<juce::Component> (id);
                // Controls of the unselected pages must be hidden yet already lie at their final
                // bounds. They overlap those of the open page, so visibility alone keeps them
                // apart.
                EXPECT_EQ (control.isVisible(), page == selected);
                EXPECT_EQ (control.getBounds(), pageControlBounds (c));
            }
    }

    // A second click on the open tab leaves it open and lit.
    click (find<juce::TextButton> ("moduleTabs[3]"));
    EXPECT_TRUE (find<juce::TextButton> ("moduleTabs[3]").getToggleState());
}

TEST_F (EditorLayout, PageControlsBindTheirParameters)
{
    for (int page = 0; page < 4; ++page)
        for (const auto& c : pageTable[static_cast<std::size_t> (page)])
        {
            const auto id = pageControlId (page, c);
            SCOPED_TRACE (id);
            // Expected names and choices come from the parameter itself, so renaming a parameter
            // needs no change here, while a control attached to the wrong one shows a foreign
            // name.
            auto* parameter = processor.parameters.getParameter (c.parameterId);
            const juce::String list (c.list);
            if (list == "toggles")
            {
                auto& toggle = find<vmui::Toggle> (id);
                EXPECT_TRUE (toggle.isAttached());
                EXPECT_EQ (vmui::roleOf (toggle), "accent");
                // The name closes a toggle's tooltip but opens a knob's, hence endsWith here and
                // startsWith below. The argument of getName is the longest length it may return.
                EXPECT_TRUE (toggle.getTooltip().endsWith (parameter->getName (80)));
            }
            else if (list == "choices")
            {
                // No labels of their own: the parameter's choices, in capitals.
                auto& segment = find<vmui::ChoiceSegment> (id);
                auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter);
                // Must stop the test here: the lines below read choices through this pointer,
                // which is null when the parameter is not a choice.
                ASSERT_NE (choice, nullptr);
                // With equal counts asserted, the index below stays inside both the buttons and
                // the choices.
                ASSERT_EQ (segment.getNumButtons(), choice->choices.size());
                for (int i = 0; i < segment.getNumButtons(); ++i)
                    EXPECT_EQ (segment.getButton (i).getButtonText(), choice->choices[i].toUpperCase());
            }
            else
            {
                auto& knob = find<vmui::Knob> (id);
                EXPECT_TRUE (knob.isAttached());
                EXPECT_TRUE (knob.slider.getTooltip().startsWith (parameter->getName (64)));
            }
        }

    // Button texts are written out because they are not the parameter names that the loop above
    // compares.
    const std::pair<const char*, const char*> toggleTexts[] = {
        { "modulePages[0].toggles[0]", "DE-ESSER ON" },    { "modulePages[1].toggles[0]", "LOW PASS ON" },
        { "modulePages[2].toggles[0]", "TRANSFORMER ON" }, { "modulePages[2].toggles[1]", "TAPE ON" },
        { "modulePages[3].toggles[0]", "EQ ON" },
    };
    for (const auto& [id, text] : toggleTexts)
        EXPECT_EQ (find<vmui::Toggle> (id).getButtonText(), text) << id;
}

TEST_F (EditorLayout, DetailCompactDetailKeepsTheChosenPage)
{
    auto& detail = topBar().detail;
    // Uses the real button and not setExpanded, so the button's own wiring is tested along with
    // the view change.
    click (detail);
    ASSERT_TRUE (editor->isExpanded());
    click (find<juce::TextButton> ("moduleTabs[2]"));

    click (detail);
    EXPECT_FALSE (editor->isExpanded());
    EXPECT_EQ (detail.getButtonText(), "DETAIL");
    // Nothing of any page shows in the compact view.
    for (int page = 0; page < 4; ++page)
        for (const auto& c : pageTable[static_cast<std::size_t> (page)])
            EXPECT_FALSE (find<juce::Component> (pageControlId (page, c)).isVisible());

    click (detail);
    // The page must survive the compact view even though its controls were hidden there. Page 2 is
    // used since it is not the page a new window opens on, so a reset to page 0 would show.
    EXPECT_EQ (editor->getSelectedModule(), 2);
    EXPECT_TRUE (find<juce::TextButton> ("moduleTabs[2]").getToggleState());
    EXPECT_TRUE (find<juce::Component> ("modulePages[2].knobs[1]").isVisible());
    EXPECT_FALSE (find<juce::Component> ("modulePages[0].knobs[0]").isVisible());
}

TEST_F (EditorLayout, HiddenControlsKeepFollowingTheirParameters)
{
    // The editor is still compact here, so both controls are hidden, and the slope's page is not
    // the chosen one either. They must follow at once, without a tick or a change of view.
    setPlain ("gridQ", 55.5f);
    setPlain ("lpfSlope", 0.0f);
    EXPECT_NEAR (find<vmui::Knob> ("detailKnobs[1]").slider.getValue(), 55.5, 1.0e-3);
    auto& slope = find<vmui::ChoiceSegment> ("modulePages[1].choices[0]");
    EXPECT_TRUE (slope.getButton (0).getToggleState());
    EXPECT_FALSE (slope.getButton (1).getToggleState());
}

TEST_F (EditorLayout, ViewIsRememberedByTheProcessorAndSavedWithTheState)
{
    click (topBar().detail);
    EXPECT_TRUE (processor.uiExpanded);

    // Closing and reopening the window keeps the view.
    openEditor();
    // The fixture has destroyed the first editor, so the expanded view can have come just from the
    // processor.
    EXPECT_TRUE (editor->isExpanded());
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1340, 966));
    EXPECT_TRUE (find<juce::Component> ("bandGraph").isVisible());
    // The view outlives the window but the chosen page does not.
    EXPECT_EQ (editor->getSelectedModule(), 0) << "a new window starts on the first page";

    juce::MemoryBlock state;
    // Saved while the window is still open; the state must then carry the view into a processor
    // that never had an editor.
    processor.getStateInformation (state);
    editor.reset();

    VerimountClearweaverMasteringProcessor restored;
    restored.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    EXPECT_TRUE (restored.uiExpanded);
    // createEditor hands over a raw pointer that the caller owns. Declared after restored, the
    // editor is destroyed before the processor it refers to.
    std::unique_ptr<juce::AudioProcessorEditor> reopened (restored.createEditor());
    EXPECT_EQ (reopened->getWidth(), 1340);
    EXPECT_EQ (reopened->getHeight(), 966);
}

TEST_F (EditorLayout, StateRestoredWhileOpenSwitchesTheViewOnTheNextTick)
{
    // A second processor serves just to produce a saved state with the expanded view; it never
    // opens an editor.
    VerimountClearweaverMasteringProcessor other;
    other.uiExpanded = true;
    juce::MemoryBlock state;
    other.getStateInformation (state);

    processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    // The open editor picks up the restored view on its tick, so this call stands in for the
    // timer.
    editor->timerCallback();
    EXPECT_TRUE (editor->isExpanded());
    EXPECT_EQ (editor->getWidth(), 1340);
    EXPECT_EQ (topBar().detail.getButtonText(), "COMPACT");
}

// The grid heard in the input: shown once a window of music has been heard, and one click sets Grid
// Fundamental to it; where the two agree there is nothing to click.
TEST_F (EditorLayout, HeardGridIsShownAndOneClickChoosesIt)
{
    // The button belongs to the detail view. A first tick with no audio written fixes the empty
    // case: a text without a frequency and nothing to click.
    editor->setExpanded (true);
    auto& heard = find<juce::TextButton> ("heardGridButton");
    editor->timerCallback();
    EXPECT_EQ (heard.getButtonText(), "no grid");
    EXPECT_FALSE (heard.isEnabled());

    vmcwm::test::MusicOptions music;
    music.sampleRate = 48000.0;
    music.seconds = 6.5;
    vmcwm::test::CombOptions comb;
    // Differs from the grid chosen at the start, choice 0 at 344.53 Hz, so the button has
    // something to offer.
    comb.f0 = 375.0;
    const auto m = vmcwm::test::musicWithComb (music, comb).mixed;
    processor.gridListener.prepare (48000.0);
    // Feeds whole blocks of 512 frames straight to the listener, without processBlock; a shorter
    // rest at the end is left out, so no read passes the end of the music.
    for (std::size_t pos = 0; pos + 512 <= m.frames(); pos += 512)
    {
        processor.gridListener.write (m.left.data() + pos, m.right.data() + pos, 512);
        // Runs on one block in sixteen, 8192 / 512, starting with the first, so analysis takes
        // turns with writing as the audio comes in.
        if (pos % 8192 == 0)
            processor.gridListener.update();
    }
    // Takes in what was written since the last update inside the loop, before the tick shows the
    // result.
    processor.gridListener.update();
    editor->timerCallback();
    EXPECT_EQ (heard.getButtonText(), "HEARD 375 Hz");
    EXPECT_TRUE (find<juce::Label> ("heardScoreLabel").getText().endsWith (" dB"));
    ASSERT_TRUE (heard.isEnabled());
    // Hearing another grid must not change the setting by itself; just the click below moves it
    // from choice 0 to choice 1.
    EXPECT_EQ (plain ("gridF0"), 0.0f);

    click (heard);
    EXPECT_EQ (plain ("gridF0"), 1.0f);
    editor->timerCallback();
    EXPECT_FALSE (heard.isEnabled());
}
