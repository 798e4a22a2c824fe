#pragma once

// The one reader of saved states, for the plug-in's setStateInformation and for the offline
// renderer's state files. Everything is checked before anything is applied: a state that is
// refused leaves the plug-in exactly as it was.

#include "ABSlots.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstddef>
#include <vector>

namespace vmcwm
{

// A state decoded in full; applying it cannot fail.
struct SavedState
{
    // The PARAMETERS tree without its AB element. Values that are not finite are removed (the
    // parameter takes its default); those of known parameters are clamped to their range.
    juce::ValueTree parameters;
    bool uiExpanded = false;
    bool hasSlots = false; // without an AB element, A is active and B unused
    juce::int32 activeSlot = 0;
    std::array<bool, 2> slotGiven { false, false }; // a slot the AB element leaves out keeps its contents
    std::array<bool, 2> slotValid { false, false };
    std::array<std::vector<SlotEntry>, 2> slots;
};

struct StateReading
{
    bool ok = false;
    juce::String error; // why the state was refused
    SavedState state;
};

// The plug-in's own block, as getStateInformation writes it: "VC2!", little-endian length, XML,
// zero byte. A length past the end of the data reads the text that is there, as JUCE's reader
// always has; `refuseCutBlock` refuses such a block instead.
StateReading readStateBlock (const void* data, std::size_t size, bool refuseCutBlock = false);

// A state in any form a user can hold one: the block (also with the VST3 wrapper's trailer after
// it), a VST3 preset file (.vstpreset) whose component state is the block, or the block's XML text.
// A preset's chunk is unwrapped once, never followed further. `block` receives the plug-in's block
// for setStateInformation.
StateReading readStateAnyForm (const void* data, std::size_t size, juce::MemoryBlock& block);

} // namespace vmcwm
