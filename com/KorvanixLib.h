// Korvanix for IVI-COM clients: the class Korvanix (ProgID "Korvanix.Korvanix"), its type library
// KorvanixLib and the sixteen interfaces it answers, with their identifiers, the IviFgen enumerations
// with the names of their values and the driver's error codes: what a client on Windows gets from the
// type library. Methods marked "not supported: fails with 0x80047011" are not supported by the driver and
// always answer that HRESULT ("Does not support this class-compliant feature"). docs/reference.md
// describes them.
//
// It brings what a client calls as well: COM's types and calls (CoInitializeEx, CLSIDFromProgID,
// CoCreateInstance, SysAllocString, SysFreeString, GetErrorInfo, the SAFEARRAY calls, ...), on
// Windows from the system's headers, elsewhere from the driver's stand-ins (platform/, in the
// library libkvx_platform.so, which a client links).
//
// Written by docs/make_reference.cpp from the driver's tables; do not edit.
#pragma once

#include "platform/types.h"

#ifdef _WIN32
#include <objbase.h>
#include <oleauto.h>
#else
#include "platform/apartment.h"
#include "platform/cocreate.h"
#include "platform/combase.h"
#include "platform/errorinfo.h"
#include "platform/oleauto.h"
#include "platform/safearray.h"
#endif

// ---- enumerations (each travels as a LONG) ----

// IVI-C: the values of KORVANIX_ATTR_OUTPUT_MODE.
using IviFgenOutputModeEnum = LONG;
inline constexpr IviFgenOutputModeEnum IviFgenOutputModeFunction = 0;
inline constexpr IviFgenOutputModeEnum IviFgenOutputModeArbitrary = 1;
inline constexpr IviFgenOutputModeEnum IviFgenOutputModeSequence = 2;

// IVI-C: the values of KORVANIX_ATTR_OPERATION_MODE.
using IviFgenOperationModeEnum = LONG;
inline constexpr IviFgenOperationModeEnum IviFgenOperationModeContinuous = 0;
inline constexpr IviFgenOperationModeEnum IviFgenOperationModeBurst = 1;

// IVI-C: the values of KORVANIX_ATTR_REF_CLOCK_SOURCE.
using IviFgenReferenceClockSourceEnum = LONG;
inline constexpr IviFgenReferenceClockSourceEnum IviFgenReferenceClockSourceInternal = 0;
inline constexpr IviFgenReferenceClockSourceEnum IviFgenReferenceClockSourceExternal = 1;
inline constexpr IviFgenReferenceClockSourceEnum IviFgenReferenceClockSourceRTSIClock = 101;

// IVI-C: the values of KORVANIX_ATTR_FUNC_WAVEFORM.
using IviFgenWaveformEnum = LONG;
inline constexpr IviFgenWaveformEnum IviFgenWaveformSine = 1;
inline constexpr IviFgenWaveformEnum IviFgenWaveformSquare = 2;
inline constexpr IviFgenWaveformEnum IviFgenWaveformTriangle = 3;
inline constexpr IviFgenWaveformEnum IviFgenWaveformRampUp = 4;
inline constexpr IviFgenWaveformEnum IviFgenWaveformRampDown = 5;
inline constexpr IviFgenWaveformEnum IviFgenWaveformDC = 6;

// IVI-C: the values of KORVANIX_ATTR_TRIGGER_SOURCE.
using IviFgenTriggerSourceEnum = LONG;
inline constexpr IviFgenTriggerSourceEnum IviFgenTriggerSourceExternal = 1;
inline constexpr IviFgenTriggerSourceEnum IviFgenTriggerSourceSoftware = 2;
inline constexpr IviFgenTriggerSourceEnum IviFgenTriggerSourceInternal = 3;

// IVI-C: the values of KORVANIX_ATTR_AM_SOURCE.
using IviFgenAMSourceEnum = LONG;
inline constexpr IviFgenAMSourceEnum IviFgenAMSourceInternal = 0;
inline constexpr IviFgenAMSourceEnum IviFgenAMSourceExternal = 1;

// IVI-C: the values of KORVANIX_ATTR_FM_SOURCE.
using IviFgenFMSourceEnum = LONG;
inline constexpr IviFgenFMSourceEnum IviFgenFMSourceInternal = 0;
inline constexpr IviFgenFMSourceEnum IviFgenFMSourceExternal = 1;

// IVI-C: the values of KORVANIX_ATTR_AM_INTERNAL_WAVEFORM.
using IviFgenAMInternalWaveformEnum = LONG;
inline constexpr IviFgenAMInternalWaveformEnum IviFgenAMInternalSine = 1;
inline constexpr IviFgenAMInternalWaveformEnum IviFgenAMInternalSquare = 2;
inline constexpr IviFgenAMInternalWaveformEnum IviFgenAMInternalTriangle = 3;
inline constexpr IviFgenAMInternalWaveformEnum IviFgenAMInternalRampUp = 4;
inline constexpr IviFgenAMInternalWaveformEnum IviFgenAMInternalRampDown = 5;

// IVI-C: the values of KORVANIX_ATTR_FM_INTERNAL_WAVEFORM.
using IviFgenFMInternalWaveformEnum = LONG;
inline constexpr IviFgenFMInternalWaveformEnum IviFgenFMInternalSine = 1;
inline constexpr IviFgenFMInternalWaveformEnum IviFgenFMInternalSquare = 2;
inline constexpr IviFgenFMInternalWaveformEnum IviFgenFMInternalTriangle = 3;
inline constexpr IviFgenFMInternalWaveformEnum IviFgenFMInternalRampUp = 4;
inline constexpr IviFgenFMInternalWaveformEnum IviFgenFMInternalRampDown = 5;

// The driver's own error codes (HRESULTs).
enum KorvanixErrorCodesEnum : LONG {
    E_KORVANIX_IO_GENERAL = static_cast<LONG>(0x80044214),
    E_KORVANIX_IO_TIMEOUT = static_cast<LONG>(0x80044215),
    E_KORVANIX_MODEL_NOT_SUPPORTED = static_cast<LONG>(0x80044216),
    E_KORVANIX_PERSONALITY_NOT_ACTIVE = static_cast<LONG>(0x80044211),
    E_KORVANIX_PERSONALITY_NOT_INSTALLED = static_cast<LONG>(0x80044212),
};

// ---- identifiers ----

namespace kvx {

inline constexpr CLSID CLSID_Korvanix = {0x6FD501F0, 0xDEB7, 0x46C0, {0xA7, 0x9F, 0x32, 0xFB, 0x6C, 0xA6, 0x5D, 0xB3}};
inline constexpr GUID APPID_Korvanix = {0x50513A85, 0xBC34, 0x42C9, {0xA8, 0xB9, 0xAD, 0x25, 0xF1, 0x67, 0xFC, 0x16}};
inline constexpr GUID LIBID_KorvanixLib = {0x6A363D29, 0x401F, 0x4829, {0xB9, 0x3E, 0x8B, 0x86, 0x27, 0xEE, 0xE4, 0xE4}};
inline constexpr IID IID_IKorvanix = {0x11BA2C81, 0x615E, 0x4893, {0x94, 0x3E, 0x7D, 0xF2, 0xD5, 0x04, 0x9E, 0xAB}};
inline constexpr IID IID_IIviDriver = {0x47ED5184, 0xA398, 0x11D4, {0xBA, 0x58, 0x00, 0x00, 0x64, 0x65, 0x73, 0x74}};
inline constexpr IID IID_IIviDriverOperation = {0x47ED5188, 0xA398, 0x11D4, {0xBA, 0x58, 0x00, 0x00, 0x64, 0x65, 0x73, 0x74}};
inline constexpr IID IID_IIviDriverIdentity = {0x47ED5186, 0xA398, 0x11D4, {0xBA, 0x58, 0x00, 0x00, 0x64, 0x65, 0x73, 0x74}};
inline constexpr IID IID_IIviComponentIdentity = {0x47ED5185, 0xA398, 0x11D4, {0xBA, 0x58, 0x00, 0x00, 0x64, 0x65, 0x73, 0x74}};
inline constexpr IID IID_IIviDriverUtility = {0x47ED5189, 0xA398, 0x11D4, {0xBA, 0x58, 0x00, 0x00, 0x64, 0x65, 0x73, 0x74}};
inline constexpr IID IID_IKorvanixChannel = {0xFBABFF7A, 0x20CD, 0x45C0, {0x84, 0xA6, 0x7C, 0xA5, 0x91, 0xAD, 0x91, 0x4F}};
inline constexpr IID IID_IIviFgenOutput = {0x47ED521B, 0xA398, 0x11D4, {0xBA, 0x58, 0x00, 0x00, 0x64, 0x65, 0x73, 0x74}};
inline constexpr IID IID_IIviFgenTrigger = {0x47ED5220, 0xA398, 0x11D4, {0xBA, 0x58, 0x00, 0x00, 0x64, 0x65, 0x73, 0x74}};
inline constexpr IID IID_IIviFgenStandardWaveform = {0x47ED521C, 0xA398, 0x11D4, {0xBA, 0x58, 0x00, 0x00, 0x64, 0x65, 0x73, 0x74}};
inline constexpr IID IID_IIviFgenArbitrary = {0x47ED521D, 0xA398, 0x11D4, {0xBA, 0x58, 0x00, 0x00, 0x64, 0x65, 0x73, 0x74}};
inline constexpr IID IID_IIviFgenArbitrarySequence = {0x47ED521E, 0xA398, 0x11D4, {0xBA, 0x58, 0x00, 0x00, 0x64, 0x65, 0x73, 0x74}};
inline constexpr IID IID_IIviFgenArbitraryWaveform = {0x47ED521F, 0xA398, 0x11D4, {0xBA, 0x58, 0x00, 0x00, 0x64, 0x65, 0x73, 0x74}};
inline constexpr IID IID_IIviFgenAM = {0x47ED5221, 0xA398, 0x11D4, {0xBA, 0x58, 0x00, 0x00, 0x64, 0x65, 0x73, 0x74}};
inline constexpr IID IID_IIviFgenFM = {0x47ED5222, 0xA398, 0x11D4, {0xBA, 0x58, 0x00, 0x00, 0x64, 0x65, 0x73, 0x74}};
inline constexpr IID IID_IIviFgen = {0x47ED521A, 0xA398, 0x11D4, {0xBA, 0x58, 0x00, 0x00, 0x64, 0x65, 0x73, 0x74}};

}  // namespace kvx

// ---- interfaces (methods in vtable order) ----

struct IKorvanix;
struct IIviDriver;
struct IIviDriverOperation;
struct IIviDriverIdentity;
struct IIviComponentIdentity;
struct IIviDriverUtility;
struct IKorvanixChannel;
struct IIviFgenOutput;
struct IIviFgenTrigger;
struct IIviFgenStandardWaveform;
struct IIviFgenArbitrary;
struct IIviFgenArbitrarySequence;
struct IIviFgenArbitraryWaveform;
struct IIviFgenAM;
struct IIviFgenFM;
struct IIviFgen;

struct IIviDriver : IUnknown {
    STDMETHOD(get_DriverOperation)(IIviDriverOperation** val) = 0;
    STDMETHOD(get_Identity)(IIviDriverIdentity** val) = 0;
    STDMETHOD(get_Utility)(IIviDriverUtility** val) = 0;
    STDMETHOD(Initialize)(BSTR ResourceName, VARIANT_BOOL IdQuery, VARIANT_BOOL Reset, BSTR OptionString) = 0;
    STDMETHOD(get_Initialized)(VARIANT_BOOL* val) = 0;
    STDMETHOD(Close)() = 0;

protected:
    ~IIviDriver() = default;
};

struct IIviDriverOperation : IUnknown {
    STDMETHOD(get_LogicalName)(BSTR* val) = 0;
    STDMETHOD(get_IoResourceDescriptor)(BSTR* val) = 0;
    STDMETHOD(get_Cache)(VARIANT_BOOL* val) = 0;
    STDMETHOD(put_Cache)(VARIANT_BOOL val) = 0;
    STDMETHOD(get_InterchangeCheck)(VARIANT_BOOL* val) = 0;
    STDMETHOD(put_InterchangeCheck)(VARIANT_BOOL val) = 0;
    STDMETHOD(get_QueryInstrumentStatus)(VARIANT_BOOL* val) = 0;
    STDMETHOD(put_QueryInstrumentStatus)(VARIANT_BOOL val) = 0;
    STDMETHOD(get_RangeCheck)(VARIANT_BOOL* val) = 0;
    STDMETHOD(put_RangeCheck)(VARIANT_BOOL val) = 0;
    STDMETHOD(get_RecordCoercions)(VARIANT_BOOL* val) = 0;
    STDMETHOD(put_RecordCoercions)(VARIANT_BOOL val) = 0;
    STDMETHOD(get_Simulate)(VARIANT_BOOL* val) = 0;
    STDMETHOD(put_Simulate)(VARIANT_BOOL val) = 0;
    STDMETHOD(get_DriverSetup)(BSTR* val) = 0;
    STDMETHOD(InvalidateAllAttributes)() = 0;
    STDMETHOD(ClearInterchangeWarnings)() = 0;  // not supported: fails with 0x80047011
    STDMETHOD(GetNextInterchangeWarning)(BSTR* val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(ResetInterchangeCheck)() = 0;  // not supported: fails with 0x80047011
    STDMETHOD(GetNextCoercionRecord)(BSTR* val) = 0;

protected:
    ~IIviDriverOperation() = default;
};

struct IIviComponentIdentity : IUnknown {
    STDMETHOD(get_Description)(BSTR* val) = 0;
    STDMETHOD(get_Revision)(BSTR* val) = 0;
    STDMETHOD(get_Vendor)(BSTR* val) = 0;

protected:
    ~IIviComponentIdentity() = default;
};

struct IIviDriverUtility : IUnknown {
    STDMETHOD(Reset)() = 0;
    STDMETHOD(ResetWithDefaults)() = 0;
    STDMETHOD(Disable)() = 0;
    STDMETHOD(SelfTest)(LONG* TestResult, BSTR* TestMessage) = 0;
    STDMETHOD(ErrorQuery)(LONG* ErrorCode, BSTR* ErrorMessage) = 0;
    STDMETHOD(LockObject)() = 0;  // not supported: fails with 0x80047011
    STDMETHOD(UnlockObject)() = 0;  // not supported: fails with 0x80047011

protected:
    ~IIviDriverUtility() = default;
};

struct IKorvanixChannel : IUnknown {
    STDMETHOD(get_Count)(LONG* val) = 0;
    STDMETHOD(get_Name)(LONG Index, BSTR* val) = 0;

protected:
    ~IKorvanixChannel() = default;
};

struct IIviFgenOutput : IUnknown {
    STDMETHOD(put_Enabled)(BSTR ChannelName, VARIANT_BOOL val) = 0;
    STDMETHOD(get_Enabled)(BSTR ChannelName, VARIANT_BOOL* val) = 0;
    STDMETHOD(put_Impedance)(BSTR ChannelName, double val) = 0;
    STDMETHOD(get_Impedance)(BSTR ChannelName, double* val) = 0;
    STDMETHOD(put_OutputMode)(IviFgenOutputModeEnum val) = 0;
    STDMETHOD(get_OutputMode)(IviFgenOutputModeEnum* val) = 0;
    STDMETHOD(put_OperationMode)(BSTR ChannelName, IviFgenOperationModeEnum val) = 0;
    STDMETHOD(get_OperationMode)(BSTR ChannelName, IviFgenOperationModeEnum* val) = 0;
    STDMETHOD(put_ReferenceClockSource)(IviFgenReferenceClockSourceEnum val) = 0;
    STDMETHOD(get_ReferenceClockSource)(IviFgenReferenceClockSourceEnum* val) = 0;
    STDMETHOD(get_Count)(LONG* val) = 0;
    STDMETHOD(get_Name)(LONG Index, BSTR* val) = 0;

protected:
    ~IIviFgenOutput() = default;
};

struct IIviFgenTrigger : IUnknown {
    STDMETHOD(SendSoftwareTrigger)() = 0;  // not supported: fails with 0x80047011
    STDMETHOD(put_BurstCount)(BSTR ChannelName, LONG val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(get_BurstCount)(BSTR ChannelName, LONG* val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(put_InternalRate)(double val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(get_InternalRate)(double* val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(put_Source)(BSTR ChannelName, IviFgenTriggerSourceEnum val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(get_Source)(BSTR ChannelName, IviFgenTriggerSourceEnum* val) = 0;

protected:
    ~IIviFgenTrigger() = default;
};

struct IIviFgenStandardWaveform : IUnknown {
    STDMETHOD(Configure)(BSTR ChannelName, IviFgenWaveformEnum Waveform, double Amplitude, double DCOffset, double Frequency, double StartPhase) = 0;
    STDMETHOD(put_DutyCycleHigh)(BSTR ChannelName, double val) = 0;
    STDMETHOD(get_DutyCycleHigh)(BSTR ChannelName, double* val) = 0;
    STDMETHOD(put_Amplitude)(BSTR ChannelName, double val) = 0;
    STDMETHOD(get_Amplitude)(BSTR ChannelName, double* val) = 0;
    STDMETHOD(put_DCOffset)(BSTR ChannelName, double val) = 0;
    STDMETHOD(get_DCOffset)(BSTR ChannelName, double* val) = 0;
    STDMETHOD(put_Frequency)(BSTR ChannelName, double val) = 0;
    STDMETHOD(get_Frequency)(BSTR ChannelName, double* val) = 0;
    STDMETHOD(put_StartPhase)(BSTR ChannelName, double val) = 0;
    STDMETHOD(get_StartPhase)(BSTR ChannelName, double* val) = 0;
    STDMETHOD(put_Waveform)(BSTR ChannelName, IviFgenWaveformEnum val) = 0;
    STDMETHOD(get_Waveform)(BSTR ChannelName, IviFgenWaveformEnum* val) = 0;

protected:
    ~IIviFgenStandardWaveform() = default;
};

struct IIviFgenArbitrary : IUnknown {
    STDMETHOD(ClearMemory)() = 0;
    STDMETHOD(put_Gain)(BSTR ChannelName, double val) = 0;
    STDMETHOD(get_Gain)(BSTR ChannelName, double* val) = 0;
    STDMETHOD(put_Offset)(BSTR ChannelName, double val) = 0;
    STDMETHOD(get_Offset)(BSTR ChannelName, double* val) = 0;
    STDMETHOD(put_SampleRate)(double val) = 0;
    STDMETHOD(get_SampleRate)(double* val) = 0;
    STDMETHOD(get_Sequence)(IIviFgenArbitrarySequence** val) = 0;
    STDMETHOD(get_Waveform)(IIviFgenArbitraryWaveform** val) = 0;

protected:
    ~IIviFgenArbitrary() = default;
};

struct IIviFgenArbitrarySequence : IUnknown {
    STDMETHOD(Configure)(BSTR ChannelName, LONG Handle, double Gain, double Offset) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(Clear)(LONG Handle) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(Create)(SAFEARRAY** WfmHandle, SAFEARRAY** LoopCount, LONG* val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(get_LengthMax)(LONG* val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(get_LengthMin)(LONG* val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(get_LoopCountMax)(LONG* val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(get_NumberSequencesMax)(LONG* val) = 0;  // not supported: fails with 0x80047011

protected:
    ~IIviFgenArbitrarySequence() = default;
};

struct IIviFgenArbitraryWaveform : IUnknown {
    STDMETHOD(Configure)(BSTR ChannelName, LONG Handle, double Gain, double Offset) = 0;
    STDMETHOD(Clear)(LONG Handle) = 0;
    STDMETHOD(Create)(SAFEARRAY** Data, LONG* val) = 0;
    STDMETHOD(put_Frequency)(BSTR ChannelName, double val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(get_Frequency)(BSTR ChannelName, double* val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(get_NumberWaveformsMax)(LONG* val) = 0;
    STDMETHOD(get_Quantum)(LONG* val) = 0;
    STDMETHOD(get_SizeMax)(LONG* val) = 0;
    STDMETHOD(get_SizeMin)(LONG* val) = 0;

protected:
    ~IIviFgenArbitraryWaveform() = default;
};

struct IIviFgenAM : IUnknown {
    STDMETHOD(ConfigureInternal)(double Depth, IviFgenAMInternalWaveformEnum Waveform, double Frequency) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(put_Enabled)(BSTR ChannelName, VARIANT_BOOL val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(get_Enabled)(BSTR ChannelName, VARIANT_BOOL* val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(put_Source)(BSTR ChannelName, IviFgenAMSourceEnum val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(get_Source)(BSTR ChannelName, IviFgenAMSourceEnum* val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(put_InternalDepth)(double val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(get_InternalDepth)(double* val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(put_InternalFrequency)(double val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(get_InternalFrequency)(double* val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(put_InternalWaveform)(IviFgenAMInternalWaveformEnum val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(get_InternalWaveform)(IviFgenAMInternalWaveformEnum* val) = 0;  // not supported: fails with 0x80047011

protected:
    ~IIviFgenAM() = default;
};

struct IIviFgenFM : IUnknown {
    STDMETHOD(ConfigureInternal)(double Deviation, IviFgenFMInternalWaveformEnum Waveform, double Frequency) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(put_Enabled)(BSTR ChannelName, VARIANT_BOOL val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(get_Enabled)(BSTR ChannelName, VARIANT_BOOL* val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(put_Source)(BSTR ChannelName, IviFgenFMSourceEnum val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(get_Source)(BSTR ChannelName, IviFgenFMSourceEnum* val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(put_InternalDeviation)(double val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(get_InternalDeviation)(double* val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(put_InternalFrequency)(double val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(get_InternalFrequency)(double* val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(put_InternalWaveform)(IviFgenFMInternalWaveformEnum val) = 0;  // not supported: fails with 0x80047011
    STDMETHOD(get_InternalWaveform)(IviFgenFMInternalWaveformEnum* val) = 0;  // not supported: fails with 0x80047011

protected:
    ~IIviFgenFM() = default;
};

struct IIviFgen : IIviDriver {
    STDMETHOD(InitiateGeneration)() = 0;
    STDMETHOD(AbortGeneration)() = 0;
    STDMETHOD(get_Output)(IIviFgenOutput** val) = 0;
    STDMETHOD(get_Trigger)(IIviFgenTrigger** val) = 0;
    STDMETHOD(get_StandardWaveform)(IIviFgenStandardWaveform** val) = 0;
    STDMETHOD(get_Arbitrary)(IIviFgenArbitrary** val) = 0;
    STDMETHOD(get_AM)(IIviFgenAM** val) = 0;
    STDMETHOD(get_FM)(IIviFgenFM** val) = 0;

protected:
    ~IIviFgen() = default;
};

struct IKorvanix : IIviDriver {
    STDMETHOD(get_Output)(IKorvanixChannel** val) = 0;

protected:
    ~IKorvanix() = default;
};

struct IIviDriverIdentity : IIviComponentIdentity {
    STDMETHOD(get_InstrumentManufacturer)(BSTR* val) = 0;
    STDMETHOD(get_InstrumentModel)(BSTR* val) = 0;
    STDMETHOD(get_InstrumentFirmwareRevision)(BSTR* val) = 0;
    STDMETHOD(get_Identifier)(BSTR* val) = 0;
    STDMETHOD(get_SupportedInstrumentModels)(BSTR* val) = 0;
    STDMETHOD(get_SpecificationMajorVersion)(LONG* val) = 0;
    STDMETHOD(get_SpecificationMinorVersion)(LONG* val) = 0;
    STDMETHOD(get_GroupCapabilities)(BSTR* val) = 0;

protected:
    ~IIviDriverIdentity() = default;
};
