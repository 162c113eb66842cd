// Libraries loaded through the system's dynamic loader.
#include "platform/libloader.h"

#ifndef _WIN32

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fileio.h"
#include "platform/text.h"

namespace {

// Provides the Windows module calls on top of dlopen, dlsym and dlinfo, with the loader's own
// handle serving as the HMODULE. LoadLibraryW lists a library once its DllMain has accepted the
// attach; GetModuleHandleExW and FreeLibrary then adjust the same count, which decides when the
// detach call is due. The loader keeps its own count beside it, so the two must move together.
// Failures leave their code in tLastError, separately for each thread.
thread_local DWORD tLastError = ERROR_SUCCESS;

using DllMainProc = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

// A library that LoadLibraryW brought into the process and attached: the
// references handed out for it. Only these get DLL_PROCESS_DETACH.
struct Attached {
    void* handle;
    DWORD references;
};

// Recursive because DllMain runs while the lock is held and may itself load or free libraries on
// the same thread.
std::recursive_mutex& LoaderLock()
{
    static std::recursive_mutex lock;
    return lock;
}

std::vector<Attached>& AttachedLibraries()
{
    static std::vector<Attached> libraries;
    return libraries;
}

// The result points into the vector, so an insertion or removal makes it stale. Callers hold
// LoaderLock and use it before changing the list.
Attached* FindAttached(void* handle)
{
    auto& libraries = AttachedLibraries();
    const auto it =
        std::find_if(libraries.begin(), libraries.end(), [handle](const Attached& a) { return a.handle == handle; });
    return it == libraries.end() ? nullptr : &*it;
}

void* ProgramHandle()
{
    // Opened once and not closed here, so looking up the program's symbols adds no further
    // references.
    static void* const program = ::dlopen(nullptr, RTLD_LAZY);
    return program;
}

void* HandleOf(HMODULE module) { return module ? static_cast<void*>(module) : ProgramHandle(); }

link_map* LinkMapOf(void* handle)
{
    link_map* map = nullptr;
    return ::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 ? map : nullptr;
}

// The symbol of that name defined by the module itself (dlsym also looks
// through the module's dependencies).
void* OwnSymbol(void* handle, const char* name)
{
    void* symbol = ::dlsym(handle, name);
    if (!symbol) {
        return nullptr;
    }
    // dladdr1 tells which module contains the address, and its link map is compared with that of
    // the handle. Without this, a library that has no DllMain but depends on one that does would
    // have its dependency's DllMain called.
    Dl_info info{};
    link_map* owner = nullptr;
    if (::dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 ||
        owner != LinkMapOf(handle)) {
        return nullptr;
    }
    return symbol;
}

DllMainProc DllMainOf(void* handle)
{
    void* symbol = OwnSymbol(handle, "DllMain");
    DllMainProc proc = nullptr;
    static_assert(sizeof(proc) == sizeof(symbol));
    // The bytes are copied because C++ does not guarantee a cast from an object pointer to a
    // function pointer. A null symbol gives a null proc, which callers test for.
    std::memcpy(&proc, &symbol, sizeof(proc));
    return proc;
}

// The path handed to the loader: a path with a folder is made full, so that
// the module's file name is its full path.
std::string LoaderPath(kvx::WStringView name)
{
    return kvx::fileio::NativePath(kvx::fileio::IsBareFileName(name) ? kvx::WString(name)
                                                                     : kvx::fileio::FullPath(name));
}

// RTLD_NOLOAD loads nothing, but finding a resident library still adds a reference, which the
// dlclose gives back.
bool IsLoaded(const std::string& path)
{
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) {
        return false;
    }
    ::dlclose(handle);
    return true;
}

HMODULE Fail(DWORD error)
{
    SetLastError(error);
    return nullptr;
}

}  // namespace

DWORD GetLastError() { return tLastError; }

void SetLastError(DWORD dwErrCode) { tLastError = dwErrCode; }

HMODULE LoadLibraryW(LPCWSTR lpLibFileName)
{
    const kvx::WStringView name = kvx::OleView(lpLibFileName);
    if (name.empty()) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const std::string path = LoaderPath(name);
    std::lock_guard lock(LoaderLock());
    // Must be asked before the dlopen below, after which the library would count as loaded in any
    // case.
    const bool wasLoaded = IsLoaded(path);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlopen describes its failure only as text, so the error code is chosen by whether the
        // file exists. A bare name was searched for along the loader's path, so there is no single
        // file to check and it gets ERROR_MOD_NOT_FOUND.
        const bool exists = !kvx::fileio::IsBareFileName(name) && kvx::fileio::FileExists(kvx::ToWide(path));
        return Fail(exists ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
    }
    // A listed library gains a reference without another DllMain call: two loads give 2, the first
    // FreeLibrary leaves 1, and only the second triggers the detach. A library that was resident
    // but not listed keeps just the loader's count.
    if (Attached* attached = FindAttached(handle)) {
        ++attached->references;
    } else if (!wasLoaded) {
        if (DllMainProc dllMain = DllMainOf(handle)) {
            if (!dllMain(static_cast<HINSTANCE>(handle), DLL_PROCESS_ATTACH, nullptr)) {
                ::dlclose(handle);
                return Fail(ERROR_DLL_INIT_FAILED);
            }
            // Listed only after DllMain has agreed, so a library that refused the attach gets no
            // detach call.
            AttachedLibraries().push_back(Attached{handle, 1});
        }
    }
    return static_cast<HMODULE>(handle);
}

BOOL FreeLibrary(HMODULE hLibModule)
{
    if (!hLibModule) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    void* handle = hLibModule;
    std::lock_guard lock(LoaderLock());
    if (Attached* attached = FindAttached(handle); attached && --attached->references == 0) {
        auto& libraries = AttachedLibraries();
        // The entry goes before DllMain runs, since a nested load or free could move the vector
        // and leave the pointer stale. The dlclose comes last because DllMain's code must still be
        // mapped.
        libraries.erase(libraries.begin() + (attached - libraries.data()));
        if (DllMainProc dllMain = DllMainOf(handle)) {
            dllMain(hLibModule, DLL_PROCESS_DETACH, nullptr);
        }
    }
    if (::dlclose(handle) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    void* symbol = lpProcName ? OwnSymbol(HandleOf(hModule), lpProcName) : nullptr;
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    FARPROC proc = nullptr;
    std::memcpy(&proc, &symbol, sizeof(proc));
    return proc;
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName)
{
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, lpModuleName, &module) ? module : nullptr;
}

BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule)
{
    if (!phModule) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phModule = nullptr;
    // Each successful branch below gets its handle from dlopen and so owns one new reference,
    // which is dropped or passed to the caller at the end.
    void* handle = nullptr;
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        Dl_info info{};
        link_map* owner = nullptr;
        if (!lpModuleName || ::dladdr1(lpModuleName, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 ||
            !owner) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        // The program's own link map has an empty name, so it is reopened with a null path; other
        // modules are found again by name.
        handle = (owner->l_name && owner->l_name[0]) ? ::dlopen(owner->l_name, RTLD_LAZY | RTLD_NOLOAD)
                                                     : ::dlopen(nullptr, RTLD_LAZY);
    } else if (!lpModuleName) {
        handle = ::dlopen(nullptr, RTLD_LAZY);
    } else {
        handle = ::dlopen(LoaderPath(kvx::OleView(lpModuleName)).c_str(), RTLD_LAZY | RTLD_NOLOAD);
    }
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    std::lock_guard lock(LoaderLock());
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) {
        ::dlclose(handle);
    } else if (Attached* attached = FindAttached(handle)) {
        // The caller now owes a FreeLibrary, so the list must count this reference too; otherwise
        // the detach would come one call early.
        ++attached->references;
    }
    *phModule = static_cast<HMODULE>(handle);
    return TRUE;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    std::string path;
    const link_map* map = hModule ? LinkMapOf(hModule) : nullptr;
    if (map && map->l_name && map->l_name[0]) {
        path = map->l_name;
    } else if (hModule && !map) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    } else {
        // Reached for a null handle or a module whose loader name is empty, as the program's is.
        // readlink adds no terminator, so the path is built from the returned length.
        std::vector<char> buffer(4096);
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        path.assign(buffer.data(), static_cast<size_t>(length));
    }
    const kvx::WString wide = kvx::ToWide(path);
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Strictly smaller leaves room for the terminator. A 10-character path fits nSize 11 and
    // returns 10; with nSize 10 only 9 characters are copied and 10 is returned, so a result equal
    // to nSize means the path was cut.
    if (wide.size() < nSize) {
        std::copy(wide.begin(), wide.end(), lpFilename);
        lpFilename[wide.size()] = OLESTR('\0');
        return static_cast<DWORD>(wide.size());
    }
    std::copy_n(wide.begin(), nSize - 1, lpFilename);
    lpFilename[nSize - 1] = OLESTR('\0');
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
}

#endif  // _WIN32
