// The Windows registry calls.
//
// Elsewhere a stand-in keeps the registry in one text file shared by every
// process of the user: the file that the environment variable
// KORVANIX_REGISTRY names, or $HOME/.korvanix/registry.txt when it is unset
// (folders are created as needed). Each call that reads re-reads the file
// when its contents changed; each call that writes re-reads it, applies the
// change and replaces the file atomically (temporary file and rename), all
// under an advisory lock (flock on "<file>.lock") so that concurrent writers
// of other processes don't lose each other's changes. Lines may end in LF or
// CR LF.
//
// The stand-in writes nothing to a file that it cannot write back whole: a
// file with a line it cannot read (reading skips that line, and the values of
// a key line it cannot read; a write answers ERROR_BADDB and the problem names
// the line), and a file without any write permission bit or that the caller
// may not write (ERROR_ACCESS_DENIED, for root too). A file that is replaced
// keeps its permissions.
//
// Keys form a tree under the predefined keys HKEY_CLASSES_ROOT,
// HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and HKEY_USERS (separate trees here).
// Paths are separated by '\'; key and value names compare without regard to
// ASCII case and keep the case they were created with. Subkeys and values
// are enumerated in the order of their lower-case names.
//
// Values have a type and bytes. REG_SZ and REG_EXPAND_SZ text is stored up to
// its first zero with exactly one terminating zero, whatever byte count the
// caller gives; REG_DWORD needs exactly 4 bytes; other types are kept as
// given. REG_EXPAND_SZ is never expanded.
//
// Handles remember the path of their key: a key deleted behind a handle gives
// ERROR_KEY_DELETED. Unknown or closed handles give ERROR_INVALID_HANDLE.
// Access is checked against the rights the handle was opened with:
// KEY_QUERY_VALUE to read values, KEY_SET_VALUE to write or delete them,
// KEY_CREATE_SUB_KEY to create a subkey, KEY_ENUMERATE_SUB_KEYS to enumerate
// subkeys; the predefined keys have every right.
#pragma once

#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/types.h"

#ifndef _WIN32

#include <cstdint>

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
struct FILETIME;
using PFILETIME = FILETIME*;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;

#define HKEY_CLASSES_ROOT ((HKEY)(std::uintptr_t)0x80000000UL)
#define HKEY_CURRENT_USER ((HKEY)(std::uintptr_t)0x80000001UL)
#define HKEY_LOCAL_MACHINE ((HKEY)(std::uintptr_t)0x80000002UL)
#define HKEY_USERS ((HKEY)(std::uintptr_t)0x80000003UL)

// ---- access rights ----------------------------------------------------------
// The standard rights may come from another platform header as well.
#ifndef DELETE
#define DELETE 0x00010000L
#endif
#ifndef READ_CONTROL
#define READ_CONTROL 0x00020000L
#endif
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000L
#endif
#ifndef STANDARD_RIGHTS_READ
#define STANDARD_RIGHTS_READ READ_CONTROL
#endif
#ifndef STANDARD_RIGHTS_WRITE
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#endif
#ifndef STANDARD_RIGHTS_ALL
#define STANDARD_RIGHTS_ALL 0x001F0000L
#endif
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ ((STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & (~SYNCHRONIZE))
#define KEY_WRITE ((STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & (~SYNCHRONIZE))
#define KEY_EXECUTE ((KEY_READ) & (~SYNCHRONIZE))
#define KEY_ALL_ACCESS \
    ((STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS | \
      KEY_NOTIFY | KEY_CREATE_LINK) & \
     (~SYNCHRONIZE))

// ---- value types ------------------------------------------------------------
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

// ---- options and dispositions -----------------------------------------------
#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L  // kept like a non-volatile key here
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

// ---- results besides those of types.h -----------------------------------------
#ifndef ERROR_WRITE_FAULT
#define ERROR_WRITE_FAULT 29L
#endif
#ifndef ERROR_BAD_PATHNAME
#define ERROR_BAD_PATHNAME 161L
#endif
#ifndef ERROR_BADDB
#define ERROR_BADDB 1009L
#endif
#ifndef ERROR_KEY_DELETED
#define ERROR_KEY_DELETED 1018L
#endif
#ifndef ERROR_UNSUPPORTED_TYPE
#define ERROR_UNSUPPORTED_TYPE 1630L
#endif

// Opens hKey\lpSubKey (null or empty: a new handle to hKey's key itself).
// ERROR_FILE_NOT_FOUND when the key is missing.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// Opens hKey\lpSubKey, creating it and any missing key on the way; the
// disposition tells REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. lpClass
// and lpSecurityAttributes are ignored.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                        const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition);
// A null or empty value name is the key's default value (ERROR_FILE_NOT_FOUND
// until it is set). *lpcbData is in bytes and includes the terminator of
// strings. A null lpData asks for the size only; a buffer that is too small
// gives ERROR_MORE_DATA with the size needed in *lpcbData.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// Deletes hKey\lpSubKey with its values; ERROR_ACCESS_DENIED while the key has
// subkeys and for the predefined keys themselves.
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// Deletes hKey\lpSubKey with everything below it; a null lpSubKey deletes the
// subkeys and values of hKey but keeps hKey's key.
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
// The subkey name at dwIndex; *lpcchName holds the buffer size in characters
// with the terminator on entry and the name's length without it on success.
// ERROR_MORE_DATA for a buffer that is too small, ERROR_NO_MORE_ITEMS past the
// last subkey. lpftLastWriteTime is not written (no times are kept).
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
// The value at dwIndex: name as for RegEnumKeyExW (the default value has the
// empty name), type and data as for RegQueryValueExW.
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// Closing a predefined key does nothing and succeeds.
LSTATUS RegCloseKey(HKEY hKey);

// In-process control of the stand-in.
namespace kvx::registry {

// Switches to the registry kept in `path` (the folder is created at the first
// write). Open handles stay valid and now refer to the same paths there.
void UseFile(const std::string& path);
// The file in use.
std::string FilePath();
// The file in use with what chose it: "the registry file <path> named by
// KORVANIX_REGISTRY", "the registry file <path> (the default, as
// KORVANIX_REGISTRY is not set)", or for a file the program chose "the
// registry file <path>".
std::string FileDescription();
// Empties the registry in the file in use.
LONG Reset();
// The number of handles opened and not yet closed in this process.
size_t OpenHandleCount();

}  // namespace kvx::registry

#endif  // _WIN32

namespace kvx::registry {

// Reads the string value `valueName` (null: the default value) of
// key\subKey. ERROR_FILE_NOT_FOUND when the key or value is missing,
// ERROR_UNSUPPORTED_TYPE when the value is not a REG_SZ or REG_EXPAND_SZ.
LONG QueryString(HKEY key, const OLECHAR* subKey, const OLECHAR* valueName, WString* value);
// Creates key\subKey where needed and sets its REG_SZ value `valueName`
// (null: the default value).
LONG SetString(HKEY key, const OLECHAR* subKey, const OLECHAR* valueName, WStringView value);
// The names of the subkeys of key\subKey, in the order they enumerate.
// ERROR_FILE_NOT_FOUND when the key is missing.
LONG SubKeyNames(HKEY key, const OLECHAR* subKey, std::vector<WString>* names);
// Deletes key\subKey with everything below it; a key that is already missing
// counts as deleted.
LONG DeleteTree(HKEY key, const OLECHAR* subKey);

// Why the latest registry call of this thread that read or wrote the
// registry's file failed on the file, as a clause to follow a colon: "the
// registry file <path> named by KORVANIX_REGISTRY is a directory". Empty when
// that call did not fail on the file, and always on Windows.
std::string FileProblem();
// Why the first registry call of this thread that failed on the file failed
// (later calls, failed or not, keep it), with the key it was writing:
// "the registry file <path> cannot be written: Permission denied, writing
// the key HKEY_CLASSES_ROOT\CLSID\{...}". Empty when no call failed on the
// file, and always on Windows.
std::string FirstFileFailure();

}  // namespace kvx::registry
