// clearweaver-render: the plug-in's processor run offline over audio files. See --help.

#include "CommandLine.h"
#include "DemoClip.h"
#include "OutputFile.h"
#include "ParameterText.h"
#include "PathCheck.h"
#include "Plot.h"
#include "PluginProcessor.h"
#include "Progress.h"
#include "RenderJob.h"
#include "Report.h"
#include "StateFile.h"

#include <juce_events/juce_events.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <thread>

using namespace vmcwm::render;

namespace
{
constexpr int exitRenderFailed = 1, exitUsage = 2, exitInterrupted = 130;

std::atomic<bool> interrupted { false };
static_assert (std::atomic<bool>::is_always_lock_free);

extern "C" void onSignal (int) { interrupted.store (true); }

// Printable ASCII as it is, every other byte as \xHH.
juce::String escapedBytes (const char* text)
{
    juce::String s;
    for (auto* p = reinterpret_cast<const unsigned char*> (text); *p != 0; ++p)
        s << (*p >= 32 && *p < 127 ? juce::String::charToString (static_cast<juce::juce_wchar> (*p))
                                   : "\\x" + juce::String::toHexString (static_cast<int> (*p)).paddedLeft ('0', 2));
    return s;
}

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

// Runs work(j) for every j < count on up to `jobsOption` threads (0: one per core), drawing the
// progress of `progress` meanwhile.
void runJobs (std::size_t count, int jobsOption, const std::deque<JobProgress>& progress,
              const juce::StringArray& names, bool showProgress, const std::function<void (std::size_t)>& work)
{
    if (count == 0)
        return;
    std::atomic<std::size_t> next { 0 }, done { 0 };
    const int cores = juce::jmax (1, static_cast<int> (std::thread::hardware_concurrency()));
    const auto workers =
        static_cast<std::size_t> (juce::jmin (jobsOption > 0 ? jobsOption : cores, static_cast<int> (count)));
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w)
        threads.emplace_back (
            [&]
            {
                for (auto j = next++; j < count; j = next++)
                {
                    work (j);
                    ++done;
                }
            });
    ProgressDisplay display (stderr, showProgress);
    while (done.load() < count)
    {
        display.update (progress, names);
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    for (auto& t : threads)
        t.join();
    display.finish();
}

// --analyze: each input's grid, printed and (with --report) written as JSON; nothing rendered.
int analyzeOnly (std::vector<InputFile>& inputs, const Options& options)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto reportFile = options.reportFile.isNotEmpty() ? cwd.getChildFile (options.reportFile) : juce::File();
    std::unique_ptr<OutputFile> reportOut;
    if (reportFile != juce::File())
    {
        std::vector<RolePath> named;
        for (const auto& in : inputs)
            named.push_back ({ in.file, "the input" });
        if (const auto clash = findClash ({ { reportFile, "the report" } }, named); clash.isNotEmpty())
        {
            error (clash);
            return exitUsage;
        }
        juce::String problem;
        if ((reportOut = OutputFile::create (reportFile, problem)) == nullptr)
        {
            error (problem);
            return exitUsage;
        }
    }

    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);

    std::vector<AnalysisReport> results (inputs.size());
    std::deque<JobProgress> progress (inputs.size());
    juce::StringArray names;
    for (std::size_t i = 0; i < inputs.size(); ++i)
    {
        names.add (inputs[i].file.getFileName());
        progress[i].framesTotal = std::max<juce::int64> (inputs[i].lengthInSamples, 1);
    }
    runJobs (inputs.size(), options.jobs, progress, names, ! options.quiet && ::isatty (STDERR_FILENO) != 0,
             [&] (std::size_t i)
             {
                 auto& in = inputs[i];
                 auto& r = results[i];
                 r.input = in.file;
                 r.sampleRate = in.sampleRate;
                 r.durationSeconds =
                     in.sampleRate > 0.0 ? static_cast<double> (in.lengthInSamples) / in.sampleRate : 0.0;
                 progress[i].running = true;
                 if (in.error.isNotEmpty())
                     r.error = in.error;
                 else
                 {
                     juce::String problem;
                     r.grid = analyseInput (in, progress[i], 0, interrupted, problem);
                     if (problem.isNotEmpty())
                         r.error = in.file.getFullPathName() + ": " + problem;
                     else
                         r.ok = true;
                 }
                 progress[i].running = false;
                 progress[i].finished = true;
             });

    int status = 0;
    for (const auto& r : results)
    {
        if (! r.ok)
        {
            error (r.error);
            status = exitRenderFailed;
        }
        else if (! options.quiet)
            std::cout << analysisText (r);
    }
    if (interrupted.load())
        return exitInterrupted; // the old report, if any, stays
    if (reportOut != nullptr)
    {
        const auto json = analysisJson (results);
        const char* utf8 = json.toRawUTF8();
        reportOut->write (utf8, std::strlen (utf8));
        juce::String problem;
        if (! reportOut->commit (problem))
        {
            error (problem);
            status = exitRenderFailed;
        }
        else if (! options.quiet)
            std::cout << "report: " << reportFile.getFullPathName() << "\n";
    }
    std::cout.flush();
    return status;
}

// The one gain that brings a file to the target loudness. Where that gain takes the true peak over
// the ceiling the limiter takes some loudness back, so the gain is found by trial renders of the
// chain through the limiter (secant steps, a few at most). An error, or empty.
juce::String findFileGain (InputFile& in, const ProcessorSetup& setup, const LoudnessFigures& chain,
                           const Options& options, JobProgress& progress, juce::int64& done, double& gain,
                           juce::String& note)
{
    gain = 0.0;
    if (! std::isfinite (chain.integratedLufs))
    {
        note = "silent (no measurable loudness): no gain applied";
        return {};
    }
    gain = options.targetLufs - chain.integratedLufs;
    if (! (chain.truePeakDbtp + gain > options.ceilingDbtp))
        return {}; // the limiter will not act: the gain alone lands on the target

    constexpr int maxTrials = 5;
    constexpr double tolerance = 0.02; // LU
    const auto pass = static_cast<juce::int64> (vmcwm::RestorationEngine::latencySamples) + in.lengthInSamples;
    double previousGain = 0.0, previousLufs = 0.0, lufs = 0.0;
    double bestGain = gain, bestLufs = -HUGE_VAL;
    const double firstGain = gain;
    for (int trial = 0; trial < maxTrials; ++trial)
    {
        progress.framesTotal += pass;
        Finishing f;
        f.active = true;
        f.gainDb = gain;
        f.ceilingDbtp = options.ceilingDbtp;
        const auto m = measureChain (in, setup, &f, progress, done, interrupted);
        done += pass;
        if (m.error.isNotEmpty())
            return m.error;
        lufs = m.figures.integratedLufs;
        if (std::abs (lufs - options.targetLufs) <= tolerance)
            return {};
        if (std::abs (lufs - options.targetLufs) < std::abs (bestLufs - options.targetLufs))
        {
            bestGain = gain;
            bestLufs = lufs;
        }
        // Loudness grows more slowly than the gain where the limiter works: a secant step after the
        // first plain one.
        double next = gain + (options.targetLufs - lufs);
        if (trial > 0 && std::abs (lufs - previousLufs) > 1.0e-6)
            next = gain + (options.targetLufs - lufs) * (gain - previousGain) / (lufs - previousLufs);
        previousGain = gain;
        previousLufs = lufs;
        gain = std::clamp (next, firstGain - 1.0, firstGain + 24.0);
    }
    gain = bestGain;
    note = "the limiter holds the ceiling at the cost of loudness: " + juce::String (bestLufs, 2) + " LUFS reached";
    return {};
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
        if (FileFormat format; ! formatForExtension (file, format))
        {
            error ("--make-demo " + file.getFullPathName() + ": the extension names no format (.wav, .aiff, .flac)");
            return exitUsage;
        }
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

    // --grid with a frequency is that grid, switched on; --grid auto decides per file, later.
    const bool autoGrid = options.grid == "auto";
    if (options.grid.isNotEmpty() && ! autoGrid)
    {
        for (int c = 0; c < static_cast<int> (vmcwm::analysis::gridCandidates.size()); ++c)
            if (juce::String (vmcwm::analysis::gridCandidates[static_cast<std::size_t> (c)].name)
                    .startsWith (options.grid + " "))
                setup.assignments.push_back ({ vmcwm::paramIndex ("gridF0"), static_cast<float> (c) });
        description.assignments.add ("gridF0=" + options.grid);
        if (! setsGridOn (setup))
        {
            setup.assignments.push_back ({ vmcwm::paramIndex ("gridOn"), 1.0f });
            description.assignments.add ("gridOn=1");
        }
    }

    int gridChoice = 0;
    bool gridOnSetting = true;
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
            if (juce::String (p.id) == "gridOn")
                gridOnSetting = raw >= 0.5f;
        }
    }

    // --repair takes out the grid the settings name, or with --grid auto the one each file carries.
    if (options.repair)
    {
        setup.repair.requested = true;
        setup.repair.amount = options.repairAmountPercent / 100.0;
        setup.repair.candidate = autoGrid ? vmcwm::analysis::noGrid : gridChoice;
        if (! (setup.repair.amount > 0.0))
            setup.repair.note = "repair amount 0: passes unrepaired";
    }

    std::vector<InputFile> inputs;
    for (const auto& name : options.inputs)
        inputs.push_back (openInput (cwd.getChildFile (name)));

    if (options.rateCheck)
        return rateCheck (inputs, gridChoice);
    if (options.analyze)
        return analyzeOnly (inputs, options);

    // Every path named on the command line, whether it opened or not: nothing the run writes may
    // replace one of them.
    std::vector<RolePath> named;
    for (const auto& in : inputs)
        named.push_back ({ in.file, "the input" });
    if (options.stateFile.isNotEmpty())
        named.push_back ({ cwd.getChildFile (options.stateFile), "the state file" });

    int status = 0;
    std::vector<InputFile> usable;
    std::vector<FileReport> unopened (inputs.size()); // the report's entries of inputs that did not open
    std::vector<int> usableIndex (inputs.size(), -1);
    for (std::size_t n = 0; n < inputs.size(); ++n)
    {
        auto& in = inputs[n];
        unopened[n].input = in.file;
        unopened[n].error = in.error;
        if (in.error.isNotEmpty())
        {
            error (in.error);
            status = exitRenderFailed;
        }
        else
        {
            usableIndex[n] = static_cast<int> (usable.size());
            if (in.note.isNotEmpty())
                warning (in.file.getFullPathName() + ": " + in.note);
            usable.push_back (std::move (in));
        }
    }

    const auto plan = planOutputs (usable, options.output, options.floatOutput);
    if (plan.error.isNotEmpty())
    {
        error (plan.error);
        return exitUsage;
    }
    const auto reportFile = options.reportFile.isNotEmpty() ? cwd.getChildFile (options.reportFile) : juce::File();
    const auto plotFile = options.plotFile.isNotEmpty() ? cwd.getChildFile (options.plotFile) : juce::File();
    std::vector<RolePath> writes;
    std::vector<juce::File> plots (usable.size());
    for (std::size_t i = 0; i < usable.size(); ++i)
    {
        writes.push_back ({ plan.outputs[i].file, "the output" });
        if (plotFile != juce::File())
        {
            plots[i] = plotPathFor (plotFile, usable[i].file, options.inputs.size() > 1);
            writes.push_back ({ plots[i], "the plot" });
        }
    }
    if (reportFile != juce::File())
        writes.push_back ({ reportFile, "the report" });
    if (const auto clash = findClash (writes, named); clash.isNotEmpty())
    {
        error (clash);
        return exitUsage;
    }

    // The jobs: the inputs whose output can be written.
    std::vector<FileReport> reports (usable.size());
    std::vector<std::size_t> jobs;
    for (std::size_t i = 0; i < usable.size(); ++i)
    {
        if (plan.problems[i].isNotEmpty())
        {
            error (plan.problems[i]);
            status = exitRenderFailed;
            reports[i].input = usable[i].file;
            reports[i].error = plan.problems[i];
        }
        else
            jobs.push_back (i);
    }

    // The output directory, then the report's and the plots' temporaries, are made now: a path
    // that cannot be written stops the run before anything renders, and old files stay until the
    // new ones are complete.
    std::unique_ptr<OutputFile> reportOut;
    bool createdDirectory = false;
    std::vector<std::unique_ptr<OutputFile>> plotOuts (usable.size());
    {
        juce::String problem;
        bool ok = jobs.empty() || createOutputDirectory (plan, createdDirectory, problem);
        if (ok && reportFile != juce::File())
            ok = (reportOut = OutputFile::create (reportFile, problem)) != nullptr;
        for (const auto i : jobs)
            if (ok && plots[i] != juce::File())
                ok = (plotOuts[i] = OutputFile::create (plots[i], problem)) != nullptr;
        if (! ok)
        {
            error (problem);
            reportOut.reset();
            plotOuts.clear();
            if (createdDirectory)
                plan.directory.deleteFile();
            return exitUsage;
        }
    }

    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);

    // Each job owns its processor; workers take the next file until none is left. A file may take
    // up to three passes: the grid analysis (--grid auto), the chain measured (--normalize), the
    // render. With --album every file is measured before any is rendered: its gain depends on all.
    const std::size_t count = usable.size();
    std::deque<JobProgress> progress (jobs.size());
    juce::StringArray names;
    const auto latency = static_cast<juce::int64> (vmcwm::RestorationEngine::latencySamples);
    const juce::int64 passes = 1 + (autoGrid ? 1 : 0) + (options.normalize ? 1 : 0);
    for (std::size_t j = 0; j < jobs.size(); ++j)
    {
        const auto& in = usable[jobs[j]];
        names.add (in.file.getFileName());
        progress[j].framesTotal = passes * (in.lengthInSamples + latency);
    }
    const bool showProgress = ! options.quiet && ::isatty (STDERR_FILENO) != 0;

    std::vector<ProcessorSetup> setups (count, setup);
    std::vector<std::optional<vmcwm::analysis::GridAnalysisResult>> foundGrids (count);
    std::vector<juce::String> gridNotes (count);
    std::vector<ChainMeasurement> measured (count);
    std::vector<double> gains (count, 0.0);
    std::vector<juce::String> gainNotes (count);
    // An album of one is that file normalised on its own (its gain found with the limiter's work).
    const bool albumMode = options.album && jobs.size() > 1;
    if (options.album && ! albumMode && ! jobs.empty())
        warning ("--album over one file: that file is normalised on its own");
    std::vector<std::uint8_t> failed (count, 0); // written by the jobs, an element each: not vector<bool>
    const auto failJob = [&] (std::size_t j, const juce::String& message)
    {
        const auto i = jobs[j];
        reports[i].ok = false;
        reports[i].input = usable[i].file;
        reports[i].error = message;
        failed[i] = 1;
        progress[j].running = false;
        progress[j].finished = true;
    };
    runJobs (jobs.size(), options.jobs, progress, names, showProgress && (autoGrid || options.normalize),
             [&] (std::size_t j)
             {
                 const auto i = jobs[j];
                 auto& in = usable[i];
                 progress[j].running = true;
                 juce::int64 done = 0;
                 if (interrupted.load())
                     return failJob (j, in.file.getFullPathName() + ": interrupted");
                 if (autoGrid)
                 {
                     juce::String problem;
                     foundGrids[i] = analyseInput (in, progress[j], 0, interrupted, problem);
                     if (problem.isNotEmpty())
                         return failJob (j, in.file.getFullPathName() + ": " + problem);
                     setups[i] = setupForGrid (setup, foundGrids[i]->detected, gridNotes[i]);
                     done += in.lengthInSamples + latency;
                 }
                 if (options.normalize)
                 {
                     measured[i] = measureChain (in, setups[i], nullptr, progress[j], done, interrupted);
                     done += in.lengthInSamples + latency;
                     if (measured[i].error.isNotEmpty())
                         return failJob (j, in.file.getFullPathName() + ": " + measured[i].error);
                     if (! albumMode)
                         if (const auto problem = findFileGain (in, setups[i], measured[i].figures, options,
                                                                progress[j], done, gains[i], gainNotes[i]);
                             problem.isNotEmpty())
                             return failJob (j, in.file.getFullPathName() + ": " + problem);
                 }
             });

    // The finishing gains: each file to the target, or the album as one programme to it.
    std::vector<Finishing> finishings (count);
    std::vector<juce::String> finishingNotes (count);
    AlbumReport album;
    {
        Finishing base;
        base.dither = options.dither;
        base.active = options.normalize || options.truePeakGiven;
        base.ceilingDbtp = options.ceilingDbtp;
        if (albumMode)
        {
            std::vector<const vmcwm::finishing::LoudnessMeter*> albumFiles;
            for (const auto i : jobs)
                if (! failed[i])
                    albumFiles.push_back (measured[i].meter.get());
            album.active = true;
            album.files = static_cast<int> (albumFiles.size());
            album.before = albumFigures (albumFiles);
            album.targetLufs = options.targetLufs;
            album.ceilingDbtp = options.ceilingDbtp;
            album.gainDb =
                std::isfinite (album.before.integratedLufs) ? options.targetLufs - album.before.integratedLufs : 0.0;
            if (! std::isfinite (album.before.integratedLufs))
                album.note = "the album is silent: no gain applied";
            else if (albumFiles.size() == 1)
                album.note = "--album over one file: that file is normalised on its own";
            if (album.note.isNotEmpty())
                warning (album.note);
        }
        for (const auto i : jobs)
        {
            finishings[i] = base;
            if (! options.normalize)
                continue;
            finishings[i].gainDb = albumMode ? album.gainDb : gains[i];
            finishingNotes[i] = gainNotes[i];
            if (finishingNotes[i].isNotEmpty())
                warning (usable[i].file.getFullPathName() + ": " + finishingNotes[i]);
        }
    }

    runJobs (jobs.size(), options.jobs, progress, names, showProgress,
             [&] (std::size_t j)
             {
                 const auto i = jobs[j];
                 if (failed[i])
                     return;
                 if (interrupted.load())
                     return failJob (j, usable[i].file.getFullPathName() + ": interrupted");
                 const auto base = (passes - 1) * (usable[i].lengthInSamples + latency);
                 reports[i] = renderFile (usable[i], plan.outputs[i], setups[i], finishings[i], progress[j], base,
                                          interrupted, foundGrids[i] ? &*foundGrids[i] : nullptr);
                 reports[i].finishing.note = finishingNotes[i];
                 reports[i].gridNote = gridNotes[i];
                 if (autoGrid)
                     reports[i].combGrid = foundGrids[i]->detected;
                 else
                     reports[i].combGrid =
                         gridOnSetting || setup.repair.active() ? gridChoice : vmcwm::analysis::noGrid;
             });
    if (album.active)
    {
        std::vector<const vmcwm::finishing::LoudnessMeter*> written;
        for (const auto i : jobs)
            if (reports[i].ok)
                written.push_back (reports[i].outputMeter.get());
        album.after = albumFigures (written);
        for (const auto i : jobs)
            if (reports[i].ok)
            {
                album.limiterMaxReductionDb =
                    std::max (album.limiterMaxReductionDb, reports[i].finishing.limiterMaxReductionDb);
                album.limiterSeconds += reports[i].finishing.limiterSeconds;
            }
    }

    std::vector<juce::File> writtenPlots (count);
    std::vector<FileReport> rendered;
    for (const auto i : jobs)
    {
        const auto& r = reports[i];
        if (! r.ok)
        {
            error (r.error);
            status = exitRenderFailed;
            plotOuts[i].reset(); // no plot for a file that did not render; an old one stays
            continue;
        }
        if (plotOuts[i] != nullptr)
        {
            juce::String problem;
            if (writePlot (r, *plotOuts[i], problem))
                writtenPlots[i] = plots[i];
            else
            {
                error (problem);
                status = exitRenderFailed;
            }
            plotOuts[i].reset();
        }
        if (! options.quiet)
            std::cout << summaryText (r)
                      << (writtenPlots[i] != juce::File() ? "  plot    " + writtenPlots[i].getFullPathName() + "\n"
                                                          : juce::String());
    }
    if (createdDirectory && status != 0)
        plan.directory.deleteFile(); // only if nothing was written into it (rmdir refuses otherwise)

    // An interrupted run's report would describe half a run: the old report, if any, stays.
    if (interrupted.load())
        reportOut.reset();
    if (album.active && ! options.quiet)
        std::cout << albumText (album);
    if (reportOut != nullptr)
    {
        // Every input named, in order, those that failed with their reason.
        std::vector<FileReport> inReport;
        std::vector<juce::File> inReportPlots;
        for (std::size_t n = 0; n < inputs.size(); ++n)
        {
            const auto i = usableIndex[n];
            inReport.push_back (i < 0 ? unopened[n] : reports[static_cast<std::size_t> (i)]);
            inReportPlots.push_back (i < 0 ? juce::File() : writtenPlots[static_cast<std::size_t> (i)]);
        }
        const auto json = reportJson (description, inReport, inReportPlots, album.active ? &album : nullptr);
        const char* utf8 = json.toRawUTF8();
        reportOut->write (utf8, std::strlen (utf8));
        juce::String problem;
        if (reportOut->commit (problem))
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

    // Paths travel as UTF-8 text from here on (file names, derived output names, the report): a
    // name in another encoding would come out changed, so it is refused before anything is touched.
    const auto notUtf8 = [] (const char* text)
    { return ! juce::CharPointer_UTF8::isValidString (text, std::numeric_limits<int>::max()); };
    for (int i = 1; i < argc; ++i)
        if (notUtf8 (argv[i]))
        {
            error ("argument " + juce::String (i) + " (" + escapedBytes (argv[i]) +
                   ") is not UTF-8 text; file names must be UTF-8 (rename the file, e.g. with convmv)");
            return exitUsage;
        }
    if (char* cwd = ::getcwd (nullptr, 0))
    {
        const bool bad = notUtf8 (cwd);
        std::free (cwd);
        if (bad)
        {
            error ("the current directory's path is not UTF-8 text; run from a directory whose path is");
            return exitUsage;
        }
    }

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    return run (args);
}
