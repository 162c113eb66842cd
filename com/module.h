// The server module: the lock count that decides whether the library can be
// unloaded, the cached class factory of the class Korvanix, and the
// registration of the library (two registration scripts and the type
// library).
//
// One module exists per copy of this code: in the driver library it is built
// when the library is loaded and destroyed when it is unloaded (after the
// cached class factory has been released).
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/cocreate.h"
#include "platform/libloader.h"
#include "platform/lock.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "platform/types.h"

namespace kvx::com {

class CKorvanixModule;

// Gives back one lock of the module; the close of ModuleLock.
void UnlockModule(CKorvanixModule* module);
// One lock on the module (CKorvanixModule::TakeLock), given back once when
// the owner goes or is reset.
using ModuleLock = UniqueHandle<CKorvanixModule*, &UnlockModule>;

class CKorvanixModule {
public:
    CKorvanixModule();
    ~CKorvanixModule();
    CKorvanixModule(const CKorvanixModule&) = delete;
    CKorvanixModule& operator=(const CKorvanixModule&) = delete;

    // False when the module lock could not be created (the library refuses
    // to load).
    bool Initialized() const { return lockCreated_; }

    // The lock count: live objects, class-factory references held outside
    // the module, LockServer locks. Each is one ModuleLock.
    [[nodiscard]] ModuleLock TakeLock()
    {
        ++lockCount_;
        return ModuleLock(this);
    }
    LONG GetLockCount() const { return lockCount_; }

    // LockServer(TRUE) takes a lock; LockServer(FALSE) gives back one that
    // LockServer(TRUE) took and changes nothing when none is held. S_OK.
    HRESULT LockServer(BOOL lock);

    // DllCanUnloadNow: S_OK when the lock count is 0, else S_FALSE.
    HRESULT CanUnloadNow() const { return lockCount_ == 0 ? S_OK : S_FALSE; }
    // DllGetClassObject: the class factory of Korvanix (made at the first
    // request and kept) asked for riid; CLASS_E_CLASSNOTAVAILABLE for any
    // other class; E_POINTER for a null ppv. *ppv is null on every failure.
    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

    // Registration and unregistration of the library `module` (its scripts
    // and type library are its resources, its path the server's path).
    HRESULT RegisterServer(HMODULE module);
    HRESULT UnregisterServer(HMODULE module);
    // install: registration, undone by unregistration when it fails (the
    // registration's failure is returned); else unregistration.
    HRESULT Install(BOOL install, HMODULE module);

private:
    friend void UnlockModule(CKorvanixModule* module);

    std::atomic<LONG> lockCount_{0};
    CRITICAL_SECTION lock_{};
    bool lockCreated_ = false;
    // The locks LockServer(TRUE) took and LockServer(FALSE) has not given
    // back yet.
    std::mutex serverLocksGuard_;
    std::vector<ModuleLock> serverLocks_;
    ComPtr<IClassFactory> factory_;  // the cached factory
};

// The module of this copy of the code.
CKorvanixModule& Module();

// The full path of the library `module`; a path of MAX_PATH characters or
// more gives HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER).
HRESULT ModulePath(HMODULE module, WString& path);

}  // namespace kvx::com
