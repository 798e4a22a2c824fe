/*
 * Renders audio files through the mastering processor offline, measures them, and plans where and
 * in which format each result is written. At its core, runChain pulls blocks from the reader,
 * optionally through the grid repair, runs them through a fresh processor and hands
 * delay-compensated output to a sink. measureChain's sink keeps that output in a ChainTake, which
 * measureTake and renderFile can replay without running the chain again. renderFile sends it
 * through optional gain and limiting, then metering and quantising, into a temporary file
 * committed at the end. Helpers report failure as a non-empty string, and the file-reading loops
 * poll the cancel flag.
 */
#include "RenderJob.h"

#include "ChainTake.h"

#include "GridRepair.h"
#include "LoudnessMeter.h"
#include "Metering.h"
#include "PluginProcessor.h"
#include "Quantiser.h"
#include "Tags.h"
#include "TruePeakLimiter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <optional>

#include <unistd.h>

namespace vmcwm::render
{
// One mutex for the whole process: the function-local static is built once, on first use, even
// when several threads get here together. runChain holds it while it builds, configures and
// prepares a processor and again while it destroys one, so those steps never overlap between
// renders. The audio blocks themselves run without it.
std::mutex& messageThreadRole()
{
    static std::mutex role;
    return role;
}

namespace
{
    // The floor joins the curve without a step, since 20 * log10 (1e-7) is -140. Silence gives
    // -140 instead of minus infinity, and a NaN peak fails the comparison and gives -140 too.
    float toDb (float peak) { return peak > 1.0e-7f ? 20.0f * std::log10 (peak) : -140.0f; }

} // namespace

// Applies the three layers from general to specific: saved state, then factory preset, then single
// assignments. A later layer overwrites what an earlier one set, so the order must stay. runChain
// calls this under messageThreadRole() and before prepareToPlay.
void configureProcessor (VerimountClearweaverMasteringProcessor& processor, const ProcessorSetup& setup)
{
    if (setup.hasState)
        processor.setStateInformation (setup.state.getData(), static_cast<int> (setup.state.getSize()));

    // An index outside the factory table skips the preset and leaves the parameters as the state,
    // or the processor's defaults, set them.
    if (setup.presetIndex >= 0 && setup.presetIndex < numFactoryPresets)
    {
        processor.setParameterPlain ("preset", static_cast<float> (setup.presetIndex));
        processor.lastPresetIndex = setup.presetIndex;
        processor.applyPreset (setup.presetIndex);
    }

    // Applied in list order, so the last of several assignments to one parameter stands.
    // setupForGrid relies on this when it appends its own entries at the end. An index outside the
    // table is skipped.
    for (const auto& a : setup.assignments)
        if (a.index >= 0 && a.index < numParameters)
            processor.setParameterPlain (parameterTable[static_cast<std::size_t> (a.index)].id, a.plainValue);
}

namespace
{
    // The chain's compensated output, block by block: the frames line up with the input's.
    using ChainSink = std::function<juce::String (const juce::AudioBuffer<float>& block, int frames)>;

    // Runs the input through a fresh processor in blocks of blockSize and hands each block of
    // compensated output to `sink`. Fills the chain's statistics of `report` (levels, bands, cap,
    // purity) and feeds `inputAnalyser` (if any) with the input. An empty string when complete.
    juce::String runChain (InputFile& input, const ProcessorSetup& setup, JobProgress& progress,
                           juce::int64 progressBase, const std::atomic<bool>& cancel, FileReport& report,
                           analysis::GridAnalyser* inputAnalyser, const ChainSink& sink)
    {
        // The chain gives its output `latency` frames late, so that many extra frames are pushed
        // through to get the end of the file out. With 1000 file frames and a latency of 300, 1300
        // frames go in, the first 300 out are dropped and 1000 are kept.
        const auto latency = static_cast<juce::int64> (RestorationEngine::latencySamples);
        const juce::int64 frames = input.lengthInSamples, totalFrames = frames + latency;

        // Checked before a processor is built, as the readFile lambda below uses the reader
        // without asking again.
        if (input.reader == nullptr)
            return "not open";

        std::unique_ptr<VerimountClearweaverMasteringProcessor> processor;
        {
            const std::scoped_lock lock (messageThreadRole());
            processor = std::make_unique<VerimountClearweaverMasteringProcessor>();
            configureProcessor (*processor, setup);
            processor->setRateAndBufferSizeDetails (input.sampleRate, blockSize);
            processor->prepareToPlay (input.sampleRate, blockSize);
            processor->engine.setLevelMeters (false); // no display to feed
        }
        // Tears the processor down on every way out of this function, including the early returns
        // for errors and cancelling. It holds a reference to the pointer, so it must be declared
        // after `processor`: locals die in reverse order, and the pointer is still valid here.
        // Only the destruction takes the lock; releaseResources runs before it.
        const struct Release
        {
            std::unique_ptr<VerimountClearweaverMasteringProcessor>& p;
            ~Release()
            {
                p->releaseResources();
                const std::scoped_lock lock (messageThreadRole());
                p.reset();
            }
        } release { processor };

        const int channels = input.numChannels;
        finishing::LoudnessMeter inputMeter (channels, input.sampleRate);

        // File frames [start, start + n) into `into` (zeros past the end; mono in both channels),
        // measured and analysed as the input.
        const auto readFile = [&] (juce::AudioBuffer<float>& into, juce::int64 start, int n) -> juce::String
        {
            // The last argument keeps the memory already allocated, so a shorter final block costs
            // no allocation. The content is undefined after this call, which is why the buffer is
            // cleared before anything is read into it.
            into.setSize (2, n, false, false, true);
            into.clear();
            // Counts the frames of this request that lie within the file. With 1000 frames, a
            // request for 512 at 768 gives 232, and one at 1024 gives 0, which leaves the block
            // silent and is no error.
            const int fromFile = static_cast<int> (std::clamp<juce::int64> (frames - start, 0, n));
            if (fromFile <= 0)
                return {};
            if (! input.reader->read (&into, 0, fromFile, start, true, true))
                return input.readProblem();
            // A read can return true although the stream ran out of bytes, so the stream's own
            // flag is asked after each read. Without this check a cut-off WAV or AIFF would render
            // as if its missing end were real audio.
            if ((input.format == FileFormat::wav || input.format == FileFormat::aiff) && input.stream->hadShortRead())
                return "is truncated: the file ends before the audio its header announces";
            if (channels == 1)
                into.copyFrom (1, 0, into, 0, 0, fromFile);
            // Only frames from the file are measured. Counting the silent padding after the end
            // would add silence to the input's analysis. With the repair on, this lambda is still
            // the one that reads the file, so the input's figures describe the unrepaired audio in
            // both cases.
            inputMeter.push (into.getArrayOfReadPointers(), fromFile);
            if (inputAnalyser != nullptr)
                inputAnalyser->push (into.getArrayOfReadPointers(), fromFile);
            return {};
        };

        // The repair runs latencySamples() ahead of the chain: primed with that many file frames,
        // then fed one block ahead for each block it gives back, so its output keeps the file's timeline.
        auto& repairReport = report.repair;
        // The report is reset, then told what was asked for, whether or not the repair will run.
        // The results, `applied` among them, are filled in only after the last block has passed.
        repairReport = {};
        repairReport.requested = setup.repair.requested;
        repairReport.candidate = setup.repair.candidate;
        repairReport.amount = setup.repair.amount;
        repairReport.note = setup.repair.note;
        // Having a value is the switch for the rest of the function: the block loop takes its
        // input from the repair when this is set and straight from the file when it is empty.
        // repairedAnalyser is set in just the same case.
        std::optional<repair::GridRepair> repairer;
        std::optional<analysis::GridAnalyser> repairedAnalyser;
        juce::AudioBuffer<float> ahead (2, blockSize);
        // The next file frame to feed to the repair. After priming it runs ahead of the loop's
        // `pos` by the repair's latency, so the two positions must not be mixed up.
        juce::int64 repairFed = 0;
        if (setup.repair.active())
        {
            repair::RepairOptions repairOptions;
            repairOptions.amount = setup.repair.amount;
            const double gridHz =
                analysis::gridCandidates[static_cast<std::size_t> (setup.repair.candidate)].frequencyHz;
            repairer.emplace (input.sampleRate, channels, gridHz, frames, repairOptions);
            // A file too short for the repair is still rendered: the note says why, and resetting
            // the optional sends the loop down the plain path.
            if (! repairer->active())
            {
                repairReport.note = "shorter than the repair's frame (" + juce::String (repairer->stats().frameSize) +
                                    " samples): passes unrepaired";
                repairer.reset();
            }
            else
                repairedAnalyser.emplace (input.sampleRate, channels);
        }
        // Reads the next n frames of the file into `ahead` and passes them through the repair,
        // which writes n frames of its delayed output to `into`. Past the end of the file readFile
        // gives silence, and that pushes out the repair's last real frames. n must not be above
        // blockSize while priming, where the target buffer has that size.
        const auto feedRepair = [&] (int n, float* const* into) -> juce::String
        {
            if (auto problem = readFile (ahead, repairFed, n); problem.isNotEmpty())
                return problem;
            float peak = 0.0f; // of the finite samples: the others enter the repair as 0
            for (int c = 0; c < ahead.getNumChannels(); ++c)
                for (const float* x = ahead.getReadPointer (c); x != ahead.getReadPointer (c) + n; ++x)
                    if (std::isfinite (*x))
                        peak = std::max (peak, std::abs (*x));
            // The limit is tested before the block reaches the repair, so a file beyond it stops
            // with a message and nothing too large is processed. The text gives the limit both as
            // a plain magnitude and in decibels; a limit of 1000, for instance, is 60 dB above
            // full scale.
            if (const auto limit = repairer->maximumInputMagnitude(); peak > limit)
                return "holds samples of magnitude " + juce::String (peak, 3, true) + ", beyond the " +
                       juce::String (limit, 3, true) + " (+" +
                       juce::String (20.0 * std::log10 (static_cast<double> (limit)), 0) +
                       " dBFS) that --repair takes at this rate; scale the file down first";
            repairFed += n;
            repairer->process (ahead.getArrayOfReadPointers(), into, n);
            return {};
        };
        // Fills the repair's delay before the chain starts. The output in `primed` is thrown away,
        // being the delay itself. With a latency of 1000 and blocks of 512, it feeds 512 and then
        // 488 frames; the first block fed by the main loop then gives back the file's frame 0.
        // Progress does not move during this step.
        if (repairer)
        {
            juce::AudioBuffer<float> primed (2, blockSize);
            for (juce::int64 left = repairer->latencySamples(); left > 0;)
            {
                const int n = static_cast<int> (std::min<juce::int64> (left, blockSize));
                if (cancel.load())
                    return "interrupted";
                if (auto problem = feedRepair (n, primed.getArrayOfWritePointers()); problem.isNotEmpty())
                    return problem;
                left -= n;
            }
        }

        // History: at most this many columns, whole blocks each.
        constexpr juce::int64 maxColumns = 1600;
        auto& history = report.history;
        // Takes the frames needed per column for at most maxColumns, rounded up to whole blocks.
        // With blocks of 512, a file of 1,000,000 frames needs 625 per column, which becomes 1024
        // and gives 977 columns. A column is never shorter than one block, since the meters are
        // read once per block.
        history.framesPerColumn =
            std::max<juce::int64> (blockSize, (frames + maxColumns - 1) / maxColumns + blockSize - 1) / blockSize *
            blockSize;
        history.columns = static_cast<int> ((frames + history.framesPerColumn - 1) / history.framesPerColumn);
        // An empty file still gets one column, because the loop below runs for the latency frames
        // and needs a cell to write to.
        history.columns = std::max (history.columns, 1);
        // Laid out with room for maxGridBands in each column, because the real band count is known
        // only from the meters once blocks have run. The rows are packed to the real count at the
        // end.
        std::vector<float> columnsAllBands (static_cast<std::size_t> (history.columns) * maxGridBands, 0.0f);

        std::vector<double> cutSum (maxGridBands, 0.0);
        std::vector<float> cutMax (maxGridBands, 0.0f);
        double weightSum = 0.0, puritySum = 0.0, purityWeight = 0.0;
        juce::int64 capFrames = 0;
        // Kept outside the loop on purpose: after it, this holds the last block's reading, from
        // which the report takes its band count, grid fundamental and final purity.
        EngineMeters meters;

        // `io` has two channels whatever the file has, since the processor is fed stereo; `out`
        // has the file's own count. The code from here to the writer handles one or two channels,
        // no more.
        juce::AudioBuffer<float> io (2, blockSize), out (channels, blockSize);
        juce::MidiBuffer midi;

        for (juce::int64 pos = 0; pos < totalFrames; pos += blockSize)
        {
            if (cancel.load())
                return "interrupted";

            const int n = static_cast<int> (std::min<juce::int64> (blockSize, totalFrames - pos));
            const int fromFile = static_cast<int> (std::clamp<juce::int64> (frames - pos, 0, n));
            if (! repairer)
            {
                if (auto problem = readFile (io, pos, n); problem.isNotEmpty())
                    return problem;
            }
            else
            {
                // The block starts silent and the repair is fed only while `pos` is within the
                // file. The blocks that merely flush the chain's latency thus stay zero.
                io.setSize (2, n, false, false, true);
                io.clear();
                if (fromFile > 0)
                {
                    if (auto problem = feedRepair (fromFile, io.getArrayOfWritePointers()); problem.isNotEmpty())
                        return problem;
                    if (channels == 1)
                        io.copyFrom (1, 0, io, 0, 0, fromFile);
                    // The repaired audio has to be analysed here, because processBlock works in
                    // place and replaces it in the next step.
                    repairedAnalyser->push (io.getArrayOfReadPointers(), fromFile);
                }
            }

            processor->processBlock (io, midi);
            meters = processor->meterMirror.load();

            // The meters describe the wet path, which runs `latency` frames behind the input: the
            // same timeline as the compensated output.
            const auto outputEnd = std::max<juce::int64> (pos + n - latency, 0);
            // Each block counts by its length, so a short last block does not pull the mean as
            // much as a full one. A cut of 6 dB over 512 frames and 3 dB over 256 average to 5 dB,
            // not 4.5.
            const double weight = n;
            weightSum += weight;
            const int bandCount = std::clamp (meters.bandCount, 0, maxGridBands);
            // The block is booked in the column that holds its last output frame. With a latency
            // of 300 and 1024 frames per column, the block of 512 at position 1024 ends at output
            // frame 1236 and goes to column 1. Blocks that give only latency go to column 0, and
            // the upper bound keeps the index inside the table.
            const auto column = static_cast<std::size_t> (std::min<juce::int64> (
                std::max<juce::int64> (outputEnd - 1, 0) / history.framesPerColumn, history.columns - 1));
            for (int b = 0; b < bandCount; ++b)
            {
                const float cut = meters.bandReductionDb[static_cast<std::size_t> (b)];
                cutSum[static_cast<std::size_t> (b)] += static_cast<double> (cut) * weight;
                cutMax[static_cast<std::size_t> (b)] = std::max (cutMax[static_cast<std::size_t> (b)], cut);
                // A column keeps the deepest cut of its blocks, so a short dip still shows in a
                // long file, where an average would hide it.
                auto& cell = columnsAllBands[column * maxGridBands + static_cast<std::size_t> (b)];
                cell = std::max (cell, cut);
            }
            // Counted in whole blocks: if the cap is reported for a block, all its frames count as
            // capped time.
            if (meters.capEngaged)
                capFrames += n;
            // The purity meter reads its first full analysis frame only after that many frames.
            if (outputEnd >= ArtifactAnalysis::size)
            {
                // Has its own weight sum because the early blocks are left out here but not in the
                // band means.
                puritySum += static_cast<double> (meters.purityPercent) * weight;
                purityWeight += weight;
            }

            // The part of this block that is still latency. With a latency of 300, blocks of 512
            // and 1300 frames in total, the blocks keep 212, 512 and 276 frames, together the 1000
            // of the file.
            const auto firstKept = std::clamp<juce::int64> (latency - pos, 0, n);
            const int keep = n - static_cast<int> (firstKept);
            if (keep > 0)
            {
                const int from = static_cast<int> (firstKept);
                // Sized to exactly the kept frames, as sinks may copy or replay the buffer as a
                // whole and not just its first `keep` frames.
                out.setSize (channels, keep, false, false, true);
                if (channels == 1)
                {
                    // Both channels carried the mono input; their mean is it, exactly, when they agree.
                    const float* l = io.getReadPointer (0, from);
                    const float* r = io.getReadPointer (1, from);
                    float* m = out.getWritePointer (0);
                    for (int i = 0; i < keep; ++i)
                        m[i] = 0.5f * (l[i] + r[i]);
                }
                else
                    for (int ch = 0; ch < 2; ++ch)
                        out.copyFrom (ch, 0, io, ch, from, keep);
                // A non-empty answer from the sink, such as a failed write, ends the run at once
                // and becomes this function's own result.
                if (auto problem = sink (out, keep); problem.isNotEmpty())
                    return problem;
            }
            // Ends at progressBase + frames + latency. renderFile's replay of a take counts to the
            // same total, so both ways fill a job's progress alike.
            progress.framesDone = progressBase + pos + n;
        }

        if (repairer)
        {
            // Read after the loop, when the repair has seen the whole file, so the totals cover
            // all of it.
            const auto& stats = repairer->stats();
            const auto grid = static_cast<std::size_t> (setup.repair.candidate);
            repairReport.applied = true;
            repairReport.removedDb = stats.removedDb();
            repairReport.nonFiniteSamples = stats.nonFiniteSamples;
            repairReport.splices = stats.splices;
            // The splice count can be higher than the number of stored positions, so the loop
            // stops at the smaller of the two. The report then has the full count but only the
            // positions that were kept.
            for (int k = 0; k < std::min (stats.splices, static_cast<int> (stats.spliceSamples.size())); ++k)
                repairReport.spliceSeconds.push_back (
                    static_cast<double> (stats.spliceSamples[static_cast<std::size_t> (k)]) / input.sampleRate);
            // Scores the repaired audio before the chain touched it, at the candidate the repair
            // was aimed at. renderFile adds the matching score of the untouched input, so the pair
            // shows what the repair alone did.
            repairReport.combAfterDb = repairedAnalyser->finish().scoreDb[grid];
        }

        report.inputPeakDb = toDb (static_cast<float> (inputMeter.samplePeakLinear()));
        report.inputLufs = inputMeter.integratedLufs();
        report.gridFundamentalHz = meters.gridFundamentalHz;
        report.bandCount = std::clamp (meters.bandCount, 0, maxGridBands);
        report.capEngagedSeconds = static_cast<double> (capFrames) / input.sampleRate;
        report.finalPurityPercent = meters.purityPercent;
        // A file that ends before the purity meter's first full analysis frame has no weighted
        // readings. The last reading is used then, which also avoids dividing by zero.
        report.meanPurityPercent =
            purityWeight > 0.0 ? static_cast<float> (puritySum / purityWeight) : meters.purityPercent;

        report.bands.clear();
        for (int b = 0; b < report.bandCount; ++b)
        {
            BandStats st;
            st.frequencyHz = processor->engine.grid.bands[static_cast<std::size_t> (b)].centreHz;
            // The harmonic is the band's centre in whole multiples of the fundamental: 150.2 Hz
            // over 50 Hz rounds to 3. Without a known fundamental there is nothing to divide by,
            // so the bands are simply numbered from 1.
            st.harmonic = meters.gridFundamentalHz > 0.0f
                              ? static_cast<int> (std::lround (st.frequencyHz / meters.gridFundamentalHz))
                              : b + 1;
            st.maxCutDb = cutMax[static_cast<std::size_t> (b)];
            st.meanCutDb =
                weightSum > 0.0 ? static_cast<float> (cutSum[static_cast<std::size_t> (b)] / weightSum) : 0.0f;
            report.bands.push_back (st);
        }

        history.bands = report.bandCount;
        // Packs the table from maxGridBands values per column to the real band count. With 40 and
        // 3, for example, band 1 of column 2 moves from index 81 to index 7. With no bands the
        // result is empty.
        history.cutDb.resize (static_cast<std::size_t> (history.columns * history.bands));
        for (int c = 0; c < history.columns; ++c)
            for (int b = 0; b < history.bands; ++b)
                history.cutDb[static_cast<std::size_t> (c * history.bands + b)] =
                    columnsAllBands[static_cast<std::size_t> (c) * maxGridBands + static_cast<std::size_t> (b)];
        return {};
    }

    // What runChain leaves in a report, from one report into another.
    void keepChainFigures (const FileReport& from, FileReport& to)
    {
        // This list must match what runChain writes. A figure added there and forgotten here would
        // be right in a direct render but keep its default when the file is rendered from a take.
        to.repair = from.repair;
        to.history = from.history;
        to.inputPeakDb = from.inputPeakDb;
        to.inputLufs = from.inputLufs;
        to.gridFundamentalHz = from.gridFundamentalHz;
        to.bandCount = from.bandCount;
        to.bands = from.bands;
        to.capEngagedSeconds = from.capEngagedSeconds;
        to.finalPurityPercent = from.finalPurityPercent;
        to.meanPurityPercent = from.meanPurityPercent;
    }

    LoudnessFigures figuresOf (const finishing::LoudnessMeter& meter)
    {
        // The values are given by position, so their order has to follow the members of
        // LoudnessFigures.
        return { meter.integratedLufs(), meter.loudnessRangeLu(), meter.truePeakDbtp() };
    }

    audiofile::TagTarget tagTarget (FileFormat format)
    {
        // Any format other than FLAC and AIFF falls through to the WAV target.
        return format == FileFormat::flac   ? audiofile::TagTarget::flac
               : format == FileFormat::aiff ? audiofile::TagTarget::aiff
                                            : audiofile::TagTarget::wav;
    }

    // The input's tags and cover art into the finished temporary, before it takes the output's name.
    // Tags never fail a render: what cannot be carried is a warning.
    TagReport carryTags (const InputFile& input, const OutputSpec& output, const OutputFile& file, bool keepLevelTags)
    {
        TagReport r;
        const auto read = audiofile::readTags (input.file.getFullPathName().toStdString());
        // Warnings from reading are passed on before the test for empty tags, so a file whose tags
        // could not be read still says so in the report.
        for (const auto& w : read.warnings)
            r.warnings.add (juce::String (w));
        const auto& t = read.tags;
        if (t.empty())
            return r;
        // Works on the temporary by its path. The audio writer must therefore have finished the
        // file first, and the commit must come afterwards; renderFile keeps that order.
        const auto written = audiofile::writeTags (file.temporary().getFullPathName().toStdString(),
                                                   tagTarget (output.format), t, keepLevelTags);
        for (const auto& w : written.warnings)
            r.warnings.add (juce::String (w));
        r.written = true;
        r.levelTagsDropped = written.levelTagsDropped;
        // Pairs each tag's presence with the name shown in the report. A track or disc number of 0
        // counts as absent, and bext is listed only when the output is WAV.
        const std::pair<bool, const char*> fields[] = {
            { ! t.title.empty(), "title" },     { ! t.artist.empty(), "artist" },
            { ! t.album.empty(), "album" },     { ! t.albumArtist.empty(), "album artist" },
            { t.track > 0, "track" },           { t.disc > 0, "disc" },
            { ! t.date.empty(), "date" },       { ! t.genre.empty(), "genre" },
            { ! t.comment.empty(), "comment" }, { ! t.isrc.empty(), "ISRC" },
            { t.hasFrontCover, "cover" },       { ! t.bext.empty() && output.format == FileFormat::wav, "bext" },
        };
        for (const auto& [present, name] : fields)
            if (present)
                r.fields.add (name);
        return r;
    }

    // Integer output: the quantiser's seed per channel. Fixed, so a render is reproducible; distinct,
    // so the channels' dither is independent.
    constexpr std::uint64_t ditherSeed = 0x636c656172776561ull;
} // namespace

// Runs the whole file through the grid analyser without the mastering chain. A result comes back
// even after an error or a cancel, based on the part read so far, so the caller has to look at
// `error` before using it. Progress ends at progressBase + lengthInSamples here, with no latency
// added.
analysis::GridAnalysisResult analyseInput (InputFile& input, JobProgress& progress, juce::int64 progressBase,
                                           const std::atomic<bool>& cancel, juce::String& error)
{
    analysis::GridAnalyser analyser (input.sampleRate, input.numChannels);
    error = {};
    if (input.reader == nullptr)
    {
        error = "not open";
        return analyser.finish();
    }
    constexpr int chunk = 1 << 15;
    juce::AudioBuffer<float> buffer (input.numChannels, chunk);
    for (juce::int64 pos = 0; pos < input.lengthInSamples; pos += chunk)
    {
        if (cancel.load())
        {
            error = "interrupted";
            break;
        }
        const int n = static_cast<int> (std::min<juce::int64> (chunk, input.lengthInSamples - pos));
        // The last flag asks for the right channel only when the file has one, matching the
        // buffer, which has the file's own channel count.
        if (! input.reader->read (&buffer, 0, n, pos, true, input.numChannels > 1))
        {
            error = input.readProblem();
            break;
        }
        // Asked before the block is pushed, so the filler of a cut-off file never enters the
        // analysis.
        if ((input.format == FileFormat::wav || input.format == FileFormat::aiff) && input.stream->hadShortRead())
        {
            error = "is truncated: the file ends before the audio its header announces";
            break;
        }
        analyser.push (buffer.getArrayOfReadPointers(), n);
        progress.framesDone = progressBase + pos + n;
    }
    return analyser.finish();
}

// Tells whether the caller set the grid stage explicitly. Only the presence of the assignment
// counts, not its value: switching the stage off counts as much as switching it on. setupForGrid
// leaves the stage alone in that case.
bool setsGridOn (const ProcessorSetup& setup)
{
    const int gridOn = paramIndex ("gridOn");
    return std::any_of (setup.assignments.begin(), setup.assignments.end(),
                        [gridOn] (const ParameterAssignment& a) { return a.index == gridOn; });
}

// Returns a copy of the setup adjusted to the analysis result and leaves the original as it was,
// so one base setup can serve several files. `candidate` must be noGrid or a valid index into
// gridCandidates, as it is used there unchecked.
ProcessorSetup setupForGrid (const ProcessorSetup& setup, int candidate, juce::String& note)
{
    auto tuned = setup;
    tuned.repair.candidate = candidate;
    if (tuned.repair.requested && candidate == analysis::noGrid)
        tuned.repair.note = "no grid found: nothing to repair";
    const int gridOn = paramIndex ("gridOn"), gridF0 = paramIndex ("gridF0");
    const bool stageAsSet = setsGridOn (setup);
    if (candidate == analysis::noGrid)
    {
        if (! stageAsSet)
            tuned.assignments.push_back ({ gridOn, 0.0f });
        note = stageAsSet ? "no grid found" : "no grid found: grid stage off";
    }
    else
    {
        if (! stageAsSet)
            tuned.assignments.push_back ({ gridOn, 1.0f });
        // Appended last so that configureProcessor applies it after any earlier value of the same
        // parameter. This happens even when the caller set the stage's switch: the detected grid
        // sets the frequency, the caller the on or off.
        tuned.assignments.push_back ({ gridF0, static_cast<float> (candidate) });
        const auto& c = analysis::gridCandidates[static_cast<std::size_t> (candidate)];
        note = juce::String ("grid found: ") + c.name + " (" + c.origin + ")";
    }
    return tuned;
}

// Runs the chain once and stores all that later steps need in `keep`: the output audio, the
// chain's report figures, the loudness and, if not already known, the input's grid. renderFile can
// then write the file from the take. The caller must check `error`, because the figures are filled
// in even when the run stopped early.
ChainMeasurement measureChain (InputFile& input, const ProcessorSetup& setup, ChainTake& keep, JobProgress& progress,
                               juce::int64 progressBase, const std::atomic<bool>& cancel,
                               const analysis::GridAnalysisResult* knownInputGrid)
{
    ChainMeasurement m;
    auto meter = std::make_shared<finishing::LoudnessMeter> (input.numChannels, input.sampleRate);
    std::optional<analysis::GridAnalyser> inputAnalyser;
    // The input is analysed only when the caller has no result yet, which spares doing that work
    // twice after analyseInput.
    if (knownInputGrid == nullptr)
        inputAnalyser.emplace (input.sampleRate, input.numChannels);
    m.error =
        runChain (input, setup, progress, progressBase, cancel, keep.chain, inputAnalyser ? &*inputAnalyser : nullptr,
                  [&] (const juce::AudioBuffer<float>& block, int frames)
                  {
                      meter->push (block.getArrayOfReadPointers(), frames);
                      return keep.append (block, frames);
                  });
    // After a failed run the analyser has heard only part of the file, so its result is not
    // stored.
    if (m.error.isEmpty() && inputAnalyser)
        keep.inputGrid = inputAnalyser->finish();
    m.figures = figuresOf (*meter);
    keep.measured = m.figures;
    // The meter itself is handed back along with its figures, because albumFigures needs the
    // meters to work out joint loudness; the finished numbers of single files would not do.
    m.meter = meter;
    return m;
}

// Answers what loudness a given gain and ceiling would produce, without running the chain or
// writing a file. Since it reads the take through replay and limits a copy of each block, the same
// take can be measured again with other settings.
ChainMeasurement measureTake (const ChainTake& take, double sampleRate, const Finishing& finishing,
                              const std::atomic<bool>& cancel)
{
    ChainMeasurement m;
    const int channels = take.numChannels();
    auto meter = std::make_shared<finishing::LoudnessMeter> (channels, sampleRate);
    finishing::TruePeakLimiter limiter (channels, sampleRate, finishing.gainDb, finishing.ceilingDbtp);
    juce::AudioBuffer<float> limited (channels, blockSize);
    m.error = take.replay (
        [&] (const juce::AudioBuffer<float>& block, int frames)
        {
            limited.makeCopyOf (block, true);
            limiter.process (limited.getArrayOfWritePointers(), frames);
            meter->push (limited.getArrayOfReadPointers(), frames);
            return juce::String();
        },
        cancel);
    if (m.error.isEmpty())
    {
        // The look-ahead's delay changes no loudness: its flush counts as the rest of the output.
        limited.setSize (channels, limiter.latencySamples(), false, false, true);
        limited.clear();
        limiter.process (limited.getArrayOfWritePointers(), limited.getNumSamples());
        meter->push (limited.getArrayOfReadPointers(), limited.getNumSamples());
    }
    m.figures = figuresOf (*meter);
    m.meter = meter;
    return m;
}

// Integrated loudness and range are worked out over all the meters together, as if the files were
// one programme; averaging the per-file values would give a different number. The peak is simply
// the highest of any file. An empty list returns the default figures, and the pointers must not be
// null.
LoudnessFigures albumFigures (const std::vector<const finishing::LoudnessMeter*>& meters)
{
    LoudnessFigures album;
    if (meters.empty())
        return album;
    for (const auto* m : meters)
        album.truePeakDbtp = std::max (album.truePeakDbtp, m->truePeakDbtp());
    album.integratedLufs = finishing::LoudnessMeter::integratedLufs (meters);
    album.rangeLu = finishing::LoudnessMeter::loudnessRangeLu (meters);
    return album;
}

// Writes one output file, either by running the chain or, when `take` is given, by replaying its
// kept output. Blocks go from the source through `finish` to `emit` and on to the writer. The
// result is told by report.ok and report.error, and progress is marked finished on success and
// failure alike.
FileReport renderFile (InputFile& input, const OutputSpec& output, const ProcessorSetup& setup,
                       const Finishing& finishing, JobProgress& progress, juce::int64 progressBase,
                       const std::atomic<bool>& cancel, const analysis::GridAnalysisResult* knownInputGrid,
                       const ChainTake* take)
{
    FileReport report;
    report.input = input.file;
    report.output = output.file;
    report.inputFormat = input.format;
    report.inputFormatLabel = input.formatLabel;
    report.outputFormat = output.format;
    report.inputBits = input.bitsPerSample;
    report.outputBits = output.bitsPerSample;
    report.inputFloat = input.floatingPoint;
    report.sampleRate = input.sampleRate;
    report.channels = input.numChannels;
    report.frames = input.lengthInSamples;
    report.durationSeconds = static_cast<double> (input.lengthInSamples) / input.sampleRate;
    progress.running = true;

    // The single exit for failures: it puts the input's path before the message and closes the
    // progress entry. The locals are released on return, so a temporary file made by then does not
    // outlive the call.
    const auto fail = [&] (const juce::String& message)
    {
        report.ok = false;
        report.error = input.file.getFullPathName() + ": " + message;
        progress.running = false;
        progress.finished = true;
        return report;
    };

    if (input.reader == nullptr)
        return fail ("not open");
    if (take != nullptr && knownInputGrid == nullptr && take->inputGrid)
        knownInputGrid = &*take->inputGrid;
    // Replaying does not read the input, so its grid has to come from the caller or the take. The
    // length must match as well, since it decides how long the output is. Both are tested before
    // the output is created, so a refusal leaves nothing on disk.
    if (take != nullptr && (knownInputGrid == nullptr || take->frames() != input.lengthInSamples))
        return fail ("the kept chain output does not belong to this file");

    juce::String error;
    auto file = OutputFile::create (output.file, error);
    // Skipped when the file could not be created, so `error` keeps the first cause. A null writer
    // then stands for either failure.
    auto writer = file != nullptr ? createWriter (output, *file, input.sampleRate, input.numChannels, error) : nullptr;
    if (writer == nullptr)
        return fail (error);

    const int channels = input.numChannels;
    const bool integerOutput = ! writer->isFloatingPoint();
    std::vector<finishing::Quantiser> quantisers;
    // One quantiser per channel, kept for the whole render so that its state carries over from
    // block to block. The channels take consecutive seeds starting at ditherSeed.
    if (integerOutput)
        for (int ch = 0; ch < channels; ++ch)
            quantisers.emplace_back (output.bitsPerSample, finishing.dither,
                                     ditherSeed + static_cast<std::uint64_t> (ch));
    report.dithered = integerOutput && finishing.dither;
    std::vector<std::vector<std::int32_t>> integers (static_cast<std::size_t> (channels));
    // One entry more than there are channels: JUCE's AudioFormatWriter::write expects the list of
    // channel pointers to end with a null.
    std::vector<const int*> integerPointers (static_cast<std::size_t> (channels) + 1, nullptr);

    // Stays null when finishing is off, and the code below tests this pointer rather than the
    // setting.
    std::unique_ptr<finishing::TruePeakLimiter> limiter;
    if (finishing.active)
        limiter = std::make_unique<finishing::TruePeakLimiter> (channels, input.sampleRate, finishing.gainDb,
                                                                finishing.ceilingDbtp);
    finishing::LoudnessMeter before (channels, input.sampleRate);
    // Shared because the report keeps the meter after this function returns, so that an album's
    // figures can be worked out from several files.
    auto afterMeter = std::make_shared<finishing::LoudnessMeter> (channels, input.sampleRate);
    auto& after = *afterMeter;

    std::optional<analysis::GridAnalyser> inputAnalyser;
    if (knownInputGrid == nullptr)
        inputAnalyser.emplace (input.sampleRate, channels);
    analysis::GridAnalyser outputAnalyser (input.sampleRate, channels);

    juce::int64 limiterDelayLeft = limiter != nullptr ? limiter->latencySamples() : 0;
    juce::AudioBuffer<float> finished (channels, blockSize);

    // The written file's samples: measured, analysed, quantised and written.
    const auto emit = [&] (const juce::AudioBuffer<float>& block, int offset, int frames) -> juce::String
    {
        // Happens when a whole block falls within the limiter's delay and nothing of it is left to
        // write.
        if (frames <= 0)
            return {};
        std::array<const float*, 2> ptrs {};
        for (int ch = 0; ch < channels; ++ch)
        {
            ptrs[static_cast<std::size_t> (ch)] = block.getReadPointer (ch, offset);
            // Counts samples, not frames, so a stereo frame can add two. Exactly 1.0 is not over.
            // The count, the meter and the analyser all see the floating-point signal before it is
            // quantised.
            for (int i = 0; i < frames; ++i)
                report.samplesOverFullScale += std::abs (ptrs[static_cast<std::size_t> (ch)][i]) > 1.0f ? 1 : 0;
        }
        after.push (ptrs.data(), frames);
        outputAnalyser.push (ptrs.data(), frames);

        bool written = false;
        if (integerOutput)
        {
            for (int ch = 0; ch < channels; ++ch)
            {
                auto& ints = integers[static_cast<std::size_t> (ch)];
                ints.resize (static_cast<std::size_t> (frames));
                quantisers[static_cast<std::size_t> (ch)].process (ptrs[static_cast<std::size_t> (ch)], ints.data(),
                                                                   frames);
                // Set again for each block, as resizing the vector may have moved its data.
                integerPointers[static_cast<std::size_t> (ch)] = ints.data();
            }
            written = writer->write (integerPointers.data(), frames);
        }
        else
            written = writer->writeFromAudioSampleBuffer (block, offset, frames);
        if (written)
            return {};
        writer.reset();
        juce::String problem;
        file->commit (problem); // fails: it reports the write that failed
        return problem.isNotEmpty() ? problem : "cannot write " + output.file.getFullPathName();
    };

    // Finishing: the block measured as the chain left it, then the gain and the limiter (whose
    // look-ahead delays it: the first latencySamples frames out are dropped, and flushed at the end).
    const auto finish = [&] (const juce::AudioBuffer<float>& block, int frames) -> juce::String
    {
        if (limiter == nullptr)
            return emit (block, 0, frames);
        if (take == nullptr) // a take was measured as it was kept
            before.push (block.getArrayOfReadPointers(), frames);
        // The block is const and may belong to a take, so gain and limiting are applied to a copy.
        finished.makeCopyOf (block, true);
        limiter->process (finished.getArrayOfWritePointers(), frames);
        // Drops the limiter's delay from the front, across blocks if need be. With a look-ahead of
        // 100 and blocks of 64, the first block is dropped whole, the second loses 36 frames and
        // writes 28, and later blocks pass in full.
        const int drop = static_cast<int> (std::min<juce::int64> (limiterDelayLeft, frames));
        limiterDelayLeft -= drop;
        return emit (finished, drop, frames - drop);
    };

    if (take == nullptr)
        error = runChain (input, setup, progress, progressBase, cancel, report,
                          inputAnalyser ? &*inputAnalyser : nullptr, finish);
    else
    {
        // The take already carries the chain's figures, so they are copied rather than measured.
        // Progress starts at the chain's latency to reach the same total as a direct run.
        keepChainFigures (take->chain, report);
        const auto latency = static_cast<juce::int64> (RestorationEngine::latencySamples);
        error = take->replay (finish, cancel,
                              [&] (juce::int64 done) { progress.framesDone = progressBase + latency + done; });
    }
    if (error.isEmpty() && limiter != nullptr)
    {
        // The limiter's look-ahead flushed with silence: the file keeps the input's length.
        for (int left = limiter->latencySamples(); left > 0 && error.isEmpty();)
        {
            const int n = std::min (left, blockSize);
            finished.setSize (channels, n, false, false, true);
            finished.clear();
            limiter->process (finished.getArrayOfWritePointers(), n);
            // A file shorter than the look-ahead still has delay left here. With 40 frames, a
            // look-ahead of 100 and blocks of 64, `finish` dropped 40; this loop drops 60 and
            // writes 4, then writes 36, which makes 40 again.
            const int drop = static_cast<int> (std::min<juce::int64> (limiterDelayLeft, n));
            limiterDelayLeft -= drop;
            error = emit (finished, drop, n - drop);
            left -= n;
        }
    }
    if (error.isEmpty())
    {
        writer.reset(); // the writer's destructor finishes the header; only then is the file complete
        // Tags that state a level are kept only when finishing is off, since its gain and limiter
        // change the level they describe.
        if (output.writeTags)
            report.tags = carryTags (input, output, *file, ! finishing.active);
        // A commit that fails without giving a reason still has to leave an error, as the next
        // test looks only at that string.
        if (! file->commit (error) && error.isEmpty())
            error = "cannot write " + output.file.getFullPathName();
    }
    if (error.isNotEmpty())
    {
        // The writer was created on this file, so it has to go before the file does.
        writer.reset();
        file.reset(); // removes the temporary
        return fail (error);
    }
    file.reset();

    report.outputPeakDb = toDb (static_cast<float> (after.samplePeakLinear()));
    report.outputLufs = after.integratedLufs();
    report.outputMeter = afterMeter;
    // inputAnalyser exists exactly when no grid was known beforehand, so one of the two is
    // available. In that case there was no take either, and the analyser has heard the whole
    // input.
    report.inputGrid = knownInputGrid != nullptr ? *knownInputGrid : inputAnalyser->finish();
    report.outputGrid = outputAnalyser.finish();
    if (report.repair.applied)
        report.repair.combBeforeDb = report.inputGrid.scoreDb[static_cast<std::size_t> (report.repair.candidate)];
    if (limiter != nullptr)
    {
        auto& f = report.finishing;
        f.active = true;
        // `before` stays empty when a take is used, so the figures measured while it was being
        // kept stand in its place.
        f.before = take != nullptr ? take->measured : figuresOf (before);
        f.after = figuresOf (after);
        f.gainDb = finishing.gainDb;
        f.ceilingDbtp = finishing.ceilingDbtp;
        f.limiterMaxReductionDb = limiter->maxGainReductionDb();
        f.limiterSeconds = limiter->limitingSeconds();
    }

    report.ok = true;
    progress.running = false;
    progress.finished = true;
    return report;
}

// Decides name, format and bit depth for each input and creates nothing on disk. A mistake in the
// output argument itself sets plan.error and returns without any outputs. Otherwise outputs[i] and
// problems[i] belong to inputs[i], and an empty problem means that the file can be written.
OutputPlan planOutputs (const std::vector<InputFile>& inputs, const juce::String& outputArgument,
                        const OutputChoice& choice)
{
    const bool floatOutput = choice.floatOutput;
    OutputPlan plan;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto target = outputArgument.isEmpty() ? juce::File() : cwd.getChildFile (outputArgument);
    FileFormat named = FileFormat::wav;
    // The output is a directory if it exists as one, ends in a slash, has to take several inputs,
    // or is a new name without a dot. So a new "masters" becomes a directory, and "song.wav" with
    // two inputs does as well, while with one input it is a file.
    const bool toDirectory = outputArgument.isNotEmpty() &&
                             (target.isDirectory() || outputArgument.endsWithChar ('/') || inputs.size() > 1 ||
                              (! target.exists() && ! target.getFileName().containsChar ('.')));

    if (outputArgument.isNotEmpty() && ! toDirectory && ! formatForExtension (target, named))
    {
        plan.error = "output " + target.getFullPathName() + ": the extension names no format (.wav, .aiff, .flac)";
        return plan;
    }
    if (! toDirectory && floatOutput && outputArgument.isNotEmpty() && named != FileFormat::wav)
    {
        plan.error = "--float writes WAV; the output " + target.getFileName() + " names " + formatName (named);
        return plan;
    }
    if (! toDirectory && choice.formatGiven && outputArgument.isNotEmpty() && named != choice.format)
    {
        plan.error = "--format " + formatName (choice.format).toLowerCase() + ": the output " + target.getFileName() +
                     " names " + formatName (named);
        return plan;
    }
    if (toDirectory)
        plan.directory = target;

    for (const auto& in : inputs)
    {
        OutputSpec spec;
        // Decoded lossy audio has no bit depth of its own: it is written as 24-bit WAV (or the
        // format -o names), which holds it far below its coding noise.
        const bool lossy = isLossy (in.format);
        const int inputBits = lossy ? 24 : in.bitsPerSample;
        // The format is settled in steps, each overriding the one before: WAV for float output and
        // lossy input, else the input's own; then an explicit format choice; then, further down,
        // the extension of a named output file.
        spec.format = floatOutput || lossy ? FileFormat::wav : in.format;
        if (choice.formatGiven)
            spec.format = choice.format;
        spec.writeTags = choice.writeTags;
        const bool formatChanges = spec.format != in.format;
        // Keeps the input's own spelling of the extension unless the format changes.
        const auto extension = formatChanges ? formatExtension (spec.format) : in.file.getFileExtension();

        // Without an output argument the result lands beside the input under a marked name, so
        // "song.flac" gives "song.clearweaver.flac" and the source keeps its name. In an output
        // directory the marker is left out.
        if (outputArgument.isEmpty())
            spec.file = in.file.getSiblingFile (in.file.getFileNameWithoutExtension() + ".clearweaver" + extension);
        else if (toDirectory)
            spec.file = target.getChildFile (in.file.getFileNameWithoutExtension() + extension);
        else
        {
            spec.file = target;
            spec.format = named;
        }

        // The smallest depth the output format offers that holds every bit of the input: 12-bit
        // audio is written as 16-bit, 20-bit as 24-bit; floating point as 32-bit float.
        juce::Array<int> depths;
        if (spec.format == FileFormat::wav)
            depths = juce::WavAudioFormat().getPossibleBitDepths();
        else if (spec.format == FileFormat::aiff)
            depths = juce::AiffAudioFormat().getPossibleBitDepths();
        else
            depths = juce::FlacAudioFormat().getPossibleBitDepths();
        const bool wantsFloat = floatOutput || (in.floatingPoint && ! lossy && choice.bits == 0);
        // 0 stands for no fitting depth and becomes a problem below. A requested depth is taken
        // exactly or not at all, and float fits only WAV. The search leaves out 32 because that
        // means floating point in the WAV files written here.
        spec.bitsPerSample = 0;
        if (choice.bits != 0 && ! floatOutput)
            spec.bitsPerSample = depths.contains (choice.bits) ? choice.bits : 0;
        else if (wantsFloat)
            spec.bitsPerSample = spec.format == FileFormat::wav ? 32 : 0;
        else
            for (const int d : depths)
                if (d >= inputBits && d < 32 && (spec.bitsPerSample == 0 || d < spec.bitsPerSample))
                    spec.bitsPerSample = d;
        if (spec.bitsPerSample == 0 && ! wantsFloat && inputBits > 24 && spec.format == FileFormat::wav)
            spec.bitsPerSample = 32; // 32-bit integer audio: WAV keeps it as 32-bit float

        juce::String problem;
        // For instance, a 32-bit float AIFF with no options keeps its format, finds no float depth
        // there and ends up here. The text names the two options that get round it.
        if (spec.bitsPerSample == 0)
            problem = in.file.getFullPathName() + ": " + formatName (spec.format) + " cannot hold its " +
                      juce::String (inputBits) + (wantsFloat ? "-bit float" : "-bit") +
                      " audio; --float writes a 32-bit float WAV, --bits 24 a 24-bit file";
        // The spec is added even when there is a problem, so both lists stay in step with the
        // inputs.
        plan.outputs.push_back (spec);
        plan.problems.push_back (problem);
    }
    return plan;
}

// Makes the planned directory with any missing parents and lists in `created` just those it made,
// so that the caller can undo them. It returns true with an empty list when no directory is
// planned or it already exists.
bool createOutputDirectory (const OutputPlan& plan, std::vector<juce::File>& created, juce::String& error)
{
    created.clear();
    if (plan.directory == juce::File() || plan.directory.isDirectory())
        return true;
    // Every missing level, outermost first, so that each one made can be taken away again.
    std::vector<juce::File> missing;
    // Climbs until it meets an existing directory or the root, which is its own parent. If only /a
    // exists, /a/b/c gives /a/b and then /a/b/c.
    for (auto d = plan.directory; ! d.isDirectory() && d != d.getParentDirectory(); d = d.getParentDirectory())
        missing.insert (missing.begin(), d);
    for (const auto& d : missing)
    {
        if (const auto result = d.createDirectory(); result.failed() || ! d.isDirectory())
        {
            error = "cannot create the output directory " + plan.directory.getFullPathName() + ": " +
                    (result.failed() ? result.getErrorMessage() : d.getFullPathName() + " is not a directory");
            // Takes back the levels already made, so a failure halfway leaves no empty directories
            // behind, and empties the list for the caller.
            removeCreatedDirectories (created);
            return false;
        }
        created.push_back (d);
    }
    return true;
}

// Undoes createOutputDirectory. The result of rmdir is ignored on purpose: a directory that now
// holds files is meant to stay. Clearing the list makes a second call do nothing.
void removeCreatedDirectories (std::vector<juce::File>& created)
{
    // Innermost first; rmdir(2) leaves any directory that holds something.
    for (auto d = created.rbegin(); d != created.rend(); ++d)
        ::rmdir (d->getFullPathName().toRawUTF8());
    created.clear();
}

} // namespace vmcwm::render
