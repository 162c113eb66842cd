// The session bridge: ties an IVI-C session to the driver object, which lives
// in the process's global interface table under a cookie kept in the session's
// record (the session's data pointer). Every call fetches the driver back by
// that cookie, queries the one interface it needs, makes one COM call and maps
// its result. The record keeps the interfaces fetched by one thread, the first
// to fetch one, and hands them to that thread again without the table; the
// close drops them under the session lock before it revokes the cookie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "ivic/Korvanix.h"
#include "ivic/status.h"
#include "platform/com_impl.h"
#include "platform/owners.h"
#include "platform/types.h"

namespace kvx::ivic {

// The size of the caller's buffer of the functions with a fixed buffer.
inline constexpr ViInt32 kFixedBufferSize = 256;

// The class context the bridge creates objects in: in-process server and
// handler, local and remote server.
inline constexpr DWORD kClassContext = 0x17;

// Copies narrow text to a caller's buffer by the IVI-C rule: 0 when it was
// copied whole, else the size needed (its length plus one). A VI_NULL buffer
// or a size of 0 writes nothing; a negative size copies regardless; a smaller
// size writes what fits without splitting a character of the thread's ANSI
// code page (UTF-8 where the platform has no other), and a NUL.
ViInt32 CopyStringOut(std::string_view text, ViChar* buffer, ViInt32 bufferSize);
// The same for wide text (a BSTR), converted to the narrow code page first.
ViInt32 CopyStringOut(const Bstr& text, ViChar* buffer, ViInt32 bufferSize);

// A narrow text (in the thread's ANSI code page) as a BSTR; VI_NULL gives a
// null BSTR.
Bstr ToBstr(ViConstString text);
// A narrow text as the BSTR argument of one COM call, as ToBstr converts it. A
// short ASCII text (the usual channel name) is laid out here, as a BSTR is,
// its byte length first, without a heap block; any other text is a new BSTR.
// The callee must not free or keep it, as for every argument it is given.
class BstrArgument {
public:
    explicit BstrArgument(ViConstString text);
    BstrArgument(const BstrArgument&) = delete;
    BstrArgument& operator=(const BstrArgument&) = delete;

    BSTR get() const { return text_; }
    operator BSTR() const { return text_; }

private:
    InlineBstr<63> inline_;
    Bstr heap_;
    BSTR text_ = nullptr;
};
inline VARIANT_BOOL ToVariantBool(ViBoolean value) { return value != 0 ? VARIANT_TRUE : VARIANT_FALSE; }
inline ViBoolean FromVariantBool(VARIANT_BOOL value) { return value != 0 ? VI_TRUE : VI_FALSE; }

// Runs body (answering a ViStatus); an exception that would leave it becomes
// the out-of-memory status (memory) or kCannotRecover (anything else), with
// its text on the session.
template <class Body>
ViStatus Guarded(ViSession session, Body&& body) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (const std::bad_alloc&) {
        return ReportStatus(session, kOutOfMemory);
    } catch (...) {
        return ReportStatus(session, kCannotRecover);
    }
}

// COM on the calling thread, in the multithreaded apartment unless the
// thread already lives in another one: 0 or the failure of CoInitializeEx.
HRESULT EnsureComInitialized();
// A new driver object by its class identifier, through CoCreateInstance.
HRESULT CreateDriverObject(IUnknown** driver);
// The session's driver from the global interface table, under the session lock.
ViStatus GetDriverFromSession(ViSession session, ComPtr<IUnknown>& driver);
// 0 for a session whose driver can be fetched, else the fetch's status (as
// every call on the session answers it).
ViStatus CheckSession(ViSession session);
// The channel name of a call on a channel: 0 when one is given; for VI_NULL
// or "" the session is checked first, then the channel-name-required status
// is answered with the driver's text.
ViStatus RefuseMissingChannelName(ViSession session);
inline ViStatus RequireChannelName(ViSession session, ViConstString channel)
{
    return channel && *channel ? kSuccess : RefuseMissingChannelName(session);
}
// The driver's interface iid; without a session (VI_NULL) and where
// sessionRequired is false, a fresh driver object for this one call.
ViStatus GetDriverInterface(ViSession session, REFIID iid, void** out, bool sessionRequired);

template <class I>
ViStatus GetDriverInterface(ViSession session, ComPtr<I>& out, bool sessionRequired = true)
{
    return GetDriverInterface(session, kIidOf<I>, out.OutVoid(), sessionRequired);
}

ViStatus InitializeDriverSession(ViConstString resourceName, ViBoolean idQuery, ViBoolean reset,
                                 ViConstString optionString, ViSession* session);
ViStatus CloseDriverSession(ViSession session);

// The standard call: fetch interface I, clear the thread's error object, make
// the COM call `call(I*)`, map its HRESULT; when the call succeeded, `write()`
// stores the outputs and answers 0 or a copy's size needed, which becomes the
// status when the status is 0.
template <class I, class Call, class Write>
ViStatus CallDriver(ViSession session, bool sessionRequired, Call&& call, Write&& write)
{
    return Guarded(session, [&]() -> ViStatus {
        ComPtr<I> itf;
        if (const ViStatus status = GetDriverInterface(session, itf, sessionRequired)) {
            return status;
        }
        ClearThreadError();
        const HRESULT hr = call(itf.get());
        const ViStatus status = StatusFromHResult(session, hr);
        if (FAILED(hr)) {
            return status;
        }
        const ViStatus written = write();
        return status == kSuccess ? written : status;
    });
}

template <class I, class Call>
ViStatus CallDriver(ViSession session, Call&& call)
{
    return CallDriver<I>(session, true, std::forward<Call>(call), [] { return kSuccess; });
}

}  // namespace kvx::ivic
