// The exported functions other than the attribute and error functions: each
// one call on one interface of the session's driver.
#include <cstring>
#include <string>

#include "ivic/bridge.h"
#include "ivicshared/ivicshared.h"
#include "platform/safearray.h"
#include "resources/interfaces.h"

using namespace kvx;
using namespace kvx::ivic;

namespace {

// A negative element count fails with the invalid-value status.
ViStatus CheckCount(ViSession vi, ViInt32 count, const char* parameter)
{
    // Zero passes and is a valid empty count. Callers cast the count to ULONG or size_t right
    // after this test, where -1 would turn into a huge number (4294967295 as a ULONG), so the test
    // has to come before any such cast.
    if (count < 0) {
        return ReportDescription(vi, LibraryDescription::NegativeCount, {std::to_string(count), parameter});
    }
    return kSuccess;
}

// A one-dimensional array of count elements copied from data, in `array`
// (none for VI_NULL data). A negative count fails with the invalid-value
// status before anything is allocated.
template <class T>
ViStatus MakeArray(ViSession vi, VARTYPE vt, const T* data, ViInt32 count, const char* parameter, SafeArrayPtr& array)
{
    // Tested before data is looked at, so a negative count fails even when data is VI_NULL.
    if (const ViStatus status = CheckCount(vi, count, parameter)) {
        return status;
    }
    // The owner in `array` is left as it was passed, which is empty for the callers here, and they
    // then hand the driver a null SAFEARRAY pointer. VI_NULL data is thus not an error at this
    // level; the driver's HRESULT decides.
    if (!data) {
        return kSuccess;
    }
    // A count of 0 with data given makes an array without elements, which the driver can tell
    // apart from the null pointer it gets for VI_NULL data.
    array.Reset(SafeArrayCreateVector(vt, 0, static_cast<ULONG>(count)));
    if (!array) {
        return ReportStatus(vi, kOutOfMemory);
    }
    SafeArrayAccess access;
    if (FAILED(access.Access(array.get()))) {
        return ReportStatus(vi, kOutOfMemory);
    }
    // Nothing ties T to vt, so the caller must pass a pair of the same element size, or the copy
    // overruns the array or fills it wrongly. With VT_I4 and ViInt32 a count of 3 copies 12 bytes
    // into an array of three 4-byte elements.
    std::memcpy(access.data(), data, static_cast<std::size_t>(count) * sizeof(T));
    return kSuccess;
}

// The method is a template argument, so an export names only the interface and the method. The
// interface must be the one that declares the method, since it is also the one fetched from the
// driver.
template <class I, HRESULT (STDMETHODCALLTYPE I::*Method)()>
ViStatus NoArguments(ViSession vi)
{
    // This form of CallDriver requires a session, so VI_NULL does not get a fresh driver object,
    // and with no outputs to store the status is just the mapped HRESULT, warnings included.
    return CallDriver<I>(vi, [](I* itf) { return (itf->*Method)(); });
}

// A call on a channel, `call(I*, channel BSTR)`: a channel name is required.
template <class I, class Call>
ViStatus OnChannel(ViSession vi, ViConstString channel, Call&& call)
{
    // CallDriver has a guard of its own, but it starts too late for ToBstr, which throws
    // std::bad_alloc when the name cannot be allocated. Without this outer guard the exception
    // would leave an exported C function.
    return Guarded(vi, [&]() -> ViStatus {
        // A name that is neither VI_NULL nor empty goes on without a session check here; a bad
        // session is then found by the fetch inside CallDriver.
        if (const ViStatus status = RequireChannelName(vi, channel)) {
            return status;
        }
        // Owned here until CallDriver has returned. The calls only borrow the BSTR, so they must
        // not free it.
        const Bstr name = ToBstr(channel);
        return CallDriver<I>(vi, [&](I* itf) { return call(itf, name.get()); });
    });
}

// A channel and a value (ViBoolean values travel as VARIANT_BOOL).
template <class I, class Com, class Vi>
ViStatus ChannelValue(ViSession vi, HRESULT (STDMETHODCALLTYPE I::*method)(BSTR, Com), ViConstString channel, Vi value)
{
    // Com is deduced from the method's parameter and Vi from the argument, so this cast is where
    // an IVI type becomes the COM type. Booleans must be converted by ToVariantBool beforehand:
    // the cast alone would turn VI_TRUE (1) into a VARIANT_BOOL of 1, while VARIANT_TRUE is -1.
    return OnChannel<I>(vi, channel, [&](I* itf, BSTR name) { return (itf->*method)(name, static_cast<Com>(value)); });
}

// The counterpart of ChannelValue for methods that take no channel name; the same rule for
// booleans applies to its cast.
template <class I, class Com, class Vi>
ViStatus Value(ViSession vi, HRESULT (STDMETHODCALLTYPE I::*method)(Com), Vi value)
{
    return CallDriver<I>(vi, [&](I* itf) { return (itf->*method)(static_cast<Com>(value)); });
}

// A text out of the driver into the caller's buffer.
template <class I, class Call>
ViStatus TextOut(ViSession vi, ViInt32 bufferSize, ViChar* buffer, Call&& call)
{
    // Declared outside the call because both lambdas use it: the first lets the driver fill it,
    // the second copies it out, and it is freed when this function returns.
    Bstr text;
    // The copy runs only after a successful call, so a failure leaves the buffer untouched. Its
    // result becomes the status when the driver gave no warning: for "abcdef" and a size of 4 the
    // caller gets "abc" with a NUL and the status 7. The driver is called even when the size is 0
    // and only the length is asked for.
    return CallDriver<I>(
        vi, true, [&](I* itf) { return call(itf, text.Out()); },
        [&] { return CopyStringOut(text, buffer, bufferSize); });
}

// Reads four ViInt32 attributes into four pointers. A warning does not stop
// the reads; the first warning is answered at the end, and the first error
// at once.
ViStatus QueryCapabilities(ViSession vi, const ViAttr (&ids)[4], ViInt32* const (&values)[4])
{
    ViStatus warning = kSuccess;
    for (int i = 0; i < 4; ++i) {
        // Each read is a call of its own, so an error at the third one leaves the first two
        // outputs as their reads set them.
        const ViStatus status = Korvanix_GetAttributeViInt32(vi, VI_NULL, ids[i], values[i]);
        if (status < 0) {
            return status;
        }
        // Statuses of 0, 5, 7 and 0 answer 5: the 7 finds a warning already noted.
        if (status > 0 && warning == kSuccess) {
            warning = status;
        }
    }
    return warning;
}

}  // namespace

extern "C" {

ViStatus _VI_FUNC Korvanix_init(ViRsrc resourceName, ViBoolean idQuery, ViBoolean resetDevice, ViSession* vi)
{
    // *vi is set to VI_NULL first and receives a session only after the driver was initialised and
    // registered, so after an error there is nothing to close. A warning from the driver still
    // hands out a session, which the caller has to close.
    return InitializeDriverSession(resourceName, idQuery, resetDevice, "", vi);
}

ViStatus _VI_FUNC Korvanix_InitWithOptions(ViRsrc resourceName, ViBoolean idQuery, ViBoolean resetDevice,
                                           ViConstString optionString, ViSession* vi)
{
    // A VI_NULL resource name or option string reaches the driver as a null BSTR.
    return InitializeDriverSession(resourceName, idQuery, resetDevice, optionString, vi);
}

// Once the driver has been fetched, the session is disposed of even when the driver's own Close
// fails, so vi must not be used again after such an error either.
ViStatus _VI_FUNC Korvanix_close(ViSession vi) { return CloseDriverSession(vi); }

ViStatus _VI_FUNC Korvanix_reset(ViSession vi) { return NoArguments<IIviDriverUtility, &IIviDriverUtility::Reset>(vi); }
ViStatus _VI_FUNC Korvanix_ResetWithDefaults(ViSession vi)
{
    return NoArguments<IIviDriverUtility, &IIviDriverUtility::ResetWithDefaults>(vi);
}
ViStatus _VI_FUNC Korvanix_Disable(ViSession vi)
{
    return NoArguments<IIviDriverUtility, &IIviDriverUtility::Disable>(vi);
}

ViStatus _VI_FUNC Korvanix_self_test(ViSession vi, ViInt16* testResult, ViChar testMessage[])
{
    // Answered before the session is looked at. Only the result is required: testMessage may be
    // VI_NULL, as CopyStringOut then writes nothing.
    if (!testResult) {
        return ReportDescription(vi, LibraryDescription::NullParameter, {"TestResult"});
    }
    // SelfTest writes a LONG, which would overrun the caller's 16-bit variable, so it gets this
    // one. It starts with the caller's value, so a driver that succeeds without setting it leaves
    // that value as it was.
    LONG result = *testResult;
    Bstr message;
    return CallDriver<IIviDriverUtility>(
        vi, true, [&](IIviDriverUtility* itf) { return itf->SelfTest(&result, message.Out()); },
        [&] {
            *testResult = static_cast<ViInt16>(result);
            (void)CopyStringOut(message, testMessage, kFixedBufferSize);
            // The size needed is dropped, since a fixed buffer cannot be enlarged by the caller: a
            // message over 255 bytes is cut and the call still succeeds. The caller must provide
            // kFixedBufferSize bytes.
            return kSuccess;
        });
}

ViStatus _VI_FUNC Korvanix_error_query(ViSession vi, ViInt32* errorCode, ViChar errorMessage[])
{
    if (!errorCode) {
        return ReportDescription(vi, LibraryDescription::NullParameter, {"ErrorCode"});
    }
    // Starts with the caller's value for the same reason as in Korvanix_self_test, and *errorCode
    // is written only after a successful call.
    LONG code = *errorCode;
    Bstr message;
    return CallDriver<IIviDriverUtility>(
        vi, true, [&](IIviDriverUtility* itf) { return itf->ErrorQuery(&code, message.Out()); },
        [&] {
            *errorCode = static_cast<ViInt32>(code);
            (void)CopyStringOut(message, errorMessage, kFixedBufferSize);
            return kSuccess;
        });
}

ViStatus _VI_FUNC Korvanix_revision_query(ViSession vi, ViChar driverRevision[], ViChar firmwareRevision[])
{
    // Written out instead of using CallDriver, which makes one COM call per fetch: here two
    // properties are read from the same interface.
    return Guarded(vi, [&]() -> ViStatus {
        ComPtr<IIviDriverIdentity> identity;
        if (const ViStatus status = GetDriverInterface(vi, identity)) {
            return status;
        }
        Bstr revision;
        // Cleared before each of the two calls, so that an error text found afterwards belongs to
        // the call just made.
        ClearThreadError();
        HRESULT hr = identity->get_Revision(revision.Out());
        ViStatus status = StatusFromHResult(vi, hr);
        // Neither buffer has been written at this point, and the firmware revision is not asked
        // for.
        if (FAILED(hr)) {
            return status;
        }
        (void)CopyStringOut(revision, driverRevision, kFixedBufferSize);
        Bstr firmware;
        ClearThreadError();
        hr = identity->get_InstrumentFirmwareRevision(firmware.Out());
        status = StatusFromHResult(vi, hr);
        // When this second read fails, driverRevision has been filled already although the status
        // is an error.
        if (SUCCEEDED(hr)) {
            (void)CopyStringOut(firmware, firmwareRevision, kFixedBufferSize);
        }
        return status;
    });
}

ViStatus _VI_FUNC Korvanix_LockSession(ViSession vi, ViBoolean* callerHasLock)
{
    // This is the lock the bridge takes to fetch or close a driver, so other threads wait there
    // while it is held. The bridge releases its own hold before the COM call, so a call that has
    // already fetched its interface still runs on.
    return IviSession_Lock(vi, callerHasLock);
}
ViStatus _VI_FUNC Korvanix_UnlockSession(ViSession vi, ViBoolean* callerHasLock)
{
    // The library's status is answered as it is, without the bridge reporting a text for it.
    return IviSession_Unlock(vi, callerHasLock);
}

ViStatus _VI_FUNC Korvanix_InvalidateAllAttributes(ViSession vi)
{
    return NoArguments<IIviDriverOperation, &IIviDriverOperation::InvalidateAllAttributes>(vi);
}
ViStatus _VI_FUNC Korvanix_ClearInterchangeWarnings(ViSession vi)
{
    return NoArguments<IIviDriverOperation, &IIviDriverOperation::ClearInterchangeWarnings>(vi);
}
ViStatus _VI_FUNC Korvanix_ResetInterchangeCheck(ViSession vi)
{
    return NoArguments<IIviDriverOperation, &IIviDriverOperation::ResetInterchangeCheck>(vi);
}
ViStatus _VI_FUNC Korvanix_GetNextInterchangeWarning(ViSession vi, ViInt32 bufferSize, ViChar warning[])
{
    return TextOut<IIviDriverOperation>(vi, bufferSize, warning, [](IIviDriverOperation* itf, BSTR* text) {
        return itf->GetNextInterchangeWarning(text);
    });
}
ViStatus _VI_FUNC Korvanix_GetNextCoercionRecord(ViSession vi, ViInt32 bufferSize, ViChar record[])
{
    return TextOut<IIviDriverOperation>(vi, bufferSize, record, [](IIviDriverOperation* itf, BSTR* text) {
        return itf->GetNextCoercionRecord(text);
    });
}

ViStatus _VI_FUNC Korvanix_GetChannelName(ViSession vi, ViInt32 index, ViInt32 bufferSize, ViChar name[])
{
    // The index is not checked here; what the driver answers for one it does not know becomes the
    // status.
    return TextOut<IIviFgenOutput>(vi, bufferSize, name, [index](IIviFgenOutput* itf, BSTR* text) {
        return itf->get_Name(static_cast<LONG>(index), text);
    });
}

ViStatus _VI_FUNC Korvanix_ConfigureOutputEnabled(ViSession vi, ViConstString channelName, ViBoolean enabled)
{
    // Any nonzero value enables: 1 and 2 both become VARIANT_TRUE.
    return ChannelValue(vi, &IIviFgenOutput::put_Enabled, channelName, ToVariantBool(enabled));
}
ViStatus _VI_FUNC Korvanix_ConfigureOutputImpedance(ViSession vi, ViConstString channelName, ViReal64 impedance)
{
    return ChannelValue(vi, &IIviFgenOutput::put_Impedance, channelName, impedance);
}
ViStatus _VI_FUNC Korvanix_ConfigureOperationMode(ViSession vi, ViConstString channelName, ViInt32 operationMode)
{
    return ChannelValue(vi, &IIviFgenOutput::put_OperationMode, channelName, operationMode);
}
ViStatus _VI_FUNC Korvanix_ConfigureOutputMode(ViSession vi, ViInt32 outputMode)
{
    // put_OutputMode takes no channel, hence Value, and no channel name is asked for.
    return Value(vi, &IIviFgenOutput::put_OutputMode, outputMode);
}
ViStatus _VI_FUNC Korvanix_ConfigureRefClockSource(ViSession vi, ViInt32 source)
{
    return Value(vi, &IIviFgenOutput::put_ReferenceClockSource, source);
}

ViStatus _VI_FUNC Korvanix_ConfigureSampleRate(ViSession vi, ViReal64 sampleRate)
{
    // No range is checked on this side; a rate the driver refuses comes back as its mapped
    // HRESULT.
    return Value(vi, &IIviFgenArbitrary::put_SampleRate, sampleRate);
}
ViStatus _VI_FUNC Korvanix_ClearArbMemory(ViSession vi)
{
    return NoArguments<IIviFgenArbitrary, &IIviFgenArbitrary::ClearMemory>(vi);
}

ViStatus _VI_FUNC Korvanix_CreateArbWaveform(ViSession vi, ViInt32 size, ViReal64 data[], ViInt32* handle)
{
    if (!handle) {
        return ReportDescription(vi, LibraryDescription::NullParameter, {"Handle"});
    }
    // Covers the count's error text and the borrowed array, both made before the guard inside
    // CallDriver begins.
    return Guarded(vi, [&]() -> ViStatus {
        // Has to precede the cast of size to ULONG below.
        if (const ViStatus status = CheckCount(vi, size, "Size")) {
            return status;
        }
        // The driver reads the caller's samples where they are, after it has
        // checked that its store can take them; it copies them only then.
        BorrowedVector<ViReal64, VT_R8> samples(data, static_cast<ULONG>(size));
        // Kept apart from *handle, which changes only when the waveform was created.
        LONG created = 0;
        return CallDriver<IIviFgenArbitraryWaveform>(
            vi, true,
            [&](IIviFgenArbitraryWaveform* itf) {
                // VI_NULL data is passed on as a null array instead of a vector over no memory, so
                // the driver can refuse it. Otherwise the array refers to the caller's own memory,
                // which must hold size elements and stay unchanged until this function returns.
                SAFEARRAY* array = data ? samples.get() : nullptr;
                return itf->Create(&array, &created);
            },
            [&] {
                *handle = static_cast<ViInt32>(created);
                return kSuccess;
            });
    });
}

ViStatus _VI_FUNC Korvanix_ConfigureArbWaveform(ViSession vi, ViConstString channelName, ViInt32 handle, ViReal64 gain,
                                                ViReal64 offset)
{
    // Uses OnChannel directly because ChannelValue carries just one value besides the name.
    return OnChannel<IIviFgenArbitraryWaveform>(vi, channelName, [&](IIviFgenArbitraryWaveform* itf, BSTR name) {
        return itf->Configure(name, handle, gain, offset);
    });
}
ViStatus _VI_FUNC Korvanix_ClearArbWaveform(ViSession vi, ViInt32 handle)
{
    return Value(vi, &IIviFgenArbitraryWaveform::Clear, handle);
}
ViStatus _VI_FUNC Korvanix_ConfigureArbFrequency(ViSession vi, ViConstString channelName, ViReal64 frequency)
{
    return ChannelValue(vi, &IIviFgenArbitraryWaveform::put_Frequency, channelName, frequency);
}
ViStatus _VI_FUNC Korvanix_QueryArbWfmCapabilities(ViSession vi, ViInt32* maxNumWaveforms, ViInt32* waveformQuantum,
                                                   ViInt32* minWaveformSize, ViInt32* maxWaveformSize)
{
    // The two lists are matched by position: the second attribute, the waveform quantum, goes to
    // the second pointer. All entries of a list have the same type, so the compiler does not
    // notice a swap.
    return QueryCapabilities(vi,
                             {KORVANIX_ATTR_MAX_NUM_WAVEFORMS, KORVANIX_ATTR_WAVEFORM_QUANTUM,
                              KORVANIX_ATTR_MIN_WAVEFORM_SIZE, KORVANIX_ATTR_MAX_WAVEFORM_SIZE},
                             {maxNumWaveforms, waveformQuantum, minWaveformSize, maxWaveformSize});
}

ViStatus _VI_FUNC Korvanix_CreateArbSequence(ViSession vi, ViInt32 length, ViInt32 wfmHandle[], ViInt32 loopCount[],
                                             ViInt32* handle)
{
    if (!handle) {
        return ReportDescription(vi, LibraryDescription::NullParameter, {"Handle"});
    }
    return Guarded(vi, [&]() -> ViStatus {
        // Both owners outlive the driver call and release their arrays on every way out, also when
        // the second array cannot be made after the first.
        SafeArrayPtr handles;
        SafeArrayPtr loops;
        // The one length serves both arrays, so wfmHandle and loopCount must each hold that many
        // elements unless VI_NULL. VT_I4 fits the 4-byte ViInt32 that MakeArray copies.
        if (const ViStatus status = MakeArray(vi, VT_I4, wfmHandle, length, "Length", handles)) {
            return status;
        }
        if (const ViStatus status = MakeArray(vi, VT_I4, loopCount, length, "Length", loops)) {
            return status;
        }
        LONG created = 0;
        return CallDriver<IIviFgenArbitrarySequence>(
            vi, true,
            [&](IIviFgenArbitrarySequence* itf) {
                // Create takes the address of a SAFEARRAY pointer, so it is given local copies,
                // which are null for VI_NULL input; ownership stays with handles and loops. Unlike
                // the samples of a waveform, these elements were copied before the call.
                SAFEARRAY* handleArray = handles.get();
                SAFEARRAY* loopArray = loops.get();
                return itf->Create(&handleArray, &loopArray, &created);
            },
            [&] {
                *handle = static_cast<ViInt32>(created);
                return kSuccess;
            });
    });
}

ViStatus _VI_FUNC Korvanix_ConfigureArbSequence(ViSession vi, ViConstString channelName, ViInt32 handle, ViReal64 gain,
                                                ViReal64 offset)
{
    return OnChannel<IIviFgenArbitrarySequence>(vi, channelName, [&](IIviFgenArbitrarySequence* itf, BSTR name) {
        return itf->Configure(name, handle, gain, offset);
    });
}
ViStatus _VI_FUNC Korvanix_ClearArbSequence(ViSession vi, ViInt32 handle)
{
    return Value(vi, &IIviFgenArbitrarySequence::Clear, handle);
}
ViStatus _VI_FUNC Korvanix_QueryArbSeqCapabilities(ViSession vi, ViInt32* maxNumSequences, ViInt32* minSequenceLength,
                                                   ViInt32* maxSequenceLength, ViInt32* maxLoopCount)
{
    // Matched by position, as in Korvanix_QueryArbWfmCapabilities.
    return QueryCapabilities(vi,
                             {KORVANIX_ATTR_MAX_NUM_SEQUENCES, KORVANIX_ATTR_MIN_SEQUENCE_LENGTH,
                              KORVANIX_ATTR_MAX_SEQUENCE_LENGTH, KORVANIX_ATTR_MAX_LOOP_COUNT},
                             {maxNumSequences, minSequenceLength, maxSequenceLength, maxLoopCount});
}

ViStatus _VI_FUNC Korvanix_ConfigureTriggerSource(ViSession vi, ViConstString channelName, ViInt32 source)
{
    return ChannelValue(vi, &IIviFgenTrigger::put_Source, channelName, source);
}
ViStatus _VI_FUNC Korvanix_ConfigureInternalTriggerRate(ViSession vi, ViReal64 rate)
{
    return Value(vi, &IIviFgenTrigger::put_InternalRate, rate);
}
ViStatus _VI_FUNC Korvanix_ConfigureBurstCount(ViSession vi, ViConstString channelName, ViInt32 count)
{
    return ChannelValue(vi, &IIviFgenTrigger::put_BurstCount, channelName, count);
}
ViStatus _VI_FUNC Korvanix_SendSoftwareTrigger(ViSession vi)
{
    return NoArguments<IIviFgenTrigger, &IIviFgenTrigger::SendSoftwareTrigger>(vi);
}

ViStatus _VI_FUNC Korvanix_ConfigureAMEnabled(ViSession vi, ViConstString channelName, ViBoolean enabled)
{
    return ChannelValue(vi, &IIviFgenAM::put_Enabled, channelName, ToVariantBool(enabled));
}
ViStatus _VI_FUNC Korvanix_ConfigureAMSource(ViSession vi, ViConstString channelName, ViInt32 source)
{
    return ChannelValue(vi, &IIviFgenAM::put_Source, channelName, source);
}
ViStatus _VI_FUNC Korvanix_ConfigureAMInternal(ViSession vi, ViReal64 depth, ViInt32 waveform, ViReal64 frequency)
{
    // Three values and no channel fit neither Value nor ChannelValue, so the call is made
    // directly.
    return CallDriver<IIviFgenAM>(vi,
                                  [&](IIviFgenAM* itf) { return itf->ConfigureInternal(depth, waveform, frequency); });
}
ViStatus _VI_FUNC Korvanix_ConfigureFMEnabled(ViSession vi, ViConstString channelName, ViBoolean enabled)
{
    return ChannelValue(vi, &IIviFgenFM::put_Enabled, channelName, ToVariantBool(enabled));
}
ViStatus _VI_FUNC Korvanix_ConfigureFMSource(ViSession vi, ViConstString channelName, ViInt32 source)
{
    return ChannelValue(vi, &IIviFgenFM::put_Source, channelName, source);
}
ViStatus _VI_FUNC Korvanix_ConfigureFMInternal(ViSession vi, ViReal64 deviation, ViInt32 waveform, ViReal64 frequency)
{
    return CallDriver<IIviFgenFM>(vi, [&](IIviFgenFM* itf) {
        return itf->ConfigureInternal(deviation, waveform, frequency);
    });
}

ViStatus _VI_FUNC Korvanix_ConfigureStandardWaveform(ViSession vi, ViConstString channelName, ViInt32 waveform,
                                                     ViReal64 amplitude, ViReal64 dcOffset, ViReal64 frequency,
                                                     ViReal64 startPhase)
{
    return OnChannel<IIviFgenStandardWaveform>(vi, channelName, [&](IIviFgenStandardWaveform* itf, BSTR name) {
        // The last four arguments are all ViReal64, so a changed order would compile and set the
        // wrong quantities; it must follow the interface's Configure.
        return itf->Configure(name, waveform, amplitude, dcOffset, frequency, startPhase);
    });
}

ViStatus _VI_FUNC Korvanix_InitiateGeneration(ViSession vi)
{
    // Each export locks the session only for its own fetch. A caller that needs its configuration
    // calls and this one to run without other threads fetching the driver in between has to hold
    // Korvanix_LockSession around them.
    return NoArguments<IIviFgen, &IIviFgen::InitiateGeneration>(vi);
}
ViStatus _VI_FUNC Korvanix_AbortGeneration(ViSession vi)
{
    return NoArguments<IIviFgen, &IIviFgen::AbortGeneration>(vi);
}

}  // extern "C"
