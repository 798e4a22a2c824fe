#pragma once

#include "PluginProcessor.h"
#include "Vmui.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

// The plug-in window: a compact view and a detail view of fixed sizes, every control bound to a
// parameter, the band graph of the grid EQ and a display refreshed from the meter mirror every 50 ms.
// Controls carry their member name as component ID ("thresholdKnob", "detailKnobs[3]",
// "modulePages[2].choices[1]"), so tests and UI inspectors can find them.
class VerimountClearweaverMasteringEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    static constexpr int compactWidth = 1120, compactHeight = 506;
    static constexpr int detailWidth = 1340, detailHeight = 966;
    static constexpr int refreshPeriodMs = 50;
    static constexpr int numModules = 4;

    // What the window shows, copied from the meter mirror on every tick.
    struct DisplayState
    {
        float gridHfReductionDb = 0.0f;
        float deEsserReductionDb = 0.0f;
        float totalHfReductionDb = 0.0f;
        float totalCapDb = 10.0f;
        float purityPercent = 0.0f;
        // 0 while harmonic restore is inactive.
        float restoreAmountPercent = 0.0f;
        bool deltaListening = false;
        bool capEngaged = false;
        // As the engine reports it; not clamped.
        juce::int32 bandCount = 0;
        float gridFundamentalHz = 344.53125f;
        std::array<float, vmcwm::maxGridBands> bandReductionDb {};
        float sampleRate = 48000.0f;
    };

    // One bar per grid band, its height the band's current cut; a click selects a band.
    class BandGraph : public juce::Component
    {
    public:
        BandGraph();

        // Negative counts show no bands, larger ones are cut to 240; a fundamental of 20 Hz or less
        // falls back to 344.53125 Hz and a full scale below 1 dB to 1 dB. Repaints.
        void setData (const float* values, int count, float fundamental, int firstHarmonic, float fullScale);

        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent& e) override;

        // Where band `index` is drawn (and clicked): the column of width (W - 20) / bandCount from x = 10.
        juce::Rectangle<float> barBounds (int index) const;
        // Label k (0 to 3) under the bars: the frequency of the band at k thirds of the way across.
        juce::String frequencyLabel (int k) const;
        // Label of scale line v (0 at the base, 3 at full scale) in dB of cut.
        juce::String scaleLabel (int v) const;

        std::function<void (int)> onBandClicked;
        std::array<float, vmcwm::maxGridBands> bandReductionDb {};
        juce::int32 bandCount = 0;
        float fundamentalHz = 344.53125f;
        // Harmonic number of band 0.
        juce::int32 startHarmonic = 1;
        // The cut that fills a bar to full height.
        float maxCutDb = 12.0f;
        // -1: none. Never cleared by the graph, so it may lie beyond a shrunken band count.
        juce::int32 selectedBand = -1;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BandGraph)
    };

    explicit VerimountClearweaverMasteringEditor (VerimountClearweaverMasteringProcessor& owner);
    ~VerimountClearweaverMasteringEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // Switches between the compact and the detail view and stores the choice in the processor.
    void setExpanded (bool shouldBeExpanded);
    void layoutModulePages();
    void selectModule (int index);
    void selectBand (int index);
    // Copies the meter mirror into the display state and updates readouts, meter, graph, status and A/B lights.
    void refreshDisplay();

    bool isExpanded() const noexcept { return expanded; }
    int getSelectedModule() const noexcept { return selectedModule; }
    int getSelectedBand() const noexcept { return selectedBand; }
    const DisplayState& getDisplay() const noexcept { return display; }

private:
    // The controls of one module tab; they are children of the editor as well.
    struct ModulePage
    {
        std::vector<std::unique_ptr<juce::Component>> knobs, toggles, choices;
    };

    float rawValue (const char* parameterId) const;
    // The controls that shape the cuts mean nothing while the grid subtracts: shown inactive then.
    void showGridModeControls();
    void showHeardGrid();
    void useHeardGrid();
    void returnToOutput();

    VerimountClearweaverMasteringProcessor& processorRef;
    juce::AudioProcessorValueTreeState& parameters;
    vmui::LookAndFeel lookAndFeel { vmui::Palette::ochre, vmui::Palette::ink };
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;

    vmui::BrandPanel brandPanel;
    vmui::TopBar topBar;
    juce::ComboBox presetBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> presetAttachment;
    vmui::Toggle bypassToggle { parameters, "bypass", "BYPASS", "danger" };

    vmui::Knob thresholdKnob { parameters, "gridThreshold", "Threshold", "" };
    vmui::Knob maxCutKnob { parameters, "gridMaxCut", "Max Cut", "" };
    vmui::Knob totalCapKnob { parameters, "totalCap", "Total Cap", "" };
    vmui::Readout gridHfReadout { "Grid  HF", 28.0f };
    vmui::Readout deEsserHfReadout { "De-Esser  HF", 28.0f };
    vmui::Readout totalHfReadout { "Total  HF", 28.0f };
    vmui::BarMeter attenuationMeter;
    vmui::Toggle deClipToggle { parameters, "deClip", "DE-CLIP", "accent" };
    vmui::Toggle deltaToggle { parameters, "deltaListen", "DELTA", "accent" };
    vmui::Toggle restoreToggle { parameters, "restoreOn", "HARMONIC RESTORE", "accent" };
    juce::TextButton returnToOutputButton { "RETURN TO OUTPUT" };
    vmui::Knob restoreAmountKnob { parameters, "restoreAmount", "Restore Amount", "" };
    vmui::Readout purityReadout { "Artifact purity", 34.0f };

    BandGraph bandGraph;
    vmui::Readout selectedBandReadout { "Selected band", 24.0f };
    vmui::ChoiceSegment gridF0Segment { parameters, "gridF0", { "344.53 Hz", "375.00 Hz", "86.13 Hz" } };
    vmui::ChoiceSegment gridWidthModeSegment { parameters, "gridWidthMode", {} };
    vmui::ChoiceSegment gridModeSegment { parameters, "gridMode", {} };
    // The grid heard in the input; a click sets Grid Fundamental to it where the two differ.
    juce::TextButton heardGridButton { "no grid" };
    juce::Label heardScoreLabel;
    std::array<vmui::Knob, 6> detailKnobs { vmui::Knob { parameters, "gridBandwidth", "Notch Width", "" },
                                            vmui::Knob { parameters, "gridQ", "Grid Q", "" },
                                            vmui::Knob { parameters, "gridStart", "Start Harmonic", "" },
                                            vmui::Knob { parameters, "gridThreshold", "Threshold", "" },
                                            vmui::Knob { parameters, "gridMaxCut", "Max Cut", "" },
                                            vmui::Knob { parameters, "totalCap", "Total Cap", "" } };
    std::array<juce::TextButton, numModules> moduleTabs;
    std::array<ModulePage, numModules> modulePages;

    juce::int32 selectedModule = 0;
    juce::int32 selectedBand = -1;
    bool expanded = false;
    DisplayState display;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VerimountClearweaverMasteringEditor)
};
