// The card-family table and its look-ups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "vcrd/families.h"

namespace {

using vcrd::CardFamily;
using vcrd::kCardFamilies;

// Lets the table test treat names that differ in case alone as duplicates. The lambda takes
// unsigned char because std::tolower is undefined for negative values other than EOF.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

TEST(CardFamilyTableTest, RowsHaveDistinctCodesAndNamesWithinTheFamilyBits)
{
    std::set<std::uint32_t> codes;
    std::set<std::string> names;
    for (const CardFamily& family : kCardFamilies) {
        SCOPED_TRACE(family.name);
        // A code with bits outside the mask could not be found again from a card type, whose other
        // bits carry the model.
        EXPECT_EQ(family.code & ~static_cast<std::uint32_t>(VCRD_FAMILY_MASK), 0u);
        EXPECT_TRUE(codes.insert(family.code).second);
        EXPECT_TRUE(names.insert(Lower(family.name)).second);
        EXPECT_LE(family.registers.model, static_cast<std::uint32_t>(VCRD_MODEL_MASK));
        EXPECT_GE(family.registers.channels, 1u);
        // A family whose samples the driver lays out must say how its levels are set.
        EXPECT_EQ(family.layout == vcrd::SampleLayout::None, family.arbitraryLevels == vcrd::ArbitraryLevelRule::None);
    }
}

TEST(CardFamilyTableTest, CardTypesFindTheirRow)
{
    for (const CardFamily& family : kCardFamilies) {
        SCOPED_TRACE(family.name);
        // The low bits stand for a model and must not disturb the family look-up. ModelDigits
        // drops the lowest byte, so 0x5708 gives 0x57.
        const auto cardType = static_cast<std::int32_t>(family.code | 0x5708u);
        // Addresses are compared, so the look-ups must return the table's own row and not an equal
        // copy.
        EXPECT_EQ(&vcrd::FamilyOf(cardType), &family);
        EXPECT_EQ(vcrd::FindCardFamily(family.code), &family);
        EXPECT_EQ(vcrd::FamilyCode(cardType), family.code);
        EXPECT_EQ(vcrd::ModelDigits(cardType), 0x57u);
    }
}

TEST(CardFamilyTableTest, UnknownFamiliesGetTheRowWithoutAnything)
{
    // The last value has its top bit set and is negative as an int32, so the sign must not lead
    // the look-up to a known row.
    for (std::int32_t cardType : {0x90000, 0xFF0102, static_cast<std::int32_t>(0x80FF0000u)}) {
        SCOPED_TRACE(cardType);
        const CardFamily& family = vcrd::FamilyOf(cardType);
        EXPECT_EQ(&family, &vcrd::kUnknownFamily);
        // The two look-ups differ on a miss: FindCardFamily returns null, while FamilyOf falls
        // back to kUnknownFamily and so can return a reference.
        EXPECT_EQ(vcrd::FindCardFamily(vcrd::FamilyCode(cardType)), nullptr);
        EXPECT_STREQ(family.modelPrefix, "");
        EXPECT_STREQ(family.modelSuffix, "");
        EXPECT_FALSE(family.impedance.has_value());
        EXPECT_FALSE(family.updatesOutputSwitch);
        EXPECT_EQ(vcrd::ChannelPosition(family, 2, 0), -1);
    }
}

// Positions of every channel of a card with `channels` channels.
std::vector<int> Positions(const CardFamily& family, int channels)
{
    std::vector<int> positions;
    for (int j = 0; j < channels; ++j) {
        positions.push_back(vcrd::ChannelPosition(family, channels, j));
    }
    return positions;
}

TEST(CardFamilyTableTest, LayoutsPlaceEveryChannelOnceOrNotAtAll)
{
    for (const CardFamily& family : kCardFamilies) {
        for (int channels = 1; channels <= 16; ++channels) {
            SCOPED_TRACE(std::string(family.name) + " with " + std::to_string(channels) + " channels");
            std::vector<int> positions = Positions(family, channels);
            // Channel indexes run from 0 to channels - 1; the first index past the end and -1 both
            // give -1.
            EXPECT_EQ(vcrd::ChannelPosition(family, channels, channels), -1);
            EXPECT_EQ(vcrd::ChannelPosition(family, channels, -1), -1);
            if (family.layout == vcrd::SampleLayout::None) {
                EXPECT_EQ(positions, std::vector<int>(static_cast<std::size_t>(channels), -1));
                continue;
            }
            // Sorted positions must read 0, 1, 2 and so on, which rules out gaps and duplicates at
            // once: 0, 2, 1, 3 passes, 0, 2, 2, 3 does not.
            std::sort(positions.begin(), positions.end());
            for (int p = 0; p < channels; ++p) {
                EXPECT_EQ(positions[static_cast<std::size_t>(p)], p);
            }
        }
    }
}

TEST(CardFamilyTableTest, InterleavedFramesFollowTheTable)
{
    const CardFamily& family = *vcrd::FindCardFamily(VCRD_FAMILY_QV2);
    // Entry j is the place of channel j in the frame. With 4 channels, channel 1 sits at place 2
    // and channel 2 at place 1, so the frame holds channels 0, 2, 1, 3. With 8 it holds the even
    // channels first, then the odd ones; 3 channels stay in plain order.
    EXPECT_EQ(Positions(family, 4), (std::vector<int>{0, 2, 1, 3}));
    EXPECT_EQ(Positions(family, 8), (std::vector<int>{0, 4, 1, 5, 2, 6, 3, 7}));
    EXPECT_EQ(Positions(family, 3), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Positions(*vcrd::FindCardFamily(VCRD_FAMILY_QV4_X8), 4), (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
