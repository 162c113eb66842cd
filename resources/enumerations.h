// The IviFgen enumerations the driver's interfaces take (each travels as a
// LONG): every value with its IVI-COM name, its IVI-C name and whether the
// driver takes it. The public headers' value names (com/KorvanixLib.h, the
// attribute values of ivic/Korvanix.h) and the reference's value tables are
// written from this table by docs/make_reference.cpp; the setters of the
// driver refuse the values it marks Refused.
#pragma once

#include <cstdint>
#include <string_view>

namespace kvx::resources {

struct Enumeration {
    const char* type;        // the IVI-COM type
    const char* attributes;  // the IVI-C attributes that take its values
};

// What the driver does with a value where its setter is supported: takes
// it, or refuses it with message 11 (IVI-C KORVANIX_ERROR_VALUE_NOT_SUPPORTED).
// Where no setter of the enumeration is supported (the method table marks
// them not supported), no value is taken, whatever the mark.
enum class ValueUse { Taken, Refused };
inline constexpr ValueUse kTaken = ValueUse::Taken;
inline constexpr ValueUse kRefused = ValueUse::Refused;

struct Enumerator {
    const char* type;
    const char* comName;
    const char* cName;
    std::int32_t value;
    ValueUse use;
};

// clang-format off
inline constexpr Enumeration kEnumerations[] = {
    {"IviFgenOutputModeEnum", "KORVANIX_ATTR_OUTPUT_MODE"},
    {"IviFgenOperationModeEnum", "KORVANIX_ATTR_OPERATION_MODE"},
    {"IviFgenReferenceClockSourceEnum", "KORVANIX_ATTR_REF_CLOCK_SOURCE"},
    {"IviFgenWaveformEnum", "KORVANIX_ATTR_FUNC_WAVEFORM"},
    {"IviFgenTriggerSourceEnum", "KORVANIX_ATTR_TRIGGER_SOURCE"},
    {"IviFgenAMSourceEnum", "KORVANIX_ATTR_AM_SOURCE"},
    {"IviFgenFMSourceEnum", "KORVANIX_ATTR_FM_SOURCE"},
    {"IviFgenAMInternalWaveformEnum", "KORVANIX_ATTR_AM_INTERNAL_WAVEFORM"},
    {"IviFgenFMInternalWaveformEnum", "KORVANIX_ATTR_FM_INTERNAL_WAVEFORM"},
};

inline constexpr Enumerator kEnumerators[] = {
    {"IviFgenOutputModeEnum", "IviFgenOutputModeFunction", "KORVANIX_VAL_OUTPUT_FUNC", 0, kTaken},
    {"IviFgenOutputModeEnum", "IviFgenOutputModeArbitrary", "KORVANIX_VAL_OUTPUT_ARB", 1, kTaken},
    {"IviFgenOutputModeEnum", "IviFgenOutputModeSequence", "KORVANIX_VAL_OUTPUT_SEQ", 2, kRefused},
    {"IviFgenOperationModeEnum", "IviFgenOperationModeContinuous", "KORVANIX_VAL_OPERATE_CONTINUOUS", 0, kTaken},
    {"IviFgenOperationModeEnum", "IviFgenOperationModeBurst", "KORVANIX_VAL_OPERATE_BURST", 1, kRefused},
    {"IviFgenReferenceClockSourceEnum", "IviFgenReferenceClockSourceInternal", "KORVANIX_VAL_REF_CLOCK_INTERNAL", 0, kTaken},
    {"IviFgenReferenceClockSourceEnum", "IviFgenReferenceClockSourceExternal", "KORVANIX_VAL_REF_CLOCK_EXTERNAL", 1, kTaken},
    {"IviFgenReferenceClockSourceEnum", "IviFgenReferenceClockSourceRTSIClock", "KORVANIX_VAL_REF_CLOCK_RTSI_CLOCK", 101, kRefused},
    {"IviFgenWaveformEnum", "IviFgenWaveformSine", "KORVANIX_VAL_WFM_SINE", 1, kTaken},
    {"IviFgenWaveformEnum", "IviFgenWaveformSquare", "KORVANIX_VAL_WFM_SQUARE", 2, kTaken},
    {"IviFgenWaveformEnum", "IviFgenWaveformTriangle", "KORVANIX_VAL_WFM_TRIANGLE", 3, kTaken},
    {"IviFgenWaveformEnum", "IviFgenWaveformRampUp", "KORVANIX_VAL_WFM_RAMP_UP", 4, kTaken},
    {"IviFgenWaveformEnum", "IviFgenWaveformRampDown", "KORVANIX_VAL_WFM_RAMP_DOWN", 5, kTaken},
    {"IviFgenWaveformEnum", "IviFgenWaveformDC", "KORVANIX_VAL_WFM_DC", 6, kTaken},
    {"IviFgenTriggerSourceEnum", "IviFgenTriggerSourceExternal", "KORVANIX_VAL_EXTERNAL", 1, kTaken},
    {"IviFgenTriggerSourceEnum", "IviFgenTriggerSourceSoftware", "KORVANIX_VAL_SOFTWARE_TRIG", 2, kTaken},
    {"IviFgenTriggerSourceEnum", "IviFgenTriggerSourceInternal", "KORVANIX_VAL_INTERNAL_TRIGGER", 3, kTaken},
    {"IviFgenAMSourceEnum", "IviFgenAMSourceInternal", "KORVANIX_VAL_AM_INTERNAL", 0, kTaken},
    {"IviFgenAMSourceEnum", "IviFgenAMSourceExternal", "KORVANIX_VAL_AM_EXTERNAL", 1, kTaken},
    {"IviFgenFMSourceEnum", "IviFgenFMSourceInternal", "KORVANIX_VAL_FM_INTERNAL", 0, kTaken},
    {"IviFgenFMSourceEnum", "IviFgenFMSourceExternal", "KORVANIX_VAL_FM_EXTERNAL", 1, kTaken},
    {"IviFgenAMInternalWaveformEnum", "IviFgenAMInternalSine", "KORVANIX_VAL_AM_INTERNAL_SINE", 1, kTaken},
    {"IviFgenAMInternalWaveformEnum", "IviFgenAMInternalSquare", "KORVANIX_VAL_AM_INTERNAL_SQUARE", 2, kTaken},
    {"IviFgenAMInternalWaveformEnum", "IviFgenAMInternalTriangle", "KORVANIX_VAL_AM_INTERNAL_TRIANGLE", 3, kTaken},
    {"IviFgenAMInternalWaveformEnum", "IviFgenAMInternalRampUp", "KORVANIX_VAL_AM_INTERNAL_RAMP_UP", 4, kTaken},
    {"IviFgenAMInternalWaveformEnum", "IviFgenAMInternalRampDown", "KORVANIX_VAL_AM_INTERNAL_RAMP_DOWN", 5, kTaken},
    {"IviFgenFMInternalWaveformEnum", "IviFgenFMInternalSine", "KORVANIX_VAL_FM_INTERNAL_SINE", 1, kTaken},
    {"IviFgenFMInternalWaveformEnum", "IviFgenFMInternalSquare", "KORVANIX_VAL_FM_INTERNAL_SQUARE", 2, kTaken},
    {"IviFgenFMInternalWaveformEnum", "IviFgenFMInternalTriangle", "KORVANIX_VAL_FM_INTERNAL_TRIANGLE", 3, kTaken},
    {"IviFgenFMInternalWaveformEnum", "IviFgenFMInternalRampUp", "KORVANIX_VAL_FM_INTERNAL_RAMP_UP", 4, kTaken},
    {"IviFgenFMInternalWaveformEnum", "IviFgenFMInternalRampDown", "KORVANIX_VAL_FM_INTERNAL_RAMP_DOWN", 5, kTaken},
};
// clang-format on

// The enumeration of an IVI-COM type name; naming none fails the compilation
// where it is a constant expression.
constexpr const Enumeration& EnumerationNamed(std::string_view type)
{
    for (const Enumeration& enumeration : kEnumerations) {
        if (enumeration.type == type) {
            return enumeration;
        }
    }
    throw "no such enumeration";
}

// Whether the driver refuses the value: a value of the enumeration marked
// Refused. Values the table does not list are left to the setter.
constexpr bool Refuses(const Enumeration& enumeration, std::int32_t value)
{
    for (const Enumerator& e : kEnumerators) {
        if (std::string_view(e.type) == enumeration.type && e.value == value) {
            return e.use == ValueUse::Refused;
        }
    }
    return false;
}

}  // namespace kvx::resources
