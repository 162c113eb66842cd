// The HRESULTs of the message table by name, for the tests. The values come
// from the table itself (resources/message_table.h); tests never retype them.
#pragma once

#include "resources/message_table.h"

namespace kvx::testing {

// Each constant passes one MessageId enumerator to resources::HResultOf at compile time and keeps
// the resulting HRESULT under the enumerator's name with a k in front. Nothing runs at start-up
// and no state is held, so the constants may be used in any order, in static_assert and as case
// labels. Renaming or removing an enumerator stops the tests from compiling, while a changed code
// reaches them silently: comparing against these constants shows which message was returned, not
// that its number stayed the same.
inline constexpr HRESULT kUnrecoverableFailure = resources::HResultOf(resources::MessageId::UnrecoverableFailure);
inline constexpr HRESULT kInstrumentError = resources::HResultOf(resources::MessageId::InstrumentError);
inline constexpr HRESULT kInvalidValue = resources::HResultOf(resources::MessageId::InvalidValue);
inline constexpr HRESULT kMethodNotSupported = resources::HResultOf(resources::MessageId::MethodNotSupported);
inline constexpr HRESULT kPropertyNotSupported = resources::HResultOf(resources::MessageId::PropertyNotSupported);
inline constexpr HRESULT kEnumValueNotSupported = resources::HResultOf(resources::MessageId::EnumValueNotSupported);
inline constexpr HRESULT kNotConnected = resources::HResultOf(resources::MessageId::NotConnected);
inline constexpr HRESULT kUnknownChannelName = resources::HResultOf(resources::MessageId::UnknownChannelName);
inline constexpr HRESULT kUnknownOptionName = resources::HResultOf(resources::MessageId::UnknownOptionName);
inline constexpr HRESULT kUnknownOptionValue = resources::HResultOf(resources::MessageId::UnknownOptionValue);
// Taken from the message table like the rest, so a test should not assume that it equals the
// system's E_OUTOFMEMORY; the same goes for kNullPointer and E_POINTER.
inline constexpr HRESULT kOutOfMemory = resources::HResultOf(resources::MessageId::OutOfMemory);
inline constexpr HRESULT kNullPointer = resources::HResultOf(resources::MessageId::NullPointer);
inline constexpr HRESULT kUnexpectedResponse = resources::HResultOf(resources::MessageId::UnexpectedResponse);
inline constexpr HRESULT kIdQueryFailed = resources::HResultOf(resources::MessageId::IdQueryFailed);
inline constexpr HRESULT kResetFailed = resources::HResultOf(resources::MessageId::ResetFailed);
inline constexpr HRESULT kUnknownResource = resources::HResultOf(resources::MessageId::UnknownResource);
inline constexpr HRESULT kAlreadyInitialized = resources::HResultOf(resources::MessageId::AlreadyInitialized);
inline constexpr HRESULT kSimulationCannotChange = resources::HResultOf(resources::MessageId::SimulationCannotChange);
inline constexpr HRESULT kIoError = resources::HResultOf(resources::MessageId::IoError);
// Looked up under its own identifier, apart from IoError, so a test that expects a timeout has to
// name this constant and not the general one.
inline constexpr HRESULT kIoTimeout = resources::HResultOf(resources::MessageId::IoTimeout);
inline constexpr HRESULT kPersonalityNotInstalled = resources::HResultOf(resources::MessageId::PersonalityNotInstalled);
inline constexpr HRESULT kNoWaveformsAvailable = resources::HResultOf(resources::MessageId::NoWaveformsAvailable);
inline constexpr HRESULT kWaveformInUse = resources::HResultOf(resources::MessageId::WaveformInUse);

}  // namespace kvx::testing
