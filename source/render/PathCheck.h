#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace vmcwm::render
{

// A path the run reads or writes, with what it is to the user ("the input", "the report").
struct RolePath
{
    juce::File file;
    juce::String role;
};

// Whether two paths name one file: the same device and inode when both exist, else the same
// absolute path once the parent directories' symbolic links are resolved.
bool sameFile (const juce::File& a, const juce::File& b);

// The first write that would replace a path named on the command line (readable or not) or
// another write of the same run, as a message; empty when every write has a file of its own.
juce::String findClash (const std::vector<RolePath>& writes, const std::vector<RolePath>& named);

} // namespace vmcwm::render
