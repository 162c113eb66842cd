/* Korvanix IVI-C function library: the Korvanix_ functions, the attribute
 * identifiers and their values. Valid C89, C99 and C++.
 *
 * Buffers: every function that copies text into a caller's buffer follows the
 * IVI-C rule. Texts, in and out, are in the thread's ANSI code page (UTF-8
 * where the system has no other). With a VI_NULL buffer or a size of 0 nothing
 * is written and the result is the size needed (text length in bytes plus
 * one). A size that holds the text and its terminating NUL copies it and gives
 * VI_SUCCESS. A smaller size writes as much as fits, without splitting a
 * character, and a NUL, and gives the size needed. A NEGATIVE size means "copy regardless": the whole text is
 * written whatever room the buffer has. Use it only with a buffer known to be
 * large enough.
 *
 * A warning hides a truncation: when a call warns, the status is the warning,
 * not the size needed.
 *
 * The functions with a fixed buffer (Korvanix_self_test, Korvanix_error_query,
 * Korvanix_error_message, Korvanix_revision_query) take buffers of at least
 * 256 bytes; a longer text is cut to 255 bytes and the status is not changed.
 */
#ifndef KORVANIX_IVI_C_H
#define KORVANIX_IVI_C_H

#include "ivicshared/vitypes.h"

/* The library exports the Korvanix_ functions under their plain names; on
 * Windows the driver DLL Korvanix.dll does, whose build defines
 * KORVANIX_BUILDING, and its clients import them. They take the calling
 * convention _VI_FUNC: __stdcall on 32-bit Windows. */
#if defined(_WIN32) && defined(KORVANIX_BUILDING)
#define KORVANIX_EXPORT __declspec(dllexport)
#elif defined(_WIN32)
#define KORVANIX_EXPORT __declspec(dllimport)
#elif defined(__GNUC__)
#define KORVANIX_EXPORT __attribute__((visibility("default")))
#else
#define KORVANIX_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- inherent attributes ------------------------------------------------- */
#define KORVANIX_ATTR_RANGE_CHECK                              1050002L /* ViBoolean, read/write */
#define KORVANIX_ATTR_QUERY_INSTRUMENT_STATUS                  1050003L /* ViBoolean, read/write */
#define KORVANIX_ATTR_CACHE                                    1050004L /* ViBoolean, read/write */
#define KORVANIX_ATTR_SIMULATE                                 1050005L /* ViBoolean, read/write */
#define KORVANIX_ATTR_RECORD_COERCIONS                         1050006L /* ViBoolean, read/write */
#define KORVANIX_ATTR_DRIVER_SETUP                             1050007L /* ViString, read */
#define KORVANIX_ATTR_INTERCHANGE_CHECK                        1050021L /* ViBoolean, read/write */
#define KORVANIX_ATTR_CHANNEL_COUNT                            1050203L /* ViInt32, read */
#define KORVANIX_ATTR_SPECIFIC_DRIVER_PREFIX                   1050302L /* ViString, read, no session */
#define KORVANIX_ATTR_IO_RESOURCE_DESCRIPTOR                   1050304L /* ViString, read */
#define KORVANIX_ATTR_LOGICAL_NAME                             1050305L /* ViString, read */
#define KORVANIX_ATTR_SUPPORTED_INSTRUMENT_MODELS              1050327L /* ViString, read, no session */
#define KORVANIX_ATTR_GROUP_CAPABILITIES                       1050401L /* ViString, read, no session */
#define KORVANIX_ATTR_INSTRUMENT_FIRMWARE_REVISION             1050510L /* ViString, read */
#define KORVANIX_ATTR_INSTRUMENT_MANUFACTURER                  1050511L /* ViString, read */
#define KORVANIX_ATTR_INSTRUMENT_MODEL                         1050512L /* ViString, read */
#define KORVANIX_ATTR_SPECIFIC_DRIVER_VENDOR                   1050513L /* ViString, read, no session */
#define KORVANIX_ATTR_SPECIFIC_DRIVER_DESCRIPTION              1050514L /* ViString, read, no session */
#define KORVANIX_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION 1050515L /* ViInt32, read, no session */
#define KORVANIX_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION 1050516L /* ViInt32, read, no session */
#define KORVANIX_ATTR_SPECIFIC_DRIVER_REVISION                 1050551L /* ViString, read, no session */

/* ---- IviFgen attributes ------------------------------------------------------
 * channel: the attribute takes a channel name; units as IVI defines them;
 * not supported: reading and writing fail with KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED
 * (the two handles with KORVANIX_ERROR_ATTRIBUTE_NOT_SUPPORTED). */
#define KORVANIX_ATTR_OUTPUT_MODE           1250001L /* ViInt32, read/write */
#define KORVANIX_ATTR_REF_CLOCK_SOURCE      1250002L /* ViInt32, read/write */
#define KORVANIX_ATTR_OUTPUT_ENABLED        1250003L /* ViBoolean, read/write, channel */
#define KORVANIX_ATTR_OUTPUT_IMPEDANCE      1250004L /* ViReal64, read/write, channel, ohms */
#define KORVANIX_ATTR_OPERATION_MODE        1250005L /* ViInt32, read/write, channel */
#define KORVANIX_ATTR_FUNC_WAVEFORM         1250101L /* ViInt32, read/write, channel */
#define KORVANIX_ATTR_FUNC_AMPLITUDE        1250102L /* ViReal64, read/write, channel, volts peak-to-peak */
#define KORVANIX_ATTR_FUNC_DC_OFFSET        1250103L /* ViReal64, read/write, channel, volts */
#define KORVANIX_ATTR_FUNC_FREQUENCY        1250104L /* ViReal64, read/write, channel, hertz */
#define KORVANIX_ATTR_FUNC_START_PHASE      1250105L /* ViReal64, read/write, channel, degrees */
#define KORVANIX_ATTR_FUNC_DUTY_CYCLE_HIGH  1250106L /* ViReal64, read/write, channel, percent */
#define KORVANIX_ATTR_ARB_WAVEFORM_HANDLE   1250201L /* ViInt32, read/write, not supported */
#define KORVANIX_ATTR_ARB_GAIN              1250202L /* ViReal64, read/write, channel, factor */
#define KORVANIX_ATTR_ARB_OFFSET            1250203L /* ViReal64, read/write, channel, volts */
#define KORVANIX_ATTR_ARB_SAMPLE_RATE       1250204L /* ViReal64, read/write, samples per second */
#define KORVANIX_ATTR_MAX_NUM_WAVEFORMS     1250205L /* ViInt32, read */
#define KORVANIX_ATTR_WAVEFORM_QUANTUM      1250206L /* ViInt32, read */
#define KORVANIX_ATTR_MIN_WAVEFORM_SIZE     1250207L /* ViInt32, read */
#define KORVANIX_ATTR_MAX_WAVEFORM_SIZE     1250208L /* ViInt32, read */
#define KORVANIX_ATTR_ARB_FREQUENCY         1250209L /* ViReal64, read/write, channel, hertz, not supported */
#define KORVANIX_ATTR_ARB_SEQUENCE_HANDLE   1250211L /* ViInt32, read/write, not supported */
#define KORVANIX_ATTR_MAX_NUM_SEQUENCES     1250212L /* ViInt32, read, not supported */
#define KORVANIX_ATTR_MIN_SEQUENCE_LENGTH   1250213L /* ViInt32, read, not supported */
#define KORVANIX_ATTR_MAX_SEQUENCE_LENGTH   1250214L /* ViInt32, read, not supported */
#define KORVANIX_ATTR_MAX_LOOP_COUNT        1250215L /* ViInt32, read, not supported */
#define KORVANIX_ATTR_TRIGGER_SOURCE        1250302L /* ViInt32, read/write, channel, writing not supported */
#define KORVANIX_ATTR_INTERNAL_TRIGGER_RATE 1250310L /* ViReal64, read/write, hertz, not supported */
#define KORVANIX_ATTR_BURST_COUNT           1250350L /* ViInt32, read/write, channel, not supported */
#define KORVANIX_ATTR_AM_ENABLED            1250401L /* ViBoolean, read/write, channel, not supported */
#define KORVANIX_ATTR_AM_SOURCE             1250402L /* ViInt32, read/write, channel, not supported */
#define KORVANIX_ATTR_AM_INTERNAL_DEPTH     1250403L /* ViReal64, read/write, percent, not supported */
#define KORVANIX_ATTR_AM_INTERNAL_WAVEFORM  1250404L /* ViInt32, read/write, not supported */
#define KORVANIX_ATTR_AM_INTERNAL_FREQUENCY 1250405L /* ViReal64, read/write, hertz, not supported */
#define KORVANIX_ATTR_FM_ENABLED            1250501L /* ViBoolean, read/write, channel, not supported */
#define KORVANIX_ATTR_FM_SOURCE             1250502L /* ViInt32, read/write, channel, not supported */
#define KORVANIX_ATTR_FM_INTERNAL_DEVIATION 1250503L /* ViReal64, read/write, hertz, not supported */
#define KORVANIX_ATTR_FM_INTERNAL_WAVEFORM  1250504L /* ViInt32, read/write, not supported */
#define KORVANIX_ATTR_FM_INTERNAL_FREQUENCY 1250505L /* ViReal64, read/write, hertz, not supported */

/* ---- attribute values: written from resources/enumerations.h by docs/make_reference.cpp ---- */
/* KORVANIX_ATTR_OUTPUT_MODE */
#define KORVANIX_VAL_OUTPUT_FUNC           0L
#define KORVANIX_VAL_OUTPUT_ARB            1L
#define KORVANIX_VAL_OUTPUT_SEQ            2L
/* KORVANIX_ATTR_OPERATION_MODE */
#define KORVANIX_VAL_OPERATE_CONTINUOUS    0L
#define KORVANIX_VAL_OPERATE_BURST         1L
/* KORVANIX_ATTR_REF_CLOCK_SOURCE */
#define KORVANIX_VAL_REF_CLOCK_INTERNAL    0L
#define KORVANIX_VAL_REF_CLOCK_EXTERNAL    1L
#define KORVANIX_VAL_REF_CLOCK_RTSI_CLOCK  101L
/* KORVANIX_ATTR_FUNC_WAVEFORM */
#define KORVANIX_VAL_WFM_SINE              1L
#define KORVANIX_VAL_WFM_SQUARE            2L
#define KORVANIX_VAL_WFM_TRIANGLE          3L
#define KORVANIX_VAL_WFM_RAMP_UP           4L
#define KORVANIX_VAL_WFM_RAMP_DOWN         5L
#define KORVANIX_VAL_WFM_DC                6L
/* KORVANIX_ATTR_TRIGGER_SOURCE */
#define KORVANIX_VAL_EXTERNAL              1L
#define KORVANIX_VAL_SOFTWARE_TRIG         2L
#define KORVANIX_VAL_INTERNAL_TRIGGER      3L
/* KORVANIX_ATTR_AM_SOURCE */
#define KORVANIX_VAL_AM_INTERNAL           0L
#define KORVANIX_VAL_AM_EXTERNAL           1L
/* KORVANIX_ATTR_FM_SOURCE */
#define KORVANIX_VAL_FM_INTERNAL           0L
#define KORVANIX_VAL_FM_EXTERNAL           1L
/* KORVANIX_ATTR_AM_INTERNAL_WAVEFORM */
#define KORVANIX_VAL_AM_INTERNAL_SINE      1L
#define KORVANIX_VAL_AM_INTERNAL_SQUARE    2L
#define KORVANIX_VAL_AM_INTERNAL_TRIANGLE  3L
#define KORVANIX_VAL_AM_INTERNAL_RAMP_UP   4L
#define KORVANIX_VAL_AM_INTERNAL_RAMP_DOWN 5L
/* KORVANIX_ATTR_FM_INTERNAL_WAVEFORM */
#define KORVANIX_VAL_FM_INTERNAL_SINE      1L
#define KORVANIX_VAL_FM_INTERNAL_SQUARE    2L
#define KORVANIX_VAL_FM_INTERNAL_TRIANGLE  3L
#define KORVANIX_VAL_FM_INTERNAL_RAMP_UP   4L
#define KORVANIX_VAL_FM_INTERNAL_RAMP_DOWN 5L

/* ---- status codes: every status a Korvanix_ function returns besides VI_SUCCESS and the sizes of the
 * copy rule; Korvanix_error_message gives the text of each, docs/reference.md lists them. Written from
 * ivic/status_table.h (the driver's statuses: resources/message_table.h) by docs/make_reference.cpp. */
/* errors the driver reports */
#define KORVANIX_ERROR_CANNOT_RECOVER                       ((ViStatus)0xBFFA0000L)
#define KORVANIX_ERROR_INSTRUMENT_STATUS                    ((ViStatus)0xBFFA0001L)
#define KORVANIX_ERROR_CANNOT_OPEN_FILE                     ((ViStatus)0xBFFA0002L)
#define KORVANIX_ERROR_READING_FILE                         ((ViStatus)0xBFFA0003L)
#define KORVANIX_ERROR_WRITING_FILE                         ((ViStatus)0xBFFA0004L)
#define KORVANIX_ERROR_INVALID_PATHNAME                     ((ViStatus)0xBFFA000BL)
#define KORVANIX_ERROR_INVALID_VALUE                        ((ViStatus)0xBFFA0010L)
#define KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED               ((ViStatus)0xBFFA0011L)
#define KORVANIX_ERROR_ATTRIBUTE_NOT_SUPPORTED              ((ViStatus)0xBFFA0012L)
#define KORVANIX_ERROR_VALUE_NOT_SUPPORTED                  ((ViStatus)0xBFFA0013L)
#define KORVANIX_ERROR_NOT_INITIALIZED                      ((ViStatus)0xBFFA001DL)
#define KORVANIX_ERROR_UNKNOWN_CHANNEL_NAME                 ((ViStatus)0xBFFA0020L)
#define KORVANIX_ERROR_TOO_MANY_OPEN_FILES                  ((ViStatus)0xBFFA0023L)
#define KORVANIX_ERROR_CHANNEL_NAME_REQUIRED                ((ViStatus)0xBFFA0044L)
#define KORVANIX_ERROR_MISSING_OPTION_NAME                  ((ViStatus)0xBFFA0049L)
#define KORVANIX_ERROR_MISSING_OPTION_VALUE                 ((ViStatus)0xBFFA004AL)
#define KORVANIX_ERROR_BAD_OPTION_NAME                      ((ViStatus)0xBFFA004BL)
#define KORVANIX_ERROR_BAD_OPTION_VALUE                     ((ViStatus)0xBFFA004CL)
#define KORVANIX_ERROR_OUT_OF_MEMORY                        ((ViStatus)0xBFFA0056L)
#define KORVANIX_ERROR_OPERATION_PENDING                    ((ViStatus)0xBFFA0057L)
#define KORVANIX_ERROR_NULL_POINTER                         ((ViStatus)0xBFFA0058L)
#define KORVANIX_ERROR_UNEXPECTED_RESPONSE                  ((ViStatus)0xBFFA0059L)
#define KORVANIX_ERROR_FILE_NOT_FOUND                       ((ViStatus)0xBFFA005BL)
#define KORVANIX_ERROR_INVALID_FILE_FORMAT                  ((ViStatus)0xBFFA005CL)
#define KORVANIX_ERROR_STATUS_NOT_AVAILABLE                 ((ViStatus)0xBFFA005DL)
#define KORVANIX_ERROR_ID_QUERY_FAILED                      ((ViStatus)0xBFFA005EL)
#define KORVANIX_ERROR_RESET_FAILED                         ((ViStatus)0xBFFA005FL)
#define KORVANIX_ERROR_RESOURCE_UNKNOWN                     ((ViStatus)0xBFFA0060L)
#define KORVANIX_ERROR_ALREADY_INITIALIZED                  ((ViStatus)0xBFFA0061L)
#define KORVANIX_ERROR_CANNOT_CHANGE_SIMULATION_STATE       ((ViStatus)0xBFFA0062L)
#define KORVANIX_ERROR_INVALID_NUMBER_OF_LEVELS_IN_SELECTOR ((ViStatus)0xBFFA0063L)
#define KORVANIX_ERROR_INVALID_RANGE_IN_SELECTOR            ((ViStatus)0xBFFA0064L)
#define KORVANIX_ERROR_UNKNOWN_NAME_IN_SELECTOR             ((ViStatus)0xBFFA0065L)
#define KORVANIX_ERROR_BADLY_FORMED_SELECTOR                ((ViStatus)0xBFFA0066L)
#define KORVANIX_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER          ((ViStatus)0xBFFA0067L)
#define KORVANIX_ERROR_IO_GENERAL                           ((ViStatus)0xBFFA4214L)
#define KORVANIX_ERROR_IO_TIMEOUT                           ((ViStatus)0xBFFA4215L)
#define KORVANIX_ERROR_MODEL_NOT_SUPPORTED                  ((ViStatus)0xBFFA4216L)
#define KORVANIX_ERROR_PERSONALITY_NOT_ACTIVE               ((ViStatus)0xBFFA4211L)
#define KORVANIX_ERROR_PERSONALITY_NOT_INSTALLED            ((ViStatus)0xBFFA4212L)
#define KORVANIX_ERROR_TRIGGER_NOT_SOFTWARE                 ((ViStatus)0xBFFA1001L)
#define KORVANIX_ERROR_NO_WFMS_AVAILABLE                    ((ViStatus)0xBFFA2004L)
#define KORVANIX_ERROR_WFM_IN_USE                           ((ViStatus)0xBFFA2008L)
#define KORVANIX_ERROR_NO_SEQS_AVAILABLE                    ((ViStatus)0xBFFA2009L)
#define KORVANIX_ERROR_SEQ_IN_USE                           ((ViStatus)0xBFFA200DL)
/* warnings the driver reports */
#define KORVANIX_WARN_NSUP_ID_QUERY                         ((ViStatus)0x3FFA0065L)
#define KORVANIX_WARN_NSUP_RESET                            ((ViStatus)0x3FFA0066L)
#define KORVANIX_WARN_NSUP_SELF_TEST                        ((ViStatus)0x3FFA0067L)
#define KORVANIX_WARN_NSUP_ERROR_QUERY                      ((ViStatus)0x3FFA0068L)
#define KORVANIX_WARN_NSUP_REV_QUERY                        ((ViStatus)0x3FFA0069L)
/* errors of the library itself */
#define KORVANIX_ERROR_COM_FAILURE                          ((ViStatus)0x80000000L)
#define KORVANIX_ERROR_INVALID_ATTRIBUTE                    ((ViStatus)0xBFFA000CL)
#define KORVANIX_ERROR_ATTR_NOT_WRITEABLE                   ((ViStatus)0xBFFA000DL)
#define KORVANIX_ERROR_ATTR_NOT_READABLE                    ((ViStatus)0xBFFA000EL)
#define KORVANIX_ERROR_INVALID_TYPE                         ((ViStatus)0xBFFA0015L)
/* errors of the session library, passed on */
#define KORVANIX_ERROR_INVALID_SESSION                      ((ViStatus)0xBFFA3001L)
#define KORVANIX_ERROR_LOCK_NOT_HELD                        ((ViStatus)0xBFFA3002L)
#define KORVANIX_ERROR_SESSION_NULL_POINTER                 ((ViStatus)0xBFFA3003L)
#define KORVANIX_ERROR_OUT_OF_RESOURCES                     ((ViStatus)0xBFFA3004L)

/* ---- inherent functions ---------------------------------------------------- */
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_init(ViRsrc resourceName, ViBoolean idQuery, ViBoolean resetDevice,
                                                ViSession* vi);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_InitWithOptions(ViRsrc resourceName, ViBoolean idQuery,
                                                           ViBoolean resetDevice, ViConstString optionString,
                                                           ViSession* vi);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_close(ViSession vi);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_reset(ViSession vi);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ResetWithDefaults(ViSession vi);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_Disable(ViSession vi);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_self_test(ViSession vi, ViInt16* testResult, ViChar testMessage[]);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_error_query(ViSession vi, ViInt32* errorCode, ViChar errorMessage[]);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_error_message(ViSession vi, ViStatus statusCode, ViChar message[]);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_revision_query(ViSession vi, ViChar driverRevision[],
                                                          ViChar firmwareRevision[]);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_GetError(ViSession vi, ViStatus* errorCode, ViInt32 bufferSize,
                                                    ViChar description[]);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ClearError(ViSession vi);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_LockSession(ViSession vi, ViBoolean* callerHasLock);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_UnlockSession(ViSession vi, ViBoolean* callerHasLock);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_InvalidateAllAttributes(ViSession vi);
/* Not supported: fails with KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED (the driver keeps no interchange warnings). */
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ClearInterchangeWarnings(ViSession vi);
/* Not supported: fails with KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED. */
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ResetInterchangeCheck(ViSession vi);
/* Not supported: fails with KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED. */
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_GetNextInterchangeWarning(ViSession vi, ViInt32 bufferSize,
                                                                     ViChar warning[]);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_GetNextCoercionRecord(ViSession vi, ViInt32 bufferSize,
                                                                 ViChar record[]);

/* ---- attribute functions ----------------------------------------------------- */
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_GetAttributeViInt32(ViSession vi, ViConstString channelName,
                                                               ViAttr attributeId, ViInt32* value);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_GetAttributeViReal64(ViSession vi, ViConstString channelName,
                                                                ViAttr attributeId, ViReal64* value);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_GetAttributeViBoolean(ViSession vi, ViConstString channelName,
                                                                 ViAttr attributeId, ViBoolean* value);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_GetAttributeViSession(ViSession vi, ViConstString channelName,
                                                                 ViAttr attributeId, ViSession* value);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_GetAttributeViString(ViSession vi, ViConstString channelName,
                                                                ViAttr attributeId, ViInt32 bufferSize,
                                                                ViChar value[]);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_SetAttributeViInt32(ViSession vi, ViConstString channelName,
                                                               ViAttr attributeId, ViInt32 value);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_SetAttributeViReal64(ViSession vi, ViConstString channelName,
                                                                ViAttr attributeId, ViReal64 value);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_SetAttributeViBoolean(ViSession vi, ViConstString channelName,
                                                                 ViAttr attributeId, ViBoolean value);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_SetAttributeViSession(ViSession vi, ViConstString channelName,
                                                                 ViAttr attributeId, ViSession value);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_SetAttributeViString(ViSession vi, ViConstString channelName,
                                                                ViAttr attributeId, ViConstString value);

/* ---- IviFgenBase ----------------------------------------------------------- */
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_GetChannelName(ViSession vi, ViInt32 index, ViInt32 bufferSize,
                                                          ViChar name[]);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ConfigureOutputEnabled(ViSession vi, ViConstString channelName,
                                                                  ViBoolean enabled);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ConfigureOutputImpedance(ViSession vi, ViConstString channelName,
                                                                    ViReal64 impedance);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ConfigureOperationMode(ViSession vi, ViConstString channelName,
                                                                  ViInt32 operationMode);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ConfigureOutputMode(ViSession vi, ViInt32 outputMode);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ConfigureRefClockSource(ViSession vi, ViInt32 source);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_InitiateGeneration(ViSession vi);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_AbortGeneration(ViSession vi);

/* ---- IviFgenStdFunc ---------------------------------------------------------- */
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ConfigureStandardWaveform(ViSession vi, ViConstString channelName,
                                                                     ViInt32 waveform, ViReal64 amplitude,
                                                                     ViReal64 dcOffset, ViReal64 frequency,
                                                                     ViReal64 startPhase);

/* ---- IviFgenArbWfm and IviFgenArbSeq ---------------------------------------- */
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ConfigureSampleRate(ViSession vi, ViReal64 sampleRate);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ClearArbMemory(ViSession vi);
/* A negative size fails with KORVANIX_ERROR_INVALID_VALUE. */
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_CreateArbWaveform(ViSession vi, ViInt32 size, ViReal64 data[],
                                                             ViInt32* handle);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ConfigureArbWaveform(ViSession vi, ViConstString channelName,
                                                                ViInt32 handle, ViReal64 gain, ViReal64 offset);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ClearArbWaveform(ViSession vi, ViInt32 handle);
/* Not supported: fails with KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED. */
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ConfigureArbFrequency(ViSession vi, ViConstString channelName,
                                                                 ViReal64 frequency);
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_QueryArbWfmCapabilities(ViSession vi, ViInt32* maxNumWaveforms,
                                                                   ViInt32* waveformQuantum,
                                                                   ViInt32* minWaveformSize,
                                                                   ViInt32* maxWaveformSize);
/* Not supported: fails with KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED (a negative length with
 * KORVANIX_ERROR_INVALID_VALUE first). */
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_CreateArbSequence(ViSession vi, ViInt32 length, ViInt32 wfmHandle[],
                                                             ViInt32 loopCount[], ViInt32* handle);
/* Not supported: fails with KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED. */
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ConfigureArbSequence(ViSession vi, ViConstString channelName,
                                                                ViInt32 handle, ViReal64 gain, ViReal64 offset);
/* Not supported: fails with KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED. */
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ClearArbSequence(ViSession vi, ViInt32 handle);
/* Not supported: fails with KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED. */
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_QueryArbSeqCapabilities(ViSession vi, ViInt32* maxNumSequences,
                                                                   ViInt32* minSequenceLength,
                                                                   ViInt32* maxSequenceLength,
                                                                   ViInt32* maxLoopCount);

/* ---- IviFgenTrigger, IviFgenInternalTrigger, IviFgenBurst, IviFgenSoftwareTrigger */
/* Not supported: fails with KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED. */
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ConfigureTriggerSource(ViSession vi, ViConstString channelName,
                                                                  ViInt32 source);
/* Not supported: fails with KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED. */
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ConfigureInternalTriggerRate(ViSession vi, ViReal64 rate);
/* Not supported: fails with KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED. */
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ConfigureBurstCount(ViSession vi, ViConstString channelName,
                                                               ViInt32 count);
/* Not supported: fails with KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED. */
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_SendSoftwareTrigger(ViSession vi);

/* ---- IviFgenModulateAM and IviFgenModulateFM --------------------------------- */
/* Not supported: fails with KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED. */
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ConfigureAMEnabled(ViSession vi, ViConstString channelName,
                                                              ViBoolean enabled);
/* Not supported: fails with KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED. */
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ConfigureAMSource(ViSession vi, ViConstString channelName,
                                                             ViInt32 source);
/* Not supported: fails with KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED. */
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ConfigureAMInternal(ViSession vi, ViReal64 depth, ViInt32 waveform,
                                                               ViReal64 frequency);
/* Not supported: fails with KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED. */
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ConfigureFMEnabled(ViSession vi, ViConstString channelName,
                                                              ViBoolean enabled);
/* Not supported: fails with KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED. */
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ConfigureFMSource(ViSession vi, ViConstString channelName,
                                                             ViInt32 source);
/* Not supported: fails with KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED. */
KORVANIX_EXPORT ViStatus _VI_FUNC Korvanix_ConfigureFMInternal(ViSession vi, ViReal64 deviation, ViInt32 waveform,
                                                               ViReal64 frequency);

#ifdef __cplusplus
}
#endif

#endif /* KORVANIX_IVI_C_H */
