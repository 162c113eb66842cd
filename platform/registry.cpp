// Registry calls; elsewhere than Windows a file-backed stand-in (registry.h).
#include "platform/registry.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "platform/owners.h"

#ifndef _WIN32

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_set>

namespace {

// ---- the tree -----------------------------------------------------------------

struct Value {
    kvx::WString name;  // as first written
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct Key {
    kvx::WString name;                                     // as created
    std::map<kvx::WString, std::unique_ptr<Key>> subkeys;  // by lower-case name
    std::map<kvx::WString, Value> values;                  // by lower-case name
};

// The predefined keys: handle value and name (also the name in the file).
struct RootKey {
    std::uintptr_t handle;
    const OLECHAR* name;
};

constexpr RootKey kRoots[] = {
    {0x80000000UL, OLESTR("HKEY_CLASSES_ROOT")},
    {0x80000001UL, OLESTR("HKEY_CURRENT_USER")},
    {0x80000002UL, OLESTR("HKEY_LOCAL_MACHINE")},
    {0x80000003UL, OLESTR("HKEY_USERS")},
};
constexpr size_t kRootCount = sizeof(kRoots) / sizeof(kRoots[0]);

constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;
constexpr REGSAM kAllRights = 0xFFFFFFFFu;

// An open key: the path of its key (lower-case names below a root).
struct Handle {
    size_t root = 0;
    std::vector<kvx::WString> path;
    REGSAM access = 0;
};

// ---- the file format --------------------------------------------------------
//
//   korvanix-registry 1
//   K <TAB> root <TAB> name <TAB> name ...      a key (each key on its own line)
//   V <TAB> name <TAB> type <TAB> payload        a value of the key above
//
// Payload: text for REG_SZ and REG_EXPAND_SZ (without its terminator; a zero
// inside the text is written as \u0000 like other control characters), the
// decimal number for REG_DWORD, hex digits for anything else. Text fields are
// UTF-8 with the escapes \\ \t \n \r and \uXXXX (other control characters and
// unpaired surrogates), so any UTF-16 text comes back as it was written.

constexpr std::string_view kHeader = "korvanix-registry 1";

bool IsHighSurrogate(OLECHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(OLECHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

void AppendEscaped(std::string& out, kvx::WStringView text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    size_t runStart = 0;
    auto flush = [&](size_t end) {
        if (end > runStart) {
            out += kvx::ToNarrow(text.substr(runStart, end - runStart));
        }
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const OLECHAR c = text[i];
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            ++i;  // a valid pair stays in the run
            continue;
        }
        const bool special = c == OLESTR('\\') || c < 0x20 || c == 0x7F || IsHighSurrogate(c) || IsLowSurrogate(c);
        if (!special) {
            continue;
        }
        flush(i);
        runStart = i + 1;
        switch (c) {
        case OLESTR('\\'):
            out += "\\\\";
            break;
        case OLESTR('\t'):
            out += "\\t";
            break;
        case OLESTR('\n'):
            out += "\\n";
            break;
        case OLESTR('\r'):
            out += "\\r";
            break;
        default:
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) {
                out += kHex[(c >> shift) & 0xF];
            }
            break;
        }
    }
    flush(text.size());
}

bool Unescape(std::string_view field, kvx::WString* out)
{
    out->clear();
    std::string pending;
    auto flush = [&]() {
        *out += kvx::ToWide(pending);
        pending.clear();
    };
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            pending += field[i];
            continue;
        }
        flush();
        if (++i >= field.size()) {
            return false;
        }
        switch (field[i]) {
        case '\\':
            *out += OLESTR('\\');
            break;
        case 't':
            *out += OLESTR('\t');
            break;
        case 'n':
            *out += OLESTR('\n');
            break;
        case 'r':
            *out += OLESTR('\r');
            break;
        case 'u': {
            if (i + 4 >= field.size()) {
                return false;
            }
            unsigned unit = 0;
            for (int k = 1; k <= 4; ++k) {
                const int digit = kvx::HexDigitValue(field[i + k]);
                if (digit < 0) {
                    return false;
                }
                unit = unit * 16 + static_cast<unsigned>(digit);
            }
            *out += static_cast<OLECHAR>(unit);
            i += 4;
            break;
        }
        default:
            return false;
        }
    }
    flush();
    return true;
}

std::vector<std::string_view> SplitFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

bool ParseUnsigned(std::string_view text, unsigned long long limit, unsigned long long* number)
{
    if (text.empty() || text.size() > 20) {
        return false;
    }
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > limit) {
            return false;
        }
    }
    *number = value;
    return true;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// The bytes of text with one terminating zero.
std::vector<BYTE> StringBytes(kvx::WStringView text)
{
    std::vector<BYTE> bytes((text.size() + 1) * sizeof(OLECHAR), 0);
    if (!text.empty()) {
        std::memcpy(bytes.data(), text.data(), text.size() * sizeof(OLECHAR));
    }
    return bytes;
}

// The whole text of a stored string value: every unit but its terminator,
// zeros inside the text included (a value read from a file may hold them).
kvx::WString StoredText(const std::vector<BYTE>& data)
{
    kvx::WString text(data.size() / sizeof(OLECHAR), OLESTR('\0'));
    if (!text.empty()) {
        std::memcpy(text.data(), data.data(), text.size() * sizeof(OLECHAR));
    }
    if (!text.empty() && text.back() == OLESTR('\0')) {
        text.pop_back();
    }
    return text;
}

// The text of string-value bytes up to the first zero.
kvx::WString StringOf(const BYTE* data, size_t bytes)
{
    kvx::WString text(bytes / sizeof(OLECHAR), OLESTR('\0'));
    if (!text.empty()) {
        std::memcpy(text.data(), data, text.size() * sizeof(OLECHAR));
    }
    const size_t zero = text.find(OLESTR('\0'));
    if (zero != kvx::WString::npos) {
        text.resize(zero);
    }
    return text;
}

void AppendValue(std::string& out, const Value& value)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += "V\t";
    AppendEscaped(out, value.name);
    out += '\t';
    out += std::to_string(value.type);
    out += '\t';
    if (IsStringType(value.type)) {
        AppendEscaped(out, StoredText(value.data));
    } else if (value.type == REG_DWORD && value.data.size() == sizeof(DWORD)) {
        DWORD number = 0;
        std::memcpy(&number, value.data.data(), sizeof(number));
        out += std::to_string(number);
    } else {
        for (BYTE b : value.data) {
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    out += '\n';
}

void AppendKey(std::string& out, std::string& pathText, const Key& key)
{
    out += "K\t";
    out += pathText;
    out += '\n';
    for (const auto& entry : key.values) {
        AppendValue(out, entry.second);
    }
    for (const auto& entry : key.subkeys) {
        const size_t length = pathText.size();
        pathText += '\t';
        AppendEscaped(pathText, entry.second->name);
        AppendKey(out, pathText, *entry.second);
        pathText.resize(length);
    }
}

std::string Serialize(const Key (&roots)[kRootCount])
{
    std::string out(kHeader);
    out += '\n';
    for (size_t r = 0; r < kRootCount; ++r) {
        std::string pathText = kvx::ToNarrow(kRoots[r].name);
        AppendKey(out, pathText, roots[r]);
    }
    return out;
}

// Why a line cannot be read.
constexpr const char* kBadEscape = "a text with an unknown escape";
constexpr const char* kBadFieldCount = "a value line without its four fields";
constexpr const char* kBadType = "a value type that is not a number";
constexpr const char* kBadDword = "a DWORD that is not a number";
constexpr const char* kBadHex = "binary data that is not pairs of hex digits";

// Reads a value line; null, or why it cannot be read.
const char* ParseValue(const std::vector<std::string_view>& fields, Value* value)
{
    unsigned long long type = 0;
    if (fields.size() != 4) {
        return kBadFieldCount;
    }
    if (!Unescape(fields[1], &value->name)) {
        return kBadEscape;
    }
    if (!ParseUnsigned(fields[2], 0xFFFFFFFFu, &type)) {
        return kBadType;
    }
    value->type = static_cast<DWORD>(type);
    const std::string_view payload = fields[3];
    if (IsStringType(value->type)) {
        kvx::WString text;
        if (!Unescape(payload, &text)) {
            return kBadEscape;
        }
        value->data = StringBytes(text);
        return nullptr;
    }
    if (value->type == REG_DWORD) {
        unsigned long long number = 0;
        if (!ParseUnsigned(payload, 0xFFFFFFFFu, &number)) {
            return kBadDword;
        }
        const DWORD dword = static_cast<DWORD>(number);
        value->data.resize(sizeof(dword));
        std::memcpy(value->data.data(), &dword, sizeof(dword));
        return nullptr;
    }
    if (payload.size() % 2 != 0) {
        return kBadHex;
    }
    value->data.clear();
    for (size_t i = 0; i < payload.size(); i += 2) {
        const int high = kvx::HexDigitValue(payload[i]);
        const int low = kvx::HexDigitValue(payload[i + 1]);
        if (high < 0 || low < 0) {
            return kBadHex;
        }
        value->data.push_back(static_cast<BYTE>(high * 16 + low));
    }
    return nullptr;
}

// The first line of a registry file that could not be read.
struct UnreadableLine {
    size_t number = 0;  // 1 for the first line; 0: every line was read
    const char* why = nullptr;
};

// The line without the end of line (LF or CR LF) at `start`, and the start of the next (npos after the last).
std::string_view LineAt(std::string_view text, size_t start, size_t* next)
{
    const size_t end = text.find('\n', start);
    *next = end == std::string_view::npos ? end : end + 1;
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// Reads a key line into the tree; null, or why it cannot be read.
const char* ParseKey(const std::vector<std::string_view>& fields, Key (&roots)[kRootCount], Key** current)
{
    *current = nullptr;
    kvx::WString name;
    if (fields.size() < 2) {
        return "a key line without a key";
    }
    if (!Unescape(fields[1], &name)) {
        return kBadEscape;
    }
    for (size_t r = 0; r < kRootCount; ++r) {
        if (kvx::EqualsNoCase(name, kRoots[r].name)) {
            *current = &roots[r];
        }
    }
    if (!*current) {
        return "a key under no predefined key";
    }
    for (size_t i = 2; i < fields.size(); ++i) {
        const bool read = Unescape(fields[i], &name);
        if (!read || name.empty()) {
            *current = nullptr;
            return read ? "a key with an empty name" : kBadEscape;
        }
        std::unique_ptr<Key>& child = (*current)->subkeys[kvx::ToLower(name)];
        if (!child) {
            child = std::make_unique<Key>();
            child->name = name;
        }
        *current = child.get();
    }
    return nullptr;
}

// Fills roots from text (lines end in LF or CR LF); false when the text is
// not a registry file. A line that can't be read is skipped (the values
// after an unreadable key too); *unreadable tells the first.
bool Parse(std::string_view text, Key (&roots)[kRootCount], UnreadableLine* unreadable)
{
    for (Key& root : roots) {
        root.subkeys.clear();
        root.values.clear();
    }
    *unreadable = UnreadableLine{};
    if (text.empty()) {
        return true;
    }
    size_t next = 0;
    if (LineAt(text, 0, &next) != kHeader) {
        return false;
    }
    Key* current = nullptr;
    bool inUnreadableKey = false;
    for (size_t number = 2; next != std::string_view::npos; ++number) {
        const std::string_view line = LineAt(text, next, &next);
        if (line.empty()) {
            continue;
        }
        const std::vector<std::string_view> fields = SplitFields(line);
        const char* why = nullptr;
        if (fields[0] == "K") {
            why = ParseKey(fields, roots, &current);
            inUnreadableKey = why != nullptr;
        } else if (fields[0] == "V" && current) {
            Value value;
            why = ParseValue(fields, &value);
            if (!why) {
                current->values[kvx::ToLower(value.name)] = std::move(value);
            }
        } else if (!inUnreadableKey) {
            why = fields[0] == "V" ? "a value before any key" : "a line that is neither a key nor a value";
        }
        if (why && unreadable->number == 0) {
            *unreadable = UnreadableLine{number, why};
        }
    }
    return true;
}

// ---- the file -----------------------------------------------------------------

// The system error of the latest failed file operation of this thread.
thread_local int tFileErrno = 0;
// Why the latest registry call of this thread failed on the file; "" when it did not.
thread_local std::string tFileProblem;
// Why the first registry call of this thread that failed on the file failed, with the key it wrote.
thread_local std::string tFirstFileFailure;

LONG ErrorFromErrno(int error)
{
    tFileErrno = error;
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_WRITE_FAULT;
    }
}

// The whole file; empty when it does not exist.
LONG ReadWholeFile(const std::string& path, std::string* text)
{
    text->clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        tFileErrno = errno;
        return errno == ENOENT || errno == ENOTDIR ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    }
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            tFileErrno = errno;
            ::close(fd);
            return ERROR_ACCESS_DENIED;
        }
        if (got == 0) {
            break;
        }
        text->append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return ERROR_SUCCESS;
}

LONG EnsureFolderOf(const std::string& path)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) {
        return ERROR_SUCCESS;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return error ? ErrorFromErrno(error.value()) : ERROR_SUCCESS;
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

// The file that writes to `path` go to: `path` itself, or when it is a
// symbolic link the file at the end of its chain of links (which need not
// exist yet), so that the link stays a link. ERROR_SUCCESS, or the failure
// to read a link (a chain that does not end: ELOOP).
LONG WriteTarget(const std::string& path, std::string* target)
{
    constexpr int kMaxLinks = 40;  // as the system follows them
    std::string at = path;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            *target = std::move(at);
            return ERROR_SUCCESS;
        }
        std::vector<char> buffer(256);
        ssize_t length = 0;
        while ((length = ::readlink(at.c_str(), buffer.data(), buffer.size())) >= 0 &&
               static_cast<size_t>(length) == buffer.size()) {
            buffer.resize(buffer.size() * 2);  // the link's text may be longer
        }
        if (length < 0) {
            return ErrorFromErrno(errno);
        }
        const std::filesystem::path link(std::string(buffer.data(), static_cast<size_t>(length)));
        at = (link.is_absolute() ? link : std::filesystem::path(at).parent_path() / link).string();
    }
    return ErrorFromErrno(ELOOP);
}

// Replaces the file by text: a temporary file beside it with the file's
// permissions, then a rename. A file that nobody may write (no write
// permission bit set, which holds for root too) or that the caller may not
// write stays as it is: ERROR_ACCESS_DENIED.
LONG ReplaceFile(const std::string& path, const std::string& text)
{
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists && ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0)) {
        return ErrorFromErrno(EACCES);
    }
    const std::string temporary = path + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return ErrorFromErrno(errno);
    }
    const bool written = WriteAll(fd, text) && (!exists || ::fchmod(fd, existing.st_mode & 07777) == 0) &&
                         ::fsync(fd) == 0;
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        ::unlink(temporary.c_str());
        return ErrorFromErrno(written ? errno : writeError);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(temporary.c_str());
        return ErrorFromErrno(renameError);
    }
    return ERROR_SUCCESS;
}

// The advisory lock that serialises writers of all processes.
class FileLock {
public:
    explicit FileLock(const std::string& path)
    {
        result_ = EnsureFolderOf(path);
        if (result_ != ERROR_SUCCESS) {
            return;
        }
        fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            result_ = ErrorFromErrno(errno);
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                result_ = ErrorFromErrno(errno);
                return;
            }
        }
    }
    ~FileLock()
    {
        if (fd_ >= 0) {
            ::close(fd_);  // releases the lock
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    LONG result() const { return result_; }

private:
    int fd_ = -1;
    LONG result_ = ERROR_SUCCESS;
};

constexpr const char* kRegistryVariable = "KORVANIX_REGISTRY";

// Where the file in use came from.
enum class PathSource { Variable, Home, Program };

std::string DefaultPath(PathSource* source)
{
    const char* configured = std::getenv(kRegistryVariable);
    *source = configured && *configured ? PathSource::Variable : PathSource::Home;
    if (*source == PathSource::Variable) {
        return configured;
    }
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* user = ::getpwuid(::getuid());
        home = user && user->pw_dir ? user->pw_dir : ".";
    }
    return std::string(home).append("/.korvanix/registry.txt");
}

// ---- the process's view ---------------------------------------------------------

class Registry {
public:
    std::mutex mutex;

    // Re-reads the file when its text changed.
    LONG Refresh()
    {
        tFileProblem.clear();
        std::string text;
        const LONG result = ReadWholeFile(Path(), &text);
        if (result != ERROR_SUCCESS) {
            return Problem(result, tFileErrno == EISDIR ? "is a directory" : "cannot be read: " + SystemText());
        }
        if (loaded_ && text == text_) {
            return ERROR_SUCCESS;
        }
        loaded_ = false;
        if (!Parse(text, roots_, &unreadable_)) {
            return Problem(ERROR_BADDB, "is not a registry file");
        }
        text_ = std::move(text);
        loaded_ = true;
        return ERROR_SUCCESS;
    }

    // Runs change(&changed) on the current tree under the file lock and writes
    // the file when the change succeeded and changed something. `keyName`
    // names the key written for the account of a failure. A file with a
    // line that could not be read is not written: what that line held would
    // be lost.
    template <class Change>
    LONG Write(Change change, const std::string& keyName, bool refresh = true)
    {
        keyName_ = keyName;
        const LONG result = WriteFile(change, refresh);
        keyName_.clear();
        return result;
    }

    Key* Find(size_t root, const std::vector<kvx::WString>& path)
    {
        Key* key = &roots_[root];
        for (const kvx::WString& name : path) {
            const auto found = key->subkeys.find(name);
            if (found == key->subkeys.end()) {
                return nullptr;
            }
            key = found->second.get();
        }
        return key;
    }

    const std::string& Path()
    {
        if (path_.empty()) {
            path_ = DefaultPath(&source_);
        }
        return path_;
    }

    // "the registry file <path>", with what chose it.
    std::string Described()
    {
        std::string named = "the registry file " + Path();
        if (source_ == PathSource::Variable) {
            named += std::string(" named by ") + kRegistryVariable;
        } else if (source_ == PathSource::Home) {
            named += std::string(" (the default, as ") + kRegistryVariable + " is not set)";
        }
        return named;
    }

    void SetPath(const std::string& path)
    {
        path_ = path;
        source_ = PathSource::Program;
        loaded_ = false;
        text_.clear();
    }

    Key (&Roots())[kRootCount] { return roots_; }

    // Empties the tree, the lines that could not be read included.
    void Clear() { Parse("", roots_, &unreadable_); }

    std::unordered_set<Handle*> handles;

private:
    template <class Change>
    LONG WriteFile(Change change, bool refresh)
    {
        tFileProblem.clear();
        // A link names the file written; writers through the link and
        // through the file share its lock.
        std::string target;
        if (const LONG found = WriteTarget(Path(), &target); found != ERROR_SUCCESS) {
            return Problem(found, "cannot be written: " + SystemText());
        }
        FileLock lock(target);
        if (lock.result() != ERROR_SUCCESS) {
            return Problem(lock.result(), "cannot be written: " + SystemText());
        }
        if (refresh) {
            const LONG result = Refresh();
            if (result != ERROR_SUCCESS) {
                return result;
            }
        }
        bool changed = false;
        const LONG result = change(&changed);
        if (result != ERROR_SUCCESS || !changed) {
            return result;
        }
        if (unreadable_.number != 0) {
            loaded_ = false;  // the tree no longer matches the file
            return Problem(ERROR_BADDB, "cannot be written: its line " + std::to_string(unreadable_.number) +
                                            " cannot be read (" + unreadable_.why + ")");
        }
        std::string text = Serialize(roots_);
        const LONG written = ReplaceFile(target, text);
        if (written != ERROR_SUCCESS) {
            loaded_ = false;  // the tree no longer matches the file
            return Problem(written, "cannot be written: " + SystemText());
        }
        text_ = std::move(text);
        loaded_ = true;
        return ERROR_SUCCESS;
    }

    // Records why the file failed, naming it and what chose it, and answers `result`.
    LONG Problem(LONG result, const std::string& what)
    {
        tFileProblem = Described() + " " + what;
        if (tFirstFileFailure.empty()) {
            tFirstFileFailure = tFileProblem + (keyName_.empty() ? "" : ", writing the key " + keyName_);
        }
        return result;
    }

    static std::string SystemText() { return std::generic_category().message(tFileErrno); }

    std::string path_;
    PathSource source_ = PathSource::Home;
    bool loaded_ = false;
    std::string text_;
    UnreadableLine unreadable_;  // of text_
    Key roots_[kRootCount];
    std::string keyName_;  // of the write under way
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

// ---- handles and paths ------------------------------------------------------------

// The index of a predefined key in kRoots; kRootCount for any other handle.
size_t PredefinedIndex(HKEY hKey)
{
    const auto value = reinterpret_cast<std::uintptr_t>(hKey);
    size_t r = 0;
    while (r < kRootCount && kRoots[r].handle != value) {
        ++r;
    }
    return r;
}

LONG Resolve(Registry& registry, HKEY hKey, Handle* handle)
{
    if (const size_t r = PredefinedIndex(hKey); r < kRootCount) {
        *handle = Handle{r, {}, kAllRights};
        return ERROR_SUCCESS;
    }
    Handle* open = reinterpret_cast<Handle*>(hKey);
    if (!hKey || registry.handles.count(open) == 0) {
        return ERROR_INVALID_HANDLE;
    }
    *handle = *open;
    return ERROR_SUCCESS;
}

LONG CheckAccess(const Handle& handle, REGSAM needed)
{
    return (handle.access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Splits a subkey path into its names (as written); a trailing '\' is allowed.
LONG SplitPath(LPCWSTR subKey, std::vector<kvx::WString>* names)
{
    names->clear();
    const kvx::WStringView text = kvx::OleView(subKey);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(OLESTR('\\'), start);
        if (end == kvx::WStringView::npos) {
            end = text.size();
        }
        if (end == start) {
            return ERROR_BAD_PATHNAME;
        }
        if (end - start > kMaxKeyNameLength) {
            return ERROR_INVALID_PARAMETER;
        }
        names->emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

// The handle's path followed by the lower-case names of subKey.
LONG Extend(const Handle& handle, LPCWSTR subKey, Handle* target, std::vector<kvx::WString>* names)
{
    const LONG result = SplitPath(subKey, names);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    *target = handle;
    for (const kvx::WString& name : *names) {
        target->path.push_back(kvx::ToLower(name));
    }
    return ERROR_SUCCESS;
}

HKEY NewHandle(Registry& registry, Handle handle)
{
    auto* open = new Handle(std::move(handle));
    registry.handles.insert(open);
    return reinterpret_cast<HKEY>(open);
}

// The handle's key, or ERROR_KEY_DELETED.
LONG FindKey(Registry& registry, const Handle& handle, Key** key)
{
    *key = registry.Find(handle.root, handle.path);
    return *key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// The handle of hKey with the access rights `needed` checked.
LONG ResolveWithAccess(Registry& registry, HKEY hKey, REGSAM needed, Handle* handle)
{
    const LONG result = Resolve(registry, hKey, handle);
    return result == ERROR_SUCCESS ? CheckAccess(*handle, needed) : result;
}

// The key of hKey for a call that reads it: access checked, the file re-read.
LONG KeyToRead(Registry& registry, HKEY hKey, REGSAM needed, Key** key)
{
    Handle handle;
    LONG result = ResolveWithAccess(registry, hKey, needed, &handle);
    if (result == ERROR_SUCCESS) {
        result = registry.Refresh();
    }
    if (result == ERROR_SUCCESS) {
        result = FindKey(registry, handle, key);
    }
    return result;
}

// The handle of hKey and the handle (target) and names of hKey\subKey.
LONG ResolveSubKey(Registry& registry, HKEY hKey, LPCWSTR subKey, Handle* handle, Handle* target,
                   std::vector<kvx::WString>* names)
{
    const LONG result = Resolve(registry, hKey, handle);
    return result == ERROR_SUCCESS ? Extend(*handle, subKey, target, names) : result;
}

// The full name of the key at the handle's path and then `below` (names as
// written), for messages: each name as its key was created where it exists.
std::string KeyName(Registry& registry, const Handle& handle, const std::vector<kvx::WString>& below)
{
    kvx::WString name = kRoots[handle.root].name;
    const Key* key = &registry.Roots()[handle.root];
    std::vector<kvx::WString> path = handle.path;
    path.insert(path.end(), below.begin(), below.end());
    for (const kvx::WString& part : path) {
        if (key) {
            const auto found = key->subkeys.find(kvx::ToLower(part));
            key = found == key->subkeys.end() ? nullptr : found->second.get();
        }
        name += OLESTR('\\');
        name += key ? key->name : part;
    }
    return kvx::ToNarrow(name);
}

// Runs change(key, &changed) on the handle's key as Registry::Write does;
// ERROR_KEY_DELETED when the key is gone. `below` names the key written
// below the handle's key, if any.
template <class Change>
LONG WriteKey(Registry& registry, const Handle& handle, Change change, const std::vector<kvx::WString>& below = {})
{
    return registry.Write(
        [&](bool* changed) -> LONG {
            Key* key = nullptr;
            const LONG found = FindKey(registry, handle, &key);
            return found == ERROR_SUCCESS ? change(key, changed) : found;
        },
        KeyName(registry, handle, below));
}

// Copies a name with its terminator into a caller buffer of *cch characters.
LONG CopyName(kvx::WStringView name, LPWSTR buffer, LPDWORD cch)
{
    if (name.size() + 1 > *cch) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(buffer, name.data(), name.size() * sizeof(OLECHAR));
    buffer[name.size()] = OLESTR('\0');
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Copies value data by RegQueryValueExW's rules.
LONG CopyData(const Value& value, LPDWORD type, LPBYTE data, LPDWORD cbData)
{
    if (type) {
        *type = value.type;
    }
    if (!cbData) {
        return ERROR_SUCCESS;
    }
    const auto size = static_cast<DWORD>(value.data.size());
    if (data && *cbData < size) {
        *cbData = size;
        return ERROR_MORE_DATA;
    }
    if (data && size > 0) {
        std::memcpy(data, value.data.data(), size);
    }
    *cbData = size;
    return ERROR_SUCCESS;
}

}  // namespace

// ---- the calls ----------------------------------------------------------------------

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired, PHKEY phkResult)
{
    if (!phkResult) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    Handle handle;
    Handle target;
    std::vector<kvx::WString> names;
    LONG result = ResolveSubKey(registry, hKey, lpSubKey, &handle, &target, &names);
    if (result == ERROR_SUCCESS) {
        result = registry.Refresh();
    }
    Key* key = nullptr;
    if (result == ERROR_SUCCESS) {
        result = FindKey(registry, handle, &key);
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (!registry.Find(target.root, target.path)) {
        return ERROR_FILE_NOT_FOUND;
    }
    target.access = samDesired;
    *phkResult = NewHandle(registry, std::move(target));
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*Reserved*/, LPWSTR /*lpClass*/, DWORD /*dwOptions*/,
                        REGSAM samDesired, const LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, PHKEY phkResult,
                        LPDWORD lpdwDisposition)
{
    if (!phkResult || !lpSubKey) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    Handle handle;
    Handle target;
    std::vector<kvx::WString> names;
    LONG result = ResolveSubKey(registry, hKey, lpSubKey, &handle, &target, &names);
    if (result == ERROR_SUCCESS) {
        result = registry.Refresh();
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    DWORD disposition = REG_OPENED_EXISTING_KEY;
    if (!registry.Find(target.root, target.path)) {
        result = CheckAccess(handle, KEY_CREATE_SUB_KEY);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        result = WriteKey(
            registry, handle,
            [&](Key* key, bool* changed) -> LONG {
                for (const kvx::WString& name : names) {
                    std::unique_ptr<Key>& child = key->subkeys[kvx::ToLower(name)];
                    if (!child) {
                        child = std::make_unique<Key>();
                        child->name = name;
                        *changed = true;
                        disposition = REG_CREATED_NEW_KEY;
                    } else {
                        disposition = REG_OPENED_EXISTING_KEY;
                    }
                    key = child.get();
                }
                return ERROR_SUCCESS;
            },
            names);
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    if (lpdwDisposition) {
        *lpdwDisposition = disposition;
    }
    target.access = samDesired;
    *phkResult = NewHandle(registry, std::move(target));
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData)
{
    if (lpReserved || (lpData && !lpcbData)) {
        return ERROR_INVALID_PARAMETER;
    }
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    Key* key = nullptr;
    const LONG result = KeyToRead(registry, hKey, KEY_QUERY_VALUE, &key);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const auto found = key->values.find(kvx::ToLower(kvx::OleView(lpValueName)));
    if (found == key->values.end()) {
        return ERROR_FILE_NOT_FOUND;
    }
    return CopyData(found->second, lpType, lpData, lpcbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD /*Reserved*/, DWORD dwType, const BYTE* lpData,
                       DWORD cbData)
{
    const kvx::WStringView name = kvx::OleView(lpValueName);
    if ((!lpData && cbData > 0) || name.size() > kMaxValueNameLength ||
        (dwType == REG_DWORD && cbData != sizeof(DWORD))) {
        return ERROR_INVALID_PARAMETER;
    }
    Value value;
    value.name = kvx::WString(name);
    value.type = dwType;
    if (IsStringType(dwType)) {
        value.data = StringBytes(StringOf(lpData, cbData));
    } else if (cbData > 0) {
        value.data.assign(lpData, lpData + cbData);
    }
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    Handle handle;
    const LONG result = ResolveWithAccess(registry, hKey, KEY_SET_VALUE, &handle);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return WriteKey(registry, handle, [&](Key* key, bool* changed) -> LONG {
        const auto existing = key->values.find(kvx::ToLower(name));
        if (existing == key->values.end()) {
            key->values.emplace(kvx::ToLower(name), std::move(value));
            *changed = true;
            return ERROR_SUCCESS;
        }
        Value& slot = existing->second;
        value.name = slot.name;  // an existing value keeps its name
        if (slot.type != value.type || slot.data != value.data) {
            slot = std::move(value);
            *changed = true;
        }
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    Handle handle;
    const LONG result = ResolveWithAccess(registry, hKey, KEY_SET_VALUE, &handle);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return WriteKey(registry, handle, [&](Key* key, bool* changed) -> LONG {
        if (key->values.erase(kvx::ToLower(kvx::OleView(lpValueName))) == 0) {
            return ERROR_FILE_NOT_FOUND;
        }
        *changed = true;
        return ERROR_SUCCESS;
    });
}

namespace {

// Deletes hKey\subKey; `tree` also deletes what is below it, else a key with
// subkeys is refused.
LONG DeleteKey(HKEY hKey, LPCWSTR subKey, bool tree)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    Handle handle;
    Handle target;
    std::vector<kvx::WString> names;
    const LONG result = ResolveSubKey(registry, hKey, subKey, &handle, &target, &names);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (target.path.empty()) {
        return ERROR_ACCESS_DENIED;  // a predefined key stays
    }
    // The handle's own key must still exist.
    return WriteKey(
        registry, handle,
        [&](Key*, bool* changed) -> LONG {
            std::vector<kvx::WString> parentPath(target.path.begin(), target.path.end() - 1);
            Key* parent = registry.Find(target.root, parentPath);
            Key* victim = registry.Find(target.root, target.path);
            if (!parent || !victim) {
                return ERROR_FILE_NOT_FOUND;
            }
            if (!tree && !victim->subkeys.empty()) {
                return ERROR_ACCESS_DENIED;
            }
            parent->subkeys.erase(target.path.back());
            *changed = true;
            return ERROR_SUCCESS;
        },
        names);
}

}  // namespace

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    if (!lpSubKey) {
        return ERROR_INVALID_PARAMETER;
    }
    return DeleteKey(hKey, lpSubKey, false);
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey)
{
    if (lpSubKey) {
        return DeleteKey(hKey, lpSubKey, true);
    }
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    Handle handle;
    const LONG result = Resolve(registry, hKey, &handle);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return WriteKey(registry, handle, [&](Key* key, bool* changed) -> LONG {
        *changed = !key->subkeys.empty() || !key->values.empty();
        key->subkeys.clear();
        key->values.clear();
        return ERROR_SUCCESS;
    });
}

namespace {

// The steps shared by the enumerations: the key of hKey read with the access
// rights `needed`, then copy(entry) on the entry at index of its map `entries`
// (ERROR_NO_MORE_ITEMS past the last), all under the registry's lock.
template <class Map, class Copy>
LONG EnumerateAt(HKEY hKey, REGSAM needed, Map Key::*entries, DWORD index, Copy copy)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    Key* key = nullptr;
    const LONG result = KeyToRead(registry, hKey, needed, &key);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const Map& map = key->*entries;
    if (index >= map.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    return copy(*std::next(map.begin(), index));
}

}  // namespace

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME /*lpftLastWriteTime*/)
{
    if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) {
        return ERROR_INVALID_PARAMETER;
    }
    return EnumerateAt(hKey, KEY_ENUMERATE_SUB_KEYS, &Key::subkeys, dwIndex, [&](const auto& entry) -> LONG {
        if (lpClass) {
            if (*lpcchClass < 1) {
                return ERROR_MORE_DATA;
            }
            lpClass[0] = OLESTR('\0');
        }
        const LONG copied = CopyName(entry.second->name, lpName, lpcchName);
        if (copied == ERROR_SUCCESS && lpcchClass) {
            *lpcchClass = 0;
        }
        return copied;
    });
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) {
        return ERROR_INVALID_PARAMETER;
    }
    return EnumerateAt(hKey, KEY_QUERY_VALUE, &Key::values, dwIndex, [&](const auto& entry) -> LONG {
        const LONG named = CopyName(entry.second.name, lpValueName, lpcchValueName);
        if (named != ERROR_SUCCESS) {
            return named;
        }
        return CopyData(entry.second, lpType, lpData, lpcbData);
    });
}

LSTATUS RegCloseKey(HKEY hKey)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    if (PredefinedIndex(hKey) < kRootCount) {
        return ERROR_SUCCESS;
    }
    Handle* open = reinterpret_cast<Handle*>(hKey);
    if (!hKey || registry.handles.erase(open) == 0) {
        return ERROR_INVALID_HANDLE;
    }
    delete open;
    return ERROR_SUCCESS;
}

namespace kvx::registry {

void UseFile(const std::string& path)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    registry.SetPath(path);
}

std::string FilePath()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    return registry.Path();
}

std::string FileDescription()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    return registry.Described();
}

LONG Reset()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    // No refresh first: an unreadable file is replaced as well.
    return registry.Write(
        [&](bool* changed) -> LONG {
            registry.Clear();
            *changed = true;
            return ERROR_SUCCESS;
        },
        "", false);
}

size_t OpenHandleCount()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    return registry.handles.size();
}

}  // namespace kvx::registry

#endif  // _WIN32

std::string kvx::registry::FileProblem()
{
#ifdef _WIN32
    return {};
#else
    return tFileProblem;
#endif
}

std::string kvx::registry::FirstFileFailure()
{
#ifdef _WIN32
    return {};
#else
    return tFirstFileFailure;
#endif
}

// ---- helpers on top of the calls (every platform) ----------------------------------

namespace kvx::registry {

LONG QueryString(HKEY key, const OLECHAR* subKey, const OLECHAR* valueName, WString* value)
{
    if (!value) {
        return ERROR_INVALID_PARAMETER;
    }
    value->clear();
    RegKey opened;
    LONG result = RegOpenKeyExW(key, subKey, 0, KEY_QUERY_VALUE, opened.Out());
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // The value may change between the size query and the read: retry.
    std::vector<BYTE> buffer;
    DWORD type = 0;
    DWORD size = 0;
    result = RegQueryValueExW(opened.get(), valueName, nullptr, &type, nullptr, &size);
    while (result == ERROR_SUCCESS) {
        buffer.resize(size + sizeof(OLECHAR));
        size = static_cast<DWORD>(buffer.size());
        result = RegQueryValueExW(opened.get(), valueName, nullptr, &type, buffer.data(), &size);
        if (result != ERROR_MORE_DATA) {
            break;
        }
        result = ERROR_SUCCESS;
    }
    opened.Reset();
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        return ERROR_UNSUPPORTED_TYPE;
    }
    WString text(size / sizeof(OLECHAR), OLESTR('\0'));
    if (!text.empty()) {
        std::memcpy(text.data(), buffer.data(), text.size() * sizeof(OLECHAR));
    }
    const size_t zero = text.find(OLESTR('\0'));
    if (zero != WString::npos) {
        text.resize(zero);
    }
    *value = std::move(text);
    return ERROR_SUCCESS;
}

LONG SetString(HKEY key, const OLECHAR* subKey, const OLECHAR* valueName, WStringView value)
{
    RegKey opened;
    const LONG result = RegCreateKeyExW(key, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                                        opened.Out(), nullptr);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const WString text(value);
    return RegSetValueExW(opened.get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(OLECHAR)));
}

LONG SubKeyNames(HKEY key, const OLECHAR* subKey, std::vector<WString>* names)
{
    names->clear();
    RegKey opened;
    LONG result = RegOpenKeyExW(key, subKey, 0, KEY_ENUMERATE_SUB_KEYS, opened.Out());
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // Key names are at most 255 characters.
    OLECHAR name[256];
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(std::size(name));
        result = RegEnumKeyExW(opened.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result != ERROR_SUCCESS) {
            break;
        }
        names->emplace_back(name, length);
    }
    return result == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : result;
}

LONG DeleteTree(HKEY key, const OLECHAR* subKey)
{
    const LONG result = RegDeleteTreeW(key, subKey);
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

}  // namespace kvx::registry
