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
inline constexpr MessageEntry kMessageTable[] = {
    {1,  (HRESULT)0x00000000, 0, OLESTR("Korvanix: Success.")},
    {2,  (HRESULT)0x80047000, 0, OLESTR("Korvanix: Unrecoverable failure.")},
    {3,  (HRESULT)0x80047001, 0, OLESTR("Korvanix: Instrument error detected.  Use ErrorQuery() to determine error(s).")},
    {4,  (HRESULT)0x80047002, 0, OLESTR("Korvanix: Cannot open file.")},
    {5,  (HRESULT)0x80047003, 0, OLESTR("Korvanix: Error reading file.")},
    {6,  (HRESULT)0x80047004, 0, OLESTR("Korvanix: Error writing file.")},
    {7,  (HRESULT)0x8004700B, 0, OLESTR("Korvanix: The path name is invalid.")},
    {8,  (HRESULT)0x80047010, 0, OLESTR("Korvanix: Invalid value (%1) for method %2, parameter %3.")},
    {9,  (HRESULT)0x80047011, 0, OLESTR("Korvanix: Does not support this class-compliant feature: method %1.")},
    {10, (HRESULT)0x80047012, 0, OLESTR("Korvanix: Does not support this class-compliant feature: property %1.")},
    {11, (HRESULT)0x80047013, 0, OLESTR("Korvanix: Does not support this class-compliant feature: (enumeration) value %1 passed as the value for parameter %2 in method %3.")},
    {12, (HRESULT)0x8004701D, 0, OLESTR("Korvanix: A connection to the instrument has not been established.")},
    {13, (HRESULT)0x80047020, 0, OLESTR("Korvanix: Unknown channel name.")},
    {14, (HRESULT)0x80047023, 0, OLESTR("Korvanix: Too many files are opened.")},
    {15, (HRESULT)0x80047044, 0, OLESTR("Korvanix: A channel name is required.")},
    {16, (HRESULT)0x80047049, 0, OLESTR("Korvanix: The option string is missing an option name.")},
    {17, (HRESULT)0x8004704A, 0, OLESTR("Korvanix: The option string is missing an option value.")},
    {18, (HRESULT)0x8004704B, 0, OLESTR("Korvanix: The %1 name in the option string is unknown.")},
    {19, (HRESULT)0x8004704C, 0, OLESTR("Korvanix: The %1 value in the option string is unknown.")},
    {20, (HRESULT)0x80047056, 0, OLESTR("Korvanix: Could not allocate necessary memory.")},
    {21, (HRESULT)0x80047057, 0, OLESTR("Korvanix: Operation in progress.")},
    {22, (HRESULT)0x80047058, 0, OLESTR("Korvanix: Null pointer passed for method %1, parameter %2.")},
    {23, (HRESULT)0x80047059, 0, OLESTR("Korvanix: Unexpected response from the instrument.")},
    {24, (HRESULT)0x8004705B, 0, OLESTR("Korvanix: File not found.")},
    {25, (HRESULT)0x8004705C, 0, OLESTR("Korvanix: Invalid file format.")},
    {26, (HRESULT)0x8004705D, 0, OLESTR("Korvanix: The instrument status is not available.")},
    {27, (HRESULT)0x8004705E, 0, OLESTR("Korvanix: Instrument ID query failed.")},
    {28, (HRESULT)0x8004705F, 0, OLESTR("Korvanix: Instrument reset failed.")},
    {29, (HRESULT)0x80047060, 0, OLESTR("Korvanix: Unknown resource.")},
    {30, (HRESULT)0x80047061, 0, OLESTR("Korvanix: The driver is already initialized.")},
    {31, (HRESULT)0x80047062, 0, OLESTR("Korvanix: The simulation state cannot be changed.")},
    {32, (HRESULT)0x80047063, 0, OLESTR("Korvanix: The number of levels in the selector is not valid for the %1 repeated capability.")},
    {33, (HRESULT)0x80047064, 0, OLESTR("Korvanix: The range %1 is not valid for the repeated capability %2.")},
    {34, (HRESULT)0x80047065, 0, OLESTR("Korvanix: Unknown name in selector.")},
    {35, (HRESULT)0x80047066, 0, OLESTR("Korvanix: The repeated capability selector is badly-formed.")},
    {36, (HRESULT)0x80047067, 0, OLESTR("Korvanix: Unknown physical repeated capability selector.")},
    {37, (HRESULT)0x00047065, 0, OLESTR("Korvanix: ID Query is not supported by this instrument.")},
    {38, (HRESULT)0x00047066, 0, OLESTR("Korvanix: Reset is not supported by this instrument.")},
    {39, (HRESULT)0x00047067, 0, OLESTR("Korvanix: Self test is not supported by this instrument.")},
    {40, (HRESULT)0x00047068, 0, OLESTR("Korvanix: Error query is not supported by this instrument.")},
    {41, (HRESULT)0x00047069, 0, OLESTR("Korvanix: Firmware revision query is not supported by this instrument.")},
    {42, (HRESULT)0x80044214, 3, OLESTR("Korvanix: I/O error: %1.")},
    {43, (HRESULT)0x80044215, 3, OLESTR("Korvanix: I/O timeout error: %1.")},
    {44, (HRESULT)0x80044216, 3, OLESTR("Korvanix: Instrument model does not support this feature: %1.")},
    {45, (HRESULT)0x80044211, 3, OLESTR("Korvanix: Personality is not active.")},
    {47, (HRESULT)0x80044212, 3, OLESTR("Korvanix: Personality is not installed.")},
    {48, (HRESULT)0x80041001, 3, OLESTR("Korvanix: The trigger source is not set to software trigger.")},
    {49, (HRESULT)0x80042004, 3, OLESTR("Korvanix: No Waveforms Available")},
    {50, (HRESULT)0x80042008, 3, OLESTR("Korvanix: Waveform In Use")},
    {51, (HRESULT)0x80042009, 3, OLESTR("Korvanix: No Sequences Available")},
    {52, (HRESULT)0x8004200D, 3, OLESTR("Korvanix: Sequence In Use")},
};
// clang-format on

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

// The name of the module that holds the table, as the system's "message not
// found" text names it.
inline constexpr const OLECHAR* kMessageModuleName = OLESTR("Korvanix");

}  // namespace kvx::resources
