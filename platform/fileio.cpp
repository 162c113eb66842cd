// Files and paths: what every system shares, and POSIX systems
// (fileio_windows.cpp holds the Windows side).
#include "platform/fileio.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kvx::fileio {

#ifndef _WIN32
namespace {

struct Win32Text {
    LONG code;
    const char* text;
};

// Windows' texts of the codes that the file functions give elsewhere than on
// Windows (HResultFromErrno and the refusals of File).
constexpr Win32Text kWin32Texts[] = {
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_BUSY, "The requested resource is in use."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_CANT_RESOLVE_FILENAME, "The name of the file cannot be resolved by the system."},
};

}  // namespace
#endif

bool IsBareFileName(WStringView path)
{
    for (const OLECHAR c : path) {
        if (IsSeparator(c)) {
            return false;
        }
    }
    return true;
}

bool HasExtension(WStringView path)
{
    for (size_t i = path.size(); i > 0; --i) {
        const OLECHAR c = path[i - 1];
        if (IsSeparator(c)) {
            return false;
        }
        if (c == OLESTR('.')) {
            return true;
        }
    }
    return false;
}

WString CombinePath(WStringView folder, WStringView name)
{
    if (folder.empty() || IsAbsolutePath(name)) {
        return WString(name);
    }
    WString combined(folder);
    if (!IsSeparator(combined.back())) {
        combined += kSeparator;
    }
    combined += name;
    return combined;
}

namespace {

// The system's own text of a failure, without its line end; empty when it
// has none.
WString SystemText(HRESULT hr)
{
#ifdef _WIN32
    const DWORD code = HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<DWORD>(hr);
    OLECHAR text[512];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        text, static_cast<DWORD>(std::size(text)), nullptr);
    return WString(TrimBlanks(WStringView(text, length)));
#else
    for (const Win32Text& w : kWin32Texts) {
        if (hr == HRESULT_FROM_WIN32(w.code)) {
            return ToWide(w.text);
        }
    }
    return {};
#endif
}

}  // namespace

WString FailureText(HRESULT hr)
{
    WString text = SystemText(hr);
    if (text.empty()) {
        char named[32];
        std::snprintf(named, sizeof named, "HRESULT 0x%08X", static_cast<unsigned>(hr));
        text = ToWide(named);
    }
    return text;
}

}  // namespace kvx::fileio

#ifndef _WIN32

namespace kvx::fileio {
namespace {

struct ErrnoMapping {
    int error;
    LONG win32;
};

// System error numbers and the Windows codes that CreateFile, WriteFile and
// FlushFileBuffers give for the same situations.
constexpr ErrnoMapping kErrnoMappings[] = {
    {ENOENT, ERROR_PATH_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {ENXIO, ERROR_ACCESS_DENIED},
    {ENODEV, ERROR_ACCESS_DENIED},
    {EWOULDBLOCK, ERROR_SHARING_VIOLATION},
    {EAGAIN, ERROR_SHARING_VIOLATION},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EBUSY, ERROR_BUSY},
    {EEXIST, ERROR_FILE_EXISTS},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {EFBIG, ERROR_DISK_FULL},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EBADF, ERROR_INVALID_HANDLE},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EIO, ERROR_WRITE_FAULT},
    {ENOTSUP, ERROR_NOT_SUPPORTED},
};

bool StatPath(WStringView path, struct stat* info)
{
    if (path.empty()) {
        return false;
    }
    const std::string native = NativePath(path);
    return ::stat(native.c_str(), info) == 0;
}

}  // namespace

WString CurrentDirectory()
{
    std::vector<char> buffer(256);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) {
            return ToWide(buffer.data());
        }
        if (errno != ERANGE || buffer.size() >= (1u << 20)) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool IsAbsolutePath(WStringView path) { return !path.empty() && IsSeparator(path.front()); }

WString FullPath(WStringView path)
{
    const WString absolute = IsAbsolutePath(path) ? WString(path) : CombinePath(CurrentDirectory(), path);
    return ToWide(std::filesystem::path(NativePath(absolute)).lexically_normal().string());
}

bool FolderExists(WStringView path)
{
    struct stat info {};
    return StatPath(path, &info) && S_ISDIR(info.st_mode);
}

bool FileExists(WStringView path)
{
    struct stat info {};
    return StatPath(path, &info) && !S_ISDIR(info.st_mode);
}

std::string NativePath(WStringView path) { return ToNarrow(path); }

LONG Win32ErrorFromErrno(int error)
{
    for (const ErrnoMapping& m : kErrnoMappings) {
        if (m.error == error) {
            return m.win32;
        }
    }
    return ERROR_GEN_FAILURE;
}

HRESULT HResultFromErrno(int error) { return HRESULT_FROM_WIN32(Win32ErrorFromErrno(error)); }


File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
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
    const std::string native = NativePath(path);
    // Something that exists and is not a regular file is not opened at all:
    // opening a FIFO or a device can block or have effects of its own.
    struct stat info {};
    if (::stat(native.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    }
    // Not truncated on open: the file may belong to another writer, which is
    // only known once the lock below is tried. O_NONBLOCK keeps a FIFO put in
    // place after the check above from blocking the open.
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        return HResultFromErrno(errno);
    }
    File opened;
    opened.fd_ = fd;
    if (::fstat(fd, &info) != 0) {
        return HResultFromErrno(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    }
    // The lock belongs to this open file description: every other File, in
    // this process or another, fails to take it while this one is open.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return HResultFromErrno(errno);
    }
    if (::ftruncate(fd, 0) != 0) {
        return HResultFromErrno(errno);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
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
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return HResultFromErrno(errno);
        }
        if (written == 0) {
            return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return S_OK;
}

HRESULT File::Flush()
{
    if (!IsOpen()) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    }
    return ::fsync(fd_) == 0 ? S_OK : HResultFromErrno(errno);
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
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        return HResultFromErrno(errno);
    }
    *size = static_cast<std::int64_t>(info.st_size);
    return S_OK;
}

void File::Close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace kvx::fileio

#endif  // _WIN32
