// The type-library objects and their loading.
#include "platform/typelib.h"

#ifndef _WIN32

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "platform/fileio.h"
#include "platform/libloader.h"
#include "platform/owners.h"
#include "platform/registry.h"
#include "platform/resource.h"
#include "platform/typelib_keys.h"
#include "platform/typelib_text.h"

namespace {

using kvx::typelib::Library;
using kvx::typelib::Type;
using LibraryData = std::shared_ptr<const Library>;

// Copies of the texts that the caller asked for (null outs are skipped).
HRESULT Document(kvx::WStringView name, const kvx::typelib::Documentation& doc, kvx::WStringView helpFile, BSTR* pName,
                 BSTR* pDoc, DWORD* pContext, BSTR* pHelpFile)
{
    // All three strings are made before any out-pointer is written, so a failed allocation leaves
    // the caller's pointers untouched.
    kvx::Bstr texts[3] = {kvx::Bstr(name), kvx::Bstr(kvx::WStringView(doc.helpString)), kvx::Bstr(helpFile)};
    BSTR* outs[3] = {pName, pDoc, pHelpFile};
    for (int i = 0; i < 3; ++i) {
        // Only a text that the caller wants can fail the call; a missing copy behind a null out is
        // ignored.
        if (outs[i] && !texts[i].get()) {
            return E_OUTOFMEMORY;
        }
    }
    // Detach passes ownership on: the caller must free each string with SysFreeString.
    for (int i = 0; i < 3; ++i) {
        if (outs[i]) {
            *outs[i] = texts[i].Detach();
        }
    }
    if (pContext) {
        *pContext = doc.helpContext;
    }
    return S_OK;
}

class TypeLibObject;

// Describes one entry of the parsed library and reads it afresh on each call, keeping no copy of
// its own. It holds a share of the data and a reference on the library object, so it stays usable
// after the caller has released the library. The library object keeps no pointer back, so the two
// form no reference cycle.
class TypeInfoObject final : public kvx::ComImpl<ITypeInfo> {
public:
    // type: index in the library's types; owner: the library object
    // (null for a type of another library).
    TypeInfoObject(LibraryData library, size_t type, ITypeLib* owner)
        : library_(std::move(library)), type_(type), owner_(owner)
    {}

    STDMETHOD(GetTypeAttr)(TYPEATTR** ppTypeAttr) override
    {
        if (!ppTypeAttr) {
            return E_INVALIDARG;
        }
        *ppTypeAttr = nullptr;
        // The braces zero the fields that are not set below, such as the version numbers and
        // cbSizeVft, so the caller never reads stray memory.
        auto* attr = new (std::nothrow) TYPEATTR{};
        if (!attr) {
            return E_OUTOFMEMORY;
        }
        const Type& type = Self();
        attr->guid = type.guid;
        attr->lcid = library_->lcid;
        attr->memidConstructor = MEMBERID_NIL;
        attr->memidDestructor = MEMBERID_NIL;
        attr->typekind = type.kind;
        // An enumeration's members count as variables, those of other kinds as functions: three
        // members give cFuncs 0 and cVars 3 for an enumeration, 3 and 0 for an interface.
        attr->cFuncs = static_cast<WORD>(type.kind == TKIND_ENUM ? 0 : type.members.size());
        attr->cVars = static_cast<WORD>(type.kind == TKIND_ENUM ? type.members.size() : 0);
        attr->cImplTypes = static_cast<WORD>(type.references.size());
        // An enumeration value takes the size of a LONG; every other kind reports the size of a
        // pointer, and the alignment below follows the same figure.
        attr->cbSizeInstance = type.kind == TKIND_ENUM ? sizeof(LONG) : sizeof(void*);
        attr->cbAlignment = static_cast<WORD>(attr->cbSizeInstance);
        attr->wTypeFlags = type.flags;
        attr->tdescAlias.vt = VT_EMPTY;
        *ppTypeAttr = attr;
        return S_OK;
    }
    // Matches the new in GetTypeAttr, so only a pointer from there may come here; null does
    // nothing.
    STDMETHOD_(void, ReleaseTypeAttr)(TYPEATTR* pTypeAttr) override { delete pTypeAttr; }

    STDMETHOD(GetNames)(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) override
    {
        if (!rgBstrNames || !pcNames) {
            return E_INVALIDARG;
        }
        *pcNames = 0;
        const kvx::typelib::Member* member = MemberOf(memid);
        if (!member) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        // With no room for a name the call still succeeds and reports 0 names, which tells the
        // caller that the member exists.
        if (cMaxNames > 0) {
            rgBstrNames[0] = SysAllocStringLen(member->name.data(), static_cast<UINT>(member->name.size()));
            if (!rgBstrNames[0]) {
                return E_OUTOFMEMORY;
            }
            *pcNames = 1;
        }
        return S_OK;
    }

    STDMETHOD(GetRefTypeOfImplType)(UINT index, HREFTYPE* pRefType) override
    {
        // The handle is the referenced type's position in library_->types, the same number that
        // GetRefTypeInfo takes back. It means nothing to another library.
        return ReferenceField(index, pRefType,
                              [](const kvx::typelib::Reference& r) { return static_cast<HREFTYPE>(r.type); });
    }

    STDMETHOD(GetImplTypeFlags)(UINT index, INT* pImplTypeFlags) override
    {
        return ReferenceField(index, pImplTypeFlags, [](const kvx::typelib::Reference& r) { return r.flags; });
    }

    STDMETHOD(GetIDsOfNames)(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override
    {
        if (!rgszNames || !pMemId || cNames == 0) {
            return E_INVALIDARG;
        }
        // Every slot gets a defined value first, since at most the first one is filled below.
        for (UINT i = 0; i < cNames; ++i) {
            pMemId[i] = MEMBERID_NIL;
        }
        bool found = false;
        // Only the first name is looked up, as the member name; the names after it would be
        // parameters. A null name is searched for as an empty one.
        const kvx::WStringView wanted = kvx::OleView(rgszNames[0]);
        for (const kvx::typelib::Member& m : Self().members) {
            if (kvx::EqualsNoCase(m.name, wanted)) {
                pMemId[0] = m.number;
                found = true;
                break;
            }
        }
        // With two or more names the call fails even when the member was found, but pMemId[0] then
        // still holds its number and the others MEMBERID_NIL.
        return found && cNames == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }

    STDMETHOD(GetDocumentation)
    (MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override
    {
        // MEMBERID_NIL has to be handled before the member search, because it stands for the type
        // itself. Both branches report the library's help file, as types and members have none of
        // their own here.
        if (memid == MEMBERID_NIL) {
            return Document(Self().name, Self(), library_->helpFile, pBstrName, pBstrDocString, pdwHelpContext,
                            pBstrHelpFile);
        }
        const kvx::typelib::Member* member = MemberOf(memid);
        if (!member) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        return Document(member->name, *member, library_->helpFile, pBstrName, pBstrDocString, pdwHelpContext,
                        pBstrHelpFile);
    }

    STDMETHOD(GetRefTypeInfo)(HREFTYPE hRefType, ITypeInfo** ppTInfo) override
    {
        if (!ppTInfo) {
            return E_INVALIDARG;
        }
        *ppTInfo = nullptr;
        // The handle comes from the caller and is used directly as an index, so it is checked
        // against the whole list of types, external ones included.
        if (hRefType >= library_->types.size()) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        // A type of another library gets no owner, which is what makes its GetContainingTypeLib
        // fail.
        const bool external = library_->types[hRefType].external;
        return kvx::MakeComObject<TypeInfoObject>(ppTInfo, library_, hRefType, external ? nullptr : owner_.get());
    }

    STDMETHOD(GetContainingTypeLib)(ITypeLib** ppTLib, UINT* pIndex) override
    {
        if (ppTLib) {
            *ppTLib = nullptr;
        }
        // Without an owner there is no library object to hand out; *ppTLib is already null by now.
        if (!owner_) {
            return TYPE_E_CANTLOADLIBRARY;
        }
        // The caller expects the index that ITypeLib::GetTypeInfo takes, which counts own types
        // only. If own is {0, 2} and type_ is 2, the answer is 1.
        if (pIndex) {
            for (size_t i = 0; i < library_->own.size(); ++i) {
                if (library_->own[i] == type_) {
                    *pIndex = static_cast<UINT>(i);
                }
            }
        }
        // The temporary pointer adds a reference and Detach gives it to the caller, while owner_
        // keeps its own.
        if (ppTLib) {
            *ppTLib = kvx::ComPtr<ITypeLib>(owner_).Detach();
        }
        return S_OK;
    }

    // Not kept by the stand-in.
    STDMETHOD(GetTypeComp)(ITypeComp** ppTComp) override { return NotKept(ppTComp); }
    STDMETHOD(GetFuncDesc)(UINT, FUNCDESC** ppFuncDesc) override { return NotKept(ppFuncDesc); }
    STDMETHOD(GetVarDesc)(UINT, VARDESC** ppVarDesc) override { return NotKept(ppVarDesc); }
    STDMETHOD(Invoke)(PVOID, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    STDMETHOD(GetDllEntry)(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return E_NOTIMPL; }
    STDMETHOD(AddressOfMember)(MEMBERID, INVOKEKIND, PVOID* ppv) override { return NotKept(ppv); }
    STDMETHOD(CreateInstance)(IUnknown*, REFIID, PVOID* ppvObj) override { return NotKept(ppvObj); }
    STDMETHOD(GetMops)(MEMBERID, BSTR* pBstrMops) override { return NotKept(pBstrMops); }
    // Nothing to free in these two: GetFuncDesc and GetVarDesc never hand out a description.
    STDMETHOD_(void, ReleaseFuncDesc)(FUNCDESC*) override {}
    STDMETHOD_(void, ReleaseVarDesc)(VARDESC*) override {}

private:
    // Private, so that outside code can neither delete the object directly nor place it on the
    // stack; its life follows the reference count.
    ~TypeInfoObject() override = default;

    // Clears the out-pointer before refusing, so that a caller who ignores the result doesn't use
    // a stale pointer.
    template <class T>
    static HRESULT NotKept(T** out)
    {
        if (out) {
            *out = nullptr;
        }
        return E_NOTIMPL;
    }

    // Doesn't check type_: whoever creates the object must pass a valid index. GetRefTypeInfo
    // checks its handle, and TypeLibObject::GetTypeInfo takes the index from the library's own
    // list.
    const Type& Self() const { return library_->types[type_]; }

    // A field of the index-th implemented interface (or base) into *out.
    template <class T, class Field>
    HRESULT ReferenceField(UINT index, T* out, Field field) const
    {
        if (!out) {
            return E_INVALIDARG;
        }
        // A type without references, such as an interface with no base, fails here for index 0
        // already.
        if (index >= Self().references.size()) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        *out = field(Self().references[index]);
        return S_OK;
    }

    // The result points into the shared library data, so it is valid as long as library_ is held.
    // Null means no member has that number, which the callers turn into TYPE_E_ELEMENTNOTFOUND.
    const kvx::typelib::Member* MemberOf(MEMBERID memid) const
    {
        for (const kvx::typelib::Member& m : Self().members) {
            if (m.number == memid) {
                return &m;
            }
        }
        return nullptr;
    }

    // Const and shared by the library object and all its type informations: nobody changes the
    // data once it is parsed.
    LibraryData library_;
    // An index into library_->types, not into library_->own.
    size_t type_;
    kvx::ComPtr<ITypeLib> owner_;
};

// Hands out the parsed library under the indexes callers see. Those run over library_->own, whose
// entries are positions in library_->types, so each access goes through both lists; the types of
// other libraries can be reached only through a reference. Each request for a type makes a new
// TypeInfoObject that shares the data and holds this object.
class TypeLibObject final : public kvx::ComImpl<ITypeLib> {
public:
    explicit TypeLibObject(LibraryData library) : library_(std::move(library)) {}

    STDMETHOD_(UINT, GetTypeInfoCount)() override { return static_cast<UINT>(library_->own.size()); }

    STDMETHOD(GetTypeInfo)(UINT index, ITypeInfo** ppTInfo) override
    {
        if (!ppTInfo) {
            return E_INVALIDARG;
        }
        *ppTInfo = nullptr;
        if (index >= library_->own.size()) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        // Passing this object as the owner keeps it alive while the type information exists and
        // lets GetContainingTypeLib return it.
        return kvx::MakeComObject<TypeInfoObject>(ppTInfo, library_, library_->own[index], this);
    }

    STDMETHOD(GetTypeInfoType)(UINT index, TYPEKIND* pTKind) override
    {
        if (!pTKind) {
            return E_INVALIDARG;
        }
        if (index >= library_->own.size()) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        *pTKind = library_->types[library_->own[index]].kind;
        return S_OK;
    }

    STDMETHOD(GetTypeInfoOfGuid)(REFGUID guid, ITypeInfo** ppTinfo) override
    {
        if (!ppTinfo) {
            return E_INVALIDARG;
        }
        *ppTinfo = nullptr;
        // Searches own types only and takes the first match, so the identifier of a type that is
        // merely referenced is not found.
        for (UINT i = 0; i < library_->own.size(); ++i) {
            if (library_->types[library_->own[i]].guid == guid) {
                return GetTypeInfo(i, ppTinfo);
            }
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }

    STDMETHOD(GetLibAttr)(TLIBATTR** ppTLibAttr) override
    {
        if (!ppTLibAttr) {
            return E_INVALIDARG;
        }
        *ppTLibAttr = new (std::nothrow)
            TLIBATTR{library_->guid,         library_->lcid,         kvx::typelib::ProcessSysKind(),
                     library_->majorVersion, library_->minorVersion, library_->flags};
        // The system kind is that of the running process, not something read from the library.
        return *ppTLibAttr ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHOD_(void, ReleaseTLibAttr)(TLIBATTR* pTLibAttr) override { delete pTLibAttr; }

    STDMETHOD(GetDocumentation)
    (INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override
    {
        if (index == -1) {
            return Document(library_->name, *library_, library_->helpFile, pBstrName, pBstrDocString, pdwHelpContext,
                            pBstrHelpFile);
        }
        // The negative values must be ruled out before the cast, which would turn them into huge
        // indexes.
        if (index < 0 || static_cast<size_t>(index) >= library_->own.size()) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        const Type& type = library_->types[library_->own[static_cast<size_t>(index)]];
        return Document(type.name, type, library_->helpFile, pBstrName, pBstrDocString, pdwHelpContext, pBstrHelpFile);
    }

    // Not kept by the stand-in.
    STDMETHOD(GetTypeComp)(ITypeComp** ppTComp) override
    {
        if (ppTComp) {
            *ppTComp = nullptr;
        }
        return E_NOTIMPL;
    }
    STDMETHOD(IsName)(LPOLESTR, ULONG, BOOL*) override { return E_NOTIMPL; }
    STDMETHOD(FindName)(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT*) override { return E_NOTIMPL; }

private:
    ~TypeLibObject() override = default;

    LibraryData library_;
};

bool StartsWithElfMagic(std::string_view bytes)
{
    // The literal is split because a hexadecimal escape takes in every hex digit that follows: in
    // one piece, the E would become part of the escape. A text shorter than four bytes simply
    // compares unequal.
    return bytes.substr(0, 4) == std::string_view(
                                     "\x7f"
                                     "ELF",
                                     4);
}

// The text of the type library in the file: the file itself, or the resource
// TYPELIB 1 of the library that the file is.
HRESULT ReadTypeLibText(kvx::WStringView path, std::string* text)
{
    // A name that is no existing file skips the reading and goes straight to the library loader.
    if (kvx::fileio::FileExists(path)) {
        std::ifstream file(kvx::fileio::NativePath(path), std::ios::binary);
        std::ostringstream contents;
        contents << file.rdbuf();
        if (!file) {
            return TYPE_E_CANTLOADLIBRARY;
        }
        *text = contents.str();
        // Anything that isn't an ELF binary is taken as type-library text; whether it is well
        // formed is left to the parser. A binary falls through and is opened as a library.
        if (!StartsWithElfMagic(*text)) {
            return S_OK;
        }
    }
    // The view need not end in a zero, which the loader requires, hence the copy.
    const kvx::WString name(path);
    HMODULE module = LoadLibraryW(name.c_str());
    if (!module) {
        return TYPE_E_CANTLOADLIBRARY;
    }
    std::string_view bytes;
    const bool found = kvx::ReadModuleResource(module, MAKEINTRESOURCEW(1), OLESTR("TYPELIB"), &bytes);
    // The bytes belong to the loaded module, so they are copied before FreeLibrary can unmap them.
    if (found) {
        *text = std::string(bytes);
    }
    FreeLibrary(module);
    return found ? S_OK : TYPE_E_CANTLOADLIBRARY;
}

}  // namespace

HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) { return LoadTypeLibEx(szFile, REGKIND_DEFAULT, pptlib); }

HRESULT LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib)
{
    if (!pptlib) {
        return E_POINTER;
    }
    *pptlib = nullptr;
    if (!szFile) {
        return E_INVALIDARG;
    }
    std::string text;
    // *pptlib stays null on every failure from here on, as it is set only at the very end.
    KVX_RETURN_IF_FAILED(ReadTypeLibText(kvx::OleView(szFile), &text));
    auto library = std::make_shared<Library>();
    std::string error;
    if (!kvx::typelib::Parse(text, library.get(), &error)) {
        return TYPE_E_UNSUPFORMAT;
    }
    // Holds the new object until all steps have succeeded; if the registration fails, the object
    // is released and not handed out.
    kvx::ComPtr<ITypeLib> object;
    KVX_RETURN_IF_FAILED(kvx::MakeComObject<TypeLibObject>(object.Out(), std::move(library)));
    if (regkind == REGKIND_REGISTER) {
        // The registry needs a full path, because a relative one would depend on the current
        // folder of whoever loads the library later.
        const kvx::WString fullPath = kvx::fileio::FullPath(kvx::OleView(szFile));
        KVX_RETURN_IF_FAILED(RegisterTypeLib(object.get(), fullPath.c_str(), nullptr));
    }
    *pptlib = object.Detach();
    return S_OK;
}

// Works in two steps: it picks the best version among the registered subkeys, then looks for a
// path under that version, locale by locale, and leaves the loading to LoadTypeLibEx.
HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib)
{
    if (!pptlib) {
        return E_POINTER;
    }
    *pptlib = nullptr;
    const kvx::WString libraryKey = kvx::typelib::LibraryKey(rguid);
    std::vector<kvx::WString> versions;
    kvx::registry::SubKeyNames(HKEY_CLASSES_ROOT, libraryKey.c_str(), &versions);
    const kvx::WString* best = nullptr;
    WORD bestMinor = 0;
    for (const kvx::WString& version : versions) {
        WORD major = 0;
        WORD minor = 0;
        // The major version must match exactly and the highest sufficient minor wins. With 1.0,
        // 1.2, 1.5 and 2.0 registered, a request for 1.1 gives 1.5. Subkeys that aren't version
        // numbers are passed over.
        if (kvx::typelib::ParseVersionText(version, &major, &minor) && major == wVerMajor && minor >= wVerMinor &&
            (!best || minor > bestMinor)) {
            // The key's own spelling is kept, since the path below must name the key as it is
            // registered.
            best = &version;
            bestMinor = minor;
        }
    }
    if (!best) {
        return TYPE_E_LIBNOTREGISTERED;
    }
    // The mask keeps the primary language: 0x409 is tried as 409, then as 9, then as 0.
    const LCID candidates[] = {lcid, lcid & 0x3FF, 0};
    for (const LCID candidate : candidates) {
        const kvx::WString key = libraryKey + OLESTR("\\") + *best + OLESTR("\\") + kvx::typelib::LcidText(candidate) +
                                 OLESTR("\\") + kvx::typelib::SysKindText(kvx::typelib::ProcessSysKind());
        kvx::WString path;
        if (kvx::registry::QueryString(HKEY_CLASSES_ROOT, key.c_str(), nullptr, &path) == ERROR_SUCCESS) {
            // The first registered path decides. If that file fails to load, its error is returned
            // and no further locale is tried. REGKIND_NONE keeps the load from writing to the
            // registry.
            return LoadTypeLibEx(path.c_str(), REGKIND_NONE, pptlib);
        }
    }
    return TYPE_E_LIBNOTREGISTERED;
}

#endif  // _WIN32
