/*
 * Follows a class from its registry entry to a live object: the entry names a library,
 * CoCreateInstance loads it and gets the object from it, and calls then run in the library's code.
 * Other tests cover the way back, where a library is unloaded once it reports that nothing uses it
 * and a delay has passed, and the errors on the way in. The tests share one process, so loaded
 * libraries, environment variables and class registrations outlive a test unless it undoes them.
 * Objects and server locks must be released before a test ends, because the fixture then expects
 * the library to be gone.
 */
#include "platform/inproc_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/cocreate.h"
#include "platform/combase.h"
#include "platform/errorinfo.h"
#include "platform/locale.h"
#include "platform/owners.h"
#include "platform/tests/server/test_server.h"
#include "platform/tests/server_fixture.h"
#include "platform/tests/unload.h"

namespace {

using kvx::ComPtr;
using kvx::test::ITestThing;
using kvx::test::kTestThingClass;

constexpr CLSID kOtherClass = {0x3C0F7E1F, 0x8A4B, 0x4D2E, {0x9B, 0x61, 0x2E, 0x55, 0x0A, 0x7C, 0x11, 0xD0}};

// Servers registered in a registry of the test's own, from a private copy of
// the test server. Each test ends by unloading what it loaded.
class InprocServerTest : public kvx::test::ServerTest {
protected:
    void TearDown() override
    {
        // An object or a server lock still held would keep the library loaded, so the check after
        // this catches leaks in the tests as well as in the code under test.
        kvx::test::UnloadUnusedLibraries();
        EXPECT_FALSE(IsLoaded(Server())) << "a test left an object of the server alive";
        ServerTest::TearDown();
    }

    // Names `library` as the in-process server of the class.
    static void RegisterServer(REFCLSID clsid, const std::string& library)
    {
        // The null value name writes the key's default value, which is where the path of the
        // library is looked up. A failed ASSERT leaves only this helper, not the calling test.
        ASSERT_EQ(
            kvx::registry::SetString(HKEY_CLASSES_ROOT,
                                     (OLESTR("CLSID\\") + kvx::GuidText(clsid) + OLESTR("\\InprocServer32")).c_str(),
                                     nullptr, kvx::ToWide(library)),
            ERROR_SUCCESS);
    }

    // Calls the server's own DllRegisterServer.
    HRESULT SelfRegister()
    {
        HMODULE module = LoadLibraryW(ServerW().c_str());
        EXPECT_NE(module, nullptr);
        const auto entry = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(GetProcAddress(module, "DllRegisterServer"));
        // A missing export becomes E_FAIL instead of a call through a null pointer. The result is
        // taken before FreeLibrary, after which the entry must not be called; what the server
        // wrote to the registry remains.
        const HRESULT hr = entry ? entry() : E_FAIL;
        FreeLibrary(module);
        return hr;
    }

    static ComPtr<ITestThing> Create(REFCLSID clsid = kTestThingClass)
    {
        ComPtr<ITestThing> thing;
        // EXPECT because the function returns a value; callers that go on to use the object check
        // the pointer themselves.
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, kvx::test::IID_ITestThing, thing.OutVoid()),
                  S_OK);
        return thing;
    }
};

TEST_F(InprocServerTest, AClassWithoutServerIsNotRegistered)
{
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(kTestThingClass, nullptr, CLSCTX_ALL, IID_IUnknown, object.OutVoid()),
              REGDB_E_CLASSNOTREG);
    // Now the class key exists, but without an InprocServer32 key below it, and the answer must
    // stay the same.
    ASSERT_EQ(kvx::registry::SetString(HKEY_CLASSES_ROOT, (OLESTR("CLSID\\") + kvx::GuidText(kTestThingClass)).c_str(),
                                       nullptr, OLESTR("no server named")),
              ERROR_SUCCESS);
    EXPECT_EQ(CoCreateInstance(kTestThingClass, nullptr, CLSCTX_ALL, IID_IUnknown, object.OutVoid()),
              REGDB_E_CLASSNOTREG);
}

TEST_F(InprocServerTest, CreatesAnObjectFromTheLibraryTheRegistryNames)
{
    RegisterServer(kTestThingClass, Server());
    // Registering only writes the path; the library is loaded by the first creation.
    EXPECT_FALSE(IsLoaded(Server()));
    ComPtr<ITestThing> thing = Create();
    ASSERT_TRUE(thing);
    EXPECT_TRUE(IsLoaded(Server()));
    LONG difference = 0;
    EXPECT_EQ(thing->Subtract(10, 3, &difference), S_OK);
    EXPECT_EQ(difference, 7);
}

TEST_F(InprocServerTest, CreatesByProgIdAfterSelfRegistration)
{
    ASSERT_EQ(SelfRegister(), S_OK);
    for (const OLECHAR* progId : {kvx::test::kTestThingProgId, kvx::test::kTestThingVersionedProgId}) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        EXPECT_EQ(clsid, kTestThingClass);
        // Released at the end of each turn, so neither ProgID leaves an object behind.
        ComPtr<ITestThing> thing = Create(clsid);
        EXPECT_TRUE(thing);
    }
}

TEST_F(InprocServerTest, TheServersErrorObjectReachesTheClient)
{
    RegisterServer(kTestThingClass, Server());
    ComPtr<ITestThing> thing = Create();
    ASSERT_TRUE(thing);
    kvx::Bstr text(OLESTR("It went wrong."));
    EXPECT_EQ(thing->Fail(text), E_FAIL);
    ComPtr<IErrorInfo> info;
    // The error object belongs to the thread, and fetching it also removes it, so it is read once,
    // on the thread that made the failing call and before other calls could replace it.
    ASSERT_EQ(GetErrorInfo(0, info.Out()), S_OK);
    kvx::Bstr source;
    kvx::Bstr description;
    GUID guid{};
    info->GetSource(source.Out());
    info->GetDescription(description.Out());
    info->GetGUID(&guid);
    EXPECT_EQ(kvx::ToNarrow(source.View()), "KvxTest.Thing");
    EXPECT_EQ(kvx::ToNarrow(description.View()), "It went wrong.");
    EXPECT_EQ(guid, kvx::test::IID_ITestThing);
}

TEST_F(InprocServerTest, CallsAMethodByNameThroughIDispatch)
{
    RegisterServer(kTestThingClass, Server());
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(CoCreateInstance(kTestThingClass, nullptr, CLSCTX_ALL, IID_IDispatch, dispatch.OutVoid()), S_OK);
    // In lower case on purpose: names are matched without regard to case. An array, because
    // GetIDsOfNames takes pointers to writable text.
    OLECHAR name[] = OLESTR("subtract");
    LPOLESTR names[] = {name};
    DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, kvx::test::kDispidSubtract);

    // Subtract(10, "3"): the arguments go last one first.
    kvx::Variant args[2];
    args[1].get().vt = VT_I4;
    args[1].get().lVal = 10;
    args[0].get().vt = VT_BSTR;
    args[0].get().bstrVal = SysAllocString(OLESTR("3"));
    // Plain copies that share the string with args[0], so raw must not be cleared as well. raw[0]
    // is the string "3" and raw[1] is 10; the server has to convert the string to a number to
    // answer 10 - 3 = 7.
    VARIANTARG raw[2] = {args[0].get(), args[1].get()};
    DISPPARAMS params{raw, nullptr, 2, 0};
    kvx::Variant result;
    ASSERT_EQ(dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result.ptr(), nullptr,
                               nullptr),
              S_OK);
    EXPECT_EQ(result.vt(), VT_I4);
    EXPECT_EQ(result.get().lVal, 7);

    OLECHAR unknown[] = OLESTR("Multiply");
    LPOLESTR unknownNames[] = {unknown};
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, unknownNames, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
    // The id held a valid value from the lookup above, so this shows that a failed lookup
    // overwrites it.
    EXPECT_EQ(id, DISPID_UNKNOWN);
}

TEST_F(InprocServerTest, TheLibraryStaysLoadedWhileAnObjectLives)
{
    RegisterServer(kTestThingClass, Server());
    ComPtr<ITestThing> thing = Create();
    // Asks for the unloading while the object lives, which must change nothing; the call on the
    // object below would otherwise run into unmapped code.
    kvx::test::UnloadUnusedLibraries();
    EXPECT_TRUE(IsLoaded(Server()));
    LONG difference = 0;
    EXPECT_EQ(thing->Subtract(1, 1, &difference), S_OK);
    thing.Reset();
    kvx::test::UnloadUnusedLibraries();
    EXPECT_FALSE(IsLoaded(Server()));
    // And it is loaded again when asked again.
    EXPECT_TRUE(Create());
}

TEST_F(InprocServerTest, AFactoryLockKeepsTheLibraryLoaded)
{
    RegisterServer(kTestThingClass, Server());
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(kTestThingClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.OutVoid()),
              S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    // With the factory pointer gone, only the lock is left to keep the library.
    factory.Reset();
    kvx::test::UnloadUnusedLibraries();
    EXPECT_TRUE(IsLoaded(Server()));
    ASSERT_EQ(CoGetClassObject(kTestThingClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.OutVoid()),
              S_OK);
    // Unlocks through a newly fetched factory, so the lock must be counted for the server and not
    // in one factory object. Without this call the fixture would find the library still loaded.
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
}

TEST_F(InprocServerTest, ALibraryIsUnloadedOnlyAfterTwoAnswersTheDelayApart)
{
    using std::chrono::milliseconds;
    RegisterServer(kTestThingClass, Server());
    // Loads the library and releases the object at once, which leaves it loaded but unused.
    Create().Reset();
    struct Step {
        const char* label;
        DWORD delay;          // of the call; kNoCall: none
        milliseconds before;  // waited before the call
        bool loadedAfter;
    };
    // Marks a row that creates and releases an object instead of asking for unloading. A delay of
    // 1 can therefore not be tested in this table.
    constexpr DWORD kNoCall = 1;
    const milliseconds shortest(kvx::com::kShortestUnloadDelay);
    // Each row starts from the state the row before left, so the order matters. A first call only
    // notes the unused library together with its delay, and a later call unloads it once that
    // delay is over. In the last three rows the delay is 20 times the shortest: after one shortest
    // delay the library stays, after 20 more it goes. Creating an object in between takes the note
    // back.
    const Step steps[] = {
        {"FirstAnswerOnlyMakesACandidate", 0, milliseconds(0), true},
        {"SecondAnswerAfterTheShortestDelay", 0, shortest, false},
        {"Reloaded", kNoCall, milliseconds(0), true},
        {"CandidateForTheDefaultDelay", INFINITE, milliseconds(0), true},
        {"ALaterShortDelayDoesNotShortenIt", 0, shortest, true},
        {"UseMakesItNoCandidate", kNoCall, milliseconds(0), true},
        {"CandidateForTheDelayAsked", 20 * kvx::com::kShortestUnloadDelay, milliseconds(0), true},
        {"NotBeforeThatDelay", 0, shortest, true},
        {"AfterThatDelay", 0, 20 * shortest, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        std::this_thread::sleep_for(step.before);
        if (step.delay == kNoCall) {
            Create().Reset();
        } else {
            CoFreeUnusedLibrariesEx(step.delay, 0);
        }
        EXPECT_EQ(IsLoaded(Server()), step.loadedAfter);
    }
    // CoFreeUnusedLibraries waits the default delay.
    Create().Reset();
    // The first call makes the library a candidate; the second comes after the shortest delay, too
    // early for the default one.
    CoFreeUnusedLibraries();
    std::this_thread::sleep_for(shortest);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLoaded(Server()));
    Create().Reset();  // no candidate any more, for the fixture's unloading
}

// One thread creates objects by ProgID and releases them while another frees
// unused libraries with the shortest delay; each object's destruction stays a
// moment in the library's code after DllCanUnloadNow answers S_OK. The library
// is unloaded between the rounds, never under a thread that is returning
// through it.
TEST_F(InprocServerTest, ALibraryIsNotUnloadedUnderAThreadReturningThroughIt)
{
    ASSERT_EQ(SelfRegister(), S_OK);
    ::setenv("KVX_TEST_SERVER_LINGER_IN_RELEASE", "1", 1);
    // Stops the thread in its destructor, so a failed ASSERT that leaves the test early still
    // joins it; destroying a joinable std::thread ends the program. The flag is declared before
    // the thread because members are initialized in that order and the thread reads it at once.
    // The environment variable is set before the thread starts and removed after it has ended,
    // since changing the environment while another thread reads it is a data race.
    struct Freeing {
        std::atomic<bool> done{false};
        std::thread thread{[this] {
            while (!done) {
                CoFreeUnusedLibrariesEx(0, 0);
            }
        }};
        ~Freeing()
        {
            done = true;
            thread.join();
            ::unsetenv("KVX_TEST_SERVER_LINGER_IN_RELEASE");
        }
    } freeing;
    constexpr int kRounds = 3;
    constexpr int kObjectsPerRound = 50;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kObjectsPerRound; ++i) {
            CLSID byProgId{};
            ASSERT_EQ(CLSIDFromProgID(kvx::test::kTestThingProgId, &byProgId), S_OK);
            // Released at the end of each turn, so 50 times a round the last release runs in the
            // library while the other thread asks to unload it.
            ComPtr<ITestThing> thing = Create(byProgId);
            ASSERT_TRUE(thing);
            LONG difference = 0;
            EXPECT_EQ(thing->Subtract(i, 1, &difference), S_OK);
        }
        // Limits the wait, so a library that stays loaded fails the test instead of hanging it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (IsLoaded(Server()) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(IsLoaded(Server())) << "round " << round;
    }
}

TEST_F(InprocServerTest, FailuresOfTheNamedLibrary)
{
    RegisterServer(kOtherClass, Server());  // the server does not serve this class
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(kOtherClass, nullptr, CLSCTX_ALL, IID_IUnknown, object.OutVoid()),
              CLASS_E_CLASSNOTAVAILABLE);
    struct Case {
        std::string library;
        HRESULT expected;
    };
    // A missing file passes the loader's error on as an HRESULT. The platform's own library exists
    // but is no server, which is reported as an error in the library.
    const Case cases[] = {
        {(Folder() / "missing.so").string(), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {kvx::test::kPlatformLibraryPath, CO_E_ERRORINDLL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        // Writes the same registry value each time, so a row replaces the library of the one
        // before.
        RegisterServer(kOtherClass, c.library);
        EXPECT_EQ(CoCreateInstance(kOtherClass, nullptr, CLSCTX_ALL, IID_IUnknown, object.OutVoid()), c.expected);
        EXPECT_FALSE(object);
        EXPECT_EQ(CoGetClassObject(kOtherClass, CLSCTX_ALL, nullptr, IID_IClassFactory, object.OutVoid()), c.expected);
    }
}

TEST_F(InprocServerTest, ALibraryThatRefusesToLoad)
{
    RegisterServer(kTestThingClass, Server());
    ::setenv("KVX_TEST_SERVER_REFUSE_LOAD", "1", 1);
    ComPtr<IUnknown> object;
    // The result is kept and checked only after the variable is removed, so later loads are not
    // refused too.
    const HRESULT hr = CoCreateInstance(kTestThingClass, nullptr, CLSCTX_ALL, IID_IUnknown, object.OutVoid());
    ::unsetenv("KVX_TEST_SERVER_REFUSE_LOAD");
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED));
}

TEST_F(InprocServerTest, TheClassTableComesFirstAndContextsStillCount)
{
    RegisterServer(kTestThingClass, Server());
    ASSERT_EQ(kvx::com::RegisterClassCreator(kTestThingClass, [](IUnknown*, REFIID, void**) { return E_ABORT; }), S_OK);
    ComPtr<IUnknown> object;
    // The registry names a working server, so E_ABORT can only come from the creator in the class
    // table.
    EXPECT_EQ(CoCreateInstance(kTestThingClass, nullptr, CLSCTX_ALL, IID_IUnknown, object.OutVoid()), E_ABORT);
    ASSERT_EQ(kvx::com::UnregisterClassFactory(kTestThingClass), S_OK);
    // The entry names an in-process server and the caller accepts only a local one, so the class
    // counts as not registered and the library is not even loaded.
    EXPECT_EQ(CoCreateInstance(kTestThingClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.OutVoid()),
              REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(IsLoaded(Server()));
    // The class has left the table by now, yet the null out pointer decides the answer.
    EXPECT_EQ(kvx::com::GetRegisteredClassObject(kTestThingClass, IID_IClassFactory, nullptr), E_POINTER);
}

}  // namespace
