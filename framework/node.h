// CNode: the base of every driver node.
#pragma once

#include <memory>
#include <vector>

#include "framework/config_map.h"
#include "framework/error_reporter.h"
#include "interfaces/status_poller.h"
#include "platform/oleauto.h"
#include "platform/owners.h"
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

    // ---- instrument I/O through the node's session ------------------------
    // Each forwards to GetIoSession() (no session: message 12). The command
    // prefix is the first of the node's command prefixes (empty while there
    // is none), the response format the first of its second strings. END is
    // sendEnd true, flush flushToEnd true; the session time-out is
    // IO_TIMEOUT_UNCHANGED. Arguments named `unused` are not looked at.

    // The prefix as a format with the values, then the message ended.
    HRESULT PrintfPrefix(LONG unused, ...);
    HRESULT PrintfPrefixUnchecked(LONG unused, ...);
    // The prefix as text, with END.
    HRESULT WritePrefix();
    HRESULT WritePrefixUnchecked();
    // The prefix as a format with the values, END, then the response format
    // read into the destinations that follow the values.
    HRESULT QueryfPrefix(LONG timeout, ...);

    HRESULT DeviceClear();
    // The status byte widened with its sign.
    HRESULT ReadStatusByte(LONG* status);
    HRESULT SetTimeout(LONG timeout);
    HRESULT GetTimeout(LONG* timeout);
    // The prefix with END, then the response.
    HRESULT QueryPrefixString(BSTR* response, LONG timeout);
    HRESULT QueryPrefixString(WString* response, LONG unusedMaxLength, LONG timeout);
    HRESULT QueryPrefixNumber(BYTE* value, LONG timeout);
    HRESULT QueryPrefixNumber(SHORT* value, LONG timeout);
    HRESULT QueryPrefixNumber(LONG* value, LONG timeout);
    HRESULT QueryPrefixNumber(float* value, LONG timeout);
    HRESULT QueryPrefixNumber(double* value, LONG timeout);
    // The response read as a VARIANT_BOOL name ("1, ON" -1, "0, OFF" 0) of
    // the current model; another text is an unexpected response (message 23).
    HRESULT QueryPrefixBoolean(SHORT* value, LONG timeout);
    HRESULT Printf(const OLECHAR* format, ...);
    HRESULT PrintfUnchecked(const OLECHAR* format, ...);
    // The command is sent as it is ("%" included); the response is read as
    // one text of at most maxLength characters.
    HRESULT QueryString(const WString& command, WString* response, LONG maxLength, LONG timeout);
    HRESULT QueryNumber(const WString& command, BYTE* value, LONG timeout);
    HRESULT QueryNumber(const WString& command, SHORT* value, LONG timeout);
    HRESULT QueryNumber(const WString& command, LONG* value, LONG timeout);
    HRESULT QueryNumber(const WString& command, float* value, LONG timeout);
    HRESULT QueryNumber(const WString& command, double* value, LONG timeout);
    // The format with the values, END, then the response.
    HRESULT PrintfReadString(const OLECHAR* format, WString* response, LONG unused, ...);
    HRESULT PrintfReadNumber(const OLECHAR* format, BYTE* value, ...);
    HRESULT PrintfReadNumber(const OLECHAR* format, SHORT* value, ...);
    HRESULT PrintfReadNumber(const OLECHAR* format, LONG* value, ...);
    HRESULT PrintfReadNumber(const OLECHAR* format, float* value, ...);
    HRESULT PrintfReadNumber(const OLECHAR* format, double* value, ...);
    HRESULT ReadBytes(SAFEARRAY** data, LONG count, LONG timeout);
    // Without useTermination the read termination is off for this read.
    HRESULT ReadString(WString* response, LONG unused, LONG timeout, bool useTermination);
    HRESULT ReadBytes(BYTE* data, LONG count, LONG* actual, LONG timeout);
    HRESULT WriteBytes(SAFEARRAY* data, LONG count, LONG timeout);
    HRESULT WriteString(const WString& text, LONG timeout);
    HRESULT WriteBytes(const BYTE* data, LONG count, LONG* sent, LONG timeout);
    HRESULT WriteBytesUnchecked(SAFEARRAY* data, LONG count, LONG timeout);
    HRESULT WriteStringUnchecked(const WString& text, LONG timeout);
    HRESULT WriteBytesUnchecked(const BYTE* data, LONG count, LONG* sent, LONG timeout);
    HRESULT WriteString(const WString& text, bool sendEnd, LONG timeout);
    // The VARIANT form by the VARIANT's number type (VT_UI1, VT_I2, VT_I4,
    // VT_R4, VT_R8); any other type: E_INVALIDARG.
    HRESULT WriteNumber(const VARIANT& value, LONG unused, bool sendEnd, LONG timeout);
    HRESULT WriteNumber(BYTE value, bool sendEnd, LONG timeout);
    HRESULT WriteNumber(LONG value, bool sendEnd, LONG timeout);
    HRESULT WriteNumber(double value, bool sendEnd, LONG timeout);
    // The VARIANT form writes the SAFEARRAY it holds (also by reference);
    // a VARIANT without an array: E_INVALIDARG. The count is used by the
    // pointer forms only.
    HRESULT WriteList(const VARIANT& values, LONG unusedCount, const WString& separator, bool sendEnd, LONG timeout);
    HRESULT WriteList(SAFEARRAY* values, LONG unusedCount, const WString& separator, bool sendEnd, LONG timeout);
    HRESULT WriteList(const BYTE* values, LONG count, const WString& separator, bool sendEnd, LONG timeout);
    HRESULT WriteList(const LONG* values, LONG count, const WString& separator, bool sendEnd, LONG timeout);
    HRESULT WriteList(const double* values, LONG count, const WString& separator, bool sendEnd, LONG timeout);
    HRESULT WriteCommandBinaryBlock(const WString& command, SAFEARRAY* values, bool sendEnd, LONG timeout);
    HRESULT WriteCommandBinaryBlock(const WString& command, const VARIANT& values, bool sendEnd, LONG timeout);
    HRESULT WriteCommandBinaryBlock(const WString& command, const BYTE* values, LONG count, bool sendEnd, LONG timeout);
    HRESULT WriteCommandBinaryBlock(const WString& command, const SHORT* values, LONG count, bool sendEnd,
                                    LONG timeout);
    HRESULT WriteCommandBinaryBlock(const WString& command, const LONG* values, LONG count, bool sendEnd, LONG timeout);
    HRESULT WriteCommandBinaryBlock(const WString& command, const double* values, LONG count, bool sendEnd,
                                    LONG timeout);
    HRESULT ReadString(BSTR* response, LONG timeout);
    HRESULT ReadString(WString* response, LONG timeout);
    // The VARIANT form reads a double and gives it as VT_R8.
    HRESULT ReadNumber(LONG unused, VARIANT* value, bool flushToEnd, LONG timeout);
    HRESULT ReadNumber(BYTE* value, bool flushToEnd, LONG timeout);
    HRESULT ReadNumber(LONG* value, bool flushToEnd, LONG timeout);
    HRESULT ReadNumber(double* value, bool flushToEnd, LONG timeout);
    // The VARTYPE forms read into a new SAFEARRAY of that element type
    // (VT_UI1, VT_I2, VT_I4, VT_R4, VT_R8, for lists also VT_BSTR; any other:
    // E_INVALIDARG before anything is read); the VARIANT forms hand it over
    // as VT_ARRAY of the element type.
    HRESULT ReadList(VARTYPE type, const WString& separators, SAFEARRAY** values, LONG timeout);
    HRESULT ReadList(VARTYPE type, const WString& separators, VARIANT* values, LONG timeout);
    HRESULT ReadList(BSTR* values, LONG count, LONG* actual, const WString& separators, LONG timeout);
    HRESULT ReadList(BYTE* values, LONG count, LONG* actual, const WString& separators, LONG timeout);
    HRESULT ReadList(LONG* values, LONG count, LONG* actual, const WString& separators, LONG timeout);
    HRESULT ReadList(double* values, LONG count, LONG* actual, const WString& separators, LONG timeout);
    HRESULT ReadBinaryBlock(VARTYPE type, SAFEARRAY** values, bool seekToBlock, bool flushToEnd, LONG timeout);
    HRESULT ReadBinaryBlock(VARTYPE type, VARIANT* values, bool seekToBlock, bool flushToEnd, LONG timeout);
    HRESULT ReadBinaryBlock(BYTE* values, LONG count, LONG* actual, bool seekToBlock, bool flushToEnd, LONG timeout);
    HRESULT ReadBinaryBlock(LONG* values, LONG count, LONG* actual, bool seekToBlock, bool flushToEnd, LONG timeout);
    HRESULT ReadBinaryBlock(double* values, LONG count, LONG* actual, bool seekToBlock, bool flushToEnd, LONG timeout);
    HRESULT FlushWrite(bool sendEnd, LONG timeout);
    HRESULT FlushRead(LONG timeout);
    // Mask 16, 32 or 48: the read, the write or both buffers; any other
    // mask: E_INVALIDARG.
    HRESULT SetBufferSize(LONG mask, LONG size);

    // A child's name and index within its repeated capability.
    const WString& RepCapName() const { return repCapPhysicalName_; }
    LONG RepCapIndex() const { return repCapIndex_; }

protected:
    HRESULT AttachChildren();
    // Detaches and releases the children of one repeated capability and
    // removes its collection; S_OK when there is none.
    HRESULT ReleaseRepeatedCapability(WStringView name);
    void ReleaseParentAndSite();

    // The parent: the node itself for the root, which holds no reference on
    // itself; any other parent is held by parentReference_.
    CNode* parent_ = nullptr;
    ComPtr<CNode> parentReference_;
    ComPtr<IUnknown> site_;
    // The children of each repeated capability, one reference each.
    CConfigMap<std::vector<ComPtr<CNode>>> repCapCollections_;
    std::vector<WString> commandPrefixes_;
    std::vector<WString> secondStrings_;
    CConfigMap<std::unique_ptr<CAttributeCacheEntry>> attributeCache_;
    WString repCapPhysicalName_;
    LONG repCapIndex_ = 0;
};

}  // namespace kvx
