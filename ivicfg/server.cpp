/*
 * Serves a configuration store file as COM objects and keeps the registry entries by which clients
 * find the server and the store. A store object holds a shared, read-only StoreData; Deserialize
 * puts a newly read one in its place, while objects handed out earlier keep the one they came
 * from. Sessions, modules, names and components are thin objects over nodes of that data, made
 * when a getter asks for them. Most members first look for an injected failure under their own
 * name and then answer. Stores are made by CreateStore, reached through the class factory or
 * through the creator that RegisterServer installs.
 */
#include "ivicfg/server.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cocreate.h"
#include "platform/com_impl.h"
#include "platform/combase.h"
#include "platform/errorinfo.h"
#include "platform/fileio.h"
#include "platform/owners.h"
#include "platform/registry.h"

namespace kvx::ivicfg {

namespace {

using DataPtr = std::shared_ptr<const StoreData>;
using FailureSources = std::vector<const Failures*>;

constexpr OLECHAR kSource[] = OLESTR("IviConfigServer");

// ---- results and error objects --------------------------------------------------------

// Leaves an error object with text on the thread and returns hr.
HRESULT Fail(HRESULT hr, WStringView text)
{
    ComPtr<ICreateErrorInfo> create;
    // When no error object can be made, the caller still gets hr and only the text is lost.
    if (FAILED(CreateErrorInfo(create.Out()))) {
        return hr;
    }
    // The setters take non-const, terminated strings, so both texts are copied; a view need not
    // end in a terminator.
    WString source(kSource);
    WString description(text);
    create->SetSource(source.data());
    create->SetDescription(description.data());
    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.OutVoid()))) {
        // The thread takes its own reference and drops the error object it held before, so info
        // may go out of scope here.
        SetErrorInfo(0, info.get());
    }
    return hr;
}

// The injected failure of member in the first source that has one, else S_OK.
HRESULT Injected(const FailureSources& sources, const std::string& member)
{
    // The order of the sources decides: for the store's own members the server's options come
    // before the loaded store, so they win when both name the same member.
    for (const Failures* failures : sources) {
        const auto it = failures->find(member);
        if (it != failures->end()) {
            const InjectedFailure& f = it->second;
            // A failure without text gets one from its member: "Deserialize" gives "Injected
            // failure of Deserialize."
            return Fail(f.hr, f.text.empty() ? OLESTR("Injected failure of ") + ToWide(member) + OLESTR(".") : f.text);
        }
    }
    return S_OK;
}
HRESULT Injected(const Failures& failures, const std::string& member) { return Injected({&failures}, member); }

// The new BSTR belongs to the caller, who frees it. The length is passed along because a view need
// not be terminated, and empty text gives an empty string, not null.
HRESULT OutString(WStringView text, BSTR* out)
{
    if (!out) {
        return E_POINTER;
    }
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

template <class T>
HRESULT OutValue(T value, T* out)
{
    if (!out) {
        return E_POINTER;
    }
    *out = value;
    return S_OK;
}

// VARIANT_TRUE is -1, not 1, so a plain conversion of the bool would fail a client that compares
// with VARIANT_TRUE.
VARIANT_BOOL Bool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// ---- collections ---------------------------------------------------------------------------------

template <class T>
class Collection final : public ComImpl<IIviCollection<T>> {
public:
    // When named is true, names runs parallel to items: names[i] belongs to items[i]. Otherwise
    // names is empty and must not be indexed.
    Collection(FailureSources failures, std::string member, std::vector<ComPtr<T>> items, std::vector<WString> names,
               bool named, DataPtr data)
        : failures_(std::move(failures)),
          member_(std::move(member)),
          items_(std::move(items)),
          names_(std::move(names)),
          named_(named),
          data_(std::move(data))
    {}

    HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override
    {
        // The key is built from the owner's member, such as "DriverSessions.Count", so a count can
        // fail while the collection itself was handed out.
        KVX_RETURN_IF_FAILED(Injected(failures_, member_ + ".Count"));
        return OutValue(static_cast<LONG>(items_.size()), count);
    }

    HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, T** item) override
    {
        if (!item) {
            return E_POINTER;
        }
        *item = nullptr;
        // The out pointer is already null here, so this failure and those below hand out nothing.
        KVX_RETURN_IF_FAILED(Injected(failures_, member_ + ".Item"));
        const WString where = ToWide(member_);
        if (index.vt == VT_BSTR) {
            // This must come before the search, since names_ is empty for such items. The caller
            // gets a type mismatch, not IVICFG_E_NOT_FOUND.
            if (!named_) {
                return Fail(DISP_E_TYPEMISMATCH, where + OLESTR(" items have no names; give a position."));
            }
            // A null BSTR stands for the empty string in COM, and SysStringLen gives 0 for it;
            // such a call looks for an item with an empty name.
            const WStringView name(index.bstrVal ? index.bstrVal : OLESTR(""), SysStringLen(index.bstrVal));
            // The first match wins, so a second item of the same name can be reached by its
            // position only.
            for (size_t i = 0; i < items_.size(); ++i) {
                if (names_[i] == name) {
                    return Hand(i, item);
                }
            }
            return Fail(IVICFG_E_NOT_FOUND, where + OLESTR(" has no item named \"") + WString(name) + OLESTR("\"."));
        }
        // Wide enough for the three accepted integer types, so negative positions reach the range
        // check unchanged.
        long long position = 0;
        switch (index.vt) {
        case VT_I2:
            position = index.iVal;
            break;
        case VT_I4:
            position = index.lVal;
            break;
        case VT_INT:
            position = index.intVal;
            break;
        default:
            return Fail(DISP_E_TYPEMISMATCH, where + OLESTR(" items are found by a position or a name."));
        }
        // With 3 items, position 1 gives items_[0] and 3 gives items_[2], while 0, -1 and 4 fail.
        // In an empty collection every position fails.
        if (position < 1 || position > static_cast<long long>(items_.size())) {
            return Fail(IVICFG_E_NOT_FOUND, where + OLESTR(" has no item at position ") +
                                                ToWide(std::to_string(position)) + OLESTR(" (count ") +
                                                ToWide(std::to_string(items_.size())) + OLESTR(")."));
        }
        return Hand(static_cast<size_t>(position - 1), item);
    }

private:
    // The caller gets a reference of its own, so the item outlives the collection. Asking twice
    // for one position gives the same object.
    HRESULT Hand(size_t i, T** item)
    {
        *item = items_[i].get();
        (*item)->AddRef();
        return S_OK;
    }

    FailureSources failures_;
    std::string member_;
    std::vector<ComPtr<T>> items_;
    std::vector<WString> names_;
    bool named_;
    // Keeps the store data alive, and with it the failure maps inside it that failures_ points to.
    DataPtr data_;
};

// A collection of objects Obj (offering T) over the nodes; the owner's calls
// member, member.Count and member.Item may fail by injection.
template <class Obj, class T, class Node>
HRESULT MakeCollection(const DataPtr& data, const std::vector<Node>& nodes, FailureSources failures,
                       const std::string& member, IIviCollection<T>** out)
{
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    // Fails the getter itself, under the bare member name; the ".Count" and ".Item" keys are
    // looked up later by the collection.
    KVX_RETURN_IF_FAILED(Injected(failures, member));
    std::vector<ComPtr<T>> items;
    std::vector<WString> names;
    // Decided at compile time: a node type without a name member gives a collection that is
    // searched by position only.
    constexpr bool named = requires(const Node& n) { n.name; };
    for (const Node& node : nodes) {
        ComPtr<T> item;
        // The object keeps the address of the node, so nodes must be a vector inside data and not
        // a copy. All objects are made now, so get_Item has nothing left to allocate but error
        // texts.
        KVX_RETURN_IF_FAILED(MakeComObject<Obj>(item.Out(), data, &node));
        items.push_back(std::move(item));
        if constexpr (named) {
            names.push_back(node.name);
        }
    }
    return MakeComObject<Collection<T>>(out, std::move(failures), member, std::move(items), std::move(names), named,
                                        data);
}

// ---- the objects ------------------------------------------------------------------------------------

// An object over one node of the store data (data keeps the node alive); each
// getter first answers the node's injected failure of its member.
template <class Node, class... Itfs>
class NodeObject : public ComImpl<Itfs...> {
public:
    // node must point into data: the shared pointer is what keeps the raw one valid after the
    // store has loaded something else.
    NodeObject(DataPtr data, const Node* node) : data_(std::move(data)), node_(node) {}

protected:
    HRESULT Get(const char* member, WStringView text, BSTR* out) const
    {
        KVX_RETURN_IF_FAILED(Injected(node_->failures, member));
        return OutString(text, out);
    }
    // T must come out the same from value and out. A WString with a BSTR* does not fit, so text
    // goes to the overload above. A bool with a VARIANT_BOOL* does not fit either, which is why
    // the getters wrap flags in Bool().
    template <class T>
    HRESULT Get(const char* member, T value, T* out) const
    {
        KVX_RETURN_IF_FAILED(Injected(node_->failures, member));
        return OutValue(value, out);
    }
    // A collection of objects Obj over the nodes (member may fail as well as
    // its ".Count" and ".Item").
    template <class Obj, class Item, class T>
    HRESULT Items(const char* member, const std::vector<Item>& nodes, IIviCollection<T>** out) const
    {
        // Only the node's own failures count here; the server's options and the store's top-level
        // failures are not asked.
        return MakeCollection<Obj>(data_, nodes, {&node_->failures}, member, out);
    }

    // Neither the pointer nor the data changes after construction, so the getters read without a
    // lock.
    const DataPtr data_;
    const Node* const node_;
};

// One class serves every kind of component. It implements all the typed interfaces, and Offers
// decides which of them a given component admits to. The get_Value overloads differ in their
// pointer type, so each overrides the method of one interface.
class DataComponentObject final : public NodeObject<DataComponent, IIviDataComponent, IIviStructure, IIviString,
                                                    IIviInteger, IIviReal, IIviBoolean, IIviAPIReference> {
public:
    using NodeObject::NodeObject;

    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override { return Get("Name", node_->name, name); }
    HRESULT STDMETHODCALLTYPE get_Type(BSTR* type) override { return Get("Type", node_->type, type); }
    HRESULT STDMETHODCALLTYPE get_DataComponents(IIviDataComponentCollection** components) override
    {
        // The parts of a structure are objects of this same class, so structures nest to any
        // depth; a level is built when it is asked for.
        return Items<DataComponentObject>("DataComponents", node_->components, components);
    }
    HRESULT STDMETHODCALLTYPE get_Value(BSTR* value) override { return Get("Value", node_->text, value); }
    HRESULT STDMETHODCALLTYPE get_Value(LONG* value) override { return Get("Value", node_->integer, value); }
    HRESULT STDMETHODCALLTYPE get_Value(DOUBLE* value) override { return Get("Value", node_->real, value); }
    HRESULT STDMETHODCALLTYPE get_Value(VARIANT_BOOL* value) override
    {
        return Get("Value", Bool(node_->boolean), value);
    }
    HRESULT STDMETHODCALLTYPE get_PublishedAPIName(BSTR* name) override
    {
        // An API reference keeps its published name in the same text field a string keeps its
        // value in; only the key for an injected failure differs.
        return Get("PublishedAPIName", node_->text, name);
    }

protected:
    // The typed interface of the component's own kind only.
    bool Offers(REFIID riid) const override
    {
        struct KindInterface {
            ComponentKind kind;
            const IID& iid;
        };
        static constexpr KindInterface kTyped[] = {
            {ComponentKind::String, IID_IIviString},       {ComponentKind::Integer, IID_IIviInteger},
            {ComponentKind::Real, IID_IIviReal},           {ComponentKind::Boolean, IID_IIviBoolean},
            {ComponentKind::Structure, IID_IIviStructure}, {ComponentKind::APIReference, IID_IIviAPIReference},
        };
        // The name and type can be read for every kind, including one that has no row in the
        // table.
        if (riid == IID_IIviDataComponent) {
            return true;
        }
        for (const KindInterface& k : kTyped) {
            if (riid == k.iid) {
                // An Integer component answers true for IID_IIviInteger and false for
                // IID_IIviReal. A new kind needs a row here as well as its interface in the base
                // list, or clients cannot reach its value.
                return node_->Kind() == k.kind;
            }
        }
        return false;
    }
};

class HardwareAssetObject final : public NodeObject<HardwareAsset, IIviHardwareAsset> {
public:
    using NodeObject::NodeObject;

    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override { return Get("Name", node_->name, name); }
    HRESULT STDMETHODCALLTYPE get_IOResourceDescriptor(BSTR* descriptor) override
    {
        return Get("IOResourceDescriptor", node_->ioResourceDescriptor, descriptor);
    }
};

class VirtualRangeObject final : public NodeObject<VirtualRange, IIviVirtualRange> {
public:
    using NodeObject::NodeObject;

    HRESULT STDMETHODCALLTYPE get_Min(LONG* value) override { return Get("Min", node_->min, value); }
    HRESULT STDMETHODCALLTYPE get_Max(LONG* value) override { return Get("Max", node_->max, value); }
    HRESULT STDMETHODCALLTYPE get_StartingPhysicalIndex(LONG* value) override
    {
        return Get("StartingPhysicalIndex", node_->startingPhysicalIndex, value);
    }
};

class VirtualNameObject final : public NodeObject<VirtualName, IIviVirtualName> {
public:
    using NodeObject::NodeObject;

    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override { return Get("Name", node_->name, name); }
    HRESULT STDMETHODCALLTYPE get_MapTo(BSTR* mapTo) override { return Get("MapTo", node_->mapTo, mapTo); }
    HRESULT STDMETHODCALLTYPE get_VirtualRanges(IIviVirtualRangeCollection** ranges) override
    {
        // Ranges have no names, so asking this collection for an item by name is a type mismatch.
        return Items<VirtualRangeObject>("VirtualRanges", node_->ranges, ranges);
    }
};

class PhysicalNameObject final : public NodeObject<PhysicalName, IIviPhysicalName> {
public:
    using NodeObject::NodeObject;

    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override { return Get("Name", node_->name, name); }
    HRESULT STDMETHODCALLTYPE get_RCName(BSTR* rcName) override { return Get("RCName", node_->rcName, rcName); }
};

class SoftwareModuleObject final : public NodeObject<SoftwareModule, IIviSoftwareModule> {
public:
    using NodeObject::NodeObject;

    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override { return Get("Name", node_->name, name); }
    HRESULT STDMETHODCALLTYPE get_PhysicalNames(IIviPhysicalNameCollection** names) override
    {
        return Items<PhysicalNameObject>("PhysicalNames", node_->physicalNames, names);
    }
    HRESULT STDMETHODCALLTYPE get_DataComponents(IIviDataComponentCollection** components) override
    {
        return Items<DataComponentObject>("DataComponents", node_->dataComponents, components);
    }
};

class DriverSessionObject final : public NodeObject<DriverSession, IIviDriverSession> {
public:
    using NodeObject::NodeObject;

    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override { return Get("Name", node_->name, name); }
    HRESULT STDMETHODCALLTYPE get_HardwareAsset(IIviHardwareAsset** asset) override
    {
        // The session holds only a reference to its asset, which is looked up on each call in the
        // data the session came from, never in a store loaded later.
        return Linked<HardwareAssetObject>("HardwareAsset", data_->FindHardwareAsset(node_->hardwareAsset), asset);
    }
    HRESULT STDMETHODCALLTYPE get_SoftwareModule(IIviSoftwareModule** module) override
    {
        return Linked<SoftwareModuleObject>("SoftwareModule", data_->FindSoftwareModule(node_->softwareModule), module);
    }
    HRESULT STDMETHODCALLTYPE get_Cache(VARIANT_BOOL* value) override
    {
        return Get("Cache", Bool(node_->cache), value);
    }
    HRESULT STDMETHODCALLTYPE get_InterchangeCheck(VARIANT_BOOL* value) override
    {
        return Get("InterchangeCheck", Bool(node_->interchangeCheck), value);
    }
    HRESULT STDMETHODCALLTYPE get_QueryInstrStatus(VARIANT_BOOL* value) override
    {
        return Get("QueryInstrStatus", Bool(node_->queryInstrStatus), value);
    }
    HRESULT STDMETHODCALLTYPE get_RangeCheck(VARIANT_BOOL* value) override
    {
        return Get("RangeCheck", Bool(node_->rangeCheck), value);
    }
    HRESULT STDMETHODCALLTYPE get_RecordCoercions(VARIANT_BOOL* value) override
    {
        return Get("RecordCoercions", Bool(node_->recordCoercions), value);
    }
    HRESULT STDMETHODCALLTYPE get_Simulate(VARIANT_BOOL* value) override
    {
        return Get("Simulate", Bool(node_->simulate), value);
    }
    HRESULT STDMETHODCALLTYPE get_DriverSetup(BSTR* value) override
    {
        return Get("DriverSetup", node_->driverSetup, value);
    }
    HRESULT STDMETHODCALLTYPE get_VirtualNames(IIviVirtualNameCollection** names) override
    {
        return Items<VirtualNameObject>("VirtualNames", node_->virtualNames, names);
    }
    HRESULT STDMETHODCALLTYPE get_DataComponents(IIviDataComponentCollection** components) override
    {
        return Items<DataComponentObject>("DataComponents", node_->dataComponents, components);
    }

private:
    // The store's node that the session names, as an object Obj; null (and
    // S_OK) when the session names none.
    template <class Obj, class Itf, class Target>
    HRESULT Linked(const char* member, const Target* target, Itf** out) const
    {
        // The checks run in the same order as in MakeCollection: null pointer, cleared result,
        // injected failure, then the object.
        if (!out) {
            return E_POINTER;
        }
        *out = nullptr;
        KVX_RETURN_IF_FAILED(Injected(node_->failures, member));
        // A null target is an answer and not an error, so callers must test the pointer as well as
        // the HRESULT.
        return target ? MakeComObject<Obj>(out, data_, target) : S_OK;
    }
};

// ---- the store ----------------------------------------------------------------------------------------

// A registry string; empty when the key or value is missing.
HRESULT ReadLocation(HKEY root, const OLECHAR* value, WString& location)
{
    const LONG status = registry::QueryString(root, kServerKey, value, &location);
    // A missing value is no failure here. get_ProcessDefaultLocation passes the empty text on,
    // while get_MasterLocation turns it into IVICFG_E_NO_LOCATION.
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) {
        if (status != ERROR_SUCCESS) {
            location.clear();
        }
        return S_OK;
    }
    const std::string problem = registry::FileProblem();
    // The part after "cannot be read" appears only when the registry file has a problem to tell;
    // otherwise the sentence ends there.
    return Fail(HRESULT_FROM_WIN32(status), OLESTR("The registry value ") + WString(value) + OLESTR(" cannot be read") +
                                                (problem.empty() ? WString() : OLESTR(": ") + ToWide(problem)) +
                                                OLESTR("."));
}

// Methods take a copy of the data pointer under the lock and then work without it. A call that
// runs while another thread deserializes therefore sees one whole store, the old or the new.
class ConfigStoreObject final : public ComImpl<IIviConfigStore, IRunnableObject> {
public:
    // Starts with empty data instead of a null pointer, so the other methods need no null check
    // and a fresh store simply has empty collections.
    explicit ConfigStoreObject(std::shared_ptr<const ServerOptions> options)
        : options_(std::move(options)), data_(std::make_shared<StoreData>())
    {}

    // IRunnableObject
    HRESULT STDMETHODCALLTYPE GetRunningClass(LPCLSID clsid) override { return OutValue(CLSID_IviConfigStore, clsid); }
    HRESULT STDMETHODCALLTYPE Run(LPBINDCTX) override
    {
        // Asks the server's options only, not the loaded store. When this fails, running_ stays
        // false.
        KVX_RETURN_IF_FAILED(Injected(options_->failures, "Run"));
        running_ = true;
        return S_OK;
    }
    BOOL STDMETHODCALLTYPE IsRunning() override { return running_ ? TRUE : FALSE; }
    // Accepted without effect: neither this call nor SetContainedObject changes running_.
    HRESULT STDMETHODCALLTYPE LockRunning(BOOL, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL) override { return S_OK; }

    // IIviConfigStore
    HRESULT STDMETHODCALLTYPE get_ProcessDefaultLocation(BSTR* location) override
    {
        // Held in a local for the whole call, because Sources returns raw pointers into it and
        // another thread's Deserialize may drop the store's own reference meanwhile.
        const DataPtr data = Data();
        KVX_RETURN_IF_FAILED(Injected(Sources(data), "ProcessDefaultLocation"));
        WString path;
        // Read from the registry on every call, so a changed location shows without a new store
        // object.
        KVX_RETURN_IF_FAILED(ReadLocation(HKEY_CURRENT_USER, kProcessDefaultLocationValue, path));
        return OutString(path, location);
    }
    HRESULT STDMETHODCALLTYPE get_MasterLocation(BSTR* location) override
    {
        const DataPtr data = Data();
        KVX_RETURN_IF_FAILED(Injected(Sources(data), "MasterLocation"));
        WString path;
        KVX_RETURN_IF_FAILED(ReadLocation(HKEY_LOCAL_MACHINE, kMasterLocationValue, path));
        // Unlike the process default, an unset master location is an error to the caller.
        if (path.empty()) {
            return Fail(IVICFG_E_NO_LOCATION, OLESTR("The master location of the IVI Configuration Store is not set."));
        }
        return OutString(path, location);
    }
    HRESULT STDMETHODCALLTYPE get_ActualLocation(BSTR* location) override
    {
        // Deserialize assigns this string under the same lock. No injected failure is looked up
        // for this member.
        std::lock_guard lock(mutex_);
        return OutString(actualLocation_, location);
    }
    HRESULT STDMETHODCALLTYPE Deserialize(BSTR location) override
    {
        const DataPtr data = Data();
        // The failures asked are those of the store loaded so far, so a store file that injects a
        // failure of Deserialize affects the load after its own.
        KVX_RETURN_IF_FAILED(Injected(Sources(data), "Deserialize"));
        const WStringView path(location ? location : OLESTR(""), SysStringLen(location));
        if (path.empty()) {
            return Fail(IVICFG_E_UNREADABLE, OLESTR("The configuration store cannot be read: no location was given."));
        }
        // Read into a separate object and without the lock: a failed read leaves the contents
        // alone, and a slow one does not hold up other threads.
        auto loaded = std::make_shared<StoreData>();
        WString error;
        const HRESULT hr = ReadStoreFile(ToNarrow(path), *loaded, error);
        if (FAILED(hr)) {
            return Fail(hr, OLESTR("The configuration store cannot be read: ") + error);
        }
        // The data and its location change under one lock. Objects made before keep the old data,
        // which is freed with the last of them. The path is copied because location belongs to the
        // caller.
        std::lock_guard lock(mutex_);
        data_ = std::move(loaded);
        actualLocation_ = WString(path);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Serialize(BSTR location) override
    {
        const DataPtr data = Data();
        KVX_RETURN_IF_FAILED(Injected(Sources(data), "Serialize"));
        const WStringView path(location ? location : OLESTR(""), SysStringLen(location));
        if (path.empty()) {
            return Fail(IVICFG_E_UNWRITABLE,
                        OLESTR("The configuration store cannot be written: no location was given."));
        }
        WString error;
        // Writes the data taken at the start, even if another thread loads a different store
        // meanwhile. The actual location does not change.
        const HRESULT hr = WriteStoreFile(*data, ToNarrow(path), error);
        return FAILED(hr) ? Fail(hr, OLESTR("The configuration store cannot be written: ") + error) : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDriverSession(BSTR name, IIviDriverSession** session) override
    {
        if (!session) {
            return E_POINTER;
        }
        *session = nullptr;
        const DataPtr data = Data();
        KVX_RETURN_IF_FAILED(Injected(Sources(data), "GetDriverSession"));
        const WStringView wanted(name ? name : OLESTR(""), SysStringLen(name));
        // found points into data, so the two are passed on together and the session object keeps
        // its node alive.
        const DriverSession* found = data->FindDriverSession(wanted);
        if (!found) {
            return Fail(IVICFG_E_NOT_FOUND, OLESTR("The configuration store has no driver session named \"") +
                                                WString(wanted) + OLESTR("\"."));
        }
        return MakeComObject<DriverSessionObject>(session, data, found);
    }
    HRESULT STDMETHODCALLTYPE get_DriverSessions(IIviDriverSessionCollection** sessions) override
    {
        const DataPtr data = Data();
        // The nodes and their owner must come from the same local. Calling Data() twice could pair
        // the nodes of one store with the lifetime of another.
        return MakeCollection<DriverSessionObject>(data, data->driverSessions, Sources(data), "DriverSessions",
                                                   sessions);
    }
    HRESULT STDMETHODCALLTYPE get_SoftwareModules(IIviSoftwareModuleCollection** modules) override
    {
        const DataPtr data = Data();
        return MakeCollection<SoftwareModuleObject>(data, data->softwareModules, Sources(data), "SoftwareModules",
                                                    modules);
    }
    HRESULT STDMETHODCALLTYPE get_HardwareAssets(IIviHardwareAssetCollection** assets) override
    {
        const DataPtr data = Data();
        return MakeCollection<HardwareAssetObject>(data, data->hardwareAssets, Sources(data), "HardwareAssets", assets);
    }

protected:
    bool Offers(REFIID riid) const override
    {
        // The mere presence of the "StoreInterface" key hides the interface; the hr and text of
        // that failure are not used here. Requests for other interfaces are not refused by this
        // test.
        return riid != IID_IIviConfigStore || options_->failures.find("StoreInterface") == options_->failures.end();
    }

private:
    // The copy needs the lock because assigning a shared_ptr while another thread copies it is a
    // data race.
    DataPtr Data()
    {
        std::lock_guard lock(mutex_);
        return data_;
    }
    // The server's failures, then those of the loaded store (data keeps them alive).
    FailureSources Sources(const DataPtr& data) const { return {&options_->failures, &data->failures}; }

    // Shared by the stores of one registration, so they all see the same injected failures.
    std::shared_ptr<const ServerOptions> options_;
    // Guards data_ and actualLocation_, the members that Deserialize replaces; running_ is atomic
    // and does without it.
    std::mutex mutex_;
    DataPtr data_;
    WString actualLocation_;
    std::atomic<bool> running_{false};
};

HRESULT CreateStore(const std::shared_ptr<const ServerOptions>& options, IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer) {
        return CLASS_E_NOAGGREGATION;
    }
    // "Create" can only come from the server's options, since no store is loaded yet.
    KVX_RETURN_IF_FAILED(Injected(options->failures, "Create"));
    ComPtr<IIviConfigStore> store;
    KVX_RETURN_IF_FAILED(MakeComObject<ConfigStoreObject>(store.Out(), options));
    // The query adds the caller's reference before the local one is dropped. If riid is not
    // offered, the new store is destroyed on return.
    return store->QueryInterface(riid, ppv);
}

LONG WriteLocation(HKEY root, const OLECHAR* value, WStringView path)
{
    RegKey key;
    // Opens the key or creates it, so the first location ever written needs no preparation.
    const LONG status = RegCreateKeyExW(root, kServerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Out(), nullptr);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    // An empty path means no location: the value is removed instead of being stored empty. A value
    // that is already missing counts as removed.
    if (path.empty()) {
        const LONG deleted = RegDeleteValueW(key.get(), value);
        return deleted == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : deleted;
    }
    const WString text(path);
    // The size is in bytes and counts the terminator, as REG_SZ data should: a path of 10
    // characters is written as 11 units.
    return RegSetValueExW(key.get(), value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(OLECHAR)));
}

// The store class's factory in the server library: stores without injected failures.
class StoreFactory final : public ComImpl<IClassFactory> {
public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        // Made once, on the first call, and shared by all stores that come from the server
        // library.
        static const auto options = std::make_shared<const ServerOptions>();
        return CreateStore(options, outer, riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    ~StoreFactory() override = default;
};

// ---- the registration in the registry --------------------------------------------------------

constexpr OLECHAR kClassName[] = OLESTR("IVI Configuration Store");
constexpr OLECHAR kThreadingModelValue[] = OLESTR("ThreadingModel");
// "Both" lets COM create the store directly in either kind of apartment, so its methods may be
// called from several threads and must guard their own state.
constexpr OLECHAR kThreadingModel[] = OLESTR("Both");

// The library's key lies below this one, so deleting this tree removes the whole class
// registration.
WString ClassKey() { return OLESTR("CLSID\\") + GuidText(CLSID_IviConfigStore); }
WString ServerLibraryKey() { return ClassKey() + OLESTR("\\InprocServer32"); }

// Why a registry call failed with status, as a clause; its HRESULT.
HRESULT RegistryFailure(LONG status, WString& error)
{
    const std::string problem = registry::FileProblem();
    // Without a file problem, status 5 gives "the registry answered error 5" and the HRESULT
    // 0x80070005. The clause has no full stop, since callers build a sentence around it.
    error = ToWide(problem.empty() ? "the registry answered error " + std::to_string(status) : problem);
    return HRESULT_FROM_WIN32(status);
}

// A string value of the registry; empty when it or its key is missing.
LONG QueryOptional(HKEY root, const OLECHAR* key, const OLECHAR* value, WString& text)
{
    text.clear();
    const LONG status = registry::QueryString(root, key, value, &text);
    // Treats a missing value as ReadLocation does, but returns the plain status and leaves no
    // error object; callers pass failures to RegistryFailure.
    if (status == ERROR_FILE_NOT_FOUND) {
        text.clear();
        return ERROR_SUCCESS;
    }
    return status;
}

}  // namespace

HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // This library serves a single class, so any other identifier is turned away before a factory
    // is made.
    if (clsid != CLSID_IviConfigStore) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    ComPtr<IClassFactory> factory;
    KVX_RETURN_IF_FAILED(MakeComObject<StoreFactory>(factory.Out()));
    return factory->QueryInterface(riid, ppv);
}

HRESULT RegisterStore(WStringView serverLibrary, WStringView storePath, StoreData& store, WString& error)
{
    // Later processes read the location from the registry and may run in another directory, so a
    // relative path would not lead them to the file.
    const WString path = fileio::FullPath(storePath);
    StoreData read;
    // The file is read before anything is written, so a store that cannot be read leaves the
    // registry as it was.
    KVX_RETURN_IF_FAILED(ReadStoreFile(fileio::NativePath(path), read, error));
    const WString classKey = ClassKey();
    const WString libraryKey = ServerLibraryKey();
    // A null value name sets the key's default value. Each step below runs only while status is
    // still ERROR_SUCCESS, so the first failure skips the rest and is the one reported.
    LONG status = registry::SetString(HKEY_CLASSES_ROOT, classKey.c_str(), nullptr, kClassName);
    if (status == ERROR_SUCCESS) {
        status = registry::SetString(HKEY_CLASSES_ROOT, libraryKey.c_str(), nullptr, fileio::FullPath(serverLibrary));
    }
    if (status == ERROR_SUCCESS) {
        status = registry::SetString(HKEY_CLASSES_ROOT, libraryKey.c_str(), kThreadingModelValue, kThreadingModel);
    }
    if (status == ERROR_SUCCESS) {
        status = SetMasterLocation(path);
    }
    if (status == ERROR_SUCCESS) {
        // An empty path removes the process default, so that no older location stands beside the
        // master location just written.
        status = SetProcessDefaultLocation({});
    }
    if (status != ERROR_SUCCESS) {
        return RegistryFailure(status, error);
    }
    // The caller's store is replaced only once every write has succeeded.
    store = std::move(read);
    return S_OK;
}

HRESULT UnregisterStore(WString& error)
{
    Registration before;
    // Read before anything is deleted, because afterwards nothing shows whether there was a
    // registration.
    KVX_RETURN_IF_FAILED(ReadRegistration(before, error));
    const WString classKey = ClassKey();
    LONG status = registry::DeleteTree(HKEY_CLASSES_ROOT, classKey.c_str());
    // Skipped when there is no value to remove, since WriteLocation would create the key just to
    // delete nothing from it.
    if (status == ERROR_SUCCESS && !before.masterLocation.empty()) {
        status = SetMasterLocation({});
    }
    if (status == ERROR_SUCCESS && !before.processDefaultLocation.empty()) {
        status = SetProcessDefaultLocation({});
    }
    if (status != ERROR_SUCCESS) {
        return RegistryFailure(status, error);
    }
    const bool wasRegistered = !before.serverLibrary.empty() || !before.masterLocation.empty() ||
                               !before.processDefaultLocation.empty();
    // S_FALSE is a success code too, so FAILED does not catch it; a caller that wants to know
    // compares with S_OK, as the command-line tool does.
    return wasRegistered ? S_OK : S_FALSE;
}

HRESULT ReadRegistration(Registration& registration, WString& error)
{
    // Clears what the caller passed in, so values from an earlier read cannot survive a failure
    // halfway.
    registration = Registration{};
    const WString libraryKey = ServerLibraryKey();
    // The library path is the key's default value, hence the null name. A missing value leaves its
    // field empty and the result S_OK.
    LONG status = QueryOptional(HKEY_CLASSES_ROOT, libraryKey.c_str(), nullptr, registration.serverLibrary);
    if (status == ERROR_SUCCESS) {
        status = QueryOptional(HKEY_LOCAL_MACHINE, kServerKey, kMasterLocationValue, registration.masterLocation);
    }
    if (status == ERROR_SUCCESS) {
        status = QueryOptional(HKEY_CURRENT_USER, kServerKey, kProcessDefaultLocationValue,
                               registration.processDefaultLocation);
    }
    return status == ERROR_SUCCESS ? S_OK : RegistryFailure(status, error);
}

HRESULT RegisterServer(ServerOptions options)
{
    // The creator and the stores it makes share these options, so a store may outlive the
    // registration that made it.
    auto shared = std::make_shared<const ServerOptions>(std::move(options));
    return com::RegisterClassCreator(CLSID_IviConfigStore, [shared](IUnknown* outer, REFIID riid, void** ppv) {
        return CreateStore(shared, outer, riid, ppv);
    });
}

HRESULT UnregisterServer() { return com::UnregisterClassFactory(CLSID_IviConfigStore); }

// Returns the plain registry status, ERROR_SUCCESS when done; an empty path removes the location.
LONG SetProcessDefaultLocation(WStringView path)
{
    return WriteLocation(HKEY_CURRENT_USER, kProcessDefaultLocationValue, path);
}

LONG SetMasterLocation(WStringView path) { return WriteLocation(HKEY_LOCAL_MACHINE, kMasterLocationValue, path); }

}  // namespace kvx::ivicfg
