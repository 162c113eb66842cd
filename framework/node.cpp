/*
 * Builds, walks and takes down the tree of driver nodes, and passes error reports on to the node's
 * reporter. Attaching creates the children of the repeated capabilities from their descriptors,
 * then runs the initialise hooks from the root down; closing works from the leaves up. A node
 * holds its children in repCapCollections_ while each child holds the driver as parent and site, a
 * reference cycle that DetachTree breaks. CloseWalk has to run before DetachTree, which leaves no
 * collections to walk.
 */
#include "framework/node.h"

#include "framework/driver.h"

#include "platform/errorinfo.h"
#include "platform/owners.h"

namespace kvx {

CNode::~CNode()
{
    // The children go last of these four, while site_ and parentReference_ are still held; those
    // two are released after this body.
    attributeCache_.RemoveAll();
    commandPrefixes_.clear();
    secondStrings_.clear();
    repCapCollections_.RemoveAll();
}

void CNode::OnFinalRelease() { ReleaseParentAndSite(); }

void CNode::ReleaseParentAndSite()
{
    // An attached root has no site, so its parent_ stays itself; it holds no reference that would
    // need dropping.
    if (parent_ && site_) {
        SetParent(nullptr);
    }
    site_.Reset();
}

void CNode::SetParent(CNode* node)
{
    if (node == parent_) {
        return;
    }
    parent_ = node;
    // A root that held a reference on itself would never reach a count of zero.
    parentReference_ = node == this ? nullptr : node;
}

void CNode::SetSite(IUnknown* site)
{
    if (site != site_.get()) {
        site_ = site;
    }
}

// The default leaves the list as it came, so just the built-in names get children.
HRESULT CNode::GetRepCapNames(WStringView, std::vector<WString>&) { return S_OK; }

HRESULT CNode::ReportErrorV(int id, Insertions insertions) { return GetErrorReporter()->ReportErrorV(id, insertions); }

HRESULT CNode::ReportErrorWithDetailV(int id, WStringView detail, Insertions insertions)
{
    return GetErrorReporter()->ReportErrorWithDetailV(id, detail, insertions);
}

HRESULT CNode::ReportInvalidValue(WStringView method, WStringView parameter, BYTE value)
{
    return GetErrorReporter()->ReportInvalidValue(method, parameter, static_cast<LONG>(value), "%d");
}

HRESULT CNode::ReportInvalidValue(WStringView method, WStringView parameter, SHORT value)
{
    return GetErrorReporter()->ReportInvalidValue(method, parameter, static_cast<LONG>(value), "%d");
}

HRESULT CNode::ReportInvalidValue(WStringView method, WStringView parameter, LONG value)
{
    return GetErrorReporter()->ReportInvalidValue(method, parameter, value, "%d");
}

HRESULT CNode::ReportInvalidValue(WStringView method, WStringView parameter, float value)
{
    // Widening shows the float's own rounding: 0.1f is reported as 0.100000001490116.
    return GetErrorReporter()->ReportInvalidValue(method, parameter, static_cast<double>(value), "%.15g");
}

HRESULT CNode::ReportInvalidValue(WStringView method, WStringView parameter, double value)
{
    return GetErrorReporter()->ReportInvalidValue(method, parameter, value, "%.15g");
}

HRESULT CNode::ReportInvalidValue(WStringView method, WStringView parameter, WStringView value)
{
    return GetErrorReporter()->ReportInvalidValue(method, parameter, value);
}

HRESULT CNode::ReportInvalidValue(WStringView method, WStringView parameter, const OLECHAR* value)
{
    return GetErrorReporter()->ReportInvalidValue(method, parameter, OleView(value));
}


HRESULT CNode::ReportPendingIoError()
{
    // The pending description is taken here, so the reporter finds none for
    // its insertion: the description becomes the detail.
    const WString detail = TakePendingErrorDescription();
    return GetErrorReporter()->ReportIoError(detail);
}

HRESULT CNode::ReportPendingIoTimeout()
{
    const WString detail = TakePendingErrorDescription();
    return GetErrorReporter()->ReportIoTimeout(detail);
}

// ---- node-tree walks ---------------------------------------------------------

namespace {

// Runs step(child) on the children of every repeated capability, in order,
// until one fails: that failure, else S_OK.
template <class Step>
HRESULT StepChildren(const CConfigMap<std::vector<ComPtr<CNode>>>& collections, Step step)
{
    HRESULT hr = S_OK;
    collections.ForEach([&](const WString&, const std::vector<ComPtr<CNode>>& children) {
        for (const ComPtr<CNode>& child : children) {
            hr = step(*child.get());
            if (FAILED(hr)) {
                // Leaving the inner loop alone would go on with the next capability; false ends
                // the ForEach as well.
                return false;
            }
        }
        return true;
    });
    return hr;
}

}  // namespace

HRESULT CNode::ReleaseRepeatedCapability(WStringView name)
{
    std::vector<ComPtr<CNode>>* children = repCapCollections_.Lookup(name);
    if (!children) {
        return S_OK;
    }
    HRESULT hr = S_OK;
    for (ComPtr<CNode>& child : *children) {
        // After a failed detach the remaining children are still released, but no longer detached;
        // the first failure is returned. Detaching comes before Reset so that a child still
        // referenced elsewhere lets go of the driver.
        if (SUCCEEDED(hr)) {
            hr = child->DetachTree();
        }
        child.Reset();
    }
    repCapCollections_.RemoveKey(name);
    return hr;
}

HRESULT CNode::InitRepeatedCapability(const RepCapDescriptor& descriptor)
{
    // The children of an earlier attach that was never detached (an
    // Initialize that failed after it) hold references to the driver: they
    // are let go before the new ones replace them.
    (void)ReleaseRepeatedCapability(OleView(descriptor.name));

    std::vector<WString> names;
    // A null table, a null entry or an empty string ends the built-in names.
    for (const OLECHAR* const* p = descriptor.physicalNames; p && *p && **p; ++p) {
        names.emplace_back(*p);
    }
    // The hook receives the built-in names already in the list. If it fails, no collection is
    // stored and the earlier children are already gone.
    KVX_RETURN_IF_FAILED(GetRepCapNames(OleView(descriptor.name), names));

    std::vector<ComPtr<CNode>> children;
    HRESULT hr = S_OK;
    CNode* root = GetDriver();
    ComPtr<IUnknown> rootObject;
    KVX_RETURN_IF_FAILED(root->QueryInterface(IID_IUnknown, rootObject.OutVoid()));
    for (size_t i = 0; i < names.size() && SUCCEEDED(hr); ++i) {
        ComPtr<CNode> made;
        hr = descriptor.createChild(made.Out());
        if (FAILED(hr) || !made) {
            // A factory that succeeds without delivering a node counts as out of memory.
            hr = FAILED(hr) ? hr : E_OUTOFMEMORY;
            break;
        }
        CNode* child = made.get();
        // Name and zero-based index are set before any hook of the child runs: the second name
        // gets index 1.
        child->repCapPhysicalName_ = names[i];
        child->repCapIndex_ = static_cast<LONG>(i);
        children.push_back(std::move(made));
        // The parent is the driver at every depth, not the node whose collection holds the child.
        child->SetParent(root);
        child->SetSite(rootObject.get());
        (void)child->OnReset();
        // Nested capabilities are built depth first. The recursion ends at nodes without
        // descriptors, so a node type must not lead back to itself.
        for (const RepCapDescriptor* d = child->GetRepCapDescriptors(); d && d->name && SUCCEEDED(hr); ++d) {
            hr = child->InitRepeatedCapability(*d);
        }
    }
    // Stored even after a failure, so that a later release finds the children made so far and
    // breaks their reference cycle.
    repCapCollections_.SetAt(OleView(descriptor.name), std::move(children));
    return hr;
}

HRESULT CNode::AttachTree()
{
    SetParent(this);
    SetSite(nullptr);
    // Runs before any child exists; the hook's own error code gives way to the reporter's result.
    if (FAILED(OnReset())) {
        return GetErrorReporter()->ReportInstrumentError();
    }
    HRESULT hr = S_OK;
    for (const RepCapDescriptor* d = GetRepCapDescriptors(); d && d->name && SUCCEEDED(hr); ++d) {
        hr = InitRepeatedCapability(*d);
    }
    KVX_RETURN_IF_FAILED(hr);
    // The whole tree stands before the first OnInitialize, so this hook can already reach the
    // children.
    KVX_RETURN_IF_FAILED(OnInitialize());
    return AttachChildren();
}

HRESULT CNode::AttachChildren()
{
    // Each node is initialised before its descendants; the first failure leaves the later nodes
    // uninitialised.
    return StepChildren(repCapCollections_, [](CNode& child) {
        KVX_RETURN_IF_FAILED(child.OnInitialize());
        return child.AttachChildren();
    });
}

HRESULT CNode::CloseWalk()
{
    // Descendants close before their node. The node the walk starts from does not get its own
    // OnClose here, so the caller has to run it.
    return StepChildren(repCapCollections_, [](CNode& child) {
        KVX_RETURN_IF_FAILED(child.CloseWalk());
        return child.OnClose();
    });
}

HRESULT CNode::DetachTree()
{
    HRESULT hr = S_OK;
    for (const RepCapDescriptor* d = GetRepCapDescriptors(); d && d->name && SUCCEEDED(hr); ++d) {
        hr = ReleaseRepeatedCapability(OleView(d->name));
    }
    // The subtree is let go first, then this node's hold on the driver. No OnClose runs on this
    // path.
    SetParent(nullptr);
    SetSite(nullptr);
    return hr;
}

HRESULT CNode::ResetWalk()
{
    // A failure here does not keep the nodes below from being reset.
    const HRESULT hr = OnReset();
    repCapCollections_.ForEach([](const WString&, const std::vector<ComPtr<CNode>>& children) {
        for (const ComPtr<CNode>& child : children) {
            (void)child->ResetWalk();
        }
    });
    return hr;
}

void CNode::InvalidateWalk()
{
    attributeCache_.ForEach([](const WString&, const std::unique_ptr<CAttributeCacheEntry>& entry) {
        if (entry) {
            // Entries are marked, not removed, so the keys stay in the cache.
            entry->Invalidate();
        }
    });
    repCapCollections_.ForEach([](const WString&, const std::vector<ComPtr<CNode>>& children) {
        for (const ComPtr<CNode>& child : children) {
            child->InvalidateWalk();
        }
    });
}

}  // namespace kvx
