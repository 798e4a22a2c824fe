#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <ostream>

namespace vmcwm::render
{

// Where a run prints, what stops it, and what it hands back besides its exit status.
struct RunnerIO
{
    std::ostream& out; // summaries, the plan, --analyze's text
    std::ostream& err; // errors and warnings, one line each
    const std::atomic<bool>& cancel;
    std::function<void()> beforeWriting; // called once, just before the first file is written
    bool progressOnTerminal = true;      // progress bars on stderr when it is a terminal
    juce::String* reportJson = nullptr;  // when set: the run's JSON report, as --report writes it
};

inline constexpr int exitRenderFailed = 1, exitUsage = 2, exitInterrupted = 130;

// The renderer over its arguments (without the program's name); the exit status. Runs on several
// threads at once keep apart, each with its own console.
int runRenderer (const juce::StringArray& args, RunnerIO& io);

} // namespace vmcwm::render
