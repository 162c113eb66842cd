// Registration of type libraries in HKEY_CLASSES_ROOT.
#include "platform/typelib_keys.h"

#include <vector>

#include "platform/combase.h"
#include "platform/owners.h"
#include "platform/registry.h"

namespace kvx::typelib {
namespace {

// Lowercase hexadecimal without leading zeros. Digits come off the low end and go in at the front:
// 0x409 yields 9, then 09, then 409. The loop tests at its end so that 0 gives "0" and not an
// empty text.
WString HexText(DWORD value)
{
    static constexpr OLECHAR kDigits[] = OLESTR("0123456789abcdef");
    WString text;
    do {
        text.insert(text.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return text;
}

}  // namespace

WString LibraryKey(REFGUID libid) { return OLESTR("TypeLib\\") + GuidText(libid); }

// Both parts are hexadecimal, so minor version 10 is written as "1.a".
WString VersionText(WORD major, WORD minor) { return HexText(major) + OLESTR(".") + HexText(minor); }

// Reads back what VersionText writes, accepting capitals and leading zeros too. The outs are
// written only on success.
bool ParseVersionText(WStringView text, WORD* major, WORD* minor)
{
    const size_t dot = text.find(OLESTR('.'));
    // Both sides of the first dot need at least one digit, so "1", ".0" and "1." are refused. A
    // second dot fails later, as it is no digit.
    if (dot == WStringView::npos || dot == 0 || dot + 1 == text.size()) {
        return false;
    }
    DWORD parts[2] = {0, 0};
    const WStringView texts[2] = {text.substr(0, dot), text.substr(dot + 1)};
    for (int i = 0; i < 2; ++i) {
        for (const OLECHAR c : texts[i]) {
            DWORD digit = 0;
            if (c >= OLESTR('0') && c <= OLESTR('9')) {
                digit = c - OLESTR('0');
            } else if (c >= OLESTR('a') && c <= OLESTR('f')) {
                digit = c - OLESTR('a') + 10;
            } else if (c >= OLESTR('A') && c <= OLESTR('F')) {
                digit = c - OLESTR('A') + 10;
            } else {
                return false;
            }
            parts[i] = parts[i] * 16 + digit;
            // Checked after each digit, which keeps the sum far from overflowing a DWORD: "ffff"
            // passes, "10000" is refused at its fifth digit.
            if (parts[i] > 0xFFFF) {
                return false;
            }
        }
    }
    *major = static_cast<WORD>(parts[0]);
    *minor = static_cast<WORD>(parts[1]);
    return true;
}

WString LcidText(LCID lcid) { return HexText(lcid); }

WString SysKindText(SYSKIND kind)
{
    switch (kind) {
    case SYS_WIN16:
        return OLESTR("win16");
    case SYS_MAC:
        return OLESTR("mac");
    case SYS_WIN64:
        return OLESTR("win64");
    // Leaves the switch, so that SYS_WIN32 and any value outside the enumeration share the return
    // below.
    case SYS_WIN32:
        break;
    }
    return OLESTR("win32");
}

}  // namespace kvx::typelib

#ifndef _WIN32

namespace {

using kvx::WString;

// The class of the universal marshaler, for interfaces described by a type
// library, and of the dispatch marshaler, for dispatch interfaces.
constexpr CLSID kAutomationProxyStub = {0x00020424, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr CLSID kDispatchProxyStub = {0x00020420, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

constexpr OLECHAR kInterfaceKey[] = OLESTR("Interface");

// One pending registry value. The name is only pointed to, so it must outlive the write; the names
// used here are literals.
struct ValueWrite {
    WString key;
    const OLECHAR* name;  // null: the default value
    WString value;
};

// Stops at the first refused write; the values written before it stay in place.
HRESULT WriteAll(const std::vector<ValueWrite>& writes)
{
    for (const ValueWrite& w : writes) {
        if (kvx::registry::SetString(HKEY_CLASSES_ROOT, w.key.c_str(), w.name, w.value) != ERROR_SUCCESS) {
            return TYPE_E_REGISTRYACCESS;
        }
    }
    return S_OK;
}

// Tests by opening the key for reading, so a key that can't be opened counts as absent.
bool KeyExists(const WString& key)
{
    kvx::RegKey opened;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, opened.Out()) == ERROR_SUCCESS;
}

// The number of the key's subkeys, leaving out FLAGS and HELPDIR when asked:
// those belong to a version key and go with it.
size_t SubKeyCount(const WString& key, bool besidesVersionValues)
{
    std::vector<WString> names;
    kvx::registry::SubKeyNames(HKEY_CLASSES_ROOT, key.c_str(), &names);
    size_t count = 0;
    for (const WString& name : names) {
        const bool versionValue = kvx::EqualsNoCase(name, OLESTR("FLAGS")) ||
                                  kvx::EqualsNoCase(name, OLESTR("HELPDIR"));
        // A version key with FLAGS, HELPDIR and 409 counts as 1 when the two are left out, and as
        // 0 once 409 is gone.
        count += besidesVersionValues && versionValue ? 0 : 1;
    }
    return count;
}

// The interface keys of the library's index-th type, when it is an interface
// that the library's registration describes.
HRESULT InterfaceWrites(ITypeLib* library, UINT index, const WString& libid, const WString& version,
                        std::vector<ValueWrite>* writes)
{
    kvx::ComPtr<ITypeInfo> info;
    KVX_RETURN_IF_FAILED(library->GetTypeInfo(index, info.Out()));
    TYPEATTR* attr = nullptr;
    KVX_RETURN_IF_FAILED(info->GetTypeAttr(&attr));
    // Copied so that the attributes can be given back at once, before any of the returns below.
    const TYPEATTR copy = *attr;
    info->ReleaseTypeAttr(attr);
    const bool described = copy.typekind == TKIND_INTERFACE &&
                           (copy.wTypeFlags & (TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDUAL)) != 0;
    // Enumerations, classes and plain interfaces add no keys, which is a success and not an error.
    if (!described && copy.typekind != TKIND_DISPATCH) {
        return S_OK;
    }
    kvx::Bstr name;
    KVX_RETURN_IF_FAILED(info->GetDocumentation(MEMBERID_NIL, name.Out(), nullptr, nullptr, nullptr));
    const WString key = WString(kInterfaceKey) + OLESTR("\\") + kvx::GuidText(copy.guid);
    // A type that is both a described interface and dual gets the universal marshaler; only a pure
    // dispatch interface gets the other one.
    const WString proxyStub = kvx::GuidText(described ? kAutomationProxyStub : kDispatchProxyStub);
    writes->push_back({key, nullptr, name.Str()});
    writes->push_back({key + OLESTR("\\ProxyStubClsid"), nullptr, proxyStub});
    writes->push_back({key + OLESTR("\\ProxyStubClsid32"), nullptr, proxyStub});
    // These two values, the library and its version, are what InterfaceOf later reads to decide
    // whether the key may be removed.
    writes->push_back({key + OLESTR("\\TypeLib"), nullptr, libid});
    writes->push_back({key + OLESTR("\\TypeLib"), OLESTR("Version"), version});
    return S_OK;
}

// Whether Interface\<name> belongs to the library libid at that version.
bool InterfaceOf(const WString& name, REFGUID libid, const WString& version)
{
    const WString key = WString(kInterfaceKey) + OLESTR("\\") + name + OLESTR("\\TypeLib");
    WString registeredLibrary;
    WString registeredVersion;
    // The identifiers are compared as GUIDs and not as text, so a different spelling in the
    // registry still matches. A key that lacks either value belongs to no library and is left
    // alone.
    GUID guid{};
    return kvx::registry::QueryString(HKEY_CLASSES_ROOT, key.c_str(), nullptr, &registeredLibrary) == ERROR_SUCCESS &&
           kvx::ParseGuid(registeredLibrary, &guid) && guid == libid &&
           kvx::registry::QueryString(HKEY_CLASSES_ROOT, key.c_str(), OLESTR("Version"), &registeredVersion) ==
               ERROR_SUCCESS &&
           kvx::EqualsNoCase(registeredVersion, version);
}

}  // namespace

// Collects every value first and writes only at the end, so a failure while reading the library
// leaves the registry unchanged.
HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir)
{
    if (!ptlib || !szFullPath) {
        return E_INVALIDARG;
    }
    TLIBATTR* attr = nullptr;
    KVX_RETURN_IF_FAILED(ptlib->GetLibAttr(&attr));
    // The structure is copied so that the library can take its own back right away.
    const TLIBATTR lib = *attr;
    ptlib->ReleaseTLibAttr(attr);
    kvx::Bstr name;
    kvx::Bstr doc;
    KVX_RETURN_IF_FAILED(ptlib->GetDocumentation(-1, name.Out(), doc.Out(), nullptr, nullptr));

    const WString libid = kvx::GuidText(lib.guid);
    const WString version = kvx::typelib::VersionText(lib.wMajorVerNum, lib.wMinorVerNum);
    const WString versionKey = kvx::typelib::LibraryKey(lib.guid) + OLESTR("\\") + version;
    // The help string falls back to the name when empty, and a null help folder becomes an empty
    // text. The flags are decimal, unlike the hexadecimal version and locale in the key names.
    std::vector<ValueWrite> writes = {
        {versionKey, nullptr, doc.Empty() ? name.Str() : doc.Str()},
        {versionKey + OLESTR("\\FLAGS"), nullptr, kvx::ToWide(std::to_string(lib.wLibFlags))},
        {versionKey + OLESTR("\\HELPDIR"), nullptr, WString(kvx::OleView(szHelpDir))},
        {versionKey + OLESTR("\\") + kvx::typelib::LcidText(lib.lcid) + OLESTR("\\") +
             kvx::typelib::SysKindText(lib.syskind),
         nullptr, WString(kvx::OleView(szFullPath))},
    };
    const UINT count = ptlib->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        KVX_RETURN_IF_FAILED(InterfaceWrites(ptlib, i, libid, version, &writes));
    }
    return WriteAll(writes);
}

HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind)
{
    const WString version = kvx::typelib::VersionText(wVerMajor, wVerMinor);
    const WString libraryKey = kvx::typelib::LibraryKey(libID);
    const WString versionKey = libraryKey + OLESTR("\\") + version;
    const WString lcidKey = versionKey + OLESTR("\\") + kvx::typelib::LcidText(lcid);
    const WString sysKey = lcidKey + OLESTR("\\") + kvx::typelib::SysKindText(syskind);
    // The exact locale and system kind must be registered; otherwise nothing is removed, not even
    // the interface keys.
    if (!KeyExists(sysKey)) {
        return TYPE_E_REGISTRYACCESS;
    }
    std::vector<WString> interfaces;
    kvx::registry::SubKeyNames(HKEY_CLASSES_ROOT, kInterfaceKey, &interfaces);
    std::vector<WString> removals;
    // The keys are only gathered here and deleted afterwards.
    for (const WString& name : interfaces) {
        if (InterfaceOf(name, libID, version)) {
            removals.push_back(WString(kInterfaceKey) + OLESTR("\\") + name);
        }
    }
    // Comes last, after the interfaces: if one of those can't be deleted, this key still exists
    // and a repeated call gets past the check above.
    removals.push_back(sysKey);
    for (const WString& key : removals) {
        if (kvx::registry::DeleteTree(HKEY_CLASSES_ROOT, key.c_str()) != ERROR_SUCCESS) {
            return TYPE_E_REGISTRYACCESS;
        }
    }
    // Then each enclosing key that nothing else is registered under.
    struct Enclosing {
        const WString* key;
        bool isVersion;
    };
    // From the inside out, as each key can become empty only once the one below it is gone. FLAGS
    // and HELPDIR are disregarded for the version key alone, because they describe that version
    // and are deleted with it.
    const Enclosing enclosing[] = {{&lcidKey, false}, {&versionKey, true}, {&libraryKey, false}};
    for (const auto& [key, isVersion] : enclosing) {
        // A key still in use ends the walk, since the keys around it are then in use as well. If
        // version 2.0 is also registered, removing the last locale of 1.0 deletes the 1.0 key but
        // keeps the library's key.
        if (SubKeyCount(*key, isVersion) != 0) {
            break;
        }
        if (kvx::registry::DeleteTree(HKEY_CLASSES_ROOT, key->c_str()) != ERROR_SUCCESS) {
            return TYPE_E_REGISTRYACCESS;
        }
    }
    return S_OK;
}

#endif  // _WIN32
