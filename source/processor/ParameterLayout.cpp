#include "ParameterLayout.h"

#include "ParameterTable.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <type_traits>

namespace vmcwm
{

namespace
{
    // Unit label plus a value-to-text function: the number with `decimals` places (0 gives
    // the default formatting, whole numbers without a point), then " label" if there is one.
    juce::AudioParameterFloatAttributes numberAttributes (juce::String label, int decimals)
    {
        // The lambda captures by value because the parameter calls it after this function has
        // returned.
        return juce::AudioParameterFloatAttributes().withLabel (label).withStringFromValueFunction (
            [label, decimals] (float value, int)
            {
                juce::String text (value, decimals);
                return label.isEmpty() ? text : text + " " + label;
            });
    }

    // A centre above zero must lie strictly between start and end for the logarithms to give a
    // usable skew. For 4500 to 10000 with centre 7000, 2500 / 5500 is about 0.455 and the skew
    // about 0.88.
    juce::NormalisableRange<float> rangeOf (const ParamDef& p)
    {
        // Skew that puts `centre` at mid-travel: ln 0.5 / ln((centre - start) / (end - start)).
        const float skew =
            p.centre > 0.0f ? std::log (0.5f) / std::log ((p.centre - p.start) / (p.end - p.start)) : 1.0f;
        return { p.start, p.end, p.interval, skew, false };
    }

    // JUCE's float and choice parameters hold the plain value of a step and report that step's
    // normalised position, while a VST3 host keeps the normalised value it sent (a choice at 0.13 of
    // its travel): the two would part at the first state round trip. This one reports the value as
    // it was last set, as long as the step it holds is that value's step; the plain value (the tree,
    // the engine, the editor) is the step, as before. Every setter goes through
    // setValueNotifyingHost, so the parameter hears the value as one of its own listeners.
    template <typename Base> class KeepsValueAsSet final : public Base, private juce::AudioProcessorParameter::Listener
    {
    public:
        template <typename... Args> explicit KeepsValueAsSet (Args&&... args) : Base (std::forward<Args> (args)...)
        {
            Base::addListener (this);
        }

        ~KeepsValueAsSet() override { Base::removeListener (this); }

        float getValue() const override
        {
            const float set = asSet.load (std::memory_order_relaxed);
            return std::isfinite (set) && Base::convertFrom0to1 (set) == heldPlain()
                       ? set
                       : Base::convertTo0to1 (heldPlain());
        }

    private:
        float heldPlain() const noexcept
        {
            if constexpr (std::is_same_v<Base, juce::AudioParameterChoice>)
                return static_cast<float> (Base::getIndex());
            else
                return Base::get();
        }

        void parameterValueChanged (int, float newValue) override
        {
            asSet.store (juce::jlimit (0.0f, 1.0f, newValue), std::memory_order_relaxed);
        }

        void parameterGestureChanged (int, bool) override {}

        std::atomic<float> asSet { std::numeric_limits<float>::quiet_NaN() }; // NaN: the default, never set
    };

    std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParamDef& p)
    {
        const juce::ParameterID id { p.id, p.version };

        switch (p.kind)
        {
        case ParamKind::Bool: // JUCE's switch keeps the value as set already
            return std::make_unique<juce::AudioParameterBool> (id, p.name, p.defaultValue > 0.5f);

        case ParamKind::Choice:
        {
            juce::StringArray entries;
            for (int i = 0; i < p.numChoices; ++i)
                entries.add (p.choices[static_cast<std::size_t> (i)]);
            return std::make_unique<KeepsValueAsSet<juce::AudioParameterChoice>> (id, p.name, entries,
                                                                                  static_cast<int> (p.defaultValue));
        }

        case ParamKind::Float:
            break;
        }

        return std::make_unique<KeepsValueAsSet<juce::AudioParameterFloat>> (id, p.name, rangeOf (p), p.defaultValue,
                                                                             numberAttributes (p.label, p.decimals));
    }
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& p : parameterTable)
        layout.add (makeParameter (p));

    return layout;
}

juce::StringArray presetNames()
{
    juce::StringArray names;
    // The bound is inclusive: index 4 is past the factory presets and yields "Custom".
    for (int i = 0; i <= numFactoryPresets; ++i)
        names.add (presetName (i));
    return names;
}

} // namespace vmcwm
