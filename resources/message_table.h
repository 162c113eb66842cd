// The driver's message table: every error and warning it reports, with its
// fixed HRESULT and help context. Texts carry %1..%3 insertion places.
#pragma once

#include <span>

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
// Each row: X(name, id, HRESULT, help context, text).
#define KVX_MESSAGES(X) \
    X(Success,                   1,  0x00000000, 0, "Korvanix: Success.") \
    X(UnrecoverableFailure,      2,  0x80047000, 0, "Korvanix: Unrecoverable failure.") \
    X(InstrumentError,           3,  0x80047001, 0, "Korvanix: Instrument error detected.  Use ErrorQuery() to determine error(s).") \
    X(CannotOpenFile,            4,  0x80047002, 0, "Korvanix: Cannot open file.") \
    X(FileReadError,             5,  0x80047003, 0, "Korvanix: Error reading file.") \
    X(FileWriteError,            6,  0x80047004, 0, "Korvanix: Error writing file.") \
    X(InvalidPathName,           7,  0x8004700B, 0, "Korvanix: The path name is invalid.") \
    X(InvalidValue,              8,  0x80047010, 0, "Korvanix: Invalid value (%1) for method %2, parameter %3.") \
    X(MethodNotSupported,        9,  0x80047011, 0, "Korvanix: Does not support this class-compliant feature: method %1.") \
    X(PropertyNotSupported,      10, 0x80047012, 0, "Korvanix: Does not support this class-compliant feature: property %1.") \
    X(EnumValueNotSupported,     11, 0x80047013, 0, "Korvanix: Does not support this class-compliant feature: (enumeration) value %1 passed as the value for parameter %2 in method %3.") \
    X(NotConnected,              12, 0x8004701D, 0, "Korvanix: A connection to the instrument has not been established.") \
    X(UnknownChannelName,        13, 0x80047020, 0, "Korvanix: Unknown channel name.") \
    X(TooManyOpenFiles,          14, 0x80047023, 0, "Korvanix: Too many files are opened.") \
    X(ChannelNameRequired,       15, 0x80047044, 0, "Korvanix: A channel name is required.") \
    X(MissingOptionName,         16, 0x80047049, 0, "Korvanix: The option string is missing an option name.") \
    X(MissingOptionValue,        17, 0x8004704A, 0, "Korvanix: The option string is missing an option value.") \
    X(UnknownOptionName,         18, 0x8004704B, 0, "Korvanix: The %1 name in the option string is unknown.") \
    X(UnknownOptionValue,        19, 0x8004704C, 0, "Korvanix: The %1 value in the option string is unknown.") \
    X(OutOfMemory,               20, 0x80047056, 0, "Korvanix: Could not allocate necessary memory.") \
    X(OperationInProgress,       21, 0x80047057, 0, "Korvanix: Operation in progress.") \
    X(NullPointer,               22, 0x80047058, 0, "Korvanix: Null pointer passed for method %1, parameter %2.") \
    X(UnexpectedResponse,        23, 0x80047059, 0, "Korvanix: Unexpected response from the instrument.") \
    X(FileNotFound,              24, 0x8004705B, 0, "Korvanix: File not found.") \
    X(InvalidFileFormat,         25, 0x8004705C, 0, "Korvanix: Invalid file format.") \
    X(StatusNotAvailable,        26, 0x8004705D, 0, "Korvanix: The instrument status is not available.") \
    X(IdQueryFailed,             27, 0x8004705E, 0, "Korvanix: Instrument ID query failed.") \
    X(ResetFailed,               28, 0x8004705F, 0, "Korvanix: Instrument reset failed.") \
    X(UnknownResource,           29, 0x80047060, 0, "Korvanix: Unknown resource.") \
    X(AlreadyInitialized,        30, 0x80047061, 0, "Korvanix: The driver is already initialized.") \
    X(SimulationCannotChange,    31, 0x80047062, 0, "Korvanix: The simulation state cannot be changed.") \
    X(InvalidSelectorLevels,     32, 0x80047063, 0, "Korvanix: The number of levels in the selector is not valid for the %1 repeated capability.") \
    X(InvalidSelectorRange,      33, 0x80047064, 0, "Korvanix: The range %1 is not valid for the repeated capability %2.") \
    X(UnknownSelectorName,       34, 0x80047065, 0, "Korvanix: Unknown name in selector.") \
    X(BadlyFormedSelector,       35, 0x80047066, 0, "Korvanix: The repeated capability selector is badly-formed.") \
    X(UnknownPhysicalSelector,   36, 0x80047067, 0, "Korvanix: Unknown physical repeated capability selector.") \
    X(IdQueryNotSupported,       37, 0x00047065, 0, "Korvanix: ID Query is not supported by this instrument.") \
    X(ResetNotSupported,         38, 0x00047066, 0, "Korvanix: Reset is not supported by this instrument.") \
    X(SelfTestNotSupported,      39, 0x00047067, 0, "Korvanix: Self test is not supported by this instrument.") \
    X(ErrorQueryNotSupported,    40, 0x00047068, 0, "Korvanix: Error query is not supported by this instrument.") \
    X(RevisionQueryNotSupported, 41, 0x00047069, 0, "Korvanix: Firmware revision query is not supported by this instrument.") \
    X(IoError,                   42, 0x80044214, 3, "Korvanix: I/O error: %1.") \
    X(IoTimeout,                 43, 0x80044215, 3, "Korvanix: I/O timeout error: %1.") \
    X(ModelNotSupported,         44, 0x80044216, 3, "Korvanix: Instrument model does not support this feature: %1.") \
    X(PersonalityNotActive,      45, 0x80044211, 3, "Korvanix: Personality is not active.") \
    X(PersonalityNotInstalled,   47, 0x80044212, 3, "Korvanix: Personality is not installed.") \
    X(TriggerNotSoftware,        48, 0x80041001, 3, "Korvanix: The trigger source is not set to software trigger.") \
    X(NoWaveformsAvailable,      49, 0x80042004, 3, "Korvanix: No Waveforms Available") \
    X(WaveformInUse,             50, 0x80042008, 3, "Korvanix: Waveform In Use") \
    X(NoSequencesAvailable,      51, 0x80042009, 3, "Korvanix: No Sequences Available") \
    X(SequenceInUse,             52, 0x8004200D, 3, "Korvanix: Sequence In Use")
// clang-format on

// The messages by name: MessageId::OutOfMemory is message 20.
enum class MessageId : int {
#define KVX_MESSAGE_ID(name, id, hr, help, text) name = id,
    KVX_MESSAGES(KVX_MESSAGE_ID)
#undef KVX_MESSAGE_ID
};

inline constexpr MessageEntry kMessageTable[] = {
#define KVX_MESSAGE_ENTRY(name, id, hr, help, text) {id, static_cast<HRESULT>(hr), help, OLESTR(text)},
    KVX_MESSAGES(KVX_MESSAGE_ENTRY)
#undef KVX_MESSAGE_ENTRY
};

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
