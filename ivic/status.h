// IVI-C statuses: the one table of statuses, the HRESULTs they stand for and
// their texts; the mapping of a COM call's HRESULT to a status; and the one
// way by which error texts reach the session library.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ivic/Korvanix.h"
#include "ivic/status_table.h"
#include "platform/types.h"

namespace kvx::ivic {

inline constexpr ViStatus kSuccess = VI_SUCCESS;
inline constexpr ViStatus kCannotRecover = KORVANIX_ERROR_CANNOT_RECOVER;
inline constexpr ViStatus kInvalidAttribute = KORVANIX_ERROR_INVALID_ATTRIBUTE;
inline constexpr ViStatus kNotWriteable = KORVANIX_ERROR_ATTR_NOT_WRITEABLE;
inline constexpr ViStatus kNotReadable = KORVANIX_ERROR_ATTR_NOT_READABLE;
inline constexpr ViStatus kInvalidValue = KORVANIX_ERROR_INVALID_VALUE;
inline constexpr ViStatus kAttributeNotSupported = KORVANIX_ERROR_ATTRIBUTE_NOT_SUPPORTED;
inline constexpr ViStatus kInvalidType = KORVANIX_ERROR_INVALID_TYPE;
inline constexpr ViStatus kOutOfMemory = KORVANIX_ERROR_OUT_OF_MEMORY;
inline constexpr ViStatus kNullPointer = KORVANIX_ERROR_NULL_POINTER;
inline constexpr ViStatus kComFailure = KORVANIX_ERROR_COM_FAILURE;
inline constexpr ViStatus kChannelNameRequired = KORVANIX_ERROR_CHANNEL_NAME_REQUIRED;

// Every row of the status table (ivic/status_table.h), the mapped ones first.
std::span<const StatusEntry> StatusTable();

// The status of a COM call's HRESULT: 0 stays 0, a listed HRESULT gives its
// status, any other success 0 and any other failure kComFailure. A non-zero
// status records the description of the error object the call left on the
// thread (if any) on the session. S_OK, the usual answer, is decided here
// without a call.
ViStatus StatusFromOtherHResult(ViSession session, HRESULT hr);
inline ViStatus StatusFromHResult(ViSession session, HRESULT hr)
{
    return hr == S_OK ? kSuccess : StatusFromOtherHResult(session, hr);
}
// The status alone, without recording.
ViStatus MapHResult(HRESULT hr);

// Takes the thread's error object and answers its description (empty when
// the object has none); nullopt when there is no error object.
std::optional<std::string> TakeErrorDescription();
// Clears the thread's error object (before each COM call, so that only that
// call's object is taken afterwards).
void ClearThreadError();

// Records the text on the session (VI_NULL: on the calling thread); answers
// the status given.
ViStatus SetSessionError(ViSession session, ViStatus status, std::string_view text);
// The status's text: its row's, or for a status without a row a text that
// names it in hexadecimal.
std::string LookupStatusMessage(ViStatus status);
// SetSessionError with the status's own text.
ViStatus ReportStatus(ViSession session, ViStatus status);
// SetSessionError with the text the driver gives the HRESULT behind the
// status (its message with the driver's name and %1 filled with insertion),
// as a failed COM call would have recorded it.
ViStatus ReportDriverMessage(ViSession session, ViStatus status, std::string_view insertion = {});

// The library's description with %1, %2 filled by the insertions in order.
std::string Describe(LibraryDescription description, std::initializer_list<std::string_view> insertions = {});
// SetSessionError with the description and the status it goes with.
ViStatus ReportDescription(ViSession session, LibraryDescription description,
                           std::initializer_list<std::string_view> insertions = {});

// "0x80004005": an HRESULT or status in hexadecimal.
std::string Hex(std::uint32_t value);

}  // namespace kvx::ivic
