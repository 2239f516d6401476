#include "app/bible/service/bible_service.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/bible/test_fixture.h"
#include "app/state/app_state.h"
#include "app/state/imported_slot.h"

namespace vantora::bible {
namespace {

using testing::TempDir;

class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::BibleFixture f;
    f.verses = {
        {43, 3, 16, {"For God so loved the world", "For God so loved the world."}},
        {43, 3, 17, {"For God sent not his Son", std::nullopt}},
        {43, 3, 18, {"He that believeth on him", "He who believes in him"}},
        {1, 1, 1, {"In the beginning", "In the beginning,"}},
    };
    testing::write_bible_fixture(dir_.path() / "data" / "bible.db", f);
    **state_.resource_dir.lock() = dir_.path();
    **state_.data_dir.lock() = dir_.path();
  }
  ImportedTranslation import(std::string name, std::optional<std::string> abbreviation,
                             std::vector<ParsedVerse> verses) {
    ParsedBible parsed{std::move(name), std::move(abbreviation), std::nullopt, std::nullopt, "json",
                       std::move(verses)};
    return state::imported_db_insert(state_, parsed, 1000).value();
  }
  void remove_bible_db() { std::filesystem::remove(dir_.path() / "data" / "bible.db"); }

  TempDir dir_{"bible-service"};
  state::AppState state_;
};

TEST_F(Service, TranslationsShippedThenImported) {
  import("Zulu Bible", "  ", {{43, 3, 16, "z"}});
  import("Alpha Bible", "AB", {{43, 3, 16, "a"}});
  auto list = bible_get_translations(state_).value();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].code, "KJV");
  EXPECT_EQ(list[1].code, "WEB");
  EXPECT_EQ(list[2], (TranslationInfo{"IMP_AB", "Alpha Bible", std::nullopt, false, true, 9000, true, "AB"}));
  EXPECT_EQ(list[3].code, "IMP_ZULUBIBLE");

  // Without a data folder the imported store is unreachable: shipped ones alone.
  state::AppState other;
  **other.resource_dir.lock() = dir_.path();
  EXPECT_EQ(bible_get_translations(other).value().size(), 2u);
  // Without bible.db the list fails.
  state::AppState none;
  TempDir empty("bible-service-empty");
  **none.resource_dir.lock() = empty.path();
  EXPECT_FALSE(bible_get_translations(none).has_value());
}

TEST_F(Service, ImportedRouting) {
  auto t = import("Gap Bible", "GAP", {{43, 3, 16, "gap sixteen"}, {43, 3, 18, "gap eighteen"}, {43, 4, 1, "four"}});
  EXPECT_EQ(bible_get_chapters(state_, "john", t.code).value(), (std::vector<int64_t>{3, 4}));
  EXPECT_EQ(bible_get_chapters(state_, "Hezekiah", t.code).value(), std::vector<int64_t>{});
  EXPECT_EQ(bible_get_verses(state_, "John", 3, t.code).value(), (std::vector<int64_t>{16, 18}));
  EXPECT_EQ(available_verse_numbers(state_, "John", 3, t.code), (std::vector<int64_t>{16, 18}));

  auto verse = bible_get_verse_text(state_, "JOHN", 3, 18, t.code).value();
  ASSERT_TRUE(verse.has_value());
  EXPECT_EQ(*verse, (BibleVerse{"JOHN", 3, 18, "gap eighteen", t.code}));
  // The missing verse answers nothing, not the next verse of the chapter.
  EXPECT_EQ(bible_get_verse_text(state_, "John", 3, 17, t.code).value(), std::nullopt);
  EXPECT_EQ(bible_get_verse_text(state_, "Hezekiah", 3, 16, t.code).value(), std::nullopt);

  auto load = bible_load_chapter(state_, "John", 3, t.code).value();
  EXPECT_EQ(load.verses, (std::vector<ChapterVerse>{{3, 16, "gap sixteen"}, {3, 18, "gap eighteen"}}));
  EXPECT_TRUE(load.from_cache);
  EXPECT_FALSE(load.fetch_failed);
  EXPECT_TRUE(bible_load_chapter(state_, "Hezekiah", 3, t.code).value().verses.empty());
}

TEST_F(Service, ShippedRouting) {
  // Chapters and verse numbers do not depend on the code.
  for (const char* code : {"KJV", "WEB", "NIV", "imp_x"}) {
    EXPECT_EQ(bible_get_chapters(state_, "John", code).value(), (std::vector<int64_t>{3})) << code;
    EXPECT_EQ(bible_get_verses(state_, "John", 3, code).value(), (std::vector<int64_t>{16, 17, 18})) << code;
  }
  EXPECT_EQ(bible_get_books(state_).value().front(), "Genesis");
  // A verse the translation lacks is listed with the empty text.
  auto load = bible_load_chapter(state_, "John", 3, "WEB").value();
  ASSERT_EQ(load.verses.size(), 3u);
  EXPECT_EQ(load.verses[1], (ChapterVerse{3, 17, ""}));
  EXPECT_EQ(bible_get_verse_text(state_, "John", 3, 17, "WEB").value(), std::nullopt);
  EXPECT_EQ(available_verse_numbers(state_, "John", 3, "WEB"), (std::vector<int64_t>{16, 18}));
  EXPECT_EQ(bible_get_verse_text(state_, "John", 3, 16, "NIV").value()->translation, "NIV");
  EXPECT_EQ(bible_get_verse_text(state_, "John", 3, 16, "NIV").value()->text, "For God so loved the world");
}

TEST_F(Service, MissingShippedDatabase) {
  remove_bible_db();
  EXPECT_EQ(bible_get_verse_text(state_, "John", 3, 16, "KJV").value(), std::nullopt);
  EXPECT_TRUE(available_verse_numbers(state_, "John", 3, "KJV").empty());
  EXPECT_TRUE(bible_load_chapter(state_, "John", 3, "KJV").value().verses.empty());
  auto chapters = bible_get_chapters(state_, "John", "KJV");
  ASSERT_FALSE(chapters.has_value());
  EXPECT_EQ(chapters.error().message, state::BIBLE_DB_NOT_FOUND);
  EXPECT_FALSE(bible_search_text(state_, "love", "KJV").has_value());
}

TEST_F(Service, Searches) {
  EXPECT_EQ(bible_search_text(state_, "loved", "KJV").value().size(), 1u);
  EXPECT_EQ(bible_search_phrase(state_, "so loved", "WEB").value().size(), 1u);
  EXPECT_EQ(bible_search_book(state_, "gene").value().size(), 1u);
  std::string longest(MAX_SEARCH_QUERY_BYTES, 'a');
  EXPECT_TRUE(bible_search_text(state_, longest, "KJV").has_value());
  EXPECT_EQ(bible_search_text(state_, longest + "a", "KJV").error(), AppError::invalid_input(SEARCH_TOO_LONG));
  EXPECT_EQ(bible_search_phrase(state_, longest + "a", "KJV").error(), AppError::invalid_input(SEARCH_TOO_LONG));
  EXPECT_EQ(bible_search_book(state_, longest + "a").error(), AppError::invalid_input(SEARCH_TOO_LONG));
  // An imported code: no phrase search at all (a poisoned search slot shows
  // it is not touched), while the text search still runs.
  EXPECT_THROW((void)state::with_search_bible_db(state_, [](BibleDb&) { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_TRUE(bible_search_phrase(state_, "so loved", "IMP_X").value().empty());
  EXPECT_EQ(bible_search_text(state_, "loved", "IMP_X").error().message, "search bible db lock poisoned");
}

TEST_F(Service, VerseTranslations) {
  auto gap = import("Gap Bible", " G B ", {{43, 3, 16, "gap sixteen"}, {43, 3, 18, "gap eighteen"}});
  import("Empty Range", "ER", {{43, 3, 1, "elsewhere"}});
  auto matches = bible_verse_translations(state_, "John", 3, 16, 18, std::nullopt).value();
  ASSERT_EQ(matches.size(), 3u);
  EXPECT_EQ(matches[0], (VerseTranslationMatch{"KJV", "KJV",
                                               "For God so loved the world For God sent not his Son He that "
                                               "believeth on him",
                                               false, std::nullopt}));
  EXPECT_EQ(matches[1].text, "For God so loved the world. He who believes in him");
  // The gap at verse 17 is skipped, never filled with verse 18's text.
  EXPECT_EQ(matches[2], (VerseTranslationMatch{gap.code, " G B ", "gap sixteen gap eighteen", true, std::nullopt}));

  // verseEnd below the start asks for the single verse; a phrase ranks.
  matches = bible_verse_translations(state_, "John", 3, 16, 2, std::string("the world")).value();
  ASSERT_EQ(matches.size(), 3u);
  for (const auto& m : matches) EXPECT_TRUE(m.score.has_value());
  EXPECT_EQ(matches[2].text, "gap sixteen");
  EXPECT_DOUBLE_EQ(*matches[2].score, 0.0);

  for (std::optional<std::string> blank : {std::optional<std::string>(), std::optional<std::string>(" \t")}) {
    auto unranked = bible_verse_translations(state_, "John", 3, 16, std::nullopt, blank).value();
    for (const auto& m : unranked) EXPECT_FALSE(m.score.has_value());
  }

  // An unknown book leaves every imported translation out.
  EXPECT_TRUE(bible_verse_translations(state_, "Hezekiah", 3, 16, 18, std::nullopt).value().empty());
  // A huge range reads only what exists.
  EXPECT_EQ(bible_verse_translations(state_, "John", 3, 1, INT64_MAX, std::nullopt).value().size(), 4u);
}

}  // namespace
}  // namespace vantora::bible
