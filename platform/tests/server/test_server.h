// A small in-process server for the platform's tests, built as its own
// loadable library (kvx_test_server).
//
// Class TestThing (kTestThingClass; ProgIDs "KvxTest.Thing.1" and, through
// CurVer, "KvxTest.Thing") offers ITestThing and IDispatch (members "Subtract"
// and "Fail"). The module's lock count (live objects and LockServer locks)
// decides DllCanUnloadNow. DllRegisterServer writes the class, its ProgIDs,
// its type library (resource TYPELIB 1) and its membership in kTestCategory;
// DllUnregisterServer removes them. Environment variables make it fail:
// KVX_TEST_SERVER_REFUSE_LOAD (DllMain answers FALSE) and
// KVX_TEST_SERVER_FAIL_REGISTER (DllRegisterServer fails with E_FAIL and an
// error object). KVX_TEST_SERVER_LINGER_IN_RELEASE makes the destruction of
// an object stay a millisecond in the library's code after the lock count
// dropped.
#pragma once

#include "platform/dispatch.h"
#include "platform/libloader.h"
#include "platform/types.h"

namespace kvx::test {

inline constexpr CLSID kTestThingClass = {0x3C0F7E10, 0x8A4B, 0x4D2E, {0x9B, 0x61, 0x2E, 0x55, 0x0A, 0x7C, 0x11, 0xD0}};
inline constexpr IID IID_ITestThing = {0x3C0F7E11, 0x8A4B, 0x4D2E, {0x9B, 0x61, 0x2E, 0x55, 0x0A, 0x7C, 0x11, 0xD0}};
inline constexpr GUID kTestLibrary = {0x3C0F7E12, 0x8A4B, 0x4D2E, {0x9B, 0x61, 0x2E, 0x55, 0x0A, 0x7C, 0x11, 0xD0}};
inline constexpr GUID kTestCategory = {0x3C0F7E13, 0x8A4B, 0x4D2E, {0x9B, 0x61, 0x2E, 0x55, 0x0A, 0x7C, 0x11, 0xD0}};

inline constexpr OLECHAR kTestThingProgId[] = OLESTR("KvxTest.Thing");
inline constexpr OLECHAR kTestThingVersionedProgId[] = OLESTR("KvxTest.Thing.1");
inline constexpr OLECHAR kTestErrorSource[] = OLESTR("KvxTest.Thing");

struct ITestThing : IUnknown {
    STDMETHOD(Subtract)(LONG a, LONG b, LONG* difference) = 0;
    // Sets the thread's error object (source kTestErrorSource) and fails
    // with E_FAIL.
    STDMETHOD(Fail)(BSTR description) = 0;

protected:
    ~ITestThing() = default;
};

// Dispatch identifiers of the members.
inline constexpr DISPID kDispidSubtract = 1;
inline constexpr DISPID kDispidFail = 2;

// Besides the server exports the library exports these, for the tests:
// the instance handle that DllMain received with DLL_PROCESS_ATTACH (null
// when it was not called) and the handle of the module its code lies in.
using TestServerHandleProc = HMODULE (*)();
inline constexpr char kAttachedInstanceExport[] = "KvxTestServerAttachedInstance";
inline constexpr char kOwnModuleExport[] = "KvxTestServerOwnModule";

}  // namespace kvx::test
