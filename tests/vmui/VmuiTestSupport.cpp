/*
 * Gives the widget tests a processor with four parameters, a renderer, pixel checks and synthetic
 * clicks. A test changes a parameter through setPlain or a widget through click, renders the
 * widget at one image pixel per component pixel, and probes or counts the result. The pixel checks
 * build on sameColour and countPixels, so tolerance and clipping are handled in one place each.
 */
#include "VmuiTestSupport.h"

#include "SyntheticMouse.h"

namespace vmui::test
{

namespace
{

    juce::AudioProcessorValueTreeState::ParameterLayout testLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        // The step of 0.1 also applies to values passed through setPlain, which are snapped to it.
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { "amount", 1 }, "Amount", juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f), 25.0f));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "power", 1 }, "Power", false));
        layout.add (std::make_unique<juce::AudioParameterChoice> (
            juce::ParameterID { "fundamental", 1 }, "Grid Fundamental",
            juce::StringArray { "344.53 Hz (44.1k/128)", "375.00 Hz (48k/128)", "86.13 Hz (44.1k/512)" }, 0));
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "widthMode", 1 }, "Width Mode",
                                                                  juce::StringArray { "Fixed BW (Hz)", "Fixed Q" }, 0));
        return layout;
    }

} // namespace

// The state adds the parameters to the processor it is given; there is no undo manager.
TestProcessor::TestProcessor() : state (*this, nullptr, "VMUI_TEST", testLayout()) {}

// Turns the normalised 0..1 value back into the parameter's own units. The id must be one from
// testLayout, as the pointer is used unchecked; the same holds for setPlain.
float TestProcessor::plain (const juce::String& id) const
{
    auto* p = state.getParameter (id);
    return p->convertFrom0to1 (p->getValue());
}

void TestProcessor::setPlain (const juce::String& id, float value)
{
    auto* p = state.getParameter (id);
    // Listeners are told as for a change by the host, so attached widgets follow. For
    // "fundamental" the plain value 1 becomes 0.5, the middle of three choices.
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

juce::Image KitFixture::render (juce::Component& component)
{
    // The component keeps a pointer to the fixture's look-and-feel, so it has to be destroyed
    // before the fixture, as a local of the test is.
    if (&component.getLookAndFeel() != &lookAndFeel)
        component.setLookAndFeel (&lookAndFeel);
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

::testing::AssertionResult sameColour (juce::Colour actual, juce::Colour expected, int tolerance)
{
    // Alpha counts like the other channels, so a transparent pixel does not pass for an opaque
    // one. With a tolerance of 2, 128 matches 130 but not 131.
    const auto near = [tolerance] (juce::uint8 a, juce::uint8 b) { return std::abs (int (a) - int (b)) <= tolerance; };
    if (near (actual.getAlpha(), expected.getAlpha()) && near (actual.getRed(), expected.getRed()) &&
        near (actual.getGreen(), expected.getGreen()) && near (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true);
}

void expectProbes (const juce::Image& image, std::initializer_list<Probe> probes, int tolerance)
{
    // EXPECT and not ASSERT, so one run reports each probe that is off. A point outside the image
    // reads as transparent black.
    for (const auto& p : probes)
        EXPECT_TRUE (sameColour (image.getPixelAt (p.x, p.y), p.expected, tolerance))
            << p.what << " at (" << p.x << ", " << p.y << ")";
}

int countPixels (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& test)
{
    int n = 0;
    // Parts of the area outside the image are dropped, so an area wholly outside counts 0 and
    // isBlank holds for it.
    const auto clipped = area.getIntersection (image.getBounds());
    for (int y = clipped.getY(); y < clipped.getBottom(); ++y)
        for (int x = clipped.getX(); x < clipped.getRight(); ++x)
            if (test (image.getPixelAt (x, y)))
                ++n;
    return n;
}

bool containsColour (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    return countPixels (image, area, [&] (juce::Colour c) { return sameColour (c, colour, tolerance); }) > 0;
}

bool isBlank (const juce::Image& image, juce::Rectangle<int> area)
{
    return countPixels (image, area, [] (juce::Colour c) { return c.getAlpha() != 0; }) == 0;
}

bool containsText (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    return countPixels (image, area,
                        [&] (juce::Colour c) {
                            // Antialiased text on nothing has the text's RGB at varying alpha, so
                            // the alpha is replaced before comparing. Fainter pixels are skipped
                            // because their RGB, stored multiplied by alpha, comes back too
                            // coarse.
                            return c.getAlpha() >= 128 && sameColour (c.withAlpha (colour.getAlpha()), colour, 12);
                        }) > 0;
}

juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, juce::Point<float> downPosition,
                             juce::ModifierKeys mods)
{
    return vmcwm::test::syntheticMouseEvent (component, position, downPosition, mods);
}

void click (juce::Button& button)
{
    // Press and release fall on the same point; the button acts on the release, provided the press
    // was accepted, for which it must be visible and enabled.
    const auto centre = button.getLocalBounds().getCentre().toFloat();
    const auto e = mouseEvent (button, centre, centre);
    // Through Component, where the handlers are public.
    auto& component = static_cast<juce::Component&> (button);
    component.mouseDown (e);
    component.mouseUp (e);
}

std::shared_ptr<int> countRepaints (juce::Component& component)
{
    // Stands in for the component's cached image, which JUCE notifies of each repaint. While it is
    // installed, paint draws nothing for the component.
    struct Counter : juce::CachedComponentImage
    {
        explicit Counter (std::shared_ptr<int> n) : count (std::move (n)) {}
        void paint (juce::Graphics&) override {}
        // Returning false tells JUCE not to pass the repaint on to the parent or the window.
        bool invalidateAll() override { return ++*count, false; }
        bool invalidate (const juce::Rectangle<int>&) override { return ++*count, false; }
        void releaseResources() override {}
        std::shared_ptr<int> count;
    };
    auto count = std::make_shared<int> (0);
    // The component takes ownership of the hook, while the shared count stays valid for the caller
    // even after the component is gone. Installing the hook triggers a repaint itself, hence the
    // reset to 0 afterwards.
    component.setCachedComponentImage (new Counter (count));
    *count = 0;
    return count;
}

} // namespace vmui::test
