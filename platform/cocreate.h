// Object creation by class identifier: CoCreateInstance, CoGetClassObject,
// the class-factory and runnable-object interfaces and OleRun.
//
// Elsewhere than on Windows a class is found, in this order:
// - in an in-process class table: a component registers its class factory
//   under its class identifier (kvx::com::RegisterClassFactory);
// - among the platform's own classes (the global interface table,
//   globaltable.h, and the component-category manager, catmgr.h), which are
//   always installed; a class registered in the table under the same
//   identifier takes their place until it is unregistered;
// - in the registry: the in-process server library that
//   HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 names, loaded and asked
//   through its DllGetClassObject (inproc_server.h).
// A class found nowhere is not installed: REGDB_E_CLASSNOTREG, as Windows
// answers for a class without registration. All classes are in-process
// servers; a class context without CLSCTX_INPROC_SERVER does not reach them.
#pragma once

#include <functional>

#include "platform/com_impl.h"
#include "platform/types.h"

#ifndef _WIN32

// ---- class contexts ----------------------------------------------------------
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

extern "C" const IID IID_IClassFactory;
extern "C" const IID IID_IRunnableObject;

struct IClassFactory : IUnknown {
    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    STDMETHOD(LockServer)(BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};

struct IBindCtx;
using LPBINDCTX = IBindCtx*;
using LPCLSID = CLSID*;

struct IRunnableObject : IUnknown {
    STDMETHOD(GetRunningClass)(LPCLSID lpClsid) = 0;
    STDMETHOD(Run)(LPBINDCTX pbc) = 0;
    STDMETHOD_(BOOL, IsRunning)() = 0;
    STDMETHOD(LockRunning)(BOOL fLock, BOOL fLastUnlockCloses) = 0;
    STDMETHOD(SetContainedObject)(BOOL fContained) = 0;

protected:
    ~IRunnableObject() = default;
};

// Creates an object of the class: its factory's CreateInstance with the
// outer object and riid. *ppv is null on failure. E_POINTER for a null ppv,
// E_INVALIDARG for a class context of none of the four server kinds,
// REGDB_E_CLASSNOTREG when the class is not registered or the context leaves
// out the in-process server, the failure to load a registered server library
// (kvx::com::GetRegisteredClassObject); otherwise the factory's result.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
// The class factory itself, asked for riid (pvReserved must be null).
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
#ifndef INFINITE
#define INFINITE 0xFFFFFFFF
#endif

// Unloads the server libraries loaded for classes of the registry that can be
// unloaded, as CoFreeUnusedLibrariesEx does with the default delay.
void CoFreeUnusedLibraries();
// Unloads a server library in two steps, so that a thread still returning
// through the library's code (the Release of its last object) is not left in
// unmapped code. A call that finds the library's DllCanUnloadNow answering
// S_OK makes it a candidate for unloading; a later call that finds it
// answering S_OK again at least dwUnloadDelay milliseconds (the delay of the
// call that made it a candidate) after that unloads it. A library that
// answers otherwise, or that is asked for a class object meanwhile, is no
// candidate any more. INFINITE is the default delay of 10 minutes; a delay
// shorter than kvx::com::kShortestUnloadDelay (0 included) counts as that.
// A library without DllCanUnloadNow stays loaded.
void CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD dwReserved);
// Puts an object into the running state: its IRunnableObject::Run when it
// has that interface, else S_OK (the object counts as running). E_INVALIDARG
// for a null object.
HRESULT OleRun(IUnknown* pUnknown);

#endif  // _WIN32

namespace kvx {
template <>
inline const IID& kIidOf<IClassFactory> = IID_IClassFactory;
template <>
inline const IID& kIidOf<IRunnableObject> = IID_IRunnableObject;
}  // namespace kvx

namespace kvx::com {

#ifndef _WIN32
// The shortest delay between the two answers of DllCanUnloadNow that unload
// a server library (CoFreeUnusedLibrariesEx), in milliseconds.
inline constexpr DWORD kShortestUnloadDelay = 100;
#endif

// The table of registered classes (process-wide, thread-safe). The table holds
// a reference to each factory until the class is unregistered.
//
// Registers factory under clsid, replacing a factory registered before.
// E_INVALIDARG for a null factory.
HRESULT RegisterClassFactory(REFCLSID clsid, IClassFactory* factory);
// The same with a creator function in place of a factory object: creator(outer,
// riid, ppv) makes one object, as IClassFactory::CreateInstance does.
using ClassCreator = std::function<HRESULT(IUnknown* outer, REFIID riid, void** ppv)>;
HRESULT RegisterClassCreator(REFCLSID clsid, ClassCreator creator);
// Removes the class: S_OK, or S_FALSE when it was not registered.
HRESULT UnregisterClassFactory(REFCLSID clsid);
bool IsClassRegistered(REFCLSID clsid);

}  // namespace kvx::com
