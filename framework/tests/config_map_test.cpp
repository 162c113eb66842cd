/*
 * Fixes the observable behaviour of CConfigMap, above all the order in which it lists its keys: by
 * bin, and newest first within a bin. Expected orders are partly written out by hand and partly
 * computed by ExpectedOrder from the map's own Hash. Because that helper would follow a changed
 * hash, the hash is also pinned to literal values. The tests go on to growth, copies, moves,
 * removal, early stop and keys of equal hash. Each one builds its own maps, so they share no
 * state.
 */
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

WString Key(int i) { return OLESTR("key") + kvx::ToWide(std::to_string(i)); }

// The order a map of binCount bins must have: bins from 0 up, within a bin
// the most recently added key first.
Keys ExpectedOrder(const Keys& addedInOrder, size_t binCount)
{
    // Sorted as bin, then age, then key. The keys must be distinct and listed in the order they
    // were first added, since a replaced key keeps its old place.
    std::vector<std::tuple<size_t, size_t, WString>> entries;
    for (size_t i = 0; i < addedInOrder.size(); ++i) {
        const size_t bin = CConfigMap<int>::Hash(addedInOrder[i]) % binCount;
        // The second field falls as keys get newer, so an ascending sort puts the newest first: of
        // three keys the first added gets 3 and the last gets 1.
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
        const OLECHAR* key;
        std::uint32_t hash;
    };
    // For "ab" the hash is 97 * 33 + 98 = 3299.
    const Case cases[] = {
        {OLESTR(""), 0u},
        {OLESTR("a"), 97u},
        {OLESTR("ab"), 3299u},
        {OLESTR("simulate"), 3136942244u},  // wraps around 2^32
        {OLESTR("Simulate"), 851399812u},
        {OLESTR("\xFFFF"), 65535u},  // units are taken unsigned
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CConfigMap<int>::Hash(c.key), c.hash) << kvx::ToNarrow(c.key);
    }
    // The bins of the two spellings explain the "case variants" order in the next test: 6 comes
    // before 15, whichever was added first.
    EXPECT_EQ(CConfigMap<int>::Hash(OLESTR("simulate")) % 17, 6u);
    EXPECT_EQ(CConfigMap<int>::Hash(OLESTR("Simulate")) % 17, 15u);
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
        {"same bin", {OLESTR("a"), OLESTR("r"), OLESTR("P")}, {OLESTR("P"), OLESTR("r"), OLESTR("a")}},
        {"different bins", {OLESTR("c"), OLESTR("a"), OLESTR("f")}, {OLESTR("f"), OLESTR("a"), OLESTR("c")}},
        {"mixed",
         {OLESTR("a"), OLESTR("c"), OLESTR("r"), OLESTR("f"), OLESTR("P")},
         {OLESTR("f"), OLESTR("P"), OLESTR("r"), OLESTR("a"), OLESTR("c")}},
        {"case variants", {OLESTR("Simulate"), OLESTR("simulate")}, {OLESTR("simulate"), OLESTR("Simulate")}},
        {"empty key", {OLESTR("a"), OLESTR("")}, {OLESTR(""), OLESTR("a")}},
    };
    for (const Case& c : cases) {
        CConfigMap<int> map;
        for (const WString& k : c.added) {
            map.SetAt(k, 1);
        }
        EXPECT_EQ(map.Keys(), c.expected) << c.name;
        // Checks the helper against the handwritten order too, so later tests can rely on it
        // alone. The 17 holds because these maps stay far below the growth limit.
        EXPECT_EQ(map.Keys(), ExpectedOrder(c.added, 17)) << c.name;
    }
}

TEST(ConfigMapOrder, ReplaceKeepsPositionAndTakesTheValue)
{
    CConfigMap<int> map;
    map.SetAt(OLESTR("a"), 1);
    map.SetAt(OLESTR("r"), 2);
    map.SetAt(OLESTR("c"), 3);
    map.SetAt(OLESTR("a"), 4);  // oldest of bin 12: stays behind r
    EXPECT_EQ(map.Keys(), (Keys{OLESTR("r"), OLESTR("a"), OLESTR("c")}));
    // Four calls but three keys: the second SetAt of "a" replaced its value and added no entry.
    EXPECT_EQ(map.Count(), 3u);
    ASSERT_NE(map.Lookup(OLESTR("a")), nullptr);
    EXPECT_EQ(*map.Lookup(OLESTR("a")), 4);
}

TEST(ConfigMapOrder, KeysAreCaseSensitive)
{
    CConfigMap<int> map;
    map.SetAt(OLESTR("Simulate"), 1);
    map.SetAt(OLESTR("simulate"), 2);
    EXPECT_EQ(map.Count(), 2u);
    EXPECT_EQ(*map.Lookup(OLESTR("Simulate")), 1);
    EXPECT_EQ(*map.Lookup(OLESTR("simulate")), 2);
    EXPECT_EQ(map.Lookup(OLESTR("SIMULATE")), nullptr);
}

// The 38th entry still fits in 17 bins and the 39th makes the map grow. The new bin count is only
// required to be larger, so its exact value is left open.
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
    // The bin count is read back from the map because growth decides it. Matching the computed
    // order shows that moving entries to new bins kept the newest first.
    EXPECT_EQ(map.Keys(), ExpectedOrder(added, map.BinCount()));
}

TEST(ConfigMapCopy, KeepsOrderSmallGrownAndAfterRemovals)
{
    struct Case {
        const char* name;
        int added;
        int removedFromFront;
    };
    // The last case leaves 10 entries in a map that once held 200. Its order depends on the bins
    // it has by then, so a copy that picked bins for 10 entries could list the keys differently.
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
        // Gives the target an entry of its own, so the comparison below fails if assignment merges
        // instead of replacing.
        assigned.SetAt(OLESTR("other"), 0);
        assigned = map;
        EXPECT_EQ(assigned.Keys(), map.Keys()) << c.name;

        // Keys added to both afterwards land in the same places.
        CConfigMap<int> again(map);
        again.SetAt(OLESTR("a"), 1);
        map.SetAt(OLESTR("a"), 1);
        EXPECT_EQ(again.Keys(), map.Keys()) << c.name;
    }
}

TEST(ConfigMapCopy, IsIndependentOfTheOriginal)
{
    CConfigMap<WString> map;
    map.SetAt(OLESTR("a"), OLESTR("1"));
    CConfigMap<WString> copy(map);
    // One replaced and one added key: neither the copy's values nor its entries may reach the
    // original.
    copy.SetAt(OLESTR("a"), OLESTR("2"));
    copy.SetAt(OLESTR("b"), OLESTR("3"));
    EXPECT_EQ(*map.Lookup(OLESTR("a")), OLESTR("1"));
    EXPECT_EQ(map.Lookup(OLESTR("b")), nullptr);
}

TEST(ConfigMapMove, LeavesTheSourceEmptyAndUsable)
{
    CConfigMap<int> map;
    map.SetAt(OLESTR("a"), 1);
    map.SetAt(OLESTR("c"), 2);
    CConfigMap<int> moved(std::move(map));
    EXPECT_EQ(moved.Keys(), (Keys{OLESTR("a"), OLESTR("c")}));
    EXPECT_EQ(map.Count(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from map is specified empty
    EXPECT_TRUE(map.Empty());
    EXPECT_EQ(map.Lookup(OLESTR("a")), nullptr);
    EXPECT_FALSE(map.RemoveKey(OLESTR("a")));
    // A moved-from map must accept new entries, not just answer as empty.
    map.SetAt(OLESTR("r"), 3);
    EXPECT_EQ(map.Keys(), (Keys{OLESTR("r")}));

    CConfigMap<int> target;
    target.SetAt(OLESTR("f"), 9);
    target = std::move(moved);
    EXPECT_EQ(target.Keys(), (Keys{OLESTR("a"), OLESTR("c")}));
    EXPECT_TRUE(moved.Empty());  // NOLINT(bugprone-use-after-move)
    // Copying is tried on a moved-from source as well, where there are no entries left to copy.
    const CConfigMap<int> copyOfMovedFrom(moved);
    EXPECT_TRUE(copyOfMovedFrom.Empty());
}

TEST(ConfigMapRemove, RemovesOneKeyAndKeepsTheOthersInOrder)
{
    CConfigMap<int> map;
    for (const OLECHAR* k : {OLESTR("a"), OLESTR("r"), OLESTR("P"), OLESTR("c")}) {
        map.SetAt(k, 0);
    }
    // Bin 12 lists P, r, a, so this takes out the middle entry and the neighbours on both sides
    // must stay linked. The second call finds nothing and returns false.
    EXPECT_TRUE(map.RemoveKey(OLESTR("r")));
    EXPECT_FALSE(map.RemoveKey(OLESTR("r")));
    EXPECT_EQ(map.Keys(), (Keys{OLESTR("P"), OLESTR("a"), OLESTR("c")}));
    map.RemoveAll();
    EXPECT_TRUE(map.Empty());
    EXPECT_EQ(map.BinCount(), 17u);
    map.SetAt(OLESTR("a"), 1);
    EXPECT_EQ(map.Keys(), (Keys{OLESTR("a")}));
}

TEST(ConfigMapForEach, StopsWhenTheVisitorSaysSo)
{
    CConfigMap<int> map;
    for (const OLECHAR* k : {OLESTR("a"), OLESTR("c"), OLESTR("f")}) {
        map.SetAt(k, 0);
    }
    Keys seen;
    map.ForEach([&](const WString& k, const int&) {
        seen.push_back(k);
        // True means go on: after "f" one key is seen and the walk continues, after "a" two are
        // seen and it stops before "c".
        return seen.size() < 2;
    });
    EXPECT_EQ(seen, (Keys{OLESTR("f"), OLESTR("a")}));
}

TEST(ConfigMapCollisions, KeysOfEqualHashAllStayDistinct)
{
    // "a!" and "b\0" have the same hash: 97 * 33 + 33 == 98 * 33 + 0.
    CConfigMap<int> map;
    Keys added;
    for (OLECHAR first = 1; first < 1000; ++first) {
        // Cancels the first unit's share, so each key hashes to first * 33 + 40000 - 33 * first =
        // 40000. Over the loop the second unit runs from 39967 down to 7033 and so fits in 16
        // bits.
        const OLECHAR second = static_cast<OLECHAR>(40000 - 33 * first);
        added.push_back(WString{first, second});
        map.SetAt(added.back(), first);
    }
    ASSERT_EQ(map.Count(), added.size());
    for (const WString& k : added) {
        ASSERT_NE(map.Lookup(k), nullptr);
        EXPECT_EQ(*map.Lookup(k), static_cast<int>(k[0]));
    }
    // With equal hashes all 999 keys share one bin however many bins there are, so the expected
    // order is simply newest to oldest.
    EXPECT_EQ(map.Keys(), ExpectedOrder(added, map.BinCount()));
}

}  // namespace
