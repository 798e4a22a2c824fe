#pragma once

#include <juce_core/juce_core.h>

namespace vmcwm::render
{

struct StateLoad
{
    bool ok = false;
    juce::MemoryBlock block; // as getStateInformation writes it
    juce::String error;
};

// A saved plug-in state in any of the forms a user can get hold of: the block itself (as the
// plug-in writes it, with or without the VST3 wrapper's trailer), a VST3 preset file (.vstpreset)
// holding it as its component state, or the state's XML text. Read by the plug-in's own state
// reader (StateReader.h), so whatever loads here loads in the plug-in; files past its size limit
// are refused without being read in full.
StateLoad loadStateFile (const juce::File& file);

// The same, from bytes already read.
StateLoad parseState (const juce::MemoryBlock& bytes);

} // namespace vmcwm::render
