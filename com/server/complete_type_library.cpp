// Writes a type library from one that widl compiled without its class, and
// adds the class:
//   complete_type_library <compiled library> <class file> <output> <imported library>...
// widl copies every interface a class implements into the library, also one
// that the library imports; so the class is left out of the IDL and added
// here through oleaut32's ICreateTypeLib2, each interface it implements a
// reference into the library that defines it: the library itself or one of
// the imported libraries (loaded first, so that references resolve without a
// registration). The compiled library's own types are copied as they are.
// The class file (make_windows_resources writes it) holds
//   class <CLSID> <name> [cancreate]
//   implements <IID> <name> [default]      (one line per interface, in order)
// The exit status is 0 when the library is written, else 1.
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/owners.h"
#include "platform/types.h"

namespace {

using kvx::Bstr;
using kvx::ComPtr;

bool Failed(HRESULT hr, const char* what)
{
    if (FAILED(hr)) {
        std::fprintf(stderr, "complete_type_library: %s failed (0x%08lX)\n", what, static_cast<unsigned long>(hr));
        return true;
    }
    return false;
}

std::wstring Widened(const std::string& text) { return std::wstring(text.begin(), text.end()); }

bool ParseGuid(const std::string& text, GUID& guid)
{
    std::wstring braced = L"{" + Widened(text) + L"}";
    return SUCCEEDED(IIDFromString(braced.data(), &guid));
}

// The copy of the compiled library: its types by index, as written and as
// read back. `pointerSize` is that of the system the library is written for.
class Copy {
public:
    Copy(ITypeLib* source, ICreateTypeLib2* writer, std::size_t pointerSize)
        : source_(source), writer_(writer), pointerSize_(pointerSize)
    {}

    HRESULT CopyLibrary()
    {
        TLIBATTR* attr = nullptr;
        if (Failed(source_->GetLibAttr(&attr), "reading the library's attributes")) {
            return E_FAIL;
        }
        const TLIBATTR lib = *attr;
        source_->ReleaseTLibAttr(attr);
        Bstr name, doc, helpFile;
        DWORD helpContext = 0;
        if (Failed(source_->GetDocumentation(-1, name.Out(), doc.Out(), &helpContext, helpFile.Out()),
                   "reading the library's documentation") ||
            Failed(writer_->SetGuid(lib.guid), "setting the library identifier") ||
            Failed(writer_->SetLcid(lib.lcid), "setting the library locale") ||
            Failed(writer_->SetVersion(lib.wMajorVerNum, lib.wMinorVerNum), "setting the library version") ||
            Failed(writer_->SetLibFlags(lib.wLibFlags), "setting the library flags") ||
            Failed(writer_->SetName(name.get()), "setting the library name") ||
            (doc.get() && Failed(writer_->SetDocString(doc.get()), "setting the library help string")) ||
            (helpFile.get() && Failed(writer_->SetHelpFileName(helpFile.get()), "setting the help file")) ||
            Failed(writer_->SetHelpContext(helpContext), "setting the help context")) {
            return E_FAIL;
        }
        // Every type first, so that the types can refer to each other.
        const UINT count = source_->GetTypeInfoCount();
        for (UINT i = 0; i < count; ++i) {
            TYPEKIND kind = TKIND_MAX;
            Bstr typeName;
            ComPtr<ICreateTypeInfo> created;
            if (Failed(source_->GetTypeInfoType(i, &kind), "reading a type's kind") ||
                Failed(source_->GetDocumentation(static_cast<INT>(i), typeName.Out(), nullptr, nullptr, nullptr),
                       "reading a type's name") ||
                Failed(writer_->CreateTypeInfo(typeName.get(), kind, created.Out()), "creating a type")) {
                return E_FAIL;
            }
            created_.push_back(created);
        }
        for (UINT i = 0; i < count; ++i) {
            if (FAILED(CopyType(i))) {
                return E_FAIL;
            }
        }
        return S_OK;
    }

    // The type to refer to for `info`: the copy of a type of the compiled
    // library, else the type itself.
    HRESULT Target(ITypeInfo* info, ComPtr<ITypeInfo>& target)
    {
        ComPtr<ITypeLib> container;
        UINT index = 0;
        if (Failed(info->GetContainingTypeLib(container.Out(), &index), "finding a type's library")) {
            return E_FAIL;
        }
        if (SameLibrary(container.get(), source_)) {
            return created_[index]->QueryInterface(IID_ITypeInfo, target.OutVoid());
        }
        target = info;
        return S_OK;
    }

    ICreateTypeInfo* Created(UINT index) { return created_[index].get(); }

private:
    static bool SameLibrary(ITypeLib* a, ITypeLib* b)
    {
        TLIBATTR* attrA = nullptr;
        TLIBATTR* attrB = nullptr;
        bool same = false;
        if (SUCCEEDED(a->GetLibAttr(&attrA)) && SUCCEEDED(b->GetLibAttr(&attrB))) {
            same = IsEqualGUID(attrA->guid, attrB->guid);
        }
        if (attrA) {
            a->ReleaseTLibAttr(attrA);
        }
        if (attrB) {
            b->ReleaseTLibAttr(attrB);
        }
        return same;
    }

    // A reference of the source type `from` as one of the written type `to`.
    HRESULT Reference(ITypeInfo* from, ICreateTypeInfo* to, HREFTYPE source, HREFTYPE& written)
    {
        ComPtr<ITypeInfo> referred;
        ComPtr<ITypeInfo> target;
        if (Failed(from->GetRefTypeInfo(source, referred.Out()), "resolving a reference") ||
            FAILED(Target(referred.get(), target)) ||
            Failed(to->AddRefTypeInfo(target.get(), &written), "adding a reference")) {
            return E_FAIL;
        }
        return S_OK;
    }

    // A copy of a type description whose user-defined types refer to the
    // written library; the copies live as long as this object.
    HRESULT CopyTypeDesc(ITypeInfo* from, ICreateTypeInfo* to, TYPEDESC& desc)
    {
        if (desc.vt == VT_PTR || desc.vt == VT_SAFEARRAY) {
            auto inner = std::make_unique<TYPEDESC>(*desc.lptdesc);
            if (FAILED(CopyTypeDesc(from, to, *inner))) {
                return E_FAIL;
            }
            desc.lptdesc = inner.get();
            descs_.push_back(std::move(inner));
        } else if (desc.vt == VT_USERDEFINED) {
            HREFTYPE written = 0;
            if (FAILED(Reference(from, to, desc.hreftype, written))) {
                return E_FAIL;
            }
            desc.hreftype = written;
        }
        return S_OK;
    }

    HRESULT CopyType(UINT index)
    {
        ComPtr<ITypeInfo> from;
        if (Failed(source_->GetTypeInfo(index, from.Out()), "reading a type")) {
            return E_FAIL;
        }
        ICreateTypeInfo* to = created_[index].get();
        TYPEATTR* attr = nullptr;
        if (Failed(from->GetTypeAttr(&attr), "reading a type's attributes")) {
            return E_FAIL;
        }
        const TYPEATTR type = *attr;
        from->ReleaseTypeAttr(attr);
        Bstr doc;
        DWORD helpContext = 0;
        if (Failed(from->GetDocumentation(MEMBERID_NIL, nullptr, doc.Out(), &helpContext, nullptr),
                   "reading a type's documentation") ||
            Failed(to->SetGuid(type.guid), "setting a type identifier") ||
            Failed(to->SetTypeFlags(type.wTypeFlags), "setting a type's flags") ||
            Failed(to->SetVersion(type.wMajorVerNum, type.wMinorVerNum), "setting a type's version") ||
            (doc.get() && Failed(to->SetDocString(doc.get()), "setting a type's help string")) ||
            Failed(to->SetHelpContext(helpContext), "setting a type's help context")) {
            return E_FAIL;
        }
        for (UINT i = 0; i < type.cImplTypes; ++i) {
            HREFTYPE source = 0;
            HREFTYPE written = 0;
            if (Failed(from->GetRefTypeOfImplType(i, &source), "reading a base type") ||
                FAILED(Reference(from.get(), to, source, written)) ||
                Failed(to->AddImplType(i, written), "adding a base type")) {
                return E_FAIL;
            }
        }
        for (UINT i = 0; i < type.cFuncs; ++i) {
            if (FAILED(CopyFunction(from.get(), to, i))) {
                return E_FAIL;
            }
        }
        for (UINT i = 0; i < type.cVars; ++i) {
            if (FAILED(CopyVariable(from.get(), to, i))) {
                return E_FAIL;
            }
        }
        return to->LayOut();
    }

    HRESULT CopyFunction(ITypeInfo* from, ICreateTypeInfo* to, UINT index)
    {
        FUNCDESC* desc = nullptr;
        if (Failed(from->GetFuncDesc(index, &desc), "reading a method")) {
            return E_FAIL;
        }
        // The copy and its parameters still point into desc (the types a
        // pointer or an array points to, the parameters' defaults): desc is
        // released once AddFuncDesc has read them.
        FUNCDESC copy = *desc;
        std::vector<ELEMDESC> parameters(desc->lprgelemdescParam, desc->lprgelemdescParam + desc->cParams);
        copy.lprgelemdescParam = parameters.data();
        // oleaut32 reads the vtable offset in this process's pointers and
        // writes it as given: in a 64-bit process, a 32-bit library's offsets
        // come in eight-byte slots and go out in four-byte ones.
        copy.oVft = static_cast<SHORT>(copy.oVft / static_cast<SHORT>(sizeof(void*)) * pointerSize_);
        HRESULT hr = CopyTypeDesc(from, to, copy.elemdescFunc.tdesc);
        for (ELEMDESC& parameter : parameters) {
            hr = SUCCEEDED(hr) ? CopyTypeDesc(from, to, parameter.tdesc) : hr;
        }
        hr = SUCCEEDED(hr) ? to->AddFuncDesc(index, &copy) : hr;
        from->ReleaseFuncDesc(desc);
        std::vector<BSTR> names(static_cast<size_t>(copy.cParams) + 1, nullptr);
        UINT named = 0;
        Bstr doc;
        DWORD helpContext = 0;
        if (Failed(hr, "adding a method") ||
            Failed(from->GetNames(copy.memid, names.data(), static_cast<UINT>(names.size()), &named),
                   "reading a method's names")) {
            return E_FAIL;
        }
        hr = to->SetFuncAndParamNames(index, names.data(), named);
        for (BSTR name : names) {
            SysFreeString(name);
        }
        if (Failed(hr, "setting a method's names") ||
            Failed(from->GetDocumentation(copy.memid, nullptr, doc.Out(), &helpContext, nullptr),
                   "reading a method's documentation") ||
            (doc.get() && Failed(to->SetFuncDocString(index, doc.get()), "setting a method's help string")) ||
            Failed(to->SetFuncHelpContext(index, helpContext), "setting a method's help context")) {
            return E_FAIL;
        }
        return S_OK;
    }

    HRESULT CopyVariable(ITypeInfo* from, ICreateTypeInfo* to, UINT index)
    {
        VARDESC* desc = nullptr;
        if (Failed(from->GetVarDesc(index, &desc), "reading a constant")) {
            return E_FAIL;
        }
        VARDESC copy = *desc;
        HRESULT hr = CopyTypeDesc(from, to, copy.elemdescVar.tdesc);
        hr = SUCCEEDED(hr) ? to->AddVarDesc(index, &copy) : hr;
        from->ReleaseVarDesc(desc);
        Bstr name, doc;
        if (Failed(hr, "adding a constant") ||
            Failed(from->GetDocumentation(copy.memid, name.Out(), doc.Out(), nullptr, nullptr),
                   "reading a constant's documentation") ||
            Failed(to->SetVarName(index, name.get()), "setting a constant's name") ||
            (doc.get() && Failed(to->SetVarDocString(index, doc.get()), "setting a constant's help string"))) {
            return E_FAIL;
        }
        return S_OK;
    }

    ITypeLib* source_;
    ICreateTypeLib2* writer_;
    std::size_t pointerSize_;
    std::vector<ComPtr<ICreateTypeInfo>> created_;
    std::vector<std::unique_ptr<TYPEDESC>> descs_;
};

// The type information of an interface: the copy of one of the compiled
// library, else the first imported library's that defines it.
HRESULT FindInterface(ITypeLib* source, Copy& copy, const std::vector<ComPtr<ITypeLib>>& imported, const GUID& iid,
                      ComPtr<ITypeInfo>& info)
{
    ComPtr<ITypeInfo> found;
    if (SUCCEEDED(source->GetTypeInfoOfGuid(iid, found.Out()))) {
        return copy.Target(found.get(), info);
    }
    for (const ComPtr<ITypeLib>& library : imported) {
        if (SUCCEEDED(library->GetTypeInfoOfGuid(iid, info.Out()))) {
            return S_OK;
        }
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT AddClass(ICreateTypeLib2* writer, ITypeLib* source, Copy& copy, const std::vector<ComPtr<ITypeLib>>& imported,
                 const wchar_t* classFile)
{
    std::ifstream file(classFile);
    std::string line;
    std::string keyword, guidText, name, flag;
    if (!std::getline(file, line) || !(std::istringstream(line) >> keyword >> guidText >> name) || keyword != "class") {
        std::fprintf(stderr, "complete_type_library: the class file does not begin with its class\n");
        return E_FAIL;
    }
    std::istringstream(line) >> keyword >> guidText >> name >> flag;
    GUID clsid{};
    if (!ParseGuid(guidText, clsid)) {
        std::fprintf(stderr, "complete_type_library: bad class identifier %s\n", guidText.c_str());
        return E_FAIL;
    }
    ComPtr<ICreateTypeInfo> coclass;
    if (Failed(writer->CreateTypeInfo(Widened(name).data(), TKIND_COCLASS, coclass.Out()), "creating the class") ||
        Failed(coclass->SetGuid(clsid), "setting the class identifier") ||
        Failed(coclass->SetTypeFlags(flag == "cancreate" ? TYPEFLAG_FCANCREATE : 0), "setting the class flags")) {
        return E_FAIL;
    }
    UINT index = 0;
    while (std::getline(file, line)) {
        flag.clear();
        if (!(std::istringstream(line) >> keyword >> guidText >> name) || keyword != "implements") {
            continue;
        }
        std::istringstream(line) >> keyword >> guidText >> name >> flag;
        GUID iid{};
        ComPtr<ITypeInfo> implemented;
        HREFTYPE ref = 0;
        if (!ParseGuid(guidText, iid) || FAILED(FindInterface(source, copy, imported, iid, implemented))) {
            std::fprintf(stderr, "complete_type_library: no library defines %s\n", name.c_str());
            return E_FAIL;
        }
        if (Failed(coclass->AddRefTypeInfo(implemented.get(), &ref), "referring to an interface") ||
            Failed(coclass->AddImplType(index, ref), "adding an interface") ||
            Failed(coclass->SetImplTypeFlags(index, flag == "default" ? IMPLTYPEFLAG_FDEFAULT : 0),
                   "setting an interface's flags")) {
            return E_FAIL;
        }
        ++index;
    }
    return coclass->LayOut();
}

int Complete(int argc, wchar_t** argv)
{
    std::vector<ComPtr<ITypeLib>> imported(static_cast<size_t>(argc) - 4);
    for (int i = 4; i < argc; ++i) {
        if (Failed(LoadTypeLibEx(argv[i], REGKIND_NONE, imported[static_cast<size_t>(i) - 4].Out()),
                   "loading an imported library")) {
            return 1;
        }
    }
    // The library is written for the system the compiled one was compiled
    // for (SYS_WIN32 or SYS_WIN64), whatever this program's own.
    ComPtr<ITypeLib> source;
    ComPtr<ICreateTypeLib2> writer;
    TLIBATTR* attr = nullptr;
    if (Failed(LoadTypeLibEx(argv[1], REGKIND_NONE, source.Out()), "loading the compiled library") ||
        Failed(source->GetLibAttr(&attr), "reading the compiled library's attributes")) {
        return 1;
    }
    const SYSKIND system = attr->syskind;
    source->ReleaseTLibAttr(attr);
    if (Failed(CreateTypeLib2(system, argv[3], writer.Out()), "creating the library")) {
        return 1;
    }
    Copy copy(source.get(), writer.get(), system == SYS_WIN32 ? 4 : 8);
    if (FAILED(copy.CopyLibrary()) || FAILED(AddClass(writer.get(), source.get(), copy, imported, argv[2])) ||
        Failed(writer->SaveAllChanges(), "saving the library")) {
        return 1;
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: complete_type_library <compiled library> <class file> <output> <imported library>...\n");
        return 2;
    }
    if (Failed(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), "initialising COM")) {
        return 1;
    }
    const int status = Complete(argc, argv);
    CoUninitialize();
    return status;
}
