#pragma once

#include "RenderJob.h"

#include <cstdio>
#include <deque>

namespace vmcwm::render
{

// Progress bars on a terminal: one line per file being rendered and an overall line under them,
// redrawn in place. Draws nothing when disabled (stderr is not a terminal, or --quiet).
class ProgressDisplay
{
public:
    ProgressDisplay (std::FILE* stream, bool enabled);

    // `jobs[i]` renders `names[i]`.
    void update (const std::deque<JobProgress>& jobs, const juce::StringArray& names);
    // Clears the bars, leaving the terminal as it was.
    void finish();

    // "[#######.........]" of `width` characters between the brackets.
    static juce::String bar (double fraction, int width);

private:
    int terminalWidth() const;

    std::FILE* out;
    bool enabled;
    int linesDrawn = 0;
};

} // namespace vmcwm::render
