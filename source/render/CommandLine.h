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
    bool analyze = false;    // --analyze: report each file's grid, render nothing
    juce::String grid;       // --grid: "auto" or a grid's frequency ("344.53", "375", "86.13"); empty: as set
    bool repair = false;     // --repair: the grid's comb subtracted from the input, ahead of the chain
    bool repairAmountGiven = false;
    double repairAmountPercent = 100.0; // --repair-amount PERCENT
    bool normalize = false;             // --normalize LUFS
    double targetLufs = -14.0;
    bool truePeakGiven = false; // --true-peak dBTP (-1 when normalising without it)
    double ceilingDbtp = -1.0;
    bool album = false; // one gain for every file, from the album's loudness
    bool dither = true; // --dither on|off: TPDF dither on integer output
    bool floatOutput = false;
    juce::String outputFormat; // --format wav|flac|aiff; empty: the input's (24-bit WAV for compressed input)
    int outputBits = 0;        // --bits 16|24; 0: the smallest depth that holds the input
    bool tags = true;          // --no-tags: write no tags or cover art
    bool skipExisting = false; // --skip-existing: an input whose output exists is skipped
    bool dryRun = false;       // --dry-run: print (and with --report write) the plan; nothing rendered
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
