// clearweaver._clearweaver: the renderer's libraries for Python. A thin layer: arrays arrive as
// float32 (channels, frames), checked by the package's Python side; the work runs without the GIL.

#include "ChainStream.h"
#include "GainSearch.h"
#include "GridAnalysis.h"
#include "GridRepair.h"
#include "LoudnessMeter.h"
#include "ParameterText.h"
#include "PluginProcessor.h"
#include "RenderRun.h"
#include "Report.h"
#include "Settings.h"
#include "TruePeakLimiter.h"

#include <juce_events/juce_events.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

namespace py = pybind11;
using namespace vmcwm;

namespace
{
using Audio = py::array_t<float, py::array::c_style | py::array::forcecast>;

// A (channels, frames) float32 array's rows, and a new array of the same shape to write.
struct Planes
{
    // Row pointers into the numpy buffers, not copies: a Planes is usable while the arrays it was
    // built from are alive, so callers keep both arrays in scope around their GIL-free blocks.
    std::vector<const float*> in;
    // Stays empty when planesOf gets no result array, as in the functions that just measure.
    std::vector<float*> out;
    int channels = 0;
    juce::int64 frames = 0;
};

// Collects one pointer per channel so the libraries can work on numpy memory with the GIL
// released. It handles Python objects itself, so it has to run while the GIL is still held.
Planes planesOf (const Audio& audio, Audio* result)
{
    // The dimension count is tested first, because the shape reads after it need two axes. Mono
    // has to come as (1, frames); a one-dimensional array is refused.
    if (audio.ndim() != 2 || audio.shape (0) < 1 || audio.shape (0) > 2)
        throw py::value_error ("audio must be float32 (channels, frames) with 1 or 2 channels");
    Planes p;
    p.channels = static_cast<int> (audio.shape (0));
    p.frames = static_cast<juce::int64> (audio.shape (1));
    for (int c = 0; c < p.channels; ++c)
        p.in.push_back (audio.data (c, 0));
    // The new array is assigned first and its rows are taken afterwards, since the assignment
    // replaces the buffer `result` refers to.
    if (result != nullptr)
    {
        *result = Audio ({ audio.shape (0), audio.shape (1) });
        for (int c = 0; c < p.channels; ++c)
            p.out.push_back (result->mutable_data (c, 0));
    }
    return p;
}

// Skips NaN and infinity, so one such sample can't become the peak. Samples of 0.25, -0.8 and
// infinity give 0.8; silence, or nothing finite, gives 0.
double finiteMagnitude (const Planes& p)
{
    float peak = 0.0f;
    for (const float* x : p.in)
        for (juce::int64 i = 0; i < p.frames; ++i)
            if (std::isfinite (x[i]))
                peak = std::max (peak, std::abs (x[i]));
    return peak;
}

// Builds Python objects, so unlike measure it needs the GIL.
py::dict figuresOf (const finishing::LoudnessMeter& meter)
{
    py::dict d;
    d["integratedLufs"] = meter.integratedLufs();
    d["loudnessRangeLu"] = meter.loudnessRangeLu();
    d["truePeakDbtp"] = meter.truePeakDbtp();
    d["samplePeakDbfs"] = meter.samplePeakDbfs();
    return d;
}

// Feeds the meter in consecutive blocks, because push gets an int count while the signal's length
// is 64-bit. The meter isn't reset here, so a second call continues the same measurement; finish
// relies on this to put silence ahead of a trial. With 150000 frames the blocks are 65536, 65536
// and 18928.
void measure (finishing::LoudnessMeter& meter, const float* const* planes, int channels, juce::int64 frames)
{
    constexpr juce::int64 block = 1 << 16;
    std::vector<const float*> at (static_cast<std::size_t> (channels));
    for (juce::int64 pos = 0; pos < frames; pos += block)
    {
        for (int c = 0; c < channels; ++c)
            at[static_cast<std::size_t> (c)] = planes[c] + pos;
        meter.push (at.data(), static_cast<int> (std::min (block, frames - pos)));
    }
}

// The processor's settings, checked once: what a Processor object holds.
class Chain
{
public:
    // Turns the Python arguments into one settings request and lets applySettingsRequest fill
    // `setup`. A refused request throws out of the constructor, so Python gets no object with
    // half-applied settings.
    Chain (std::optional<py::bytes> state, const std::string& preset, const std::vector<std::string>& sets)
    {
        render::SettingsRequest request;
        if (state)
        {
            const std::string bytes = *state;
            // The size goes along with the pointer, so zero bytes inside the state don't cut it
            // short.
            request.stateBytes = juce::MemoryBlock (bytes.data(), bytes.size());
        }
        request.preset = juce::String::fromUTF8 (preset.c_str());
        for (const auto& s : sets)
            request.sets.add (juce::String::fromUTF8 (s.c_str()));
        render::RunDescription description;
        const auto outcome = render::applySettingsRequest (request, setup, description);
        if (outcome.error.isNotEmpty())
            throw py::value_error (outcome.error.toStdString());
        for (const auto& w : outcome.warnings)
            warnings.push_back (w.toStdString());
        setupWarnings = warnings;
    }

    // Renders a complete signal in one call without touching `stream`, so a stream in progress
    // keeps its place. The shared lock still makes it wait for a streaming call on the same
    // object.
    Audio processWhole (const Audio& audio, double rate)
    {
        Audio result;
        auto p = planesOf (audio, &result);
        juce::int64 nonFinite = 0;
        {
            // The GIL goes before the lock is taken. In the opposite order, a thread waiting for
            // `busy` with the GIL in hand would block flush, which holds `busy` while it takes the
            // GIL back.
            py::gil_scoped_release release;
            const std::scoped_lock lock (busy);
            render::ChainStream::processWhole (setup, rate, p.channels, p.in.data(), p.out.data(), p.frames,
                                               &nonFinite);
            nonFiniteTotal += nonFinite;
        }
        return result;
    }

    // The first call creates the stream from `setup` and later calls continue it, so consecutive
    // blocks are processed as one signal until flush or reset ends it. Output and input have the
    // same number of frames.
    Audio processStream (const Audio& audio, double rate)
    {
        Audio result;
        auto p = planesOf (audio, &result);
        {
            py::gil_scoped_release release;
            const std::scoped_lock lock (busy);
            // An open stream was built for one rate and channel count. The test comes before any
            // processing, so a refused call leaves the stream as it was.
            if (stream != nullptr && (stream->sampleRate() != rate || stream->numChannels() != p.channels))
                throw py::value_error ("a stream keeps its sample rate and channel count: flush() or reset() "
                                       "before changing them");
            if (stream == nullptr)
                stream = std::make_unique<render::ChainStream> (setup, rate, p.channels);
            // The stream keeps a running count, so the difference is what gets added: a count
            // going from 3 to 5 adds 2.
            const auto before = stream->nonFiniteSamples();
            stream->process (p.in.data(), p.out.data(), p.frames);
            nonFiniteTotal += stream->nonFiniteSamples() - before;
        }
        return result;
    }

    // Ends the stream and returns its tail, ChainStream::latency frames per channel whatever
    // length was streamed. With no stream open Python gets None.
    std::optional<Audio> flush()
    {
        py::gil_scoped_release release;
        const std::scoped_lock lock (busy);
        if (stream == nullptr)
            return std::nullopt;
        // Allocating the numpy array needs the GIL. `busy` stays locked meanwhile, so another
        // thread can't flush or reset the stream between the test above and its use below.
        py::gil_scoped_acquire acquire;
        Audio tail ({ static_cast<py::ssize_t> (stream->numChannels()),
                      static_cast<py::ssize_t> (render::ChainStream::latency) });
        std::vector<float*> out;
        for (int c = 0; c < stream->numChannels(); ++c)
            out.push_back (tail.mutable_data (c, 0));
        {
            py::gil_scoped_release again;
            stream->flush (out.data());
            // With the stream gone, the next processStream call starts afresh and may use another
            // rate or channel count.
            stream.reset();
        }
        return tail;
    }

    // Drops the stream along with the tail it still held. The non-finite count is kept, as it
    // belongs to the object and not to one stream.
    void reset()
    {
        py::gil_scoped_release release;
        const std::scoped_lock lock (busy);
        stream.reset();
    }

    bool streaming() const { return stream != nullptr; }

    // Every parameter's value after the set-up, as the plug-in displays it.
    py::dict parameters() const
    {
        // This waits with the GIL held, so code that holds this mutex must not wait for the GIL.
        // Being declared before the processor, the lock also covers its destruction.
        const std::scoped_lock lock (messageRole());
        // The values are read from a temporary processor configured with `setup`, so they show
        // what the settings come to once applied.
        VerimountClearweaverMasteringProcessor reference;
        render::configureProcessor (reference, setup);
        py::dict d;
        for (int i = 0; i < numParameters; ++i)
        {
            const auto& p = parameterTable[static_cast<std::size_t> (i)];
            const float raw = reference.parameters.getRawParameterValue (p.id)->load();
            d[p.id] = render::formatPlainValue (i, raw);
        }
        return d;
    }

    // The state block the plug-in would save with these settings.
    py::bytes state() const
    {
        juce::MemoryBlock block;
        {
            // The inner scope ends both the processor and the lock before the Python bytes are
            // made; `block` is declared outside it to carry the state across.
            const std::scoped_lock lock (messageRole());
            VerimountClearweaverMasteringProcessor reference;
            render::configureProcessor (reference, setup);
            reference.getStateInformation (block);
        }
        return py::bytes (static_cast<const char*> (block.getData()), block.getSize());
    }

    // Grows in both processing methods, under `busy`, for the life of the object.
    juce::int64 nonFiniteTotal = 0;
    std::vector<std::string> warnings, setupWarnings;

private:
    static std::mutex& messageRole() { return render::messageThreadRole(); }

    render::ProcessorSetup setup;
    // Null means that no stream is open.
    std::unique_ptr<render::ChainStream> stream;
    // Serialises the processing methods, flush and reset: with the GIL released, two Python
    // threads can be inside the same object at once.
    std::mutex busy;
};

// Pushes the signal in blocks of up to 65536 frames and closes the analysis with finish(). The
// result stays plain C++ data until the GIL is back, when its JSON becomes a Python string.
py::str analyze (const Audio& audio, double rate)
{
    auto p = planesOf (audio, nullptr);
    analysis::GridAnalysisResult result;
    {
        py::gil_scoped_release release;
        analysis::GridAnalyser analyser (rate, p.channels);
        constexpr juce::int64 block = 1 << 16;
        std::vector<const float*> at (p.in.size());
        for (juce::int64 pos = 0; pos < p.frames; pos += block)
        {
            for (std::size_t c = 0; c < at.size(); ++c)
                at[c] = p.in[c] + pos;
            analyser.push (at.data(), static_cast<int> (std::min (block, p.frames - pos)));
        }
        result = analyser.finish();
    }
    return render::gridAnalysisJson (result).toStdString();
}

// Checks the input's peak against the repair's limit, then writes the repaired signal to a new
// array and returns it with the figures. The input array is left unchanged.
py::tuple repairAudio (const Audio& audio, double rate, double gridHz, double amount)
{
    Audio result;
    auto p = planesOf (audio, &result);
    repair::RepairStats stats;
    {
        py::gil_scoped_release release;
        const double peak = finiteMagnitude (p);
        repair::RepairOptions options;
        options.amount = amount;
        // The limit depends on the repair's frame, known once it is built.
        const repair::GridRepair probe (rate, p.channels, gridHz, p.frames, options);
        // Non-finite samples were left out of the peak, so they don't cause this refusal; the
        // returned figures report them instead.
        if (peak > static_cast<double> (probe.maximumInputMagnitude()))
        {
            py::gil_scoped_acquire acquire;
            throw py::value_error ("audio holds samples of magnitude " + std::to_string (peak) + ", beyond the " +
                                   std::to_string (probe.maximumInputMagnitude()) +
                                   " the repair takes at this rate; scale it down first");
        }
        stats = repair::repairSignal (p.in.data(), p.out.data(), p.channels, p.frames, rate, gridHz, options);
    }
    py::dict d;
    // A frame size of 0 stands for no repair having been applied.
    d["applied"] = stats.frameSize > 0;
    d["removedDb"] = stats.removedDb();
    d["nonFiniteSamples"] = stats.nonFiniteSamples;
    d["harmonics"] = stats.harmonics;
    d["frameSize"] = stats.frameSize;
    return py::make_tuple (result, d);
}

py::dict loudness (const Audio& audio, double rate)
{
    auto p = planesOf (audio, nullptr);
    py::gil_scoped_release release;
    finishing::LoudnessMeter meter (p.channels, rate);
    measure (meter, p.in.data(), p.channels, p.frames);
    // The meter's work is over and the dictionary needs the GIL, so it is taken back here.
    py::gil_scoped_acquire acquire;
    return figuresOf (meter);
}

// The renderer's finishing over a whole signal: one gain to `targetLufs` (none: 0 dB), the limiter
// holding `ceilingDbtp`.
py::tuple finish (const Audio& audio, double rate, std::optional<double> targetLufs, double ceilingDbtp)
{
    Audio result;
    auto p = planesOf (audio, &result);
    double gain = 0.0;
    std::string note;
    double maxReduction = 0.0, limitingSeconds = 0.0;
    {
        py::gil_scoped_release release;
        // Without a target the search is skipped and the gain stays 0 dB, but the limiter further
        // down still runs.
        if (targetLufs)
        {
            finishing::LoudnessMeter own (p.channels, rate);
            measure (own, p.in.data(), p.channels, p.frames);
            if (! std::isfinite (own.integratedLufs()))
                note = "no measurable loudness (silent, or shorter than 0.4 s): no gain applied";
            else
            {
                // For a trial gain the callback limits the whole signal and reports the loudness
                // that results, so the search sees what limiting costs. The output array serves as
                // scratch space; the input is only read, which keeps the trials independent.
                const auto search = finishing::searchGain (
                    own.integratedLufs(), own.truePeakDbtp(), *targetLufs, ceilingDbtp,
                    [&] (double trialGain, double& lufs, std::string&)
                    {
                        finishing::TruePeakLimiter limiter (p.channels, rate, trialGain, ceilingDbtp);
                        finishing::limitSignal (limiter, p.in.data(), p.out.data(), p.channels, p.frames);
                        // Measured as the renderer measures a trial: the limiter's output as it
                        // comes, its look-ahead's silence first (the loudness blocks fall the same way).
                        finishing::LoudnessMeter trial (p.channels, rate);
                        const std::vector<float> silence (static_cast<std::size_t> (limiter.latencySamples()), 0.0f);
                        // One silent row can stand for both channels because the meter gets it as
                        // read-only data.
                        const std::vector<const float*> silent (static_cast<std::size_t> (p.channels), silence.data());
                        measure (trial, silent.data(), p.channels, limiter.latencySamples());
                        measure (trial, p.out.data(), p.channels, p.frames);
                        lufs = trial.integratedLufs();
                        return true;
                    });
                gain = search.gainDb;
                if (! search.reachedTarget)
                    note = "the limiter holds the ceiling at the cost of loudness: " +
                           std::to_string (search.reachedLufs) + " LUFS reached";
            }
        }
        // The output array still holds whichever trial ran last, which need not be the chosen
        // gain. A new limiter writes it again, and its reduction and limiting time then describe
        // this pass alone.
        finishing::TruePeakLimiter limiter (p.channels, rate, gain, ceilingDbtp);
        finishing::limitSignal (limiter, p.in.data(), p.out.data(), p.channels, p.frames);
        maxReduction = limiter.maxGainReductionDb();
        limitingSeconds = limiter.limitingSeconds();
    }
    py::dict d;
    d["gainDb"] = gain;
    d["ceilingDbtp"] = ceilingDbtp;
    d["limiterMaxReductionDb"] = maxReduction;
    d["limiterSeconds"] = limitingSeconds;
    if (! note.empty())
        d["note"] = note;
    return py::make_tuple (result, d);
}

// The renderer over its arguments, off the GIL, on a thread of its own so a Ctrl-C in Python stops
// it between blocks (it then removes what it had not finished). (status, report JSON, stdout, stderr)
py::tuple runRenderer (const std::vector<std::string>& args)
{
    juce::StringArray arguments;
    for (const auto& a : args)
        arguments.add (juce::String::fromUTF8 (a.c_str()));
    std::ostringstream out, err;
    // Set by this thread and read by the renderer's, hence atomic. Like the text streams and the
    // JSON, it is declared outside the block so that it outlives the renderer's thread.
    std::atomic<bool> cancel { false };
    juce::String json;
    int status = 0;
    {
        py::gil_scoped_release release;
        // The lambda uses this function's locals by reference. That holds because a future from
        // std::async with this launch policy waits for its thread on destruction, even when an
        // exception leaves the block.
        auto done = std::async (std::launch::async,
                                [&]
                                {
                                    render::RunnerIO io { out, err, cancel, {} };
                                    io.progressOnTerminal = false;
                                    io.reportJson = &json;
                                    return render::runRenderer (arguments, io);
                                });
        bool signalled = false;
        while (done.wait_for (std::chrono::milliseconds (50)) != std::future_status::ready)
        {
            py::gil_scoped_acquire acquire;
            // Once a signal handler has raised, its exception is pending on this thread and
            // handlers must not run again on top of it. The loop then just waits for the renderer
            // to stop.
            if (! signalled && PyErr_CheckSignals() != 0)
            {
                signalled = true;
                cancel = true;
            }
        }
        // Also rethrows an exception from the renderer's thread, and ensures that the text and
        // JSON it wrote are complete before they are read below.
        status = done.get();
        if (signalled)
        {
            // error_already_set picks up the exception the signal handler left pending, which
            // needs the GIL. In this case the status and the captured text don't reach the caller.
            py::gil_scoped_acquire acquire;
            throw py::error_already_set();
        }
    }
    return py::make_tuple (status, json.toStdString(), out.str(), err.str());
}

} // namespace

PYBIND11_MODULE (_clearweaver, m)
{
    m.doc() = "The renderer's libraries for Python (use the clearweaver package).";

    // JUCE's process-wide services (the message manager the processor registers with), once for
    // the interpreter's life; never torn down, as the interpreter may still hold processors at exit.
    static auto* juceServices = new juce::ScopedJuceInitialiser_GUI();
    (void)juceServices;

    m.attr ("version") = JucePlugin_VersionString;
    m.attr ("latency") = render::ChainStream::latency;
    m.attr ("block_size") = render::blockSize;
    m.attr ("minimum_sample_rate") = render::minimumSampleRate;
    m.attr ("maximum_sample_rate") = render::maximumSampleRate;

    py::list grids;
    for (const auto& c : analysis::gridCandidates)
        grids.append (py::make_tuple (c.name, c.origin, c.frequencyHz));
    m.attr ("grids") = grids;

    m.def ("analyze", &analyze);
    m.def ("repair", &repairAudio);
    m.def ("loudness", &loudness);
    m.def ("finish", &finish);
    m.def ("run_renderer", &runRenderer);
    m.def ("parameters", [] { return render::describeParameters(); });
    m.def ("presets",
           []
           {
               std::vector<std::string> names;
               for (int i = 0; i < numFactoryPresets; ++i)
                   names.emplace_back (presetName (i));
               return names;
           });

    // The methods are bound without a GIL guard, since those that process audio must first take
    // their numpy pointers and then release it themselves.
    py::class_<Chain> (m, "Chain")
        .def (py::init<std::optional<py::bytes>, const std::string&, const std::vector<std::string>&>())
        .def ("process_whole", &Chain::processWhole)
        .def ("process_stream", &Chain::processStream)
        .def ("flush", &Chain::flush)
        .def ("reset", &Chain::reset)
        .def_property_readonly ("streaming", &Chain::streaming)
        .def_readonly ("non_finite_samples", &Chain::nonFiniteTotal)
        .def_readonly ("warnings", &Chain::setupWarnings)
        .def ("parameters", &Chain::parameters)
        .def ("state", &Chain::state);
}
