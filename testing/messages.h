// The HRESULTs of the message table by name, for the tests. The values come
// from the table itself (resources/message_table.h); tests never retype them.
#pragma once

#include "resources/message_table.h"

namespace kvx::testing {

// The HRESULT of message id; E_FAIL for an id the table does not have.
constexpr HRESULT MessageHResult(int id)
{
    for (const resources::MessageEntry& entry : resources::kMessageTable) {
        if (entry.id == id) {
            return entry.hr;
        }
    }
    return E_FAIL;
}

inline constexpr HRESULT kUnrecoverableFailure = MessageHResult(2);
inline constexpr HRESULT kInstrumentError = MessageHResult(3);
inline constexpr HRESULT kInvalidValue = MessageHResult(8);
inline constexpr HRESULT kMethodNotSupported = MessageHResult(9);
inline constexpr HRESULT kPropertyNotSupported = MessageHResult(10);
inline constexpr HRESULT kEnumValueNotSupported = MessageHResult(11);
inline constexpr HRESULT kNotConnected = MessageHResult(12);
inline constexpr HRESULT kUnknownChannelName = MessageHResult(13);
inline constexpr HRESULT kUnknownOptionName = MessageHResult(18);
inline constexpr HRESULT kUnknownOptionValue = MessageHResult(19);
inline constexpr HRESULT kOutOfMemory = MessageHResult(20);
inline constexpr HRESULT kNullPointer = MessageHResult(22);
inline constexpr HRESULT kUnexpectedResponse = MessageHResult(23);
inline constexpr HRESULT kIdQueryFailed = MessageHResult(27);
inline constexpr HRESULT kResetFailed = MessageHResult(28);
inline constexpr HRESULT kUnknownResource = MessageHResult(29);
inline constexpr HRESULT kAlreadyInitialized = MessageHResult(30);
inline constexpr HRESULT kSimulationCannotChange = MessageHResult(31);
inline constexpr HRESULT kIoError = MessageHResult(42);
inline constexpr HRESULT kIoTimeout = MessageHResult(43);
inline constexpr HRESULT kPersonalityNotInstalled = MessageHResult(47);
inline constexpr HRESULT kNoWaveformsAvailable = MessageHResult(49);
inline constexpr HRESULT kWaveformInUse = MessageHResult(50);

}  // namespace kvx::testing
