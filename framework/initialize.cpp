// Initialize and Close of the driver object.
#include <array>

#include "framework/driver.h"
#include "interfaces/io_session.h"
#include "platform/fileio.h"
#include "platform/owners.h"
#include "resources/message_table.h"
#include "trace/trace_context.h"

namespace kvx {

namespace {

constexpr OLECHAR kIdentityQuery[] = OLESTR("*IDN?");
constexpr OLECHAR kCrLf[] = OLESTR("\r\n");
// What every resource descriptor has; a resource name without it can only be
// a logical name.
constexpr OLECHAR kDescriptorSeparator[] = OLESTR("::");
constexpr OLECHAR kNoDescriptor[] = OLESTR("no resource descriptor (a descriptor has \"::\", as PXI0::CARDS has)");
constexpr OLECHAR kInterchangeNotSupported[] = OLESTR("Interchange checking is not supported by the driver.");

// The four fields of an identity reply: manufacturer, model, serial number,
// firmware revision. Fields are separated by commas, a run of commas counting
// as one; leading commas are skipped; nothing is trimmed; missing fields stay
// empty and text after the fourth field's closing comma is ignored.
std::array<WString, 4> SplitIdentityReply(WStringView reply)
{
    std::array<WString, 4> fields;
    size_t pos = 0;
    for (WString& field : fields) {
        while (pos < reply.size() && reply[pos] == OLESTR(',')) {
            ++pos;
        }
        const size_t end = reply.find(OLESTR(','), pos);
        const size_t stop = end == WStringView::npos ? reply.size() : end;
        field = WString(reply.substr(pos, stop - pos));
        pos = stop;
    }
    return fields;
}

// The detail of a report, then the session's reason on a line of its own.
WString WithReason(WString detail, WStringView reason)
{
    if (!reason.empty()) {
        detail += kCrLf;
        detail += reason;
    }
    return detail;
}

}  // namespace

HRESULT CDriver::Initialize(BSTR resourceName, VARIANT_BOOL idQuery, VARIANT_BOOL reset, BSTR optionString)
{
    if (!resourceName) {
        return ReportInvalidValue(OLESTR("Initialize"), OLESTR("ResourceName"), LONG{0});
    }
    if (initialized_) {
        return GetErrorReporter()->ReportAlreadyInitialized();
    }
    // The sinks of an earlier Initialize go, whatever this one ends with.
    traceContext_->ClearSinks();
    idQueryArgument_ = idQuery != VARIANT_FALSE;
    resetArgument_ = reset != VARIANT_FALSE;

    KVX_RETURN_IF_FAILED(LoadConfiguration(OleView(resourceName), OleView(optionString)));
    if (flags_.interchangeCheck && !identity_.interchangeCheckSupported) {
        return GetErrorReporter()->ReportUnknownOptionValue(OLESTR("True"), kInterchangeNotSupported);
    }

    const bool traceFileOpenBefore = traceContext_->IsFileOpen();
    KVX_RETURN_IF_FAILED(InitializeTracing());
    const bool startedTraceFile = !traceFileOpenBefore && traceContext_->IsFileOpen();

    HRESULT hr = OpenInstrumentSession();
    if (SUCCEEDED(hr)) {
        initialized_ = true;
        hr = ConnectInstrument();
        if (FAILED(hr)) {
            (void)CloseInstrumentSession();
            initialized_ = false;
        }
    }
    if (FAILED(hr) && startedTraceFile) {
        // The file of a failed Initialize is ended here: no Close will end
        // it, and the next Initialize must be able to start its own.
        (void)traceContext_->CloseTraceFile();
    }
    return hr;
}

HRESULT CDriver::ConnectInstrument()
{
    KVX_RETURN_IF_FAILED(QueryInstrumentIdentity());
    if (idQueryArgument_ && !IsModelSupported()) {
        return GetErrorReporter()->ReportIdQueryFailed(OLESTR("Unrecognized model: ") + instrumentModel_ + OLESTR("."));
    }
    const HRESULT hr = InitializeNodeTree();
    if (FAILED(hr) || !resetArgument_) {
        return hr;
    }
    ComPtr<IIviDriverUtility> utility;
    HRESULT resetResult = OwnInterface(utility.Out());
    if (SUCCEEDED(resetResult)) {
        resetResult = utility->Reset();
    }
    if (FAILED(resetResult)) {
        return GetErrorReporter()->ReportResetFailed();
    }
    return resetResult;
}

HRESULT CDriver::LoadConfiguration(WStringView resourceName, WStringView optionString)
{
    optionString_ = WString(optionString);
    ioResourceDescriptor_.clear();
    logicalName_.clear();
    // The driver setup of an earlier Initialize must not outlive it.
    driverSetup_.clear();
    initOptions_.RemoveAll();
    driverSetupOptions_.RemoveAll();
    initialSettings_.RemoveAll();
    virtualToPhysical_.RemoveAll();
    physicalToVirtual_.RemoveAll();

    flags_ = InherentFlags{};
    flags_.cache = true;
    flags_.rangeCheck = true;
    configStoreFailed_ = false;

    // A store that is installed but cannot be read has been reported.
    ComPtr<ivicfg::IIviConfigStore> store;
    HRESULT hr = OpenConfigStore(store);
    if (SUCCEEDED(hr) && !store) {
        ioResourceDescriptor_ = WString(resourceName);
        hr = ProcessOptionString(optionString);
    } else if (SUCCEEDED(hr)) {
        hr = LoadStoreConfiguration(store.get(), resourceName, optionString);
    }
    if (configStoreFailed_ && FAILED(hr)) {
        return hr;  // the store failed: nothing after the reading runs
    }

    if (flags_.simulate && instrumentModel_.empty()) {
        instrumentModel_ = identity_.defaultSimulationModel;
    }
    capturedFlags_ = flags_;
    return hr;
}

HRESULT CDriver::InitializeTracing()
{
    traceContext_->SetBaseName(identity_.identifier);
    // Sinks are optional: without the category manager or its list the
    // driver traces to the file alone.
    (void)traceContext_->CreateTraceListeners();
    const HRESULT hr = traceContext_->StartIfRequested();
    const WString& failed = traceContext_->GetFailedFileName();
    if (FAILED(hr) && !failed.empty()) {
        // The system's failure stays the result; the error object says which
        // file could not be made and why.
        (void)GetErrorReporter()->ReportCannotOpenFile(OLESTR("The trace file ") + failed +
                                                       OLESTR(" cannot be created: ") + fileio::FailureText(hr));
    }
    return hr;
}

HRESULT CDriver::OpenInstrumentSession()
{
    if (flags_.simulate) {
        return S_OK;
    }
    IIoSession* session = nullptr;
    KVX_RETURN_IF_FAILED(RequireIoSession(session));
    if (logicalName_.empty() && ioResourceDescriptor_.find(kDescriptorSeparator) == WString::npos) {
        // A mistyped logical name must not open whatever the session makes of it.
        return ReportUnresolvedName(ioResourceDescriptor_);
    }
    const HRESULT hr = session->Open(ioResourceDescriptor_, this, GetErrorReporter(), this);
    if (SUCCEEDED(hr)) {
        return hr;
    }
    if (hr != resources::HResultOf(resources::MessageId::UnknownResource)) {
        return ReportSessionFailure(hr, SessionFailureReason());
    }
    return GetErrorReporter()->ReportUnknownResource(
        WithReason(OLESTR("Resource descriptor = ") + ioResourceDescriptor_ + OLESTR("."), SessionFailureReason()));
}

HRESULT CDriver::ReportUnresolvedName(WStringView name)
{
    const WString quoted = OLESTR("\"") + WString(name) + OLESTR("\"");
    if (configStoreLocation_.empty()) {
        return GetErrorReporter()->ReportUnknownResource(
            quoted + OLESTR(" is ") + kNoDescriptor +
            OLESTR(", and no IVI Configuration Store is registered to resolve it as a logical name."));
    }
    return GetErrorReporter()->ReportUnknownResource(quoted +
                                                     OLESTR(" is no logical name of the IVI Configuration Store ") +
                                                     configStoreLocation_ + OLESTR(" and ") + kNoDescriptor +
                                                     OLESTR("."));
}

HRESULT CDriver::QueryInstrumentIdentity()
{
    if (flags_.simulate) {
        return S_OK;
    }
    IIoSession* session = nullptr;
    KVX_RETURN_IF_FAILED(RequireIoSession(session));
    WString reply;
    const HRESULT hr = session->QueryString(WString(kIdentityQuery), &reply, IO_TIMEOUT_UNCHANGED);
    if (FAILED(hr)) {
        return ReportSessionFailure(hr, SessionFailureReason());
    }
    std::array<WString, 4> fields = SplitIdentityReply(reply);
    identityReply_ = std::move(reply);
    instrumentManufacturer_ = std::move(fields[0]);
    instrumentModel_ = std::move(fields[1]);
    instrumentSerialNumber_ = std::move(fields[2]);
    instrumentFirmwareRevision_ = std::move(fields[3]);
    return S_OK;
}

HRESULT CDriver::CloseInstrumentSession()
{
    IIoSession* session = GetIoSession();
    return session ? session->Close() : S_OK;
}

HRESULT CDriver::InitializeNodeTree() { return AttachTree(); }

HRESULT CDriver::Close()
{
    if (!initialized_) {
        return GetErrorReporter()->ReportNotConnected();
    }
    personalities_.ForEach([](const WString&, const ComPtr<IPersonality>& personality) {
        if (personality) {
            (void)personality->Close();
        }
    });
    personalities_.RemoveAll();

    if (callContexts_.Empty()) {
        // A direct call: no trace record of this call will end the file.
        (void)traceContext_->CloseTraceFile();
    } else {
        traceContext_->SetClosePending(true);
    }
    (void)CloseInstrumentSession();
    attributeCache_.RemoveAll();
    initialized_ = false;

    HRESULT hr = CloseWalk();
    if (SUCCEEDED(hr)) {
        hr = OnClose();
    }
    const HRESULT detached = DetachTree();
    return FAILED(hr) ? hr : detached;
}

HRESULT CDriver::RequireIoSession(IIoSession*& session)
{
    session = GetIoSession();
    return session ? S_OK : GetErrorReporter()->ReportNotConnected();
}

}  // namespace kvx
