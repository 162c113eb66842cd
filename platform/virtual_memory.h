// Virtual memory: page-aligned, zero-filled blocks for large host buffers.
#pragma once

#include <cstddef>

#include "platform/types.h"

#ifndef _WIN32

using SIZE_T = std::size_t;

#define MEM_COMMIT 0x00001000
#define MEM_RESERVE 0x00002000
#define MEM_RELEASE 0x00008000
#define MEM_FREE 0x00010000
#define MEM_PRIVATE 0x00020000
#define PAGE_NOACCESS 0x01
#define PAGE_READWRITE 0x04

struct MEMORY_BASIC_INFORMATION {
    PVOID BaseAddress;
    PVOID AllocationBase;
    DWORD AllocationProtect;
    SIZE_T RegionSize;
    DWORD State;
    DWORD Protect;
    DWORD Type;
};
using PMEMORY_BASIC_INFORMATION = MEMORY_BASIC_INFORMATION*;
using LPCVOID = const void*;

// Reserves and commits dwSize bytes of zero-filled, page-aligned, writable
// memory. Only the form lpAddress null, MEM_COMMIT | MEM_RESERVE and
// PAGE_READWRITE is offered; null on failure or for a size of 0.
LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect);
// Releases a whole block of VirtualAlloc (dwSize 0, MEM_RELEASE); FALSE for
// anything else, the block then stays.
BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType);
// The region holding lpAddress: a block of VirtualAlloc (whole), else the one
// page at lpAddress, MEM_COMMIT when it is mapped and MEM_FREE when not.
// Returns the size of the answer, 0 when dwLength is too small.
SIZE_T VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength);

#endif  // _WIN32
