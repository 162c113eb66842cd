// The server module (module.h).
#include "com/module.h"

#include <array>
#include <mutex>
#include <string_view>

#include "com/com_object.h"
#include "generator/korvanix.h"
#include "platform/cocreate.h"
#include "platform/combase.h"
#include "platform/locale.h"
#include "platform/owners.h"
#include "platform/registrar.h"
#include "platform/resource.h"
#include "platform/typelib.h"
#include "resources/identifiers.h"
#include "resources/server_resources.h"

namespace kvx::com {
namespace {

// The cached class factory of Korvanix. The module holds one reference; only
// references held outside it lock the module: the count going from 1 to 2
// takes a module lock, from 2 to 1 gives it back.
class CKorvanixClassFactory final : public IClassFactory {
public:
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IClassFactory) {
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override
    {
        std::lock_guard<std::mutex> guard(countLock_);
        if (++refCount_ == 2) {
            outsideLock_ = Module().TakeLock();
        }
        return static_cast<ULONG>(refCount_);
    }
    STDMETHOD_(ULONG, Release)() override
    {
        LONG count = 0;
        {
            std::lock_guard<std::mutex> guard(countLock_);
            count = --refCount_;
            if (count == 1) {
                outsideLock_.Reset();
            }
        }
        if (count == 0) {
            delete this;
        }
        return static_cast<ULONG>(count);
    }

    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override
    {
        return CreateComObject<Korvanix>(outer, riid, ppv);
    }
    STDMETHOD(LockServer)(BOOL lock) override { return Module().LockServer(lock); }

private:
    // The count and the lock change together, so that a reference taken on
    // one thread and one given back on another leave the lock as the count
    // says.
    std::mutex countLock_;
    LONG refCount_ = 1;
    ModuleLock outsideLock_;  // held while references outside the module exist
};

HRESULT FromLastError()
{
    const DWORD error = GetLastError();
    return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(static_cast<LONG>(error));
}

// Sets the thread's locale to the system default for its life, then puts the
// one before back.
class SystemLocaleScope {
public:
    SystemLocaleScope() : saved_(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
    ~SystemLocaleScope() { SetThreadLocale(saved_); }
    SystemLocaleScope(const SystemLocaleScope&) = delete;
    SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

private:
    LCID saved_;
};

// The replacements every script gets (the class and its library in lower case).
struct Replacements {
    WString appId = GuidText(APPID_Korvanix);
    WString clsid = ToLower(GuidText(CLSID_Korvanix));
    WString libid = ToLower(GuidText(LIBID_KorvanixLib));
    WString module;

    std::array<registrar::Replacement, 5> List() const
    {
        return {{{OLESTR("APPID"), appId},
                 {OLESTR("CLSID"), clsid},
                 {OLESTR("LIBID"), libid},
                 {OLESTR("Module"), module},
                 {OLESTR("Module_Raw"), module}}};
    }
};

HRESULT ApplyScript(HMODULE module, int id, const Replacements& replacements, bool doRegister)
{
    std::string_view bytes;
    if (!ReadModuleResource(module, MAKEINTRESOURCEW(id), OLESTR("REGISTRY"), &bytes)) {
        return FromLastError();
    }
    const auto list = replacements.List();
    return registrar::UpdateRegistryFromScript(ToWide(bytes), list, doRegister);
}

SYSKIND OwnSysKind() { return sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32; }

// Registers the type library of the library at path (resource 1), or of the
// file of the same name with the extension ".tlb" when the library holds
// none. The help folder is the library's folder.
HRESULT RegisterTypeLibraryOf(const WString& path)
{
    ComPtr<ITypeLib> library;
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.Out());
    WString file = path;
    if (hr == TYPE_E_CANTLOADLIBRARY) {
        const size_t slash = file.find_last_of(OLESTR("\\/"));
        const size_t dot = file.find_last_of(OLESTR('.'));
        if (dot != WString::npos && (slash == WString::npos || dot > slash)) {
            file.erase(dot);
        }
        file += OLESTR(".tlb");
        hr = LoadTypeLibEx(file.c_str(), REGKIND_NONE, library.Out());
    }
    KVX_RETURN_IF_FAILED(hr);
    const size_t slash = path.find_last_of(OLESTR("\\/"));
    // Windows declares the two paths writable.
    WString folder = slash == WString::npos ? WString() : path.substr(0, slash);
    return RegisterTypeLib(library.get(), file.data(), folder.data());
}

// Unregisters KorvanixLib 1.0; a library not (or no longer) registered
// counts as unregistered.
HRESULT UnregisterTypeLibrary()
{
    const HRESULT hr = UnRegisterTypeLib(LIBID_KorvanixLib, 1, 0, 0x409, OwnSysKind());
    return hr == TYPE_E_REGISTRYACCESS ? S_OK : hr;
}

// Keeps the first failure.
void Note(HRESULT& first, HRESULT hr)
{
    if (SUCCEEDED(first) && FAILED(hr)) {
        first = hr;
    }
}

CKorvanixModule gModule;

}  // namespace

CKorvanixModule& Module() { return gModule; }

void UnlockModule(CKorvanixModule* module) { --module->lockCount_; }

CKorvanixModule::CKorvanixModule() { lockCreated_ = InitializeCriticalSectionAndSpinCount(&lock_, 0) != FALSE; }

CKorvanixModule::~CKorvanixModule()
{
    factory_.Reset();
    serverLocks_.clear();
    if (lockCreated_) {
        DeleteCriticalSection(&lock_);
    }
}

HRESULT CKorvanixModule::LockServer(BOOL lock)
{
    std::lock_guard<std::mutex> guard(serverLocksGuard_);
    if (lock) {
        serverLocks_.push_back(TakeLock());
    } else if (!serverLocks_.empty()) {
        serverLocks_.pop_back();
    }
    return S_OK;
}

HRESULT CKorvanixModule::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (rclsid != CLSID_Korvanix) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    if (!lockCreated_) {
        return E_UNEXPECTED;
    }
    CriticalSectionLock guard(lock_);
    if (!factory_) {
        factory_.Attach(new (std::nothrow) CKorvanixClassFactory());
        if (!factory_) {
            return E_OUTOFMEMORY;
        }
    }
    return factory_->QueryInterface(riid, ppv);
}

// Registration and its removal run from the server's exported functions,
// outside any entry point: no exception leaves them.
HRESULT CKorvanixModule::RegisterServer(HMODULE module)
{
    return ExceptionBoundary([&]() -> HRESULT {
        Replacements replacements;
        KVX_RETURN_IF_FAILED(ModulePath(module, replacements.module));
        SystemLocaleScope locale;
        KVX_RETURN_IF_FAILED(ApplyScript(module, resources::kAppIdScriptId, replacements, true));
        KVX_RETURN_IF_FAILED(ApplyScript(module, resources::kClassScriptId, replacements, true));
        return RegisterTypeLibraryOf(replacements.module);
    });
}

HRESULT CKorvanixModule::UnregisterServer(HMODULE module)
{
    return ExceptionBoundary([&]() -> HRESULT {
        Replacements replacements;
        KVX_RETURN_IF_FAILED(ModulePath(module, replacements.module));
        SystemLocaleScope locale;
        HRESULT first = S_OK;
        Note(first, ApplyScript(module, resources::kClassScriptId, replacements, false));
        Note(first, UnregisterTypeLibrary());
        Note(first, ApplyScript(module, resources::kAppIdScriptId, replacements, false));
        return first;
    });
}

HRESULT CKorvanixModule::Install(BOOL install, HMODULE module)
{
    if (!install) {
        return UnregisterServer(module);
    }
    const HRESULT hr = RegisterServer(module);
    if (FAILED(hr)) {
        UnregisterServer(module);
    }
    return hr;
}

HRESULT ModulePath(HMODULE module, WString& path)
{
    OLECHAR buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, buffer, MAX_PATH);
    if (length == 0) {
        return FromLastError();
    }
    if (length >= MAX_PATH) {
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    path.assign(buffer, length);
    return S_OK;
}

}  // namespace kvx::com
