#pragma once

#include <juce_core/juce_core.h>

namespace vmcwm::render
{

struct Options
{
    juce::StringArray inputs;
    juce::String output;     // -o: a directory or, for one input, a file
    juce::String preset;     // --preset NAME
    juce::StringArray sets;  // --set ID=VALUE, in order
    juce::String stateFile;  // --state FILE
    juce::String reportFile; // --report FILE.json
    juce::String plotFile;   // --plot FILE.png
    juce::String demoFile;   // --make-demo FILE.wav
    int jobs = 0;            // 0: one per core
    bool floatOutput = false;
    bool rateCheck = false;
    bool quiet = false;
    bool help = false, version = false, listPresets = false, listParameters = false;
};

struct CommandLineParse
{
    Options options;
    juce::String error; // empty when the arguments are usable
};

// Arguments after the program name. Options and inputs may come in any order; "--" ends the
// options; "--name=value" and "-jN" forms are accepted.
CommandLineParse parseCommandLine (const juce::StringArray& args);

juce::String helpText();

} // namespace vmcwm::render
