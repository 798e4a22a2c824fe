/*
 * Builds the plug-in window, places its controls and answers their clicks. The constructor wires
 * controls to parameters and callbacks, creates the module pages from a table, and only then sets
 * the first size and starts the timer, because both reach into controls that must already exist.
 * Sound settings live in the parameters; the chosen view, module and band are window state, of
 * which only the view is written back to the processor and so outlives the window. Changes of view
 * or module end in the same page layout, which decides what is visible.
 */
#include "PluginEditor.h"

#include "ClearweaverProduct.h"
#include "ParameterLayout.h"

namespace
{

constexpr int tooltipDelayMs = 250;
// The brand panel's width and the margin on either side of the content right of it.
constexpr int brandWidth = 236, margin = 26, contentX = brandWidth + margin;

// Never negative, even before the editor has a size. The two views give 1120 - 236 - 52 = 832 and
// 1340 - 236 - 52 = 1052.
int contentWidth (int editorWidth) { return std::max (0, std::max (0, editorWidth - brandWidth) - 2 * margin); }

// Selects which control the constructor builds for a table entry. The value none marks the unused
// places at the end of a page's array and builds nothing.
enum class Kind
{
    none,
    toggle,
    knob,
    choice
};

struct PageItem
{
    Kind kind = Kind::none;
    const char* parameterId = "";
    const char* text = ""; // a toggle's text or a knob's label; choices show the parameter's own names
};

// Six is the length of the longest page; shorter pages are filled up with default items of kind
// none. A page with more controls needs a larger array, and until then it does not compile.
struct PageContents
{
    const char* tabText;
    // In creation order, which is also the order in which they become children of the editor.
    std::array<PageItem, 6> items;
};

// The position in this table is the module index used for moduleTabs, modulePages and
// selectedModule, so reordering entries reorders the tabs and changes the component IDs of their
// controls.
const std::array<PageContents, VerimountClearweaverMasteringEditor::numModules> pageContents { {
    { "DE-ESSER",
      { { { Kind::toggle, "deEssOn", "DE-ESSER ON" },
          { Kind::knob, "deEssThreshold", "Threshold" },
          { Kind::knob, "deEssFreq", "Center" },
          { Kind::knob, "deEssDepth", "Depth" } } } },
    { "NATURAL LPF",
      { { { Kind::toggle, "lpfOn", "LOW PASS ON" },
          { Kind::knob, "lpfFreq", "Cutoff" },
          { Kind::choice, "lpfSlope", "" } } } },
    { "ANALOG COLOR",
      { { { Kind::toggle, "transformerOn", "TRANSFORMER ON" },
          { Kind::choice, "transformerType", "" },
          { Kind::knob, "transformerDrive", "Drive" },
          { Kind::toggle, "tapeOn", "TAPE ON" },
          { Kind::choice, "tapeSpeed", "" },
          { Kind::knob, "tapeDrive", "Tape Drive" } } } },
    { "BAXANDALL",
      { { { Kind::toggle, "eqOn", "EQ ON" },
          { Kind::knob, "eqLowFreq", "Low Freq" },
          { Kind::knob, "eqLowGain", "Low Gain" },
          { Kind::knob, "eqHighFreq", "High Freq" },
          { Kind::knob, "eqHighGain", "High Gain" } } } },
} };

juce::String indexed (const juce::String& name, int index) { return name + "[" + juce::String (index) + "]"; }

} // namespace

// The controls take the parameter tree in their member initialisers, and members are initialised
// in the order the class declares them. The parameters reference must therefore stay declared
// ahead of the controls.
VerimountClearweaverMasteringEditor::VerimountClearweaverMasteringEditor (VerimountClearweaverMasteringProcessor& owner)
    : juce::AudioProcessorEditor (owner), processorRef (owner), parameters (owner.parameters),
      brandPanel (clearweaverProduct())
{
    // Set on the editor, from which the children inherit it. The object is a member, so the
    // destructor has to detach it again.
    setLookAndFeel (&lookAndFeel);
    // As a child of the editor, the tooltip window stays inside the plug-in's own window.
    tooltipWindow = std::make_unique<juce::TooltipWindow> (this, tooltipDelayMs);

    addAndMakeVisible (brandPanel);
    addAndMakeVisible (topBar);

    // The items must be in the box before the attachment is made, because the attachment selects
    // the current preset at once. IDs start at 1, since a ComboBox uses 0 for no selection.
    presetBox.addItemList (vmcwm::presetNames(), 1);
    presetBox.setTooltip ("Factory preset");
    presetAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (parameters, "preset", presetBox);
    topBar.setLeftComponent (&presetBox);
    topBar.setRightComponent (&bypassToggle);

    // The light is set right here as well, so the click does not have to wait for the next tick to
    // show.
    topBar.slotA.onClick = [this]
    {
        processorRef.abSlots.select (0, parameters);
        topBar.setSelectedSlot (0);
    };
    topBar.slotB.onClick = [this]
    {
        processorRef.abSlots.select (1, parameters);
        topBar.setSelectedSlot (1);
    };
    topBar.copy.onClick = [this] { processorRef.abSlots.copyActiveToOther (parameters); };
    topBar.detail.onClick = [this] { setExpanded (! expanded); };
    topBar.setSelectedSlot (processorRef.abSlots.active);

    for (auto* c : std::initializer_list<juce::Component*> { &thresholdKnob, &maxCutKnob, &totalCapKnob, &gridHfReadout,
                                                             &deEsserHfReadout, &totalHfReadout, &attenuationMeter,
                                                             &deClipToggle, &deltaToggle, &returnToOutputButton,
                                                             &restoreToggle, &restoreAmountKnob, &purityReadout })
        addAndMakeVisible (c);

    returnToOutputButton.setTooltip ("Leave Delta and listen to the processed output again");
    returnToOutputButton.onClick = [this] { returnToOutput(); };
    deClipToggle.setTooltip (
        "De-Clipper (input stage): rebuilds flat-topped peaks with a cubic curve before the grid dynamic EQ sees "
        "them. Off by default; the look-ahead latency stays constant, so switching it never moves the audio in time.");
    deltaToggle.setTooltip ("Listen to input minus processed output");
    restoreToggle.setTooltip ("Refill the top octave with 2nd/3rd harmonics of the mid band");

    attenuationMeter.fillColour = vmui::Palette::ochre;
    attenuationMeter.repaint();

    // Added hidden: the detail controls become visible only through setExpanded.
    addChildComponent (bandGraph);
    addChildComponent (selectedBandReadout);
    addChildComponent (gridF0Segment);
    addChildComponent (gridWidthModeSegment);
    addChildComponent (gridModeSegment);
    addChildComponent (heardGridButton);
    addChildComponent (heardScoreLabel);
    heardGridButton.setTooltip ("The grid heard in the input over the last 6 s; click to set Grid Fundamental to it");
    heardGridButton.onClick = [this] { useHeardGrid(); };
    heardScoreLabel.setJustificationType (juce::Justification::centredLeft);
    for (auto& knob : detailKnobs)
        addChildComponent (knob);

    // The click goes through the editor, which writes the index back to the graph, so the graph
    // and the readout share one selection.
    bandGraph.onBandClicked = [this] (int index) { selectBand (index); };

    for (int i = 0; i < numModules; ++i)
    {
        auto& tab = moduleTabs[static_cast<std::size_t> (i)];
        tab.setButtonText (pageContents[static_cast<std::size_t> (i)].tabText);
        vmui::setRole (tab, "accent");
        // Lit by selectModule, so that a second click on the open tab leaves it lit.
        tab.setClickingTogglesState (false);
        tab.onClick = [this, i] { selectModule (i); };
        addChildComponent (tab);
    }

    // Creates the controls page by page. Each goes into the list of its kind, because
    // layoutModulePages places toggles, choices and knobs in separate rows or columns by their
    // index in that list.
    for (std::size_t i = 0; i < pageContents.size(); ++i)
    {
        auto& page = modulePages[i];
        for (const auto& item : pageContents[i].items)
        {
            std::unique_ptr<juce::Component> control;
            std::vector<std::unique_ptr<juce::Component>>* list = nullptr;
            juce::String listName;
            switch (item.kind)
            {
            case Kind::toggle:
                control = std::make_unique<vmui::Toggle> (parameters, item.parameterId, item.text, "accent");
                list = &page.toggles;
                listName = "toggles";
                break;
            case Kind::knob:
                control = std::make_unique<vmui::Knob> (parameters, item.parameterId, item.text, "");
                list = &page.knobs;
                listName = "knobs";
                break;
            case Kind::choice:
                control = std::make_unique<vmui::ChoiceSegment> (parameters, item.parameterId, juce::StringArray());
                list = &page.choices;
                listName = "choices";
                break;
            case Kind::none:
                break;
            }
            if (control == nullptr)
                continue;
            // The list's size before the push is the new control's index, so the ID has to be set
            // first. On page 2, tapeSpeed finds one choice already stored and becomes
            // "modulePages[2].choices[1]".
            control->setComponentID (indexed ("modulePages", static_cast<int> (i)) + "." +
                                     indexed (listName, static_cast<int> (list->size())));
            // Must precede the move, which leaves the pointer null. The page owns the control, the
            // editor only refers to it, and a growing vector moves the pointers but not the
            // controls.
            addChildComponent (*control);
            list->push_back (std::move (control));
        }
    }

    // Nothing ties these strings to the member names, so a renamed member needs its string changed
    // here too.
    const std::pair<juce::Component*, const char*> named[] = {
        { &brandPanel, "brandPanel" },
        { &topBar, "topBar" },
        { &presetBox, "presetBox" },
        { &bypassToggle, "bypassToggle" },
        { &thresholdKnob, "thresholdKnob" },
        { &maxCutKnob, "maxCutKnob" },
        { &totalCapKnob, "totalCapKnob" },
        { &gridHfReadout, "gridHfReadout" },
        { &deEsserHfReadout, "deEsserHfReadout" },
        { &totalHfReadout, "totalHfReadout" },
        { &attenuationMeter, "attenuationMeter" },
        { &deClipToggle, "deClipToggle" },
        { &deltaToggle, "deltaToggle" },
        { &returnToOutputButton, "returnToOutputButton" },
        { &restoreToggle, "restoreToggle" },
        { &restoreAmountKnob, "restoreAmountKnob" },
        { &purityReadout, "purityReadout" },
        { &bandGraph, "bandGraph" },
        { &selectedBandReadout, "selectedBandReadout" },
        { &gridF0Segment, "gridF0Segment" },
        { &gridWidthModeSegment, "gridWidthModeSegment" },
        { &gridModeSegment, "gridModeSegment" },
        { &heardGridButton, "heardGridButton" },
        { &heardScoreLabel, "heardScoreLabel" },
    };
    for (const auto& [component, name] : named)
        component->setComponentID (name);
    for (int i = 0; i < static_cast<int> (detailKnobs.size()); ++i)
        detailKnobs[static_cast<std::size_t> (i)].setComponentID (indexed ("detailKnobs", i));
    for (int i = 0; i < numModules; ++i)
        moduleTabs[static_cast<std::size_t> (i)].setComponentID (indexed ("moduleTabs", i));

    setResizable (false, false);
    showGridModeControls();
    showHeardGrid();
    // Gives the editor its first size, which JUCE requires by the end of the constructor, and
    // restores the view stored in the processor.
    setExpanded (processorRef.uiExpanded);
    setOpaque (true);
    // The first refreshDisplay comes with the first tick; until then paint works with the defaults
    // of DisplayState.
    startTimer (refreshPeriodMs);
}

VerimountClearweaverMasteringEditor::~VerimountClearweaverMasteringEditor()
{
    // No tick may reach the controls once they are being destroyed. The look and feel is then
    // detached because it is a member and is gone before the Component base class is.
    stopTimer();
    setLookAndFeel (nullptr);
}

void VerimountClearweaverMasteringEditor::setExpanded (bool shouldBeExpanded)
{
    // Both flags are set before setSize, since resized() reads the first, and timerCallback would
    // switch the view again if the second still differed.
    expanded = shouldBeExpanded;
    processorRef.uiExpanded = shouldBeExpanded;

    brandPanel.compact = ! shouldBeExpanded;
    brandPanel.repaint();
    topBar.detail.setButtonText (shouldBeExpanded ? "COMPACT" : "DETAIL");

    for (auto* c : std::initializer_list<juce::Component*> { &bandGraph, &selectedBandReadout, &gridF0Segment,
                                                             &gridWidthModeSegment, &gridModeSegment, &heardGridButton,
                                                             &heardScoreLabel })
        c->setVisible (shouldBeExpanded);
    for (auto& knob : detailKnobs)
        knob.setVisible (shouldBeExpanded);
    for (auto& tab : moduleTabs)
        tab.setVisible (shouldBeExpanded);

    if (shouldBeExpanded)
        setSize (detailWidth, detailHeight);
    else
        setSize (compactWidth, compactHeight);

    // Needed in the compact view, where resized() returns before it reaches the module pages and
    // would leave them visible.
    layoutModulePages();
    // setSize calls resized() only when the size really changes, so this call covers a view whose
    // size is already set.
    resized();
    repaint();
}

// The window has just two sizes, so most positions are fixed numbers. Headings and captions are
// drawn in paint() with matching coordinates; moving a control here means moving its text there.
void VerimountClearweaverMasteringEditor::resized()
{
    const auto w = contentWidth (getWidth());

    brandPanel.setBounds (0, 0, brandWidth, getHeight());
    topBar.setBounds (contentX, 18, w, 32);

    thresholdKnob.setBounds (262, 86, 104, 116);
    maxCutKnob.setBounds (378, 86, 104, 116);
    totalCapKnob.setBounds (494, 86, 104, 116);
    gridHfReadout.setBounds (632, 86, 116, 78);
    deEsserHfReadout.setBounds (754, 86, 116, 78);
    totalHfReadout.setBounds (876, 86, 116, 78);
    attenuationMeter.setBounds (632, 186, 360, 14);
    deClipToggle.setBounds (1002, 88, 92, 28);
    deltaToggle.setBounds (262, 256, 130, 30);
    returnToOutputButton.setBounds (400, 256, 170, 30);
    restoreToggle.setBounds (602, 256, 190, 30);
    restoreAmountKnob.setBounds (802, 256, 104, 116);
    purityReadout.setBounds (942, 250, 150, 96);

    // Hidden detail controls keep their last bounds in the compact view.
    if (! expanded)
        return;

    bandGraph.setBounds (262, 410, 600, 170);
    selectedBandReadout.setBounds (262, 594, 320, 62);
    gridF0Segment.setBounds (882, 406, 420, 28);
    gridWidthModeSegment.setBounds (882, 442, 420, 28);
    gridModeSegment.setBounds (600, 600, 262, 28);
    heardGridButton.setBounds (600, 640, 170, 28);
    heardScoreLabel.setBounds (776, 640, 86, 28);
    // Notch width, Q and start harmonic in the lower row; the knobs the compact view shares in the upper one.
    detailKnobs[0].setBounds (882, 600, 104, 116);
    detailKnobs[1].setBounds (998, 600, 104, 116);
    detailKnobs[2].setBounds (1114, 600, 104, 116);
    detailKnobs[3].setBounds (882, 480, 104, 116);
    detailKnobs[4].setBounds (998, 480, 104, 116);
    detailKnobs[5].setBounds (1114, 480, 104, 116);
    // Tabs are 138 wide with gaps of 8, so the four start at 262, 408, 554 and 700.
    for (int i = 0; i < numModules; ++i)
        moduleTabs[static_cast<std::size_t> (i)].setBounds (262 + 146 * i, 694, 138, 30);

    layoutModulePages();
}

void VerimountClearweaverMasteringEditor::layoutModulePages()
{
    // The lights are changed without notification, because a notified change would count as a
    // click and call selectModule, which leads back here.
    const auto lit = juce::jlimit (0, numModules - 1, static_cast<int> (selectedModule));
    for (auto& tab : moduleTabs)
        tab.setToggleState (false, juce::dontSendNotification);
    moduleTabs[static_cast<std::size_t> (lit)].setToggleState (true, juce::dontSendNotification);

    for (int i = 0; i < numModules; ++i)
    {
        auto& page = modulePages[static_cast<std::size_t> (i)];
        // The pages share one area, so at most one may be visible, and none in the compact view.
        // Hidden pages are given their bounds as well.
        const bool shown = expanded && i == selectedModule;
        const auto place = [shown] (std::vector<std::unique_ptr<juce::Component>>& list,
                                    const std::function<juce::Rectangle<int> (int)>& boundsOf)
        {
            for (std::size_t k = 0; k < list.size(); ++k)
            {
                list[k]->setBounds (boundsOf (static_cast<int> (k)));
                list[k]->setVisible (shown);
            }
        };
        // Toggles and choices share a row: toggles start at 262 and 422, and a third would start
        // at 582, on top of the first choice. The knobs follow at y = 758, where that row ends.
        place (page.toggles, [] (int k) { return juce::Rectangle<int> (262 + 160 * k, 728, 150, 30); });
        place (page.choices, [] (int k) { return juce::Rectangle<int> (582 + 210 * k, 728, 200, 30); });
        place (page.knobs, [] (int k) { return juce::Rectangle<int> (262 + 116 * k, 758, 104, 116); });
    }
}

void VerimountClearweaverMasteringEditor::selectModule (int index)
{
    // An index outside the range picks the nearest module, 7 becoming 3. In the compact view the
    // choice is only remembered and shows once the detail view opens.
    selectedModule = juce::jlimit (0, numModules - 1, index);
    for (int j = 0; j < numModules; ++j)
        moduleTabs[static_cast<std::size_t> (j)].setToggleState (j == selectedModule, juce::dontSendNotification);
    layoutModulePages();
    repaint();
}

// The index is stored unchecked; refreshDisplay compares it with the band count and fills in the
// readout on the next tick.
void VerimountClearweaverMasteringEditor::selectBand (int index)
{
    selectedBand = index;
    bandGraph.selectedBand = index;
    bandGraph.repaint();
    repaint();
}

void VerimountClearweaverMasteringEditor::returnToOutput()
{
    // A gesture around the single write, as VST3 hosts expect of every edit they may record.
    if (auto* delta = parameters.getParameter ("deltaListen"))
    {
        delta->beginChangeGesture();
        delta->setValueNotifyingHost (0.0f);
        delta->endChangeGesture();
    }
}

void VerimountClearweaverMasteringEditor::showGridModeControls()
{
    // Runs on each tick, so a mode changed by the host or a preset reaches the controls too. Start
    // Harmonic and Total Cap, detailKnobs 2 and 5, are left out and stay usable in both modes.
    const bool cutting = rawValue ("gridMode") < 0.5f;
    for (auto* c :
         std::initializer_list<juce::Component*> { &thresholdKnob, &maxCutKnob, &gridWidthModeSegment, &detailKnobs[0],
                                                   &detailKnobs[1], &detailKnobs[3], &detailKnobs[4] })
        if (c->isEnabled() != cutting)
            c->setEnabled (cutting);
}

void VerimountClearweaverMasteringEditor::showHeardGrid()
{
    // One reading serves the whole method, so that name, button state and score belong together.
    // An index outside the candidates counts as no grid heard.
    const auto reading = processorRef.gridListener.latest();
    const bool heard = reading.heard >= 0 && reading.heard < static_cast<int> (vmcwm::analysis::gridCandidates.size());
    const juce::String text =
        heard ? juce::String ("HEARD ") + vmcwm::analysis::gridCandidates[static_cast<std::size_t> (reading.heard)].name
              : juce::String ("no grid");
    if (heardGridButton.getButtonText() != text)
        heardGridButton.setButtonText (text);
    // The candidate's index is compared directly with the parameter's choice index, so both lists
    // must keep the same order. With no grid heard the button is disabled as well.
    const bool differs = heard && reading.heard != static_cast<int> (rawValue ("gridF0"));
    if (heardGridButton.isEnabled() != differs)
        heardGridButton.setEnabled (differs);
    // The score depends on the number of windows alone, so it may stand beside "no grid"; before
    // the first window it is empty.
    const auto score = reading.windows == 0 ? juce::String() : juce::String (reading.scoreDb, 1) + " dB";
    if (heardScoreLabel.getText() != score)
        heardScoreLabel.setText (score, juce::dontSendNotification);
}

void VerimountClearweaverMasteringEditor::useHeardGrid()
{
    // Takes a fresh reading, which may be newer than the one on the button, and so has to check
    // its range again.
    const auto reading = processorRef.gridListener.latest();
    auto* f0 = parameters.getParameter ("gridF0");
    if (f0 == nullptr || reading.heard < 0 ||
        reading.heard >= static_cast<int> (vmcwm::analysis::gridCandidates.size()))
        return;
    f0->beginChangeGesture();
    // The host expects a value from 0 to 1, so the index is converted: among three choices, index
    // 1 becomes 0.5.
    f0->setValueNotifyingHost (f0->convertTo0to1 (static_cast<float> (reading.heard)));
    f0->endChangeGesture();
}

// Returns the value in the parameter's own units: a choice as its index, a switch as 0 or 1, which
// is why callers compare with 0.5. An unknown ID yields 0 and so reads as off.
float VerimountClearweaverMasteringEditor::rawValue (const char* parameterId) const
{
    const auto* value = parameters.getRawParameterValue (parameterId);
    return value != nullptr ? value->load (std::memory_order_relaxed) : 0.0f;
}
