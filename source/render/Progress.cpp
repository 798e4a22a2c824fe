/*
 * Redraws a block of progress bars in place with terminal escape sequences. An update reads the
 * jobs' atomic counters, builds the lines, moves the cursor back over the previous block and
 * prints the new one. The number of lines drawn last time is the state that ties updates and the
 * final clearing together, so other output to the same terminal in between would upset the cursor
 * position.
 */
#include "Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace vmcwm::render
{

ProgressDisplay::ProgressDisplay (std::FILE* stream, bool isEnabled) : out (stream), enabled (isEnabled) {}

juce::String ProgressDisplay::bar (double fraction, int width)
{
    const int filled = juce::jlimit (0, width, static_cast<int> (fraction * width));
    return "[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString (".", width - filled) + "]";
}

int ProgressDisplay::terminalWidth() const
{
    winsize size {};
    // Widths of 20 or less, including a reported 0, fall back to 80.
    if (::ioctl (::fileno (out), TIOCGWINSZ, &size) == 0 && size.ws_col > 20)
        return size.ws_col;
    return 80;
}

void ProgressDisplay::update (const std::deque<JobProgress>& jobs, const juce::StringArray& names)
{
    if (! enabled)
        return;

    // One column is left free so that a full line cannot wrap: a wrapped line would take two rows
    // and break the cursor count.
    const int columns = terminalWidth() - 1;
    juce::StringArray lines;
    double done = 0.0;
    int finished = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i)
    {
        const auto total = static_cast<double> (jobs[i].framesTotal.load());
        const double fraction = total > 0.0 ? static_cast<double> (jobs[i].framesDone.load()) / total : 0.0;
        if (jobs[i].finished.load())
        {
            // A finished job counts as a whole file whatever its frame counter says, so one that
            // stopped early does not hold the total below 100%.
            ++finished;
            done += 1.0;
            continue;
        }
        done += fraction;
        if (jobs[i].running.load())
        {
            const int pct = static_cast<int> (fraction * 100.0);
            auto name = names[static_cast<int> (i)];
            const int nameWidth = juce::jmax (8, columns - 30);
            if (name.length() > nameWidth)
                name = name.substring (0, nameWidth - 3) + "...";
            lines.add ("  " + bar (fraction, 20) + juce::String (pct).paddedLeft (' ', 4) + "%  " + name);
        }
    }
    const double overall = jobs.empty() ? 1.0 : done / static_cast<double> (jobs.size());
    lines.add (bar (overall, 30) + juce::String (static_cast<int> (overall * 100.0)).paddedLeft (' ', 4) + "%  "
               + juce::String (finished) + "/" + juce::String (static_cast<int> (jobs.size())) + " files");

    juce::String text;
    // The last line ends without a newline, so the cursor still stands on it: after three lines it
    // has to go up two.
    if (linesDrawn > 1)
        text << "\x1b[" << (linesDrawn - 1) << "A"; // back to the first line drawn last time
    text << "\r\x1b[J";                             // and clear everything below
    for (int i = 0; i < lines.size(); ++i)
        text << lines[i].substring (0, columns) << (i + 1 < lines.size() ? "\n" : "");
    std::fputs (text.toRawUTF8(), out);
    std::fflush (out);
    linesDrawn = lines.size();
}

void ProgressDisplay::finish()
{
    if (! enabled || linesDrawn == 0)
        return;
    juce::String text;
    if (linesDrawn > 1)
        text << "\x1b[" << (linesDrawn - 1) << "A";
    text << "\r\x1b[J";
    std::fputs (text.toRawUTF8(), out);
    std::fflush (out);
    linesDrawn = 0;
}

} // namespace vmcwm::render
