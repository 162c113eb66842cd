// Korvanix: the driver class of the cards.
#pragma once

#include <memory>

#include "framework/driver.h"
#include "framework/error_reporter.h"
#include "generator/my_io_session.h"

namespace kvx {

class Korvanix : public _Driver<Korvanix> {
public:
    Korvanix();
    ~Korvanix() override;

    // Final construction and release, run by the COM object wrapper.
    HRESULT FinalConstruct();
    void FinalRelease();
    // The interface map of the object.
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    HRESULT OnInitialize() override { return S_OK; }
    HRESULT OnClose() override { return S_OK; }
    IIoSession* GetIoSession() override { return &cardSession_; }
    IErrorReporter* GetErrorReporter() override { return errorReporter_.get(); }
    const RepCapDescriptor* GetRepCapDescriptors() override;

    // The card session, with the open cards and their host buffers.
    IMyIoSession* GetMyIoSession() { return &cardSession_; }

protected:
    HRESULT OnDriverConstruct() override { return S_OK; }
    void OnDriverRelease() override {}

private:
    CMyIoSession cardSession_;
    std::unique_ptr<CKorvanixErrorReporter> errorReporter_;
};

}  // namespace kvx
