#include "app/scripture/live/verse_text.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/display/test_fixture.h"

namespace vantora::display {
namespace {

class VerseTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::fresh_test_dir("vantora-verse-text-");
    // The imported Bible has no verse 17.
    imported_code_ = testing::write_test_stores(state_, dir_, 14, 18, {16, 18});
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  scripture::VerseResult verse(std::string book, int64_t start, std::optional<int64_t> end) {
    scripture::VerseResult v;
    v.reference.book = std::move(book);
    v.reference.chapter = 3;
    v.reference.verseStart = start;
    v.reference.verseEnd = end;
    return v;
  }

  std::filesystem::path dir_;
  state::AppState state_;
  std::string imported_code_;
};

TEST_F(VerseTextTest, BuiltInAndImportedRanges) {
  struct Case {
    const char* book;
    int64_t start;
    std::optional<int64_t> end;
    bool imported;
    std::optional<std::string> code;  // built-in code; imported uses the fixture's
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"John", 16, 18, false, "WEB", "web 16 web 17 web 18"},
      {"John", 16, 14, false, "WEB", "web 16"},  // an end before the start is one verse
      {"John", 16, std::nullopt, false, "KJV", "kjv 16"},
      // The imported Bible has no verse 17: each number answers only itself.
      {"John", 16, 18, true, std::nullopt, "gap 16 gap 18"},
      {"John", 17, std::nullopt, true, std::nullopt, std::nullopt},
      {"Tobit", 16, std::nullopt, true, std::nullopt, std::nullopt},  // book unknown to the book map
      {"John", 16, std::nullopt, false, "XYZ", std::nullopt},
      {"John", 16, std::nullopt, false, "IMP_NOPE", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string code = c.imported ? imported_code_ : *c.code;
    EXPECT_EQ(scripture::verse_text_in_translation(state_, verse(c.book, c.start, c.end), code), c.text)
        << c.book << " " << c.start << " " << code;
  }
}

TEST(VerseTextNoDataTest, UnusableStoresGiveNothing) {
  state::AppState state;
  auto empty = std::filesystem::temp_directory_path() / ("vantora-verse-text-empty-" + std::to_string(::getpid()));
  std::filesystem::create_directories(empty);
  **state.resource_dir.lock() = empty;  // no data/bible.db there
  **state.data_dir.lock() = empty;
  scripture::VerseResult v;
  v.reference.book = "John";
  v.reference.chapter = 3;
  v.reference.verseStart = 16;
  EXPECT_EQ(scripture::verse_text_in_translation(state, v, "KJV"), std::nullopt);
  EXPECT_EQ(scripture::verse_text_in_translation(state, v, "IMP_X"), std::nullopt);
  std::filesystem::remove_all(empty);
}

}  // namespace
}  // namespace vantora::display
