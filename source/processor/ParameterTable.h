#pragma once

// The one definition of the plug-in's parameters: IDs, names, ranges, defaults, display
// and how each raw value maps onto its EngineSettings field. The parameter layout, the
// settings builder and the factory presets all read this table. Free of JUCE.

#include "EngineSettings.h"

#include <array>
#include <cstdint>
#include <initializer_list>

namespace vmcwm
{

enum class ParamKind
{
    Float,
    Bool,
    Choice
};

// How a raw parameter value (plain value, 0/1, or choice index) becomes a settings field.
enum class Codec
{
    Float,        // the plain value
    Bool,         // raw > 0.5
    Index,        // raw truncated to an int32 choice index
    InvertedBool, // raw < 0.5 (first choice entry means true)
    Slope         // raw > 0.5 gives 12, else 6 (dB per octave)
};

struct SettingsBinding
{
    void (*write) (EngineSettings&, float raw) = nullptr; // null: not an engine setting
    float (*read) (const EngineSettings&) = nullptr;      // the raw value a record implies
};

template <Codec codec, typename Field> constexpr void decodeRaw (Field& field, float raw) noexcept
{
    if constexpr (codec == Codec::Float)
        field = raw;
    else if constexpr (codec == Codec::Bool)
        field = raw > 0.5f;
    else if constexpr (codec == Codec::Index)
        field = static_cast<std::int32_t> (raw);
    else if constexpr (codec == Codec::InvertedBool)
        field = raw < 0.5f;
    else
        field = raw > 0.5f ? 12 : 6;
}

template <Codec codec, typename Field> constexpr float encodeRaw (const Field& field) noexcept
{
    if constexpr (codec == Codec::Float)
        return field;
    else if constexpr (codec == Codec::Bool)
        return field ? 1.0f : 0.0f;
    else if constexpr (codec == Codec::Index)
        return static_cast<float> (field);
    else if constexpr (codec == Codec::InvertedBool)
        return field ? 0.0f : 1.0f;
    else
        return field >= 12 ? 1.0f : 0.0f;
}

// A field the frame reads directly (EngineSettings::field).
template <Codec codec, auto field> constexpr SettingsBinding bindFrame() noexcept
{
    return { [] (EngineSettings& s, float raw) { decodeRaw<codec> (s.*field, raw); },
             [] (const EngineSettings& s) { return encodeRaw<codec> (s.*field); } };
}

// A field of a stage's group (EngineSettings::group.field).
template <Codec codec, auto group, auto field> constexpr SettingsBinding bind() noexcept
{
    return { [] (EngineSettings& s, float raw) { decodeRaw<codec> ((s.*group).*field, raw); },
             [] (const EngineSettings& s) { return encodeRaw<codec> ((s.*group).*field); } };
}

inline constexpr int maxChoices = 5;
inline constexpr float notInPresets = -1.0f;
inline constexpr float exactMatch = 0.0f;

struct ParamDef
{
    const char* id = "";
    const char* name = "";
    ParamKind kind = ParamKind::Float;
    float start = 0.0f, end = 1.0f, interval = 0.0f;
    float centre = 0.0f;       // value at mid-travel of a skewed range; 0 means linear
    float defaultValue = 0.0f; // plain value, 0/1, or choice index
    const char* label = "";
    int decimals = 0;
    std::array<const char*, maxChoices> choices {};
    int numChoices = 0;
    SettingsBinding binding {};
    // Factory presets write and compare this parameter; settings within this distance of the
    // preset's value (in raw units) still count as the preset. Negative: not a preset parameter.
    float presetTolerance = notInPresets;
    // The release that added the parameter: 1 for the first 36. A state saved before a parameter
    // existed leaves it out, and it then takes its default, so the old state sounds as it did.
    int version = 1;
};

constexpr ParamDef floatParam (const char* id, const char* name, float start, float end, float interval,
                               float defaultValue, const char* label, int decimals, SettingsBinding binding,
                               float presetTolerance, float centre = 0.0f)
{
    ParamDef p;
    p.id = id;
    p.name = name;
    p.kind = ParamKind::Float;
    p.start = start;
    p.end = end;
    p.interval = interval;
    p.centre = centre;
    p.defaultValue = defaultValue;
    p.label = label;
    p.decimals = decimals;
    p.binding = binding;
    p.presetTolerance = presetTolerance;
    return p;
}

constexpr ParamDef boolParam (const char* id, const char* name, bool defaultValue, SettingsBinding binding,
                              float presetTolerance)
{
    ParamDef p;
    p.id = id;
    p.name = name;
    p.kind = ParamKind::Bool;
    p.defaultValue = defaultValue ? 1.0f : 0.0f;
    p.binding = binding;
    p.presetTolerance = presetTolerance;
    return p;
}

constexpr ParamDef choiceParam (const char* id, const char* name, std::initializer_list<const char*> entries,
                                int defaultIndex, SettingsBinding binding, float presetTolerance)
{
    ParamDef p;
    p.id = id;
    p.name = name;
    p.kind = ParamKind::Choice;
    p.end = static_cast<float> (entries.size() - 1);
    p.interval = 1.0f;
    p.defaultValue = static_cast<float> (defaultIndex);
    for (auto* e : entries)
        p.choices[static_cast<std::size_t> (p.numChoices++)] = e;
    p.binding = binding;
    p.presetTolerance = presetTolerance;
    return p;
}

using ES = EngineSettings;

constexpr ParamDef since (int version, ParamDef p)
{
    p.version = version;
    return p;
}

// Declaration order = host order = order of an A/B slot's entries. New parameters go at the end.
inline constexpr std::array<ParamDef, 37> parameterTable {
    choiceParam ("preset", "Preset",
                 { "AI Stream Ready", "Suno Grid Clean", "Sibilance Focus", "Analog Master", "Custom" }, 0, {},
                 notInPresets),
    boolParam ("deClip", "De-Clipper", false, bind<Codec::Bool, &ES::deClipper, &DeClipSettings::deClip>(),
               notInPresets),
    boolParam ("gridOn", "Grid EQ On", true, bind<Codec::Bool, &ES::grid, &GridSettings::gridOn>(), exactMatch),
    choiceParam ("gridF0", "Grid Fundamental",
                 { "344.53 Hz (44.1k/128)", "375.00 Hz (48k/128)", "86.13 Hz (44.1k/512)" }, 0,
                 bind<Codec::Index, &ES::grid, &GridSettings::gridF0>(), exactMatch),
    floatParam ("gridStart", "Start Harmonic", 1.0f, 20.0f, 1.0f, 1.0f, "", 0,
                bind<Codec::Float, &ES::grid, &GridSettings::gridStart>(), 0.01f),
    choiceParam ("gridWidthMode", "Width Mode", { "Fixed BW (Hz)", "Fixed Q" }, 0,
                 bind<Codec::InvertedBool, &ES::grid, &GridSettings::gridFixedBandwidth>(), exactMatch),
    floatParam ("gridBandwidth", "Notch Width", 1.0f, 200.0f, 0.1f, 10.0f, "Hz", 1,
                bind<Codec::Float, &ES::grid, &GridSettings::gridBandwidth>(), 0.11f),
    floatParam ("gridQ", "Grid Q", 2.0f, 100.0f, 0.1f, 40.0f, "", 1,
                bind<Codec::Float, &ES::grid, &GridSettings::gridQ>(), 0.11f),
    floatParam ("gridThreshold", "Grid Threshold", 0.0f, 40.0f, 0.1f, 4.0f, "dB", 1,
                bind<Codec::Float, &ES::grid, &GridSettings::gridThreshold>(), 0.11f),
    floatParam ("gridMaxCut", "Grid Max Cut", 0.0f, 40.0f, 0.1f, 12.0f, "dB", 1,
                bind<Codec::Float, &ES::grid, &GridSettings::gridMaxCut>(), 0.11f),
    floatParam ("gridSpeed", "Grid Speed", 0.1f, 10.0f, 0.01f, 1.0f, "x", 2,
                bind<Codec::Float, &ES::grid, &GridSettings::gridSpeed>(), 0.011f),
    floatParam ("gridHold", "Grid Hold", 10.0f, 300.0f, 1.0f, 60.0f, "ms", 0,
                bind<Codec::Float, &ES::grid, &GridSettings::gridHold>(), 1.01f),
    boolParam ("deEssOn", "De-Esser On", true, bind<Codec::Bool, &ES::deEsser, &DeEssSettings::deEssOn>(), exactMatch),
    floatParam ("deEssThreshold", "De-Esser Threshold", -40.0f, 0.0f, 0.1f, -24.0f, "dB", 1,
                bind<Codec::Float, &ES::deEsser, &DeEssSettings::deEssThreshold>(), 0.11f),
    floatParam ("deEssFreq", "De-Esser Center", 4500.0f, 10000.0f, 1.0f, 7000.0f, "Hz", 0,
                bind<Codec::Float, &ES::deEsser, &DeEssSettings::deEssFreq>(), 1.5f, 7000.0f),
    floatParam ("deEssDepth", "De-Esser Depth", 0.0f, 20.0f, 0.1f, 5.0f, "dB", 1,
                bind<Codec::Float, &ES::deEsser, &DeEssSettings::deEssDepth>(), 0.11f),
    boolParam ("lpfOn", "Low Pass On", true, bind<Codec::Bool, &ES::lowPass, &LowPassSettings::lpfOn>(), exactMatch),
    floatParam ("lpfFreq", "Low Pass Freq", 12000.0f, 20000.0f, 1.0f, 16000.0f, "Hz", 0,
                bind<Codec::Float, &ES::lowPass, &LowPassSettings::lpfFreq>(), 1.5f, 16000.0f),
    choiceParam ("lpfSlope", "Low Pass Slope", { "6 dB/oct", "12 dB/oct" }, 1,
                 bind<Codec::Slope, &ES::lowPass, &LowPassSettings::lpfSlope>(), exactMatch),
    boolParam ("transformerOn", "Transformer On", true,
               bind<Codec::Bool, &ES::transformer, &TransformerSettings::transformerOn>(), exactMatch),
    choiceParam ("transformerType", "Transformer Type", { "Lundahl", "Studer NTL1", "Studer NTM4" }, 1,
                 bind<Codec::Index, &ES::transformer, &TransformerSettings::transformerType>(), exactMatch),
    floatParam ("transformerDrive", "Transformer Drive", 0.0f, 100.0f, 0.1f, 25.0f, "%", 0,
                bind<Codec::Float, &ES::transformer, &TransformerSettings::transformerDrive>(), 0.11f),
    boolParam ("tapeOn", "Tape On", true, bind<Codec::Bool, &ES::tape, &TapeSettings::tapeOn>(), exactMatch),
    choiceParam ("tapeSpeed", "Tape Speed", { "15 IPS", "30 IPS" }, 0,
                 bind<Codec::Bool, &ES::tape, &TapeSettings::tapeSpeed>(), exactMatch),
    floatParam ("tapeDrive", "Tape Drive", 0.0f, 100.0f, 0.1f, 20.0f, "%", 0,
                bind<Codec::Float, &ES::tape, &TapeSettings::tapeDrive>(), 0.11f),
    boolParam ("eqOn", "EQ On", true, bind<Codec::Bool, &ES::eq, &EqSettings::eqOn>(), exactMatch),
    floatParam ("eqLowFreq", "EQ Low Freq", 50.0f, 250.0f, 1.0f, 100.0f, "Hz", 0,
                bind<Codec::Float, &ES::eq, &EqSettings::eqLowFreq>(), 1.5f, 100.0f),
    floatParam ("eqLowGain", "EQ Low Gain", -6.0f, 6.0f, 0.1f, 0.0f, "dB", 1,
                bind<Codec::Float, &ES::eq, &EqSettings::eqLowGain>(), 0.11f),
    floatParam ("eqHighFreq", "EQ High Freq", 4000.0f, 16000.0f, 1.0f, 10000.0f, "Hz", 0,
                bind<Codec::Float, &ES::eq, &EqSettings::eqHighFreq>(), 1.5f, 10000.0f),
    floatParam ("eqHighGain", "EQ High Gain", -6.0f, 6.0f, 0.1f, 0.0f, "dB", 1,
                bind<Codec::Float, &ES::eq, &EqSettings::eqHighGain>(), 0.11f),
    boolParam ("restoreOn", "Harmonic Restore", false, bind<Codec::Bool, &ES::restore, &RestoreSettings::restoreOn>(),
               notInPresets),
    floatParam ("restoreAmount", "Harmonic Restore Amount", 0.0f, 100.0f, 1.0f, 35.0f, "%", 0,
                bind<Codec::Float, &ES::restore, &RestoreSettings::restoreAmount>(), notInPresets),
    floatParam ("totalCap", "Total Attenuation Cap", 3.0f, 24.0f, 0.1f, 10.0f, "dB", 1,
                bindFrame<Codec::Float, &ES::totalCap>(), 0.11f),
    floatParam ("outputTrim", "Output Trim", -12.0f, 12.0f, 0.1f, 0.0f, "dB", 1,
                bindFrame<Codec::Float, &ES::outputTrim>(), 0.11f),
    boolParam ("bypass", "Bypass", false, bindFrame<Codec::Bool, &ES::bypass>(), notInPresets),
    boolParam ("deltaListen", "Delta Listen", false, bindFrame<Codec::Bool, &ES::deltaListen>(), notInPresets),
    since (2, choiceParam ("gridMode", "Grid Mode", { "Cut", "Subtract" }, 0,
                           bind<Codec::Index, &ES::grid, &GridSettings::gridMode>(), notInPresets)),
};

inline constexpr int numParameters = static_cast<int> (parameterTable.size());

constexpr bool sameId (const char* a, const char* b) noexcept
{
    while (*a != '\0' && *a == *b)
    {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Table index of a parameter ID, -1 if no parameter has it. Usable at compile time.
constexpr int paramIndex (const char* id) noexcept
{
    for (int i = 0; i < numParameters; ++i)
        if (sameId (parameterTable[static_cast<std::size_t> (i)].id, id))
            return i;
    return -1;
}

inline constexpr int numFactoryPresets = 4;
inline constexpr int customPresetIndex = numFactoryPresets;

// Name of factory preset `index`; any other index is "Custom".
constexpr const char* presetName (int index) noexcept
{
    constexpr auto& names = parameterTable[0].choices;
    return index >= 0 && index < numFactoryPresets ? names[static_cast<std::size_t> (index)] : names[customPresetIndex];
}

} // namespace vmcwm
