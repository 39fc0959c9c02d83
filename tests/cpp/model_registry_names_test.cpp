#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "model/device_name_upper.hpp"
#include "model/device_names.hpp"

namespace tolvo_sdk::model {
namespace {

struct ShortNameCase {
    std::string id;
    std::optional<std::string> name;
    std::string expected;
};

TEST(DeviceNames, ShortNames) {
    const std::vector<ShortNameCase> cases{
        {"id", "TL1b-3a5f8", "3A5F8"},
        {"id", "LE-TL1B-ab12", "AB12"},
        {"id", "le-tl1b-ab12", "AB12"},
        {"id", "TL-7x", "7X"},
        {"id", "TL", "TL"},
        {"id", "tl", "TL"},
        {"id", "TL1B-", ""},
        {"id", "Other-Name", "Other-Name"},
        {"id", "tl9", "tl9"},
        {"AA:BB:CC:DD:EE:FF", std::nullopt, "EE:FF"},
        {"aa:bb:cc:dd:ee:ff", std::nullopt, "EE:FF"},
        {"ab", std::nullopt, "AB"},
        {"abcd", std::nullopt, "ABCD"},
        {"abcde", std::nullopt, "ABCDE"},
        {"", std::nullopt, ""},
        // Cut by characters, never inside a UTF-8 sequence.
        {"gerät-straße", std::nullopt, "TRASSE"},
        {"éééééé", std::nullopt, "ÉÉÉÉÉ"},
        {"日本", std::nullopt, "日本"},
        // The rest of the name is upper-cased with Unicode's full mapping.
        {"id", "TL-straße", "STRASSE"},
        {"id", "tl1b-ﬁx", "FIX"},
        {"id", "Größe", "Größe"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(short_name_of(c.id, c.name), c.expected) << c.id << " / " << c.name.value_or("<none>");
}

TEST(DeviceNames, FamilyNames) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"xTL1bx", true}, {"TL", true},   {"tl", true},   {"TL-7", true},   {"QVTL9", true},
        {"qvtl", true},   {"TL9", false}, {"", false},    {"T L1B", false}, {"QV-TL", false},
        {"XTL-", false},  {"TL1", false}, {"ﬅl1b", true},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(is_tolvo_device_name(name), expected) << name;
}

TEST(DeviceNames, UpperCasing) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"abc-xyz 09", "ABC-XYZ 09"},
        {"straße", "STRASSE"},
        {"ǆ", "Ǆ"},                   // a title-case pair upper-cases to the capital
        {"ŉ", "ʼN"},                  // one character becomes two
        {"ΐ", "\u0399\u0308\u0301"},  // and three
        {"ﬃ", "FFI"},
        {"ÿ", "Ÿ"},  // the one Latin-1 letter whose capital lies outside Latin-1
        {"ı", "I"},
        {"\uab70", "\u13a0"},  // Cherokee small letters
        {"𐐨", "𐐀"},            // outside the basic plane
        {"ǅ", "Ǆ"},
        {"\xff\xfe"
         "a",
         "\xff\xfe"
         "A"},  // bytes that are no UTF-8 pass through
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(to_upper(text), expected) << text;
}

TEST(DeviceNames, CharacterCuts) {
    EXPECT_EQ(last_chars("aé日本x", 3), "日本x");
    EXPECT_EQ(last_chars("ab", 5), "ab");
    EXPECT_EQ(drop_first_chars("aé日本x", 2), "日本x");
    EXPECT_EQ(drop_first_chars("ab", 5), "");
}

}  // namespace
}  // namespace tolvo_sdk::model
