// A minimal concrete driver for the framework's tests: the abstract node and
// driver operations answered plainly, a Korvanix error reporter, and the
// protected fields of CDriver opened up for inspection.
#pragma once

#include <memory>

#include "framework/driver.h"
#include "framework/error_reporter.h"
#include "platform/errorinfo.h"
#include "resources/identifiers.h"

namespace kvx::testing {

class TestDriver final : public _Driver<TestDriver> {
public:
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
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_ISupportErrorInfo) {
            *ppv = static_cast<ISupportErrorInfo*>(this);
        } else if (riid == IID_IPersonalityHost) {
            *ppv = static_cast<IPersonalityHost*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return InternalAddRef(); }
    ULONG Release() override { return InternalRelease(); }
    LONG RefCount() const { return refCount_.load(); }

    HRESULT OnInitialize() override { return S_OK; }
    HRESULT OnClose() override { return S_OK; }
    IIoSession* GetIoSession() override { return nullptr; }
    IErrorReporter* GetErrorReporter() override { return errorReporter_.get(); }
    const RepCapDescriptor* GetRepCapDescriptors() override
    {
        static constexpr RepCapDescriptor kEndMark = {nullptr, nullptr, nullptr};
        return &kEndMark;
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

protected:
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

}  // namespace kvx::testing
