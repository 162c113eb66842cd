// The driver's message table: every error and warning it reports, with its
// fixed HRESULT and help context, and the status each one is on the IVI-C
// side. Texts carry %1..%3 insertion places.
//
// This is the one table of the driver's statuses: the error reporter reads
// it, the IVI-C library maps HRESULTs and words statuses from it
// (ivic/status_table.h), the type library's error codes come from it
// (resources/server_resources.h), and the public headers and the reference
// are written from it (docs/make_reference.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/types.h"

namespace kvx::resources {

struct MessageEntry {
    int id;
    HRESULT hr;
    DWORD helpContext;  // 0: no help
    const OLECHAR* text;
};

inline constexpr const OLECHAR* kHelpFile = OLESTR("Korvanix.chm");

// clang-format off
// Each row: X(name, id, HRESULT, help context, IVI-C name, text, IVI-C text).
// - text: the description of the error object the driver reports, its name
//   first ("Korvanix: ");
// - IVI-C name: the status's name in ivic/Korvanix.h (VI_SUCCESS for
//   message 1); the status itself follows from the HRESULT (IviCStatusOf in
//   ivic/status_table.h);
// - IVI-C text: the text Korvanix_error_message gives the status, where the
//   IVI-C side words it otherwise; nullptr where it is the text without the
//   driver's name.
#define KVX_MESSAGES(X) \
    X(Success,                   1,  0x00000000, 0, "VI_SUCCESS", "Korvanix: Success.", nullptr) \
    X(UnrecoverableFailure,      2,  0x80047000, 0, "KORVANIX_ERROR_CANNOT_RECOVER", "Korvanix: Unrecoverable failure.", "Failure cannot recover.") \
    X(InstrumentError,           3,  0x80047001, 0, "KORVANIX_ERROR_INSTRUMENT_STATUS", "Korvanix: Instrument error detected.  Use ErrorQuery() to determine error(s).", "Instrument error detected.  Use ErrorQuery() to determine the error(s).") \
    X(CannotOpenFile,            4,  0x80047002, 0, "KORVANIX_ERROR_CANNOT_OPEN_FILE", "Korvanix: Cannot open file.", nullptr) \
    X(FileReadError,             5,  0x80047003, 0, "KORVANIX_ERROR_READING_FILE", "Korvanix: Error reading file.", nullptr) \
    X(FileWriteError,            6,  0x80047004, 0, "KORVANIX_ERROR_WRITING_FILE", "Korvanix: Error writing file.", nullptr) \
    X(InvalidPathName,           7,  0x8004700B, 0, "KORVANIX_ERROR_INVALID_PATHNAME", "Korvanix: The path name is invalid.", "The pathname is invalid.") \
    X(InvalidValue,              8,  0x80047010, 0, "KORVANIX_ERROR_INVALID_VALUE", "Korvanix: Invalid value (%1) for method %2, parameter %3.", nullptr) \
    X(MethodNotSupported,        9,  0x80047011, 0, "KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED", "Korvanix: Does not support this class-compliant feature: method %1.", "Does not support this class-compliant feature: method %1") \
    X(PropertyNotSupported,      10, 0x80047012, 0, "KORVANIX_ERROR_ATTRIBUTE_NOT_SUPPORTED", "Korvanix: Does not support this class-compliant feature: property %1.", nullptr) \
    X(EnumValueNotSupported,     11, 0x80047013, 0, "KORVANIX_ERROR_VALUE_NOT_SUPPORTED", "Korvanix: Does not support this class-compliant feature: (enumeration) value %1 passed as the value for parameter %2 in method %3.", "Does not support this class-compliant feature:  (enumeration) value %1 passed as the value for parameter %2 in method %3.") \
    X(NotConnected,              12, 0x8004701D, 0, "KORVANIX_ERROR_NOT_INITIALIZED", "Korvanix: A connection to the instrument has not been established.", nullptr) \
    X(UnknownChannelName,        13, 0x80047020, 0, "KORVANIX_ERROR_UNKNOWN_CHANNEL_NAME", "Korvanix: Unknown channel name.", nullptr) \
    X(TooManyOpenFiles,          14, 0x80047023, 0, "KORVANIX_ERROR_TOO_MANY_OPEN_FILES", "Korvanix: Too many files are opened.", "Too many files are open.") \
    X(ChannelNameRequired,       15, 0x80047044, 0, "KORVANIX_ERROR_CHANNEL_NAME_REQUIRED", "Korvanix: A channel name is required.", nullptr) \
    X(MissingOptionName,         16, 0x80047049, 0, "KORVANIX_ERROR_MISSING_OPTION_NAME", "Korvanix: The option string is missing an option name.", nullptr) \
    X(MissingOptionValue,        17, 0x8004704A, 0, "KORVANIX_ERROR_MISSING_OPTION_VALUE", "Korvanix: The option string is missing an option value.", nullptr) \
    X(UnknownOptionName,         18, 0x8004704B, 0, "KORVANIX_ERROR_BAD_OPTION_NAME", "Korvanix: The %1 name in the option string is unknown.", nullptr) \
    X(UnknownOptionValue,        19, 0x8004704C, 0, "KORVANIX_ERROR_BAD_OPTION_VALUE", "Korvanix: The %1 value in the option string is unknown.", nullptr) \
    X(OutOfMemory,               20, 0x80047056, 0, "KORVANIX_ERROR_OUT_OF_MEMORY", "Korvanix: Could not allocate necessary memory.", nullptr) \
    X(OperationInProgress,       21, 0x80047057, 0, "KORVANIX_ERROR_OPERATION_PENDING", "Korvanix: Operation in progress.", nullptr) \
    X(NullPointer,               22, 0x80047058, 0, "KORVANIX_ERROR_NULL_POINTER", "Korvanix: Null pointer passed for method %1, parameter %2.", nullptr) \
    X(UnexpectedResponse,        23, 0x80047059, 0, "KORVANIX_ERROR_UNEXPECTED_RESPONSE", "Korvanix: Unexpected response from the instrument.", "Unexpected response from instrument.") \
    X(FileNotFound,              24, 0x8004705B, 0, "KORVANIX_ERROR_FILE_NOT_FOUND", "Korvanix: File not found.", nullptr) \
    X(InvalidFileFormat,         25, 0x8004705C, 0, "KORVANIX_ERROR_INVALID_FILE_FORMAT", "Korvanix: Invalid file format.", nullptr) \
    X(StatusNotAvailable,        26, 0x8004705D, 0, "KORVANIX_ERROR_STATUS_NOT_AVAILABLE", "Korvanix: The instrument status is not available.", nullptr) \
    X(IdQueryFailed,             27, 0x8004705E, 0, "KORVANIX_ERROR_ID_QUERY_FAILED", "Korvanix: Instrument ID query failed.", nullptr) \
    X(ResetFailed,               28, 0x8004705F, 0, "KORVANIX_ERROR_RESET_FAILED", "Korvanix: Instrument reset failed.", nullptr) \
    X(UnknownResource,           29, 0x80047060, 0, "KORVANIX_ERROR_RESOURCE_UNKNOWN", "Korvanix: Unknown resource.", nullptr) \
    X(AlreadyInitialized,        30, 0x80047061, 0, "KORVANIX_ERROR_ALREADY_INITIALIZED", "Korvanix: The driver is already initialized.", nullptr) \
    X(SimulationCannotChange,    31, 0x80047062, 0, "KORVANIX_ERROR_CANNOT_CHANGE_SIMULATION_STATE", "Korvanix: The simulation state cannot be changed.", nullptr) \
    X(InvalidSelectorLevels,     32, 0x80047063, 0, "KORVANIX_ERROR_INVALID_NUMBER_OF_LEVELS_IN_SELECTOR", "Korvanix: The number of levels in the selector is not valid for the %1 repeated capability.", nullptr) \
    X(InvalidSelectorRange,      33, 0x80047064, 0, "KORVANIX_ERROR_INVALID_RANGE_IN_SELECTOR", "Korvanix: The range %1 is not valid for the repeated capability %2.", nullptr) \
    X(UnknownSelectorName,       34, 0x80047065, 0, "KORVANIX_ERROR_UNKNOWN_NAME_IN_SELECTOR", "Korvanix: Unknown name in selector.", nullptr) \
    X(BadlyFormedSelector,       35, 0x80047066, 0, "KORVANIX_ERROR_BADLY_FORMED_SELECTOR", "Korvanix: The repeated capability selector is badly-formed.", nullptr) \
    X(UnknownPhysicalSelector,   36, 0x80047067, 0, "KORVANIX_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER", "Korvanix: Unknown physical repeated capability selector.", nullptr) \
    X(IdQueryNotSupported,       37, 0x00047065, 0, "KORVANIX_WARN_NSUP_ID_QUERY", "Korvanix: ID Query is not supported by this instrument.", nullptr) \
    X(ResetNotSupported,         38, 0x00047066, 0, "KORVANIX_WARN_NSUP_RESET", "Korvanix: Reset is not supported by this instrument.", nullptr) \
    X(SelfTestNotSupported,      39, 0x00047067, 0, "KORVANIX_WARN_NSUP_SELF_TEST", "Korvanix: Self test is not supported by this instrument.", nullptr) \
    X(ErrorQueryNotSupported,    40, 0x00047068, 0, "KORVANIX_WARN_NSUP_ERROR_QUERY", "Korvanix: Error query is not supported by this instrument.", nullptr) \
    X(RevisionQueryNotSupported, 41, 0x00047069, 0, "KORVANIX_WARN_NSUP_REV_QUERY", "Korvanix: Firmware revision query is not supported by this instrument.", nullptr) \
    X(IoError,                   42, 0x80044214, 3, "KORVANIX_ERROR_IO_GENERAL", "Korvanix: I/O error: %1.", "I/O error.") \
    X(IoTimeout,                 43, 0x80044215, 3, "KORVANIX_ERROR_IO_TIMEOUT", "Korvanix: I/O timeout error: %1.", "I/O timeout error.") \
    X(ModelNotSupported,         44, 0x80044216, 3, "KORVANIX_ERROR_MODEL_NOT_SUPPORTED", "Korvanix: Instrument model does not support this feature: %1.", "Instrument model does not support this feature.") \
    X(PersonalityNotActive,      45, 0x80044211, 3, "KORVANIX_ERROR_PERSONALITY_NOT_ACTIVE", "Korvanix: Personality is not active.", nullptr) \
    X(PersonalityNotInstalled,   47, 0x80044212, 3, "KORVANIX_ERROR_PERSONALITY_NOT_INSTALLED", "Korvanix: Personality is not installed.", nullptr) \
    X(TriggerNotSoftware,        48, 0x80041001, 3, "KORVANIX_ERROR_TRIGGER_NOT_SOFTWARE", "Korvanix: The trigger source is not set to software trigger.", nullptr) \
    X(NoWaveformsAvailable,      49, 0x80042004, 3, "KORVANIX_ERROR_NO_WFMS_AVAILABLE", "Korvanix: No Waveforms Available", "The function generator's waveform memory is full.") \
    X(WaveformInUse,             50, 0x80042008, 3, "KORVANIX_ERROR_WFM_IN_USE", "Korvanix: Waveform In Use", "The waveform is currently in use.") \
    X(NoSequencesAvailable,      51, 0x80042009, 3, "KORVANIX_ERROR_NO_SEQS_AVAILABLE", "Korvanix: No Sequences Available", "The function generator sequence memory is full.") \
    X(SequenceInUse,             52, 0x8004200D, 3, "KORVANIX_ERROR_SEQ_IN_USE", "Korvanix: Sequence In Use", "The sequence is currently in use.")
// clang-format on

// The messages by name: MessageId::OutOfMemory is message 20.
enum class MessageId : int {
#define KVX_MESSAGE_ID(name, id, hr, help, cName, text, cText) name = id,
    KVX_MESSAGES(KVX_MESSAGE_ID)
#undef KVX_MESSAGE_ID
};

inline constexpr MessageEntry kMessageTable[] = {
#define KVX_MESSAGE_ENTRY(name, id, hr, help, cName, text, cText) {id, static_cast<HRESULT>(hr), help, OLESTR(text)},
    KVX_MESSAGES(KVX_MESSAGE_ENTRY)
#undef KVX_MESSAGE_ENTRY
};

// The name every text begins with.
inline constexpr std::string_view kDriverNamePrefix = "Korvanix: ";

// A row of the table as plain narrow values, for the IVI-C side and the
// programs that write texts from the table.
struct MessageRow {
    int id;
    std::uint32_t hr;
    DWORD helpContext;
    std::string_view cName;
    std::string_view text;   // with the driver's name
    std::string_view cText;  // Korvanix_error_message's
};

// The IVI-C text of a row: its own, or the text without the driver's name.
constexpr std::string_view IviCText(const char* own, std::string_view text)
{
    return own ? std::string_view(own) : text.substr(kDriverNamePrefix.size());
}

inline constexpr MessageRow kMessageRows[] = {
#define KVX_MESSAGE_ROW(name, id, hr, help, cName, text, cText) {id, hr, help, cName, text, IviCText(cText, text)},
    KVX_MESSAGES(KVX_MESSAGE_ROW)
#undef KVX_MESSAGE_ROW
};

constexpr bool TextsBeginWithTheDriverName()
{
    for (const MessageRow& row : kMessageRows) {
        if (!row.text.starts_with(kDriverNamePrefix)) {
            return false;
        }
    }
    return true;
}
static_assert(TextsBeginWithTheDriverName(), "a message text does not begin with \"Korvanix: \"");

// Whether the HRESULT is one of the driver's own error codes (the
// instrument-specific range): the members of the type library's
// KorvanixErrorCodesEnum.
constexpr bool IsDriverErrorCode(std::uint32_t hr) { return (hr & 0xFFFFF000u) == 0x80044000u; }

// The entry of a message id, or null when the table has none.
constexpr const MessageEntry* FindMessage(int id)
{
    for (const MessageEntry& e : kMessageTable) {
        if (e.id == id) {
            return &e;
        }
    }
    return nullptr;
}
constexpr const MessageEntry& FindMessage(MessageId id) { return *FindMessage(static_cast<int>(id)); }

// The HRESULT of a message.
constexpr HRESULT HResultOf(MessageId id) { return FindMessage(id).hr; }

// Each id names one row.
constexpr bool MessageIdsAreUnique()
{
    for (const MessageEntry& e : kMessageTable) {
        if (FindMessage(e.id) != &e) {
            return false;
        }
    }
    return true;
}
static_assert(MessageIdsAreUnique(), "two rows of the message table have one id");

// The name of the module that holds the table, as the system's "message not
// found" text names it.
inline constexpr const OLECHAR* kMessageModuleName = OLESTR("Korvanix");

}  // namespace kvx::resources
