/*
 * Lets the editor tests operate a real editor and judge it by its state and its pixels. Parameters
 * are set through the processor, clicks reach the components as synthetic mouse events, and the
 * outcome is read from the components or from a snapshot at scale 1. The fixture's processor
 * outlives each window, so an editor can be closed and opened again on the same state. An editor
 * has to be open before anything is rendered.
 */
#include "EditorTestSupport.h"

#include "SyntheticMouse.h"

namespace vmcwm::test
{

// Destroys the old window before asking the processor for a new one, so two editors never coexist
// here. The ASSERT leaves only this function: on failure the caller goes on with an empty editor
// pointer.
void EditorFixture::openEditor()
{
    editor.reset();
    auto* created = dynamic_cast<VerimountClearweaverMasteringEditor*> (processor.createEditor());
    ASSERT_NE (created, nullptr);
    editor.reset (created);
}

// Searches depth first and returns the first match, or nullptr if there is none. With duplicate
// IDs the later ones stay hidden, and the parent itself is not tested.
juce::Component* EditorFixture::findDeep (juce::Component& parent, const juce::String& id)
{
    for (auto* child : parent.getChildren())
    {
        if (child->getComponentID() == id)
            return child;
        if (auto* found = findDeep (*child, id))
            return found;
    }
    return nullptr;
}

// Takes the value in the parameter's own units and converts it to the 0 to 1 range that JUCE
// expects. Listeners are notified, but no gesture is begun or ended.
void EditorFixture::setPlain (const juce::String& id, float value)
{
    auto* p = processor.parameters.getParameter (id);
    ASSERT_NE (p, nullptr) << id;
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

// The inverse of setPlain. The id has to name an existing parameter, as the pointer is used
// directly.
float EditorFixture::plain (const juce::String& id) const
{
    auto* p = processor.parameters.getParameter (id);
    return p->convertFrom0to1 (p->getValue());
}

juce::Image EditorFixture::render() const
{
    return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
}

::testing::AssertionResult sameColour (juce::Colour actual, juce::Colour expected, int tolerance)
{
    // The difference is taken as int, so it can be negative before abs. All four channels, alpha
    // included, must be within the tolerance.
    const auto near = [tolerance] (juce::uint8 a, juce::uint8 b) { return std::abs (int (a) - int (b)) <= tolerance; };
    if (near (actual.getAlpha(), expected.getAlpha()) && near (actual.getRed(), expected.getRed()) &&
        near (actual.getGreen(), expected.getGreen()) && near (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true);
}

int countColour (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int n = 0;
    // Clipping keeps the loops inside the image; an area wholly outside counts 0.
    const auto clipped = area.getIntersection (image.getBounds());
    for (int y = clipped.getY(); y < clipped.getBottom(); ++y)
        for (int x = clipped.getX(); x < clipped.getRight(); ++x)
            if (sameColour (image.getPixelAt (x, y), colour, tolerance))
                ++n;
    return n;
}

// Brightness is the largest of red, green and blue, so a pixel counts only if all three are below
// 0.45 * 255, that is at most 114. A strong red or yellow tone does not count, however dark it
// looks.
int countInk (const juce::Image& image, juce::Rectangle<int> area)
{
    int n = 0;
    const auto clipped = area.getIntersection (image.getBounds());
    for (int y = clipped.getY(); y < clipped.getBottom(); ++y)
        for (int x = clipped.getX(); x < clipped.getRight(); ++x)
            if (image.getPixelAt (x, y).getBrightness() < 0.45f)
                ++n;
    return n;
}

juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position)
{
    return vmcwm::test::syntheticMouseEvent (component, position, position, juce::ModifierKeys::leftButtonModifier);
}

void click (juce::Button& button)
{
    // The centre lies within the button, so the release also happens over it.
    const auto e = mouseEvent (button, button.getLocalBounds().getCentre().toFloat());
    // Through Component, where the handlers are public.
    auto& component = static_cast<juce::Component&> (button);
    component.mouseDown (e);
    // A JUCE button by default fires on release, and only after a press, so both events are needed
    // in this order.
    component.mouseUp (e);
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    // FileOutputStream appends to an existing file, which would leave the old image in front of
    // the new one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    // Nothing is written if the file could not be opened, and the result is then false.
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

} // namespace vmcwm::test
