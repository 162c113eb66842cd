// The IVI-C library under test: the driver class installed in the process's
// class table (as the registry's server would provide it), a scripted
// stand-in driver whose results the tests choose, a global interface table
// that can be made to fail, and helpers to read the recorded errors.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "com/com_object.h"
#include "generator/korvanix.h"
#include "ivic/Korvanix.h"
#include "ivicshared/ivicshared.h"
#include "ivicshared/ivicshared_testing.h"
#include "platform/cocreate.h"
#include "platform/errorinfo.h"
#include "platform/globaltable.h"
#include "platform/text.h"
#include "resources/identifiers.h"
#include "resources/interfaces.h"
#include "testing/messages.h"
#include "testing/test_support.h"
#include "vcrd/vcrd.h"
#include "vcrd/vcrd_sim.h"

namespace kvx::testing {

// Puts an error object with the description on the calling thread.
inline void PutThreadError(const std::string& description)
{
    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.Out()), S_OK);
    const Bstr text(WStringView(ToWide(description)));
    create->SetDescription(text.get());
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, info.OutVoid()), S_OK);
    SetErrorInfo(0, info.get());
}

// What Korvanix_QueryArbWfmCapabilities answers for a session.
struct ArbCapabilities {
    ViInt32 count = 0;
    ViInt32 quantum = 0;
    ViInt32 minimum = 0;
    ViInt32 maximum = 0;
};

inline ArbCapabilities QueryArbCapabilities(ViSession vi)
{
    ArbCapabilities c;
    EXPECT_EQ(Korvanix_QueryArbWfmCapabilities(vi, &c.count, &c.quantum, &c.minimum, &c.maximum), VI_SUCCESS);
    return c;
}

// A square wave of `size` samples, -0.5 and 0.5 in turn.
inline std::vector<ViReal64> SquareSamples(ViInt32 size)
{
    std::vector<ViReal64> samples(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = i % 2 ? 0.5 : -0.5;
    }
    return samples;
}

// The error recorded for the session (VI_NULL: for the thread), taken.
struct RecordedError {
    ViStatus status = 0;
    std::string text;
};
inline RecordedError TakeError(ViSession vi)
{
    RecordedError error;
    ViChar text[1024] = {};
    EXPECT_EQ(Korvanix_GetError(vi, &error.status, sizeof text, text), VI_SUCCESS);
    error.text = text;
    return error;
}

// Records "earlier" as the session's error.
inline void SetSessionErrorForTest(ViSession vi)
{
    (void)IviSession_SetError(vi, static_cast<ViStatus>(0xBFFA0001), "earlier");
}

// What the scripted driver answers: per method name its HRESULT (default
// S_OK) and the description of the error object it leaves with a non-zero
// HRESULT (none when the description is absent).
struct Script {
    std::map<std::string, HRESULT> results;
    std::map<std::string, std::string> descriptions;
    std::map<std::string, std::string> texts;  // BSTR outputs by method
    std::map<std::string, LONG> numbers;       // LONG outputs by method
    std::atomic<int> live{0};
    std::atomic<int> closes{0};
    LONG testResultIn = 0;

    void Clear()
    {
        results.clear();
        descriptions.clear();
        texts.clear();
        numbers.clear();
        live = 0;
        closes = 0;
        testResultIn = 0;
    }
};
inline Script& TheScript()
{
    static Script script;
    return script;
}

class ScriptedDriver final
    : public ComImpl<IIviDriver, IIviDriverUtility, IIviDriverIdentity, IIviFgenArbitraryWaveform> {
public:
    ScriptedDriver() { ++TheScript().live; }
    ~ScriptedDriver() { --TheScript().live; }

    // The identity's base interface is answered by the identity.
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (ppv && riid == IID_IIviComponentIdentity) {
            *ppv = static_cast<IIviComponentIdentity*>(static_cast<IIviDriverIdentity*>(this));
            AddRef();
            return S_OK;
        }
        return ComImpl::QueryInterface(riid, ppv);
    }

    // IIviDriver
    STDMETHOD(get_DriverOperation)(IIviDriverOperation** val) override { return Unused(val); }
    STDMETHOD(get_Identity)(IIviDriverIdentity** val) override { return Unused(val); }
    STDMETHOD(get_Utility)(IIviDriverUtility** val) override { return Unused(val); }
    STDMETHOD(Initialize)(BSTR, VARIANT_BOOL, VARIANT_BOOL, BSTR) override { return Result("Initialize"); }
    STDMETHOD(get_Initialized)(VARIANT_BOOL* val) override
    {
        *val = VARIANT_TRUE;
        return S_OK;
    }
    STDMETHOD(Close)() override
    {
        ++TheScript().closes;
        return Result("Close");
    }
    // IIviDriverUtility
    STDMETHOD(Reset)() override { return Result("Reset"); }
    STDMETHOD(ResetWithDefaults)() override { return Result("ResetWithDefaults"); }
    STDMETHOD(Disable)() override { return Result("Disable"); }
    STDMETHOD(SelfTest)(LONG* result, BSTR* message) override
    {
        TheScript().testResultIn = *result;
        *result = Number("SelfTest");
        return Text("SelfTest", message);
    }
    STDMETHOD(ErrorQuery)(LONG* code, BSTR* message) override
    {
        *code = Number("ErrorQuery");
        return Text("ErrorQuery", message);
    }
    STDMETHOD(LockObject)() override { return S_OK; }
    STDMETHOD(UnlockObject)() override { return S_OK; }
    // IIviComponentIdentity
    STDMETHOD(get_Description)(BSTR* val) override { return Text("Description", val); }
    STDMETHOD(get_Revision)(BSTR* val) override { return Text("Revision", val); }
    STDMETHOD(get_Vendor)(BSTR* val) override { return Text("Vendor", val); }
    // IIviDriverIdentity
    STDMETHOD(get_InstrumentManufacturer)(BSTR* val) override { return Text("InstrumentManufacturer", val); }
    STDMETHOD(get_InstrumentModel)(BSTR* val) override { return Text("InstrumentModel", val); }
    STDMETHOD(get_InstrumentFirmwareRevision)(BSTR* val) override { return Text("InstrumentFirmwareRevision", val); }
    STDMETHOD(get_Identifier)(BSTR* val) override { return Text("Identifier", val); }
    STDMETHOD(get_SupportedInstrumentModels)(BSTR* val) override { return Text("SupportedInstrumentModels", val); }
    STDMETHOD(get_SpecificationMajorVersion)(LONG* val) override { return NumberOut("SpecificationMajorVersion", val); }
    STDMETHOD(get_SpecificationMinorVersion)(LONG* val) override { return NumberOut("SpecificationMinorVersion", val); }
    STDMETHOD(get_GroupCapabilities)(BSTR* val) override { return Text("GroupCapabilities", val); }
    // IIviFgenArbitraryWaveform
    STDMETHOD(Configure)(BSTR, LONG, double, double) override { return Result("Configure"); }
    STDMETHOD(Clear)(LONG) override { return Result("Clear"); }
    STDMETHOD(Create)(SAFEARRAY**, LONG* val) override { return NumberOut("Create", val); }
    STDMETHOD(put_Frequency)(BSTR, double) override { return Result("put_Frequency"); }
    STDMETHOD(get_Frequency)(BSTR, double* val) override
    {
        *val = 0;
        return Result("get_Frequency");
    }
    STDMETHOD(get_NumberWaveformsMax)(LONG* val) override { return NumberOut("NumberWaveformsMax", val); }
    STDMETHOD(get_Quantum)(LONG* val) override { return NumberOut("Quantum", val); }
    STDMETHOD(get_SizeMax)(LONG* val) override { return NumberOut("SizeMax", val); }
    STDMETHOD(get_SizeMin)(LONG* val) override { return NumberOut("SizeMin", val); }

    static HRESULT CreateObject(IUnknown* outer, REFIID riid, void** ppv)
    {
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        ComPtr<ScriptedDriver> driver;
        driver.Attach(new ScriptedDriver());
        return static_cast<IIviDriver*>(driver.get())->QueryInterface(riid, ppv);
    }

private:
    template <class T>
    static HRESULT Unused(T** val)
    {
        *val = nullptr;
        return E_NOTIMPL;
    }
    static HRESULT Result(const std::string& method)
    {
        Script& script = TheScript();
        const auto found = script.results.find(method);
        const HRESULT hr = found == script.results.end() ? S_OK : found->second;
        const auto text = script.descriptions.find(method);
        if (hr != S_OK && text != script.descriptions.end()) {
            PutThreadError(text->second);
        }
        return hr;
    }
    static LONG Number(const std::string& method)
    {
        const auto found = TheScript().numbers.find(method);
        return found == TheScript().numbers.end() ? 0 : found->second;
    }
    static HRESULT NumberOut(const std::string& method, LONG* val)
    {
        *val = Number(method);
        return Result(method);
    }
    static HRESULT Text(const std::string& method, BSTR* val)
    {
        const auto found = TheScript().texts.find(method);
        *val = SysAllocString(Bstr(WStringView(ToWide(found == TheScript().texts.end() ? "" : found->second))));
        return Result(method);
    }
};

#ifndef _WIN32
// Windows' COM runtime makes its own global interface table whatever classes
// the process registers: the scripted table exists only with the stand-ins.
// A global interface table that refuses what the test chooses and otherwise
// passes every call to the process's own table.
struct TableScript {
    bool refuseCreation = false;
    int creationsBeforeRefusal = -1;  // -1: never refused by count
    bool refuseRegister = false;
    bool refuseRevoke = false;
    int revocations = 0;
    DWORD lastCookie = 0;
};
inline TableScript& TheTableScript()
{
    static TableScript script;
    return script;
}

class ScriptedTable final : public ComImpl<IGlobalInterfaceTable> {
public:
    explicit ScriptedTable(ComPtr<IGlobalInterfaceTable> real) : real_(std::move(real)) {}
    STDMETHOD(RegisterInterfaceInGlobal)(IUnknown* unk, REFIID riid, DWORD* cookie) override
    {
        if (TheTableScript().refuseRegister) {
            *cookie = 0;
            return E_OUTOFMEMORY;
        }
        const HRESULT hr = real_->RegisterInterfaceInGlobal(unk, riid, cookie);
        TheTableScript().lastCookie = *cookie;
        return hr;
    }
    STDMETHOD(RevokeInterfaceFromGlobal)(DWORD cookie) override
    {
        if (TheTableScript().refuseRevoke) {
            return E_INVALIDARG;
        }
        ++TheTableScript().revocations;
        return real_->RevokeInterfaceFromGlobal(cookie);
    }
    STDMETHOD(GetInterfaceFromGlobal)(DWORD cookie, REFIID riid, void** ppv) override
    {
        return real_->GetInterfaceFromGlobal(cookie, riid, ppv);
    }

    static HRESULT CreateObject(IUnknown* outer, REFIID riid, void** ppv)
    {
        *ppv = nullptr;
        TableScript& script = TheTableScript();
        if (script.refuseCreation || script.creationsBeforeRefusal == 0) {
            return E_OUTOFMEMORY;
        }
        if (script.creationsBeforeRefusal > 0) {
            --script.creationsBeforeRefusal;
        }
        ComPtr<IGlobalInterfaceTable> real;
        KVX_RETURN_IF_FAILED(com::CreateStdGlobalInterfaceTable(outer, IID_IGlobalInterfaceTable, real.OutVoid()));
        ComPtr<ScriptedTable> table;
        table.Attach(new ScriptedTable(std::move(real)));
        return static_cast<IGlobalInterfaceTable*>(table.get())->QueryInterface(riid, ppv);
    }

private:
    ComPtr<IGlobalInterfaceTable> real_;
};
#endif  // _WIN32

// Installs the class that CoCreateInstance makes for clsid in this process: in
// the platform's class table, and on Windows, whose COM runtime does not read
// that table, as a class object registered with the runtime.
class ProcessClasses {
public:
    using Creator = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

    static HRESULT Install(REFCLSID clsid, Creator create)
    {
#ifdef _WIN32
        Remove(clsid);
        ComPtr<IClassFactory> factory;
        KVX_RETURN_IF_FAILED(MakeComObject<Factory>(factory.Out(), create));
        DWORD cookie = 0;
        KVX_RETURN_IF_FAILED(CoRegisterClassObject(clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                                   &cookie));
        Cookies().push_back({clsid, cookie});
#endif
        return com::RegisterClassCreator(clsid, create);
    }
    static void Remove(REFCLSID clsid)
    {
#ifdef _WIN32
        auto& cookies = Cookies();
        for (auto it = cookies.begin(); it != cookies.end(); ++it) {
            if (it->first == clsid) {
                CoRevokeClassObject(it->second);
                cookies.erase(it);
                break;
            }
        }
#endif
        com::UnregisterClassFactory(clsid);
    }

private:
#ifdef _WIN32
    class Factory final : public ComImpl<IClassFactory> {
    public:
        explicit Factory(Creator create) : create_(create) {}
        STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override
        {
            if (!ppv) {
                return E_POINTER;
            }
            *ppv = nullptr;
            return create_(outer, riid, ppv);
        }
        STDMETHOD(LockServer)(BOOL) override { return S_OK; }

    private:
        Creator create_;
    };
    static std::vector<std::pair<CLSID, DWORD>>& Cookies()
    {
        static std::vector<std::pair<CLSID, DWORD>> cookies;
        return cookies;
    }
#endif
};

// Every test starts with no sessions of its own, an empty thread error and
// the driver class installed; it must end with every session it opened
// disposed and no card handle open.
class IvicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vcrd_sim::Reset();
        TakeThreadError();
        TheScript().Clear();
#ifndef _WIN32
        TheTableScript() = TableScript();
#endif
        liveSessions_ = IviSessionTest_LiveSessions();
        UseKorvanix();
        (void)Korvanix_ClearError(VI_NULL);
    }
    void TearDown() override
    {
        ProcessClasses::Remove(CLSID_Korvanix);
        ProcessClasses::Remove(CLSID_StdGlobalInterfaceTable);
        EXPECT_EQ(IviSessionTest_LiveSessions(), liveSessions_) << "sessions left open";
        EXPECT_TRUE(vcrd_sim::OpenHandles().empty()) << "card handles left open";
        EXPECT_EQ(TheScript().live, 0) << "scripted drivers left alive";
        vcrd_sim::Reset();
        TakeThreadError();
    }

    static void UseKorvanix() { ASSERT_EQ(ProcessClasses::Install(CLSID_Korvanix, &CreateComObject<Korvanix>), S_OK); }
    static void UseScriptedDriver()
    {
        ASSERT_EQ(ProcessClasses::Install(CLSID_Korvanix, &ScriptedDriver::CreateObject), S_OK);
    }
#ifndef _WIN32
    static void UseScriptedTable()
    {
        ASSERT_EQ(ProcessClasses::Install(CLSID_StdGlobalInterfaceTable, &ScriptedTable::CreateObject), S_OK);
    }
#endif

    // A 4-channel and a 2-channel card with a Tri-Link: Channel1 to Channel6.
    static void Cards()
    {
        vcrd_sim::CardSet set;
        vcrd_sim::CardSpec first;
        first.family = VCRD_FAMILY_QV2;
        first.channels = 4;
        first.triLinkCarrier = true;
        vcrd_sim::CardSpec second = first;
        second.channels = 2;
        second.triLinkCarrier = false;
        set.cards = {first, second};
        set.triLink = true;
        ASSERT_EQ(vcrd_sim::Configure(set), "");
    }

    // A session on the cards (options "") or in simulation.
    static ViSession Open(const char* options = "Simulate=true")
    {
        ViSession vi = VI_NULL;
        const ViStatus status =
            Korvanix_InitWithOptions(const_cast<ViChar*>("PXI0::CARDS"), VI_FALSE, VI_FALSE, options, &vi);
        EXPECT_EQ(status, VI_SUCCESS) << TakeError(VI_NULL).text;
        EXPECT_NE(vi, VI_NULL);
        return vi;
    }

private:
    // A registry of the test's own: the driver comes from the class table
    // only, whatever the user's registry holds.
    ScopedRegistry registry_;
    ViInt32 liveSessions_ = 0;
};

}  // namespace kvx::testing
