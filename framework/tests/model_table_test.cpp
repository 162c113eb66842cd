/*
 * Checks how a model name leads to a family, to the item chosen for that model, and from there to
 * the text written or read for an enumeration value. The table tests query CModelFamilyTable
 * directly, the map tests add named items to a CModelBasedMap and look them up per model, and the
 * converter tests turn values into texts and back. The last group runs the same lookups through a
 * TestDriver whose model and initialized flag the fixture sets by hand, and compares result codes
 * and error texts. The table behind GetModelFamilyTable and the VARIANT_BOOL converter are shared
 * single objects, so two tests ask for them from several threads at once.
 */
#include "framework/model_table.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "framework/tests/test_driver.h"
#include "testing/messages.h"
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
        const OLECHAR* model;
        const OLECHAR* family;
    };
    const Case cases[] = {
        {OLESTR("Qv2.52xx Series"), OLESTR("Qv2")},
        {OLESTR("Qv2.52xx-ext Series"), OLESTR("Qv2")},
        {OLESTR("Qv4.57xx-x8 Series"), OLESTR("Qv4")},
        {OLESTR("Rk2.52x"), OLESTR("Rk2")},
        {OLESTR("Rk2.57x"), OLESTR("Rk2")},
        {OLESTR("Qw4.57xx-x4 Series"), OLESTR("Qw4")},
        {OLESTR("Rk6.52x"), OLESTR("Rk6")},
        {OLESTR("Rk6.57x"), OLESTR("Rk6")},
    };
    const CModelFamilyTable& table = GetModelFamilyTable();
    for (const Case& c : cases) {
        EXPECT_TRUE(table.IsKnownModel(c.model)) << kvx::ToNarrow(c.model);
        // A fatal check, because the next line dereferences the pointer and FamilyOf is expected
        // to give null for a name it does not know.
        ASSERT_NE(table.FamilyOf(c.model), nullptr);
        EXPECT_EQ(*table.FamilyOf(c.model), c.family);
        EXPECT_TRUE(table.IsModelInFamily(c.model, c.family));
    }
    // The model lists compare as vectors, so the order counts as well as the contents: the plain
    // Qv2 series has to come before the -ext one.
    ASSERT_NE(table.ModelsOf(OLESTR("Qv2")), nullptr);
    EXPECT_EQ(*table.ModelsOf(OLESTR("Qv2")), (Names{OLESTR("Qv2.52xx Series"), OLESTR("Qv2.52xx-ext Series")}));
    EXPECT_EQ(*table.ModelsOf(OLESTR("Rk6")), (Names{OLESTR("Rk6.52x"), OLESTR("Rk6.57x")}));
    EXPECT_EQ(*table.ModelsOf(OLESTR("Qw4")), (Names{OLESTR("Qw4.57xx-x4 Series")}));
}

TEST(ModelFamilyTable, MatchesTheDriversSupportedModelList)
{
    auto driver = TestDriver::Create();
    ASSERT_NE(driver, nullptr);
    WString joined;
    for (const WString& model : GetModelFamilyTable().Models()) {
        // The comma goes in front of each name but the first, while joined is still empty, so the
        // names A and B give "A,B" with no comma at either end and no blank after it.
        joined += joined.empty() ? OLESTR("") : OLESTR(",");
        joined += model;
    }
    // Comparing the whole joined string ties the driver's identity to the table in spelling, order
    // and number of models. A model added to one of them alone fails here.
    EXPECT_EQ(joined, driver->Identity().supportedInstrumentModels);
    // The fixed count also catches a model that was added to the table and the identity together,
    // as a reminder to extend the rows of the test above.
    EXPECT_EQ(GetModelFamilyTable().Models().size(), 8u);
}

TEST(ModelFamilyTable, KnowsNamesExactlyAndFindsModelsWithoutRegardToCase)
{
    struct Case {
        const OLECHAR* name;
        bool known;            // IsKnownModel: exact
        const OLECHAR* found;  // FindModel: the table's spelling, or null
    };
    const Case cases[] = {
        {OLESTR("Rk2.57x"), true, OLESTR("Rk2.57x")},
        {OLESTR("Rk2.57X"), false, OLESTR("Rk2.57x")},
        {OLESTR("Qv2.52xx-Ext Series"), false, OLESTR("Qv2.52xx-ext Series")},
        {OLESTR("QV2.52XX SERIES"), false, OLESTR("Qv2.52xx Series")},
        {OLESTR("Rk2.57x "), false, nullptr},  // blanks count
        {OLESTR("Qv2.52xx  Series"), false, nullptr},
        {OLESTR("Rk2"), false, nullptr},  // a family is no model
        {OLESTR(""), false, nullptr},
        {OLESTR("Rk9.99x"), false, nullptr},
    };
    const CModelFamilyTable& table = GetModelFamilyTable();
    for (const Case& c : cases) {
        SCOPED_TRACE(kvx::ToNarrow(c.name));
        EXPECT_EQ(table.IsKnownModel(c.name), c.known);
        // FindModel hands back the table's own spelling rather than the caller's: asked for
        // "Rk2.57X" it finds "Rk2.57x", while IsKnownModel rejects the same name.
        const WString* found = table.FindModel(c.name);
        if (c.found) {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(*found, c.found);
        } else {
            EXPECT_EQ(found, nullptr);
        }
    }
}

// The two arguments are compared by different rules. The model half ignores case, so "Rk2.57X" is
// in "Rk2", but the family half is exact, so "Rk2.57x" is not in "rk2". An unknown model is in no
// family, even when its name begins like one.
TEST(ModelFamilyTable, ModelInFamilyNeedsAListedFamilySpelledExactly)
{
    struct Case {
        const OLECHAR* model;
        const OLECHAR* family;
        bool expected;
    };
    const Case cases[] = {
        {OLESTR("Rk2.57x"), OLESTR("Rk2"), true},
        {OLESTR("Rk2.57x"), OLESTR("Rk6"), false},
        {OLESTR("Rk2.57X"), OLESTR("Rk2"), true},
        {OLESTR("Rk2.57x"), OLESTR("rk2"), false},
        {OLESTR("Rk2.57x"), OLESTR("RK2"), false},
        {OLESTR("Rk2.57x"), OLESTR(""), false},
        {OLESTR("Rk9.99x"), OLESTR("Rk2"), false},
        {OLESTR(""), OLESTR("Rk2"), false},
        {OLESTR("Qv2.52xx-Ext Series"), OLESTR("Qv2"), true},
        {OLESTR("Qv4.57xx-x8 Series"), OLESTR("Qw4"), false},
    };
    const CModelFamilyTable& table = GetModelFamilyTable();
    for (const Case& c : cases) {
        EXPECT_EQ(table.IsModelInFamily(c.model, c.family), c.expected)
            << kvx::ToNarrow(c.model) << " / " << kvx::ToNarrow(c.family);
    }
    // A family is known only by its own exact name. A model name is not accepted in its place,
    // just as a family name is no model.
    EXPECT_TRUE(table.IsKnownFamily(OLESTR("Rk2")));
    EXPECT_FALSE(table.IsKnownFamily(OLESTR("rk2")));
    EXPECT_FALSE(table.IsKnownFamily(OLESTR("Rk2.57x")));
}

TEST(ModelFamilyTable, AModelWithoutFamilyEntersTheModelMapOnly)
{
    // A separate table built from pairs of model and family, so that the test can include a model
    // with an empty family without touching the shared table.
    const CModelFamilyTable table{
        {OLESTR("Solo"), OLESTR("")}, {OLESTR("A1"), OLESTR("A")}, {OLESTR("A2"), OLESTR("A")}};
    EXPECT_TRUE(table.IsKnownModel(OLESTR("Solo")));
    // For a known model without a family the result is a pointer to an empty string, not null.
    // Null is left for unknown models, and callers can tell the two apart.
    ASSERT_NE(table.FamilyOf(OLESTR("Solo")), nullptr);
    EXPECT_EQ(*table.FamilyOf(OLESTR("Solo")), OLESTR(""));
    // The empty family is never entered in the family map. That is why the next check is false
    // although the family passed equals the one stored for the model.
    EXPECT_FALSE(table.IsKnownFamily(OLESTR("")));
    EXPECT_FALSE(table.IsModelInFamily(OLESTR("Solo"), OLESTR("")));
    EXPECT_EQ(*table.ModelsOf(OLESTR("A")), (Names{OLESTR("A1"), OLESTR("A2")}));
}

TEST(ModelFamilyTable, IsBuiltOnceForAllThreads)
{
    // The vector gets its full size before any thread starts, and each thread writes only its own
    // element. No element moves and no two threads share one, so the writes need no lock.
    std::vector<const CModelFamilyTable*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &GetModelFamilyTable(); });
    }
    for (std::thread& t : threads) {
        // Joining orders the threads' writes before the reads below. Without it the loop could
        // read elements that are still being written.
        t.join();
    }
    for (const CModelFamilyTable* table : seen) {
        // Addresses are compared, not contents, because a second table with equal contents would
        // also mean that it was built twice.
        EXPECT_EQ(table, &GetModelFamilyTable());
    }
}

TEST(WideSpace, TrimsTheWideCharacterClassificationsWhiteSpace)
{
    // The text starts with six blanks, the last being the form feed \f, which ends before the
    // letter a. It closes with a no-break space, an ideographic space and an em space. All of
    // these go, while the blank between a and b stays, since only the ends are trimmed.
    EXPECT_EQ(kvx::TrimWideSpace(OLESTR(" \t\r\n\v\fa b\u00A0\u3000\u2003")), OLESTR("a b"));
    EXPECT_EQ(kvx::TrimWideSpace(OLESTR("   ")), OLESTR(""));
    EXPECT_EQ(kvx::TrimWideSpace(OLESTR("")), OLESTR(""));
    EXPECT_EQ(kvx::TrimWideSpace(OLESTR("\u200Bx")), OLESTR("\u200Bx"));  // zero-width space is no white space
}

// ---- enumeration commands ----------------------------------------------------------

TEST(EnumCommandEntry, TakesANullEndedListOfTexts)
{
    // The list carries no length, so the null pointer at the end is what stops the reading. It is
    // not counted as a text itself.
    const OLECHAR* texts[] = {OLESTR("ON"), OLESTR("1"), nullptr};
    const CEnumCommandEntry entry(3, texts);
    EXPECT_EQ(entry.Value(), 3);
    EXPECT_EQ(entry.Texts(), (Names{OLESTR("ON"), OLESTR("1")}));
    // The cast gives the null the type of a text list. Such an entry is valid and simply has no
    // texts, just like a list that ends at once.
    EXPECT_TRUE(CEnumCommandEntry(4, static_cast<const OLECHAR* const*>(nullptr)).Texts().empty());
}

TEST(EnumCommand, MapsValuesToFirstTextsAndEveryTextBack)
{
    // Writing and reading need not mirror each other. Value 1 is written as its first text "SIN",
    // but reading "SIN" gives 2, because entry 2 also lists it and comes later. "SINUSOID" still
    // reads as 1, since no other entry claims it.
    const CEnumCommand<short> command(OLESTR(""), {
                                                      CEnumCommandEntry(1, {OLESTR("SIN"), OLESTR("SINUSOID")}),
                                                      CEnumCommandEntry(2, {OLESTR("SQU"),
                                                                            OLESTR("SIN")}),  // shares SIN: later wins
                                                      CEnumCommandEntry(3, std::initializer_list<const OLECHAR*>{}),
                                                  });
    struct ValueCase {
        short value;
        bool found;
        const OLECHAR* text;
    };
    // Values 3 and 4 both carry an empty text here but differ in the result. Value 3 has an entry
    // without texts and is found as "", whereas 4 has no entry and is not found.
    const ValueCase values[] = {
        {1, true, OLESTR("SIN")}, {2, true, OLESTR("SQU")}, {3, true, OLESTR("")}, {4, false, OLESTR("")}};
    for (const ValueCase& c : values) {
        // Starts with a text that no entry has, so the check below can tell an output left alone
        // from one that was overwritten with "".
        WString text = OLESTR("unchanged");
        EXPECT_EQ(command.ValueToCommand(c.value, text), c.found) << c.value;
        EXPECT_EQ(text, c.found ? WString(c.text) : WString(OLESTR("unchanged"))) << c.value;
    }
    struct TextCase {
        const OLECHAR* text;
        bool found;
        short value;
    };
    // At this level the text has to match exactly: neither case nor surrounding blanks are
    // forgiven. The trimming that the converter tests show happens before a command is asked.
    const TextCase texts[] = {
        {OLESTR("SINUSOID"), true, 1}, {OLESTR("SIN"), true, 2},   {OLESTR("SQU"), true, 2},
        {OLESTR("sin"), false, 0},     {OLESTR(" SIN"), false, 0},
    };
    for (const TextCase& c : texts) {
        // A value outside the entries marks the output as untouched, and it has to survive a text
        // that is not found.
        short value = -99;
        EXPECT_EQ(command.CommandToValue(c.text, value), c.found) << kvx::ToNarrow(c.text);
        EXPECT_EQ(value, c.found ? c.value : -99) << kvx::ToNarrow(c.text);
    }
    // The length of "SINUSOID". Every text counts, including those that are only read and never
    // written, because value 1 is written as "SIN". A command without entries gives 0.
    EXPECT_EQ(command.GetMaxCommandLength(), 8);
    EXPECT_EQ(CEnumCommand<short>(OLESTR(""), {}).GetMaxCommandLength(), 0);
}

// An item that remembers who it is and counts its destruction.
class TestItem : public CModelBasedType {
public:
    // The counter is optional and is not owned. It has to outlive the item, because the destructor
    // writes through the pointer.
    TestItem(WString name, int id, int* destroyed = nullptr, bool defers = true)
        : CModelBasedType(std::move(name)), id_(id), destroyed_(destroyed), defers_(defers)
    {}
    ~TestItem() override
    {
        if (destroyed_) {
            ++*destroyed_;
        }
    }
    // Answers from the flag given at construction and ignores the other item. The map asks it of a
    // later family item that meets a model's own item: true leaves the model's item in place,
    // false lets the family item take over.
    bool DefersTo(const CModelBasedType&) const override { return defers_; }
    int Id() const { return id_; }

private:
    int id_;
    int* destroyed_;
    bool defers_;
};

// One item to add to a map, in the order of the list. Rows that leave out the flag get an item
// that defers.
struct ItemDef {
    const OLECHAR* name;
    bool defers = true;
};

// The id (position in the list) of the item found for each model; -1 for none.
std::vector<int> LookupIds(const std::vector<ItemDef>& defs, const std::vector<WStringView>& models)
{
    // The map owns the items and both end with this function, so the results are returned as ids
    // and not as pointers.
    CModelBasedMap<TestItem> map;
    std::vector<std::unique_ptr<TestItem>> items;
    for (size_t i = 0; i < defs.size(); ++i) {
        // The list position becomes the id, which lets an expected row say which of two items with
        // the same name was found.
        items.push_back(std::make_unique<TestItem>(defs[i].name, static_cast<int>(i), nullptr, defs[i].defers));
    }
    map.Add(std::move(items));
    std::vector<int> ids;
    for (WStringView model : models) {
        // Null means that no item serves this model. It is turned into -1, which no list position
        // can equal.
        const TestItem* item = map.Lookup(model);
        ids.push_back(item ? item->Id() : -1);
    }
    return ids;
}

TEST(ModelBasedMap, ChoosesTheModelsItemThenTheFamilysThenTheCommonOne)
{
    // The columns of each expected row follow this order: two models of Rk2, one of Rk6, one of
    // Qv2, and a name that is not in the table.
    const std::vector<WStringView> models = {OLESTR("Rk2.52x"), OLESTR("Rk2.57x"), OLESTR("Rk6.52x"),
                                             OLESTR("Qv2.52xx Series"), OLESTR("Unknown")};
    struct Case {
        const char* name;
        std::vector<ItemDef> items;
        std::vector<int> expected;
    };
    // Take the common item with id 0 and an Rk6 item with id 1. Both Rk2 models, the Qv2 model and
    // "Unknown" fall back to 0, and Rk6.52x gets 1, which gives {0, 0, 1, 0, 0}. The order of
    // adding matters between items of equal rank: the first family item stays, but the last item
    // for a model wins. Item names have to be spelled exactly, unlike the model names passed to
    // Lookup.
    const Case cases[] = {
        {"model item stays when its family comes later", {{OLESTR("Rk2.57x")}, {OLESTR("Rk2")}}, {1, 0, -1, -1, -1}},
        {"model item replaces the family's", {{OLESTR("Rk2")}, {OLESTR("Rk2.57x")}}, {0, 1, -1, -1, -1}},
        {"common item serves models without their own", {{OLESTR("")}, {OLESTR("Rk6")}}, {0, 0, 1, 0, 0}},
        {"common item added last", {{OLESTR("Rk6.52x")}, {OLESTR("")}}, {1, 1, 0, 1, 1}},
        {"first family item stays", {{OLESTR("Rk2")}, {OLESTR("Rk2")}}, {0, 0, -1, -1, -1}},
        {"later model item replaces the earlier", {{OLESTR("Rk2.52x")}, {OLESTR("Rk2.52x")}}, {1, -1, -1, -1, -1}},
        {"family item that does not defer", {{OLESTR("Rk2.57x")}, {OLESTR("Rk2"), false}}, {1, 1, -1, -1, -1}},
        {"name neither model nor family is dropped",
         {{OLESTR("Rk9")}, {OLESTR("rk2")}, {OLESTR("Rk2.57X")}},
         {-1, -1, -1, -1, -1}},
        {"no items", {}, {-1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LookupIds(c.items, models), c.expected) << c.name;
    }
}

TEST(ModelBasedMap, LooksUpAModelWithoutRegardToCase)
{
    // The common item is there to expose a missed match. If case mattered, both lookups would fall
    // back to it and give 0 instead of 1.
    EXPECT_EQ(LookupIds({{OLESTR("")}, {OLESTR("Qv2.52xx-ext Series")}},
                        {OLESTR("Qv2.52xx-Ext Series"), OLESTR("qv2.52xx-ext series")}),
              (std::vector<int>{1, 1}));
}

TEST(ModelBasedMap, OwnsTheItemsItKeepsAndDestroysTheOthers)
{
    // Declared outside the inner block so that it outlives the map, whose items write to it as
    // they are destroyed.
    int destroyed = 0;
    {
        CModelBasedMap<TestItem> map;
        std::vector<std::unique_ptr<TestItem>> items;
        items.push_back(std::make_unique<TestItem>(OLESTR("Rk2.52x"), 0, &destroyed));
        items.push_back(std::make_unique<TestItem>(OLESTR("Rk2.52x"), 1, &destroyed));  // replaces, still owned
        items.push_back(std::make_unique<TestItem>(OLESTR("NoSuchName"), 2, &destroyed));
        // An empty pointer in the list is passed over: it is neither kept nor counted.
        items.push_back(nullptr);
        map.Add(std::move(items));
        // Only the item with the unknown name has gone so far. The replaced item is no longer
        // found by Lookup but stays in Items(), so pointers handed out earlier remain valid as
        // long as the map does.
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(map.Items().size(), 2u);
        EXPECT_EQ(map.Lookup(OLESTR("Rk2.52x"))->Id(), 1);
    }
    // One item dropped by Add and two released with the map, each destroyed exactly once.
    EXPECT_EQ(destroyed, 3);
}

// ---- VARIANT_BOOL converter --------------------------------------------------------

TEST(VariantBoolConverter, WritesOneTextPerValueForEveryModel)
{
    struct Case {
        LONG value;
        bool found;
        const OLECHAR* text;
    };
    // Both 1 and -1 stand for true. The value has to be compared in its full 32 bits: the low 16
    // bits of 65535 read as -1, and those of 65536 and -65536 read as 0, so a cut to SHORT would
    // wrongly find all three.
    const Case cases[] = {
        {1, true, OLESTR("1, ON")}, {-1, true, OLESTR("1, ON")}, {0, true, OLESTR("0, OFF")},
        {5, false, OLESTR("")},     {-2, false, OLESTR("")},     {65535, false, OLESTR("")},  // not -1 after truncation
        {65536, false, OLESTR("")}, {-65536, false, OLESTR("")},
    };
    const kvx::IEnumCommandConverter& converter = kvx::GetVariantBoolConverter();
    // The converter's item is common to all models, so even an empty or unknown model name gets
    // the same texts.
    for (WStringView model :
         {WStringView(OLESTR("")), WStringView(OLESTR("Rk6.57x")), WStringView(OLESTR("Unknown"))}) {
        for (const Case& c : cases) {
            // A fresh string for each row, because an unknown value leaves it as it was and the
            // row then expects it empty.
            WString text;
            EXPECT_EQ(converter.ValueToCommand(model, c.value, text), c.found) << c.value;
            EXPECT_EQ(text, c.text) << c.value;
        }
    }
    // The length of "0, OFF", which is one character longer than "1, ON".
    EXPECT_EQ(converter.GetMaxCommandLength(), 6);
}

TEST(VariantBoolConverter, ReadsTrimmedExactTexts)
{
    struct Case {
        const OLECHAR* text;
        bool found;
        SHORT value;
    };
    // The number, comma, blank and word form one text. Blanks around it are trimmed, but the blank
    // inside has to be there, and neither "1" nor "ON" is accepted alone. True is read as -1 only,
    // although 1 can be written too.
    const Case cases[] = {
        {OLESTR("1, ON"), true, -1},   {OLESTR("0, OFF"), true, 0}, {OLESTR("  0, OFF \r\n"), true, 0},
        {OLESTR("\t1, ON"), true, -1}, {OLESTR("ON"), false, 0},    {OLESTR("1"), false, 0},
        {OLESTR("1,ON"), false, 0},    {OLESTR("1, on"), false, 0}, {OLESTR(""), false, 0},
    };
    const kvx::IEnumCommandConverter& converter = kvx::GetVariantBoolConverter();
    for (const Case& c : cases) {
        // Neither 0 nor -1, so a row that is not found shows that the output was left alone.
        SHORT value = 42;
        EXPECT_EQ(converter.CommandToValue(OLESTR("Rk2.52x"), c.text, value), c.found) << kvx::ToNarrow(c.text);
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
    EXPECT_EQ(kvx::FindEnumConverter(OLESTR("VARIANT_BOOL")), &kvx::GetVariantBoolConverter());
    EXPECT_EQ(kvx::FindEnumConverter(OLESTR("variant_bool")), &kvx::GetVariantBoolConverter());
    // Only case is forgiven in the name. A trailing blank counts, and a name without a converter
    // gives null rather than a default.
    for (WStringView name : {WStringView(OLESTR("OutputMode")), WStringView(OLESTR("IviFgenWaveformEnum")),
                             WStringView(OLESTR("")), WStringView(OLESTR("VARIANT_BOOL "))}) {
        EXPECT_EQ(kvx::FindEnumConverter(name), nullptr) << kvx::ToNarrow(name);
    }
}

TEST(EnumCommandConverter, TakesTheLongestTextOfAllItems)
{
    // An item for the Rk2 family and a common one, both with a text for value 1, so the text
    // written shows which item the model was led to.
    std::vector<std::unique_ptr<CEnumCommand<short>>> items;
    items.push_back(std::make_unique<CEnumCommand<short>>(
        OLESTR("Rk2"), std::vector<CEnumCommandEntry>{CEnumCommandEntry(1, {OLESTR("LONGER TEXT")})}));
    items.push_back(std::make_unique<CEnumCommand<short>>(OLESTR(""), std::vector<CEnumCommandEntry>{
                                                                          CEnumCommandEntry(1, {OLESTR("SHORT")})}));
    const CEnumCommandConverter<short> converter(std::move(items));
    // The length of "LONGER TEXT" with its blank. It is the maximum over the items of all models,
    // because the call takes no model, so a buffer of this size fits whichever item is chosen.
    EXPECT_EQ(converter.GetMaxCommandLength(), 11);
    WString text;
    EXPECT_TRUE(converter.ValueToCommand(OLESTR("Rk2.57x"), 1, text));
    EXPECT_EQ(text, OLESTR("LONGER TEXT"));
    // Rk6 has no item of its own, so the lookup falls back to the common item and its shorter
    // text.
    EXPECT_TRUE(converter.ValueToCommand(OLESTR("Rk6.57x"), 1, text));
    EXPECT_EQ(text, OLESTR("SHORT"));
    EXPECT_EQ(CEnumCommandConverter<short>({}).GetMaxCommandLength(), 0);
}

// ---- the driver's model checks and enumeration formatting ---------------------------

class DriverModelTest : public DriverTest {
protected:
    // Sets the two members that the model checks read and does not run the driver's own
    // Initialize, so no child nodes or reset hooks come into play.
    void Initialize(const OLECHAR* model)
    {
        driver->instrumentModel_ = model;
        driver->initialized_ = true;
    }
};

TEST_F(DriverModelTest, ChecksTheCurrentModelOnlyWhileInitialized)
{
    // The last row repeats the first model without initialization. Every answer turns false, which
    // shows that the flag is tested as well as the name.
    struct Case {
        const OLECHAR* model;
        bool initialized;
        bool supported;
        bool inRk2;
        bool inRk6;
        bool isRk257x;
    };
    const Case cases[] = {
        {OLESTR("Rk2.57x"), true, true, true, false, true},
        {OLESTR("Rk2.57X"), true, true, true, false, true},  // model names compare without regard to case
        {OLESTR("Rk6.52x"), true, true, false, true, false},
        {OLESTR("Qv2.52xx-Ext Series"), true, true, false, false, false},
        {OLESTR("Rk9.99x"), true, false, false, false, false},
        {OLESTR(""), true, false, false, false, false},
        {OLESTR("Rk2.57x"), false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kvx::ToNarrow(c.model) + (c.initialized ? " initialized" : " not initialized"));
        driver->instrumentModel_ = c.model;
        driver->initialized_ = c.initialized;
        // The checks exist for const and non-const nodes. Calling through these two references
        // picks each overload in turn, and both have to agree.
        kvx::CNode& node = *driver;
        const kvx::CNode& constNode = *driver;
        EXPECT_EQ(node.IsModelSupported(), c.supported);
        EXPECT_EQ(node.IsModelInFamily(OLESTR("Rk2")), c.inRk2);
        EXPECT_EQ(node.IsModelInFamily(OLESTR("Rk6")), c.inRk6);
        EXPECT_EQ(node.IsCurrentModel(OLESTR("Rk2.57x")), c.isRk257x);
        EXPECT_EQ(constNode.IsModelSupported(), c.supported);
        EXPECT_EQ(constNode.IsModelInFamily(OLESTR("Rk2")), c.inRk2);
        EXPECT_EQ(constNode.IsCurrentModel(OLESTR("Rk2.57x")), c.isRk257x);
        // The model-and-family check does not look at the driver's state.
        EXPECT_TRUE(node.IsModelInFamily(OLESTR("Rk2.57x"), OLESTR("Rk2")));
        EXPECT_TRUE(constNode.IsModelInFamily(OLESTR("Rk2.57x"), OLESTR("Rk2")));
        EXPECT_FALSE(node.IsModelInFamily(OLESTR("Rk2.57x"), OLESTR("Rk6")));
    }
    Initialize(OLESTR("Qv2.52xx-Ext Series"));
    EXPECT_TRUE(driver->IsModelInFamily(OLESTR("Qv2")));
    EXPECT_FALSE(driver->IsModelInFamily(OLESTR("qv2")));  // families stay exact
}

TEST_F(DriverModelTest, FormatsVariantBoolAndReportsAnUnknownValue)
{
    Initialize(OLESTR("Rk2.57x"));
    WString text;
    EXPECT_EQ(driver->FormatEnumValue(OLESTR("VARIANT_BOOL"), -1, text), S_OK);
    EXPECT_EQ(text, OLESTR("1, ON"));
    EXPECT_EQ(driver->FormatEnumValue(OLESTR("Variant_Bool"), 0, text), S_OK);
    EXPECT_EQ(text, OLESTR("0, OFF"));

    // The error text names the method from the innermost call context. The scope object needs a
    // name of its own: a temporary would end with its statement, before the failing call below.
    const kvx::CCallContext context(kvx::IID_IIviFgenOutput, OLESTR("IIviFgenOutput"), OLESTR("put_Enabled"));
    kvx::CCallContextScope scope(driver->CallContexts(), context);
    EXPECT_EQ(driver->FormatEnumValue(OLESTR("VARIANT_BOOL"), 5, text), kvx::testing::kInvalidValue);
    EXPECT_EQ(TakeErrorDescription(), OLESTR("Korvanix: Invalid value (5) for method put_Enabled, parameter nVal."));
}

TEST_F(DriverModelTest, ReportsAnEnumerationWithoutConverter)
{
    Initialize(OLESTR("Rk2.57x"));
    WString text;
    // A name without a converter is a failure of the driver, not of the caller's value, so it has
    // a different code from the invalid value above. Parsing reports it in the same words.
    EXPECT_EQ(driver->FormatEnumValue(OLESTR("OutputMode"), 1, text), kvx::testing::kUnrecoverableFailure);
    EXPECT_EQ(TakeErrorDescription(),
              OLESTR("Korvanix: Unrecoverable failure.\r\nUnrecognized enum name 'OutputMode'."));
    SHORT value = 0;
    EXPECT_EQ(driver->ParseEnumValue(OLESTR("OutputMode"), OLESTR("1"), value), kvx::testing::kUnrecoverableFailure);
    EXPECT_EQ(TakeErrorDescription(),
              OLESTR("Korvanix: Unrecoverable failure.\r\nUnrecognized enum name 'OutputMode'."));
}

TEST_F(DriverModelTest, ParsesVariantBoolAndReportsAnUnexpectedText)
{
    Initialize(OLESTR("Rk2.57x"));
    // Any start other than 0 will do, so that the 0 checked below must have come from the parsing.
    SHORT value = 7;
    EXPECT_EQ(driver->ParseEnumValue(OLESTR("variant_bool"), OLESTR("  0, OFF "), value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(driver->ParseEnumValue(OLESTR("VARIANT_BOOL"), OLESTR("1, ON"), value), S_OK);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(driver->ParseEnumValue(OLESTR("variant_bool"), OLESTR("ON"), value), kvx::testing::kUnexpectedResponse);
    EXPECT_EQ(
        TakeErrorDescription(),
        OLESTR("Korvanix: Unexpected response from the instrument.\r\nUnexpected value 'ON' for enum 'variant_bool'."));
    // The text is trimmed for the comparison only. The report quotes it with its blanks, and
    // quotes the enumeration name as the caller spelled it.
    EXPECT_EQ(driver->ParseEnumValue(OLESTR("VARIANT_BOOL"), OLESTR(" on "), value), kvx::testing::kUnexpectedResponse);
    EXPECT_EQ(TakeErrorDescription(), OLESTR("Korvanix: Unexpected response from the instrument.\r\n")
                                          OLESTR("Unexpected value ' on ' for enum 'VARIANT_BOOL'."));
}

TEST_F(DriverModelTest, GivesTheLongestEnumerationText)
{
    // Works on a driver that is not initialized, since the length does not depend on the model.
    EXPECT_EQ(driver->GetMaxEnumTextLength(OLESTR("VARIANT_BOOL")), 6);
    EXPECT_EQ(driver->GetMaxEnumTextLength(OLESTR("variant_bool")), 6);
    // Unlike formatting and parsing, asking for the length of an unknown enumeration is no error.
    // It gives 0 and leaves no report behind.
    EXPECT_EQ(driver->GetMaxEnumTextLength(OLESTR("OutputMode")), 0);
    EXPECT_EQ(TakeErrorDescription(), OLESTR(""));  // no report
}

TEST_F(DriverModelTest, ConvertsThroughTheFormatterInterface)
{
    Initialize(OLESTR("Qv2.52xx Series"));
    // Calls through the interface reach the same conversion as calls on the driver itself.
    kvx::IEnumFormatter& formatter = *driver;
    WString text;
    EXPECT_EQ(formatter.FormatEnumValue(OLESTR("VARIANT_BOOL"), 1, text), S_OK);
    EXPECT_EQ(text, OLESTR("1, ON"));
    EXPECT_EQ(formatter.GetMaxEnumTextLength(OLESTR("VARIANT_BOOL")), 6);
}

}  // namespace
