/*
 * Turns ID=VALUE text into a parameter index and a plain value, and turns parameters back into
 * text for messages and listings. parseAssignment() finds the ID in parameterTable and hands the
 * value to the parser for its kind. Each parser returns either an error or an assignment with ok
 * set, and an out-of-range number is clamped with a warning instead of refused. Comparisons go
 * through lower() or canonical(), so letter case does not matter. The functions keep no state
 * between calls.
 */
#include "ParameterText.h"

#include "ParameterTable.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

namespace vmcwm::render
{
namespace
{
std::string_view trim (std::string_view s)
{
    // The cast matters here and below: isspace and tolower are undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    while (! s.empty() && std::isspace (static_cast<unsigned char> (s.front())))
        s.remove_prefix (1);
    while (! s.empty() && std::isspace (static_cast<unsigned char> (s.back())))
        s.remove_suffix (1);
    return s;
}

std::string lower (std::string_view s)
{
    std::string out (s);
    std::transform (out.begin(), out.end(), out.begin(),
                    [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
    return out;
}

// Case and runs of white space ignored.
std::string canonical (std::string_view s)
{
    std::string out;
    bool space = false;
    for (char c : trim (s))
    {
        if (std::isspace (static_cast<unsigned char> (c)))
        {
            space = true;
            continue;
        }
        // A run of white space is written as one blank only when another character follows it: "6
        // dB/Oct" becomes "6 db/oct".
        if (space)
            out += ' ';
        space = false;
        out += static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
    }
    return out;
}

struct LeadingNumber
{
    double value = 0.0;
    std::string_view rest;
};

// Splits "-12 dB" or "-12dB" into -12 and "dB"; nullopt when no number leads. `rest` points into
// the caller's text and is valid only as long as that text is.
std::optional<LeadingNumber> leadingNumber (std::string_view s)
{
    s = trim (s);
    // from_chars accepts a minus sign but no plus, so a plus is removed first. It ignores the
    // locale, so the decimal separator is always a point.
    if (! s.empty() && s.front() == '+')
        s.remove_prefix (1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars (s.data(), s.data() + s.size(), value);
    // from_chars also reads "inf" and "nan", which would be no use as parameter values.
    if (ec != std::errc() || ! std::isfinite (value))
        return std::nullopt;
    return LeadingNumber { value, trim (std::string_view (end, static_cast<std::size_t> (s.data() + s.size() - end))) };
}

std::string number (double v, int decimals)
{
    char buffer[64];
    std::snprintf (buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

std::string withUnit (const ParamDef& p, double v)
{
    auto text = number (v, p.decimals);
    if (*p.label != '\0')
        text += std::string (" ") + p.label;
    return text;
}

// Levenshtein distance without regard to case, kept in a single row. Swapped letters count as two
// edits: "gian" and "gain" are 2 apart.
std::size_t editDistance (std::string_view a, std::string_view b)
{
    std::vector<std::size_t> row (b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
    {
        // `diagonal` holds the previous row's value at j - 1, which row[j - 1] has already lost
        // when it is needed.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j)
        {
            const auto above = row[j];
            const bool same = std::tolower (static_cast<unsigned char> (a[i - 1]))
                              == std::tolower (static_cast<unsigned char> (b[j - 1]));
            row[j] = std::min ({ above + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1) });
            diagonal = above;
        }
    }
    return row[b.size()];
}

AssignmentParse failure (std::string message)
{
    AssignmentParse r;
    r.error = std::move (message);
    return r;
}

AssignmentParse parseFloat (int index, const ParamDef& p, std::string_view value)
{
    const auto parsed = leadingNumber (value);
    const std::string id = p.id;
    if (! parsed)
        return failure (id + ": '" + std::string (value) + "' is not a number");
    // The unit may be left out, but a given one must match the label. With an empty label any text
    // after the number is an error, as it cannot equal the empty string.
    if (! parsed->rest.empty() && canonical (parsed->rest) != canonical (p.label))
        return failure (id + " is set in " + (*p.label != '\0' ? std::string (p.label) : std::string ("plain numbers"))
                        + ", not '" + std::string (parsed->rest) + "'");

    AssignmentParse r;
    r.ok = true;
    r.assignment.index = index;
    const double clamped = std::clamp (parsed->value, static_cast<double> (p.start), static_cast<double> (p.end));
    // Clamping still counts as success. With a range of -24 to 24, an input of 30 gives 24, ok
    // stays true and the warning names both limits.
    if (clamped != parsed->value)
        r.warning = id + "=" + std::string (trim (value)) + " is outside " + withUnit (p, p.start) + " to "
                    + withUnit (p, p.end) + "; clamped to " + withUnit (p, clamped);
    r.assignment.plainValue = static_cast<float> (clamped);
    return r;
}

AssignmentParse parseBool (int index, const ParamDef& p, std::string_view value)
{
    const auto v = canonical (value);
    AssignmentParse r;
    r.assignment.index = index;
    if (v == "1" || v == "on" || v == "true" || v == "yes")
        r.assignment.plainValue = 1.0f;
    else if (v == "0" || v == "off" || v == "false" || v == "no")
        r.assignment.plainValue = 0.0f;
    else
        return failure (std::string (p.id) + " is on or off (1/0, true/false, yes/no), not '" + std::string (value) + "'");
    r.ok = true;
    return r;
}

std::string choiceList (const ParamDef& p)
{
    std::string list;
    for (int i = 0; i < p.numChoices; ++i)
        list += (i > 0 ? ", " : "") + std::to_string (i) + " \"" + p.choices[static_cast<std::size_t> (i)] + "\"";
    return list;
}

// Tries the choice's text, then a choice that begins with the number typed, then the number as an
// index. The order decides ambiguous input: with "6 dB/oct" and "12 dB/oct", "12" selects index 1
// by its text and is not clamped as an index.
AssignmentParse parseChoice (int index, const ParamDef& p, std::string_view value)
{
    const auto v = canonical (value);
    AssignmentParse r;
    r.assignment.index = index;
    // Set early because the error paths below return a new object from failure(), not r.
    r.ok = true;

    for (int i = 0; i < p.numChoices; ++i)
    {
        const std::string_view text = p.choices[static_cast<std::size_t> (i)];
        const auto bracket = text.find (" (");
        // A remark in brackets may be left out: a choice "Soft (slow)" is also found by "soft".
        if (v == canonical (text) || (bracket != std::string_view::npos && v == canonical (text.substr (0, bracket))))
        {
            r.assignment.plainValue = static_cast<float> (i);
            return r;
        }
    }

    const auto parsed = leadingNumber (value);
    // Text after the number is refused here, since a complete choice text would already have
    // matched above.
    if (! parsed || ! parsed->rest.empty())
        return failure (std::string (p.id) + " has no choice '" + std::string (value) + "'; choices: " + choiceList (p));

    // "6" for "6 dB/oct" before index 6: a choice that starts with the number the user typed wins.
    for (int i = 0; i < p.numChoices; ++i)
        if (const auto lead = leadingNumber (p.choices[static_cast<std::size_t> (i)]); lead && lead->value == parsed->value)
        {
            r.assignment.plainValue = static_cast<float> (i);
            return r;
        }

    // A fraction is refused instead of rounded, so 1.5 does not silently pick a neighbouring
    // choice.
    if (parsed->value != std::floor (parsed->value))
        return failure (std::string (p.id) + " has no choice '" + std::string (value) + "'; choices: " + choiceList (p));

    // Needs at least one choice, as the upper limit would otherwise lie below 0. With four
    // choices, 9 becomes 3 and -1 becomes 0, each with a warning.
    const double clamped = std::clamp (parsed->value, 0.0, static_cast<double> (p.numChoices - 1));
    if (clamped != parsed->value)
        r.warning = std::string (p.id) + "=" + std::string (trim (value)) + " is not a choice index (0 to "
                    + std::to_string (p.numChoices - 1) + "); clamped to " + number (clamped, 0) + " \""
                    + p.choices[static_cast<std::size_t> (clamped)] + "\"";
    r.assignment.plainValue = static_cast<float> (clamped);
    return r;
}
} // namespace

AssignmentParse parseAssignment (std::string_view text)
{
    // Splits at the first equals sign; later ones stay in the value and are left for the kind's
    // parser to judge.
    const auto equals = text.find ('=');
    if (equals == std::string_view::npos)
        return failure ("'" + std::string (text) + "' is not ID=VALUE");

    const auto id = trim (text.substr (0, equals));
    const auto value = trim (text.substr (equals + 1));

    int index = -1;
    for (int i = 0; i < numParameters; ++i)
        if (lower (parameterTable[static_cast<std::size_t> (i)].id) == lower (id))
            index = i;

    // The ID is checked before the value, so an unknown ID without a value is reported as unknown,
    // with a suggestion if one is near enough.
    if (index < 0)
    {
        auto message = "unknown parameter ID '" + std::string (id) + "'";
        if (const auto near = nearestParameterId (id); ! near.empty())
            message += " (did you mean " + near + "?)";
        return failure (message + "; --list-parameters shows them all");
    }
    if (value.empty())
        return failure (std::string (parameterTable[static_cast<std::size_t> (index)].id) + " has no value");

    const auto& p = parameterTable[static_cast<std::size_t> (index)];
    switch (p.kind)
    {
        case ParamKind::Float:
            return parseFloat (index, p, value);
        case ParamKind::Bool:
            return parseBool (index, p, value);
        case ParamKind::Choice:
            break;
    }
    // Choice is handled after the switch, so the function returns on each path without a default
    // label; a new ParamKind needs its own case, or it would be parsed as a choice.
    return parseChoice (index, p, value);
}

// Returns the first preset whose name matches without regard to case or the amount of white space,
// or -1 when there is none.
int findPreset (std::string_view name)
{
    for (int i = 0; i < numFactoryPresets; ++i)
        if (canonical (presetName (i)) == canonical (name))
            return i;
    return -1;
}

std::string presetList()
{
    std::string list;
    for (int i = 0; i < numFactoryPresets; ++i)
        list += (i > 0 ? ", \"" : "\"") + std::string (presetName (i)) + "\"";
    return list;
}

std::string nearestParameterId (std::string_view id)
{
    std::string best;
    std::size_t bestDistance = 4; // further than three edits is not a typo any more
    // The comparison is strict, so at most three edits qualify and the earlier table entry wins a
    // tie. The result is empty when nothing is close enough.
    for (const auto& p : parameterTable)
        if (const auto d = editDistance (id, p.id); d < bestDistance)
        {
            bestDistance = d;
            best = p.id;
        }
    return best;
}

std::string formatPlainValue (int index, float plainValue)
{
    if (index < 0 || index >= numParameters)
        return {};
    const auto& p = parameterTable[static_cast<std::size_t> (index)];
    switch (p.kind)
    {
        case ParamKind::Float:
            return withUnit (p, static_cast<double> (plainValue));
        case ParamKind::Bool:
            return plainValue > 0.5f ? "on" : "off";
        case ParamKind::Choice:
            break;
    }
    // The fraction is dropped and the index kept in range, so 2.9 shows choice 2 and a value past
    // the end shows the last one.
    const auto choice = std::clamp (static_cast<int> (plainValue), 0, p.numChoices - 1);
    return p.choices[static_cast<std::size_t> (choice)];
}

std::vector<std::string> describeParameters()
{
    std::vector<std::string> lines;
    for (int i = 0; i < numParameters; ++i)
    {
        const auto& p = parameterTable[static_cast<std::size_t> (i)];
        std::string line = p.id;
        // Pads the ID to a column of 18 characters. A longer ID still gets one blank: 20
        // characters become 21.
        line.resize (std::max<std::size_t> (line.size() + 1, 18), ' ');
        switch (p.kind)
        {
            case ParamKind::Float:
                line += withUnit (p, static_cast<double> (p.start)) + " to " + withUnit (p, static_cast<double> (p.end));
                break;
            case ParamKind::Bool:
                line += "on/off";
                break;
            case ParamKind::Choice:
                line += choiceList (p);
                break;
        }
        line += "  (default " + formatPlainValue (i, p.defaultValue) + ")";
        lines.push_back (line);
    }
    return lines;
}

} // namespace vmcwm::render
