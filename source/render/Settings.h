#pragma once

#include "RenderJob.h"
#include "Report.h"

namespace vmcwm::render
{

// The processor's settings as a user names them: a saved state (a file, or its bytes), a factory
// preset, parameters as "ID=VALUE", applied in that order as in the plug-in.
struct SettingsRequest
{
    juce::File stateFile;                        // none: no state file
    std::optional<juce::MemoryBlock> stateBytes; // a state already read (instead of a file)
    juce::String preset;
    juce::StringArray sets;
};

struct SettingsOutcome
{
    juce::String error; // empty when every piece is usable
    juce::StringArray warnings;
};

// Checks each piece and extends `setup` and `description` by it; nothing is applied when a piece
// is unusable.
SettingsOutcome applySettingsRequest (const SettingsRequest& request, ProcessorSetup& setup,
                                      RunDescription& description);

} // namespace vmcwm::render
