// Module resources from the module's resource table.
#include "platform/resource.h"

#include "platform/text.h"

#ifndef _WIN32

namespace {

using TableProc = const kvx::ModuleResource* (*)(DWORD*);

// A numbered type matches only rows whose typeName is null, and a text type only rows that have
// one, so the two forms never match each other. RT_VERSION, the number 16, matches a row {nullptr,
// 16, ...} but not a row whose typeName is the text "16".
bool TypeMatches(const kvx::ModuleResource& row, LPCWSTR type)
{
    if (IS_INTRESOURCE(type)) {
        return !row.typeName && row.typeId == static_cast<WORD>(reinterpret_cast<ULONG_PTR>(type));
    }
    return row.typeName && kvx::EqualsNoCase(kvx::OleView(row.typeName), kvx::OleView(type));
}

}  // namespace

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType)
{
    const FARPROC proc = GetProcAddress(hModule, "KvxModuleResources");
    if (!proc || !lpType) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    DWORD count = 0;
    const kvx::ModuleResource* rows = reinterpret_cast<TableProc>(proc)(&count);
    // Tells two failures apart once the loop ends without a match: the type exists but not with
    // this number, or no row has the type.
    bool typeFound = false;
    for (DWORD i = 0; i < count; ++i) {
        if (!TypeMatches(rows[i], lpType)) {
            continue;
        }
        typeFound = true;
        // A name given as text matches no row, since rows carry only numbers.
        if (IS_INTRESOURCE(lpName) && rows[i].id == static_cast<WORD>(reinterpret_cast<ULONG_PTR>(lpName))) {
            // The handle is the address of the row itself, so LoadResource and SizeofResource can
            // cast it back and nothing has to be freed.
            return reinterpret_cast<HRSRC>(const_cast<kvx::ModuleResource*>(&rows[i]));
        }
    }
    SetLastError(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

HGLOBAL LoadResource(HMODULE, HRSRC hResInfo)
{
    if (!hResInfo) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return const_cast<void*>(reinterpret_cast<const kvx::ModuleResource*>(hResInfo)->data);
}

// The handle from LoadResource is already the address of the bytes.
LPVOID LockResource(HGLOBAL hResData) { return hResData; }

DWORD SizeofResource(HMODULE, HRSRC hResInfo)
{
    if (!hResInfo) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return reinterpret_cast<const kvx::ModuleResource*>(hResInfo)->size;
}

#endif  // _WIN32

namespace kvx {

bool ReadModuleResource(HMODULE module, LPCWSTR name, LPCWSTR type, std::string_view* bytes)
{
    *bytes = {};
    HRSRC info = FindResourceW(module, name, type);
    if (!info) {
        return false;
    }
    HGLOBAL loaded = LoadResource(module, info);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    // A resource that is found but has null data also counts as a failure; *bytes is then still
    // the empty view.
    if (!data) {
        return false;
    }
    *bytes = std::string_view(static_cast<const char*>(data), SizeofResource(module, info));
    return true;
}

}  // namespace kvx
