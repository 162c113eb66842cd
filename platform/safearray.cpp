// SAFEARRAY stand-in; see safearray.h for the layout.
#include "platform/safearray.h"

#ifndef _WIN32

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/oleauto.h"
#include "platform/owners.h"

namespace {

// What the array keeps for each supported element type.
struct ElementKind {
    VARTYPE vt;
    // Bytes per element in the data block. For strings and interfaces this is the size of the
    // pointer, not of what it points to.
    ULONG size;
    USHORT features;  // resource flag besides FADF_HAVEVARTYPE
};

// SafeArrayCreate returns null for a VARTYPE without a row here. A type whose elements own
// something needs its resource flag: ClearElements and CopyElement choose their work by that flag
// and treat an element without one as plain bytes.
constexpr ElementKind kElementKinds[] = {
    {VT_I1, 1, 0},
    {VT_UI1, 1, 0},
    {VT_I2, 2, 0},
    {VT_UI2, 2, 0},
    {VT_BOOL, sizeof(VARIANT_BOOL), 0},
    {VT_I4, 4, 0},
    {VT_UI4, 4, 0},
    {VT_INT, sizeof(INT), 0},
    {VT_UINT, sizeof(UINT), 0},
    {VT_R4, sizeof(FLOAT), 0},
    {VT_ERROR, sizeof(SCODE), 0},
    {VT_I8, 8, 0},
    {VT_UI8, 8, 0},
    {VT_R8, sizeof(DOUBLE), 0},
    {VT_CY, 8, 0},
    {VT_DATE, sizeof(DOUBLE), 0},
    {VT_BSTR, sizeof(BSTR), FADF_BSTR},
    {VT_UNKNOWN, sizeof(IUnknown*), FADF_UNKNOWN},
    {VT_DISPATCH, sizeof(IUnknown*), FADF_DISPATCH},
    {VT_VARIANT, sizeof(VARIANT), FADF_VARIANT},
};

const ElementKind* FindKind(VARTYPE vt)
{
    for (const ElementKind& kind : kElementKinds) {
        if (kind.vt == vt) {
            return &kind;
        }
    }
    return nullptr;
}

// The descriptor sits this many bytes into its allocation; the VARTYPE is
// kept in the last 4 bytes of the prefix.
constexpr size_t kPrefix = 16;
constexpr USHORT kResourceFlags = FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT;
constexpr ULONG kMaxLocks = 0xFFFF;

// The bounds are stored in the reverse of creation order: index 0 is the last dimension and index
// cDims - 1 the first.
SAFEARRAYBOUND* Bounds(SAFEARRAY* psa) { return psa->rgsabound; }

// SAFEARRAY already contains one bound, so 3 dimensions add room for 2 more. cDims must be at
// least 1, or the subtraction wraps.
size_t DescriptorSize(UINT cDims) { return sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND); }

// Gives back the address that calloc returned, which is the one free must get; psa itself points
// into the middle of the block.
unsigned char* BlockOf(SAFEARRAY* psa) { return reinterpret_cast<unsigned char*>(psa) - kPrefix; }

void StoreVartype(SAFEARRAY* psa, VARTYPE vt)
{
    // Widened to a DWORD so that the whole 4-byte slot is written: bytes 12 to 15 of the 16-byte
    // prefix.
    const DWORD value = vt;
    std::memcpy(reinterpret_cast<unsigned char*>(psa) - sizeof(DWORD), &value, sizeof(value));
}

VARTYPE LoadVartype(SAFEARRAY* psa)
{
    DWORD value = 0;
    std::memcpy(&value, reinterpret_cast<unsigned char*>(psa) - sizeof(DWORD), sizeof(value));
    return static_cast<VARTYPE>(value);
}

// Multiplies with an overflow check; false when the product does not fit.
bool Multiply(size_t a, size_t b, size_t* product)
{
    // Dividing the limit tests the product without computing it; the check for a == 0 avoids a
    // division by zero.
    if (a != 0 && b > std::numeric_limits<size_t>::max() / a) {
        return false;
    }
    *product = a * b;
    return true;
}

// Element count of the bounds from descriptor index `from` on.
bool CountElements(SAFEARRAY* psa, UINT from, size_t* count)
{
    // With no bounds left to multiply the count is 1, so for a one-dimensional array a count from
    // index 1 gives 1. On overflow *count keeps its earlier value.
    size_t total = 1;
    for (UINT i = from; i < psa->cDims; ++i) {
        if (!Multiply(total, Bounds(psa)[i].cElements, &total)) {
            return false;
        }
    }
    *count = total;
    return true;
}

size_t ElementCount(SAFEARRAY* psa)
{
    size_t count = 0;
    CountElements(psa, 0, &count);  // checked when the array was made
    return count;
}

// An empty array still gets one byte, so null from here means that memory ran out. The zero fill
// matters: new elements start as null strings, null interface pointers or VT_EMPTY variants, which
// ClearElements can handle even if nothing was ever stored in them.
void* AllocateData(size_t bytes) { return std::calloc(bytes == 0 ? 1 : bytes, 1); }

unsigned char* ElementAt(SAFEARRAY* psa, size_t index)
{
    return static_cast<unsigned char*>(psa->pvData) + index * psa->cbElements;
}

// Frees what elements [first, last) own and zeroes them.
void ClearElements(SAFEARRAY* psa, size_t first, size_t last)
{
    if ((psa->fFeatures & kResourceFlags) == 0) {
        return;
    }
    for (size_t i = first; i < last; ++i) {
        unsigned char* element = ElementAt(psa, i);
        if (psa->fFeatures & FADF_BSTR) {
            BSTR* slot = reinterpret_cast<BSTR*>(element);
            SysFreeString(*slot);
            *slot = nullptr;
        } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
            IUnknown** slot = reinterpret_cast<IUnknown**>(element);
            if (*slot) {
                (*slot)->Release();
            }
            *slot = nullptr;
        } else if (psa->fFeatures & FADF_VARIANT) {
            VariantClear(reinterpret_cast<VARIANT*>(element));
        }
    }
}

// Copies one element of an array with fFeatures into a zeroed destination.
HRESULT CopyElement(USHORT features, ULONG size, const void* source, void* dest)
{
    if (features & FADF_BSTR) {
        const BSTR text = *static_cast<const BSTR*>(source);
        if (text) {
            // Copying by byte length keeps embedded null characters and an odd number of bytes. A
            // null string stays null, because the destination is zeroed beforehand.
            BSTR copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), SysStringByteLen(text));
            if (!copy) {
                return E_OUTOFMEMORY;
            }
            *static_cast<BSTR*>(dest) = copy;
        }
        return S_OK;
    }
    if (features & (FADF_UNKNOWN | FADF_DISPATCH)) {
        IUnknown* unknown = *static_cast<IUnknown* const*>(source);
        if (unknown) {
            // The copy shares the object and holds a reference of its own, which ClearElements, or
            // the caller of SafeArrayGetElement, releases later.
            unknown->AddRef();
        }
        *static_cast<IUnknown**>(dest) = unknown;
        return S_OK;
    }
    if (features & FADF_VARIANT) {
        // VariantCopy clears its destination first, so that must be a valid VARIANT.
        // SafeArrayGetElement passes the caller's memory here without zeroing it.
        VariantInit(static_cast<VARIANT*>(dest));
        return VariantCopy(static_cast<VARIANT*>(dest), static_cast<const VARIANT*>(source));
    }
    std::memcpy(dest, source, size);
    return S_OK;
}

// Linear element index for rgIndices (creation order) or DISP_E_BADINDEX.
HRESULT LinearIndex(SAFEARRAY* psa, const LONG* rgIndices, size_t* index)
{
    size_t offset = 0;
    size_t stride = 1;
    // The first index varies fastest. For an array created with 2 and then 3 elements, both from
    // 0, the indices (1, 2) give 1 * 1 + 2 * 2 = 5, the last of its 6 elements. The bounds are
    // read from the back because they are stored in reverse.
    for (UINT k = 0; k < psa->cDims; ++k) {
        const SAFEARRAYBOUND& bound = Bounds(psa)[psa->cDims - 1 - k];
        // Subtracted in 64 bits, since an index and a lower bound at opposite ends of the LONG
        // range would overflow 32.
        const long long relative = static_cast<long long>(rgIndices[k]) - bound.lLbound;
        if (relative < 0 || relative >= static_cast<long long>(bound.cElements)) {
            return DISP_E_BADINDEX;
        }
        offset += static_cast<size_t>(relative) * stride;
        stride *= bound.cElements;
    }
    *index = offset;
    return S_OK;
}

// Bound of the 1-based dimension nDim (creation order).
HRESULT BoundOf(SAFEARRAY* psa, UINT nDim, SAFEARRAYBOUND** bound)
{
    if (!psa) {
        return E_INVALIDARG;
    }
    // Dimensions count from 1. In an array of 3, nDim 1 is stored at index 2 and nDim 3 at index
    // 0.
    if (nDim == 0 || nDim > psa->cDims) {
        return DISP_E_BADINDEX;
    }
    *bound = &Bounds(psa)[psa->cDims - nDim];
    return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound)
{
    const ElementKind* kind = FindKind(vt);
    // cDims is stored as a USHORT, so a larger number would be cut off.
    if (!kind || cDims == 0 || cDims > 0xFFFF || !rgsabound) {
        return nullptr;
    }
    // Both the element count and the byte size are checked here, before anything is allocated, so
    // that later code can multiply the same numbers again without a check.
    size_t count = 1;
    for (UINT i = 0; i < cDims; ++i) {
        if (!Multiply(count, rgsabound[i].cElements, &count)) {
            return nullptr;
        }
    }
    size_t bytes = 0;
    if (!Multiply(count, kind->size, &bytes)) {
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::calloc(kPrefix + DescriptorSize(cDims), 1));
    if (!block) {
        return nullptr;
    }
    void* data = AllocateData(bytes);
    if (!data) {
        std::free(block);
        return nullptr;
    }
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
    psa->cDims = static_cast<USHORT>(cDims);
    psa->fFeatures = static_cast<USHORT>(FADF_HAVEVARTYPE | kind->features);
    psa->cbElements = kind->size;
    psa->cLocks = 0;
    psa->pvData = data;
    // Reverses the caller's order, which puts the last dimension at index 0, where SafeArrayRedim
    // replaces it.
    for (UINT i = 0; i < cDims; ++i) {
        Bounds(psa)[cDims - 1 - i] = rgsabound[i];
    }
    StoreVartype(psa, vt);
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    SAFEARRAYBOUND bound = {cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    if (!psa) {
        return S_OK;
    }
    // While a lock is held someone may be using pvData, so the array stays whole and the caller
    // still owns it.
    if (psa->cLocks > 0) {
        return DISP_E_ARRAYISLOCKED;
    }
    // The elements go first, because clearing them reads both the data block and the descriptor
    // that are freed next.
    ClearElements(psa, 0, ElementCount(psa));
    std::free(psa->pvData);
    std::free(BlockOf(psa));
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut)
{
    if (!ppsaOut) {
        return E_INVALIDARG;
    }
    *ppsaOut = nullptr;
    if (!psa) {
        return S_OK;
    }
    // The bounds in creation order, as SafeArrayCreate takes them.
    const UINT dims = psa->cDims;
    SAFEARRAYBOUND* bounds = static_cast<SAFEARRAYBOUND*>(std::malloc(dims * sizeof(SAFEARRAYBOUND)));
    if (!bounds) {
        return E_OUTOFMEMORY;
    }
    // SafeArrayCreate reverses the bounds again, so passing them as stored would swap the
    // dimensions of the copy.
    for (UINT i = 0; i < dims; ++i) {
        bounds[i] = Bounds(psa)[dims - 1 - i];
    }
    // The copy starts with no locks, whatever the source holds, so SafeArrayDestroy can free it if
    // an element fails.
    SAFEARRAY* copy = SafeArrayCreate(LoadVartype(psa), dims, bounds);
    std::free(bounds);
    if (!copy) {
        return E_OUTOFMEMORY;
    }
    const size_t count = ElementCount(psa);
    for (size_t i = 0; i < count; ++i) {
        const HRESULT hr = CopyElement(psa->fFeatures, psa->cbElements, ElementAt(psa, i), ElementAt(copy, i));
        if (FAILED(hr)) {
            // Elements not reached yet are still zero, so this releases just what was copied so
            // far.
            SafeArrayDestroy(copy);
            return hr;
        }
    }
    *ppsaOut = copy;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound)
{
    SAFEARRAYBOUND* bound = nullptr;
    // The dimension is checked before the out pointer, so a bad nDim gives DISP_E_BADINDEX even
    // when plLbound is null.
    KVX_RETURN_IF_FAILED(BoundOf(psa, nDim, &bound));
    if (!plLbound) {
        return E_INVALIDARG;
    }
    *plLbound = bound->lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound)
{
    SAFEARRAYBOUND* bound = nullptr;
    KVX_RETURN_IF_FAILED(BoundOf(psa, nDim, &bound));
    if (!plUbound) {
        return E_INVALIDARG;
    }
    // An empty dimension has the upper bound lLbound - 1. A bound beyond the
    // 32-bit range is refused, not wrapped.
    const long long upper = static_cast<long long>(bound->lLbound) + bound->cElements - 1;
    // A lower bound of 1 with 3 elements gives 3. A lower bound of 2147483647 with 2 elements
    // would give 2147483648 and is refused.
    if (upper < std::numeric_limits<LONG>::min() || upper > std::numeric_limits<LONG>::max()) {
        return DISP_E_OVERFLOW;
    }
    *plUbound = static_cast<LONG>(upper);
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt)
{
    if (!psa || !pvt) {
        return E_INVALIDARG;
    }
    // The prefix holds a meaningful VARTYPE only when this flag is set.
    if ((psa->fFeatures & FADF_HAVEVARTYPE) == 0) {
        return E_INVALIDARG;
    }
    *pvt = LoadVartype(psa);
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa)
{
    if (!psa) {
        return E_INVALIDARG;
    }
    // Stops at 65535 locks rather than counting further. Locks nest: SafeArrayDestroy and
    // SafeArrayRedim refuse until each one is matched by an unlock.
    if (psa->cLocks >= kMaxLocks) {
        return E_UNEXPECTED;
    }
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa)
{
    if (!psa) {
        return E_INVALIDARG;
    }
    if (psa->cLocks == 0) {
        return E_UNEXPECTED;
    }
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (!psa || !ppvData) {
        return E_INVALIDARG;
    }
    // The lock keeps pvData from being freed or replaced until SafeArrayUnaccessData; if it fails,
    // *ppvData is not written.
    KVX_RETURN_IF_FAILED(SafeArrayLock(psa));
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

// Resizes only the last dimension, which varies slowest, so the remaining elements keep their
// linear positions. Going from 2 by 3 to 2 by 4 makes the slab 2, keeps 6 elements and adds 2
// zeroed ones; going to 2 by 2 keeps 4 and clears the other 2. A failure leaves the array
// unchanged. On success the data block is a new one, so element pointers obtained earlier are no
// longer valid.
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew)
{
    if (!psa || !psaboundNew || psa->cDims == 0) {
        return E_INVALIDARG;
    }
    if (psa->cLocks > 0) {
        return DISP_E_ARRAYISLOCKED;
    }
    // Elements of one slab of the last dimension: the product of the others.
    size_t slab = 0;
    CountElements(psa, 1, &slab);
    size_t newCount = 0;
    size_t newBytes = 0;
    if (!Multiply(slab, psaboundNew->cElements, &newCount) || !Multiply(newCount, psa->cbElements, &newBytes)) {
        return E_OUTOFMEMORY;
    }
    const size_t oldCount = ElementCount(psa);
    void* data = AllocateData(newBytes);
    if (!data) {
        return E_OUTOFMEMORY;
    }
    // Elements move bitwise: what they own moves with them.
    const size_t kept = oldCount < newCount ? oldCount : newCount;
    if (kept > 0) {
        std::memcpy(data, psa->pvData, kept * psa->cbElements);
    }
    // Clears only the elements cut off, and does so while pvData is still the old block, since
    // ElementAt reads it. Clearing the kept ones too would free what the new block now owns.
    ClearElements(psa, kept, oldCount);
    std::free(psa->pvData);
    psa->pvData = data;
    // The new bound replaces the lower bound as well as the element count.
    Bounds(psa)[0] = *psaboundNew;
    return S_OK;
}

// The pointer leads into the array's own data and takes no lock or reference, so it lasts only
// until the array is resized or destroyed.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData)
{
    if (!psa || !rgIndices || !ppvData) {
        return E_INVALIDARG;
    }
    size_t index = 0;
    KVX_RETURN_IF_FAILED(LinearIndex(psa, rgIndices, &index));
    *ppvData = ElementAt(psa, index);
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    if (!pv) {
        return E_INVALIDARG;
    }
    void* element = nullptr;
    KVX_RETURN_IF_FAILED(SafeArrayPtrOfIndex(psa, rgIndices, &element));
    if (psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)) {
        // The out slot is written without reading what it held.
        std::memset(pv, 0, psa->cbElements);
    }
    // The caller owns the result: it must free a string, release an interface and clear a VARIANT.
    return CopyElement(psa->fFeatures, psa->cbElements, element, pv);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    void* element = nullptr;
    KVX_RETURN_IF_FAILED(SafeArrayPtrOfIndex(psa, rgIndices, &element));
    if (psa->fFeatures & FADF_BSTR) {
        // pv is the string itself.
        BSTR text = static_cast<BSTR>(pv);
        BSTR copy = nullptr;
        // The copy is made before the old string is freed, so a failed allocation leaves the
        // element as it was, and pv may even be the string the element already holds.
        KVX_RETURN_IF_FAILED(CopyElement(FADF_BSTR, psa->cbElements, &text, &copy));
        BSTR* slot = static_cast<BSTR*>(element);
        SysFreeString(*slot);
        *slot = copy;
        return S_OK;
    }
    if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        // pv is the interface pointer itself.
        IUnknown* unknown = static_cast<IUnknown*>(pv);
        if (unknown) {
            // AddRef comes before the Release of the old pointer; if both are the same object, the
            // reverse order could destroy it in between.
            unknown->AddRef();
        }
        IUnknown** slot = static_cast<IUnknown**>(element);
        if (*slot) {
            (*slot)->Release();
        }
        *slot = unknown;
        return S_OK;
    }
    // Null is refused only from here on, where pv points to the value. For strings and interfaces
    // a null pv is itself the value and empties the element.
    if (!pv) {
        return E_INVALIDARG;
    }
    if (psa->fFeatures & FADF_VARIANT) {
        // VariantCopy also clears what the element held before.
        return VariantCopy(static_cast<VARIANT*>(element), static_cast<const VARIANT*>(pv));
    }
    std::memcpy(element, pv, psa->cbElements);
    return S_OK;
}

#endif  // _WIN32
