// A minimal concrete driver for the framework's tests: the abstract node and
// driver operations answered plainly, a Korvanix error reporter, the
// inherent interfaces through their entry points, and the protected fields of
// CDriver opened up for inspection.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/driver.h"
#include "framework/error_reporter.h"
#include "framework/forwarders.h"
#include "platform/errorinfo.h"
#include "resources/identifiers.h"

namespace kvx::testing {

// A personality that logs the operations passed to it ("Reset", or
// "Activate first" for one named "first"). Activate answers activateResult,
// the other operations result. The reference count only counts.
class LoggingPersonality : public IPersonality {
public:
    explicit LoggingPersonality(std::vector<std::string>& log, std::string name = {})
        : log_(log), name_(std::move(name))
    {}
    STDMETHOD(QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
    STDMETHOD_(ULONG, Release)() override { return --refs; }
    STDMETHOD(Activate)() override { return Log("Activate", activateResult); }
    STDMETHOD(Deactivate)() override { return Log("Deactivate", result); }
    STDMETHOD(Close)() override { return Log("Close", result); }
    STDMETHOD(Reset)() override { return Log("Reset", result); }
    STDMETHOD(ResetWithDefaults)() override { return Log("ResetWithDefaults", result); }
    STDMETHOD(Disable)() override { return Log("Disable", result); }
    STDMETHOD(InvalidateAllAttributes)() override { return Log("InvalidateAllAttributes", result); }

    HRESULT result = S_OK;
    HRESULT activateResult = S_OK;
    ULONG refs = 0;

private:
    HRESULT Log(const char* operation, HRESULT answer)
    {
        log_.push_back(name_.empty() ? std::string(operation) : std::string(operation) + " " + name_);
        return answer;
    }
    std::vector<std::string>& log_;
    std::string name_;
};

// An attribute-cache entry that counts its invalidations.
class CountingEntry : public CAttributeCacheEntry {
public:
    explicit CountingEntry(int& count) : count_(count) {}
    void Invalidate() override { ++count_; }

private:
    int& count_;
};

class TestDriver final : public _Driver<TestDriver>,
                         public __IIviDriver<TestDriver>,
                         public __IIviDriverOperation<TestDriver>,
                         public __IIviDriverIdentity<TestDriver>,
                         public __IIviDriverUtility<TestDriver> {
public:
    KVX_USING_FRAMEWORK_OPERATIONS

    TestDriver() = default;
    ~TestDriver() override { FinalRelease(); }

    // Builds a driver as the class factory does: the lock, then the final
    // construction step. Null when either fails.
    static std::unique_ptr<TestDriver> Create()
    {
        auto driver = std::make_unique<TestDriver>();
        if (FAILED(driver->CreateLock()) || FAILED(driver->FinalConstruct())) {
            return nullptr;
        }
        return driver;
    }

    HRESULT FinalConstruct()
    {
        SetIdentity();
        errorReporter_ = std::make_unique<CKorvanixErrorReporter>(CLSID_Korvanix, this);
        return OnFinalConstruct();
    }

    // Runs once; the destructor runs it when a test did not.
    void FinalRelease()
    {
        if (finalReleased_) {
            return;
        }
        finalReleased_ = true;
        OnFinalRelease();
        errorReporter_.reset();
    }

    // IUnknown: a plain count; the test owns the object.
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return InternalQueryInterface(riid, ppv); }
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_ISupportErrorInfo) {
            *ppv = static_cast<ISupportErrorInfo*>(this);
        } else if (riid == IID_IPersonalityHost) {
            *ppv = static_cast<IPersonalityHost*>(this);
        } else if (riid == IID_IIviDriver) {
            *ppv = static_cast<IIviDriver*>(this);
        } else if (riid == IID_IIviDriverOperation) {
            *ppv = static_cast<IIviDriverOperation*>(this);
        } else if (riid == IID_IIviDriverIdentity || riid == IID_IIviComponentIdentity) {
            *ppv = static_cast<IIviDriverIdentity*>(this);
        } else if (riid == IID_IIviDriverUtility) {
            *ppv = static_cast<IIviDriverUtility*>(this);
        } else {
            ++refusedQueries;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override { return InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override { return InternalRelease(); }
    LONG RefCount() const { return refCount_.load(); }

    HRESULT OnInitialize() override
    {
        ++initializeHookCalls;
        return initializeHookResult;
    }
    HRESULT OnClose() override
    {
        ++closeHookCalls;
        return closeHookResult;
    }
    // The reset hook: each run records the call in progress (null when
    // none) and answers the next of resetHookResults, then resetHookResult.
    HRESULT OnReset() override
    {
        const CCallContext* context = nullptr;
        resetHookContexts.push_back(SUCCEEDED(GetCurrentCallContext(&context)) ? context : nullptr);
        if (!resetHookResults.empty()) {
            const HRESULT hr = resetHookResults.front();
            resetHookResults.pop_front();
            return hr;
        }
        return resetHookResult;
    }
    IIoSession* GetIoSession() override { return ioSession; }
    IErrorReporter* GetErrorReporter() override { return errorReporter_.get(); }
    // The repeated capabilities: repCapDescriptors when set, else none.
    const RepCapDescriptor* GetRepCapDescriptors() override
    {
        static constexpr RepCapDescriptor kEndMark = {nullptr, nullptr, nullptr};
        return repCapDescriptors ? repCapDescriptors : &kEndMark;
    }
    // Adds repCapNames[name] to the built-in names of that capability.
    HRESULT GetRepCapNames(WStringView repCapName, std::vector<WString>& names) override
    {
        for (const auto& [name, extra] : repCapNames) {
            if (name == repCapName) {
                names.insert(names.end(), extra.begin(), extra.end());
            }
        }
        return repCapNamesResult;
    }

    // The protected state of CDriver, open to the tests.
    using CDriver::capturedFlags_;
    using CDriver::driverSetup_;
    using CDriver::driverSetupOptions_;
    using CDriver::flags_;
    using CDriver::idQueryArgument_;
    using CDriver::identityReply_;
    using CDriver::initialized_;
    using CDriver::initialSettings_;
    using CDriver::initOptions_;
    using CDriver::instrumentFirmwareRevision_;
    using CDriver::instrumentManufacturer_;
    using CDriver::instrumentModel_;
    using CDriver::instrumentSerialNumber_;
    using CDriver::ioResourceDescriptor_;
    using CDriver::logicalName_;
    using CDriver::modulePhysicalNames_;
    using CDriver::optionString_;
    using CDriver::personalities_;
    using CDriver::physicalToVirtual_;
    using CDriver::resetArgument_;
    using CDriver::virtualToPhysical_;

    // Counts of the driver hooks.
    int constructHookCalls = 0;
    int releaseHookCalls = 0;

    // The node hooks' results and counts.
    HRESULT initializeHookResult = S_OK;
    HRESULT closeHookResult = S_OK;
    HRESULT resetHookResult = S_OK;
    std::deque<HRESULT> resetHookResults;
    int initializeHookCalls = 0;
    int closeHookCalls = 0;
    std::vector<const CCallContext*> resetHookContexts;

    // The repeated capabilities of the driver (ended by a null name) and the
    // further names GetRepCapNames adds to each.
    const RepCapDescriptor* repCapDescriptors = nullptr;
    std::vector<std::pair<WString, std::vector<WString>>> repCapNames;
    HRESULT repCapNamesResult = S_OK;

    // The session that GetIoSession answers (none by default).
    IIoSession* ioSession = nullptr;

    // Interfaces asked for that the object does not have.
    int refusedQueries = 0;

    // While set, no string can be allocated for an out value.
    bool failStringAllocation = false;

    using CNode::attributeCache_;
    using CNode::commandPrefixes_;
    using CNode::repCapCollections_;
    using CNode::secondStrings_;

protected:
    BSTR AllocateString(WStringView text) override
    {
        return failStringAllocation ? nullptr : CDriver::AllocateString(text);
    }

    HRESULT OnDriverConstruct() override
    {
        ++constructHookCalls;
        return S_OK;
    }
    void OnDriverRelease() override { ++releaseHookCalls; }

private:
    std::unique_ptr<CKorvanixErrorReporter> errorReporter_;
    bool finalReleased_ = false;
};

// The thread's error object, taken: its description, or empty when none.
inline WString TakeErrorDescription()
{
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) {
        return WString();
    }
    BSTR description = nullptr;
    WString text;
    if (SUCCEEDED(info->GetDescription(&description))) {
        text = WString(OleView(description));
    }
    SysFreeString(description);
    info->Release();
    return text;
}

// The fixture of the driver tests: a fresh driver for each test, destroyed
// at its end, and the thread's error slot empty before and after.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)TakeErrorDescription();
        driver = TestDriver::Create();
        ASSERT_NE(driver, nullptr);
    }
    void TearDown() override
    {
        driver.reset();
        (void)TakeErrorDescription();
    }

    std::unique_ptr<TestDriver> driver;
};

}  // namespace kvx::testing
