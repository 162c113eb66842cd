// CNode: the base of every driver node.
#pragma once

#include <memory>
#include <vector>

#include "framework/config_map.h"
#include "framework/error_reporter.h"
#include "interfaces/status_poller.h"
#include "platform/oleauto.h"
#include "platform/text.h"
#include "trace/call_context.h"

namespace kvx {

class CDriver;
class CTraceContext;
class CCoercionStore;
class IIoSession;
class CNode;

// A cached attribute value of a node.
class CAttributeCacheEntry {
public:
    virtual ~CAttributeCacheEntry() = default;
    virtual void Invalidate() = 0;
};

// Describes one repeated capability: its name, its built-in physical names
// and the factory of its child nodes.
struct RepCapDescriptor {
    const OLECHAR* name;
    const OLECHAR* const* physicalNames;  // ended by an empty string
    HRESULT (*createChild)(CNode** child);
};

class CNode : public IInstrErrorPoller, public ICallContextProvider {
public:
    CNode() = default;
    virtual ~CNode();
    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;

    // Reference counting of the COM object that holds the node.
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) = 0;
    STDMETHOD_(ULONG, AddRef)() = 0;
    STDMETHOD_(ULONG, Release)() = 0;

    virtual HRESULT OnFinalConstruct() { return S_OK; }
    virtual void OnFinalRelease();
    virtual HRESULT OnInitialize() = 0;
    virtual HRESULT OnClose() = 0;
    virtual CDriver* GetDriver() = 0;
    // The node's reset hook; a failure tells that the node could not be
    // brought to its reset state.
    virtual HRESULT OnReset() { return S_OK; }

    void SetParent(CNode* node);
    void SetSite(IUnknown* site);
    bool IsRoot() const { return parent_ == this; }
    CNode* GetParent() const { return parent_; }

    virtual CTraceContext* GetTraceContext() = 0;
    virtual IIoSession* GetIoSession() = 0;
    virtual IErrorReporter* GetErrorReporter() = 0;
    virtual WString GetDriverName() = 0;

    virtual WString GetCurrentModel() = 0;
    virtual WString GetIoResourceDescriptor() = 0;
    virtual WString GetInitOption(WStringView name) = 0;
    virtual WString GetDriverSetupOption(WStringView name) = 0;
    virtual bool GetInitialSettingBool(WStringView name, bool& value) = 0;
    virtual bool GetInitialSettingDouble(WStringView name, double& value) = 0;
    virtual bool GetInitialSettingLong(WStringView name, LONG& value) = 0;
    virtual bool GetInitialSettingString(WStringView name, WString& value) = 0;
    virtual bool GetInitialSetting(WStringView name, VARIANT& value) = 0;
    virtual WString VirtualToPhysicalName(WStringView name) = 0;
    virtual WString PhysicalToVirtualName(WStringView name) = 0;
    virtual WString QualifyPhysicalName(WStringView first, WStringView second) = 0;

    virtual bool IsInitialized() = 0;
    virtual bool GetCache() = 0;
    virtual bool GetInterchangeCheck() = 0;
    virtual bool GetQueryInstrumentStatus() = 0;
    virtual bool GetRangeCheck() = 0;
    virtual bool GetRecordCoercions() = 0;
    virtual bool GetSimulate() = 0;

    // Model checks against the model table (model_table.cpp). Model names
    // compare without regard to letter case, family names exactly. Each
    // check has a twin for const callers that calls it.
    bool IsModelSupported() const { return const_cast<CNode*>(this)->IsModelSupported(); }
    // True when initialised and the current model is a supported model.
    virtual bool IsModelSupported();
    bool IsModelInFamily(WStringView family) const { return const_cast<CNode*>(this)->IsModelInFamily(family); }
    // True when initialised and the current model belongs to family.
    virtual bool IsModelInFamily(WStringView family);
    bool IsCurrentModel(WStringView model) const { return const_cast<CNode*>(this)->IsCurrentModel(model); }
    // True when initialised and the current model is model.
    virtual bool IsCurrentModel(WStringView model);
    bool IsModelInFamily(WStringView model, WStringView family) const
    {
        return const_cast<CNode*>(this)->IsModelInFamily(model, family);
    }
    // True when family is a listed family and model one of its models.
    virtual bool IsModelInFamily(WStringView model, WStringView family);

    virtual HRESULT GetRepCapNames(WStringView repCapName, std::vector<WString>& names);
    virtual const RepCapDescriptor* GetRepCapDescriptors() = 0;
    virtual CCoercionStore* GetCoercionStore() = 0;

    // Report by message id through the driver's reporter.
    template <class... A>
    HRESULT ReportError(int id, const A&... insertions)
    {
        return GetErrorReporter()->ReportError(id, insertions...);
    }
    template <class... A>
    HRESULT ReportErrorWithDetail(int id, WStringView detail, const A&... insertions)
    {
        return GetErrorReporter()->ReportErrorWithDetail(id, detail, insertions...);
    }
    HRESULT ReportErrorV(int id, Insertions insertions);
    HRESULT ReportErrorWithDetailV(int id, WStringView detail, Insertions insertions);

    // Message 8 for a value of the given type, formatted as "%d" or "%.15g".
    HRESULT ReportInvalidValue(WStringView method, WStringView parameter, BYTE value);
    HRESULT ReportInvalidValue(WStringView method, WStringView parameter, SHORT value);
    HRESULT ReportInvalidValue(WStringView method, WStringView parameter, LONG value);
    HRESULT ReportInvalidValue(WStringView method, WStringView parameter, float value);
    HRESULT ReportInvalidValue(WStringView method, WStringView parameter, double value);
    HRESULT ReportInvalidValue(WStringView method, WStringView parameter, WStringView value);
    HRESULT ReportInvalidValue(WStringView method, WStringView parameter, const OLECHAR* value);
    // Message 42/43 with the thread's pending error description as detail.
    HRESULT ReportPendingIoError();
    HRESULT ReportPendingIoTimeout();

    // Node-tree walks.
    HRESULT InitRepeatedCapability(const RepCapDescriptor& descriptor);
    // A failing reset hook of this node ends the attach with message 3
    // (instrument error); the children's reset hooks are not checked.
    HRESULT AttachTree();
    HRESULT CloseWalk();
    HRESULT DetachTree();
    // Runs the reset hook of this node and of every node below it; returns
    // this node's hook result (the children's are ignored).
    HRESULT ResetWalk();
    void InvalidateWalk();

    // A child's name and index within its repeated capability.
    const WString& RepCapName() const { return repCapPhysicalName_; }
    LONG RepCapIndex() const { return repCapIndex_; }

protected:
    HRESULT AttachChildren();
    // Detaches and releases the children of one repeated capability and
    // removes its collection; S_OK when there is none.
    HRESULT ReleaseRepeatedCapability(WStringView name);
    void ReleaseParentAndSite();

    CNode* parent_ = nullptr;
    IUnknown* site_ = nullptr;
    CConfigMap<std::vector<CNode*>> repCapCollections_;
    std::vector<WString> commandPrefixes_;
    std::vector<WString> secondStrings_;
    CConfigMap<std::unique_ptr<CAttributeCacheEntry>> attributeCache_;
    WString repCapPhysicalName_;
    LONG repCapIndex_ = 0;
};

}  // namespace kvx
