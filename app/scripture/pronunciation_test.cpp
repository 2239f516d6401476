#include "app/scripture/pronunciation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/scripture/finder.h"
#include "app/scripture/reference_label_test_util.h"

namespace vantora::scripture {
namespace {

// The pronouncing dictionary the shipped engine decodes with.
const std::filesystem::path ENGINE_DICTIONARY = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";

class BookBySoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(ENGINE_DICTIONARY)) << "pocketsphinx-en-us is needed";
    use_pronouncing_dictionary(ENGINE_DICTIONARY, {{"habakkuk", "HH AH B AE K AH K"}});
  }
  void TearDown() override { use_pronouncing_dictionary(std::nullopt); }

  static std::vector<std::string> labels_in(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& r : find_scripture_references(text, ReferenceContext{}, true).references) out.push_back(label(r));
    return out;
  }
};

TEST_F(BookBySoundTest, BookNamesHeardAsOrdinaryWordsBeforeAReference) {
  struct Row {
    std::string heard;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"turn with me to hose ya chapter six verse six", {"Hosea 6:6"}},
      {"fill a man chapter one verse six", {"Philemon 1:6"}},
      {"we read in fill a man one verse six", {"Philemon 1:6"}},
      // What the recogniser heard right stays as it is.
      {"turn to hosea chapter six verse six", {"Hosea 6:6"}},
      {"john chapter three verse sixteen", {"John 3:16"}},
      // Ordinary words before a chapter are no book.
      {"in the next chapter two people meet", {}},
      {"read this chapter three times", {}},
      {"we could chapter one verse two", {}},
  };
  for (const auto& r : rows) EXPECT_EQ(labels_in(r.heard), r.expected) << r.heard;
}

TEST_F(BookBySoundTest, WithoutADictionaryNothingIsRecovered) {
  use_pronouncing_dictionary(std::nullopt);
  EXPECT_EQ(labels_in("turn with me to hose ya chapter six verse six"), std::vector<std::string>{});
  EXPECT_FALSE(book_by_sound(std::vector<std::string>{"hose", "ya"}));
}

TEST(PhoneDistance, AlikeSoundsCostLess) {
  const std::vector<std::string> hosea = {"HH", "OW", "S", "IY", "AH"};
  const std::vector<std::string> hose_ya = {"HH", "OW", "Z", "Y", "AA"};
  const std::vector<std::string> other = {"K", "AE", "T"};
  EXPECT_DOUBLE_EQ(phone_distance(hosea, hosea), 0);
  EXPECT_LT(phone_distance(hosea, hose_ya), 0.35);
  EXPECT_GE(phone_distance(hosea, other), 0.8);
  EXPECT_DOUBLE_EQ(phone_distance(hosea, hose_ya), phone_distance(hose_ya, hosea));
}

}  // namespace
}  // namespace vantora::scripture
