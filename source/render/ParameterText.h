#pragma once

// Parameters and presets named on the command line, read against the plug-in's parameter table.
// Free of JUCE.

#include <string>
#include <string_view>
#include <vector>

namespace vmcwm::render
{

// One parameter set from text: its table index and the plain value (unit, 0/1 or choice index).
struct ParameterAssignment
{
    int index = -1;
    float plainValue = 0.0f;
};

struct AssignmentParse
{
    bool ok = false;
    ParameterAssignment assignment;
    std::string error;   // set when !ok
    std::string warning; // a value that was clamped into the parameter's range
};

// "ID=VALUE": a float takes a number with or without its unit ("6", "6 dB", "7000Hz"), a bool
// on/off, true/false, yes/no or 1/0, a choice its text ("6 dB/oct"), the text before a bracket
// ("344.53 Hz"), the number it starts with ("6", "375") or its index. Out of range is clamped
// with a warning, as the plug-in clamps; anything unreadable is an error.
AssignmentParse parseAssignment (std::string_view text);

// Index of the factory preset of that name (case ignored), -1 for none.
int findPreset (std::string_view name);

// "AI Stream Ready", "Suno Grid Clean", ... for messages.
std::string presetList();

// The parameter ID nearest to an unknown one (a few edits away), or empty.
std::string nearestParameterId (std::string_view id);

// Plain value as the plug-in displays it: "6.0 dB", "12 dB/oct", "on".
std::string formatPlainValue (int index, float plainValue);

// One line per parameter: ID, range and unit or choices, default. For --list-parameters.
std::vector<std::string> describeParameters();

} // namespace vmcwm::render
