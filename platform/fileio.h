// Files and paths.
//
// Paths are OLECHAR text; elsewhere than on Windows they are handed to the
// system as UTF-8. The native separator is '/' ('\' on Windows), but both '/'
// and '\' count as separators when a path is taken apart (bare file name,
// extension of the last component, absolute path), so that names written the
// Windows way are understood. A name such as "C:\t\x" has no root elsewhere
// than on Windows and is relative there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "platform/types.h"

// Windows error codes besides those of types.h that file failures map to.
#ifndef ERROR_TOO_MANY_OPEN_FILES
#define ERROR_TOO_MANY_OPEN_FILES 4L
#endif
#ifndef ERROR_WRITE_FAULT
#define ERROR_WRITE_FAULT 29L
#endif
#ifndef ERROR_READ_FAULT
#define ERROR_READ_FAULT 30L
#endif
#ifndef ERROR_GEN_FAILURE
#define ERROR_GEN_FAILURE 31L
#endif
#ifndef ERROR_NOT_SUPPORTED
#define ERROR_NOT_SUPPORTED 50L
#endif
#ifndef ERROR_FILE_EXISTS
#define ERROR_FILE_EXISTS 80L
#endif
#ifndef ERROR_DISK_FULL
#define ERROR_DISK_FULL 112L
#endif
#ifndef ERROR_BUSY
#define ERROR_BUSY 170L
#endif
#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206L
#endif
#ifndef ERROR_CANT_RESOLVE_FILENAME
#define ERROR_CANT_RESOLVE_FILENAME 1921L
#endif

namespace kvx::fileio {

#ifdef _WIN32
inline constexpr OLECHAR kSeparator = OLESTR('\\');
#else
inline constexpr OLECHAR kSeparator = OLESTR('/');
#endif

// '/' or '\'.
constexpr bool IsSeparator(OLECHAR c) { return c == OLESTR('/') || c == OLESTR('\\'); }

// The process's current directory; empty when it cannot be read.
WString CurrentDirectory();

// Starts with a separator (on Windows also a drive letter, ':' and a
// separator).
bool IsAbsolutePath(WStringView path);
// Holds no separator at all (no folder part).
bool IsBareFileName(WStringView path);
// The last path component contains a '.'.
bool HasExtension(WStringView path);
// `name` when it is absolute or `folder` is empty; else `folder`, a '/'
// unless `folder` already ends with a separator, and `name`.
WString CombinePath(WStringView folder, WStringView name);
// The full path of `path`: taken from the current folder when relative, with
// "." and ".." components resolved and repeated separators dropped (without
// looking at the file system).
WString FullPath(WStringView path);

// The path exists and is a folder.
bool FolderExists(WStringView path);
// The path exists and is not a folder.
bool FileExists(WStringView path);

// The path as the system takes it (UTF-8).
std::string NativePath(WStringView path);

// The system's text for a failure that the functions here answer, without
// its line end: "The system cannot find the path specified." for a missing
// folder. Elsewhere than on Windows it is Windows' text for the codes that
// these functions give. A failure the system has no text for is named by
// its HRESULT: "HRESULT 0x8000FFFF".
WString FailureText(HRESULT hr);

#ifndef _WIN32
// The Windows error code for a system error number (ERROR_GEN_FAILURE for
// numbers without a closer counterpart), and its HRESULT_FROM_WIN32.
LONG Win32ErrorFromErrno(int error);
HRESULT HResultFromErrno(int error);
#endif

// A file opened for writing; closed with the object. Not copyable.
class File {
public:
    File() = default;
    ~File() { Close(); }
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Creates the file at `path`, or empties an existing one, for writing,
    // sharing it for reading only, as Windows' CreateFile does with
    // CREATE_ALWAYS and FILE_SHARE_READ:
    // - while another File (of this or any process) holds the same file, the
    //   call fails with HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) and the
    //   file's contents are left alone;
    // - a path naming anything but a regular file (a folder, a FIFO, a
    //   device) is refused at once with HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    // - other failures give HResultFromErrno of the system's error (a missing
    //   folder: ERROR_PATH_NOT_FOUND).
    // E_UNEXPECTED while this object already holds a file.
    HRESULT CreateAlways(WStringView path);

    bool IsOpen() const
    {
#ifdef _WIN32
        return handle_ != nullptr;
#else
        return fd_ >= 0;
#endif
    }

    // Writes all of `bytes` at the end of what was written so far.
    HRESULT Write(std::string_view bytes);
    // Commits the written data to the storage device.
    HRESULT Flush();
    // The file's current size in bytes.
    HRESULT Size(std::int64_t* size) const;
    // Closes the file (nothing when none is open).
    void Close();

private:
#ifdef _WIN32
    void* handle_ = nullptr;  // the file's HANDLE; null when none is open
#else
    int fd_ = -1;
#endif
};

}  // namespace kvx::fileio
