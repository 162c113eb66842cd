/*
 * Drives the component categories manager through its two interfaces: ICatRegister writes
 * categories and class memberships, ICatInformation answers queries about them. The fixture takes
 * both interfaces from one object before each test, and RegisterClasses adds a fixed set of
 * classes for the tests that filter by category. Some tests also dump the keys under
 * HKEY_CLASSES_ROOT, so the stored layout is checked along with the answers. The last tests cover
 * creation: aggregation is refused, and a registered creator comes before the built-in manager.
 */
#include "platform/catmgr.h"

#include <gtest/gtest.h>

#include "platform/cocreate.h"
#include "platform/combase.h"
#include "platform/owners.h"
#include "platform/tests/server_fixture.h"

namespace {

using kvx::ComPtr;

constexpr GUID MakeGuid(std::uint8_t last)
{
    // Only the last byte differs, and the enumerations below are expected in its ascending order:
    // 0x11, 0x12, 0x13, 0x14. New identifiers should keep to that, or the expected lists must be
    // reordered.
    return {0x61B0A3D2, 0x54C1, 0x4E08, {0xA7, 0x3F, 0x0C, 0x92, 0x5E, 0x11, 0x40, last}};
}

constexpr CATID kSinks = MakeGuid(0x01);
constexpr CATID kViewers = MakeGuid(0x02);
constexpr CATID kNeedsHost = MakeGuid(0x03);
constexpr CLSID kPlainSink = MakeGuid(0x11);
constexpr CLSID kHostedSink = MakeGuid(0x12);
constexpr CLSID kViewer = MakeGuid(0x13);
constexpr CLSID kUncategorized = MakeGuid(0x14);

// Reads the rest of an enumeration in batches of two. A short batch arrives together with S_FALSE
// and its elements still count, so they are appended before the result is tested. Three elements
// take two calls (2 with S_OK, 1 with S_FALSE); four take three, the last of which fetches none.
std::vector<GUID> Drain(IEnumGUID* e)
{
    std::vector<GUID> all;
    GUID batch[2];
    ULONG fetched = 0;
    HRESULT hr = S_OK;
    do {
        hr = e->Next(2, batch, &fetched);
        all.insert(all.end(), batch, batch + fetched);
    } while (hr == S_OK);
    EXPECT_EQ(hr, S_FALSE);
    return all;
}

class CategoriesTest : public kvx::testing::RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatRegister,
                                   reg_.OutVoid()),
                  S_OK);
        ASSERT_EQ(reg_->QueryInterface(IID_ICatInformation, info_.OutVoid()), S_OK);
    }

    // The three classes of the tests, each marked in the registry as a class.
    void RegisterClasses()
    {
        // kUncategorized gets a class key but no category, so it turns up only in queries that do
        // not ask for an implemented category.
        for (const CLSID& c : {kPlainSink, kHostedSink, kViewer, kUncategorized}) {
            ASSERT_EQ(kvx::registry::SetString(HKEY_CLASSES_ROOT, (OLESTR("CLSID\\") + kvx::GuidText(c)).c_str(),
                                               nullptr, OLESTR("a class")),
                      ERROR_SUCCESS);
        }
        // The register calls take pointers to non-const CATID, so the constants are copied into
        // locals first.
        CATID sinks = kSinks;
        CATID viewers = kViewers;
        CATID needsHost = kNeedsHost;
        ASSERT_EQ(reg_->RegisterClassImplCategories(kPlainSink, 1, &sinks), S_OK);
        ASSERT_EQ(reg_->RegisterClassImplCategories(kHostedSink, 1, &sinks), S_OK);
        // This requirement is the one difference between the two sinks, and the filters on
        // required categories are tested against it.
        ASSERT_EQ(reg_->RegisterClassReqCategories(kHostedSink, 1, &needsHost), S_OK);
        ASSERT_EQ(reg_->RegisterClassImplCategories(kViewer, 1, &viewers), S_OK);
    }

    std::vector<GUID> ClassesOf(ULONG cImpl, const CATID* impl, ULONG cReq, const CATID* req)
    {
        ComPtr<IEnumGUID> e;
        EXPECT_EQ(info_->EnumClassesOfCategories(cImpl, impl, cReq, req, e.Out()), S_OK);
        return e ? Drain(e.get()) : std::vector<GUID>{};
    }

    ComPtr<ICatRegister> reg_;
    ComPtr<ICatInformation> info_;
};

TEST_F(CategoriesTest, DescriptionsPerLocale)
{
    CATEGORYINFO infos[] = {{kSinks, 0x409, OLESTR("Trace sinks")},
                            {kSinks, 0x407, OLESTR("Ablaufempfaenger")},
                            {kViewers, 0x407, OLESTR("Betrachter")}};
    ASSERT_EQ(reg_->RegisterCategories(3, infos), S_OK);
    // A category is a key and each description a value in it, named by the locale in hexadecimal
    // without prefix, so 0x409 is stored as 409. A dump line reads key, value name, text.
    EXPECT_EQ(kvx::test::DumpTree(HKEY_CLASSES_ROOT, "Component Categories"),
              (std::vector<std::string>{
                  "Component Categories\\" + kvx::ToNarrow(kvx::GuidText(kSinks)) + "|407|Ablaufempfaenger",
                  "Component Categories\\" + kvx::ToNarrow(kvx::GuidText(kSinks)) + "|409|Trace sinks",
                  "Component Categories\\" + kvx::ToNarrow(kvx::GuidText(kViewers)) + "|407|Betrachter",
              }));
    struct Case {
        CATID catid;
        LCID lcid;
        HRESULT hr;
        const char* text;
    };
    const Case cases[] = {
        {kSinks, 0x409, S_OK, "Trace sinks"},
        {kSinks, 0x407, S_OK, "Ablaufempfaenger"},
        {kViewers, 0x409, S_OK, "Betrachter"},  // the first locale it has
        {kNeedsHost, 0x409, CAT_E_CATIDNOEXIST, ""},
    };
    for (const Case& c : cases) {
        LPWSTR text = nullptr;
        EXPECT_EQ(info_->GetCategoryDesc(c.catid, c.lcid, &text), c.hr);
        EXPECT_EQ(kvx::ToNarrow(kvx::OleView(text)), c.text);
        // The caller owns the returned text. CoTaskMemFree accepts null, so the case that yields
        // no text needs no branch of its own.
        CoTaskMemFree(text);
    }
    // Writing to a subkey also creates the category's own key, but without any description in it.
    // The same query that answered CAT_E_CATIDNOEXIST above must now answer CAT_E_NODESCRIPTION.
    ASSERT_EQ(kvx::registry::SetString(
                  HKEY_CLASSES_ROOT,
                  (OLESTR("Component Categories\\") + kvx::GuidText(kNeedsHost) + OLESTR("\\sub")).c_str(), nullptr,
                  OLESTR("x")),
              ERROR_SUCCESS);
    LPWSTR text = nullptr;
    EXPECT_EQ(info_->GetCategoryDesc(kNeedsHost, 0x409, &text), CAT_E_NODESCRIPTION);
    EXPECT_EQ(info_->GetCategoryDesc(kSinks, 0x409, nullptr), E_INVALIDARG);
}

TEST_F(CategoriesTest, EnumCategoriesListsEachWithItsDescription)
{
    CATEGORYINFO infos[] = {{kSinks, 0x409, OLESTR("Trace sinks")}, {kViewers, 0x407, OLESTR("Betrachter")}};
    ASSERT_EQ(reg_->RegisterCategories(2, infos), S_OK);
    ComPtr<IEnumCATEGORYINFO> e;
    ASSERT_EQ(info_->EnumCategories(0x409, e.Out()), S_OK);
    CATEGORYINFO got[3];
    ULONG fetched = 0;
    // Three are asked for and two exist, so the call answers S_FALSE and still delivers both.
    EXPECT_EQ(e->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(got[0].catid, kSinks);
    EXPECT_EQ(kvx::ToNarrow(kvx::OleView(got[0].szDescription)), "Trace sinks");
    EXPECT_EQ(got[1].catid, kViewers);
    // kViewers has no text for the requested 0x409, so the enumeration falls back to its 0x407
    // text, as GetCategoryDesc does.
    EXPECT_EQ(kvx::ToNarrow(kvx::OleView(got[1].szDescription)), "Betrachter");
    CATID both[] = {kSinks, kViewers};
    ASSERT_EQ(reg_->UnRegisterCategories(2, both), S_OK);
    // Unregistering removes the keys of both categories and leaves their parent key behind, empty.
    EXPECT_EQ(kvx::test::DumpTree(HKEY_CLASSES_ROOT, "Component Categories"),
              std::vector<std::string>{"Component Categories"});
}

TEST_F(CategoriesTest, ClassesOfACategory)
{
    RegisterClasses();
    const CATID sinks[] = {kSinks};
    const CATID host[] = {kNeedsHost};
    const CATID sinksOrViewers[] = {kSinks, kViewers};
    // As a count, this value switches the filter off: for implemented categories every class
    // qualifies, for required ones the requirements are not looked at.
    constexpr ULONG kAny = static_cast<ULONG>(-1);
    // A required count of zero is a real filter, not a missing one: it keeps only classes that
    // require nothing, so kHostedSink drops out. Offering kNeedsHost in the next query brings it
    // back.
    EXPECT_EQ(ClassesOf(1, sinks, 0, nullptr), std::vector<GUID>{kPlainSink});
    EXPECT_EQ(ClassesOf(1, sinks, 1, host), (std::vector<GUID>{kPlainSink, kHostedSink}));
    EXPECT_EQ(ClassesOf(1, sinks, kAny, nullptr), (std::vector<GUID>{kPlainSink, kHostedSink}));
    // One match among the implemented categories is enough; a class need not have them all.
    EXPECT_EQ(ClassesOf(2, sinksOrViewers, 0, nullptr), (std::vector<GUID>{kPlainSink, kViewer}));
    // The implemented filter is off here but the required one still applies, so kUncategorized
    // appears and kHostedSink does not.
    EXPECT_EQ(ClassesOf(kAny, nullptr, 0, nullptr), (std::vector<GUID>{kPlainSink, kViewer, kUncategorized}));

    EXPECT_EQ(info_->IsClassOfCategories(kPlainSink, 1, sinks, 0, nullptr), S_OK);
    EXPECT_EQ(info_->IsClassOfCategories(kHostedSink, 1, sinks, 0, nullptr), S_FALSE);
    // Ignoring the requirements does not help kViewer, because it does not implement kSinks.
    EXPECT_EQ(info_->IsClassOfCategories(kViewer, 1, sinks, kAny, nullptr), S_FALSE);
    ComPtr<IEnumGUID> e;
    // A zero count is refused for implemented categories, though it is valid for required ones. A
    // null array is refused when its count announces elements.
    EXPECT_EQ(info_->EnumClassesOfCategories(0, sinks, 0, nullptr, e.Out()), E_INVALIDARG);
    EXPECT_EQ(info_->EnumClassesOfCategories(1, nullptr, 0, nullptr, e.Out()), E_INVALIDARG);
    EXPECT_EQ(info_->EnumClassesOfCategories(1, sinks, 1, nullptr, e.Out()), E_INVALIDARG);
    EXPECT_EQ(info_->EnumClassesOfCategories(1, sinks, 0, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(CategoriesTest, CategoriesOfAClassAndTheirRemoval)
{
    RegisterClasses();
    ComPtr<IEnumGUID> e;
    ASSERT_EQ(info_->EnumImplCategoriesOfClass(kHostedSink, e.Out()), S_OK);
    EXPECT_EQ(Drain(e.get()), std::vector<GUID>{kSinks});
    ASSERT_EQ(info_->EnumReqCategoriesOfClass(kHostedSink, e.Out()), S_OK);
    EXPECT_EQ(Drain(e.get()), std::vector<GUID>{kNeedsHost});

    CATID sinks = kSinks;
    CATID needsHost = kNeedsHost;
    ASSERT_EQ(reg_->UnRegisterClassImplCategories(kHostedSink, 1, &sinks), S_OK);
    ASSERT_EQ(reg_->UnRegisterClassReqCategories(kHostedSink, 1, &needsHost), S_OK);
    // Removing what is already gone succeeds.
    ASSERT_EQ(reg_->UnRegisterClassImplCategories(kHostedSink, 1, &sinks), S_OK);
    const std::string key = "CLSID\\" + kvx::ToNarrow(kvx::GuidText(kHostedSink));
    // Only the class key with its default value, shown by the empty name between the bars, may
    // remain. The subkeys that held the categories must be gone as well.
    EXPECT_EQ(kvx::test::DumpTree(HKEY_CLASSES_ROOT, key), std::vector<std::string>{key + "||a class"});
}

TEST_F(CategoriesTest, EnumeratorsSkipResetAndClone)
{
    RegisterClasses();
    ComPtr<IEnumGUID> e;
    ASSERT_EQ(info_->EnumClassesOfCategories(static_cast<ULONG>(-1), nullptr, static_cast<ULONG>(-1), nullptr, e.Out()),
              S_OK);
    EXPECT_EQ(e->Skip(1), S_OK);
    ComPtr<IEnumGUID> clone;
    // The clone starts at the position of the original, after the skipped kPlainSink, and moves
    // independently afterwards: the Next call below does not cost it kHostedSink.
    ASSERT_EQ(e->Clone(clone.Out()), S_OK);
    GUID one{};
    // The fetched pointer may be null only when a single element is requested; the last call of
    // this test asks for two and is refused.
    EXPECT_EQ(e->Next(1, &one, nullptr), S_OK);
    EXPECT_EQ(one, kHostedSink);
    EXPECT_EQ(Drain(clone.get()), (std::vector<GUID>{kHostedSink, kViewer, kUncategorized}));
    // One element was skipped and one read, so two of the four are left and skipping five falls
    // short. Reset then makes all four available again.
    EXPECT_EQ(e->Skip(5), S_FALSE);
    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(Drain(e.get()).size(), 4u);
    GUID two[2];
    EXPECT_EQ(e->Next(2, two, nullptr), E_INVALIDARG);
}

TEST_F(CategoriesTest, TheManagerIsNotAggregatable)
{
    ComPtr<IUnknown> outer;
    // Aggregation only needs some non-null outer object, and the manager's own IUnknown serves as
    // one.
    ASSERT_EQ(info_->QueryInterface(IID_IUnknown, outer.OutVoid()), S_OK);
    ComPtr<IUnknown> inner;
    EXPECT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, outer.get(), CLSCTX_ALL, IID_IUnknown, inner.OutVoid()),
              CLASS_E_NOAGGREGATION);
}

TEST_F(CategoriesTest, AFactoryInTheClassTableTakesThePlatformsPlace)
{
    // The refusal works as a marker: E_ACCESSDENIED from CoCreateInstance shows that this creator
    // was asked instead of the built-in manager. Once it is unregistered, the same call succeeds
    // again.
    ASSERT_EQ(kvx::com::RegisterClassCreator(CLSID_StdComponentCategoriesMgr,
                                             [](IUnknown*, REFIID, void**) { return E_ACCESSDENIED; }),
              S_OK);
    ComPtr<ICatInformation> info;
    EXPECT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatInformation,
                               info.OutVoid()),
              E_ACCESSDENIED);
    ASSERT_EQ(kvx::com::UnregisterClassFactory(CLSID_StdComponentCategoriesMgr), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatInformation,
                               info.OutVoid()),
              S_OK);
}

}  // namespace
