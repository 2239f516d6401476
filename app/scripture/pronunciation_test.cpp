#include "app/scripture/pronunciation.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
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
      // A numbered book's number is heard too, or it stays unknown.
      {"we continue our series it samuel chapter three verse seventeen", {}},
      {"versed samuel chapter three verse seventeen", {"1 Samuel 3:17"}},
      {"samuel chapter three verse seventeen", {}},
      // A one-chapter letter of John, its ordinal heard as another word.
      {"i have no greater joy says there john verse four", {"3 John 1:4"}},
      {"as the elder says in second john verse six", {"2 John 1:6"}},
      {"the word was with god says john verse one", {"John 1:1"}},
      {"we read in john verse four", {"John 1:4"}},
  };
  for (const auto& r : rows) EXPECT_EQ(labels_in(r.heard), r.expected) << r.heard;
}

TEST_F(BookBySoundTest, WithoutADictionaryNothingIsRecovered) {
  use_pronouncing_dictionary(std::nullopt);
  EXPECT_EQ(labels_in("turn with me to hose ya chapter six verse six"), std::vector<std::string>{});
  EXPECT_FALSE(book_by_sound(std::vector<std::string>{"hose", "ya"}));
}

// The start-up warm-up reads the dictionary; an utterance that comes while
// it reads goes on without it rather than waiting. The dictionary here is a
// pipe that gives its lines only when the test says.
TEST(BookBySoundReading, AnUtteranceDoesNotWaitForTheReadingUnderWay) {
  const auto pipe = std::filesystem::path(::testing::TempDir()) / ("pronunciations-" + std::to_string(getpid()));
  std::filesystem::remove(pipe);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  use_pronouncing_dictionary(pipe);
  std::thread warm_up([] { load_pronouncing_dictionary(); });
  // A writer can open the pipe only once the warm-up has it open for
  // reading, that is, once its reading is under way.
  int writer = -1;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       writer < 0 && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(5)))
    writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
  bool went_on = false;
  std::optional<BookBySound> during;
  if (writer >= 0) {
    auto heard = std::async(std::launch::async, [] { return book_by_sound(std::vector<std::string>{"hose", "ya"}); });
    went_on = heard.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    const std::string lines = "hose HH OW Z\nya Y AA\nhosea HH OW S IY AH\n";
    fcntl(writer, F_SETFL, 0);
    EXPECT_EQ(write(writer, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    close(writer);
    during = heard.get();
  }
  warm_up.join();
  ASSERT_GE(writer, 0) << "the warm-up never opened the dictionary";
  ASSERT_TRUE(went_on) << "the utterance waited for the dictionary's reading";
  EXPECT_FALSE(during);
  auto after = book_by_sound(std::vector<std::string>{"hose", "ya"});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->book, "Hosea");
  use_pronouncing_dictionary(std::nullopt);
  std::filesystem::remove(pipe);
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
