#include "generator/korvanix.h"

#include "resources/identifiers.h"

namespace kvx {

Korvanix::Korvanix() = default;
Korvanix::~Korvanix() = default;

HRESULT Korvanix::FinalConstruct()
{
    SetIdentity();
    errorReporter_ = std::make_unique<CKorvanixErrorReporter>(CLSID_Korvanix, this);
    return OnFinalConstruct();
}

void Korvanix::FinalRelease()
{
    OnFinalRelease();
    errorReporter_.reset();
}

HRESULT Korvanix::InternalQueryInterface(REFIID riid, void** ppv)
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
    static_cast<CNode*>(this)->AddRef();
    return S_OK;
}

const RepCapDescriptor* Korvanix::GetRepCapDescriptors()
{
    static constexpr RepCapDescriptor kEndMark = {nullptr, nullptr, nullptr};
    return &kEndMark;
}

}  // namespace kvx
