// The test server library (test_server.h).
#include "platform/tests/server/test_server.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/catmgr.h"
#include "platform/cocreate.h"
#include "platform/combase.h"
#include "platform/errorinfo.h"
#include "platform/inproc_server.h"
#include "platform/owners.h"
#include "platform/registry.h"
#include "platform/resource.h"
#include "platform/typelib.h"

namespace kvx {
// An explicit specialization has to stand in a scope that encloses its primary template, hence the
// reopened namespace, and it must come before the classes below that list ITestThing.
template <>
inline const IID& kIidOf<test::ITestThing> = test::IID_ITestThing;
}  // namespace kvx

namespace {

using kvx::test::ITestThing;

// One count for two things: each Thing adds one for its lifetime, and LockServer(TRUE) adds one
// until the matching LockServer(FALSE). A ThingFactory is not counted, so a client that keeps only
// the factory has to lock the server to hold the library. It is atomic because objects may be
// created and released on different threads.
std::atomic<LONG> gLocks{0};
// DllMain sets this after its refusal check, so a refused load leaves it null.
HINSTANCE gAttachedInstance = nullptr;

// The identifiers, the version and the member numbers repeat constants of test_server.h and the
// arguments of DllUnregisterServer, so they have to change together. IDispatch is declared
// external so that the coclass can name it without the library describing it.
constexpr char kTypeLibText[] = R"(# The test server's type library
library KvxTestLib {3C0F7E12-8A4B-4D2E-9B61-2E550A7C11D0} 1.0 0x409
helpstring "KvxTest 1.0 Type Library"
helpfile "kvxtest.chm"
external IDispatch {00020400-0000-0000-C000-000000000046}
interface ITestThing {3C0F7E11-8A4B-4D2E-9B61-2E550A7C11D0}
flags oleautomation
helpstring "ITestThing interface."
member Subtract 1
helpstring "Returns a - b."
member Fail 2
coclass TestThing {3C0F7E10-8A4B-4D2E-9B61-2E550A7C11D0}
flags cancreate
implements ITestThing default
implements IDispatch
)";

// Offered as a resource only; DllRegisterServer writes its keys itself and does not run this
// script.
constexpr char kScriptText[] = "HKCR\n{\n\tNoRemove CLSID\n}\n";
constexpr char kVersionText[] = "CompanyName=KvxTest\n";

// A row gives its type either as text or, with a null text, as a number. The sizes leave out the
// literal's closing zero, so a reader has to go by the size: kVersionText occupies 21 bytes and is
// listed with 20.
const kvx::ModuleResource kResources[] = {
    {OLESTR("TYPELIB"), 0, 1, 1033, kTypeLibText, sizeof(kTypeLibText) - 1},
    {OLESTR("REGISTRY"), 0, 101, 1033, kScriptText, sizeof(kScriptText) - 1},
    {nullptr, 16, 1, 1033, kVersionText, sizeof(kVersionText) - 1},
};

// Clients reach the same two operations early bound through ITestThing or late bound through
// Invoke. The private destructor keeps the object off the stack and out of reach of a direct
// delete.
class Thing final : public kvx::ComImpl<ITestThing, IDispatch> {
public:
    Thing() { ++gLocks; }

    STDMETHOD(Subtract)(LONG a, LONG b, LONG* difference) override
    {
        if (!difference) {
            return E_POINTER;
        }
        *difference = a - b;
        return S_OK;
    }

    // Invoke and the helper Failed both end here. If the error object cannot be built, that
    // failure is returned instead of E_FAIL and SetErrorInfo is not reached.
    STDMETHOD(Fail)(BSTR description) override
    {
        kvx::ComPtr<ICreateErrorInfo> create;
        KVX_RETURN_IF_FAILED(CreateErrorInfo(create.Out()));
        create->SetSource(const_cast<LPOLESTR>(kvx::test::kTestErrorSource));
        create->SetDescription(description);
        create->SetGUID(kvx::test::IID_ITestThing);
        kvx::ComPtr<IErrorInfo> info;
        // SetErrorInfo wants the reading interface, while CreateErrorInfo hands out the writing
        // one of the same object.
        KVX_RETURN_IF_FAILED(create->QueryInterface(IID_IErrorInfo, info.OutVoid()));
        SetErrorInfo(0, info.get());
        return E_FAIL;
    }

    // IDispatch
    STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override
    {
        if (!pctinfo) {
            return E_POINTER;
        }
        *pctinfo = 0;
        return S_OK;
    }
    // GetTypeInfoCount reports 0, so no index is valid here.
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** ppTInfo) override
    {
        if (ppTInfo) {
            *ppTInfo = nullptr;
        }
        return DISP_E_BADINDEX;
    }
    STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override
    {
        if (riid != IID_NULL) {
            return DISP_E_UNKNOWNINTERFACE;
        }
        // One name per call, so names of arguments cannot be looked up. Case does not matter:
        // "SUBTRACT" gives 1.
        if (!rgszNames || !rgDispId || cNames != 1) {
            return E_INVALIDARG;
        }
        const kvx::WStringView name = kvx::OleView(rgszNames[0]);
        rgDispId[0] = kvx::EqualsNoCase(name, OLESTR("Subtract")) ? kvx::test::kDispidSubtract
                      : kvx::EqualsNoCase(name, OLESTR("Fail"))   ? kvx::test::kDispidFail
                                                                  : DISPID_UNKNOWN;
        return rgDispId[0] == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
    }
    STDMETHOD(Invoke)
    (DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
     UINT* puArgErr) override
    {
        if (riid != IID_NULL) {
            return DISP_E_UNKNOWNINTERFACE;
        }
        // A bit test, so a caller that combines DISPATCH_METHOD with DISPATCH_PROPERTYGET gets
        // through, while a pure property access does not.
        if (!(wFlags & DISPATCH_METHOD)) {
            return DISP_E_MEMBERNOTFOUND;
        }
        if (!params || params->cNamedArgs != 0) {
            return DISP_E_NONAMEDARGS;
        }
        // Fail takes exactly one VT_BSTR and converts nothing, unlike Subtract. Its details travel
        // in the thread's error object; EXCEPINFO stays untouched.
        if (dispIdMember == kvx::test::kDispidFail) {
            if (params->cArgs != 1 || params->rgvarg[0].vt != VT_BSTR) {
                return DISP_E_BADPARAMCOUNT;
            }
            return Fail(params->rgvarg[0].bstrVal);
        }
        if (dispIdMember != kvx::test::kDispidSubtract) {
            return DISP_E_MEMBERNOTFOUND;
        }
        if (params->cArgs != 2) {
            return DISP_E_BADPARAMCOUNT;
        }
        // The arguments come last one first.
        LONG values[2] = {0, 0};
        // Subtract(7, 3) arrives as rgvarg {3, 7}; reading index 1 - i fills values with {7, 3},
        // and the result is 4. The index reported in puArgErr is the one in rgvarg, so a bad first
        // argument is reported as 1.
        for (UINT i = 0; i < 2; ++i) {
            kvx::Variant converted;
            // Converting into a local variant leaves the caller's argument as it was.
            if (FAILED(VariantChangeType(converted.ptr(), &params->rgvarg[1 - i], 0, VT_I4))) {
                if (puArgErr) {
                    *puArgErr = 1 - i;
                }
                return DISP_E_TYPEMISMATCH;
            }
            values[i] = converted.get().lVal;
        }
        // A caller that ignores the result may pass null. VariantInit frees nothing, so the
        // variant must not own a value on entry.
        if (result) {
            VariantInit(result);
            result->vt = VT_I4;
            result->lVal = values[0] - values[1];
        }
        return S_OK;
    }

private:
    ~Thing() override
    {
        // The base class destructor still runs after this, so the count reaches zero before the
        // object is completely gone.
        --gLocks;
        // Only the presence of the variable counts, not its value; the other two switches work the
        // same way.
        if (std::getenv("KVX_TEST_SERVER_LINGER_IN_RELEASE")) {
            // Still in the library's code while DllCanUnloadNow already answers S_OK.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

class ThingFactory final : public kvx::ComImpl<IClassFactory> {
public:
    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        // This reference keeps the object alive during QueryInterface. If riid is not supported,
        // its release destroys the Thing and the lock count falls back.
        kvx::ComPtr<ITestThing> thing;
        KVX_RETURN_IF_FAILED(kvx::MakeComObject<Thing>(thing.Out()));
        return thing->QueryInterface(riid, ppv);
    }
    // The count belongs to the module, so a lock outlives the factory it was taken through.
    STDMETHOD(LockServer)(BOOL lock) override
    {
        if (lock) {
            ++gLocks;
        } else {
            --gLocks;
        }
        return S_OK;
    }

private:
    ~ThingFactory() override = default;
};

// The string is built from the returned length, so a failed call, which returns 0, gives an empty
// path.
kvx::WString ModulePath()
{
    OLECHAR path[4096];
    const DWORD length = GetModuleFileNameW(kvx::ThisModule(), path, 4096);
    return kvx::WString(path, length);
}

// The static string lives on after the call, which lets DllUnregisterServer keep a bare pointer
// into it.
const kvx::WString& ClassKey()
{
    static const kvx::WString key = OLESTR("CLSID\\") + kvx::GuidText(kvx::test::kTestThingClass);
    return key;
}

// Borrows a short-lived Thing to set the error object; that object stays with the thread after the
// Thing is gone.
HRESULT Failed(const OLECHAR* description)
{
    kvx::Bstr text(description);
    kvx::ComPtr<ITestThing> thing;
    KVX_RETURN_IF_FAILED(kvx::MakeComObject<Thing>(thing.Out()));
    return thing->Fail(text);
}

// Adding registers the category before the class joins it. Removing only takes the class out; the
// category's own entry stays.
HRESULT Categories(bool add)
{
    kvx::ComPtr<ICatRegister> categories;
    KVX_RETURN_IF_FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_ICatRegister, categories.OutVoid()));
    CATID catid = kvx::test::kTestCategory;
    if (!add) {
        return categories->UnRegisterClassImplCategories(kvx::test::kTestThingClass, 1, &catid);
    }
    CATEGORYINFO info{catid, 0x409, OLESTR("KvxTest things")};
    KVX_RETURN_IF_FAILED(categories->RegisterCategories(1, &info));
    return categories->RegisterClassImplCategories(kvx::test::kTestThingClass, 1, &catid);
}

}  // namespace

KVX_MODULE_RESOURCES(kResources)

extern "C" KVX_EXPORT HMODULE KvxTestServerAttachedInstance() { return gAttachedInstance; }
extern "C" KVX_EXPORT HMODULE KvxTestServerOwnModule() { return kvx::ThisModule(); }

BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID)
{
    if (fdwReason == DLL_PROCESS_ATTACH) {
        if (std::getenv("KVX_TEST_SERVER_REFUSE_LOAD")) {
            return FALSE;
        }
        gAttachedInstance = hinstDLL;
    }
    return TRUE;
}

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (rclsid != kvx::test::kTestThingClass) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    kvx::ComPtr<IClassFactory> factory;
    KVX_RETURN_IF_FAILED(kvx::MakeComObject<ThingFactory>(factory.Out()));
    return factory->QueryInterface(riid, ppv);
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() { return gLocks == 0 ? S_OK : S_FALSE; }

// Writes the class keys, then the type library, then the category. The first failure ends the call
// and leaves earlier entries in place.
HRESULT STDAPICALLTYPE DllRegisterServer()
{
    if (std::getenv("KVX_TEST_SERVER_FAIL_REGISTER")) {
        return Failed(OLESTR("Registration refused."));
    }
    const kvx::WString path = ModulePath();
    const kvx::WString clsid = kvx::GuidText(kvx::test::kTestThingClass);
    // A null name stands for the key's default value.
    struct Write {
        kvx::WString key;
        const OLECHAR* name;
        kvx::WString value;
    };
    const Write writes[] = {
        {ClassKey(), nullptr, OLESTR("KvxTest Thing")},
        {ClassKey() + OLESTR("\\ProgID"), nullptr, kvx::test::kTestThingVersionedProgId},
        {ClassKey() + OLESTR("\\InprocServer32"), nullptr, path},
        {ClassKey() + OLESTR("\\InprocServer32"), OLESTR("ThreadingModel"), OLESTR("Both")},
        {kvx::WString(kvx::test::kTestThingVersionedProgId) + OLESTR("\\CLSID"), nullptr, clsid},
        {kvx::WString(kvx::test::kTestThingProgId) + OLESTR("\\CLSID"), nullptr, clsid},
        {kvx::WString(kvx::test::kTestThingProgId) + OLESTR("\\CurVer"), nullptr, kvx::test::kTestThingVersionedProgId},
    };
    for (const Write& w : writes) {
        if (kvx::registry::SetString(HKEY_CLASSES_ROOT, w.key.c_str(), w.name, w.value) != ERROR_SUCCESS) {
            return E_FAIL;
        }
    }
    kvx::ComPtr<ITypeLib> library;
    KVX_RETURN_IF_FAILED(LoadTypeLibEx(path.c_str(), REGKIND_REGISTER, library.Out()));
    return Categories(true);
}

HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    // This runs before the class key is deleted, because category membership is recorded beneath
    // that key. Its result is kept until the end, so a failure here does not stop the rest of the
    // removal.
    const HRESULT categories = Categories(false);
    HRESULT library =
        UnRegisterTypeLib(kvx::test::kTestLibrary, 1, 0, 0x409, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32);
    if (library == TYPE_E_REGISTRYACCESS) {
        library = S_OK;  // not registered (any more)
    }
    const OLECHAR* const keys[] = {ClassKey().c_str(), kvx::test::kTestThingVersionedProgId,
                                   kvx::test::kTestThingProgId};
    for (const OLECHAR* key : keys) {
        if (kvx::registry::DeleteTree(HKEY_CLASSES_ROOT, key) != ERROR_SUCCESS) {
            return E_FAIL;
        }
    }
    return FAILED(categories) ? categories : library;
}
