// Module resources: data that a library or program carries besides its code
// (its type library, registration scripts and version block), found by type
// and number with FindResourceW, LoadResource, LockResource and
// SizeofResource.
//
// On Windows the resources are compiled into the module from its resource
// script. Elsewhere a module lists them in a table of kvx::ModuleResource
// rows and exposes the table with KVX_MODULE_RESOURCES (once per module):
//
//     const kvx::ModuleResource kResources[] = {
//         {OLESTR("TYPELIB"), 0, 1, 1033, kTypeLibText, sizeof(kTypeLibText) - 1},
//         {OLESTR("REGISTRY"), 0, 101, 1033, kScript, sizeof(kScript) - 1},
//         {nullptr, 16, 1, 1033, &kVersionBlock, sizeof(kVersionBlock)},
//     };
//     KVX_MODULE_RESOURCES(kResources)
//
// The macro defines the module's exported KvxModuleResources, which
// FindResourceW looks up in the module (only in the module itself, not in the
// libraries it uses). A resource's bytes are the row's data; they live as
// long as the module stays loaded. Resource types are text compared without
// regard to case ("TYPELIB", "REGISTRY") or numbers (RT_VERSION); resources
// are numbered (MAKEINTRESOURCEW); the language of a row is kept but not used
// to choose: the first row of the type and number is found.
#pragma once

#include <iterator>
#include <string_view>

#include "platform/libloader.h"
#include "platform/types.h"

namespace kvx {

// One resource of a module.
struct ModuleResource {
    const OLECHAR* typeName;  // the type as text, or null for a numbered type
    WORD typeId;              // the type's number when typeName is null
    WORD id;                  // the resource's number
    WORD language;            // 1033 for U.S. English, 0 for neutral
    const void* data;
    DWORD size;  // in bytes
};

}  // namespace kvx

#ifndef _WIN32

// The resource table of the module that defines it (KVX_MODULE_RESOURCES).
extern "C" KVX_EXPORT const kvx::ModuleResource* KvxModuleResources(DWORD* count);

#define KVX_MODULE_RESOURCES(table) \
    extern "C" const kvx::ModuleResource* KvxModuleResources(DWORD* count) \
    { \
        *count = static_cast<DWORD>(std::size(table)); \
        return table; \
    }

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;

#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)
#define RT_VERSION MAKEINTRESOURCEW(16)

#ifndef ERROR_RESOURCE_DATA_NOT_FOUND
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#endif
#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#endif
#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif

// The resource of that number (MAKEINTRESOURCEW) and type (text or
// MAKEINTRESOURCEW) in the module (null: the program). Null with the last
// error ERROR_RESOURCE_DATA_NOT_FOUND (the module has no resources),
// ERROR_RESOURCE_TYPE_NOT_FOUND or ERROR_RESOURCE_NAME_NOT_FOUND.
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);

#else
#define KVX_MODULE_RESOURCES(table)
#endif  // _WIN32

namespace kvx {

// The bytes of a resource of the module, or false when it has none of that
// number and type.
bool ReadModuleResource(HMODULE module, LPCWSTR name, LPCWSTR type, std::string_view* bytes);

}  // namespace kvx
