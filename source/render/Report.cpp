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
    if (! std::isfinite (value))
        return {};
    const double scale = std::pow (10.0, decimals);
    return std::round (value * scale) / scale;
}

juce::String db (double value, const char* unit)
{
    return std::isfinite (value) ? juce::String (value, 1) + " " + unit : juce::String ("-inf ") + unit;
}

juce::var level (float peakDb, double lufs)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("peakDbfs", rounded (peakDb));
    o->setProperty ("integratedLufs", rounded (lufs));
    return o;
}

juce::var fileObject (const FileReport& f, const juce::File& plot)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("input", f.input.getFullPathName());
    o->setProperty ("ok", f.ok);
    if (! f.ok)
    {
        o->setProperty ("error", f.error);
        return o;
    }
    o->setProperty ("output", f.output.getFullPathName());
    o->setProperty ("format", formatName (f.inputFormat));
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
    if (plot != juce::File())
        o->setProperty ("plot", plot.getFullPathName());
    return o;
}
} // namespace

juce::String reportJson (const RunDescription& run, const std::vector<FileReport>& files,
                         const std::vector<juce::File>& plots)
{
    auto* root = new juce::DynamicObject();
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
    for (const auto& v : run.parameterValues)
        values->setProperty (v.upToFirstOccurrenceOf ("=", false, false), v.fromFirstOccurrenceOf ("=", false, false));
    root->setProperty ("parameters", values);

    juce::Array<juce::var> list;
    for (std::size_t i = 0; i < files.size(); ++i)
        list.add (fileObject (files[i], i < plots.size() ? plots[i] : juce::File()));
    root->setProperty ("files", list);
    return juce::JSON::toString (keep, false, 6) + "\n";
}

juce::String summaryText (const FileReport& f)
{
    if (! f.ok)
        return "error: " + f.error + "\n";

    const auto deepest = std::max_element (f.bands.begin(), f.bands.end(),
                                           [] (const BandStats& a, const BandStats& b) { return a.maxCutDb < b.maxCutDb; });
    int cutting = 0;
    for (const auto& b : f.bands)
        cutting += b.maxCutDb >= 0.5f ? 1 : 0;

    juce::String s;
    s << f.input.getFileName() << " -> " << f.output.getFullPathName() << "\n";
    s << "  " << juce::String (f.durationSeconds, 2) << " s, " << juce::String (f.sampleRate / 1000.0, 1) << " kHz, "
      << (f.channels == 1 ? "mono" : "stereo") << ", " << formatName (f.inputFormat) << " " << f.inputBits
      << (f.inputFloat ? "-bit float" : "-bit") << "\n";
    s << "  input   peak " << db (f.inputPeakDb, "dBFS") << ", loudness " << db (f.inputLufs, "LUFS") << "\n";
    s << "  output  peak " << db (f.outputPeakDb, "dBFS") << ", loudness " << db (f.outputLufs, "LUFS");
    if (f.samplesOverFullScale > 0)
        s << ", " << f.samplesOverFullScale << " samples over full scale";
    s << "\n";
    s << "  grid    " << juce::String (f.gridFundamentalHz, 2) << " Hz, " << f.bandCount << " bands, " << cutting
      << " cut by 0.5 dB or more";
    if (deepest != f.bands.end() && deepest->maxCutDb > 0.0f)
        s << "; deepest " << juce::String (deepest->maxCutDb, 1) << " dB at harmonic " << deepest->harmonic << " ("
          << juce::String (deepest->frequencyHz, 0) << " Hz)";
    s << "\n";
    s << "  cap     engaged " << juce::String (f.capEngagedSeconds, 2) << " s; purity " << juce::String (f.finalPurityPercent, 1)
      << " % at the end, " << juce::String (f.meanPurityPercent, 1) << " % on average\n";
    return s;
}

} // namespace vmcwm::render
