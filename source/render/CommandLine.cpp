/*
 * Turns the argument list into an options structure plus an error text, and holds the help text. A
 * single pass sorts arguments into inputs and options, with small local helpers that fetch, check
 * and store each option's value. The first mistake ends the pass. Only when every argument has
 * been read are the options checked against each other, since they may come in any order. Nothing
 * here opens a file or looks up a preset or parameter name; those stay as text for the caller.
 */
#include "CommandLine.h"

#include <cmath>
#include <cstdlib>
#include <utility>

namespace vmcwm::render
{

namespace
{
    // The whole text as a finite number ("-14", "-14.5", "+0"); false for anything else ("-14 LUFS", "loud", "nan").
    bool parseNumber (const juce::String& text, double& value)
    {
        // Spaces around the number are allowed, but strtod must then consume everything that is
        // left: "-14 LUFS" stops at the space and fails. strtod also reads "inf" and "nan" as
        // numbers, which the finite check turns away. The value may have been written even when
        // the result is false.
        const auto utf8 = text.trim().toStdString();
        if (utf8.empty())
            return false;
        char* end = nullptr;
        value = std::strtod (utf8.c_str(), &end);
        return end == utf8.c_str() + utf8.size() && std::isfinite (value);
    }
} // namespace

// The caller has to look at the error first: when it is set, the options hold only what was read
// up to that point, possibly including the rejected value.
CommandLineParse parseCommandLine (const juce::StringArray& args)
{
    CommandLineParse r;
    auto& o = r.options;
    bool optionsEnded = false;

    for (int i = 0; i < args.size(); ++i)
    {
        auto arg = args[i];
        // A lone "-" counts as an input, and so does everything after "--", which is how a file
        // whose name begins with a dash can be given. A negative number such as the -14 in
        // "--normalize -14" does not get here, because its option has already consumed it.
        if (optionsEnded || ! arg.startsWithChar ('-') || arg == "-")
        {
            o.inputs.add (arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        juce::String name = arg, inlineValue;
        bool hasInline = false;
        // The split is at the first "=", so "--set=gridF0=375" gives the name --set and the value
        // gridF0=375. Only double-dash options are split this way; "-o=out" keeps its whole text
        // as the name and ends as an unknown option.
        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            name = arg.upToFirstOccurrenceOf ("=", false, false);
            inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);
            hasInline = true;
        }
        else if (arg.startsWith ("-j") && arg.length() > 2 && ! arg.startsWith ("--"))
        {
            // "-j8" becomes -j with the value 8. "-j=8" also lands here, with the value "=8",
            // which the digit check for --jobs then refuses.
            name = "-j";
            inlineValue = arg.substring (2);
            hasInline = true;
        }

        // Fetches the option's value, from the argument itself or from the next one. Each option
        // must call it at most once, since a second call would consume another argument. An empty
        // inline value, as in "--jobs=", still counts as given, so the caller decides whether
        // empty text is acceptable.
        const auto value = [&] (juce::String& into)
        {
            if (hasInline)
            {
                into = inlineValue;
                return true;
            }
            if (i + 1 >= args.size())
            {
                r.error = name + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, even with a leading dash, which
            // negative levels need. Advancing i here also keeps the loop from reading it again as
            // an input or option.
            into = args[++i];
            return true;
        };
        // A name or path given as an empty string is a mistake (an unset shell variable), not a wish for the default.
        const auto nonEmpty = [&] (juce::String& into)
        {
            if (! value (into))
                return false;
            // Catches both ways of passing nothing: "--output=" and a separate empty argument.
            if (into.isEmpty())
            {
                r.error = name + " needs a value, not an empty string";
                return false;
            }
            return true;
        };
        const auto flag = [&] (bool& into)
        {
            // A switch given as "--quiet=0" is refused, because otherwise it would turn on what
            // the user meant to turn off.
            if (hasInline)
            {
                r.error = name + " takes no value";
                return false;
            }
            into = true;
            return true;
        };

        // A number within [low, high], the whole argument ("-14", not "-14 LUFS").
        const auto rangedNumber = [&] (double& into, double low, double high, const char* what)
        {
            juce::String text;
            if (! value (text))
                return false;
            // Both limits are allowed values. The target is overwritten before the range is
            // tested, so an out-of-range number is left in the options, but the error set below
            // stops the parse.
            if (parseNumber (text, into) && into >= low && into <= high)
                return true;
            r.error = name + " takes " + what + ", not '" + text + "'";
            return false;
        };

        // Holds the text of options that need more checking before it is stored. It starts empty
        // for each argument, so nothing carries over from an earlier option.
        juce::String v;
        bool ok = true;
        if (name == "-o" || name == "--output")
            ok = nonEmpty (o.output);
        else if (name == "-p" || name == "--preset")
            ok = nonEmpty (o.preset);
        else if (name == "-s" || name == "--set")
        {
            // Each use adds one entry, in command-line order. The text is not split into parameter
            // and value here, so a malformed setting is not noticed at this point.
            ok = nonEmpty (v);
            o.sets.add (v);
        }
        else if (name == "--state")
            ok = nonEmpty (o.stateFile);
        else if (name == "--report")
            ok = nonEmpty (o.reportFile);
        else if (name == "--plot")
            ok = nonEmpty (o.plotFile);
        else if (name == "--make-demo")
            ok = nonEmpty (o.demoFile);
        else if (name == "-j" || name == "--jobs")
        {
            ok = value (v);
            // With digits only, a sign, a space or a decimal point is refused. The length limit
            // makes 9999 the largest count and keeps the conversion far from integer overflow; it
            // counts leading zeros, so "0008" passes as 8 but "00008" does not.
            if (ok && (! v.containsOnly ("0123456789") || v.isEmpty() || v.getIntValue() < 1 || v.length() > 4))
            {
                r.error = "--jobs takes a whole number of at least 1, not '" + v + "'";
                ok = false;
            }
            o.jobs = v.getIntValue();
        }
        else if (name == "--analyze" || name == "--analyse")
            ok = flag (o.analyze);
        else if (name == "--grid")
        {
            ok = value (v);
            // Accepts the value as the reports print it: "344.53 Hz" is lower-cased, cut at " hz"
            // and becomes "344.53". The space is required, so "375Hz" is refused. Because "375.00"
            // is stored as "375", later code meets just one spelling of each grid.
            const auto g = v.trim().toLowerCase().upToFirstOccurrenceOf (" hz", false, false).trim();
            if (ok && g == "auto")
                o.grid = "auto";
            else if (ok && (g == "344.53" || g == "375" || g == "375.00" || g == "86.13"))
                o.grid = g == "375.00" ? "375" : g;
            else if (ok)
            {
                r.error = "--grid takes auto, 344.53, 375 or 86.13, not '" + v + "'";
                ok = false;
            }
        }
        else if (name == "--repair")
            ok = flag (o.repair);
        else if (name == "--repair-amount")
        {
            ok = rangedNumber (o.repairAmountPercent, 0.0, 100.0, "a share of the comb in % from 0 to 100");
            // Remembered separately because the amount alone cannot show whether the user gave it:
            // an explicit 100 equals the documented default, yet still needs --repair.
            o.repairAmountGiven = true;
        }
        else if (name == "--normalize" || name == "--normalise")
        {
            // The number is mandatory, so in "--normalize song.wav" the file name is taken as the
            // value and reported as not being a loudness.
            ok = rangedNumber (o.targetLufs, -70.0, 0.0, "an integrated loudness in LUFS from -70 to 0");
            o.normalize = true;
        }
        else if (name == "--true-peak")
        {
            ok = rangedNumber (o.ceilingDbtp, -20.0, 0.0, "a ceiling in dBTP from -20 to 0");
            // Records that a ceiling was asked for, whatever its value, so that the check for
            // --analyze can object to it.
            o.truePeakGiven = true;
        }
        else if (name == "--album")
            ok = flag (o.album);
        else if (name == "--dither")
        {
            ok = value (v);
            // Compared exactly, so "On" is refused, unlike --format and --grid, which ignore case.
            if (ok && (v == "on" || v == "off"))
                o.dither = v == "on";
            else if (ok)
            {
                r.error = "--dither takes on or off, not '" + v + "'";
                ok = false;
            }
        }
        else if (name == "--float")
            ok = flag (o.floatOutput);
        else if (name == "--format")
        {
            ok = value (v);
            // Lower-cased before it is stored, because the check against --float compares with
            // "wav": "--float --format WAV" has to pass. The error message therefore quotes the
            // lower-cased text as well.
            v = v.trim().toLowerCase();
            if (ok && (v == "wav" || v == "flac" || v == "aiff"))
                o.outputFormat = v;
            else if (ok)
            {
                r.error = "--format takes wav, flac or aiff, not '" + v + "'";
                ok = false;
            }
        }
        else if (name == "--bits")
        {
            ok = value (v);
            // Comparing text rather than a number also refuses forms such as "016" or "24 bit".
            // The checks after the loop read a depth of 0 as no depth given.
            if (ok && (v == "16" || v == "24"))
                o.outputBits = v.getIntValue();
            else if (ok)
            {
                r.error = "--bits takes 16 or 24, not '" + v + "'";
                ok = false;
            }
        }
        else if (name == "--no-tags")
        {
            // The switch helper can only set a bool to true, while this option has to clear one,
            // so it works on a throwaway variable.
            bool noTags = false;
            ok = flag (noTags);
            o.tags = false;
        }
        else if (name == "--skip-existing")
            ok = flag (o.skipExisting);
        else if (name == "--dry-run")
            ok = flag (o.dryRun);
        else if (name == "--rate-check")
            ok = flag (o.rateCheck);
        else if (name == "-q" || name == "--quiet")
            ok = flag (o.quiet);
        else if (name == "-h" || name == "--help")
            ok = flag (o.help);
        else if (name == "--version")
            ok = flag (o.version);
        else if (name == "--list-presets")
            ok = flag (o.listPresets);
        else if (name == "--list-parameters")
            ok = flag (o.listParameters);
        else
        {
            // For an argument such as "--foo=1" the name has already lost its value, so the
            // message shows just "--foo".
            r.error = "unknown option " + name + " (--help lists them)";
            ok = false;
        }
        // Returning at once keeps the first error: the checks after the loop would otherwise
        // replace it, for instance with a complaint about missing inputs that were never reached.
        if (! ok)
            return r;
    }

    // One chain, so at most one error is reported and the order decides which. The help, version,
    // list and demo options excuse only the missing inputs; the later branches are still tested
    // for them. Since --album without --normalize and --repair-amount without --repair are settled
    // first, the --analyze branch need not list either: where one of them gets that far, its
    // partner is present and is named instead.
    if (! o.help && ! o.version && ! o.listPresets && ! o.listParameters && o.demoFile.isEmpty() && o.inputs.isEmpty())
        r.error = "no input files (--help shows the usage)";
    else if (o.album && ! o.normalize)
        r.error = "--album needs --normalize LUFS: the album is brought to that loudness with one gain";
    else if (o.repairAmountGiven && ! o.repair)
        r.error = "--repair-amount needs --repair";
    else if (o.floatOutput && (o.outputBits != 0 || (o.outputFormat.isNotEmpty() && o.outputFormat != "wav")))
        r.error = "--float writes 32-bit float WAV; it cannot be combined with --bits or --format " + o.outputFormat;
    else if (o.analyze)
    {
        // Analysis reads and reports; options that shape a render would silently do nothing.
        juce::StringArray renderOnly;
        // The names are collected rather than reported one at a time, so a user can correct the
        // command in one go. They appear in the order of these tests, not of the command line:
        // "--bits 24 -o out" is reported as "-o, --bits".
        if (o.output.isNotEmpty())
            renderOnly.add ("-o");
        if (o.plotFile.isNotEmpty())
            renderOnly.add ("--plot");
        if (o.normalize)
            renderOnly.add ("--normalize");
        if (o.truePeakGiven)
            renderOnly.add ("--true-peak");
        if (o.grid.isNotEmpty())
            renderOnly.add ("--grid");
        if (o.repair)
            renderOnly.add ("--repair");
        if (o.floatOutput)
            renderOnly.add ("--float");
        if (o.rateCheck)
            renderOnly.add ("--rate-check");
        // Each entry pairs a test with the name to report, and all must have the same pair type
        // for the braced list to compile; the string literals decay to const char*, so their
        // differing lengths do not matter. Tags are on unless switched off, hence the negated test
        // for --no-tags.
        for (const auto& [given, option] :
             { std::pair { o.outputFormat.isNotEmpty(), "--format" }, std::pair { o.outputBits != 0, "--bits" },
               std::pair { ! o.tags, "--no-tags" }, std::pair { o.skipExisting, "--skip-existing" },
               std::pair { o.dryRun, "--dry-run" } })
            if (given)
                renderOnly.add (option);
        if (! renderOnly.isEmpty())
            r.error = "--analyze renders nothing; " + renderOnly.joinIntoString (", ") + " cannot be used with it";
    }
    return r;
}

// The limits and choices quoted here are typed by hand and not taken from the parser, so a change
// to an accepted range, grid, format or bit depth above has to be repeated in this text.
juce::String helpText()
{
    // In a raw string, line breaks and leading spaces are printed as they stand, so the columns
    // are aligned with spaces here and must not be re-indented with the code. A closing
    // parenthesis directly followed by a double quote would end the string early. The text keeps
    // to plain ASCII, which is what juce::String expects when built from a char pointer.
    return R"(clearweaver-render: the Verimount Clearweaver Mastering plug-in, run offline over audio files.

usage: clearweaver-render IN... [-o OUT_DIR | -o OUT_FILE] [--preset NAME] [--set ID=VALUE]...
                          [--state FILE] [--grid auto|344.53|375|86.13] [--repair [--repair-amount PERCENT]]
                          [--normalize LUFS [--album]]
                          [--true-peak DBTP] [--dither on|off] [--float | --format wav|flac|aiff]
                          [--bits 16|24] [--no-tags] [--skip-existing] [--dry-run] [--jobs N]
                          [--report FILE.json] [--plot FILE.png] [--rate-check] [--quiet]
       clearweaver-render --analyze IN... [--report FILE.json] [--jobs N] [--quiet]

Inputs are WAV (RF64 too), AIFF, AIFF-C or FLAC files, mono or stereo, at 8 kHz or more: integer
audio of any depth up to 32 bits (12-bit and 20-bit too), 32- and 64-bit floating point; and
compressed files (MP3, AAC in M4A/MP4, Opus, Ogg Vorbis and whatever else FFmpeg's libraries read),
decoded to float at the file's rate with the encoder's delay and padding removed. Mono is processed
as a stereo pair and written back as mono. Each output has the input's length and lines up with it
sample for sample: the plug-in's 128-sample latency is removed and its end flushed out. Tags
(title, artist, album, album artist, track, disc, date, genre, comment, ISRC) and the front cover
are carried over to the output.

Grid:
      --analyze         render nothing: for each input, print the grid it carries (344.53 Hz =
                        44100/128, 375 Hz = 48000/128, 86.13 Hz = 44100/512) or "none", with the comb
                        score in dB of every candidate, the runner-up and the decision's margin. The
                        grids are absolute frequencies: a file resampled since works at any rate. A
                        file under 1 s or silent says none, with a note.
      --grid auto       analyse each file first, then render it with the grid stage tuned to the
                        grid found, or with the grid stage off when it carries none
      --grid F          the grid stage on, at 344.53, 375 or 86.13 Hz (as --set gridF0=F gridOn=on)
  An explicit --set gridOn=on|off keeps the grid stage as set under either form.
  Every render reports the comb score of the input and of the output on the grid it treated.
      --repair          before the plug-in's chain, subtract the grid's comb from the whole file:
                        each harmonic's line is estimated over seconds (its exact frequency, its
                        slow drift, a level that may follow the music) and taken out, the music
                        under and beside it kept. The grid is --grid's (auto: the one found; a file
                        with none passes unrepaired) or, without --grid, the settings' gridF0. The
                        chain's stages still apply as set: --set gridOn=off gives the repair alone.
                        A file shorter than the repair's frame (0.1 s) passes unrepaired.
      --repair-amount PERCENT
                        how much of the estimated comb is taken out (0 to 100, default 100; 0
                        passes the file unchanged)

Output:
  -o, --output DIR      write each output into DIR under the input's file name (DIR is created;
                        taken as a directory when it exists, ends in '/', has no extension, or several
                        inputs are given)
  -o, --output FILE     one input only: write this file; its extension (.wav, .aiff, .flac) picks the format
                        without -o: NAME.clearweaver.EXT beside each input (compressed input: .wav)
      --format wav|flac|aiff
                        the output format (default: the input's for WAV, AIFF and FLAC; 24-bit WAV
                        for compressed input)
      --bits 16|24      the output's bit depth (default: the smallest that holds the input's)
      --float           write 32-bit float WAV instead of the input's format and bit depth
      --no-tags         write no tags and no cover art (ReplayGain and iTunNORM tags are never
                        carried over when --normalize or --true-peak changes the level)
      --skip-existing   an input whose output already exists is skipped (listed as skipped)
      --dry-run         render nothing: print each input with its format, length and rate, the
                        output it would write and whether it would be skipped (with --report, as JSON)
      --dither on|off   integer output (8, 16, 24 bits) is quantised with TPDF dither of +-1 LSB (on,
                        the default; seeded, so a render is reproducible) or plainly rounded (off).
                        A sample the output holds exactly (as in a transparent render, or digital
                        silence) is written as it is. Float output is never dithered.

Loudness finishing (after the plug-in's chain):
      --normalize LUFS  bring each file to this integrated loudness (-70 to 0; EBU R128, measured
                        with libebur128 on the chain's output) with one gain
      --album           with --normalize: one gain for every file, from the album's loudness (all
                        files as one programme), so the songs keep their relative levels
      --true-peak DBTP  the true-peak ceiling (-20 to 0 dBTP; -1.0 when normalising without it). Only
                        where the gain would take the true peak over it does a look-ahead limiter
                        act (attack within its look-ahead, release 50 ms or more, one gain for
                        both channels); alone, without --normalize, it limits at 0 dB gain
No output, report or plot ever replaces a file named on the command line (an input, readable
or not, or the state file) or another file of the same run: the run stops before rendering.
Every file is written under a hidden temporary name beside it, checked, flushed to disk and
renamed over the target only when complete: a file that is there is finished, and an existing
file of that name is replaced only by a complete new one (a full disk leaves the old file).

Settings (applied in this order, as in the plug-in):
      --state FILE      a state saved from the plug-in: a VST3 preset (.vstpreset) saved by the host,
                        the plug-in's state block, or its XML text
  -p, --preset NAME     a factory preset: "AI Stream Ready", "Suno Grid Clean", "Sibilance Focus",
                        "Analog Master" (case ignored)
  -s, --set ID=VALUE    one parameter, in its own unit: gridThreshold=6, "gridThreshold=6 dB",
                        "lpfSlope=6 dB/oct", gridF0=375, tapeOn=off, bypass=1. Repeatable. A value out of
                        range is clamped to the range, with a warning, as the plug-in does.
      --list-presets    print the factory presets
      --list-parameters print every parameter ID with its range, unit or choices and default

Reports:
      --report FILE     write a JSON report: per file the duration, input and output peak (dBFS) and
                        integrated loudness (LUFS, EBU R128), per grid band the largest and mean cut,
                        the time the total attenuation cap was engaged, the final and mean artifact
                        purity, the grid fundamental and band count, the input's grid analysis
                        (detected_grid, grid_scores) and the comb score before and after; with
                        finishing, the loudness, loudness range and true peak before and after, the
                        gain and the limiter's work, per file and for the album
      --plot FILE.png   draw each file's per-band attenuation over time as a heat map (time across,
                        grid harmonics up); with several inputs, FILE-NAME.png per input
  A short summary per file is printed on standard output.

Running:
  -j, --jobs N          render up to N files at once (default: the number of cores)
  -q, --quiet           no progress bars and no summary (errors and warnings still go to stderr)
      --rate-check      render nothing: for each input, print its sample rate and whether the grid
                        fundamental chosen by the settings belongs to the rate's family (344.53 and
                        86.13 Hz to 44.1 kHz and its multiples, 375 Hz to 48 kHz and its multiples);
                        exit 1 if any input is unreadable, at a rate the plug-in does not run at, or
                        does not match
      --make-demo FILE  write a 6-second demo clip (a generated mix with a weak comb on the 344.53 Hz
                        harmonics, 24-bit at 44.1 kHz, WAV, AIFF or FLAC as FILE's extension says) and exit
  -h, --help            this text
      --version         the version

Progress bars go to stderr when it is a terminal.

Exit status: 0 all done; 1 an input could not be read, analysed, rendered or written (the others
are still rendered, an album's with the gain of the files that could be measured; no partial
output is left); 2 a usage error (unknown option, preset, parameter or --grid value, --normalize
or --true-peak out of range, unreadable state, a file the run would write twice or that is named
as an input or state, a report or plot path that cannot be written): nothing is rendered.
)";
}

} // namespace vmcwm::render
