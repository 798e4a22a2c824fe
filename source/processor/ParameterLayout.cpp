/*
 * Turns the rows of parameterTable into JUCE parameter objects for the processor's value tree.
 * createParameterLayout hands each row to makeParameter, which picks the JUCE class by kind; float
 * rows also pass through rangeOf for their skew and numberAttributes for their text. presetNames
 * draws on the same table through presetName.
 */
#include "ParameterLayout.h"

#include "ParameterTable.h"

#include <cmath>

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

    std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParamDef& p)
    {
        const juce::ParameterID id { p.id, p.version };

        switch (p.kind)
        {
        case ParamKind::Bool:
            return std::make_unique<juce::AudioParameterBool> (id, p.name, p.defaultValue > 0.5f);

        case ParamKind::Choice:
        {
            juce::StringArray entries;
            // Stops at numChoices, since the unused slots of the fixed-size array hold null
            // pointers.
            for (int i = 0; i < p.numChoices; ++i)
                entries.add (p.choices[static_cast<std::size_t> (i)]);
            return std::make_unique<juce::AudioParameterChoice> (id, p.name, entries,
                                                                 static_cast<int> (p.defaultValue));
        }

        case ParamKind::Float:
            break;
        }

        return std::make_unique<juce::AudioParameterFloat> (id, p.name, rangeOf (p), p.defaultValue,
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
