// The IviFgen enumerations the driver's interfaces take (each travels as a
// LONG): every value with its IVI-COM name and its IVI-C name. The public
// headers' value names (com/KorvanixLib.h, the attribute values of
// ivic/Korvanix.h) are written from this table by docs/make_reference.cpp.
#pragma once

#include <cstdint>

namespace kvx::resources {

struct Enumeration {
    const char* type;        // the IVI-COM type
    const char* attributes;  // the IVI-C attributes that take its values
};

struct Enumerator {
    const char* type;
    const char* comName;
    const char* cName;
    std::int32_t value;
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
    {"IviFgenOutputModeEnum", "IviFgenOutputModeFunction", "KORVANIX_VAL_OUTPUT_FUNC", 0},
    {"IviFgenOutputModeEnum", "IviFgenOutputModeArbitrary", "KORVANIX_VAL_OUTPUT_ARB", 1},
    {"IviFgenOutputModeEnum", "IviFgenOutputModeSequence", "KORVANIX_VAL_OUTPUT_SEQ", 2},
    {"IviFgenOperationModeEnum", "IviFgenOperationModeContinuous", "KORVANIX_VAL_OPERATE_CONTINUOUS", 0},
    {"IviFgenOperationModeEnum", "IviFgenOperationModeBurst", "KORVANIX_VAL_OPERATE_BURST", 1},
    {"IviFgenReferenceClockSourceEnum", "IviFgenReferenceClockSourceInternal", "KORVANIX_VAL_REF_CLOCK_INTERNAL", 0},
    {"IviFgenReferenceClockSourceEnum", "IviFgenReferenceClockSourceExternal", "KORVANIX_VAL_REF_CLOCK_EXTERNAL", 1},
    {"IviFgenReferenceClockSourceEnum", "IviFgenReferenceClockSourceRTSIClock", "KORVANIX_VAL_REF_CLOCK_RTSI_CLOCK", 101},
    {"IviFgenWaveformEnum", "IviFgenWaveformSine", "KORVANIX_VAL_WFM_SINE", 1},
    {"IviFgenWaveformEnum", "IviFgenWaveformSquare", "KORVANIX_VAL_WFM_SQUARE", 2},
    {"IviFgenWaveformEnum", "IviFgenWaveformTriangle", "KORVANIX_VAL_WFM_TRIANGLE", 3},
    {"IviFgenWaveformEnum", "IviFgenWaveformRampUp", "KORVANIX_VAL_WFM_RAMP_UP", 4},
    {"IviFgenWaveformEnum", "IviFgenWaveformRampDown", "KORVANIX_VAL_WFM_RAMP_DOWN", 5},
    {"IviFgenWaveformEnum", "IviFgenWaveformDC", "KORVANIX_VAL_WFM_DC", 6},
    {"IviFgenTriggerSourceEnum", "IviFgenTriggerSourceExternal", "KORVANIX_VAL_EXTERNAL", 1},
    {"IviFgenTriggerSourceEnum", "IviFgenTriggerSourceSoftware", "KORVANIX_VAL_SOFTWARE_TRIG", 2},
    {"IviFgenTriggerSourceEnum", "IviFgenTriggerSourceInternal", "KORVANIX_VAL_INTERNAL_TRIGGER", 3},
    {"IviFgenAMSourceEnum", "IviFgenAMSourceInternal", "KORVANIX_VAL_AM_INTERNAL", 0},
    {"IviFgenAMSourceEnum", "IviFgenAMSourceExternal", "KORVANIX_VAL_AM_EXTERNAL", 1},
    {"IviFgenFMSourceEnum", "IviFgenFMSourceInternal", "KORVANIX_VAL_FM_INTERNAL", 0},
    {"IviFgenFMSourceEnum", "IviFgenFMSourceExternal", "KORVANIX_VAL_FM_EXTERNAL", 1},
    {"IviFgenAMInternalWaveformEnum", "IviFgenAMInternalSine", "KORVANIX_VAL_AM_INTERNAL_SINE", 1},
    {"IviFgenAMInternalWaveformEnum", "IviFgenAMInternalSquare", "KORVANIX_VAL_AM_INTERNAL_SQUARE", 2},
    {"IviFgenAMInternalWaveformEnum", "IviFgenAMInternalTriangle", "KORVANIX_VAL_AM_INTERNAL_TRIANGLE", 3},
    {"IviFgenAMInternalWaveformEnum", "IviFgenAMInternalRampUp", "KORVANIX_VAL_AM_INTERNAL_RAMP_UP", 4},
    {"IviFgenAMInternalWaveformEnum", "IviFgenAMInternalRampDown", "KORVANIX_VAL_AM_INTERNAL_RAMP_DOWN", 5},
    {"IviFgenFMInternalWaveformEnum", "IviFgenFMInternalSine", "KORVANIX_VAL_FM_INTERNAL_SINE", 1},
    {"IviFgenFMInternalWaveformEnum", "IviFgenFMInternalSquare", "KORVANIX_VAL_FM_INTERNAL_SQUARE", 2},
    {"IviFgenFMInternalWaveformEnum", "IviFgenFMInternalTriangle", "KORVANIX_VAL_FM_INTERNAL_TRIANGLE", 3},
    {"IviFgenFMInternalWaveformEnum", "IviFgenFMInternalRampUp", "KORVANIX_VAL_FM_INTERNAL_RAMP_UP", 4},
    {"IviFgenFMInternalWaveformEnum", "IviFgenFMInternalRampDown", "KORVANIX_VAL_FM_INTERNAL_RAMP_DOWN", 5},
};
// clang-format on

}  // namespace kvx::resources
