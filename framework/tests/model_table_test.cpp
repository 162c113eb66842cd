#include "framework/model_table.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "framework/tests/test_driver.h"
#include "trace/call_context.h"

namespace {

using kvx::CEnumCommand;
using kvx::CEnumCommandConverter;
using kvx::CEnumCommandEntry;
using kvx::CModelBasedMap;
using kvx::CModelBasedType;
using kvx::CModelFamilyTable;
using kvx::GetModelFamilyTable;
using kvx::WString;
using kvx::WStringView;
using kvx::testing::DriverTest;
using kvx::testing::TakeErrorDescription;
using kvx::testing::TestDriver;

using Names = std::vector<WString>;

// ---- model table ------------------------------------------------------------------

TEST(ModelFamilyTable, ListsEveryModelWithItsFamily)
{
    struct Case {
        const char16_t* model;
        const char16_t* family;
    };
    const Case cases[] = {
        {u"Qv2.52xx Series", u"Qv2"}, {u"Qv2.52xx-ext Series", u"Qv2"}, {u"Qv4.57xx-x8 Series", u"Qv4"},
        {u"Rk2.52x", u"Rk2"},         {u"Rk2.57x", u"Rk2"},             {u"Qw4.57xx-x4 Series", u"Qw4"},
        {u"Rk6.52x", u"Rk6"},         {u"Rk6.57x", u"Rk6"},
    };
    const CModelFamilyTable& table = GetModelFamilyTable();
    for (const Case& c : cases) {
        EXPECT_TRUE(table.IsKnownModel(c.model)) << kvx::ToNarrow(c.model);
        ASSERT_NE(table.FamilyOf(c.model), nullptr);
        EXPECT_EQ(*table.FamilyOf(c.model), c.family);
        EXPECT_TRUE(table.IsModelInFamily(c.model, c.family));
    }
    ASSERT_NE(table.ModelsOf(u"Qv2"), nullptr);
    EXPECT_EQ(*table.ModelsOf(u"Qv2"), (Names{u"Qv2.52xx Series", u"Qv2.52xx-ext Series"}));
    EXPECT_EQ(*table.ModelsOf(u"Rk6"), (Names{u"Rk6.52x", u"Rk6.57x"}));
    EXPECT_EQ(*table.ModelsOf(u"Qw4"), (Names{u"Qw4.57xx-x4 Series"}));
}

TEST(ModelFamilyTable, MatchesTheDriversSupportedModelList)
{
    auto driver = TestDriver::Create();
    ASSERT_NE(driver, nullptr);
    WString joined;
    for (const WString& model : GetModelFamilyTable().Models()) {
        joined += joined.empty() ? u"" : u",";
        joined += model;
    }
    EXPECT_EQ(joined, driver->Identity().supportedInstrumentModels);
    EXPECT_EQ(GetModelFamilyTable().Models().size(), 8u);
}

TEST(ModelFamilyTable, KnowsNamesExactlyAndFindsModelsWithoutRegardToCase)
{
    struct Case {
        const char16_t* name;
        bool known;             // IsKnownModel: exact
        const char16_t* found;  // FindModel: the table's spelling, or null
    };
    const Case cases[] = {
        {u"Rk2.57x", true, u"Rk2.57x"},
        {u"Rk2.57X", false, u"Rk2.57x"},
        {u"Qv2.52xx-Ext Series", false, u"Qv2.52xx-ext Series"},
        {u"QV2.52XX SERIES", false, u"Qv2.52xx Series"},
        {u"Rk2.57x ", false, nullptr},  // blanks count
        {u"Qv2.52xx  Series", false, nullptr},
        {u"Rk2", false, nullptr},  // a family is no model
        {u"", false, nullptr},
        {u"Rk9.99x", false, nullptr},
    };
    const CModelFamilyTable& table = GetModelFamilyTable();
    for (const Case& c : cases) {
        SCOPED_TRACE(kvx::ToNarrow(c.name));
        EXPECT_EQ(table.IsKnownModel(c.name), c.known);
        const WString* found = table.FindModel(c.name);
        if (c.found) {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(*found, c.found);
        } else {
            EXPECT_EQ(found, nullptr);
        }
    }
}

TEST(ModelFamilyTable, ModelInFamilyNeedsAListedFamilySpelledExactly)
{
    struct Case {
        const char16_t* model;
        const char16_t* family;
        bool expected;
    };
    const Case cases[] = {
        {u"Rk2.57x", u"Rk2", true},   {u"Rk2.57x", u"Rk6", false},  {u"Rk2.57X", u"Rk2", true},
        {u"Rk2.57x", u"rk2", false},  {u"Rk2.57x", u"RK2", false},  {u"Rk2.57x", u"", false},
        {u"Rk9.99x", u"Rk2", false},  {u"", u"Rk2", false},         {u"Qv2.52xx-Ext Series", u"Qv2", true},
        {u"Qv4.57xx-x8 Series", u"Qw4", false},
    };
    const CModelFamilyTable& table = GetModelFamilyTable();
    for (const Case& c : cases) {
        EXPECT_EQ(table.IsModelInFamily(c.model, c.family), c.expected)
            << kvx::ToNarrow(c.model) << " / " << kvx::ToNarrow(c.family);
    }
    EXPECT_TRUE(table.IsKnownFamily(u"Rk2"));
    EXPECT_FALSE(table.IsKnownFamily(u"rk2"));
    EXPECT_FALSE(table.IsKnownFamily(u"Rk2.57x"));
}

TEST(ModelFamilyTable, AModelWithoutFamilyEntersTheModelMapOnly)
{
    const CModelFamilyTable table{{u"Solo", u""}, {u"A1", u"A"}, {u"A2", u"A"}};
    EXPECT_TRUE(table.IsKnownModel(u"Solo"));
    ASSERT_NE(table.FamilyOf(u"Solo"), nullptr);
    EXPECT_EQ(*table.FamilyOf(u"Solo"), u"");
    EXPECT_FALSE(table.IsKnownFamily(u""));
    EXPECT_FALSE(table.IsModelInFamily(u"Solo", u""));
    EXPECT_EQ(*table.ModelsOf(u"A"), (Names{u"A1", u"A2"}));
}

TEST(ModelFamilyTable, IsBuiltOnceForAllThreads)
{
    std::vector<const CModelFamilyTable*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &GetModelFamilyTable(); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const CModelFamilyTable* table : seen) {
        EXPECT_EQ(table, &GetModelFamilyTable());
    }
}

TEST(WideSpace, TrimsTheWideCharacterClassificationsWhiteSpace)
{
    EXPECT_EQ(kvx::TrimWideSpace(u" \t\r\n\v\fa b\u00A0\u3000\u2003"), u"a b");
    EXPECT_EQ(kvx::TrimWideSpace(u"   "), u"");
    EXPECT_EQ(kvx::TrimWideSpace(u""), u"");
    EXPECT_EQ(kvx::TrimWideSpace(u"\u200Bx"), u"\u200Bx");  // zero-width space is no white space
}

// ---- enumeration commands ----------------------------------------------------------

TEST(EnumCommandEntry, TakesANullEndedListOfTexts)
{
    const OLECHAR* texts[] = {u"ON", u"1", nullptr};
    const CEnumCommandEntry entry(3, texts);
    EXPECT_EQ(entry.Value(), 3);
    EXPECT_EQ(entry.Texts(), (Names{u"ON", u"1"}));
    EXPECT_TRUE(CEnumCommandEntry(4, static_cast<const OLECHAR* const*>(nullptr)).Texts().empty());
}

TEST(EnumCommand, MapsValuesToFirstTextsAndEveryTextBack)
{
    const CEnumCommand<short> command(u"", {
                                               CEnumCommandEntry(1, {u"SIN", u"SINUSOID"}),
                                               CEnumCommandEntry(2, {u"SQU", u"SIN"}),  // shares SIN: later wins
                                               CEnumCommandEntry(3, std::initializer_list<const OLECHAR*>{}),
                                           });
    struct ValueCase {
        short value;
        bool found;
        const char16_t* text;
    };
    const ValueCase values[] = {{1, true, u"SIN"}, {2, true, u"SQU"}, {3, true, u""}, {4, false, u""}};
    for (const ValueCase& c : values) {
        WString text = u"unchanged";
        EXPECT_EQ(command.ValueToCommand(c.value, text), c.found) << c.value;
        EXPECT_EQ(text, c.found ? WString(c.text) : WString(u"unchanged")) << c.value;
    }
    struct TextCase {
        const char16_t* text;
        bool found;
        short value;
    };
    const TextCase texts[] = {
        {u"SINUSOID", true, 1}, {u"SIN", true, 2}, {u"SQU", true, 2}, {u"sin", false, 0}, {u" SIN", false, 0},
    };
    for (const TextCase& c : texts) {
        short value = -99;
        EXPECT_EQ(command.CommandToValue(c.text, value), c.found) << kvx::ToNarrow(c.text);
        EXPECT_EQ(value, c.found ? c.value : -99) << kvx::ToNarrow(c.text);
    }
    EXPECT_EQ(command.GetMaxCommandLength(), 8);
    EXPECT_EQ(CEnumCommand<short>(u"", {}).GetMaxCommandLength(), 0);
}

// An item that remembers who it is and counts its destruction.
class TestItem : public CModelBasedType {
public:
    TestItem(WString name, int id, int* destroyed = nullptr, bool defers = true)
        : CModelBasedType(std::move(name)), id_(id), destroyed_(destroyed), defers_(defers)
    {
    }
    ~TestItem() override
    {
        if (destroyed_) {
            ++*destroyed_;
        }
    }
    bool DefersTo(const CModelBasedType&) const override { return defers_; }
    int Id() const { return id_; }

private:
    int id_;
    int* destroyed_;
    bool defers_;
};

struct ItemDef {
    const char16_t* name;
    bool defers = true;
};

// The id (position in the list) of the item found for each model; -1 for none.
std::vector<int> LookupIds(const std::vector<ItemDef>& defs, const std::vector<WStringView>& models)
{
    CModelBasedMap<TestItem> map;
    std::vector<std::unique_ptr<TestItem>> items;
    for (size_t i = 0; i < defs.size(); ++i) {
        items.push_back(std::make_unique<TestItem>(defs[i].name, static_cast<int>(i), nullptr, defs[i].defers));
    }
    map.Add(std::move(items));
    std::vector<int> ids;
    for (WStringView model : models) {
        const TestItem* item = map.Lookup(model);
        ids.push_back(item ? item->Id() : -1);
    }
    return ids;
}

TEST(ModelBasedMap, ChoosesTheModelsItemThenTheFamilysThenTheCommonOne)
{
    const std::vector<WStringView> models = {u"Rk2.52x", u"Rk2.57x", u"Rk6.52x", u"Qv2.52xx Series", u"Unknown"};
    struct Case {
        const char* name;
        std::vector<ItemDef> items;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"model item stays when its family comes later", {{u"Rk2.57x"}, {u"Rk2"}}, {1, 0, -1, -1, -1}},
        {"model item replaces the family's", {{u"Rk2"}, {u"Rk2.57x"}}, {0, 1, -1, -1, -1}},
        {"common item serves models without their own", {{u""}, {u"Rk6"}}, {0, 0, 1, 0, 0}},
        {"common item added last", {{u"Rk6.52x"}, {u""}}, {1, 1, 0, 1, 1}},
        {"first family item stays", {{u"Rk2"}, {u"Rk2"}}, {0, 0, -1, -1, -1}},
        {"later model item replaces the earlier", {{u"Rk2.52x"}, {u"Rk2.52x"}}, {1, -1, -1, -1, -1}},
        {"family item that does not defer", {{u"Rk2.57x"}, {u"Rk2", false}}, {1, 1, -1, -1, -1}},
        {"name neither model nor family is dropped", {{u"Rk9"}, {u"rk2"}, {u"Rk2.57X"}}, {-1, -1, -1, -1, -1}},
        {"no items", {}, {-1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LookupIds(c.items, models), c.expected) << c.name;
    }
}

TEST(ModelBasedMap, LooksUpAModelWithoutRegardToCase)
{
    EXPECT_EQ(LookupIds({{u""}, {u"Qv2.52xx-ext Series"}}, {u"Qv2.52xx-Ext Series", u"qv2.52xx-ext series"}),
              (std::vector<int>{1, 1}));
}

TEST(ModelBasedMap, OwnsTheItemsItKeepsAndDestroysTheOthers)
{
    int destroyed = 0;
    {
        CModelBasedMap<TestItem> map;
        std::vector<std::unique_ptr<TestItem>> items;
        items.push_back(std::make_unique<TestItem>(u"Rk2.52x", 0, &destroyed));
        items.push_back(std::make_unique<TestItem>(u"Rk2.52x", 1, &destroyed));  // replaces, still owned
        items.push_back(std::make_unique<TestItem>(u"NoSuchName", 2, &destroyed));
        items.push_back(nullptr);
        map.Add(std::move(items));
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(map.Items().size(), 2u);
        EXPECT_EQ(map.Lookup(u"Rk2.52x")->Id(), 1);
    }
    EXPECT_EQ(destroyed, 3);
}

// ---- VARIANT_BOOL converter --------------------------------------------------------

TEST(VariantBoolConverter, WritesOneTextPerValueForEveryModel)
{
    struct Case {
        LONG value;
        bool found;
        const char16_t* text;
    };
    const Case cases[] = {
        {1, true, u"1, ON"}, {-1, true, u"1, ON"}, {0, true, u"0, OFF"},
        {5, false, u""},     {-2, false, u""},     {65535, false, u""},  // not -1 after truncation
        {65536, false, u""}, {-65536, false, u""},
    };
    const kvx::IEnumCommandConverter& converter = kvx::GetVariantBoolConverter();
    for (WStringView model : {WStringView(u""), WStringView(u"Rk6.57x"), WStringView(u"Unknown")}) {
        for (const Case& c : cases) {
            WString text;
            EXPECT_EQ(converter.ValueToCommand(model, c.value, text), c.found) << c.value;
            EXPECT_EQ(text, c.text) << c.value;
        }
    }
    EXPECT_EQ(converter.GetMaxCommandLength(), 6);
}

TEST(VariantBoolConverter, ReadsTrimmedExactTexts)
{
    struct Case {
        const char16_t* text;
        bool found;
        SHORT value;
    };
    const Case cases[] = {
        {u"1, ON", true, -1},  {u"0, OFF", true, 0}, {u"  0, OFF \r\n", true, 0}, {u"\t1, ON", true, -1},
        {u"ON", false, 0},     {u"1", false, 0},     {u"1,ON", false, 0},         {u"1, on", false, 0},
        {u"", false, 0},
    };
    const kvx::IEnumCommandConverter& converter = kvx::GetVariantBoolConverter();
    for (const Case& c : cases) {
        SHORT value = 42;
        EXPECT_EQ(converter.CommandToValue(u"Rk2.52x", c.text, value), c.found) << kvx::ToNarrow(c.text);
        EXPECT_EQ(value, c.found ? c.value : 42) << kvx::ToNarrow(c.text);
    }
}

TEST(VariantBoolConverter, IsBuiltOnceAndFoundByNameWithoutRegardToCase)
{
    std::vector<const kvx::IEnumCommandConverter*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &kvx::GetVariantBoolConverter(); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const auto* converter : seen) {
        EXPECT_EQ(converter, &kvx::GetVariantBoolConverter());
    }
    EXPECT_EQ(kvx::FindEnumConverter(u"VARIANT_BOOL"), &kvx::GetVariantBoolConverter());
    EXPECT_EQ(kvx::FindEnumConverter(u"variant_bool"), &kvx::GetVariantBoolConverter());
    for (WStringView name : {WStringView(u"OutputMode"), WStringView(u"IviFgenWaveformEnum"), WStringView(u""),
                             WStringView(u"VARIANT_BOOL ")}) {
        EXPECT_EQ(kvx::FindEnumConverter(name), nullptr) << kvx::ToNarrow(name);
    }
}

TEST(EnumCommandConverter, TakesTheLongestTextOfAllItems)
{
    std::vector<std::unique_ptr<CEnumCommand<short>>> items;
    items.push_back(std::make_unique<CEnumCommand<short>>(
        u"Rk2", std::vector<CEnumCommandEntry>{CEnumCommandEntry(1, {u"LONGER TEXT"})}));
    items.push_back(std::make_unique<CEnumCommand<short>>(
        u"", std::vector<CEnumCommandEntry>{CEnumCommandEntry(1, {u"SHORT"})}));
    const CEnumCommandConverter<short> converter(std::move(items));
    EXPECT_EQ(converter.GetMaxCommandLength(), 11);
    WString text;
    EXPECT_TRUE(converter.ValueToCommand(u"Rk2.57x", 1, text));
    EXPECT_EQ(text, u"LONGER TEXT");
    EXPECT_TRUE(converter.ValueToCommand(u"Rk6.57x", 1, text));
    EXPECT_EQ(text, u"SHORT");
    EXPECT_EQ(CEnumCommandConverter<short>({}).GetMaxCommandLength(), 0);
}

// ---- the driver's model checks and enumeration formatting ---------------------------

class DriverModelTest : public DriverTest {
protected:
    void Initialize(const char16_t* model)
    {
        driver->instrumentModel_ = model;
        driver->initialized_ = true;
    }
};

TEST_F(DriverModelTest, ChecksTheCurrentModelOnlyWhileInitialized)
{
    struct Case {
        const char16_t* model;
        bool initialized;
        bool supported;
        bool inRk2;
        bool inRk6;
        bool isRk257x;
    };
    const Case cases[] = {
        {u"Rk2.57x", true, true, true, false, true},
        {u"Rk2.57X", true, true, true, false, true},  // model names compare without regard to case
        {u"Rk6.52x", true, true, false, true, false},
        {u"Qv2.52xx-Ext Series", true, true, false, false, false},
        {u"Rk9.99x", true, false, false, false, false},
        {u"", true, false, false, false, false},
        {u"Rk2.57x", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kvx::ToNarrow(c.model) + (c.initialized ? " initialized" : " not initialized"));
        driver->instrumentModel_ = c.model;
        driver->initialized_ = c.initialized;
        kvx::CNode& node = *driver;
        const kvx::CNode& constNode = *driver;
        EXPECT_EQ(node.IsModelSupported(), c.supported);
        EXPECT_EQ(node.IsModelInFamily(u"Rk2"), c.inRk2);
        EXPECT_EQ(node.IsModelInFamily(u"Rk6"), c.inRk6);
        EXPECT_EQ(node.IsCurrentModel(u"Rk2.57x"), c.isRk257x);
        EXPECT_EQ(constNode.IsModelSupported(), c.supported);
        EXPECT_EQ(constNode.IsModelInFamily(u"Rk2"), c.inRk2);
        EXPECT_EQ(constNode.IsCurrentModel(u"Rk2.57x"), c.isRk257x);
        // The model-and-family check does not look at the driver's state.
        EXPECT_TRUE(node.IsModelInFamily(u"Rk2.57x", u"Rk2"));
        EXPECT_TRUE(constNode.IsModelInFamily(u"Rk2.57x", u"Rk2"));
        EXPECT_FALSE(node.IsModelInFamily(u"Rk2.57x", u"Rk6"));
    }
    Initialize(u"Qv2.52xx-Ext Series");
    EXPECT_TRUE(driver->IsModelInFamily(u"Qv2"));
    EXPECT_FALSE(driver->IsModelInFamily(u"qv2"));  // families stay exact
}

TEST_F(DriverModelTest, FormatsVariantBoolAndReportsAnUnknownValue)
{
    Initialize(u"Rk2.57x");
    WString text;
    EXPECT_EQ(driver->FormatEnumValue(u"VARIANT_BOOL", -1, text), S_OK);
    EXPECT_EQ(text, u"1, ON");
    EXPECT_EQ(driver->FormatEnumValue(u"Variant_Bool", 0, text), S_OK);
    EXPECT_EQ(text, u"0, OFF");

    const kvx::CCallContext context(kvx::IID_IIviFgenOutput, u"IIviFgenOutput", u"put_Enabled");
    kvx::CCallContextScope scope(driver->CallContexts(), context);
    EXPECT_EQ(driver->FormatEnumValue(u"VARIANT_BOOL", 5, text), static_cast<HRESULT>(0x80047010));
    EXPECT_EQ(TakeErrorDescription(), u"Korvanix: Invalid value (5) for method put_Enabled, parameter nVal.");
}

TEST_F(DriverModelTest, ReportsAnEnumerationWithoutConverter)
{
    Initialize(u"Rk2.57x");
    WString text;
    EXPECT_EQ(driver->FormatEnumValue(u"OutputMode", 1, text), static_cast<HRESULT>(0x80047000));
    EXPECT_EQ(TakeErrorDescription(), u"Korvanix: Unrecoverable failure.\r\nUnrecognized enum name 'OutputMode'.");
    SHORT value = 0;
    EXPECT_EQ(driver->ParseEnumValue(u"OutputMode", u"1", value), static_cast<HRESULT>(0x80047000));
    EXPECT_EQ(TakeErrorDescription(), u"Korvanix: Unrecoverable failure.\r\nUnrecognized enum name 'OutputMode'.");
}

TEST_F(DriverModelTest, ParsesVariantBoolAndReportsAnUnexpectedText)
{
    Initialize(u"Rk2.57x");
    SHORT value = 7;
    EXPECT_EQ(driver->ParseEnumValue(u"variant_bool", u"  0, OFF ", value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(driver->ParseEnumValue(u"VARIANT_BOOL", u"1, ON", value), S_OK);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(driver->ParseEnumValue(u"variant_bool", u"ON", value), static_cast<HRESULT>(0x80047059));
    EXPECT_EQ(TakeErrorDescription(),
              u"Korvanix: Unexpected response from the instrument.\r\nUnexpected value 'ON' for enum 'variant_bool'.");
    EXPECT_EQ(driver->ParseEnumValue(u"VARIANT_BOOL", u" on ", value), static_cast<HRESULT>(0x80047059));
    EXPECT_EQ(TakeErrorDescription(),
              u"Korvanix: Unexpected response from the instrument.\r\n"
              u"Unexpected value ' on ' for enum 'VARIANT_BOOL'.");
}

TEST_F(DriverModelTest, GivesTheLongestEnumerationText)
{
    EXPECT_EQ(driver->GetMaxEnumTextLength(u"VARIANT_BOOL"), 6);
    EXPECT_EQ(driver->GetMaxEnumTextLength(u"variant_bool"), 6);
    EXPECT_EQ(driver->GetMaxEnumTextLength(u"OutputMode"), 0);
    EXPECT_EQ(TakeErrorDescription(), u"");  // no report
}

TEST_F(DriverModelTest, ConvertsThroughTheFormatterInterface)
{
    Initialize(u"Qv2.52xx Series");
    kvx::IEnumFormatter& formatter = *driver;
    WString text;
    EXPECT_EQ(formatter.FormatEnumValue(u"VARIANT_BOOL", 1, text), S_OK);
    EXPECT_EQ(text, u"1, ON");
    EXPECT_EQ(formatter.GetMaxEnumTextLength(u"VARIANT_BOOL"), 6);
}

}  // namespace
