// clearweaver-render: the plug-in's processor run offline over audio files. See --help.

#include "CommandLine.h"
#include "DemoClip.h"
#include "OutputFile.h"
#include "ParameterText.h"
#include "Plot.h"
#include "PluginProcessor.h"
#include "Progress.h"
#include "RenderJob.h"
#include "Report.h"
#include "StateFile.h"

#include <juce_events/juce_events.h>

#include <unistd.h>

#include <csignal>
#include <iostream>
#include <thread>

using namespace vmcwm::render;

namespace
{
constexpr int exitRenderFailed = 1, exitUsage = 2, exitInterrupted = 130;

std::atomic<bool> interrupted { false };
static_assert (std::atomic<bool>::is_always_lock_free);

extern "C" void onSignal (int) { interrupted.store (true); }

void error (const juce::String& message) { std::cerr << "clearweaver-render: error: " << message << std::endl; }
void warning (const juce::String& message) { std::cerr << "clearweaver-render: warning: " << message << std::endl; }

// 0 for the 44.1 kHz family, 1 for the 48 kHz family, -1 for neither.
int rateFamily (double rate)
{
    const auto r = static_cast<long long> (std::llround (rate));
    if (static_cast<double> (r) != rate)
        return -1;
    if (r % 11025 == 0)
        return 0;
    if (r % 8000 == 0)
        return 1;
    return -1;
}

int rateCheck (const std::vector<InputFile>& inputs, int gridChoice)
{
    const auto& grid = vmcwm::parameterTable[static_cast<std::size_t> (vmcwm::paramIndex ("gridF0"))];
    const int gridFamily = gridChoice == 1 ? 1 : 0;
    const char* const familyNames[] = { "44.1 kHz", "48 kHz" };
    int status = 0;
    for (const auto& in : inputs)
    {
        if (in.error.isNotEmpty())
        {
            error (in.error);
            status = exitRenderFailed;
            continue;
        }
        const int family = rateFamily (in.sampleRate);
        std::cout << in.file.getFullPathName() << ": " << in.sampleRate << " Hz, grid "
                  << grid.choices[static_cast<std::size_t> (gridChoice)];
        if (family == gridFamily)
            std::cout << ": ok\n";
        else
        {
            status = exitRenderFailed;
            if (family < 0)
                std::cout << ": the rate belongs to neither the 44.1 kHz nor the 48 kHz family\n";
            else
                std::cout << ": the rate is of the " << familyNames[family] << " family and the grid of the "
                          << familyNames[gridFamily] << " family (--set gridF0=" << (family == 1 ? "375" : "344.53")
                          << " matches the rate)\n";
        }
    }
    return status;
}

int run (const juce::StringArray& args)
{
    const auto parsed = parseCommandLine (args);
    const auto& options = parsed.options;
    if (parsed.error.isNotEmpty())
    {
        error (parsed.error);
        return exitUsage;
    }
    if (options.help)
    {
        std::cout << helpText();
        return 0;
    }
    if (options.version)
    {
        std::cout << "clearweaver-render " << JucePlugin_VersionString << "\n";
        return 0;
    }
    if (options.listPresets || options.listParameters)
    {
        if (options.listPresets)
            for (int i = 0; i < vmcwm::numFactoryPresets; ++i)
                std::cout << vmcwm::presetName (i) << "\n";
        if (options.listParameters)
            for (const auto& line : describeParameters())
                std::cout << line << "\n";
        return 0;
    }

    if (options.demoFile.isNotEmpty())
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (options.demoFile);
        juce::String problem;
        if (! writeDemoClip (file, 6.0, problem))
        {
            error (problem);
            return exitRenderFailed;
        }
        if (! options.quiet)
            std::cout << "demo clip: " << file.getFullPathName() << "\n";
        return 0;
    }

    // The processor's set-up: every piece checked before any file is touched.
    ProcessorSetup setup;
    RunDescription description;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (options.stateFile.isNotEmpty())
    {
        auto state = loadStateFile (cwd.getChildFile (options.stateFile));
        if (! state.ok)
        {
            error (state.error);
            return exitUsage;
        }
        setup.hasState = true;
        setup.state = state.block;
        description.stateFile = cwd.getChildFile (options.stateFile).getFullPathName();
    }
    if (options.preset.isNotEmpty())
    {
        setup.presetIndex = findPreset (options.preset.toStdString());
        if (setup.presetIndex < 0)
        {
            error ("unknown preset \"" + options.preset + "\"; the factory presets are " + presetList());
            return exitUsage;
        }
        description.presetName = vmcwm::presetName (setup.presetIndex);
    }
    const int presetParameter = vmcwm::paramIndex ("preset");
    for (const auto& text : options.sets)
    {
        const auto a = parseAssignment (text.toStdString());
        if (! a.ok)
        {
            error (a.error);
            return exitUsage;
        }
        if (! a.warning.empty())
            warning (a.warning);
        // Choosing a preset writes it, as in the plug-in; later --set values then apply on top.
        if (a.assignment.index == presetParameter)
        {
            if (static_cast<int> (a.assignment.plainValue) < vmcwm::numFactoryPresets)
            {
                setup.presetIndex = static_cast<int> (a.assignment.plainValue);
                description.presetName = vmcwm::presetName (setup.presetIndex);
            }
        }
        else
            setup.assignments.push_back (a.assignment);
        description.assignments.add (text);
    }

    int gridChoice = 0;
    {
        VerimountClearweaverMasteringProcessor reference;
        configureProcessor (reference, setup);
        for (int i = 0; i < vmcwm::numParameters; ++i)
        {
            const auto& p = vmcwm::parameterTable[static_cast<std::size_t> (i)];
            const float raw = reference.parameters.getRawParameterValue (p.id)->load();
            description.parameterValues.add (juce::String (p.id) + "=" + formatPlainValue (i, raw));
            if (juce::String (p.id) == "gridF0")
                gridChoice = static_cast<int> (raw);
        }
    }

    std::vector<InputFile> inputs;
    for (const auto& name : options.inputs)
        inputs.push_back (openInput (cwd.getChildFile (name)));

    if (options.rateCheck)
        return rateCheck (inputs, gridChoice);

    int status = 0;
    std::vector<InputFile> usable;
    for (auto& in : inputs)
    {
        if (in.error.isNotEmpty())
        {
            error (in.error);
            status = exitRenderFailed;
        }
        else
            usable.push_back (std::move (in));
    }
    if (usable.empty())
        return status;

    const auto plan = planOutputs (usable, options.output, options.floatOutput);
    if (plan.error.isNotEmpty())
    {
        error (plan.error);
        return exitUsage;
    }
    const auto reportFile = options.reportFile.isNotEmpty() ? cwd.getChildFile (options.reportFile) : juce::File();
    const auto plotFile = options.plotFile.isNotEmpty() ? cwd.getChildFile (options.plotFile) : juce::File();
    for (const auto& in : usable)
        for (const auto& extra : { reportFile, plotFile })
            if (extra != juce::File() && extra == in.file)
            {
                error (extra.getFullPathName() + " is an input; the report and the plot never overwrite one");
                return exitUsage;
            }

    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);

    // The jobs: each owns its processor; workers take the next file until none is left.
    const std::size_t count = usable.size();
    std::deque<JobProgress> progress (count);
    std::vector<FileReport> reports (count);
    std::atomic<std::size_t> next { 0 };
    const int cores = juce::jmax (1, static_cast<int> (std::thread::hardware_concurrency()));
    const auto workers =
        static_cast<std::size_t> (juce::jmin (options.jobs > 0 ? options.jobs : cores, static_cast<int> (count)));
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w)
        threads.emplace_back (
            [&]
            {
                for (auto i = next++; i < count; i = next++)
                {
                    if (interrupted.load())
                    {
                        reports[i].error = usable[i].file.getFullPathName() + ": interrupted";
                        progress[i].finished = true;
                        continue;
                    }
                    reports[i] = renderFile (usable[i], plan.outputs[i], setup, progress[i], interrupted);
                }
            });

    juce::StringArray names;
    for (const auto& in : usable)
        names.add (in.file.getFileName());
    ProgressDisplay display (stderr, ! options.quiet && ::isatty (STDERR_FILENO) != 0);
    for (;;)
    {
        bool allDone = true;
        for (const auto& p : progress)
            allDone = allDone && p.finished.load();
        display.update (progress, names);
        if (allDone)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    for (auto& t : threads)
        t.join();
    display.finish();

    std::vector<juce::File> plots (count);
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto& r = reports[i];
        if (! r.ok)
        {
            error (r.error);
            status = exitRenderFailed;
            continue;
        }
        if (plotFile != juce::File())
        {
            plots[i] = plotPathFor (plotFile, r.input, count > 1);
            juce::String problem;
            if (! writePlot (r, plots[i], problem))
            {
                error (problem);
                plots[i] = juce::File();
                status = exitRenderFailed;
            }
        }
        if (! options.quiet)
            std::cout << summaryText (r)
                      << (plots[i] != juce::File() ? "  plot    " + plots[i].getFullPathName() + "\n" : juce::String());
    }

    if (reportFile != juce::File())
    {
        juce::String problem;
        if (writeFileAtomically (reportFile, reportJson (description, reports, plots), problem))
        {
            if (! options.quiet)
                std::cout << "report: " << reportFile.getFullPathName() << "\n";
        }
        else
        {
            error (problem);
            status = exitRenderFailed;
        }
    }
    std::cout.flush();
    return interrupted.load() ? exitInterrupted : status;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    return run (args);
}
