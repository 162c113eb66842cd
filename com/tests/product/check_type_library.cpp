// Checks the type library KorvanixLib in a file the Windows build wrote (the
// driver DLL's TYPELIB 1, or a .tlb), by what oleaut32 reads from the file,
// without loading the DLL's code, so that a 64-bit program under Wine checks
// the 32-bit DLL too:
//   check_type_library <file> <win32|win64> <IviDriverTypeLib file> <IviFgenTypeLib file>
// - the library is KorvanixLib, written for that system (SYS_WIN32 or
//   SYS_WIN64);
// - its class Korvanix implements the interfaces of the interface list in
//   that order, IKorvanix the default one;
// - the driver's own interfaces are defined in the library, and every IVI
//   interface is a reference into the IVI library given for it (IviDriverLib
//   or IviFgenLib), under the identifier that file carries;
// - every interface lays out its vtable as the method tables do: its size in
//   the system's pointers, its methods' offsets (which oleaut32 gives in this
//   process's pointers, whatever the system); the library's own interfaces
//   with the parameter types of the tables.
// The IVI libraries are loaded from the files first, so that the references
// resolve without a registration. It names every difference it finds and
// ends with a summary; the exit status is 0 when all holds, else 1.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/owners.h"
#include "platform/types.h"
#include "resources/identifiers.h"
#include "resources/interface_rows.h"

namespace {

using kvx::Bstr;
using kvx::ComPtr;
using kvx::resources::InterfaceRow;

int gFailures = 0;

void Fail(const std::string& what)
{
    std::fprintf(stderr, "check_type_library: %s\n", what.c_str());
    ++gFailures;
}

std::string Text(const GUID& guid) { return "{" + std::string(kvx::resources::UpperGuidText(guid).View()) + "}"; }

std::string Narrow(const OLECHAR* text)
{
    std::string narrow;
    for (; text && *text; ++text) {
        narrow += static_cast<char>(*text);
    }
    return narrow;
}

std::string Hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// A library's identifier, name and system.
struct Library {
    GUID guid{};
    std::string name;
    SYSKIND syskind = SYS_WIN16;
};

bool Read(ITypeLib* library, Library& read)
{
    TLIBATTR* attr = nullptr;
    Bstr name;
    if (FAILED(library->GetLibAttr(&attr))) {
        return false;
    }
    read.guid = attr->guid;
    read.syskind = attr->syskind;
    library->ReleaseTLibAttr(attr);
    if (FAILED(library->GetDocumentation(-1, name.Out(), nullptr, nullptr, nullptr))) {
        return false;
    }
    read.name = Narrow(name.get());
    return true;
}

bool Load(const wchar_t* path, ComPtr<ITypeLib>& library, Library& read)
{
    const HRESULT hr = LoadTypeLibEx(path, REGKIND_NONE, library.Out());
    if (FAILED(hr) || !Read(library.get(), read)) {
        Fail("cannot read the type library in " + Narrow(path) + " (" + Hex(hr) + ")");
        return false;
    }
    return true;
}

struct Type {
    GUID guid{};
    TYPEKIND kind = TKIND_MAX;
    WORD functions = 0;
    WORD implemented = 0;
    WORD vtableSize = 0;
};

Type Attributes(ITypeInfo* info)
{
    Type type;
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(info->GetTypeAttr(&attr))) {
        type = {attr->guid, attr->typekind, attr->cFuncs, attr->cImplTypes, attr->cbSizeVft};
        info->ReleaseTypeAttr(attr);
    }
    return type;
}

// The methods an interface of the list declares itself, and those before
// them in its vtable (IUnknown's three and its bases').
std::size_t OwnMethods(std::string_view itf)
{
    std::size_t count = 0;
    for (const kvx::resources::MethodRow& method : kvx::resources::kMethodRows) {
        count += method.itf == itf ? 1 : 0;
    }
    return count;
}
std::size_t MethodsBefore(std::string_view itf)
{
    for (const InterfaceRow& row : kvx::resources::kInterfaceRows) {
        if (row.name == itf) {
            return MethodsBefore(row.base) + OwnMethods(row.base);
        }
    }
    return 3;
}

// A parameter's type as the method tables write it ("LONG", "BSTR*",
// "IKorvanixChannel**", ...).
std::string TypeText(ITypeInfo* info, const TYPEDESC& desc)
{
    switch (desc.vt) {
    case VT_PTR:
        return TypeText(info, *desc.lptdesc) + "*";
    case VT_SAFEARRAY:
        return "SAFEARRAY*";
    case VT_I4:
        return "LONG";
    case VT_R8:
        return "double";
    case VT_BSTR:
        return "BSTR";
    case VT_BOOL:
        return "VARIANT_BOOL";
    case VT_USERDEFINED: {
        ComPtr<ITypeInfo> referred;
        Bstr name;
        if (SUCCEEDED(info->GetRefTypeInfo(desc.hreftype, referred.Out())) &&
            SUCCEEDED(referred->GetDocumentation(MEMBERID_NIL, name.Out(), nullptr, nullptr, nullptr))) {
            return Narrow(name.get());
        }
        return "an unresolved type";
    }
    default:
        return "VARTYPE " + std::to_string(desc.vt);
    }
}

// The interface's methods in their vtable order; those of the library's own
// interfaces (which the build copies from the compiled library) with the
// parameter types of the tables too.
void CheckLayout(const InterfaceRow& row, ITypeInfo* info, std::size_t pointerSize, bool own)
{
    const Type type = Attributes(info);
    const std::string name(row.name);
    if (type.kind != TKIND_INTERFACE || type.functions != OwnMethods(row.name)) {
        Fail(name + ": not an interface of " + std::to_string(OwnMethods(row.name)) + " methods");
        return;
    }
    const std::size_t first = MethodsBefore(row.name);
    if (type.vtableSize != (first + type.functions) * pointerSize) {
        Fail(name + ": vtable of " + std::to_string(type.vtableSize) + " bytes");
    }
    UINT i = 0;
    for (const kvx::resources::MethodRow& method : kvx::resources::kMethodRows) {
        if (method.itf != row.name) {
            continue;
        }
        const std::string where = name + "::" + std::string(method.name);
        const UINT index = i++;
        FUNCDESC* function = nullptr;
        if (FAILED(info->GetFuncDesc(index, &function))) {
            Fail(where + ": cannot read the method");
            continue;
        }
        const auto want = static_cast<SHORT>((first + index) * sizeof(void*));
        if (function->oVft != want) {
            Fail(where + ": at vtable offset " + std::to_string(function->oVft) + ", not " + std::to_string(want));
        }
        const auto parameters = method.Parameters();
        if (own && function->cParams != static_cast<SHORT>(parameters.size())) {
            Fail(where + ": " + std::to_string(function->cParams) + " parameters");
        }
        for (SHORT p = 0; own && p < function->cParams && p < static_cast<SHORT>(parameters.size()); ++p) {
            const std::string type = TypeText(info, function->lprgelemdescParam[p].tdesc);
            if (type != parameters[p].type) {
                Fail(where + ": parameter " + std::string(parameters[p].name) + " of type " + type + ", not " +
                     std::string(parameters[p].type));
            }
        }
        info->ReleaseFuncDesc(function);
    }
}

// The library that defines an interface of the list: the driver's own, else
// the IVI library of its family.
const Library& DefiningLibrary(std::string_view itf, const Library& own, const Library& driver, const Library& fgen)
{
    return itf.starts_with("IKorvanix") ? own : itf.starts_with("IIviFgen") ? fgen : driver;
}

int Check(wchar_t** argv)
{
    const std::wstring system = argv[2];
    const SYSKIND syskind = system == L"win32" ? SYS_WIN32 : SYS_WIN64;
    ComPtr<ITypeLib> driverLibrary, fgenLibrary, library;
    Library driver, fgen, own;
    if (!Load(argv[3], driverLibrary, driver) || !Load(argv[4], fgenLibrary, fgen) || !Load(argv[1], library, own)) {
        return 1;
    }
    if (driver.name != "IviDriverLib" || fgen.name != "IviFgenLib") {
        Fail("the IVI libraries given are " + driver.name + " and " + fgen.name + ", not IviDriverLib and IviFgenLib");
    }
    if (own.name != "KorvanixLib" || own.guid != kvx::LIBID_KorvanixLib) {
        Fail("the library is " + own.name + " " + Text(own.guid) + ", not KorvanixLib " + Text(kvx::LIBID_KorvanixLib));
    }
    if (own.syskind != syskind) {
        Fail("the library is written for system " + std::to_string(own.syskind) + ", not " + std::to_string(syskind));
    }
    ComPtr<ITypeInfo> coclass;
    const Type type =
        SUCCEEDED(library->GetTypeInfoOfGuid(kvx::CLSID_Korvanix, coclass.Out())) ? Attributes(coclass.get()) : Type{};
    const std::size_t count = std::size(kvx::resources::kInterfaceRows);
    if (type.kind != TKIND_COCLASS || type.implemented != count) {
        Fail("the class Korvanix " + Text(kvx::CLSID_Korvanix) + " does not implement " + std::to_string(count) +
             " interfaces");
        return 1;
    }
    std::size_t references = 0;
    for (UINT i = 0; i < count; ++i) {
        const InterfaceRow& row = kvx::resources::kInterfaceRows[i];
        const std::string name(row.name);
        HREFTYPE ref = 0;
        ComPtr<ITypeInfo> info;
        ComPtr<ITypeLib> container;
        UINT index = 0;
        INT flags = 0;
        HRESULT hr = coclass->GetRefTypeOfImplType(i, &ref);
        hr = SUCCEEDED(hr) ? coclass->GetRefTypeInfo(ref, info.Out()) : hr;
        hr = SUCCEEDED(hr) ? info->GetContainingTypeLib(container.Out(), &index) : hr;
        hr = SUCCEEDED(hr) ? coclass->GetImplTypeFlags(i, &flags) : hr;
        Library defining;
        if (FAILED(hr) || !Read(container.get(), defining)) {
            Fail(name + ": interface " + std::to_string(i) + " of the class does not resolve (" + Hex(hr) + ")");
            continue;
        }
        if (Attributes(info.get()).guid != *row.iid) {
            Fail("interface " + std::to_string(i) + " of the class is not " + name + " " + Text(*row.iid));
        }
        if (flags != (i == 0 ? IMPLTYPEFLAG_FDEFAULT : 0)) {
            Fail(name + ": implementation flags " + std::to_string(flags));
        }
        const Library& want = DefiningLibrary(row.name, own, driver, fgen);
        if (defining.guid != want.guid || defining.name != want.name) {
            Fail(name + " is defined in " + defining.name + " " + Text(defining.guid) + ", not in " + want.name + " " +
                 Text(want.guid));
        }
        references += &want == &own ? 0 : 1;
        CheckLayout(row, info.get(), syskind == SYS_WIN32 ? 4 : 8, &want == &own);
    }
    std::printf(
        "check_type_library: %s for %s: class Korvanix with %zu interfaces in order, %zu of them references "
        "into IviDriverLib %s and IviFgenLib %s; vtables and the own methods' parameters: %s\n",
        own.name.c_str(), syskind == SYS_WIN32 ? "SYS_WIN32" : "SYS_WIN64", count, references,
        Text(driver.guid).c_str(), Text(fgen.guid).c_str(),
        gFailures ? "NOT as the tables say (above)" : "as the tables say");
    return gFailures ? 1 : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 5 || (std::wstring(argv[2]) != L"win32" && std::wstring(argv[2]) != L"win64")) {
        std::fprintf(stderr, "usage: check_type_library <file> <win32|win64> <IviDriverTypeLib> <IviFgenTypeLib>\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        std::fprintf(stderr, "check_type_library: cannot initialise COM\n");
        return 1;
    }
    const int status = Check(argv);
    CoUninitialize();
    return status;
}
