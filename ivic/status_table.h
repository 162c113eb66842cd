// The IVI-C statuses: every status the library returns, its name in
// Korvanix.h, its text for Korvanix_error_message and, for the statuses that
// stand for a COM call's result, that HRESULT and the driver's description.
// The statuses of the driver's HRESULTs are read from the driver's message
// table (resources/message_table.h), which holds their names and texts; the
// library's own statuses and those of the session library are listed here.
// The library maps HRESULTs and looks texts up in this table; the status
// names of Korvanix.h and the status list of docs/reference.md are written
// from it (docs/make_reference.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "resources/message_table.h"

namespace kvx::ivic {

// What a row's status is, as the reference groups them.
enum class StatusKind {
    Mapped,   // the IVI-C face of an HRESULT of the driver
    Library,  // the library's own (attribute lookup, a failure without a status)
    Session,  // passed on from the session library
};

struct StatusEntry {
    StatusKind kind = StatusKind::Mapped;
    std::uint32_t hr = 0;          // Mapped rows: the HRESULT
    std::uint32_t status = 0;      // the ViStatus
    std::string_view name;         // its name in Korvanix.h (VI_SUCCESS for 0)
    std::string_view text;         // Korvanix_error_message's text
    std::string_view description;  // Mapped rows: the driver's description ("Korvanix: ..."), with %1..%3
};

// The ViStatus of an HRESULT of the driver: the IVI inherent errors
// 0x800470xx become 0xBFFA00xx, the IviFgen errors 0x800410xx and 0x800420xx
// 0xBFFA10xx and 0xBFFA20xx, the driver's own errors 0x800442xx 0xBFFA42xx,
// the inherent warnings 0x000470xx 0x3FFA00xx; 0 stays 0.
constexpr std::uint32_t IviCStatusOf(std::uint32_t hr)
{
    if (hr == 0) {
        return 0;
    }
    const std::uint32_t code = hr & 0xFFFFu;
    const std::uint32_t base = (hr & 0x80000000u) != 0 ? 0xBFFA0000u : 0x3FFA0000u;
    return base | (code >= 0x7000u ? code - 0x7000u : code);
}

// The library's own statuses and those of the session library, passed on.
// clang-format off
inline constexpr StatusEntry kOwnStatuses[] = {
    {StatusKind::Library, 0, 0x80000000, "KORVANIX_ERROR_COM_FAILURE", "The IVI-COM driver failed with an HRESULT that has no IVI-C status.", {}},
    {StatusKind::Library, 0, 0xBFFA000C, "KORVANIX_ERROR_INVALID_ATTRIBUTE", "Attribute ID not recognized.", {}},
    {StatusKind::Library, 0, 0xBFFA000D, "KORVANIX_ERROR_ATTR_NOT_WRITEABLE", "Attribute is read-only.", {}},
    {StatusKind::Library, 0, 0xBFFA000E, "KORVANIX_ERROR_ATTR_NOT_READABLE", "Attribute is write-only.", {}},
    {StatusKind::Library, 0, 0xBFFA0015, "KORVANIX_ERROR_INVALID_TYPE", "Attribute is of another type than the function.", {}},
    {StatusKind::Session, 0, 0xBFFA3001, "KORVANIX_ERROR_INVALID_SESSION", "The session is not valid.", {}},
    {StatusKind::Session, 0, 0xBFFA3002, "KORVANIX_ERROR_LOCK_NOT_HELD", "The calling thread does not hold the session lock.", {}},
    {StatusKind::Session, 0, 0xBFFA3003, "KORVANIX_ERROR_SESSION_NULL_POINTER", "A null pointer was passed to the session library.", {}},
    {StatusKind::Session, 0, 0xBFFA3004, "KORVANIX_ERROR_OUT_OF_RESOURCES", "The session library is out of resources.", {}},
};
// clang-format on

// Every status: one row per message of the driver's message table, in its
// order, then the library's own.
inline constexpr auto kStatusEntries = [] {
    std::array<StatusEntry, std::size(resources::kMessageRows) + std::size(kOwnStatuses)> rows{};
    std::size_t at = 0;
    for (const resources::MessageRow& message : resources::kMessageRows) {
        rows[at++] = {StatusKind::Mapped, message.hr,    IviCStatusOf(message.hr),
                      message.cName,      message.cText, message.text};
    }
    for (const StatusEntry& own : kOwnStatuses) {
        rows[at++] = own;
    }
    return rows;
}();

// No two rows share a status, and no two mapped rows an HRESULT.
constexpr bool StatusesAreUnique()
{
    for (std::size_t i = 0; i < kStatusEntries.size(); ++i) {
        for (std::size_t j = i + 1; j < kStatusEntries.size(); ++j) {
            const StatusEntry& a = kStatusEntries[i];
            const StatusEntry& b = kStatusEntries[j];
            if (a.status == b.status || a.name == b.name ||
                (a.kind == StatusKind::Mapped && b.kind == StatusKind::Mapped && a.hr == b.hr)) {
                return false;
            }
        }
    }
    return true;
}
static_assert(StatusesAreUnique(), "two rows of the status table share a status, a name or an HRESULT");

// The index of a status name's row; kStatusEntries.size() when none has it.
constexpr std::size_t StatusIndexNamed(std::string_view name)
{
    std::size_t at = 0;
    while (at < kStatusEntries.size() && kStatusEntries[at].name != name) {
        ++at;
    }
    return at;
}
// The row of a status name, or null.
constexpr const StatusEntry* FindStatusNamed(std::string_view name)
{
    const std::size_t at = StatusIndexNamed(name);
    return at < kStatusEntries.size() ? &kStatusEntries[at] : nullptr;
}

// The descriptions the library words itself, without the driver: what
// Korvanix_GetError gives after these failures. Each row: X(name, status
// name, text with %1 and %2 to fill, where the library records it).
// clang-format off
#define KVX_LIBRARY_DESCRIPTIONS(X) \
    X(NegativeCount, "KORVANIX_ERROR_INVALID_VALUE", "Invalid value (%1) for parameter %2.", "Korvanix_CreateArbWaveform (Size) and Korvanix_CreateArbSequence (Length), given a negative count: \"Invalid value (-1) for parameter Size.\"") \
    X(NullParameter, "KORVANIX_ERROR_NULL_POINTER", "Parameter %1 is VI_NULL.", "a function given VI_NULL for a value it writes; the attribute functions name AttributeValue") \
    X(ComNotInitialized, "KORVANIX_ERROR_CANNOT_RECOVER", "Could not initialize COM.", "any function with a session, when COM cannot be initialized on the calling thread") \
    X(TableNotAccessible, "KORVANIX_ERROR_CANNOT_RECOVER", "Could not access global interface table.", "any function with a session, when COM's global interface table cannot be created") \
    X(DriverNotRetrieved, "KORVANIX_ERROR_CANNOT_RECOVER", "Could not retrieve pointer to IVI-COM driver from global interface table.", "any function with a session, when the session's driver cannot be fetched") \
    X(DriverNotKept, "KORVANIX_ERROR_CANNOT_RECOVER", "Could not register IVI-COM driver pointer in global interface table.", "Korvanix_init and Korvanix_InitWithOptions") \
    X(DriverNotRemoved, "KORVANIX_ERROR_CANNOT_RECOVER", "Could not remove IVI-COM driver pointer from global interface table.", "Korvanix_close") \
    X(DriverNotCreated, "KORVANIX_ERROR_COM_FAILURE", "Could not create the IVI-COM driver object (HRESULT %1).", "Korvanix_init, Korvanix_InitWithOptions and the attributes read without a session, when COM cannot create the driver") \
    X(DriverNotRegistered, "KORVANIX_ERROR_COM_FAILURE", "Could not create the IVI-COM driver object (HRESULT %1): the IVI-COM driver is not registered in %2; register it there with regsvr and the driver library (build/platform/regsvr build/com/Korvanix.so), or set KORVANIX_REGISTRY to the registry file it is registered in.", "the same, when the driver is not registered, on Linux; %2 names the registry file read and what chose it") \
    X(DriverNotRegisteredOnWindows, "KORVANIX_ERROR_COM_FAILURE", "Could not create the IVI-COM driver object (HRESULT %1): the IVI-COM driver is not registered; register it with regsvr32 Korvanix.dll.", "the same, on Windows") \
    X(FailureWithoutStatus, "KORVANIX_ERROR_COM_FAILURE", "The IVI-COM driver failed with HRESULT %1.", "a call of the driver that failed with an HRESULT without an IVI-C status and without a description") \
    X(DescribedFailureWithoutStatus, "KORVANIX_ERROR_COM_FAILURE", "%1 (HRESULT %2)", "the same, with the driver's description as %1")
// clang-format on

enum class LibraryDescription {
#define KVX_LIBRARY_DESCRIPTION_NAME(name, status, text, where) name,
    KVX_LIBRARY_DESCRIPTIONS(KVX_LIBRARY_DESCRIPTION_NAME)
#undef KVX_LIBRARY_DESCRIPTION_NAME
};

struct LibraryDescriptionRow {
    std::string_view statusName;
    std::string_view text;
    std::string_view where;
};
inline constexpr LibraryDescriptionRow kLibraryDescriptions[] = {
#define KVX_LIBRARY_DESCRIPTION_ROW(name, status, text, where) {status, text, where},
    KVX_LIBRARY_DESCRIPTIONS(KVX_LIBRARY_DESCRIPTION_ROW)
#undef KVX_LIBRARY_DESCRIPTION_ROW
};

constexpr bool LibraryDescriptionsNameStatuses()
{
    for (const LibraryDescriptionRow& row : kLibraryDescriptions) {
        if (StatusIndexNamed(row.statusName) == kStatusEntries.size()) {
            return false;
        }
    }
    return true;
}
static_assert(LibraryDescriptionsNameStatuses(), "a library description names no status of the table");

constexpr const LibraryDescriptionRow& DescriptionRow(LibraryDescription description)
{
    return kLibraryDescriptions[static_cast<std::size_t>(description)];
}
// The status a library description is recorded with.
constexpr std::uint32_t StatusOf(LibraryDescription description)
{
    return kStatusEntries[StatusIndexNamed(DescriptionRow(description).statusName)].status;
}

}  // namespace kvx::ivic
