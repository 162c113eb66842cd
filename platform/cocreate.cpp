#include "platform/cocreate.h"

#include <mutex>
#include <utility>
#include <vector>

#include "platform/catmgr.h"
#include "platform/globaltable.h"
#include "platform/inproc_server.h"
#include "platform/owners.h"

namespace {

// A class factory around a creator function.
class CreatorFactory final : public kvx::ComImpl<IClassFactory> {
public:
    explicit CreatorFactory(kvx::com::ClassCreator creator) : creator_(std::move(creator)) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        return creator_(outer, riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    ~CreatorFactory() override = default;

    kvx::com::ClassCreator creator_;
};

struct Entry {
    CLSID clsid;
    IClassFactory* factory;  // one reference held
};

std::mutex& TableLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<Entry>& Table()
{
    static std::vector<Entry> table;
    return table;
}

// The factory of a class that the platform itself provides, with a
// reference for the caller, or null.
IClassFactory* PlatformFactory([[maybe_unused]] REFCLSID clsid)
{
#ifndef _WIN32
    struct PlatformClass {
        const CLSID& clsid;
        HRESULT (*create)(IUnknown* outer, REFIID riid, void** ppv);
    };
    static constexpr PlatformClass kPlatformClasses[] = {
        {CLSID_StdGlobalInterfaceTable, &kvx::com::CreateStdGlobalInterfaceTable},
        {CLSID_StdComponentCategoriesMgr, &kvx::com::CreateComponentCategoriesManager},
    };
    for (const PlatformClass& c : kPlatformClasses) {
        if (c.clsid == clsid) {
            IClassFactory* factory = nullptr;
            kvx::MakeComObject<CreatorFactory>(&factory, kvx::com::ClassCreator(c.create));
            return factory;
        }
    }
#endif
    return nullptr;
}

// The factory of clsid with a reference for the caller, or null. A class
// registered in the table takes the place of a platform class of the same
// identifier until it is unregistered.
IClassFactory* FindFactory(REFCLSID clsid)
{
    {
        std::lock_guard lock(TableLock());
        for (const Entry& e : Table()) {
            if (e.clsid == clsid) {
                e.factory->AddRef();
                return e.factory;
            }
        }
    }
    return PlatformFactory(clsid);
}

}  // namespace

#ifndef _WIN32

namespace {

// The class object for a creation request, asked for riid: the factory of the
// class table or of the platform's own classes, else the server library that
// the registry names for the class.
HRESULT ClassObject(REFCLSID clsid, DWORD context, REFIID riid, void** ppv)
{
    *ppv = nullptr;
    if ((context & CLSCTX_ALL) == 0) {
        return E_INVALIDARG;
    }
    if ((context & CLSCTX_INPROC_SERVER) == 0) {
        return REGDB_E_CLASSNOTREG;
    }
    kvx::ComPtr<IClassFactory> factory;
    factory.Attach(FindFactory(clsid));
    if (factory) {
        return factory->QueryInterface(riid, ppv);
    }
    return kvx::com::GetRegisteredClassObject(clsid, riid, ppv);
}

}  // namespace

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    kvx::ComPtr<IClassFactory> factory;
    KVX_RETURN_IF_FAILED(ClassObject(rclsid, dwClsContext, IID_IClassFactory, factory.OutVoid()));
    const HRESULT created = factory->CreateInstance(pUnkOuter, riid, ppv);
    if (FAILED(created)) {
        *ppv = nullptr;
    }
    return created;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (pvReserved) {
        return E_INVALIDARG;
    }
    return ClassObject(rclsid, dwClsContext, riid, ppv);
}

HRESULT OleRun(IUnknown* pUnknown)
{
    if (!pUnknown) {
        return E_INVALIDARG;
    }
    IRunnableObject* runnable = nullptr;
    if (FAILED(pUnknown->QueryInterface(IID_IRunnableObject, reinterpret_cast<void**>(&runnable))) || !runnable) {
        return S_OK;
    }
    const HRESULT hr = runnable->Run(nullptr);
    runnable->Release();
    return hr;
}

#endif  // _WIN32

namespace kvx::com {

HRESULT RegisterClassFactory(REFCLSID clsid, IClassFactory* factory)
{
    if (!factory) {
        return E_INVALIDARG;
    }
    factory->AddRef();
    IClassFactory* replaced = nullptr;
    {
        std::lock_guard lock(TableLock());
        bool found = false;
        for (Entry& e : Table()) {
            if (e.clsid == clsid) {
                replaced = std::exchange(e.factory, factory);
                found = true;
                break;
            }
        }
        if (!found) {
            Table().push_back(Entry{clsid, factory});
        }
    }
    // Released outside the lock: a factory's destructor may register again.
    if (replaced) {
        replaced->Release();
    }
    return S_OK;
}

HRESULT RegisterClassCreator(REFCLSID clsid, ClassCreator creator)
{
    if (!creator) {
        return E_INVALIDARG;
    }
    ComPtr<IClassFactory> factory;
    KVX_RETURN_IF_FAILED(MakeComObject<CreatorFactory>(factory.Out(), std::move(creator)));
    return RegisterClassFactory(clsid, factory.get());
}

HRESULT UnregisterClassFactory(REFCLSID clsid)
{
    IClassFactory* removed = nullptr;
    {
        std::lock_guard lock(TableLock());
        auto& table = Table();
        for (auto it = table.begin(); it != table.end(); ++it) {
            if (it->clsid == clsid) {
                removed = it->factory;
                table.erase(it);
                break;
            }
        }
    }
    if (!removed) {
        return S_FALSE;
    }
    removed->Release();
    return S_OK;
}

bool IsClassRegistered(REFCLSID clsid)
{
    IClassFactory* factory = FindFactory(clsid);
    if (!factory) {
        return false;
    }
    factory->Release();
    return true;
}

}  // namespace kvx::com
