#include "framework/config_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace {

using kvx::CConfigMap;
using kvx::WString;

using Keys = std::vector<WString>;

WString Key(int i) { return u"key" + kvx::ToWide(std::to_string(i)); }

// The order a map of binCount bins must have: bins from 0 up, within a bin
// the most recently added key first.
Keys ExpectedOrder(const Keys& addedInOrder, size_t binCount)
{
    std::vector<std::tuple<size_t, size_t, WString>> entries;
    for (size_t i = 0; i < addedInOrder.size(); ++i) {
        const size_t bin = CConfigMap<int>::Hash(addedInOrder[i]) % binCount;
        entries.emplace_back(bin, addedInOrder.size() - i, addedInOrder[i]);
    }
    std::sort(entries.begin(), entries.end());
    Keys keys;
    for (const auto& e : entries) {
        keys.push_back(std::get<2>(e));
    }
    return keys;
}

TEST(ConfigMapHash, IsTimes33PlusUnitModulo2To32)
{
    struct Case {
        const char16_t* key;
        std::uint32_t hash;
    };
    const Case cases[] = {
        {u"", 0u},
        {u"a", 97u},
        {u"ab", 3299u},
        {u"simulate", 3136942244u},  // wraps around 2^32
        {u"Simulate", 851399812u},
        {u"\xFFFF", 65535u},  // units are taken unsigned
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CConfigMap<int>::Hash(c.key), c.hash) << kvx::ToNarrow(c.key);
    }
    EXPECT_EQ(CConfigMap<int>::Hash(u"simulate") % 17, 6u);
    EXPECT_EQ(CConfigMap<int>::Hash(u"Simulate") % 17, 15u);
}

TEST(ConfigMapOrder, FollowsBinsAndNewestFirstWithinABin)
{
    struct Case {
        const char* name;
        Keys added;
        Keys expected;
    };
    // Single letters fall in bin (code % 17): a, r, P in bin 12; c in 14; f in 0.
    const Case cases[] = {
        {"same bin", {u"a", u"r", u"P"}, {u"P", u"r", u"a"}},
        {"different bins", {u"c", u"a", u"f"}, {u"f", u"a", u"c"}},
        {"mixed", {u"a", u"c", u"r", u"f", u"P"}, {u"f", u"P", u"r", u"a", u"c"}},
        {"case variants", {u"Simulate", u"simulate"}, {u"simulate", u"Simulate"}},
        {"empty key", {u"a", u""}, {u"", u"a"}},
    };
    for (const Case& c : cases) {
        CConfigMap<int> map;
        for (const WString& k : c.added) {
            map.SetAt(k, 1);
        }
        EXPECT_EQ(map.Keys(), c.expected) << c.name;
        EXPECT_EQ(map.Keys(), ExpectedOrder(c.added, 17)) << c.name;
    }
}

TEST(ConfigMapOrder, ReplaceKeepsPositionAndTakesTheValue)
{
    CConfigMap<int> map;
    map.SetAt(u"a", 1);
    map.SetAt(u"r", 2);
    map.SetAt(u"c", 3);
    map.SetAt(u"a", 4);  // oldest of bin 12: stays behind r
    EXPECT_EQ(map.Keys(), (Keys{u"r", u"a", u"c"}));
    EXPECT_EQ(map.Count(), 3u);
    ASSERT_NE(map.Lookup(u"a"), nullptr);
    EXPECT_EQ(*map.Lookup(u"a"), 4);
}

TEST(ConfigMapOrder, KeysAreCaseSensitive)
{
    CConfigMap<int> map;
    map.SetAt(u"Simulate", 1);
    map.SetAt(u"simulate", 2);
    EXPECT_EQ(map.Count(), 2u);
    EXPECT_EQ(*map.Lookup(u"Simulate"), 1);
    EXPECT_EQ(*map.Lookup(u"simulate"), 2);
    EXPECT_EQ(map.Lookup(u"SIMULATE"), nullptr);
}

TEST(ConfigMapGrowth, KeepsSeventeenBinsUpTo38EntriesThenGrows)
{
    CConfigMap<int> map;
    Keys added;
    for (int i = 0; i < 38; ++i) {
        added.push_back(Key(i));
        map.SetAt(added.back(), i);
    }
    EXPECT_EQ(map.BinCount(), 17u);
    EXPECT_EQ(map.Keys(), ExpectedOrder(added, 17));
    added.push_back(Key(38));
    map.SetAt(added.back(), 38);
    EXPECT_GT(map.BinCount(), 17u);
    EXPECT_EQ(map.Count(), 39u);
}

TEST(ConfigMapGrowth, KeepsEveryKeyAndNewestFirstInEachBin)
{
    CConfigMap<int> map;
    Keys added;
    for (int i = 0; i < 1000; ++i) {
        added.push_back(Key(i));
        map.SetAt(added.back(), i);
    }
    ASSERT_EQ(map.Count(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        const int* value = map.Lookup(Key(i));
        ASSERT_NE(value, nullptr) << i;
        EXPECT_EQ(*value, i);
    }
    EXPECT_EQ(map.Keys(), ExpectedOrder(added, map.BinCount()));
}

TEST(ConfigMapCopy, KeepsOrderSmallGrownAndAfterRemovals)
{
    struct Case {
        const char* name;
        int added;
        int removedFromFront;
    };
    const Case cases[] = {
        {"small", 10, 0},
        {"grown", 200, 0},
        {"grown then mostly removed", 200, 190},
    };
    for (const Case& c : cases) {
        CConfigMap<int> map;
        for (int i = 0; i < c.added; ++i) {
            map.SetAt(Key(i), i);
        }
        for (int i = 0; i < c.removedFromFront; ++i) {
            ASSERT_TRUE(map.RemoveKey(Key(i)));
        }
        const CConfigMap<int> copy(map);
        EXPECT_EQ(copy.Keys(), map.Keys()) << c.name;
        EXPECT_EQ(copy.Count(), map.Count()) << c.name;
        CConfigMap<int> assigned;
        assigned.SetAt(u"other", 0);
        assigned = map;
        EXPECT_EQ(assigned.Keys(), map.Keys()) << c.name;

        // Keys added to both afterwards land in the same places.
        CConfigMap<int> again(map);
        again.SetAt(u"a", 1);
        map.SetAt(u"a", 1);
        EXPECT_EQ(again.Keys(), map.Keys()) << c.name;
    }
}

TEST(ConfigMapCopy, IsIndependentOfTheOriginal)
{
    CConfigMap<WString> map;
    map.SetAt(u"a", u"1");
    CConfigMap<WString> copy(map);
    copy.SetAt(u"a", u"2");
    copy.SetAt(u"b", u"3");
    EXPECT_EQ(*map.Lookup(u"a"), u"1");
    EXPECT_EQ(map.Lookup(u"b"), nullptr);
}

TEST(ConfigMapMove, LeavesTheSourceEmptyAndUsable)
{
    CConfigMap<int> map;
    map.SetAt(u"a", 1);
    map.SetAt(u"c", 2);
    CConfigMap<int> moved(std::move(map));
    EXPECT_EQ(moved.Keys(), (Keys{u"a", u"c"}));
    EXPECT_EQ(map.Count(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from map is specified empty
    EXPECT_TRUE(map.Empty());
    EXPECT_EQ(map.Lookup(u"a"), nullptr);
    EXPECT_FALSE(map.RemoveKey(u"a"));
    map.SetAt(u"r", 3);
    EXPECT_EQ(map.Keys(), (Keys{u"r"}));

    CConfigMap<int> target;
    target.SetAt(u"f", 9);
    target = std::move(moved);
    EXPECT_EQ(target.Keys(), (Keys{u"a", u"c"}));
    EXPECT_TRUE(moved.Empty());  // NOLINT(bugprone-use-after-move)
    const CConfigMap<int> copyOfMovedFrom(moved);
    EXPECT_TRUE(copyOfMovedFrom.Empty());
}

TEST(ConfigMapRemove, RemovesOneKeyAndKeepsTheOthersInOrder)
{
    CConfigMap<int> map;
    for (const char16_t* k : {u"a", u"r", u"P", u"c"}) {
        map.SetAt(k, 0);
    }
    EXPECT_TRUE(map.RemoveKey(u"r"));
    EXPECT_FALSE(map.RemoveKey(u"r"));
    EXPECT_EQ(map.Keys(), (Keys{u"P", u"a", u"c"}));
    map.RemoveAll();
    EXPECT_TRUE(map.Empty());
    EXPECT_EQ(map.BinCount(), 17u);
    map.SetAt(u"a", 1);
    EXPECT_EQ(map.Keys(), (Keys{u"a"}));
}

TEST(ConfigMapForEach, StopsWhenTheVisitorSaysSo)
{
    CConfigMap<int> map;
    for (const char16_t* k : {u"a", u"c", u"f"}) {
        map.SetAt(k, 0);
    }
    Keys seen;
    map.ForEach([&](const WString& k, const int&) {
        seen.push_back(k);
        return seen.size() < 2;
    });
    EXPECT_EQ(seen, (Keys{u"f", u"a"}));
}

TEST(ConfigMapCollisions, KeysOfEqualHashAllStayDistinct)
{
    // "a!" and "b\0" have the same hash: 97 * 33 + 33 == 98 * 33 + 0.
    CConfigMap<int> map;
    Keys added;
    for (char16_t first = 1; first < 1000; ++first) {
        const char16_t second = static_cast<char16_t>(40000 - 33 * first);
        added.push_back(WString{first, second});
        map.SetAt(added.back(), first);
    }
    ASSERT_EQ(map.Count(), added.size());
    for (const WString& k : added) {
        ASSERT_NE(map.Lookup(k), nullptr);
        EXPECT_EQ(*map.Lookup(k), static_cast<int>(k[0]));
    }
    EXPECT_EQ(map.Keys(), ExpectedOrder(added, map.BinCount()));
}

}  // namespace
