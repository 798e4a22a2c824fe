/*
 * Gathers a saved state, a factory preset and typed assignments into a processor setup and the
 * matching description for the report. The work is done on copies, and an unusable piece returns
 * its error before they are moved back, so the caller's two objects change together or not at all.
 * Repeated calls build on what those objects already hold.
 */
#include "Settings.h"

#include "PluginProcessor.h"
#include "StateFile.h"

namespace vmcwm::render
{

SettingsOutcome applySettingsRequest (const SettingsRequest& request, ProcessorSetup& setup,
                                      RunDescription& description)
{
    SettingsOutcome r;
    auto newSetup = setup;
    auto newDescription = description;
    if (request.stateFile != juce::File() || request.stateBytes.has_value())
    {
        // Bytes take precedence when both are given; the file is then not opened.
        const auto state = request.stateBytes ? parseState (*request.stateBytes) : loadStateFile (request.stateFile);
        if (! state.ok)
        {
            r.error = state.error;
            return r;
        }
        newSetup.hasState = true;
        newSetup.state = state.block;
        newDescription.stateFile =
            request.stateBytes ? juce::String ("(state bytes)") : request.stateFile.getFullPathName();
    }
    if (request.preset.isNotEmpty())
    {
        newSetup.presetIndex = findPreset (request.preset.toStdString());
        if (newSetup.presetIndex < 0)
        {
            r.error = "unknown preset \"" + request.preset + "\"; the factory presets are " + presetList();
            return r;
        }
        newDescription.presetName = presetName (newSetup.presetIndex);
    }
    const int presetParameter = paramIndex ("preset");
    for (const auto& text : request.sets)
    {
        const auto a = parseAssignment (text.toStdString());
        if (! a.ok)
        {
            r.error = a.error;
            return r;
        }
        if (! a.warning.empty())
            r.warnings.add (a.warning);
        // Choosing a preset writes it, as in the plug-in; later values then apply on top.
        if (a.assignment.index == presetParameter)
        {
            // A preset choice goes into presetIndex, not the assignments, so the last of several
            // wins, also over request.preset. A value of numFactoryPresets or more leaves the
            // index as it was, though the text is still listed in the description.
            if (static_cast<int> (a.assignment.plainValue) < numFactoryPresets)
            {
                newSetup.presetIndex = static_cast<int> (a.assignment.plainValue);
                newDescription.presetName = presetName (newSetup.presetIndex);
            }
        }
        else
            newSetup.assignments.push_back (a.assignment);
        newDescription.assignments.add (text);
    }
    setup = std::move (newSetup);
    description = std::move (newDescription);
    return r;
}

} // namespace vmcwm::render
