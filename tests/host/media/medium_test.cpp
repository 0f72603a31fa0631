#include "media/medium.h"

#include "media/media_error.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace vekmedia {
namespace {

// A case's name in the test list: its index and its label in letters, digits and "_", so that
// CTest shows a short name instead of the bytes of the parameter.
std::string CaseName(std::size_t index, std::string_view label) {
    std::string name = std::to_string(index);
    if (!label.empty())
        name += '_';
    for (char c : label)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

struct GoodMedium {
    const char* text;
    uint32_t layer0;
    uint32_t layer1;
};

class ParseGoodMedium : public testing::TestWithParam<GoodMedium> {};

TEST_P(ParseGoodMedium, GivesTheLayerCapacities) {
    MediumProfile profile = ParseMedium(GetParam().text);
    EXPECT_EQ(profile.layer0Sectors, GetParam().layer0);
    EXPECT_EQ(profile.layer1Sectors, GetParam().layer1);
    EXPECT_EQ(profile.IsDualLayer(), GetParam().layer1 != 0);
}

INSTANTIATE_TEST_SUITE_P(Media, ParseGoodMedium,
                         testing::Values(GoodMedium{"dvd+r", 2295104, 0}, GoodMedium{"dvd-r", 2298496, 0},
                                         GoodMedium{"dvd+r-dl", 2086912, 2086912},
                                         GoodMedium{"dvd-r-dl", 2085856, 2085856},
                                         GoodMedium{"DVD+R-DL", 2086912, 2086912}, GoodMedium{"1000", 1000, 0},
                                         GoodMedium{"0001000", 1000, 0}, GoodMedium{"1000,1000", 1000, 1000},
                                         GoodMedium{"4294967294", 4294967294u, 0},
                                         GoodMedium{"2147483647,2147483647", 2147483647u, 2147483647u}),
    [](const auto& info) { return CaseName(info.index, info.param.text); });

struct BadMedium {
    const char* text;
    const char* says;
};

class ParseBadMedium : public testing::TestWithParam<BadMedium> {};

TEST_P(ParseBadMedium, IsRefusedSayingWhy) {
    try {
        ParseMedium(GetParam().text);
        FAIL() << "accepted '" << GetParam().text << "'";
    } catch (const MediaError& error) {
        EXPECT_EQ(error.GetKind(), MediaError::Kind::InvalidArgument);
        std::string text = error.what();
        EXPECT_NE(text.find(GetParam().says), std::string::npos) << text;
        EXPECT_NE(text.find("'" + std::string(GetParam().text) + "'"), std::string::npos) << text;
        EXPECT_NE(text.find("expected dvd+r"), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Media, ParseBadMedium,
    testing::Values(BadMedium{"", "empty"}, BadMedium{"cd-r", "not a known medium"},
                    BadMedium{"dvd", "not a known medium"}, BadMedium{"dvd+r ", "not a known medium"},
                    BadMedium{" 1000", "not a known medium"}, BadMedium{"-5", "not a known medium"},
                    BadMedium{"+5", "not a known medium"}, BadMedium{"1000 ", "not a decimal number"},
                    BadMedium{"1e6", "not a decimal number"}, BadMedium{"0x10", "not a decimal number"},
                    BadMedium{"12,abc", "not a decimal number"}, BadMedium{"0", "layer 0 count is zero"},
                    BadMedium{"000", "layer 0 count is zero"}, BadMedium{"0,5", "layer 0 count is zero"},
                    BadMedium{"5,0", "layer 1 count is zero"}, BadMedium{"5,", "layer 1 count is missing"},
                    BadMedium{"1,2,3", "more than two"}, BadMedium{"4294967296", "above 4294967295"},
                    BadMedium{"99999999999999999999999", "above 4294967295"},
                    BadMedium{"1,4294967296", "above 4294967295"},
                    // The layer change is at the middle of the disc.
                    BadMedium{"999,1", "the layers differ (999 and 1 sectors)"},
                    BadMedium{"1000,1001", "both layers hold the same number of sectors"},
                    // An odd total is rounded up to an even disc size, which must fit 32 bits.
                    BadMedium{"4294967295", "total of 4294967295 sectors"},
                    BadMedium{"2147483648,2147483648", "total of 4294967296 sectors"}),
    [](const auto& info) { return CaseName(info.index, info.param.text); });

struct Need {
    uint64_t sectors;
    const char* medium;  // nullptr: none fits
    uint64_t tooLargeBy;
};

TEST(ChooseMedium, TakesTheSmallestSingleLayerThenTheSmallestDualLayer) {
    const Need needs[] = {
        {1, "dvd+r", 0},
        {2295104, "dvd+r", 0},
        {2295105, "dvd-r", 0},
        {2298496, "dvd-r", 0},
        {2298497, "dvd-r-dl", 0},
        {4171712, "dvd-r-dl", 0},
        {4171713, "dvd+r-dl", 0},
        {4173824, "dvd+r-dl", 0},
        {4173825, nullptr, 1},
        {5000000, nullptr, 826176},
    };
    for (const Need& need : needs) {
        MediumChoice choice = ChooseMedium(need.sectors);
        if (need.medium == nullptr) {
            EXPECT_FALSE(choice.medium.has_value()) << need.sectors;
            EXPECT_EQ(choice.tooLargeBy, need.tooLargeBy) << need.sectors;
        } else {
            ASSERT_TRUE(choice.medium.has_value()) << need.sectors;
            EXPECT_EQ(choice.medium->name, need.medium) << need.sectors;
        }
    }
}

TEST(Medium, ReportsItsCapacitiesAndOneVirtualDvd) {
    Medium medium(MediumProfile{"custom", 1000, 2000});
    IMedia& media = medium;
    uint32_t layer0 = 7;
    uint32_t layer1 = 7;
    media.GetLayerCapacities(&layer0, &layer1);
    EXPECT_EQ(layer0, 1000u);
    EXPECT_EQ(layer1, 2000u);
    EXPECT_EQ(&media.GetVirtualDvd(), static_cast<CVirtualDvd*>(&medium.Dvd()));

    Medium single(ParseMedium("dvd-r"));
    static_cast<IMedia&>(single).GetLayerCapacities(&layer0, &layer1);
    EXPECT_EQ(layer0, 2298496u);
    EXPECT_EQ(layer1, 0u);
}

}  // namespace
}  // namespace vekmedia
