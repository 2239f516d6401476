#include "app/bible/search.h"

#include <gtest/gtest.h>

#include "app/bible/test_fixture.h"

namespace vantora::bible {
namespace {

using testing::TempDir;

struct Ref {
  std::string book;
  int64_t chapter;
  int64_t verse;
  bool operator==(const Ref&) const = default;
  friend std::ostream& operator<<(std::ostream& o, const Ref& r) {
    return o << r.book << " " << r.chapter << ":" << r.verse;
  }
};

std::vector<Ref> refs(const std::vector<BibleVerse>& hits) {
  std::vector<Ref> out;
  for (const auto& h : hits) out.push_back({h.book_name, h.chapter, h.verse});
  std::sort(out.begin(), out.end(), [](const Ref& a, const Ref& b) {
    return std::tie(a.book, a.chapter, a.verse) < std::tie(b.book, b.chapter, b.verse);
  });
  return out;
}

class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::BibleFixture f;
    f.verses = {
        {1, 1, 1, {"In the beginning God created the heaven and the earth.", "In the beginning, God created."}},
        {43, 3, 16, {"For God so loved the world, that he gave", std::nullopt}},
        {43, 3, 17, {"alpha omega one", std::nullopt}},
        {43, 3, 18, {"omega two alpha", std::nullopt}},
        {43, 3, 19, {"lovely things", std::nullopt}},
        {43, 3, 20, {"a dove above", std::nullopt}},
        {62, 4, 8, {"He that loveth not knoweth not God; for God is love.", "God is love."}},
        {66, 1, 1, {"", std::nullopt}},
    };
    auto path = dir_.path() / "bible.db";
    testing::write_bible_fixture(path, f);
    holder_.emplace(open_bible_db(path).value());
  }
  BibleDb& db() { return *holder_; }
  TempDir dir_{"bible-search"};
  std::optional<BibleDb> holder_;
};

TEST(NormalizeSearchQuery, Cases) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"  Love, one another!! ", "Love one another"},
      {"!!!", std::nullopt},
      {"", std::nullopt},
      {"snake_case\tword", "snake_case word"},
      {"\xC3\x89sa\xC3\xAF" "e \xE2\x80\x9Cquoted\xE2\x80\x9D", "\xC3\x89sa\xC3\xAF" "e quoted"},
      {"say \"hi\" -now", "say hi now"},
      {"3:16", "3 16"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_search_query(c.in), c.out) << c.in;
}

TEST(FtsQuote, DoublesQuotes) {
  EXPECT_EQ(fts_quote("love"), "\"love\"");
  EXPECT_EQ(fts_quote("a\"b"), "\"a\"\"b\"");
}

TEST_F(Search, TextSearchStagesInOrder) {
  struct Case {
    const char* query;
    std::vector<Ref> hits;
  } cases[] = {
      {"!!!", {}},
      // One word: every word as a prefix first...
      {"love", {{"1 John", 4, 8}, {"John", 3, 16}, {"John", 3, 19}}},
      // ...then a plain substring when no word starts so.
      {"ove", {{"1 John", 4, 8}, {"John", 3, 16}, {"John", 3, 19}, {"John", 3, 20}}},
      // Several words: the phrase answers alone when it finds anything...
      {"alpha omega", {{"John", 3, 17}}},
      // ...then the words near each other, in either order...
      {"omega alpha", {{"John", 3, 17}, {"John", 3, 18}}},
      {"God lov", {{"1 John", 4, 8}, {"John", 3, 16}}},
      // ...then every word anywhere (too far apart to be near).
      {"beginning earth", {{"Genesis", 1, 1}}},
      // A substring over several words, the first one inside a longer word...
      {"ove abo", {{"John", 3, 20}}},
      // ...and with an underscore, which matches any one character there.
      {"d_ve abo", {{"John", 3, 20}}},
      // Words are quoted, so FTS5 operators in a query are plain words.
      {"love\" OR x", {}},
      {"NEAR(love god)", {}},
      {"two words nowhere", {}},
      // Words given again ask nothing more (a pasted page repeats "the").
      {"beginning earth beginning earth earth", {{"Genesis", 1, 1}}},
  };
  for (const Case& c : cases) {
    auto hits = search_text(db(), c.query, "KJV");
    ASSERT_TRUE(hits.has_value()) << c.query << ": " << hits.error().message;
    EXPECT_EQ(refs(*hits), c.hits) << c.query;
  }
}

// The substring search narrows its scan through the index; whatever it
// narrows with, it must answer what a plain scan of the column answers.
std::vector<Ref> scanned(BibleDb& db, std::string_view column, std::string_view text) {
  return refs(db.conn
                  .query_map("SELECT b.long_name, v.chapter_number, v.verse_number FROM verses v JOIN books b"
                             " ON v.book_number = b.book_number WHERE v." +
                                 db::quote_identifier(column) + " LIKE ?1 ORDER BY v.id LIMIT 10",
                             {"%" + std::string(text) + "%"},
                             [](const db::Row& r) -> Result<BibleVerse> {
                               BibleVerse v;
                               v.book_name = TRY(r.get<std::string>(0));
                               v.chapter = TRY(r.get<int64_t>(1));
                               v.verse = TRY(r.get<int64_t>(2));
                               return v;
                             })
                  .value());
}

TEST_F(Search, SubstringSearchAnswersWhatAScanAnswers) {
  const char* queries[] = {
      "ove",           "OVE",          "orld",       "xyz",          "e",          "oved the worl",
      "d so lov",      "ove abo",      "d_ve abo",   "world that",   "at he gav",  "so loved the world that",
      "God is lov",    "loveth no",    "in the",     "one two",      "egin",       "ING GOD",
      "xyz the",       "N THE B",      "e the",      "ld, that",
  };
  for (const char* q : queries) {
    auto hits = like_search_verses(db(), q, "KJV");
    ASSERT_TRUE(hits.has_value()) << q << ": " << hits.error().message;
    EXPECT_EQ(refs(*hits), scanned(db(), "kjv_text", q)) << q;
  }
  EXPECT_EQ(refs(like_search_verses(db(), "ove", "KJV").value()).size(), 4u);  // not a vacuous comparison

  // An index that stems its words holds terms that are not the text's words.
  {
    testing::BibleFixture stemmed;
    stemmed.fts_options = ", tokenize='porter'";
    stemmed.verses = {{43, 3, 19, {"lovely things", std::nullopt}}, {43, 3, 20, {"running", std::nullopt}}};
    auto path = dir_.path() / "stemmed.db";
    testing::write_bible_fixture(path, stemmed);
    auto other = open_bible_db(path).value();
    EXPECT_EQ(refs(like_search_verses(other, "vely", "KJV").value()), (std::vector<Ref>{{"John", 3, 19}}));
    EXPECT_EQ(refs(like_search_verses(other, "nning", "KJV").value()), (std::vector<Ref>{{"John", 3, 20}}));
  }
  // A piece held by very many words: the first ten verses, in order.
  {
    testing::BibleFixture many;
    for (int i = 1; i <= 90; ++i) many.verses.push_back({43, 4, i, {"the word zz" + std::to_string(i) + "q", std::nullopt}});
    auto path = dir_.path() / "many.db";
    testing::write_bible_fixture(path, many);
    auto other = open_bible_db(path).value();
    auto hits = refs(like_search_verses(other, "zz", "KJV").value());
    EXPECT_EQ(hits, scanned(other, "kjv_text", "zz"));
    EXPECT_EQ(hits.size(), 10u);
    EXPECT_EQ(refs(like_search_verses(other, "zz7", "KJV").value()), scanned(other, "kjv_text", "zz7"));
  }
}

TEST_F(Search, LabelsAndColumns) {
  // An unknown code searches kjv_text; search_text labels by what it read,
  // search_phrase by the code passed.
  auto text = search_text(db(), "love", "NIV").value();
  ASSERT_FALSE(text.empty());
  for (const auto& h : text) EXPECT_EQ(h.translation, "KJV");
  auto phrase = search_phrase(db(), "so loved", "NIV");
  ASSERT_EQ(refs(phrase), (std::vector<Ref>{{"John", 3, 16}}));
  EXPECT_EQ(phrase[0].translation, "NIV");

  // Without a WEB column, KJV text found for "WEB" is labelled KJV.
  {
    testing::BibleFixture kjv_only;
    kjv_only.columns = {"kjv_text"};
    kjv_only.translations = {{"KJV", "K", 1, {}}};
    kjv_only.verses = {{43, 3, 16, {"For God so loved the world"}}};
    auto path = dir_.path() / "kjv-only.db";
    testing::write_bible_fixture(path, kjv_only);
    auto other = open_bible_db(path).value();
    for (const auto& h : search_phrase(other, "so loved", "WEB")) EXPECT_EQ(h.translation, "KJV");
    for (const auto& h : search_phrase(other, "world", "WEB")) EXPECT_EQ(h.translation, "KJV");
    auto text_hits = search_text(other, "loved world", "WEB").value();
    for (const auto& h : text_hits) EXPECT_EQ(h.translation, "KJV");
    EXPECT_EQ(search_phrase(other, "world", "WEB").size(), 1u);
  }

  // NULL texts of a column never match in it.
  EXPECT_EQ(refs(search_text(db(), "love", "WEB").value()), (std::vector<Ref>{{"1 John", 4, 8}}));
  EXPECT_EQ(search_text(db(), "love", "WEB").value()[0].text, "God is love.");
  EXPECT_TRUE(search_phrase(db(), "!!!", "KJV").empty());
}

TEST_F(Search, BookSearch) {
  auto hits = search_book(db(), "john").value();
  ASSERT_EQ(hits.size(), 7u);  // John 3:16-20, 1 John 4:8, Revelation of John 1:1
  for (const auto& h : hits) EXPECT_EQ(h.translation, "KJV");
  EXPECT_EQ(hits.front().chapter, 1);  // ordered by chapter and verse only
  EXPECT_EQ(hits.back().book_name, "1 John");
  EXPECT_TRUE(search_book(db(), "Hezekiah").value().empty());
}

TEST_F(Search, RankedAndExactPhrase) {
  EXPECT_TRUE(search_verses_ranked(db(), {}, "KJV", 5, 10).value().empty());
  EXPECT_TRUE(search_verses_exact_phrase(db(), {}, "KJV", 10).value().empty());
  EXPECT_EQ(refs(search_verses_exact_phrase(db(), {"alpha", "omega"}, "KJV", 10).value()),
            (std::vector<Ref>{{"John", 3, 17}}));
  EXPECT_EQ(refs(search_verses_ranked(db(), {"omega", "alpha"}, "KJV", 1, 10).value()),
            (std::vector<Ref>{{"John", 3, 17}, {"John", 3, 18}}));
  EXPECT_EQ(refs(search_verses_ranked(db(), {"omega", "alpha"}, "KJV", 0, 10).value()),
            (std::vector<Ref>{{"John", 3, 17}}));
  EXPECT_EQ(search_verses_ranked(db(), {"god"}, "KJV", 5, 2).value().size(), 2u);
  // A heard word holding a double quote is searched for, not parsed.
  auto quoted = search_verses_ranked(db(), {"go\"d", "love"}, "KJV", 5, 10);
  ASSERT_TRUE(quoted.has_value()) << quoted.error().message;
  EXPECT_TRUE(quoted->empty());
  EXPECT_EQ(build_near_query("kjv_text", {"a", "b\"c"}, 7), "\"kjv_text\" : NEAR(\"a\" \"b\"\"c\", 7)");
}

TEST_F(Search, WordFrequencies) {
  auto stats = verse_word_frequencies(db(), {"god", "love", "zzz", "God", "god"}, "KJV").value();
  EXPECT_EQ(stats.verses_with_text, 7u);  // Revelation 1:1 is empty
  EXPECT_EQ(stats.doc_counts.size(), 4u);
  EXPECT_EQ(stats.doc_counts["god"], 3u);
  EXPECT_EQ(stats.doc_counts["love"], 1u);  // loved and loveth are other tokens
  EXPECT_EQ(stats.doc_counts["zzz"], 0u);
  EXPECT_EQ(stats.doc_counts["God"], 0u);  // compared with the stored (folded) terms

  // The count of verses with text is taken once per handle and column.
  db().column_verse_counts["kjv_text"] = 999;
  EXPECT_EQ(verse_word_frequencies(db(), {}, "KJV").value().verses_with_text, 999u);
  EXPECT_EQ(verse_word_frequencies(db(), {"god"}, "WEB").value().verses_with_text, 2u);
  EXPECT_EQ(db().column_verse_counts.at("web_text"), 2u);
}

}  // namespace
}  // namespace vantora::bible
