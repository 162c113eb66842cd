#include "ivic/status.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

#include "ivic/bridge.h"
#include "ivicshared/ivicshared.h"
#include "platform/errorinfo.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "resources/message_table.h"

namespace kvx::ivic {
namespace {

constexpr StatusRow Mapped(std::uint32_t hr, std::uint32_t status, const char* text)
{
    return {true, static_cast<HRESULT>(hr), static_cast<ViStatus>(status), text};
}
constexpr StatusRow Own(std::uint32_t status, const char* text)
{
    return {false, 0, static_cast<ViStatus>(status), text};
}

// clang-format off
constexpr std::array kStatusTable = {
    Mapped(0x80044214, 0xBFFA4214, "I/O error."),
    Mapped(0x80044215, 0xBFFA4215, "I/O timeout error."),
    Mapped(0x80044216, 0xBFFA4216, "Instrument model does not support this feature."),
    Mapped(0x80044211, 0xBFFA4211, "Personality is not active."),
    Mapped(0x80044212, 0xBFFA4212, "Personality is not installed."),
    Mapped(0x80047000, 0xBFFA0000, "Failure cannot recover."),
    Mapped(0x80047001, 0xBFFA0001, "Instrument error detected.  Use ErrorQuery() to determine the error(s)."),
    Mapped(0x80047002, 0xBFFA0002, "Cannot open file."),
    Mapped(0x80047003, 0xBFFA0003, "Error reading file."),
    Mapped(0x80047004, 0xBFFA0004, "Error writing file."),
    Mapped(0x8004700B, 0xBFFA000B, "The pathname is invalid."),
    Mapped(0x80047010, 0xBFFA0010, "Invalid value (%1) for method %2, parameter %3."),
    Mapped(0x80047011, 0xBFFA0011, "Does not support this class-compliant feature: method %1"),
    Mapped(0x80047012, 0xBFFA0012, "Does not support this class-compliant feature: property %1."),
    Mapped(0x80047013, 0xBFFA0013, "Does not support this class-compliant feature:  (enumeration) value %1 passed as the value for parameter %2 in method %3."),
    Mapped(0x8004701D, 0xBFFA001D, "A connection to the instrument has not been established."),
    Mapped(0x80047020, 0xBFFA0020, "Unknown channel name."),
    Mapped(0x80047023, 0xBFFA0023, "Too many files are open."),
    Mapped(0x80047044, 0xBFFA0044, "A channel name is required."),
    Mapped(0x80047049, 0xBFFA0049, "The option string is missing an option name."),
    Mapped(0x8004704A, 0xBFFA004A, "The option string is missing an option value."),
    Mapped(0x8004704B, 0xBFFA004B, "The %1 name in the option string is unknown."),
    Mapped(0x8004704C, 0xBFFA004C, "The %1 value in the option string is unknown."),
    Mapped(0x80047056, 0xBFFA0056, "Could not allocate necessary memory."),
    Mapped(0x80047057, 0xBFFA0057, "Operation in progress."),
    Mapped(0x80047058, 0xBFFA0058, "Null pointer passed for method %1, parameter %2."),
    Mapped(0x80047059, 0xBFFA0059, "Unexpected response from instrument."),
    Mapped(0x8004705B, 0xBFFA005B, "File not found."),
    Mapped(0x8004705C, 0xBFFA005C, "Invalid file format."),
    Mapped(0x8004705D, 0xBFFA005D, "The instrument status is not available."),
    Mapped(0x8004705E, 0xBFFA005E, "Instrument ID query failed."),
    Mapped(0x8004705F, 0xBFFA005F, "Instrument reset failed."),
    Mapped(0x80047060, 0xBFFA0060, "Unknown resource."),
    Mapped(0x80047061, 0xBFFA0061, "The driver is already initialized."),
    Mapped(0x80047062, 0xBFFA0062, "The simulation state cannot be changed."),
    Mapped(0x80047063, 0xBFFA0063, "The number of levels in the selector is not valid for the %1 repeated capability."),
    Mapped(0x80047064, 0xBFFA0064, "The range %1 is not valid for the repeated capability %2."),
    Mapped(0x80047065, 0xBFFA0065, "Unknown name in selector."),
    Mapped(0x80047066, 0xBFFA0066, "The repeated capability selector is badly-formed."),
    Mapped(0x80047067, 0xBFFA0067, "Unknown physical repeated capability selector."),
    Mapped(0x80041001, 0xBFFA1001, "The trigger source is not set to software trigger."),
    Mapped(0x80042004, 0xBFFA2004, "The function generator's waveform memory is full."),
    Mapped(0x80042008, 0xBFFA2008, "The waveform is currently in use."),
    Mapped(0x80042009, 0xBFFA2009, "The function generator sequence memory is full."),
    Mapped(0x8004200D, 0xBFFA200D, "The sequence is currently in use."),
    Mapped(0x00000000, 0x00000000, "Success."),
    Mapped(0x00047065, 0x3FFA0065, "ID Query is not supported by this instrument."),
    Mapped(0x00047066, 0x3FFA0066, "Reset is not supported by this instrument."),
    Mapped(0x00047067, 0x3FFA0067, "Self test is not supported by this instrument."),
    Mapped(0x00047068, 0x3FFA0068, "Error query is not supported by this instrument."),
    Mapped(0x00047069, 0x3FFA0069, "Firmware revision query is not supported by this instrument."),
    // The library's own statuses.
    Own(0x80000000, "The IVI-COM driver failed with an HRESULT that has no IVI-C status."),
    Own(0xBFFA000C, "Attribute ID not recognized."),
    Own(0xBFFA000D, "Attribute is read-only."),
    Own(0xBFFA000E, "Attribute is write-only."),
    Own(0xBFFA0015, "Attribute is of another type than the function."),
    // The session library's statuses.
    Own(0xBFFA3001, "The session is not valid."),
    Own(0xBFFA3002, "The calling thread does not hold the session lock."),
    Own(0xBFFA3003, "A null pointer was passed to the session library."),
    Own(0xBFFA3004, "The session library is out of resources."),
};
// clang-format on

static_assert(IVISESSION_ERROR_INVALID_SESSION == static_cast<ViStatus>(0xBFFA3001));
static_assert(IVISESSION_ERROR_OUT_OF_RESOURCES == static_cast<ViStatus>(0xBFFA3004));

const StatusRow* FindStatus(ViStatus status)
{
    for (const StatusRow& row : kStatusTable) {
        if (row.status == status) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

std::span<const StatusRow> StatusTable() { return kStatusTable; }

std::string Hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

ViStatus MapHResult(HRESULT hr)
{
    if (hr == S_OK) {
        return kSuccess;
    }
    for (const StatusRow& row : kStatusTable) {
        if (row.mapped && row.hr == hr) {
            return row.status;
        }
    }
    return hr < 0 ? kComFailure : kSuccess;
}

void ClearThreadError() { (void)SetErrorInfo(0, nullptr); }

std::optional<std::string> TakeErrorDescription()
{
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Out()) != S_OK || !info) {
        return std::nullopt;
    }
    Bstr description;
    if (FAILED(info->GetDescription(description.Out()))) {
        return std::string();
    }
    return ToAnsi(description.View());
}

ViStatus StatusFromHResult(ViSession session, HRESULT hr)
{
    const ViStatus status = MapHResult(hr);
    if (status == kSuccess) {
        return kSuccess;
    }
    std::optional<std::string> description = TakeErrorDescription();
    if (status == kComFailure) {
        // The generic status names the HRESULT it stands for.
        const std::string named = "HRESULT " + Hex(static_cast<std::uint32_t>(hr));
        return SetSessionError(session, status,
                               description && !description->empty() ? *description + " (" + named + ")"
                                                                    : "The IVI-COM driver failed with " + named + ".");
    }
    if (description) {
        SetSessionError(session, status, *description);
    }
    return status;
}

ViStatus SetSessionError(ViSession session, ViStatus status, std::string_view text)
{
    const std::string zeroTerminated(text);
    (void)IviSession_SetError(session, status, zeroTerminated.c_str());
    return status;
}

std::string LookupStatusMessage(ViStatus status)
{
    if (const StatusRow* row = FindStatus(status)) {
        return row->text;
    }
    return "Unknown status " + Hex(static_cast<std::uint32_t>(status)) + ".";
}

ViStatus ReportStatus(ViSession session, ViStatus status)
{
    return SetSessionError(session, status, LookupStatusMessage(status));
}

ViStatus ReportDriverMessage(ViSession session, ViStatus status, std::string_view insertion)
{
    const StatusRow* row = FindStatus(status);
    const auto* entry = row && row->mapped ? std::find_if(std::begin(resources::kMessageTable),
                                                          std::end(resources::kMessageTable),
                                                          [&](const auto& e) { return e.hr == row->hr; })
                                           : std::end(resources::kMessageTable);
    if (entry == std::end(resources::kMessageTable)) {
        return ReportStatus(session, status);
    }
    std::string text = ToAnsi(OleView(entry->text));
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
    if (!errorCode) {
        return kNullPointer;
    }
    return IviSession_GetError(vi, bufferSize, errorCode, description);
}

ViStatus _VI_FUNC Korvanix_ClearError(ViSession vi) { return IviSession_ClearError(vi); }

}  // extern "C"
