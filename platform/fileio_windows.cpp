// Files and paths on Windows (fileio.cpp holds what every system shares).
#ifdef _WIN32
#include "platform/fileio.h"

#include <utility>

namespace kvx::fileio {
namespace {

// Wraps the Win32 path queries and a file handle opened for writing, and reports File failures as
// HRESULTs. Questions about existing paths go through Attributes, and calls that produce a path go
// through AskPath. A File is closed while its handle_ is null: CreateAlways fills it, while Write,
// Flush and Size refuse to work without it. Moving a File passes the handle on and leaves the
// source closed.
HRESULT LastError() { return HRESULT_FROM_WIN32(GetLastError()); }

DWORD Attributes(WStringView path)
{
    // The view need not end in a terminator, so a WString copy supplies one; the temporary lives
    // until the call returns. An empty path gets the same answer as a missing one.
    return path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(WString(path).c_str());
}

// Asks for a path into a growing buffer: `call(size, buffer)` answers the
// length written, or the size needed when the buffer is too small (0: failed).
template <typename Call>
WString AskPath(Call call)
{
    WString buffer(MAX_PATH, OLESTR('\0'));
    for (;;) {
        const DWORD length = call(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) {
            return {};
        }
        // A length that fits excludes the terminator, while a needed size includes it, so only a
        // strictly smaller value means success. For a 300-character path the first call, with 260,
        // answers 301; the second, with 301, answers 300, and the buffer is cut to that. Looping
        // covers a current folder that grows between two calls.
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length);
    }
}

}  // namespace

WString CurrentDirectory()
{
    return AskPath([](DWORD size, LPWSTR buffer) { return GetCurrentDirectoryW(size, buffer); });
}

bool IsAbsolutePath(WStringView path)
{
    if (!path.empty() && IsSeparator(path.front())) {
        return true;
    }
    // The size test comes first so that the indexing stays in range. "C:temp" is not absolute,
    // because its third character is no separator and its meaning depends on the drive's current
    // folder.
    const bool drive = path.size() >= 3 && path[1] == OLESTR(':') && IsSeparator(path[2]);
    return drive &&
           ((path[0] >= OLESTR('A') && path[0] <= OLESTR('Z')) || (path[0] >= OLESTR('a') && path[0] <= OLESTR('z')));
}

WString FullPath(WStringView path)
{
    const WString text(path);
    return AskPath([&text](DWORD size, LPWSTR buffer) {
        return GetFullPathNameW(text.c_str(), size, buffer, nullptr);
    });
}

bool FolderExists(WStringView path)
{
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FileExists(WStringView path)
{
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string NativePath(WStringView path) { return ToNarrow(path); }

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

File& File::operator=(File&& other) noexcept
{
    // Without this test, moving a File onto itself would close its handle and leave it empty.
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

HRESULT File::CreateAlways(WStringView path)
{
    if (IsOpen()) {
        return E_UNEXPECTED;
    }
    if (path.empty()) {
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    }
    // Another writer's share mode refuses the open before anything is
    // emptied: only FILE_SHARE_READ is granted to others.
    const HANDLE handle = CreateFileW(WString(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null; returning here keeps that
    // value out of handle_, where any non-null value counts as open.
    if (handle == INVALID_HANDLE_VALUE) {
        return LastError();
    }
    File opened;
    opened.handle_ = handle;
    // A device name ("NUL", "COM1") opens too; it is not a file.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    }
    *this = std::move(opened);
    return S_OK;
}

HRESULT File::Write(std::string_view bytes)
{
    if (!IsOpen()) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    }
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit length, so large input goes out in pieces of at most 1 GiB: 2.5
        // GiB needs at least three calls.
        const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr)) {
            return LastError();
        }
        // A successful call that wrote nothing would otherwise repeat forever. A partial write is
        // fine: the loop goes on with the remaining bytes. After a failure, the bytes already
        // written stay in the file.
        if (written == 0) {
            return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
        }
        bytes.remove_prefix(written);
    }
    return S_OK;
}

HRESULT File::Flush()
{
    if (!IsOpen()) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    }
    return FlushFileBuffers(handle_) ? S_OK : LastError();
}

HRESULT File::Size(std::int64_t* size) const
{
    if (!size) {
        return E_POINTER;
    }
    *size = 0;
    if (!IsOpen()) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    }
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(handle_, &length)) {
        return LastError();
    }
    *size = length.QuadPart;
    return S_OK;
}

void File::Close()
{
    if (handle_) {
        CloseHandle(handle_);
        handle_ = nullptr;
    }
}

}  // namespace kvx::fileio

#endif  // _WIN32
