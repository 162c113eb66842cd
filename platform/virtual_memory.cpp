// Virtual memory over anonymous mappings.
#include "platform/virtual_memory.h"

#ifndef _WIN32

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>

namespace {

// The size of each block handed out, for its release.
std::mutex& BlockLock()
{
    // Built on the first call, and C++ makes that first call thread-safe, so the lock also works
    // for allocations made while other files' statics are still being set up.
    static std::mutex lock;
    return lock;
}
std::map<void*, std::size_t>& Blocks()
{
    // Read and changed only under BlockLock. The map's order by address is what lets VirtualQuery
    // find the block around an inner pointer.
    static std::map<void*, std::size_t> blocks;
    return blocks;
}

}  // namespace

LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect)
{
    if (lpAddress || dwSize == 0 || flAllocationType != (MEM_COMMIT | MEM_RESERVE) || flProtect != PAGE_READWRITE) {
        return nullptr;
    }
    void* pages = ::mmap(nullptr, dwSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        return nullptr;
    }
    try {
        // Storing the entry can throw. A block without an entry could not be released by
        // VirtualFree, so the handler unmaps it and reports failure.
        std::lock_guard<std::mutex> lock(BlockLock());
        Blocks().emplace(pages, dwSize);
    } catch (...) {
        (void)::munmap(pages, dwSize);
        return nullptr;
    }
    return pages;
}

BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType)
{
    if (!lpAddress || dwSize != 0 || dwFreeType != MEM_RELEASE) {
        return FALSE;
    }
    std::size_t size = 0;
    {
        std::lock_guard<std::mutex> lock(BlockLock());
        const auto found = Blocks().find(lpAddress);
        if (found == Blocks().end()) {
            return FALSE;
        }
        // The entry goes before the pages do. Once unmapped, the address may be given to another
        // thread's VirtualAlloc, whose emplace would not replace an old entry.
        size = found->second;
        Blocks().erase(found);
    }
    return ::munmap(lpAddress, size) == 0 ? TRUE : FALSE;
}

SIZE_T VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength)
{
    if (!lpBuffer || dwLength < sizeof(MEMORY_BASIC_INFORMATION)) {
        return 0;
    }
    MEMORY_BASIC_INFORMATION info{};
    const auto address = reinterpret_cast<std::uintptr_t>(lpAddress);
    {
        std::lock_guard<std::mutex> lock(BlockLock());
        // upper_bound finds the first block that starts above the address, so the one before it is
        // the only candidate. With blocks at 0x1000 and 0x9000, address 0x1800 finds 0x9000 and
        // steps back to 0x1000.
        auto found = Blocks().upper_bound(const_cast<void*>(lpAddress));
        if (found != Blocks().begin()) {
            --found;
            const auto base = reinterpret_cast<std::uintptr_t>(found->first);
            if (address - base < found->second) {
                info.BaseAddress = found->first;
                info.AllocationBase = found->first;
                info.AllocationProtect = PAGE_READWRITE;
                info.RegionSize = found->second;
                info.State = MEM_COMMIT;
                info.Protect = PAGE_READWRITE;
                info.Type = MEM_PRIVATE;
                *lpBuffer = info;
                return sizeof info;
            }
        }
    }
    const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    void* page = reinterpret_cast<void*>(address - address % pageSize);
    unsigned char resident = 0;
    // mincore needs a page-aligned start and fails on an unmapped page. Only its success counts;
    // the residency byte is ignored.
    const bool mapped = ::mincore(page, pageSize, &resident) == 0;
    info.BaseAddress = page;
    info.RegionSize = pageSize;
    info.State = mapped ? MEM_COMMIT : MEM_FREE;
    info.Protect = mapped ? PAGE_READWRITE : PAGE_NOACCESS;
    *lpBuffer = info;
    return sizeof info;
}

#endif  // _WIN32
