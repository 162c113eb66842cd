// The one table of IVI-C statuses: every status the library returns, its name
// in Korvanix.h, its text for Korvanix_error_message and, for the statuses
// that stand for a COM call's result, that HRESULT. The library maps HRESULTs
// and looks texts up in it; the status names of Korvanix.h and the status
// list of docs/reference.md are written from it (docs/make_reference.cpp).
#pragma once

#include <array>
#include <cstdint>

namespace kvx::ivic {

// What a row's status is, as the reference groups them.
enum class StatusKind {
    Mapped,   // the IVI-C face of an HRESULT of the driver
    Library,  // the library's own (attribute lookup, a failure without a status)
    Session,  // passed on from the session library
};

struct StatusEntry {
    StatusKind kind;
    std::uint32_t hr;      // Mapped rows: the HRESULT
    std::uint32_t status;  // the ViStatus
    const char* name;      // its name in Korvanix.h (VI_SUCCESS for 0)
    const char* text;      // Korvanix_error_message's text
};

constexpr StatusEntry MappedStatus(std::uint32_t hr, std::uint32_t status, const char* name, const char* text)
{
    return {StatusKind::Mapped, hr, status, name, text};
}
constexpr StatusEntry OwnStatus(StatusKind kind, std::uint32_t status, const char* name, const char* text)
{
    return {kind, 0, status, name, text};
}

// clang-format off
inline constexpr std::array kStatusEntries = {
    MappedStatus(0x80044214, 0xBFFA4214, "KORVANIX_ERROR_IO_GENERAL", "I/O error."),
    MappedStatus(0x80044215, 0xBFFA4215, "KORVANIX_ERROR_IO_TIMEOUT", "I/O timeout error."),
    MappedStatus(0x80044216, 0xBFFA4216, "KORVANIX_ERROR_MODEL_NOT_SUPPORTED", "Instrument model does not support this feature."),
    MappedStatus(0x80044211, 0xBFFA4211, "KORVANIX_ERROR_PERSONALITY_NOT_ACTIVE", "Personality is not active."),
    MappedStatus(0x80044212, 0xBFFA4212, "KORVANIX_ERROR_PERSONALITY_NOT_INSTALLED", "Personality is not installed."),
    MappedStatus(0x80047000, 0xBFFA0000, "KORVANIX_ERROR_CANNOT_RECOVER", "Failure cannot recover."),
    MappedStatus(0x80047001, 0xBFFA0001, "KORVANIX_ERROR_INSTRUMENT_STATUS", "Instrument error detected.  Use ErrorQuery() to determine the error(s)."),
    MappedStatus(0x80047002, 0xBFFA0002, "KORVANIX_ERROR_CANNOT_OPEN_FILE", "Cannot open file."),
    MappedStatus(0x80047003, 0xBFFA0003, "KORVANIX_ERROR_READING_FILE", "Error reading file."),
    MappedStatus(0x80047004, 0xBFFA0004, "KORVANIX_ERROR_WRITING_FILE", "Error writing file."),
    MappedStatus(0x8004700B, 0xBFFA000B, "KORVANIX_ERROR_INVALID_PATHNAME", "The pathname is invalid."),
    MappedStatus(0x80047010, 0xBFFA0010, "KORVANIX_ERROR_INVALID_VALUE", "Invalid value (%1) for method %2, parameter %3."),
    MappedStatus(0x80047011, 0xBFFA0011, "KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED", "Does not support this class-compliant feature: method %1"),
    MappedStatus(0x80047012, 0xBFFA0012, "KORVANIX_ERROR_ATTRIBUTE_NOT_SUPPORTED", "Does not support this class-compliant feature: property %1."),
    MappedStatus(0x80047013, 0xBFFA0013, "KORVANIX_ERROR_VALUE_NOT_SUPPORTED", "Does not support this class-compliant feature:  (enumeration) value %1 passed as the value for parameter %2 in method %3."),
    MappedStatus(0x8004701D, 0xBFFA001D, "KORVANIX_ERROR_NOT_INITIALIZED", "A connection to the instrument has not been established."),
    MappedStatus(0x80047020, 0xBFFA0020, "KORVANIX_ERROR_UNKNOWN_CHANNEL_NAME", "Unknown channel name."),
    MappedStatus(0x80047023, 0xBFFA0023, "KORVANIX_ERROR_TOO_MANY_OPEN_FILES", "Too many files are open."),
    MappedStatus(0x80047044, 0xBFFA0044, "KORVANIX_ERROR_CHANNEL_NAME_REQUIRED", "A channel name is required."),
    MappedStatus(0x80047049, 0xBFFA0049, "KORVANIX_ERROR_MISSING_OPTION_NAME", "The option string is missing an option name."),
    MappedStatus(0x8004704A, 0xBFFA004A, "KORVANIX_ERROR_MISSING_OPTION_VALUE", "The option string is missing an option value."),
    MappedStatus(0x8004704B, 0xBFFA004B, "KORVANIX_ERROR_BAD_OPTION_NAME", "The %1 name in the option string is unknown."),
    MappedStatus(0x8004704C, 0xBFFA004C, "KORVANIX_ERROR_BAD_OPTION_VALUE", "The %1 value in the option string is unknown."),
    MappedStatus(0x80047056, 0xBFFA0056, "KORVANIX_ERROR_OUT_OF_MEMORY", "Could not allocate necessary memory."),
    MappedStatus(0x80047057, 0xBFFA0057, "KORVANIX_ERROR_OPERATION_PENDING", "Operation in progress."),
    MappedStatus(0x80047058, 0xBFFA0058, "KORVANIX_ERROR_NULL_POINTER", "Null pointer passed for method %1, parameter %2."),
    MappedStatus(0x80047059, 0xBFFA0059, "KORVANIX_ERROR_UNEXPECTED_RESPONSE", "Unexpected response from instrument."),
    MappedStatus(0x8004705B, 0xBFFA005B, "KORVANIX_ERROR_FILE_NOT_FOUND", "File not found."),
    MappedStatus(0x8004705C, 0xBFFA005C, "KORVANIX_ERROR_INVALID_FILE_FORMAT", "Invalid file format."),
    MappedStatus(0x8004705D, 0xBFFA005D, "KORVANIX_ERROR_STATUS_NOT_AVAILABLE", "The instrument status is not available."),
    MappedStatus(0x8004705E, 0xBFFA005E, "KORVANIX_ERROR_ID_QUERY_FAILED", "Instrument ID query failed."),
    MappedStatus(0x8004705F, 0xBFFA005F, "KORVANIX_ERROR_RESET_FAILED", "Instrument reset failed."),
    MappedStatus(0x80047060, 0xBFFA0060, "KORVANIX_ERROR_RESOURCE_UNKNOWN", "Unknown resource."),
    MappedStatus(0x80047061, 0xBFFA0061, "KORVANIX_ERROR_ALREADY_INITIALIZED", "The driver is already initialized."),
    MappedStatus(0x80047062, 0xBFFA0062, "KORVANIX_ERROR_CANNOT_CHANGE_SIMULATION_STATE", "The simulation state cannot be changed."),
    MappedStatus(0x80047063, 0xBFFA0063, "KORVANIX_ERROR_INVALID_NUMBER_OF_LEVELS_IN_SELECTOR", "The number of levels in the selector is not valid for the %1 repeated capability."),
    MappedStatus(0x80047064, 0xBFFA0064, "KORVANIX_ERROR_INVALID_RANGE_IN_SELECTOR", "The range %1 is not valid for the repeated capability %2."),
    MappedStatus(0x80047065, 0xBFFA0065, "KORVANIX_ERROR_UNKNOWN_NAME_IN_SELECTOR", "Unknown name in selector."),
    MappedStatus(0x80047066, 0xBFFA0066, "KORVANIX_ERROR_BADLY_FORMED_SELECTOR", "The repeated capability selector is badly-formed."),
    MappedStatus(0x80047067, 0xBFFA0067, "KORVANIX_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER", "Unknown physical repeated capability selector."),
    MappedStatus(0x80041001, 0xBFFA1001, "KORVANIX_ERROR_TRIGGER_NOT_SOFTWARE", "The trigger source is not set to software trigger."),
    MappedStatus(0x80042004, 0xBFFA2004, "KORVANIX_ERROR_NO_WFMS_AVAILABLE", "The function generator's waveform memory is full."),
    MappedStatus(0x80042008, 0xBFFA2008, "KORVANIX_ERROR_WFM_IN_USE", "The waveform is currently in use."),
    MappedStatus(0x80042009, 0xBFFA2009, "KORVANIX_ERROR_NO_SEQS_AVAILABLE", "The function generator sequence memory is full."),
    MappedStatus(0x8004200D, 0xBFFA200D, "KORVANIX_ERROR_SEQ_IN_USE", "The sequence is currently in use."),
    MappedStatus(0x00000000, 0x00000000, "VI_SUCCESS", "Success."),
    MappedStatus(0x00047065, 0x3FFA0065, "KORVANIX_WARN_NSUP_ID_QUERY", "ID Query is not supported by this instrument."),
    MappedStatus(0x00047066, 0x3FFA0066, "KORVANIX_WARN_NSUP_RESET", "Reset is not supported by this instrument."),
    MappedStatus(0x00047067, 0x3FFA0067, "KORVANIX_WARN_NSUP_SELF_TEST", "Self test is not supported by this instrument."),
    MappedStatus(0x00047068, 0x3FFA0068, "KORVANIX_WARN_NSUP_ERROR_QUERY", "Error query is not supported by this instrument."),
    MappedStatus(0x00047069, 0x3FFA0069, "KORVANIX_WARN_NSUP_REV_QUERY", "Firmware revision query is not supported by this instrument."),
    OwnStatus(StatusKind::Library, 0x80000000, "KORVANIX_ERROR_COM_FAILURE", "The IVI-COM driver failed with an HRESULT that has no IVI-C status."),
    OwnStatus(StatusKind::Library, 0xBFFA000C, "KORVANIX_ERROR_INVALID_ATTRIBUTE", "Attribute ID not recognized."),
    OwnStatus(StatusKind::Library, 0xBFFA000D, "KORVANIX_ERROR_ATTR_NOT_WRITEABLE", "Attribute is read-only."),
    OwnStatus(StatusKind::Library, 0xBFFA000E, "KORVANIX_ERROR_ATTR_NOT_READABLE", "Attribute is write-only."),
    OwnStatus(StatusKind::Library, 0xBFFA0015, "KORVANIX_ERROR_INVALID_TYPE", "Attribute is of another type than the function."),
    OwnStatus(StatusKind::Session, 0xBFFA3001, "KORVANIX_ERROR_INVALID_SESSION", "The session is not valid."),
    OwnStatus(StatusKind::Session, 0xBFFA3002, "KORVANIX_ERROR_LOCK_NOT_HELD", "The calling thread does not hold the session lock."),
    OwnStatus(StatusKind::Session, 0xBFFA3003, "KORVANIX_ERROR_SESSION_NULL_POINTER", "A null pointer was passed to the session library."),
    OwnStatus(StatusKind::Session, 0xBFFA3004, "KORVANIX_ERROR_OUT_OF_RESOURCES", "The session library is out of resources."),
};
// clang-format on

}  // namespace kvx::ivic
