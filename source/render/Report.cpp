/*
 * Turns finished render, album and analysis results into JSON for programs and indented text for
 * people, without computing any audio figure itself. The JSON side builds a tree of
 * juce::DynamicObject nodes from small helpers and serialises it once at the end; the text side
 * appends to a juce::String line by line. Both sides look grids up through candidate(), so an
 * index that names no grid becomes null in JSON and a worded fallback or an omitted line in text.
 * No state is kept between calls, so the functions can be called in any order.
 */
#include "Report.h"

#include <algorithm>
#include <cmath>

namespace vmcwm::render
{
namespace
{
// Rounded to what a report reader can use; non-finite (silence's loudness) becomes null.
juce::var rounded (double value, int decimals = 2)
{
    // A default juce::var is void and serialises as null. JSON has no way to write infinity or
    // NaN, so every measured figure that may be non-finite has to pass through here.
    if (! std::isfinite (value))
        return {};
    // With two decimals the scale is 100: 344.53125 becomes 34453.125, rounds to 34453 and comes
    // back as 344.53.
    const double scale = std::pow (10.0, decimals);
    return std::round (value * scale) / scale;
}

// Text counterpart of rounded(): one decimal and the unit, as in "-14.0 LUFS". The loudness of
// silence is minus infinity, so the non-finite case prints as "-inf" before the unit.
juce::String db (double value, const char* unit)
{
    return std::isfinite (value) ? juce::String (value, 1) + " " + unit : juce::String ("-inf ") + unit;
}

juce::var level (float peakDb, double lufs)
{
    // DynamicObject is reference counted: the raw pointer gets its owner when the return converts
    // it to a juce::var. The other helpers here build their nodes the same way, so none of them is
    // deleted by hand.
    auto* o = new juce::DynamicObject();
    o->setProperty ("peakDbfs", rounded (peakDb));
    o->setProperty ("integratedLufs", rounded (lufs));
    return o;
}

// Shared by the finishing and album sections, for both before and after, so the four blocks keep
// the same keys.
juce::var figuresObject (const LoudnessFigures& f)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("integratedLufs", rounded (f.integratedLufs));
    o->setProperty ("loudnessRangeLu", rounded (f.rangeLu));
    // Floored as the sample peaks are: a true peak of silence reads as -140, not as -313 dB.
    o->setProperty ("truePeakDbtp", rounded (std::max (f.truePeakDbtp, -140.0)));
    return o;
}

// Bounds-checked lookup into the grid table. A negative or too large index gives nullptr, which
// callers treat as "no grid". The pointer refers into the table itself, so it must not be freed.
const vmcwm::analysis::GridCandidate* candidate (int index)
{
    return index >= 0 && index < static_cast<int> (vmcwm::analysis::gridCandidates.size())
               ? &vmcwm::analysis::gridCandidates[static_cast<std::size_t> (index)]
               : nullptr;
}

// A candidate's short key: its frequency as displayed, "344.53", "375", "86.13".
juce::String candidateKey (const vmcwm::analysis::GridCandidate& c)
{
    // Cuts the name before its first space; a name without a space is used whole. The keys must
    // differ between candidates, because setting a property twice keeps only the later value.
    return juce::String (c.name).upToFirstOccurrenceOf (" ", false, false);
}

// detected_grid (Hz, or null for none) and grid_scores (candidate: dB), with the decision's details.
void addGridFields (juce::DynamicObject& o, const vmcwm::analysis::GridAnalysisResult& g)
{
    // When nothing was detected the key is still written, with null, so a reader can tell "no
    // grid" from a missing field. The runner-up below follows the same rule.
    const auto* found = candidate (g.detected);
    o.setProperty ("detected_grid", found != nullptr ? juce::var (found->frequencyHz) : juce::var());
    auto* scores = new juce::DynamicObject();
    // scoreDb runs parallel to gridCandidates: entry c of one belongs to entry c of the other, so
    // both must keep the same order and length.
    for (std::size_t c = 0; c < vmcwm::analysis::gridCandidates.size(); ++c)
        scores->setProperty (candidateKey (vmcwm::analysis::gridCandidates[c]), rounded (g.scoreDb[c]));
    o.setProperty ("grid_scores", scores);
    const auto* second = candidate (g.runnerUp);
    o.setProperty ("gridRunnerUp", second != nullptr ? juce::var (second->frequencyHz) : juce::var());
    o.setProperty ("gridMarginDb", rounded (g.marginDb));
    if (! g.note.empty())
        o.setProperty ("gridNote", juce::String (g.note));
}

// The object comes in three shapes. A failed file has only input, ok and error; a skipped one has
// input, ok, output, skipped and note; a rendered one has the full set. Readers should therefore
// test ok and then skipped before using any other key.
juce::var fileObject (const FileReport& f, const juce::File& plot)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("input", f.input.getFullPathName());
    o->setProperty ("ok", f.ok);
    // Leaves before any measured field is written, so a failed file never shows figures that were
    // not measured.
    if (! f.ok)
    {
        o->setProperty ("error", f.error);
        return o;
    }
    o->setProperty ("output", f.output.getFullPathName());
    if (f.skipped)
    {
        o->setProperty ("skipped", true);
        o->setProperty ("note", "the output exists (--skip-existing)");
        return o;
    }
    // A label, when set, takes precedence over the name derived from the format value.
    o->setProperty ("format", f.inputFormatLabel.isNotEmpty() ? f.inputFormatLabel : formatName (f.inputFormat));
    o->setProperty ("bitsPerSample", f.inputBits);
    o->setProperty ("floatingPoint", f.inputFloat);
    o->setProperty ("outputFormat", formatName (f.outputFormat));
    o->setProperty ("outputBitsPerSample", f.outputBits);
    o->setProperty ("sampleRate", f.sampleRate);
    o->setProperty ("channels", f.channels);
    o->setProperty ("frames", f.frames);
    o->setProperty ("durationSeconds", rounded (f.durationSeconds, 3));
    o->setProperty ("inputLevel", level (f.inputPeakDb, f.inputLufs));
    o->setProperty ("outputLevel", level (f.outputPeakDb, f.outputLufs));
    o->setProperty ("outputSamplesOverFullScale", f.samplesOverFullScale);
    // Five decimals instead of the usual two: a spacing of 344.53125 Hz would otherwise shrink to
    // 344.53, and at the 40th harmonic that error has grown to 0.05 Hz.
    o->setProperty ("gridFundamentalHz", rounded (f.gridFundamentalHz, 5));
    o->setProperty ("bandCount", f.bandCount);

    juce::Array<juce::var> bands;
    for (const auto& b : f.bands)
    {
        auto* band = new juce::DynamicObject();
        band->setProperty ("harmonic", b.harmonic);
        band->setProperty ("frequencyHz", rounded (b.frequencyHz, 2));
        band->setProperty ("maxCutDb", rounded (b.maxCutDb));
        band->setProperty ("meanCutDb", rounded (b.meanCutDb, 3));
        bands.add (band);
    }
    o->setProperty ("bands", bands);
    o->setProperty ("capEngagedSeconds", rounded (f.capEngagedSeconds, 3));
    o->setProperty ("finalPurityPercent", rounded (f.finalPurityPercent, 1));
    o->setProperty ("meanPurityPercent", rounded (f.meanPurityPercent, 1));

    // The comb before and after, on the grid the file was rendered with.
    addGridFields (*o, f.inputGrid);
    if (f.gridNote.isNotEmpty())
        o->setProperty ("gridDecision", f.gridNote);
    auto* comb = new juce::DynamicObject();
    // combGrid indexes the input and the output scores alike, so before and after describe the
    // same candidate. The null test also guards those two reads: an index of -1 cast to size_t
    // would point far outside the array.
    const auto* grid = candidate (f.combGrid);
    comb->setProperty ("gridHz", grid != nullptr ? juce::var (grid->frequencyHz) : juce::var());
    comb->setProperty ("beforeDb", grid != nullptr ? rounded (f.inputGrid.scoreDb[static_cast<std::size_t> (f.combGrid)]) : juce::var());
    comb->setProperty ("afterDb", grid != nullptr ? rounded (f.outputGrid.scoreDb[static_cast<std::size_t> (f.combGrid)]) : juce::var());
    o->setProperty ("comb", comb);

    // Present whenever a repair was asked for, even if none took place. In that case applied is
    // false, the note can give the reason, and the measured fields are left out.
    if (f.repair.requested)
    {
        const auto& r = f.repair;
        auto* repair = new juce::DynamicObject();
        const auto* repaired = candidate (r.candidate);
        repair->setProperty ("gridHz", repaired != nullptr ? juce::var (repaired->frequencyHz) : juce::var());
        // amount is a fraction and the report gives percent: 0.35 is written as 35.
        repair->setProperty ("amountPercent", rounded (100.0 * r.amount, 1));
        repair->setProperty ("applied", r.applied);
        if (r.note.isNotEmpty())
            repair->setProperty ("note", r.note);
        if (r.applied)
        {
            repair->setProperty ("combBeforeDb", rounded (r.combBeforeDb));
            repair->setProperty ("combAfterDb", rounded (r.combAfterDb));
            // Null here stands for the case that repairText() words as "nothing".
            repair->setProperty ("removedDb", std::isfinite (r.removedDb) ? rounded (r.removedDb) : juce::var());
            repair->setProperty ("nonFiniteSamples", r.nonFiniteSamples);
            repair->setProperty ("splices", r.splices);
            // The list of times may be shorter than the splices count written above, so a reader
            // should take the total from splices and not from the array's length.
            juce::Array<juce::var> at;
            for (const auto seconds : r.spliceSeconds)
                at.add (rounded (seconds, 2));
            repair->setProperty ("spliceSeconds", at);
        }
        o->setProperty ("repair", repair);
    }

    if (f.finishing.active)
    {
        const auto& fin = f.finishing;
        auto* finishing = new juce::DynamicObject();
        finishing->setProperty ("gainDb", rounded (fin.gainDb));
        finishing->setProperty ("ceilingDbtp", rounded (fin.ceilingDbtp));
        finishing->setProperty ("before", figuresObject (fin.before));
        finishing->setProperty ("after", figuresObject (fin.after));
        finishing->setProperty ("limiterMaxReductionDb", rounded (fin.limiterMaxReductionDb));
        finishing->setProperty ("limiterSeconds", rounded (fin.limiterSeconds, 3));
        if (fin.note.isNotEmpty())
            finishing->setProperty ("note", fin.note);
        o->setProperty ("finishing", finishing);
    }
    // Below 32 bits the samples are quantised, with TPDF dither or by plain rounding; 32-bit
    // output is float and has no such step.
    o->setProperty ("dither", f.outputBits < 32 ? (f.dithered ? "TPDF" : "off (rounded)") : "none (float output)");
    // Written for every rendered file, even when no tags were; written is then false, and any
    // warnings still reach the report.
    auto* tags = new juce::DynamicObject();
    tags->setProperty ("written", f.tags.written);
    juce::Array<juce::var> fields;
    for (const auto& name : f.tags.fields)
        fields.add (name);
    tags->setProperty ("fields", fields);
    tags->setProperty ("levelTagsDropped", f.tags.levelTagsDropped);
    juce::Array<juce::var> warnings;
    for (const auto& w : f.tags.warnings)
        warnings.add (w);
    tags->setProperty ("warnings", warnings);
    o->setProperty ("tags", tags);
    // A default-constructed juce::File means that no plot belongs to this file.
    if (plot != juce::File())
        o->setProperty ("plot", plot.getFullPathName());
    return o;
}
} // namespace

// Builds the whole run's report. plots is matched to files by index and may be shorter, and a null
// album leaves the "album" key out. The result ends in a newline.
juce::String reportJson (const RunDescription& run, const std::vector<FileReport>& files,
                         const std::vector<juce::File>& plots, const AlbumReport* album)
{
    auto* root = new juce::DynamicObject();
    // Takes the first reference to root at once, so the tree lives until this function returns and
    // is then released; root stays as a plain pointer for setting properties.
    juce::var keep (root);
    root->setProperty ("program", "clearweaver-render");
    root->setProperty ("version", JucePlugin_VersionString);
    if (run.stateFile.isNotEmpty())
        root->setProperty ("state", run.stateFile);
    if (run.presetName.isNotEmpty())
        root->setProperty ("preset", run.presetName);
    juce::Array<juce::var> sets;
    for (const auto& s : run.assignments)
        sets.add (s);
    root->setProperty ("set", sets);
    auto* values = new juce::DynamicObject();
    // Each entry is "name=value", split at the first equals sign, so "a=b=c" gives the key "a" and
    // the value "b=c". Values stay strings in the JSON, and a repeated name keeps its last value.
    for (const auto& v : run.parameterValues)
        values->setProperty (v.upToFirstOccurrenceOf ("=", false, false), v.fromFirstOccurrenceOf ("=", false, false));
    root->setProperty ("parameters", values);

    juce::Array<juce::var> list;
    for (std::size_t i = 0; i < files.size(); ++i)
        list.add (fileObject (files[i], i < plots.size() ? plots[i] : juce::File()));
    root->setProperty ("files", list);
    if (album != nullptr)
    {
        auto* a = new juce::DynamicObject();
        a->setProperty ("files", album->files);
        a->setProperty ("targetLufs", rounded (album->targetLufs));
        a->setProperty ("ceilingDbtp", rounded (album->ceilingDbtp));
        a->setProperty ("gainDb", rounded (album->gainDb));
        a->setProperty ("before", figuresObject (album->before));
        a->setProperty ("after", figuresObject (album->after));
        a->setProperty ("limiterMaxReductionDb", rounded (album->limiterMaxReductionDb));
        a->setProperty ("limiterSeconds", rounded (album->limiterSeconds, 3));
        if (album->note.isNotEmpty())
            a->setProperty ("note", album->note);
        root->setProperty ("album", a);
    }
    // Spread over several lines, with at most six decimals, which leaves room for the five of
    // gridFundamentalHz.
    return juce::JSON::toString (keep, false, 6) + "\n";
}

// Returns a bare phrase without indent or newline; summaryText() adds both.
juce::String combText (const FileReport& f)
{
    const auto* grid = candidate (f.combGrid);
    if (grid == nullptr)
        return "comb: no grid treated";
    const auto c = static_cast<std::size_t> (f.combGrid);
    return juce::String ("comb ") + grid->name + ": " + juce::String (f.inputGrid.scoreDb[c], 1) + " dB before, " +
           juce::String (f.outputGrid.scoreDb[c], 1) + " dB after";
}

juce::String repairText (const RepairReport& r)
{
    const auto* grid = candidate (r.candidate);
    // Without an applied repair on a known grid there are no figures to print, so the note stands
    // in for them, or a fixed phrase if the note is empty.
    if (! r.applied || grid == nullptr)
        return "repair  " + (r.note.isNotEmpty() ? r.note : juce::String ("nothing repaired"));
    juce::String s;
    s << "repair  " << grid->name << ": comb " << juce::String (r.combBeforeDb, 1) << " dB -> "
      << juce::String (r.combAfterDb, 1) << " dB; removed "
      << (std::isfinite (r.removedDb) ? juce::String (r.removedDb, 1) + " dB" : juce::String ("nothing"))
      << " re the input's energy";
    if (r.splices > 0)
    {
        s << "; " << r.splices << (r.splices == 1 ? " splice" : " splices") << " found at ";
        for (std::size_t k = 0; k < r.spliceSeconds.size(); ++k)
            s << (k > 0 ? ", " : "") << juce::String (r.spliceSeconds[k], 2);
        // Marks a shortened list: with 12 splices and 10 stored times the line ends in ", ... s"
        // instead of " s".
        s << (static_cast<int> (r.spliceSeconds.size()) < r.splices ? ", ... s" : " s");
    }
    if (r.nonFiniteSamples > 0)
        s << "; " << r.nonFiniteSamples << " non-finite samples entered as 0";
    return s;
}

// Unlike combText() and repairText(), this returns complete lines with their newlines, the note on
// a line of its own.
juce::String albumText (const AlbumReport& a)
{
    juce::String s;
    s << "album: " << a.files << " files, " << db (a.before.integratedLufs, "LUFS") << " -> "
      << db (a.after.integratedLufs, "LUFS") << " (target " << db (a.targetLufs, "LUFS") << "), gain "
      << juce::String (a.gainDb, 2) << " dB for every file, range " << juce::String (a.after.rangeLu, 1)
      << " LU, true peak " << db (a.after.truePeakDbtp, "dBTP");
    // The limiter is mentioned only if it reduced the level at all.
    if (a.limiterMaxReductionDb > 0.0)
        s << "; limiter up to " << juce::String (a.limiterMaxReductionDb, 1) << " dB for "
          << juce::String (a.limiterSeconds, 2) << " s in all";
    s << "\n";
    if (a.note.isNotEmpty())
        s << "  note    " << a.note << "\n";
    return s;
}

// Text for one analysed file. It does not look at ok or error, so the caller has to deal with a
// failed report before calling.
juce::String analysisText (const AnalysisReport& f)
{
    const auto& g = f.grid;
    const auto* found = candidate (g.detected);
    juce::String s;
    s << f.input.getFullPathName() << ": "
      << (found != nullptr ? juce::String (found->name) + " (" + found->origin + ")" : juce::String ("none")) << "\n";
    s << "  scores";
    for (std::size_t c = 0; c < vmcwm::analysis::gridCandidates.size(); ++c)
        s << (c == 0 ? "  " : ", ") << vmcwm::analysis::gridCandidates[c].name << " " << juce::String (g.scoreDb[c], 1)
          << " dB";
    s << "\n";
    // With no runner-up there is nothing to measure a margin against, so the line is dropped.
    if (const auto* second = candidate (g.runnerUp))
        s << "  runner-up " << second->name << ", margin " << juce::String (g.marginDb, 1) << " dB\n";
    if (! g.note.empty())
        s << "  note: " << juce::String (g.note) << "\n";
    return s;
}

// The grid fields alone, as one line of JSON with no trailing newline, so the result can be
// embedded in other output.
juce::String gridAnalysisJson (const analysis::GridAnalysisResult& grid)
{
    auto* o = new juce::DynamicObject();
    juce::var keep (o);
    addGridFields (*o, grid);
    return juce::JSON::toString (keep, true, 6);
}

// Shares addGridFields() with the render report, so the grid keys are the same in both. A failed
// file stays in the list with its error in place of the figures.
juce::String analysisJson (const std::vector<AnalysisReport>& files)
{
    auto* root = new juce::DynamicObject();
    juce::var keep (root);
    root->setProperty ("program", "clearweaver-render");
    root->setProperty ("version", JucePlugin_VersionString);
    root->setProperty ("mode", "analyze");
    juce::Array<juce::var> list;
    for (const auto& f : files)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("input", f.input.getFullPathName());
        o->setProperty ("ok", f.ok);
        if (! f.ok)
            o->setProperty ("error", f.error);
        else
        {
            o->setProperty ("sampleRate", f.sampleRate);
            o->setProperty ("durationSeconds", rounded (f.durationSeconds, 3));
            addGridFields (*o, f.grid);
        }
        list.add (o);
    }
    root->setProperty ("files", list);
    return juce::JSON::toString (keep, false, 6) + "\n";
}

// Mirrors the three shapes of fileObject(): one error line, a short skipped notice, or the full
// summary.
juce::String summaryText (const FileReport& f)
{
    if (! f.ok)
        return "error: " + f.error + "\n";
    if (f.skipped)
        return f.input.getFileName() + " -> " + f.output.getFullPathName() + "\n  skipped: the output exists\n";

    // For an empty band list this is end(), which is why it is compared with end() below before
    // being dereferenced. Among equal cuts the first band wins.
    const auto deepest = std::max_element (f.bands.begin(), f.bands.end(),
                                           [] (const BandStats& a, const BandStats& b) { return a.maxCutDb < b.maxCutDb; });
    // Counts the bands whose largest cut reached 0.5 dB: cuts of 0.4, 0.5 and 3.2 dB count as 2,
    // and the 3.2 dB band is the one named as deepest.
    int cutting = 0;
    for (const auto& b : f.bands)
        cutting += b.maxCutDb >= 0.5f ? 1 : 0;

    juce::String s;
    s << f.input.getFileName() << " -> " << f.output.getFullPathName() << "\n";
    // Compressed input shows its label alone, other formats their name and bit depth, such as
    // "24-bit" or "32-bit float". The rate is shown in kHz, so 44100 reads as 44.1.
    s << "  " << juce::String (f.durationSeconds, 2) << " s, " << juce::String (f.sampleRate / 1000.0, 1) << " kHz, "
      << (f.channels == 1 ? "mono" : "stereo") << ", "
      << (f.inputFormat == FileFormat::compressed
              ? f.inputFormatLabel
              : formatName (f.inputFormat) + " " + juce::String (f.inputBits) + (f.inputFloat ? "-bit float" : "-bit"))
      << "\n";
    s << "  input   peak " << db (f.inputPeakDb, "dBFS") << ", loudness " << db (f.inputLufs, "LUFS") << "\n";
    s << "  output  peak " << db (f.outputPeakDb, "dBFS") << ", loudness " << db (f.outputLufs, "LUFS");
    if (f.samplesOverFullScale > 0)
        s << ", " << f.samplesOverFullScale << " samples over full scale";
    s << "\n";
    s << "  grid    " << juce::String (f.gridFundamentalHz, 2) << " Hz, " << f.bandCount << " bands, " << cutting
      << " cut by 0.5 dB or more";
    // Skipped when no band was cut, as the first band would otherwise be named as deepest with 0.0
    // dB.
    if (deepest != f.bands.end() && deepest->maxCutDb > 0.0f)
        s << "; deepest " << juce::String (deepest->maxCutDb, 1) << " dB at harmonic " << deepest->harmonic << " ("
          << juce::String (deepest->frequencyHz, 0) << " Hz)";
    s << "\n";
    s << "  cap     engaged " << juce::String (f.capEngagedSeconds, 2) << " s; purity " << juce::String (f.finalPurityPercent, 1)
      << " % at the end, " << juce::String (f.meanPurityPercent, 1) << " % on average\n";
    if (f.gridNote.isNotEmpty())
        s << "  auto    " << f.gridNote << "\n";
    if (f.repair.requested)
        s << "  " << repairText (f.repair) << "\n";
    s << "  " << combText (f) << "\n";
    if (f.finishing.active)
    {
        const auto& fin = f.finishing;
        s << "  finish  gain " << juce::String (fin.gainDb, 2) << " dB, ceiling " << db (fin.ceilingDbtp, "dBTP") << ": "
          << db (fin.before.integratedLufs, "LUFS") << " -> " << db (fin.after.integratedLufs, "LUFS") << ", true peak "
          << db (fin.before.truePeakDbtp, "dBTP") << " -> " << db (fin.after.truePeakDbtp, "dBTP");
        if (fin.limiterMaxReductionDb > 0.0)
            s << "; limiter up to " << juce::String (fin.limiterMaxReductionDb, 1) << " dB for "
              << juce::String (fin.limiterSeconds, 2) << " s";
        s << "\n";
        if (fin.note.isNotEmpty())
            s << "  note    " << fin.note << "\n";
    }
    // 32-bit output gets no such line, since neither dither nor rounding applies to it.
    if (f.outputBits < 32)
        s << "  written " << f.outputBits << "-bit, " << (f.dithered ? "TPDF dither" : "rounded, no dither") << "\n";
    // Lists the fields that were written. Tag warnings are not part of this text; fileObject()
    // puts them in the JSON.
    if (f.tags.written)
        s << "  tags    " << f.tags.fields.joinIntoString (", ")
          << (f.tags.levelTagsDropped ? "; ReplayGain/iTunNORM dropped (the level changed)" : "") << "\n";
    return s;
}

} // namespace vmcwm::render
