// The inherent operations and properties of the driver object other than
// Initialize and Close: the utility operations, the identity and operation
// properties, the interchange and coercion operations and the instrument
// status poll.
#include <climits>
#include <vector>

#include "framework/driver.h"
#include "interfaces/io_session.h"
#include "platform/owners.h"
#include "resources/identifiers.h"

namespace kvx {

namespace {

// "*OPC?" puts its answer in the output queue only once the pending operations are done, so the
// read that follows waits for the end of the reset and not just for the command to be sent.
constexpr OLECHAR kResetCommand[] = OLESTR("*RST;*OPC?");
constexpr OLECHAR kSelfTestCommand[] = OLESTR("*TST?");
constexpr OLECHAR kClearStatusCommand[] = OLESTR("*CLS");
constexpr OLECHAR kEventStatusQuery[] = OLESTR("*ESR?");
constexpr OLECHAR kErrorQueryCommand[] = OLESTR(":SYST:ERR?");
constexpr OLECHAR kErrorQueryReadFormat[] = OLESTR("%d,%$Ct");

constexpr OLECHAR kSelfTestPassed[] = OLESTR("Selftest passed");
constexpr OLECHAR kSelfTestFailed[] = OLESTR("Selftest failed");
constexpr OLECHAR kNoError[] = OLESTR("No error.");
constexpr OLECHAR kSimulatedRevisionPrefix[] = OLESTR("Sim");

// Bits 2 to 5 of the standard event status register: query error,
// device-dependent error, execution error, command error.
constexpr LONG kEventStatusErrorBits = 0x3C;

// VARIANT_TRUE is -1, so a bool converted directly would give 1, which compares unequal to it.
constexpr VARIANT_BOOL ToVariantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// The flags that ResetWithDefaults puts back, in their order, with the
// setter of IIviDriverOperation that does it.
struct RestoredFlag {
    // A pointer to a member of the interface, not of CDriver, so the call is dispatched as one
    // made by a client would be.
    HRESULT (STDMETHODCALLTYPE IIviDriverOperation::*setter)(VARIANT_BOOL);
    bool InherentFlags::*flag;
};

// put_Simulate comes last, so put_QueryInstrumentStatus still sees the current simulate flag when
// it decides whether to send "*CLS".
constexpr RestoredFlag kRestoredFlags[] = {
    {&IIviDriverOperation::put_Cache, &InherentFlags::cache},
    {&IIviDriverOperation::put_InterchangeCheck, &InherentFlags::interchangeCheck},
    {&IIviDriverOperation::put_QueryInstrumentStatus, &InherentFlags::queryInstrumentStatus},
    {&IIviDriverOperation::put_RangeCheck, &InherentFlags::rangeCheck},
    {&IIviDriverOperation::put_RecordCoercions, &InherentFlags::recordCoercions},
    {&IIviDriverOperation::put_Simulate, &InherentFlags::simulate},
};

// The text of an instrument error: white space, then double quotes at the end
// and the start, then white space again trimmed away.
WString TrimErrorText(WStringView text)
{
    // The first trim has to come before the quotes: with a line end behind it, the closing quote
    // would not be the last character. For "Undefined header " in quotes and a line end, this
    // drops the line end, the two erases drop the quotes, and the last trim drops the space that
    // stood inside them.
    WString trimmed = TrimWideSpace(text);
    const size_t last = trimmed.find_last_not_of(OLESTR('"'));
    // An empty text or one of quotes alone ends here, so the search for the first other character
    // below is sure to find one.
    if (last == WString::npos) {
        return WString();
    }
    trimmed.erase(last + 1);
    trimmed.erase(0, trimmed.find_first_not_of(OLESTR('"')));
    return TrimWideSpace(trimmed);
}

}  // namespace

// ---- helpers ------------------------------------------------------------------

BSTR CDriver::AllocateString(WStringView text)
{
    // The length is passed on, so null characters inside the text are kept and an empty text gives
    // an empty but non-null BSTR. Null therefore means that the allocation failed. The caller owns
    // the string.
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// out is written without a check and must not be null; the same holds for FlagOut.
HRESULT CDriver::StringOut(WStringView text, BSTR* out)
{
    *out = AllocateString(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CDriver::FlagOut(bool flag, VARIANT_BOOL* out)
{
    *out = ToVariantBool(flag);
    return S_OK;
}

// The result passed in must be a success, because the first personality's result replaces it. It
// is returned unchanged when there is no personality to call.
HRESULT CDriver::PassToPersonalities(HRESULT result, HRESULT (STDMETHODCALLTYPE IPersonality::*operation)())
{
    // A null entry is skipped and leaves the result as it was. After a failure the visitor returns
    // false, and the failure is what the caller gets.
    personalities_.ForEach([&](const WString&, const ComPtr<IPersonality>& personality) {
        if (personality) {
            result = (personality.get()->*operation)();
        }
        return SUCCEEDED(result);
    });
    return result;
}

// Shared by ResetSteps and Disable, which differ in the timeout they pass. RequireIoSession has
// already reported a missing session, so only a failed query is reported here.
HRESULT CDriver::SendReset(LONG timeout)
{
    IIoSession* session = nullptr;
    KVX_RETURN_IF_FAILED(RequireIoSession(session));
    LONG reply = 0;  // "*OPC?" answers 1; the value is not looked at
    const HRESULT hr = session->QueryNumber(WString(kResetCommand), &reply, true, timeout);
    return FAILED(hr) ? ReportSessionFailure(hr) : hr;
}

// Does the driver's own part of a reset, for both Reset and ResetWithDefaults; the personalities
// are left to the callers.
HRESULT CDriver::ResetSteps()
{
    HRESULT hr = S_OK;
    if (!flags_.simulate) {
        hr = SendReset(identity_.resetTimeout);
    }
    // The driver's state is reset and the cache invalidated whatever the
    // instrument answered.
    const HRESULT resetHook = GetDriver()->ResetWalk();
    if (parent_) {
        parent_->InvalidateWalk();
    }
    // A failure of the instrument takes precedence and has been reported by SendReset. A failed
    // hook counts only when the instrument part succeeded, and is then returned as an instrument
    // error.
    if (SUCCEEDED(hr) && FAILED(resetHook)) {
        hr = GetErrorReporter()->ReportInstrumentError();
    }
    return hr;
}

// ---- IIviDriverUtility ------------------------------------------------------------

HRESULT CDriver::Reset()
{
    const HRESULT hr = ResetSteps();
    // The personalities are reset only after the driver's own reset has succeeded.
    return FAILED(hr) ? hr : PassToPersonalities(hr, &IPersonality::Reset);
}

// The reset runs before the settings are restored, so the simulate flag in force at the call
// decides whether the instrument is addressed.
HRESULT CDriver::ResetWithDefaults()
{
    HRESULT hr = ResetSteps();
    if (SUCCEEDED(hr)) {
        hr = RestoreInitialInherentSettings();
    }
    return FAILED(hr) ? hr : PassToPersonalities(hr, &IPersonality::ResetWithDefaults);
}

// Goes through the property setters instead of copying capturedFlags_ into flags_, because some of
// them do more than store: put_Cache invalidates when switching off, and put_QueryInstrumentStatus
// sends "*CLS" when switching on.
HRESULT CDriver::RestoreInitialInherentSettings()
{
    ComPtr<IIviDriverOperation> operation;
    KVX_RETURN_IF_FAILED(OwnInterface(operation.Out()));
    for (const RestoredFlag& restored : kRestoredFlags) {
        // The first setter that fails ends the loop, with the flags before it restored and those
        // after it untouched. After a successful Initialize the captured values pass the setters'
        // own checks: an unsupported interchange check was refused there, and put_Simulate refuses
        // only a value that differs from a captured true.
        KVX_RETURN_IF_FAILED((operation.get()->*restored.setter)(ToVariantBool(capturedFlags_.*restored.flag)));
    }
    return S_OK;
}

// Sends the same command as a reset, under its own timeout, but does not run ResetSteps.
HRESULT CDriver::Disable()
{
    HRESULT hr = S_OK;
    if (!flags_.simulate) {
        hr = SendReset(identity_.disableTimeout);
    }
    return FAILED(hr) ? hr : PassToPersonalities(hr, &IPersonality::Disable);
}

// A failed self-test is not a failed call: a reply of 3 gives testResult 3, the failure message
// and a success code. The message is written only when the query itself succeeded.
HRESULT CDriver::SelfTest(LONG* testResult, BSTR* testMessage)
{
    *testResult = 0;  // a simulated instrument passes
    HRESULT hr = S_OK;
    if (!flags_.simulate) {
        IIoSession* session = nullptr;
        KVX_RETURN_IF_FAILED(RequireIoSession(session));
        hr = session->QueryNumber(WString(kSelfTestCommand), testResult, true, identity_.selfTestTimeout);
        if (FAILED(hr)) {
            return hr;
        }
    }
    *testMessage = AllocateString(*testResult == 0 ? kSelfTestPassed : kSelfTestFailed);
    return *testMessage ? hr : E_OUTOFMEMORY;
}

HRESULT CDriver::ErrorQuery(LONG* errorCode, BSTR* errorMessage)
{
    *errorCode = 0;  // a simulated instrument has no error
    if (flags_.simulate) {
        *errorMessage = AllocateString(kNoError);
        return *errorMessage ? S_OK : E_OUTOFMEMORY;
    }
    IIoSession* session = nullptr;
    KVX_RETURN_IF_FAILED(RequireIoSession(session));

    // The error queue is read without the status poll, which would ask the
    // instrument about the very errors being read.
    const bool queryInstrumentStatus = flags_.queryInstrumentStatus;
    flags_.queryInstrumentStatus = false;
    WString text;
    // A reply of -113,"Undefined header" puts -113 into errorCode, and the quoted rest goes
    // through TrimErrorText. When the query fails, errorMessage is not written.
    HRESULT hr = session->Queryf(kErrorQueryCommand, kErrorQueryReadFormat, errorCode, &text);
    if (FAILED(hr)) {
        hr = GetErrorReporter()->ReportUnexpectedResponse();
    } else {
        *errorMessage = AllocateString(TrimErrorText(text));
        if (!*errorMessage) {
            hr = E_OUTOFMEMORY;
        }
    }
    // Success and failure both have to pass here; a return between the switching off and this line
    // would leave the status poll off for later calls.
    flags_.queryInstrumentStatus = queryInstrumentStatus;
    return hr;
}

HRESULT CDriver::LockObject() { return GetErrorReporter()->ReportMethodNotSupported(kCurrentMethod); }
HRESULT CDriver::UnlockObject() { return GetErrorReporter()->ReportMethodNotSupported(kCurrentMethod); }

// Reading the event status register also clears it, so a poll sees only the errors since the
// previous read.
HRESULT CDriver::PollInstrumentStatus()
{
    if (!flags_.queryInstrumentStatus) {
        return S_OK;
    }
    // GetIoSession is used instead of RequireIoSession, so a missing session is reported as an
    // instrument error and not as "not connected".
    IIoSession* session = GetIoSession();
    if (!session) {
        return GetErrorReporter()->ReportInstrumentError();
    }
    WString reply;
    HRESULT hr = session->WriteStringUnchecked(kEventStatusQuery, true, IO_TIMEOUT_UNCHANGED);
    if (SUCCEEDED(hr)) {
        hr = session->ReadStringUnchecked(&reply, IO_TIMEOUT_UNCHANGED);
    }
    // Reached when either the write or the read failed. The device clear discards what is left of
    // the exchange, so that a late reply is not taken for the answer to the next query; its own
    // result does not change the outcome.
    if (FAILED(hr)) {
        (void)session->DeviceClear();
        return GetErrorReporter()->ReportInstrumentError();
    }
    // A reply of 32 has bit 5 set, and 32 & 0x3C is 32, an error. A reply of 129 has only bits 0
    // and 7 set, and the mask leaves 0.
    if ((LeadingInteger(TrimWideSpace(reply)) & kEventStatusErrorBits) != 0) {
        return GetErrorReporter()->ReportInstrumentError();
    }
    return hr;
}

// ---- properties -------------------------------------------------------------------

HRESULT CDriver::get_Initialized(VARIANT_BOOL* value) { return FlagOut(initialized_, value); }

HRESULT CDriver::get_InstrumentManufacturer(BSTR* value)
{
    return StringOut(flags_.simulate ? identity_.vendor : instrumentManufacturer_, value);
}

// Needs no branch for simulation: LoadConfiguration fills an empty model with the default
// simulation model when simulating.
HRESULT CDriver::get_InstrumentModel(BSTR* value) { return StringOut(instrumentModel_, value); }

HRESULT CDriver::get_InstrumentFirmwareRevision(BSTR* value)
{
    const WString revision = flags_.simulate ? kSimulatedRevisionPrefix + identity_.revision
                                             : instrumentFirmwareRevision_;
    return StringOut(revision, value);
}

// These three hand out the text up to its first null character.
HRESULT CDriver::get_LogicalName(BSTR* value) { return StringOut(OleView(logicalName_.c_str()), value); }

HRESULT CDriver::get_IoResourceDescriptor(BSTR* value)
{
    return StringOut(OleView(ioResourceDescriptor_.c_str()), value);
}

HRESULT CDriver::get_DriverSetup(BSTR* value) { return StringOut(OleView(driverSetup_.c_str()), value); }

HRESULT CDriver::get_Cache(VARIANT_BOOL* value) { return FlagOut(flags_.cache, value); }

// Switching off also drops the cached values, so that none from before is used when the cache is
// switched on again. The result of the invalidation is ignored.
HRESULT CDriver::put_Cache(VARIANT_BOOL value)
{
    flags_.cache = value != VARIANT_FALSE;
    if (!flags_.cache) {
        (void)InvalidateAllAttributes();
    }
    return S_OK;
}

HRESULT CDriver::get_InterchangeCheck(VARIANT_BOOL* value) { return FlagOut(flags_.interchangeCheck, value); }

HRESULT CDriver::put_InterchangeCheck(VARIANT_BOOL value)
{
    // Only switching on can be refused, and the flag then keeps its value.
    if (value != VARIANT_FALSE && !identity_.interchangeCheckSupported) {
        return GetErrorReporter()->ReportEnumValueNotSupported(
            kCurrentMethod, OLESTR("VARIANT_TRUE"),
            methods::IIviDriverOperation_put_InterchangeCheck::kParameterOleNames[0]);
    }
    flags_.interchangeCheck = value != VARIANT_FALSE;
    return S_OK;
}

HRESULT CDriver::get_QueryInstrumentStatus(VARIANT_BOOL* value) { return FlagOut(flags_.queryInstrumentStatus, value); }

HRESULT CDriver::put_QueryInstrumentStatus(VARIANT_BOOL value)
{
    // Stored before any I/O, so the flag stays on even if sending "*CLS" fails.
    flags_.queryInstrumentStatus = value != VARIANT_FALSE;
    if (!flags_.queryInstrumentStatus || flags_.simulate) {
        return S_OK;
    }
    IIoSession* session = nullptr;
    KVX_RETURN_IF_FAILED(RequireIoSession(session));
    // Clears the event status register, so that errors from the time without polling do not make
    // the first poll fail.
    return session->WriteString(kClearStatusCommand, true, IO_TIMEOUT_UNCHANGED);
}

HRESULT CDriver::get_RangeCheck(VARIANT_BOOL* value) { return FlagOut(flags_.rangeCheck, value); }

HRESULT CDriver::put_RangeCheck(VARIANT_BOOL value)
{
    flags_.rangeCheck = value != VARIANT_FALSE;
    return S_OK;
}

HRESULT CDriver::get_RecordCoercions(VARIANT_BOOL* value) { return FlagOut(flags_.recordCoercions, value); }

HRESULT CDriver::put_RecordCoercions(VARIANT_BOOL value)
{
    flags_.recordCoercions = value != VARIANT_FALSE;
    return S_OK;
}

HRESULT CDriver::get_Simulate(VARIANT_BOOL* value) { return FlagOut(flags_.simulate, value); }

HRESULT CDriver::put_Simulate(VARIANT_BOOL value)
{
    // A driver initialized in simulation has opened no session, so it cannot leave simulation. One
    // initialized with an instrument may switch simulation on and off again.
    if (capturedFlags_.simulate && value == VARIANT_FALSE) {
        return GetErrorReporter()->ReportSimulationCannotChange();
    }
    flags_.simulate = value != VARIANT_FALSE;
    return S_OK;
}

// ---- IIviDriverOperation methods and the features not supported -------------------

HRESULT CDriver::InvalidateAllAttributes()
{
    if (parent_) {
        parent_->InvalidateWalk();
    }
    return PassToPersonalities(S_OK, &IPersonality::InvalidateAllAttributes);
}

HRESULT CDriver::ClearInterchangeWarnings() { return GetErrorReporter()->ReportMethodNotSupported(kCurrentMethod); }

HRESULT CDriver::ResetInterchangeCheck() { return GetErrorReporter()->ReportMethodNotSupported(kCurrentMethod); }

HRESULT CDriver::AttachToExistingCSession(LONG)
{
    return GetErrorReporter()->ReportMethodNotSupported(OLESTR("AttachToExistingCSession"));
}

HRESULT CDriver::GetNextInterchangeWarning(BSTR*)
{
    return GetErrorReporter()->ReportMethodNotSupported(kCurrentMethod);
}

HRESULT CDriver::get_NativeCHandle(LONG* value)
{
    // No interface method leads here, so no entry point has checked value.
    if (!value) {
        return GetErrorReporter()->ReportNullPointer(OLESTR("get_NativeCHandle"), OLESTR("val"));
    }
    *value = 0;
    return GetErrorReporter()->ReportPropertyNotSupported(OLESTR("get_NativeCHandle"));
}

HRESULT CDriver::GetNextCoercionRecord(BSTR* record)
{
    WString text;
    // With recording off or no store, the caller gets an empty string and S_OK, not an error.
    if (flags_.recordCoercions && coercionStore_) {
        (void)coercionStore_->TakeFirst(text);
    }
    *record = AllocateString(text);
    return *record ? S_OK : E_OUTOFMEMORY;
}

}  // namespace kvx
