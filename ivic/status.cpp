/*
 * Turns the HRESULTs of COM calls into IVI-C statuses and puts the matching text on the session. A
 * failed call's HRESULT is looked up in the status table, the thread's COM error object supplies
 * the text, and SetSessionError hands status and text to the session library, from which
 * Korvanix_GetError reads them back. Reports without a COM call take their text from the table or
 * from the library's own descriptions and end in the same SetSessionError. The error object
 * belongs to the thread and can be taken once, so it must be fetched before another COM call
 * replaces it.
 */
#include "ivic/status.h"

#include <cstdio>

#include "ivic/bridge.h"
#include "ivicshared/ivicshared.h"
#include "platform/errorinfo.h"
#include "platform/owners.h"
#include "platform/text.h"

namespace kvx::ivic {
namespace {

// The session library's statuses pass through under the names of Korvanix.h.
static_assert(IVISESSION_ERROR_INVALID_SESSION == KORVANIX_ERROR_INVALID_SESSION);
static_assert(IVISESSION_ERROR_LOCK_NOT_HELD == KORVANIX_ERROR_LOCK_NOT_HELD);
// KORVANIX_ERROR_NULL_POINTER is already a different status, kNullPointer, so the session
// library's null pointer has a name of its own.
static_assert(IVISESSION_ERROR_NULL_POINTER == KORVANIX_ERROR_SESSION_NULL_POINTER);
static_assert(IVISESSION_ERROR_OUT_OF_RESOURCES == KORVANIX_ERROR_OUT_OF_RESOURCES);

// The first match is the only one, as status_table.h asserts that no two rows share a status. The
// pointer leads into the constant table and stays valid for the whole run.
const StatusEntry* FindStatus(ViStatus status)
{
    for (const StatusEntry& row : kStatusEntries) {
        if (static_cast<ViStatus>(row.status) == status) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

std::span<const StatusEntry> StatusTable() { return kStatusEntries; }

std::string Hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// An unlisted HRESULT is decided by its sign: 0x80004005 would be negative and give kComFailure, 1
// would give kSuccess.
ViStatus MapHResult(HRESULT hr)
{
    if (hr == S_OK) {
        return kSuccess;
    }
    for (const StatusEntry& row : kStatusEntries) {
        // Library and Session rows hold 0 in hr, which there stands for no HRESULT, so only Mapped
        // rows may match.
        if (row.kind == StatusKind::Mapped && static_cast<HRESULT>(row.hr) == hr) {
            return static_cast<ViStatus>(row.status);
        }
    }
    return hr < 0 ? kComFailure : kSuccess;
}

void ClearThreadError() { (void)SetErrorInfo(0, nullptr); }

std::optional<std::string> TakeErrorDescription()
{
    ComPtr<IErrorInfo> info;
    // GetErrorInfo removes the object from the thread. Without one it answers S_FALSE, which is no
    // failure code, hence the comparison with S_OK.
    if (GetErrorInfo(0, info.Out()) != S_OK || !info) {
        return std::nullopt;
    }
    Bstr description;
    if (FAILED(info->GetDescription(description.Out()))) {
        // An object whose description cannot be read still counts as an object: the caller gets an
        // empty text, not nullopt.
        return std::string();
    }
    return ToAnsi(description.View());
}

ViStatus StatusFromOtherHResult(ViSession session, HRESULT hr)
{
    const ViStatus status = MapHResult(hr);
    if (status == kSuccess) {
        return kSuccess;
    }
    std::optional<std::string> description = TakeErrorDescription();
    if (status == kComFailure) {
        // The generic status names the HRESULT it stands for.
        const std::string named = Hex(static_cast<std::uint32_t>(hr));
        // For 0x80004005 and the description "Timeout" this records "Timeout (HRESULT
        // 0x80004005)". Both descriptions carry KORVANIX_ERROR_COM_FAILURE, so the status returned
        // is still kComFailure.
        return description && !description->empty()
                   ? ReportDescription(session, LibraryDescription::DescribedFailureWithoutStatus,
                                       {*description, named})
                   : ReportDescription(session, LibraryDescription::FailureWithoutStatus, {named});
    }
    if (description) {
        SetSessionError(session, status, *description);
    }
    return status;
}

ViStatus SetSessionError(ViSession session, ViStatus status, std::string_view text)
{
    // A string_view need not end in a zero, but the session library takes a C string.
    const std::string zeroTerminated(text);
    (void)IviSession_SetError(session, status, zeroTerminated.c_str());
    return status;
}

std::string Describe(LibraryDescription description, std::initializer_list<std::string_view> insertions)
{
    const std::string_view pattern = DescriptionRow(description).text;
    std::string text;
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        const char place = at + 1 < pattern.size() ? pattern[at + 1] : '\0';
        const auto index = static_cast<std::size_t>(place - '1');
        // A place without an insertion stays as written: with one insertion, "%2" is copied
        // literally. Inserted text is not searched again, so a "%1" inside a driver's description
        // survives.
        if (pattern[at] == '%' && place >= '1' && place <= '9' && index < insertions.size()) {
            text += insertions.begin()[index];
            ++at;
        } else {
            text += pattern[at];
        }
    }
    return text;
}

ViStatus ReportDescription(ViSession session, LibraryDescription description,
                           std::initializer_list<std::string_view> insertions)
{
    return SetSessionError(session, static_cast<ViStatus>(StatusOf(description)), Describe(description, insertions));
}

std::string LookupStatusMessage(ViStatus status)
{
    if (const StatusEntry* row = FindStatus(status)) {
        return std::string(row->text);
    }
    return "Unknown status " + Hex(static_cast<std::uint32_t>(status)) + ".";
}

ViStatus ReportStatus(ViSession session, ViStatus status)
{
    return SetSessionError(session, status, LookupStatusMessage(status));
}

ViStatus ReportDriverMessage(ViSession session, ViStatus status, std::string_view insertion)
{
    const StatusEntry* row = FindStatus(status);
    // Library and Session rows have no driver description and fall back to their own text.
    if (!row || row->description.empty()) {
        return ReportStatus(session, status);
    }
    std::string text(row->description);
    if (const std::size_t at = text.find("%1"); at != std::string::npos) {
        text.replace(at, 2, insertion);
    }
    return SetSessionError(session, status, text);
}

}  // namespace kvx::ivic

// ---- the error exports -------------------------------------------------------

using namespace kvx::ivic;

extern "C" {

ViStatus _VI_FUNC Korvanix_error_message(ViSession, ViStatus statusCode, ViChar message[])
{
    return Guarded(VI_NULL, [&] { return CopyStringOut(LookupStatusMessage(statusCode), message, kFixedBufferSize); });
}

ViStatus _VI_FUNC Korvanix_GetError(ViSession vi, ViStatus* errorCode, ViInt32 bufferSize, ViChar description[])
{
    // The null pointer is only answered, not recorded, so the error waiting to be read is left
    // alone.
    if (!errorCode) {
        return kNullPointer;
    }
    return IviSession_GetError(vi, bufferSize, errorCode, description);
}

ViStatus _VI_FUNC Korvanix_ClearError(ViSession vi) { return IviSession_ClearError(vi); }

}  // extern "C"
