#include "ivic/bridge.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ivicshared/ivicshared.h"
#include "platform/apartment.h"
#include "platform/cocreate.h"
#include "platform/globaltable.h"
#include "platform/hot_thread_local.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "resources/identifiers.h"
#include "resources/interfaces.h"

namespace kvx::ivic {
namespace {

class SessionRecord;

// What the bridge keeps per thread: whether it initialised COM on the thread
// itself, the thread's number (see ThreadNumber) and the record of the session
// the thread fetched from last, with the count of closed sessions then.
struct ThreadState {
    bool comInitializedHere = false;
    std::uint64_t number = 0;
    ViSession lastSession = VI_NULL;
    SessionRecord* lastRecord = nullptr;
    std::uint64_t closesThen = 0;
};
thread_local ThreadState tThread KVX_HOT_THREAD_LOCAL;

// Sessions closed in the process so far: a thread's noted record serves only
// while no session was closed since, so a record deleted with its session is
// never used through a handle the session library gives again.
std::atomic<std::uint64_t> gClosedSessions{0};

HRESULT GetGlobalTable(ComPtr<IGlobalInterfaceTable>& table)
{
    return CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, kClassContext, IID_IGlobalInterfaceTable,
                            table.OutVoid());
}

// A number of the calling thread's own, never given to another thread of the
// process (a thread's id may be given again once it has ended).
std::uint64_t ThreadNumber(ThreadState& self)
{
    static std::atomic<std::uint64_t> next{1};
    if (self.number == 0) {
        self.number = next.fetch_add(1, std::memory_order_relaxed);
    }
    return self.number;
}

// What a session's data pointer points to: the cookie of its driver in the
// global interface table and the interfaces one thread fetched through it,
// each with a reference of its own. Read and changed under the session lock
// only.
class SessionRecord {
public:
    explicit SessionRecord(DWORD cookie) : cookie_(cookie) {}
    ~SessionRecord() { Drop(); }
    SessionRecord(const SessionRecord&) = delete;
    SessionRecord& operator=(const SessionRecord&) = delete;

    DWORD Cookie() const { return cookie_; }
    // Whether its driver was closed (the session stays only when its
    // disposal failed).
    bool Closed() const { return closed_; }

    // The interface iid fetched before by the thread numbered `thread` (the
    // calling one), with a new reference, or false.
    bool Lend(REFIID iid, void** out, std::uint64_t thread) const
    {
        if (owner_ != thread) {
            return false;
        }
        for (std::size_t i = 0; i < count_; ++i) {
            if (kept_[i].iid == iid) {
                *out = ComPtr<IUnknown>(kept_[i].itf).Detach();
                return true;
            }
        }
        return false;
    }
    // Keeps what the table gave the calling thread (numbered `thread`) for
    // iid, while the record is open, the first thread to fetch owns it and
    // room is left.
    void Keep(REFIID iid, void* itf, std::uint64_t thread)
    {
        if (closed_ || count_ == kept_.size()) {
            return;
        }
        if (owner_ == 0) {
            owner_ = thread;
        }
        if (owner_ != thread) {
            return;
        }
        kept_[count_++] = {iid, static_cast<IUnknown*>(itf)};
    }
    // Releases what is kept and keeps nothing more: the driver is closing.
    void Close()
    {
        closed_ = true;
        Drop();
    }

private:
    void Drop()
    {
        while (count_ > 0) {
            kept_[--count_].itf.Reset();
        }
    }

    struct Kept {
        IID iid;
        ComPtr<IUnknown> itf;
    };
    DWORD cookie_;
    std::uint64_t owner_ = 0;
    bool closed_ = false;
    std::size_t count_ = 0;
    std::array<Kept, 12> kept_{};
};

SessionRecord* RecordOf(ViAddr data) { return static_cast<SessionRecord*>(data); }

// The records of sessions whose disposal failed: such a session stays, and
// with it the record that threads may have noted for it, closed, until the
// process ends.
void KeepRecordOfAStayingSession(SessionRecord* record)
{
    static std::mutex mutex;
    static std::vector<std::unique_ptr<SessionRecord>> records;
    const std::lock_guard lock(mutex);
    records.emplace_back(record);
}

// The session's record, under its lock: the one the thread noted for it
// before, else the session's data pointer (noted when there is a record). A
// record lives as long as its session, so a session that can be locked still
// has the record noted for it.
ViStatus RecordOfLockedSession(ThreadState& self, ViSession session, SessionRecord** record)
{
    const std::uint64_t closes = gClosedSessions.load(std::memory_order_acquire);
    if (session != VI_NULL && self.lastSession == session && self.closesThen == closes) {
        *record = self.lastRecord;
        return kSuccess;
    }
    ViAddr data = VI_NULL;
    if (const ViStatus status = IviSession_GetDataPtr(session, &data)) {
        return status;
    }
    *record = RecordOf(data);
    if (*record) {
        self.lastSession = session;
        self.lastRecord = *record;
        self.closesThen = closes;
    }
    return kSuccess;
}

// Holds the session lock for the fetch of its driver (none for VI_NULL).
class FetchLock {
public:
    explicit FetchLock(ViSession session)
        : session_(session), status_(session != VI_NULL ? IviSession_Lock(session, VI_NULL) : kSuccess)
    {}
    ~FetchLock()
    {
        if (session_ != VI_NULL && status_ == kSuccess) {
            (void)IviSession_Unlock(session_, VI_NULL);
        }
    }
    FetchLock(const FetchLock&) = delete;
    FetchLock& operator=(const FetchLock&) = delete;

    // 0 when the lock is held (or there is no session), else why not.
    ViStatus Status() const { return status_; }

private:
    ViSession session_;
    ViStatus status_;
};

// A status of the session library that refused the session, with its text:
// for the thread when the session is not valid (it has no error of its own
// to keep it), else for the session.
ViStatus RefusedSession(ViSession session, ViStatus status)
{
    return ReportStatus(status == IVISESSION_ERROR_INVALID_SESSION ? VI_NULL : session, status);
}

// Why the driver object could not be made; for a driver that is not
// registered, where the registration was looked for and how to register it.
std::string CreationFailure(HRESULT hr)
{
    const std::string code = Hex(static_cast<std::uint32_t>(hr));
    if (hr != REGDB_E_CLASSNOTREG) {
        return Describe(LibraryDescription::DriverNotCreated, {code});
    }
#ifdef _WIN32
    return Describe(LibraryDescription::DriverNotRegisteredOnWindows, {code});
#else
    return Describe(LibraryDescription::DriverNotRegistered, {code, registry::FileDescription()});
#endif
}

// Revokes the session's registration and disposes of the session; a failure
// text goes to the thread, since the session is gone afterwards.
ViStatus RevokeDriverSession(ViSession session)
{
    ViAddr data = VI_NULL;
    if (const ViStatus status = IviSession_GetDataPtr(session, &data)) {
        return status;
    }
    SessionRecord* record = RecordOf(data);
    if (record) {
        record->Close();
        gClosedSessions.fetch_add(1, std::memory_order_acq_rel);
    }
    std::optional<LibraryDescription> failure;
    ComPtr<IGlobalInterfaceTable> table;
    if (FAILED(GetGlobalTable(table)) || !table) {
        failure = LibraryDescription::TableNotAccessible;
    } else {
        ClearThreadError();
        if (FAILED(table->RevokeInterfaceFromGlobal(record ? record->Cookie() : 0))) {
            failure = LibraryDescription::DriverNotRemoved;
        }
    }
    // The record goes with the session; a session that stays (its disposal
    // failed) keeps it, closed.
    const ViStatus disposed = IviSession_Dispose(session);
    if (disposed == kSuccess) {
        delete record;
    } else if (record) {
        KeepRecordOfAStayingSession(record);
    }
    if (failure) {
        return ReportDescription(VI_NULL, *failure);
    }
    return disposed;
}

// The length of the longest start of text, at most room bytes (less than its
// length), that ends between two characters of the thread's ANSI code page.
std::size_t CharacterEnd(std::string_view text, std::size_t room)
{
#ifdef _WIN32
    if (const UINT codePage = GetACP(); codePage != CP_UTF8) {
        // Single- and double-byte code pages: the characters from the start.
        std::size_t end = 0;
        while (end < room) {
            const std::size_t next = end + (IsDBCSLeadByteEx(codePage, static_cast<BYTE>(text[end])) ? 2 : 1);
            if (next > room) {
                break;
            }
            end = next;
        }
        return end;
    }
#endif
    // UTF-8: back to the first byte of the character at the cut.
    std::size_t end = room;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return end;
}

}  // namespace

ViInt32 CopyStringOut(std::string_view text, ViChar* buffer, ViInt32 bufferSize)
{
    const auto needed = static_cast<ViInt32>(text.size() + 1);
    if (!buffer || bufferSize == 0) {
        return needed;
    }
    if (bufferSize < 0 || static_cast<std::size_t>(bufferSize) > text.size()) {
        std::memcpy(buffer, text.data(), text.size());
        buffer[text.size()] = '\0';
        return kSuccess;
    }
    const std::size_t cut = CharacterEnd(text, static_cast<std::size_t>(bufferSize) - 1);
    std::memcpy(buffer, text.data(), cut);
    buffer[cut] = '\0';
    return needed;
}

ViInt32 CopyStringOut(const Bstr& text, ViChar* buffer, ViInt32 bufferSize)
{
    return CopyStringOut(ToAnsi(text.View()), buffer, bufferSize);
}

Bstr ToBstr(ViConstString text)
{
    if (!text) {
        return Bstr();
    }
    Bstr result(FromAnsi(text));
    if (!result.get()) {
        throw std::bad_alloc();
    }
    return result;
}

BstrArgument::BstrArgument(ViConstString text)
{
    if (!text) {
        return;
    }
    // ASCII is the same characters in every code page: widened as it is,
    // while it is read.
    constexpr std::size_t kShort = decltype(inline_)::kCapacity;
    OLECHAR* wide = inline_.Text();
    std::size_t length = 0;
    for (; length < kShort; ++length) {
        const auto c = static_cast<unsigned char>(text[length]);
        if (c == 0 || c >= 0x80) {
            break;
        }
        wide[length] = static_cast<OLECHAR>(c);
    }
    if (text[length] != '\0') {
        heap_ = ToBstr(text);
        text_ = heap_.get();
        return;
    }
    text_ = inline_.Finish(length);
}

namespace {

HRESULT EnsureComInitialized(ThreadState& self)
{
    if (self.comInitializedHere) {
        return S_OK;
    }
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (hr == RPC_E_CHANGED_MODE) {
        return S_OK;
    }
    if (hr == S_FALSE) {
        CoUninitialize();
        return S_OK;
    }
    if (SUCCEEDED(hr)) {
        self.comInitializedHere = true;
    }
    return hr;
}

}  // namespace

HRESULT EnsureComInitialized() { return EnsureComInitialized(tThread); }

HRESULT CreateDriverObject(IUnknown** driver)
{
    *driver = nullptr;
    const HRESULT hr = EnsureComInitialized();
    if (FAILED(hr)) {
        return hr;
    }
    ClearThreadError();
    return CoCreateInstance(CLSID_Korvanix, nullptr, kClassContext, IID_IUnknown, reinterpret_cast<void**>(driver));
}

namespace {

// The table the fetches use: there is one per process, so the first one
// created is kept until unload; until a creation succeeds, each fetch tries.
class FetchTable {
public:
    ~FetchTable()
    {
        ComPtr<IGlobalInterfaceTable> kept;
        kept.Attach(table_.exchange(nullptr));
    }
    IGlobalInterfaceTable* Get()
    {
        if (IGlobalInterfaceTable* table = table_.load(std::memory_order_acquire)) {
            return table;
        }
        ComPtr<IGlobalInterfaceTable> created;
        if (FAILED(GetGlobalTable(created)) || !created) {
            return nullptr;
        }
        IGlobalInterfaceTable* expected = nullptr;
        IGlobalInterfaceTable* mine = created.get();
        if (table_.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) {
            (void)created.Detach();
            return mine;
        }
        return expected;
    }

private:
    std::atomic<IGlobalInterfaceTable*> table_{nullptr};
};
FetchTable gFetchTable;

// The session's driver as interface iid, under the session lock. A driver
// without the interface gives E_NOINTERFACE in *queried (its own QueryInterface
// result) with status 0 and nothing in *out.
ViStatus FetchDriver(ViSession session, REFIID iid, void** out, HRESULT* queried)
{
    *out = nullptr;
    *queried = S_OK;
    ThreadState& self = tThread;
    const FetchLock lock(session);
    if (FAILED(EnsureComInitialized(self))) {
        return ReportDescription(session, LibraryDescription::ComNotInitialized);
    }
    if (const ViStatus status = lock.Status()) {
        return RefusedSession(session, status);  // no such session (any more)
    }
    SessionRecord* record = nullptr;
    if (const ViStatus status = RecordOfLockedSession(self, session, &record)) {
        return RefusedSession(session, status);
    }
    if (record && record->Lend(iid, out, ThreadNumber(self))) {
        return kSuccess;
    }
    IGlobalInterfaceTable* table = gFetchTable.Get();
    if (!table) {
        return ReportDescription(session, LibraryDescription::TableNotAccessible);
    }
    if (record && record->Closed()) {
        // Its cookie is revoked and may name another session's driver now.
        return ReportDescription(session, LibraryDescription::DriverNotRetrieved);
    }
    const DWORD cookie = record ? record->Cookie() : 0;
    ClearThreadError();
    HRESULT hr = table->GetInterfaceFromGlobal(cookie, iid, out);
    if (SUCCEEDED(hr) && *out) {
        if (record) {
            record->Keep(iid, *out, ThreadNumber(self));
        }
        return kSuccess;
    }
    *out = nullptr;
    if (iid != IID_IUnknown) {
        // Registered but without the interface: its QueryInterface's answer.
        ComPtr<IUnknown> unknown;
        if (SUCCEEDED(table->GetInterfaceFromGlobal(cookie, IID_IUnknown, unknown.OutVoid())) && unknown) {
            *queried = FAILED(hr) ? hr : E_NOINTERFACE;
            return kSuccess;
        }
    }
    return ReportDescription(session, LibraryDescription::DriverNotRetrieved);
}

}  // namespace

ViStatus GetDriverFromSession(ViSession session, ComPtr<IUnknown>& driver)
{
    HRESULT queried = S_OK;
    return FetchDriver(session, IID_IUnknown, driver.OutVoid(), &queried);
}

ViStatus CheckSession(ViSession session)
{
    ComPtr<IUnknown> driver;
    return GetDriverFromSession(session, driver);
}

ViStatus RefuseMissingChannelName(ViSession session)
{
    if (const ViStatus status = CheckSession(session)) {
        return status;
    }
    return ReportDriverMessage(session, kChannelNameRequired);
}

ViStatus GetDriverInterface(ViSession session, REFIID iid, void** out, bool sessionRequired)
{
    *out = nullptr;
    HRESULT hr = S_OK;
    if (!sessionRequired && session == VI_NULL) {
        ComPtr<IUnknown> driver;
        hr = CreateDriverObject(driver.Out());
        if (FAILED(hr) || !driver) {
            return SetSessionError(VI_NULL, kComFailure, CreationFailure(hr));
        }
        ClearThreadError();
        hr = driver->QueryInterface(iid, out);
        if (SUCCEEDED(hr) && !*out) {
            hr = E_NOINTERFACE;
        }
    } else if (const ViStatus status = FetchDriver(session, iid, out, &hr)) {
        return status;
    }
    if (FAILED(hr)) {
        *out = nullptr;
    }
    return StatusFromHResult(session, hr);
}

ViStatus InitializeDriverSession(ViConstString resourceName, ViBoolean idQuery, ViBoolean reset,
                                 ViConstString optionString, ViSession* session)
{
    if (!session) {
        return kNullPointer;
    }
    *session = VI_NULL;
    return Guarded(VI_NULL, [&]() -> ViStatus {
        ComPtr<IUnknown> unknown;
        HRESULT hr = CreateDriverObject(unknown.Out());
        if (FAILED(hr) || !unknown) {
            return SetSessionError(VI_NULL, kComFailure, CreationFailure(hr));
        }
        ComPtr<IIviDriver> driver;
        ClearThreadError();
        hr = unknown->QueryInterface(IID_IIviDriver, driver.OutVoid());
        if (FAILED(hr) || !driver) {
            return SetSessionError(VI_NULL, kComFailure, CreationFailure(FAILED(hr) ? hr : E_NOINTERFACE));
        }
        const Bstr resource = ToBstr(resourceName);
        const Bstr options = ToBstr(optionString);
        ClearThreadError();
        hr = driver->Initialize(resource, ToVariantBool(idQuery), ToVariantBool(reset), options);
        if (FAILED(hr)) {
            return StatusFromHResult(VI_NULL, hr);
        }
        const ViStatus initialized = MapHResult(hr);
        const std::optional<std::string> warning = initialized != kSuccess ? TakeErrorDescription()
                                                                           : std::optional<std::string>();

        // From here a failure closes the driver again, so that no cards stay
        // open, and leaves no session behind.
        ViSession created = VI_NULL;
        bool registered = false;
        DWORD cookie = 0;
        ComPtr<IGlobalInterfaceTable> table;
        auto abandon = [&](ViStatus status, const std::string& text) {
            ClearThreadError();
            (void)driver->Close();
            if (registered) {
                ClearThreadError();
                (void)table->RevokeInterfaceFromGlobal(cookie);
            }
            if (created != VI_NULL) {
                (void)IviSession_Dispose(created);
            }
            ClearThreadError();
            return SetSessionError(VI_NULL, status, text);
        };
        if (const ViStatus status = IviSession_New(&created)) {
            created = VI_NULL;
            return abandon(status, LookupStatusMessage(status));
        }
        if (FAILED(GetGlobalTable(table)) || !table) {
            return abandon(kCannotRecover, Describe(LibraryDescription::TableNotAccessible));
        }
        ClearThreadError();
        if (FAILED(table->RegisterInterfaceInGlobal(driver.get(), IID_IUnknown, &cookie))) {
            return abandon(kCannotRecover, Describe(LibraryDescription::DriverNotKept));
        }
        registered = true;
        auto record = std::make_unique<SessionRecord>(cookie);
        if (const ViStatus status = IviSession_SetDataPtr(created, record.get())) {
            return abandon(status, LookupStatusMessage(status));
        }
        (void)record.release();  // the session's until its close
        if (warning) {
            SetSessionError(created, initialized, *warning);
        }
        *session = created;
        return initialized;
    });
}

ViStatus CloseDriverSession(ViSession session)
{
    return Guarded(session, [&]() -> ViStatus {
        // Closes of one session run one after another under its lock: the
        // first one closes the driver and disposes of the session, those
        // that waited find no session.
        const FetchLock closing(session);
        ComPtr<IUnknown> unknown;
        if (const ViStatus status = GetDriverFromSession(session, unknown)) {
            return status;
        }
        ComPtr<IIviDriver> driver;
        ClearThreadError();
        HRESULT hr = unknown->QueryInterface(IID_IIviDriver, driver.OutVoid());
        if (SUCCEEDED(hr) && !driver) {
            hr = E_NOINTERFACE;
        }
        if (SUCCEEDED(hr)) {
            ClearThreadError();
            hr = driver->Close();
        }
        const ViStatus closed = MapHResult(hr);
        std::optional<std::string> closeText;
        if (closed != kSuccess) {
            closeText = TakeErrorDescription();
            if (!closeText) {
                closeText = LookupStatusMessage(closed);
            }
        }
        const ViStatus revoked = RevokeDriverSession(session);
        ViStatus status = closed;
        if (closed == kSuccess || (closed > 0 && revoked < 0)) {
            status = revoked;
        }
        if (status == closed && closeText) {
            // The session and its error are gone: the text goes to the thread.
            SetSessionError(VI_NULL, closed, *closeText);
        }
        return status;
    });
}

}  // namespace kvx::ivic
