#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vmui
{

// The kit's only colours: warm paper, near-black ink, and the product's accent.
struct Palette
{
    static inline const juce::Colour paper { 0xfff2eee2 };
    static inline const juce::Colour ink { 0xff23211e };
    static inline const juce::Colour inkSoft { 0xff3d3a35 };
    static inline const juce::Colour rule { 0xffcfcbc2 };
    static inline const juce::Colour ochre { 0xffc8a049 };
};

} // namespace vmui
