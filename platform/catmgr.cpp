// The component-category manager over the registry.
#include "platform/catmgr.h"

#ifndef _WIN32

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/combase.h"
#include "platform/owners.h"
#include "platform/registry.h"
#include "platform/typelib_keys.h"

namespace {

using kvx::WString;

// Path segments under HKEY_CLASSES_ROOT. The last two are the values passed as `which` below, so
// one set of helpers serves both lists of a class.
constexpr OLECHAR kCategoriesKey[] = OLESTR("Component Categories");
constexpr OLECHAR kImplementedKey[] = OLESTR("Implemented Categories");
constexpr OLECHAR kRequiredKey[] = OLESTR("Required Categories");
// The conversion of -1 gives the largest ULONG, a marker and not a length. Test for it before a
// count is used as an array size: Contains would otherwise search far past the caller's array.
constexpr ULONG kAnyCount = static_cast<ULONG>(-1);

// An enumerator over a fixed list of items.
template <class Itf, class T>
class Enumerator final : public kvx::ComImpl<Itf> {
public:
    // The list is const and shared, so clones need no copy of it. The position must not exceed the
    // list's size, since Next and Skip subtract it from that size without a check.
    Enumerator(std::shared_ptr<const std::vector<T>> items, size_t position)
        : items_(std::move(items)), position_(position)
    {}

    STDMETHOD(Next)(ULONG celt, T* rgelt, ULONG* pceltFetched) override
    {
        // Only a request for one item may leave out the fetched count, because S_OK or S_FALSE
        // then already says whether the item was delivered.
        if (!rgelt || (celt != 1 && !pceltFetched)) {
            return E_INVALIDARG;
        }
        // With 5 items and the position at 3, a request for 4 copies 2, moves the position to 5
        // and answers S_FALSE. The next request copies none and again answers S_FALSE; a request
        // for 0 items answers S_OK.
        const size_t count = std::min<size_t>(celt, items_->size() - position_);
        std::copy_n(items_->begin() + static_cast<std::ptrdiff_t>(position_), count, rgelt);
        position_ += count;
        if (pceltFetched) {
            *pceltFetched = static_cast<ULONG>(count);
        }
        return count == celt ? S_OK : S_FALSE;
    }
    STDMETHOD(Skip)(ULONG celt) override
    {
        // Clamped as in Next: skipping 4 with 2 items left stops at the end and answers S_FALSE,
        // so the position never passes the size.
        const size_t skipped = std::min<size_t>(celt, items_->size() - position_);
        position_ += skipped;
        return skipped == celt ? S_OK : S_FALSE;
    }
    STDMETHOD(Reset)() override
    {
        position_ = 0;
        return S_OK;
    }
    // The clone starts at the current position, not at the beginning, and from then on the two
    // move independently over the same list.
    STDMETHOD(Clone)(Itf** ppenum) override { return kvx::MakeComObject<Enumerator>(ppenum, items_, position_); }

private:
    ~Enumerator() override = default;

    std::shared_ptr<const std::vector<T>> items_;
    // Index of the next item to hand out, from 0 up to the list's size, which means exhausted.
    size_t position_;
};

// Takes the list by value and freezes it, so later registry changes do not reach the enumerator.
// The null test for `out` is made here, after callers such as EnumCategories have already read the
// registry.
template <class Itf, class T>
HRESULT MakeEnumerator(std::vector<T> items, Itf** out)
{
    if (!out) {
        return E_INVALIDARG;
    }
    return kvx::MakeComObject<Enumerator<Itf, T>>(out, std::make_shared<const std::vector<T>>(std::move(items)), 0);
}

WString CategoryKey(REFCATID catid) { return WString(kCategoriesKey) + OLESTR("\\") + kvx::GuidText(catid); }

// The path ends without a backslash: callers append one and a category's GUID to reach a single
// entry, or use the path as it is for the whole list.
WString ClassCategoriesKey(REFCLSID clsid, const OLECHAR* which)
{
    return OLESTR("CLSID\\") + kvx::GuidText(clsid) + OLESTR("\\") + which;
}

// The GUIDs that name the subkeys of the key (other names are passed over).
std::vector<GUID> GuidsUnder(const WString& key)
{
    std::vector<WString> names;
    // The status is not passed on, so callers cannot tell a key that could not be read from one
    // without GUID subkeys.
    kvx::registry::SubKeyNames(HKEY_CLASSES_ROOT, key.c_str(), &names);
    std::vector<GUID> guids;
    for (const WString& name : names) {
        GUID guid{};
        if (kvx::ParseGuid(name, &guid)) {
            guids.push_back(guid);
        }
    }
    return guids;
}

// A null list contains nothing, which lets a search pass a null array together with a count of 0.
bool Contains(const GUID* list, ULONG count, REFGUID guid)
{
    return list && std::find(list, list + count, guid) != list + count;
}

// Each condition is tested only when its count is not kAnyCount, and a skipped one costs no
// registry read. Take a class that implements A and B and requires R: a search for implemented B
// with 0 required categories fails, since R is not in the empty list; with kAnyCount for the
// required ones it succeeds.
bool BelongsTo(REFCLSID clsid, ULONG cImplemented, const CATID* implemented, ULONG cRequired, const CATID* required)
{
    if (cImplemented != kAnyCount) {
        const std::vector<GUID> has = GuidsUnder(ClassCategoriesKey(clsid, kImplementedKey));
        // none_of over an empty list is true, so a class without implemented categories fails here
        // whatever was asked for.
        if (std::none_of(has.begin(), has.end(),
                         [&](const GUID& g) { return Contains(implemented, cImplemented, g); })) {
            return false;
        }
    }
    if (cRequired != kAnyCount) {
        const std::vector<GUID> needs = GuidsUnder(ClassCategoriesKey(clsid, kRequiredKey));
        // The test runs over what the class requires, not over what the caller offers: extra
        // offered categories do no harm, and a class that requires nothing passes even with a
        // count of 0.
        return std::all_of(needs.begin(), needs.end(), [&](const GUID& g) { return Contains(required, cRequired, g); });
    }
    return true;
}

// The category's description in the locale, else in the first locale it has.
HRESULT Description(REFCATID catid, LCID lcid, WString* description)
{
    const WString key = CategoryKey(catid);
    kvx::RegKey opened;
    // Opening the key first separates an unknown category from a known one without a usable
    // description, which gets CAT_E_NODESCRIPTION at the end.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, opened.Out()) != ERROR_SUCCESS) {
        return CAT_E_CATIDNOEXIST;
    }
    OLECHAR firstName[256];
    // On input the buffer's capacity including the terminator, on output the name's length without
    // it. A name that does not fit makes the call fail and leaves no fallback.
    DWORD firstLength = static_cast<DWORD>(std::size(firstName));
    const bool hasAny = RegEnumValueW(opened.get(), 0, firstName, &firstLength, nullptr, nullptr, nullptr, nullptr) ==
                        ERROR_SUCCESS;
    opened.Reset();
    const WString wanted = kvx::typelib::LcidText(lcid);
    // The fallback name is read only when hasAny is true, as only then are firstName and
    // firstLength filled in. If a category has just the value "407" and locale 0x409 is wanted,
    // "409" fails and "407" is read instead.
    if (kvx::registry::QueryString(HKEY_CLASSES_ROOT, key.c_str(), wanted.c_str(), description) == ERROR_SUCCESS ||
        (hasAny && kvx::registry::QueryString(HKEY_CLASSES_ROOT, key.c_str(), WString(firstName, firstLength).c_str(),
                                              description) == ERROR_SUCCESS)) {
        return S_OK;
    }
    return CAT_E_NODESCRIPTION;
}

// The existence of the key is the whole record, so no value is written. RegCreateKeyExW also opens
// a key that exists, so adding a category twice succeeds. A failure stops the loop and leaves the
// earlier categories registered.
HRESULT AddClassCategories(REFCLSID clsid, const OLECHAR* which, ULONG count, const CATID* catids)
{
    if (count && !catids) {
        return E_INVALIDARG;
    }
    for (ULONG i = 0; i < count; ++i) {
        const WString key = ClassCategoriesKey(clsid, which) + OLESTR("\\") + kvx::GuidText(catids[i]);
        kvx::RegKey created;
        if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr,
                            created.Out(), nullptr) != ERROR_SUCCESS) {
            return E_FAIL;
        }
    }
    return S_OK;
}

// Removes the categories and then the list key when it is left empty.
HRESULT RemoveClassCategories(REFCLSID clsid, const OLECHAR* which, ULONG count, const CATID* catids)
{
    if (count && !catids) {
        return E_INVALIDARG;
    }
    const WString listKey = ClassCategoriesKey(clsid, which);
    for (ULONG i = 0; i < count; ++i) {
        const WString key = listKey + OLESTR("\\") + kvx::GuidText(catids[i]);
        // There is no rollback: categories removed before a failure stay removed, and the list key
        // is then not looked at.
        if (kvx::registry::DeleteTree(HKEY_CLASSES_ROOT, key.c_str()) != ERROR_SUCCESS) {
            return E_FAIL;
        }
    }
    std::vector<WString> left;
    // Any remaining subkey keeps the list key, even one whose name is not a GUID. If the names
    // cannot be read, the cleanup is skipped and the call still succeeds.
    if (kvx::registry::SubKeyNames(HKEY_CLASSES_ROOT, listKey.c_str(), &left) == ERROR_SUCCESS && left.empty() &&
        kvx::registry::DeleteTree(HKEY_CLASSES_ROOT, listKey.c_str()) != ERROR_SUCCESS) {
        return E_FAIL;
    }
    return S_OK;
}

// Holds no state of its own: each operation works directly on the registry, without a lock across
// its steps, so another writer's changes can show up between them.
class CategoriesManager final : public kvx::ComImpl<ICatRegister, ICatInformation> {
public:
    // ICatRegister
    STDMETHOD(RegisterCategories)(ULONG cCategories, CATEGORYINFO rgCategoryInfo[]) override
    {
        if (cCategories && !rgCategoryInfo) {
            return E_INVALIDARG;
        }
        for (ULONG i = 0; i < cCategories; ++i) {
            const CATEGORYINFO& info = rgCategoryInfo[i];
            // A description may fill all 128 characters without a terminator, so the search is
            // bounded by the array; `end` is then its end and all 128 are stored.
            const OLECHAR* end = std::find(info.szDescription, info.szDescription + 128, OLESTR('\0'));
            const WString lcid = kvx::typelib::LcidText(info.lcid);
            // The locale names the value, so registering a category again for another locale adds
            // a description beside the first one.
            if (kvx::registry::SetString(HKEY_CLASSES_ROOT, CategoryKey(info.catid).c_str(), lcid.c_str(),
                                         kvx::WStringView(info.szDescription, end - info.szDescription)) !=
                ERROR_SUCCESS) {
                return E_FAIL;
            }
        }
        return S_OK;
    }
    STDMETHOD(UnRegisterCategories)(ULONG cCategories, CATID rgcatid[]) override
    {
        if (cCategories && !rgcatid) {
            return E_INVALIDARG;
        }
        for (ULONG i = 0; i < cCategories; ++i) {
            // Removes the category with its descriptions in every locale. The entries of classes
            // that implement or require it stay under their CLSID keys.
            if (kvx::registry::DeleteTree(HKEY_CLASSES_ROOT, CategoryKey(rgcatid[i]).c_str()) != ERROR_SUCCESS) {
                return E_FAIL;
            }
        }
        return S_OK;
    }
    STDMETHOD(RegisterClassImplCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override
    {
        return AddClassCategories(rclsid, kImplementedKey, cCategories, rgcatid);
    }
    STDMETHOD(UnRegisterClassImplCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override
    {
        return RemoveClassCategories(rclsid, kImplementedKey, cCategories, rgcatid);
    }
    STDMETHOD(RegisterClassReqCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override
    {
        return AddClassCategories(rclsid, kRequiredKey, cCategories, rgcatid);
    }
    STDMETHOD(UnRegisterClassReqCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override
    {
        return RemoveClassCategories(rclsid, kRequiredKey, cCategories, rgcatid);
    }

    // ICatInformation
    STDMETHOD(EnumCategories)(LCID lcid, IEnumCATEGORYINFO** ppenumCategoryInfo) override
    {
        std::vector<CATEGORYINFO> infos;
        for (const GUID& catid : GuidsUnder(kCategoriesKey)) {
            // The structure carries the locale asked for, even when the description comes from
            // another one. The zeroed text leaves a category without a description in the list,
            // with an empty string.
            CATEGORYINFO info{catid, lcid, {}};
            WString description;
            if (SUCCEEDED(Description(catid, lcid, &description))) {
                // One character is kept back for the terminator that the zeroed array already
                // holds: of a 128-character description, 127 are copied.
                const size_t length = std::min<size_t>(description.size(), std::size(info.szDescription) - 1);
                std::copy_n(description.begin(), length, info.szDescription);
            }
            infos.push_back(info);
        }
        return MakeEnumerator(std::move(infos), ppenumCategoryInfo);
    }
    STDMETHOD(GetCategoryDesc)(REFCATID rcatid, LCID lcid, LPWSTR* pszDesc) override
    {
        if (!pszDesc) {
            return E_INVALIDARG;
        }
        *pszDesc = nullptr;
        WString description;
        KVX_RETURN_IF_FAILED(Description(rcatid, lcid, &description));
        // The extra character is the terminator, which the copy below takes along from c_str().
        auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((description.size() + 1) * sizeof(OLECHAR)));
        if (!copy) {
            return E_OUTOFMEMORY;
        }
        std::memcpy(copy, description.c_str(), (description.size() + 1) * sizeof(OLECHAR));
        *pszDesc = copy;
        return S_OK;
    }
    STDMETHOD(EnumClassesOfCategories)
    (ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired, const CATID rgcatidReq[],
     IEnumGUID** ppenumClsid) override
    {
        if (!ppenumClsid) {
            return E_INVALIDARG;
        }
        *ppenumClsid = nullptr;
        // Must come before the search, because BelongsTo and Contains rely on the counts matching
        // the arrays.
        KVX_RETURN_IF_FAILED(CheckSearch(cImplemented, rgcatidImpl, cRequired, rgcatidReq));
        std::vector<GUID> classes;
        for (const GUID& clsid : GuidsUnder(OLESTR("CLSID"))) {
            if (BelongsTo(clsid, cImplemented, rgcatidImpl, cRequired, rgcatidReq)) {
                classes.push_back(clsid);
            }
        }
        // When no class matches, the caller still gets an enumerator; its first request for an
        // item answers S_FALSE.
        return MakeEnumerator(std::move(classes), ppenumClsid);
    }
    STDMETHOD(IsClassOfCategories)
    (REFCLSID rclsid, ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired, const CATID rgcatidReq[]) override
    {
        KVX_RETURN_IF_FAILED(CheckSearch(cImplemented, rgcatidImpl, cRequired, rgcatidReq));
        // S_FALSE is a success code, so a caller has to compare with S_OK; SUCCEEDED is true for
        // both answers.
        return BelongsTo(rclsid, cImplemented, rgcatidImpl, cRequired, rgcatidReq) ? S_OK : S_FALSE;
    }
    STDMETHOD(EnumImplCategoriesOfClass)(REFCLSID rclsid, IEnumGUID** ppenumCatid) override
    {
        return MakeEnumerator(GuidsUnder(ClassCategoriesKey(rclsid, kImplementedKey)), ppenumCatid);
    }
    STDMETHOD(EnumReqCategoriesOfClass)(REFCLSID rclsid, IEnumGUID** ppenumCatid) override
    {
        return MakeEnumerator(GuidsUnder(ClassCategoriesKey(rclsid, kRequiredKey)), ppenumCatid);
    }

private:
    ~CategoriesManager() override = default;

    // The two counts differ at 0: no implemented categories is an invalid search, since nothing
    // could match it, while 0 required categories is valid and selects classes that require none.
    // So (kAnyCount, null, 0, null) passes and (2, null, 0, null) gives E_INVALIDARG.
    static HRESULT CheckSearch(ULONG cImplemented, const CATID* implemented, ULONG cRequired, const CATID* required)
    {
        const bool implementedOk = cImplemented == kAnyCount || (cImplemented > 0 && implemented);
        const bool requiredOk = cRequired == kAnyCount || cRequired == 0 || required;
        return implementedOk && requiredOk ? S_OK : E_INVALIDARG;
    }
};

}  // namespace

namespace kvx::com {

HRESULT CreateComponentCategoriesManager(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (outer) {
        return CLASS_E_NOAGGREGATION;
    }
    // Holds the new object during the query for riid. If that fails, leaving the function drops
    // the only reference; if it succeeds, the caller's own reference keeps the object alive.
    ComPtr<ICatRegister> manager;
    KVX_RETURN_IF_FAILED(MakeComObject<CategoriesManager>(manager.Out()));
    return manager->QueryInterface(riid, ppv);
}

}  // namespace kvx::com

#endif  // _WIN32
