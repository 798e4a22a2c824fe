#pragma once

#include "RenderJob.h"

namespace vmcwm::render
{

// What was asked of the processor, for the report's head.
struct RunDescription
{
    juce::String stateFile;
    juce::String presetName;
    juce::StringArray assignments;     // as typed
    juce::StringArray parameterValues; // "ID=VALUE" of every parameter after the set-up, as displayed
};

// An album run's loudness finishing: one gain for every file.
struct AlbumReport
{
    bool active = false;
    int files = 0;
    double targetLufs = 0.0, ceilingDbtp = 0.0, gainDb = 0.0;
    LoudnessFigures before, after; // the chain's outputs, the written files: as one programme
    double limiterMaxReductionDb = 0.0, limiterSeconds = 0.0; // the most on any file, the time over all
    juce::String note;
};

// The whole run as JSON: the set-up, then one object per input (failed ones with their error),
// then the album's figures (when `album` is given).
juce::String reportJson (const RunDescription& run, const std::vector<FileReport>& files,
                         const std::vector<juce::File>& plots, const AlbumReport* album = nullptr);

// A few lines a person reads after a render.
juce::String summaryText (const FileReport& file);
juce::String albumText (const AlbumReport& album);

// "comb 86.13 Hz: 12.3 dB before, 2.1 dB after" (or why there is none), for the summary and the plot.
juce::String combText (const FileReport& file);
// The repair's line of the summary: the comb before and after it, and the energy it took out.
juce::String repairText (const RepairReport& repair);

// --analyze: one file's grid.
struct AnalysisReport
{
    bool ok = false;
    juce::String error;
    juce::File input;
    double sampleRate = 0.0, durationSeconds = 0.0;
    analysis::GridAnalysisResult grid;
};
juce::String analysisText (const AnalysisReport& file);
juce::String analysisJson (const std::vector<AnalysisReport>& files);
// One grid analysis as the JSON object of --analyze's entries: detected_grid, grid_scores, gridRunnerUp,
// gridMarginDb and gridNote.
juce::String gridAnalysisJson (const analysis::GridAnalysisResult& grid);

} // namespace vmcwm::render
