// A run of the renderer over its arguments, for the command line and the Python module alike.

#include "RenderRun.h"

#include "ChainTake.h"
#include "CommandLine.h"
#include "DemoClip.h"
#include "GainSearch.h"
#include "OutputFile.h"
#include "ParameterText.h"
#include "PathCheck.h"
#include "Plot.h"
#include "PluginProcessor.h"
#include "Progress.h"
#include "RenderJob.h"
#include "Report.h"
#include "Settings.h"
#include "StateFile.h"

#include <juce_events/juce_events.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

using namespace vmcwm::render;

namespace
{
// The console of the run on this thread. Runs on several threads at once (the Python module) each
// have their own; the jobs' threads never print.
thread_local RunnerIO* currentIO = nullptr;
RunnerIO& io() { return *currentIO; }

void error (const juce::String& message) { io().err << "clearweaver-render: error: " << message << std::endl; }
void warning (const juce::String& message) { io().err << "clearweaver-render: warning: " << message << std::endl; }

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
        io().out << in.file.getFullPathName() << ": " << in.sampleRate << " Hz, grid "
                 << grid.choices[static_cast<std::size_t> (gridChoice)];
        if (family == gridFamily)
            io().out << ": ok\n";
        else
        {
            status = exitRenderFailed;
            if (family < 0)
                io().out << ": the rate belongs to neither the 44.1 kHz nor the 48 kHz family\n";
            else
                io().out << ": the rate is of the " << familyNames[family] << " family and the grid of the "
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
    std::atomic<std::size_t> next { 0 };
    std::size_t done = 0; // under `doneLock`: the display wakes the moment the last job ends
    std::mutex doneLock;
    std::condition_variable doneChanged;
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
                    const std::scoped_lock lock (doneLock);
                    ++done;
                    doneChanged.notify_all();
                }
            });
    ProgressDisplay display (stderr, showProgress);
    for (std::unique_lock lock (doneLock); done < count;)
    {
        lock.unlock();
        display.update (progress, names);
        lock.lock();
        doneChanged.wait_for (lock, std::chrono::milliseconds (100), [&] { return done >= count; });
    }
    for (auto& t : threads)
        t.join();
    display.finish();
}

// Every input opened and checked, in order. Opening decodes FLAC and compressed files whole, so the
// files are opened side by side, on as many threads as the render uses.
std::vector<InputFile> openInputs (const juce::StringArray& names, const juce::File& cwd, int jobsOption)
{
    std::vector<InputFile> inputs (static_cast<std::size_t> (names.size()));
    std::atomic<std::size_t> next { 0 };
    const int cores = juce::jmax (1, static_cast<int> (std::thread::hardware_concurrency()));
    const auto workers = static_cast<std::size_t> (juce::jmin (jobsOption > 0 ? jobsOption : cores, names.size()));
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w)
        threads.emplace_back (
            [&]
            {
                for (auto i = next++; i < inputs.size(); i = next++)
                    inputs[i] = openInput (cwd.getChildFile (names[static_cast<int> (i)]));
            });
    for (auto& t : threads)
        t.join();
    return inputs;
}

// --analyze: each input's grid, printed and (with --report) written as JSON; nothing rendered.
int analyzeOnly (std::vector<InputFile>& inputs, const Options& options)
{
    const auto& cancel = io().cancel;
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

    if (io().beforeWriting)
        io().beforeWriting();

    std::vector<AnalysisReport> results (inputs.size());
    std::deque<JobProgress> progress (inputs.size());
    juce::StringArray names;
    for (std::size_t i = 0; i < inputs.size(); ++i)
    {
        names.add (inputs[i].file.getFileName());
        progress[i].framesTotal = std::max<juce::int64> (inputs[i].lengthInSamples, 1);
    }
    runJobs (inputs.size(), options.jobs, progress, names,
             ! options.quiet && io().progressOnTerminal && ::isatty (STDERR_FILENO) != 0,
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
                     r.grid = analyseInput (in, progress[i], 0, cancel, problem);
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
            io().out << analysisText (r);
    }
    if (cancel.load())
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
            io().out << "report: " << reportFile.getFullPathName() << "\n";
    }
    io().out.flush();
    return status;
}

// Why a programme has no integrated loudness: BS.1770 measures blocks of 400 ms, so a shorter one
// has none even when it is loud.
juce::String noLoudnessReason (double longestSeconds, const juce::String& what)
{
    return longestSeconds < 0.4 ? what + " is shorter than 0.4 s, the loudness measure's block (no loudness to measure)"
                                : what + " is silent (no measurable loudness)";
}

// The one gain that brings a file to the target loudness. Where that gain takes the true peak over
// the ceiling the limiter takes some loudness back, so the gain is found by trials of the kept chain
// output through the limiter (secant steps, a few at most). An error, or empty.
juce::String findFileGain (const InputFile& in, const ChainTake& take, const LoudnessFigures& chain,
                           const Options& options, JobProgress& progress, juce::int64& done, double& gain,
                           juce::String& note, const std::atomic<bool>& cancel)
{
    gain = 0.0;
    if (! std::isfinite (chain.integratedLufs))
    {
        note = noLoudnessReason (static_cast<double> (in.lengthInSamples) / in.sampleRate, "the file") +
               ": no gain applied";
        return {};
    }
    const auto pass = static_cast<juce::int64> (vmcwm::RestorationEngine::latencySamples) + in.lengthInSamples;
    const auto search =
        vmcwm::finishing::searchGain (chain.integratedLufs, chain.truePeakDbtp, options.targetLufs, options.ceilingDbtp,
                                      [&] (double trialGain, double& lufs, std::string& problem)
                                      {
                                          progress.framesTotal += pass;
                                          Finishing f;
                                          f.active = true;
                                          f.gainDb = trialGain;
                                          f.ceilingDbtp = options.ceilingDbtp;
                                          const auto m = measureTake (take, in.sampleRate, f, cancel);
                                          done += pass;
                                          progress.framesDone = done;
                                          problem = m.error.toStdString();
                                          lufs = m.figures.integratedLufs;
                                          return m.error.isEmpty();
                                      });
    if (! search.error.empty())
        return juce::String (search.error);
    gain = search.gainDb;
    if (! search.reachedTarget)
        note = "the limiter holds the ceiling at the cost of loudness: " + juce::String (search.reachedLufs, 2) +
               " LUFS reached";
    return {};
}

// Everything a render run carries from one step to the next.
struct Run
{
    explicit Run (const Options& o) : options (o) {}

    const Options& options;
    const std::atomic<bool>& cancel = io().cancel;
    const juce::File cwd = juce::File::getCurrentWorkingDirectory();

    // Settings: the processor's set-up, the grid, and what the report says of them.
    ProcessorSetup setup;
    RunDescription description;
    bool autoGrid = false;
    int gridChoice = 0;
    bool gridOnSetting = true;

    // Inputs: every one named, in order; those that opened move to `usable`.
    std::vector<InputFile> inputs;
    std::vector<InputFile> usable;
    std::vector<FileReport> unopened; // the report's entries of inputs that did not open
    std::vector<int> usableIndex;

    // The plan: outputs, plots, report, and which usable inputs are rendered.
    OutputPlan plan;
    juce::File reportFile, plotFile;
    std::vector<juce::File> plots;
    std::vector<std::size_t> jobs; // usable inputs whose output can be written (skipped ones included)
    std::vector<std::uint8_t> skipped;
    std::vector<FileReport> reports;
    std::unique_ptr<OutputFile> reportOut;
    std::vector<std::unique_ptr<OutputFile>> plotOuts;
    std::vector<juce::File> createdDirectories;

    // Analysis and finishing, per usable input.
    std::vector<ProcessorSetup> setups;
    std::vector<std::optional<vmcwm::analysis::GridAnalysisResult>> foundGrids;
    std::vector<juce::String> gridNotes;
    std::vector<ChainMeasurement> measured;
    std::vector<std::unique_ptr<ChainTake>> takes; // an album's files' chain outputs, kept until they render
    std::vector<double> gains;
    std::vector<juce::String> gainNotes;
    std::vector<Finishing> finishings;
    std::vector<std::uint8_t> failed; // written by the jobs, an element each: not vector<bool>
    AlbumReport album;
    bool albumMode = false;

    std::deque<JobProgress> progress;
    juce::StringArray names;
    juce::int64 passes = 1;
    bool showProgress = false;
    int status = 0;
};

constexpr int keepGoing = -1;

// The settings, every piece checked before any file is touched: state, preset, --set, --grid, --repair.
int applySettings (Run& run)
{
    const auto& options = run.options;
    auto& setup = run.setup;
    auto& description = run.description;
    SettingsRequest request;
    if (options.stateFile.isNotEmpty())
        request.stateFile = run.cwd.getChildFile (options.stateFile);
    request.preset = options.preset;
    request.sets = options.sets;
    const auto outcome = applySettingsRequest (request, setup, description);
    for (const auto& w : outcome.warnings)
        warning (w);
    if (outcome.error.isNotEmpty())
    {
        error (outcome.error);
        return exitUsage;
    }

    // --grid with a frequency is that grid, switched on; --grid auto decides per file, later.
    run.autoGrid = options.grid == "auto";
    if (options.grid.isNotEmpty() && ! run.autoGrid)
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

    {
        // Runs of the Python module on several threads make their processors side by side.
        const std::scoped_lock lock (messageThreadRole());
        VerimountClearweaverMasteringProcessor reference;
        configureProcessor (reference, setup);
        for (int i = 0; i < vmcwm::numParameters; ++i)
        {
            const auto& p = vmcwm::parameterTable[static_cast<std::size_t> (i)];
            const float raw = reference.parameters.getRawParameterValue (p.id)->load();
            description.parameterValues.add (juce::String (p.id) + "=" + formatPlainValue (i, raw));
            if (juce::String (p.id) == "gridF0")
                run.gridChoice = static_cast<int> (raw);
            if (juce::String (p.id) == "gridOn")
                run.gridOnSetting = raw >= 0.5f;
        }
    }

    // --repair takes out the grid the settings name, or with --grid auto the one each file carries.
    if (options.repair)
    {
        setup.repair.requested = true;
        setup.repair.amount = options.repairAmountPercent / 100.0;
        setup.repair.candidate = run.autoGrid ? vmcwm::analysis::noGrid : run.gridChoice;
        if (! (setup.repair.amount > 0.0))
            setup.repair.note = "repair amount 0: passes unrepaired";
    }
    return keepGoing;
}

// The inputs that opened, the outputs they get, the report and plots, and which files render: a
// usage error (a clash, an unusable -o) stops the run here, before anything is written.
int planRun (Run& run)
{
    const auto& options = run.options;
    // Every path named on the command line, whether it opened or not: nothing the run writes may
    // replace one of them. (Taken before the inputs that opened move on.)
    std::vector<RolePath> named;
    for (const auto& in : run.inputs)
        named.push_back ({ in.file, "the input" });
    if (options.stateFile.isNotEmpty())
        named.push_back ({ run.cwd.getChildFile (options.stateFile), "the state file" });

    run.unopened.resize (run.inputs.size());
    run.usableIndex.assign (run.inputs.size(), -1);
    for (std::size_t n = 0; n < run.inputs.size(); ++n)
    {
        auto& in = run.inputs[n];
        run.unopened[n].input = in.file;
        run.unopened[n].error = in.error;
        if (in.error.isNotEmpty())
        {
            error (in.error);
            run.status = exitRenderFailed;
        }
        else
        {
            run.usableIndex[n] = static_cast<int> (run.usable.size());
            if (in.note.isNotEmpty())
                warning (in.file.getFullPathName() + ": " + in.note);
            run.usable.push_back (std::move (in));
        }
    }

    OutputChoice choice;
    choice.floatOutput = options.floatOutput;
    choice.formatGiven = formatForName (options.outputFormat, choice.format);
    choice.bits = options.outputBits;
    choice.writeTags = options.tags;
    run.plan = planOutputs (run.usable, options.output, choice);
    if (run.plan.error.isNotEmpty())
    {
        error (run.plan.error);
        return exitUsage;
    }

    const auto count = run.usable.size();
    run.reportFile = options.reportFile.isNotEmpty() ? run.cwd.getChildFile (options.reportFile) : juce::File();
    run.plotFile = options.plotFile.isNotEmpty() ? run.cwd.getChildFile (options.plotFile) : juce::File();
    std::vector<RolePath> writes;
    run.plots.resize (count);
    for (std::size_t i = 0; i < count; ++i)
    {
        writes.push_back ({ run.plan.outputs[i].file, "the output" });
        if (run.plotFile != juce::File())
        {
            run.plots[i] = plotPathFor (run.plotFile, run.usable[i].file, options.inputs.size() > 1);
            writes.push_back ({ run.plots[i], "the plot" });
        }
    }
    if (run.reportFile != juce::File())
        writes.push_back ({ run.reportFile, "the report" });
    if (const auto clash = findClash (writes, named); clash.isNotEmpty())
    {
        error (clash);
        return exitUsage;
    }

    // The jobs: the inputs whose output can be written; with --skip-existing those whose output is
    // there already are kept aside (an album still measures them: its gain depends on every song).
    run.reports.resize (count);
    run.skipped.assign (count, 0);
    for (std::size_t i = 0; i < count; ++i)
    {
        if (run.plan.problems[i].isNotEmpty())
        {
            error (run.plan.problems[i]);
            run.status = exitRenderFailed;
            run.reports[i].input = run.usable[i].file;
            run.reports[i].error = run.plan.problems[i];
            continue;
        }
        run.jobs.push_back (i);
        if (options.skipExisting && run.plan.outputs[i].file.exists())
        {
            run.skipped[i] = 1;
            run.reports[i].ok = true;
            run.reports[i].skipped = true;
            run.reports[i].input = run.usable[i].file;
            run.reports[i].output = run.plan.outputs[i].file;
        }
    }
    return keepGoing;
}

// --dry-run: the plan printed (and with --report written as JSON); nothing else is written.
int printPlan (Run& run)
{
    auto* root = new juce::DynamicObject();
    juce::var keep (root);
    root->setProperty ("program", "clearweaver-render");
    root->setProperty ("version", JucePlugin_VersionString);
    root->setProperty ("mode", "dry-run");
    juce::Array<juce::var> list;
    for (std::size_t n = 0; n < run.inputs.size(); ++n)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("input", run.unopened[n].input.getFullPathName());
        const auto i = run.usableIndex[n];
        juce::String action, line = run.unopened[n].input.getFullPathName();
        if (i < 0 || run.reports[static_cast<std::size_t> (i)].error.isNotEmpty())
        {
            const auto message = i < 0 ? run.unopened[n].error : run.reports[static_cast<std::size_t> (i)].error;
            action = "error";
            o->setProperty ("error", message);
            line << ": error: " << message;
        }
        else
        {
            const auto& in = run.usable[static_cast<std::size_t> (i)];
            const auto& out = run.plan.outputs[static_cast<std::size_t> (i)];
            action = run.skipped[static_cast<std::size_t> (i)] ? "skip" : "render";
            const double seconds = static_cast<double> (in.lengthInSamples) / in.sampleRate;
            o->setProperty ("format", in.formatLabel);
            o->setProperty ("sampleRate", in.sampleRate);
            o->setProperty ("channels", in.numChannels);
            o->setProperty ("frames", in.lengthInSamples);
            o->setProperty ("durationSeconds", std::round (seconds * 1000.0) / 1000.0);
            o->setProperty ("output", out.file.getFullPathName());
            o->setProperty ("outputFormat", formatName (out.format));
            o->setProperty ("outputBitsPerSample", out.bitsPerSample);
            line << " (" << in.formatLabel << ", " << juce::String (seconds, 2) << " s, "
                 << juce::String (in.sampleRate / 1000.0, 1) << " kHz) -> " << out.file.getFullPathName() << " ("
                 << formatName (out.format) << " " << out.bitsPerSample << "-bit)"
                 << (action == "skip" ? ": skip, the output exists" : "");
        }
        o->setProperty ("action", action);
        list.add (o);
        if (! run.options.quiet)
            io().out << line << "\n";
    }
    root->setProperty ("files", list);
    if (run.reportFile != juce::File())
    {
        juce::String problem;
        if (! writeFileAtomically (run.reportFile, juce::JSON::toString (keep, false, 6) + "\n", problem,
                                   SpecialTargets::streamInto))
        {
            error (problem);
            return exitRenderFailed;
        }
        if (! run.options.quiet)
            io().out << "report: " << run.reportFile.getFullPathName() << "\n";
    }
    io().out.flush();
    return run.status;
}

// The output directory, then the report's and the plots' temporaries, are made now: a path that
// cannot be written stops the run before anything renders, and old files stay until the new ones
// are complete.
int prepareWrites (Run& run)
{
    juce::String problem;
    bool rendersAny = false;
    for (const auto i : run.jobs)
        rendersAny = rendersAny || ! run.skipped[i];
    bool ok = ! rendersAny || createOutputDirectory (run.plan, run.createdDirectories, problem);
    if (ok && run.reportFile != juce::File())
        ok = (run.reportOut = OutputFile::create (run.reportFile, problem, SpecialTargets::streamInto)) != nullptr;
    run.plotOuts.resize (run.usable.size());
    for (const auto i : run.jobs)
        if (ok && run.plots[i] != juce::File() && ! run.skipped[i])
            ok = (run.plotOuts[i] = OutputFile::create (run.plots[i], problem, SpecialTargets::streamInto)) != nullptr;
    if (ok)
        return keepGoing;
    error (problem);
    run.reportOut.reset();
    run.plotOuts.clear();
    removeCreatedDirectories (run.createdDirectories);
    return exitUsage;
}

void startJobs (Run& run)
{
    const auto& options = run.options;
    const auto count = run.usable.size();
    const auto latency = static_cast<juce::int64> (vmcwm::RestorationEngine::latencySamples);
    run.passes = 1 + (run.autoGrid ? 1 : 0) + (options.normalize ? 1 : 0);
    run.progress.resize (run.jobs.size());
    for (std::size_t j = 0; j < run.jobs.size(); ++j)
    {
        const auto& in = run.usable[run.jobs[j]];
        run.names.add (in.file.getFileName());
        run.progress[j].framesTotal = run.passes * (in.lengthInSamples + latency);
    }
    run.showProgress = ! options.quiet && io().progressOnTerminal && ::isatty (STDERR_FILENO) != 0;
    run.setups.assign (count, run.setup);
    run.foundGrids.resize (count);
    run.gridNotes.resize (count);
    run.measured.resize (count);
    run.takes.resize (count);
    run.gains.assign (count, 0.0);
    run.gainNotes.resize (count);
    run.finishings.resize (count);
    run.failed.assign (count, 0);
    // An album of one is that file normalised on its own (its gain found with the limiter's work).
    run.albumMode = options.album && run.jobs.size() > 1;
    if (options.album && ! run.albumMode && ! run.jobs.empty())
        warning ("--album over one file: that file is normalised on its own");
}

void failJob (Run& run, std::size_t j, const juce::String& message)
{
    const auto i = run.jobs[j];
    run.reports[i].ok = false;
    run.reports[i].skipped = false;
    run.reports[i].input = run.usable[i].file;
    run.reports[i].error = message;
    run.failed[i] = 1;
    run.progress[j].running = false;
    run.progress[j].finished = true;
}

// The chain run once over job j's file, its output kept and measured: the loudness that --normalize
// starts from. An error, or empty.
juce::String measureForFinishing (Run& run, std::size_t j, juce::int64& done)
{
    const auto i = run.jobs[j];
    auto& in = run.usable[i];
    auto& take = run.takes[i];
    take = std::make_unique<ChainTake>();
    juce::String problem;
    if (! take->open (in.numChannels, in.lengthInSamples, in.sampleRate, run.plan.outputs[i].file.getParentDirectory(),
                      problem))
        return problem;
    run.measured[i] = measureChain (in, run.setups[i], *take, run.progress[j], done, run.cancel,
                                    run.foundGrids[i] ? &*run.foundGrids[i] : nullptr);
    done += in.lengthInSamples + vmcwm::RestorationEngine::latencySamples;
    return run.measured[i].error;
}

// Each file's grid (--grid auto) and, with --album, the chain's loudness of every file before any
// file renders: the album's gain depends on every file.
void analyse (Run& run)
{
    const auto& options = run.options;
    if (! run.autoGrid && ! (options.normalize && run.albumMode))
        return;
    const auto latency = static_cast<juce::int64> (vmcwm::RestorationEngine::latencySamples);
    runJobs (run.jobs.size(), options.jobs, run.progress, run.names, run.showProgress,
             [&] (std::size_t j)
             {
                 const auto i = run.jobs[j];
                 auto& in = run.usable[i];
                 if (run.skipped[i] && ! run.albumMode)
                     return;
                 run.progress[j].running = true;
                 juce::int64 done = 0;
                 if (run.cancel.load())
                     return failJob (run, j, in.file.getFullPathName() + ": interrupted");
                 if (run.autoGrid)
                 {
                     juce::String problem;
                     run.foundGrids[i] = analyseInput (in, run.progress[j], 0, run.cancel, problem);
                     if (problem.isNotEmpty())
                         return failJob (run, j, in.file.getFullPathName() + ": " + problem);
                     run.setups[i] = setupForGrid (run.setup, run.foundGrids[i]->detected, run.gridNotes[i]);
                     done += in.lengthInSamples + latency;
                 }
                 // An album's files are measured here, every one before any gain is known; a single
                 // file's measure is the first step of its render.
                 if (options.normalize && run.albumMode)
                     if (const auto problem = measureForFinishing (run, j, done); problem.isNotEmpty())
                         return failJob (run, j, in.file.getFullPathName() + ": " + problem);
             });
}

// The finishing gains: each file to the target, or the album as one programme to it.
void decideFinishing (Run& run)
{
    const auto& options = run.options;
    auto& album = run.album;
    Finishing base;
    base.dither = options.dither;
    base.active = options.normalize || options.truePeakGiven;
    base.ceilingDbtp = options.ceilingDbtp;
    if (run.albumMode)
    {
        std::vector<const vmcwm::finishing::LoudnessMeter*> albumFiles;
        for (const auto i : run.jobs)
            if (! run.failed[i])
                albumFiles.push_back (run.measured[i].meter.get());
        album.active = true;
        album.files = static_cast<int> (albumFiles.size());
        album.before = albumFigures (albumFiles);
        album.targetLufs = options.targetLufs;
        album.ceilingDbtp = options.ceilingDbtp;
        album.gainDb =
            std::isfinite (album.before.integratedLufs) ? options.targetLufs - album.before.integratedLufs : 0.0;
        if (albumFiles.empty())
            album.note = "no file of the album could be measured: nothing to normalise";
        else if (! std::isfinite (album.before.integratedLufs))
        {
            double longest = 0.0;
            for (const auto i : run.jobs)
                if (! run.failed[i])
                    longest = std::max (longest,
                                        static_cast<double> (run.usable[i].lengthInSamples) / run.usable[i].sampleRate);
            album.note = noLoudnessReason (longest, "every file of the album") + ": no gain applied";
        }
        else if (albumFiles.size() == 1)
            album.note = "--album over one file: that file is normalised on its own";
        if (album.note.isNotEmpty())
            warning (album.note);
    }
    // A single file's gain is found as it renders (findFileGain).
    for (const auto i : run.jobs)
    {
        run.finishings[i] = base;
        if (options.normalize && run.albumMode)
            run.finishings[i].gainDb = album.gainDb;
    }
}

// The render proper: each file through its own processor, finished and written.
void render (Run& run)
{
    const auto latency = static_cast<juce::int64> (vmcwm::RestorationEngine::latencySamples);
    runJobs (run.jobs.size(), run.options.jobs, run.progress, run.names, run.showProgress,
             [&] (std::size_t j)
             {
                 const auto i = run.jobs[j];
                 auto& in = run.usable[i];
                 if (run.failed[i] || run.skipped[i])
                     return run.takes[i].reset();
                 if (run.cancel.load())
                     return failJob (run, j, in.file.getFullPathName() + ": interrupted");
                 auto base = (run.passes - 1) * (in.lengthInSamples + latency);
                 if (run.options.normalize && ! run.albumMode)
                 {
                     // The chain once, kept; the gain found over what it kept; then the file written from it.
                     juce::int64 done = run.autoGrid ? in.lengthInSamples + latency : 0;
                     auto problem = measureForFinishing (run, j, done);
                     if (problem.isEmpty())
                         problem = findFileGain (in, *run.takes[i], run.measured[i].figures, run.options,
                                                 run.progress[j], done, run.gains[i], run.gainNotes[i], run.cancel);
                     if (problem.isNotEmpty())
                     {
                         run.takes[i].reset();
                         return failJob (run, j, in.file.getFullPathName() + ": " + problem);
                     }
                     run.finishings[i].gainDb = run.gains[i];
                     base = done - latency - in.lengthInSamples;
                 }
                 auto& r = run.reports[i];
                 r = renderFile (in, run.plan.outputs[i], run.setups[i], run.finishings[i], run.progress[j], base,
                                 run.cancel, run.foundGrids[i] ? &*run.foundGrids[i] : nullptr, run.takes[i].get());
                 run.takes[i].reset();
                 r.finishing.note = run.gainNotes[i];
                 r.gridNote = run.gridNotes[i];
                 if (run.autoGrid)
                     r.combGrid = run.foundGrids[i]->detected;
                 else
                     r.combGrid =
                         run.gridOnSetting || run.setup.repair.active() ? run.gridChoice : vmcwm::analysis::noGrid;
             });
    for (const auto i : run.jobs)
        if (run.gainNotes[i].isNotEmpty())
            warning (run.usable[i].file.getFullPathName() + ": " + run.gainNotes[i]);
    if (run.album.active)
    {
        auto& album = run.album;
        std::vector<const vmcwm::finishing::LoudnessMeter*> written;
        for (const auto i : run.jobs)
            if (run.reports[i].ok && ! run.skipped[i])
                written.push_back (run.reports[i].outputMeter.get());
        album.after = albumFigures (written);
        if (written.empty() && album.note.isEmpty())
            album.note = "no file of the album was rendered (skipped or failed)";
        for (const auto i : run.jobs)
            if (run.reports[i].ok && ! run.skipped[i])
            {
                album.limiterMaxReductionDb =
                    std::max (album.limiterMaxReductionDb, run.reports[i].finishing.limiterMaxReductionDb);
                album.limiterSeconds += run.reports[i].finishing.limiterSeconds;
            }
    }
}

// What the run did: each file's summary and plot, the album's figures and the report; the exit status.
int report (Run& run)
{
    const auto& options = run.options;
    std::vector<juce::File> writtenPlots (run.usable.size());
    for (const auto i : run.jobs)
    {
        const auto& r = run.reports[i];
        if (! r.ok)
        {
            error (r.error);
            run.status = exitRenderFailed;
            run.plotOuts[i].reset(); // no plot for a file that did not render; an old one stays
            continue;
        }
        for (const auto& w : r.tags.warnings)
            warning (r.input.getFullPathName() + ": tags: " + w);
        if (run.plotOuts[i] != nullptr)
        {
            juce::String problem;
            if (writePlot (r, *run.plotOuts[i], problem))
                writtenPlots[i] = run.plots[i];
            else
            {
                error (problem);
                run.status = exitRenderFailed;
            }
            run.plotOuts[i].reset();
        }
        if (! options.quiet)
            io().out << summaryText (r)
                     << (writtenPlots[i] != juce::File() ? "  plot    " + writtenPlots[i].getFullPathName() + "\n"
                                                         : juce::String());
    }
    // Directories this run made stay only if something was written into them.
    removeCreatedDirectories (run.createdDirectories);

    // An interrupted run's report would describe half a run: the old report, if any, stays.
    if (run.cancel.load())
        run.reportOut.reset();
    if (run.album.active && ! options.quiet)
        io().out << albumText (run.album);
    juce::String json;
    if (run.reportOut != nullptr || io().reportJson != nullptr)
    {
        // Every input named, in order, those that failed with their reason.
        std::vector<FileReport> inReport;
        std::vector<juce::File> inReportPlots;
        for (std::size_t n = 0; n < run.inputs.size(); ++n)
        {
            const auto i = run.usableIndex[n];
            inReport.push_back (i < 0 ? run.unopened[n] : run.reports[static_cast<std::size_t> (i)]);
            inReportPlots.push_back (i < 0 ? juce::File() : writtenPlots[static_cast<std::size_t> (i)]);
        }
        json = reportJson (run.description, inReport, inReportPlots, run.album.active ? &run.album : nullptr);
        if (io().reportJson != nullptr)
            *io().reportJson = json;
    }
    if (run.reportOut != nullptr)
    {
        const char* utf8 = json.toRawUTF8();
        run.reportOut->write (utf8, std::strlen (utf8));
        juce::String problem;
        if (run.reportOut->commit (problem))
        {
            if (! options.quiet)
                io().out << "report: " << run.reportFile.getFullPathName() << "\n";
        }
        else
        {
            error (problem);
            run.status = exitRenderFailed;
        }
    }
    io().out.flush();
    return run.cancel.load() ? exitInterrupted : run.status;
}

// The options that print something and exit; keepGoing when none was given.
int answerQuestions (const Options& options)
{
    if (options.help)
    {
        io().out << helpText();
        return 0;
    }
    if (options.version)
    {
        io().out << "clearweaver-render " << JucePlugin_VersionString << "\n";
        return 0;
    }
    if (options.listPresets || options.listParameters)
    {
        if (options.listPresets)
            for (int i = 0; i < vmcwm::numFactoryPresets; ++i)
                io().out << vmcwm::presetName (i) << "\n";
        if (options.listParameters)
            for (const auto& line : describeParameters())
                io().out << line << "\n";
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
            io().out << "demo clip: " << file.getFullPathName() << "\n";
        return 0;
    }
    return keepGoing;
}

// A run: the settings, the inputs opened, the plan of what is written; then each file analysed,
// its finishing decided, rendered, and the whole reported.
int run (const juce::StringArray& args)
{
    const auto parsed = parseCommandLine (args);
    if (parsed.error.isNotEmpty())
    {
        error (parsed.error);
        return exitUsage;
    }
    if (const int answered = answerQuestions (parsed.options); answered != keepGoing)
        return answered;

    Run run (parsed.options);
    if (const int stop = applySettings (run); stop != keepGoing)
        return stop;
    run.inputs = openInputs (run.options.inputs, run.cwd, run.options.jobs);
    if (run.options.rateCheck)
        return rateCheck (run.inputs, run.gridChoice);
    if (run.options.analyze)
        return analyzeOnly (run.inputs, run.options);

    if (const int stop = planRun (run); stop != keepGoing)
        return stop;
    if (run.options.dryRun)
        return printPlan (run);
    if (const int stop = prepareWrites (run); stop != keepGoing)
        return stop;

    if (io().beforeWriting)
        io().beforeWriting();
    startJobs (run);
    analyse (run);
    decideFinishing (run);
    render (run);
    return report (run);
}
} // namespace

int vmcwm::render::runRenderer (const juce::StringArray& args, RunnerIO& console)
{
    const struct Scope
    {
        RunnerIO* previous;
        explicit Scope (RunnerIO& c) : previous (std::exchange (currentIO, &c)) {}
        ~Scope() { currentIO = previous; }
    } scope (console);
    return run (args);
}
