#include "app/scripture/live/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "app/bible/test_fixture.h"
#include "app/scripture/book_names.h"
#include "app/scripture/live/live_test_fixture.h"
#include "app/scripture/pronunciation.h"

namespace vantora::scripture {
namespace {

std::filesystem::path shipped_bible_db() { return std::filesystem::path(VANTORA_BINARY_DIR) / "data" / "bible.db"; }

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = bible::open_bible_db(shipped_bible_db());
    ASSERT_TRUE(db) << "bible.db is built with the program: " << db.error().message;
    db_.emplace(std::move(*db));
    clock_ = std::make_shared<base::ManualClock>(10'000, 1'700'000'000'000);
    engine_.clock = clock_;
  }
  ScriptureReference ref(std::string book, int64_t chapter, int64_t verse, std::optional<int64_t> end = {},
                         std::string raw = "") {
    return testing::test_reference(std::move(book), chapter, verse, end, std::move(raw));
  }
  std::optional<bible::BibleDb> db_;
  std::shared_ptr<base::ManualClock> clock_;
  ScriptureEngine engine_;
};

TEST_F(EngineTest, ResolvesOrExplainsEachReference) {
  struct Case {
    ScriptureReference reference;
    std::string resolved;  // "Book c:v[-e]" or "" for nothing
    std::string invalid;   // "reference|reason|suggestion" or ""
  };
  const Case cases[] = {
      {ref("John", 3, 40), "", "John 3:40|John 3 only has 36 verses|John 3:36"},
      {ref("Genesis", 51, 1), "", "Genesis 51:1|Genesis only has 50 chapters|Genesis 50:1"},
      {ref("Jude", 2, 3), "", "Jude 2:3|Jude only has 1 chapter|Jude 3"},
      {ref("John", 105, 1, {}, "John 105"), "John 1:5", ""},
      {ref("John", 151, 1, {}, "John 151"), "", "John 151:1|John only has 21 chapters|John 21:1"},
      {ref("Psalms", 119, 1, {}, "Psalms 119"), "Psalms 119:1", ""},
      {ref("Acts", 2, 48, {}, "Acts 2 and 48"), "Acts 2:1", ""},
      {ref("Acts", 2, 48), "", "Acts 2:48|Acts 2 only has 47 verses|Acts 2:47"},
      {ref("John", 3, 16, 18), "John 3:16-18", ""},
      {ref("John", 3, 16, 16), "John 3:16", ""},
      // A teen heard as its tens word: the teen where the tens word is past the chapter's end.
      {ref("1 Thessalonians", 5, 60, {}, "first thessalonians chapter five verse sixty"), "1 Thessalonians 5:16", ""},
      {ref("John", 3, 60, {}, "john three verse Sixty"), "John 3:16", ""},
      {ref("Acts", 2, 40, {}, "acts two verse forty"), "Acts 2:40", ""},
      {ref("Titus", 2, 90, {}, "titus two verse ninety"), "", "Titus 2:90|Titus 2 only has 15 verses|Titus 2:15"},
      {ref("John", 3, 60, {}, "john 3:60"), "", "John 3:60|John 3 only has 36 verses|John 3:36"},
      {ref("John", 3, 60, {}, "john three verse twosixty"), "", "John 3:60|John 3 only has 36 verses|John 3:36"},
  };
  for (const auto& c : cases) {
    engine_.invalid_references.clear();
    auto v = resolve_reference(engine_, *db_, c.reference);
    std::string got;
    if (v) {
      got = v->reference.book + " " + std::to_string(v->reference.chapter) + ":" +
            std::to_string(v->reference.verseStart);
      if (v->rangeVerses) got += "-" + std::to_string(v->rangeVerses->back().verse);
    }
    EXPECT_EQ(got, c.resolved) << c.reference.raw;
    std::string inv;
    if (!engine_.invalid_references.empty()) {
      const auto& i = engine_.invalid_references.back();
      inv = i.reference + "|" + i.reason + "|" + i.suggestion.value_or("");
    }
    EXPECT_EQ(inv, c.invalid) << c.reference.raw;
  }
}

// The recogniser writes "job", an everyday word, for "john"; a reference
// that cannot be in Job is read in the book that sounds like it, where it
// can be.
TEST_F(EngineTest, AReferenceThatCannotBeInTheBookHeardIsReadInOneThatSoundsLikeIt) {
  const std::filesystem::path dictionary = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
  ASSERT_TRUE(std::filesystem::exists(dictionary)) << "pocketsphinx-en-us is needed";
  use_pronouncing_dictionary(dictionary);
  load_pronouncing_dictionary();
  struct Case {
    ScriptureReference reference;
    std::string resolved;
  };
  const Case cases[] = {
      {ref("Job", 11, 35, {}, "job chapter eleven verse 35"), "John 11:35"},
      // "john" is no everyday word: the preacher said John, and there is no John 22.
      {ref("John", 22, 1, {}, "john chapter twenty two verse one"), ""},
      // It can be in the book heard: it stays there.
      {ref("Job", 3, 16, {}, "job chapter three verse sixteen"), "Job 3:16"},
      // No book sounds like Luke; nor is a book taken from the verses before.
      {ref("Luke", 25, 6, {}, "luke chapter twenty five verse six"), ""},
      {ref("Job", 11, 35, {}, "verse 35"), ""},
  };
  for (const auto& c : cases) {
    auto v = resolve_reference(engine_, *db_, c.reference);
    std::string got;
    if (v) got = v->reference.book + " " + std::to_string(v->reference.chapter) + ":" + std::to_string(v->reference.verseStart);
    EXPECT_EQ(got, c.resolved) << c.reference.raw;
  }
  use_pronouncing_dictionary(std::nullopt);
  // With no dictionary in use nothing sounds alike.
  EXPECT_FALSE(resolve_reference(engine_, *db_, ref("Job", 11, 35, {}, "job chapter eleven verse 35")));
}

TEST_F(EngineTest, RangeCarriesEveryVerseAndTheFirstText) {
  auto v = resolve_reference(engine_, *db_, ref("John", 3, 16, 18));
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->rangeVerses);
  ASSERT_EQ(v->rangeVerses->size(), 3u);
  EXPECT_EQ(v->text, (*v->rangeVerses)[0].text);
  EXPECT_TRUE(v->text.starts_with("For God so loved the world")) << v->text;
  EXPECT_EQ(v->translation, "KJV");
}

// "Ezra chapter seven verse ten to six": an end that is not past the start
// shows the verse alone, never a label running backwards.
TEST_F(EngineTest, AnEndBeforeTheStartIsTheVerseAlone) {
  for (int64_t end : {6, 10}) {
    auto v = resolve_reference(engine_, *db_, ref("Ezra", 7, 10, end));
    ASSERT_TRUE(v) << end;
    EXPECT_FALSE(v->reference.verseEnd.has_value()) << end;
    EXPECT_FALSE(v->rangeVerses.has_value()) << end;
    EXPECT_EQ(v->reference.verseStart, 10) << end;
  }
}

TEST_F(EngineTest, RunTogetherChapterSplits) {
  struct Case {
    int64_t chapter, verse_start;
    std::optional<int64_t> verse_end;
    const char* raw;
    bool splits;
  };
  const Case cases[] = {
      {105, 1, {}, "John 105", true},
      {100, 1, {}, "John 100", false},
      {151, 1, {}, "John 151", false},
      {105, 2, {}, "John 105", false},
      {135, 1, 37, "Mark 135 to 37", true},
      {135, 1, 35, "Mark 135 to 35", false},  // the end is not past the verse
  };
  for (const auto& c : cases) {
    ScriptureReference r = ref("Mark", c.chapter, c.verse_start, c.verse_end, c.raw);
    auto s = split_run_together_chapter(r, 16);
    EXPECT_EQ(s.has_value(), c.splits) << c.raw;
    if (s) {
      EXPECT_EQ(s->chapter, 1);
      EXPECT_EQ(s->verseStart, c.chapter - 100);
      EXPECT_EQ(s->verseEnd, c.verse_end);
    }
  }
}

TEST_F(EngineTest, DetectsSpokenReferencesAndRelativeVerses) {
  auto first = detect_references(engine_, *db_, "turn with me to John chapter 3 verse 16", std::nullopt);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].reference.book, "John");
  EXPECT_EQ(first[0].reference.verseStart, 16);
  EXPECT_EQ(engine_.last_book, "John");
  clock_->advance_ms(1000);
  auto relative = detect_references(engine_, *db_, "and look at verse 5", std::nullopt);
  ASSERT_EQ(relative.size(), 1u);
  EXPECT_EQ(relative[0].reference.book, "John");
  EXPECT_EQ(relative[0].reference.chapter, 3);
  EXPECT_EQ(relative[0].reference.verseStart, 5);
}

// The verse read after a reference tells a misheard number or book: the
// words after it that follow another verse the recogniser may have heard it
// as, and not the one named.
TEST_F(EngineTest, TheVerseReadAfterAReferenceMendsWhatWasMisheard) {
  struct Case {
    std::string final_text;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      // Another verse of the chapter.
      {"the resurrection is in luke chapter twenty four verses thirty eight he is not here but is risen",
       {"Luke 24:6"}},
      // The same verse of another book, also where the one heard has no such verse.
      {"still small voice of first judges chapter nineteen verse twelve and after the fire a still small voice",
       {"1 Kings 19:12"}},
      {"deuteronomy thirty one six look at ruth thirteen five i will never leave thee nor forsake thee",
       {"Deuteronomy 31:6", "Hebrews 13:5"}},
      // The same verse of another chapter.
      {"the book of isaiah thirty three five but he was wounded for our transgressions", {"Isaiah 53:5"}},
      {"i have deuteronomy thirty one six look at ruth thirteen five i will never leave the north or six the",
       {"Deuteronomy 31:6", "Hebrews 13:5"}},
      // No book heard before the chapter and verse: the book whose verse was read.
      {"moses gave the people these words and john eight chapter six verse five shelled love the lord thy god "
       "with all nine hard",
       {"Deuteronomy 6:5"}},
      {"and in chapter six verse five we will see what that means for us", {}},
      {"oh one daughter does still small voice of first constructor nineteen verse twelve after the fire is still "
       "small voice",
       {"1 Kings 19:12"}},
      {"we read it three verses four times a day and the lord is good", {}},
      // A short verse heard whole.
      {"thank chapter eleven verse thirty five jesus wept", {"John 11:35"}},
      {"and chapter eleven verse thirty five jesus and then we wept", {}},
      // Short words, many of them one after another as in the verse.
      {"finance section morning in luke chapter twenty five verse six he is not here but if through them",
       {"Luke 24:6"}},
      {"in luke chapter twenty five verse six he is not the one", {}},
      {"john chapter three verse sixteen and he said unto them that he is", {"John 3:16"}},
      // Words no verse has among those read: the verse is read by the others.
      {"the resurrection is in luke chapter twenty four verses thirty eight he is zorp not here blorp but is risen",
       {"Luke 24:6"}},
      {"in luke chapter twenty four verse thirty eight zorp he is blorp glorp not", {"Luke 24:38"}},
      // The verse named was read, or nothing of any verse.
      {"john chapter three verse sixteen for god so loved the world", {"John 3:16"}},
      {"john chapter three verse sixteen is the verse everyone knows by heart", {"John 3:16"}},
      {"luke chapter twenty four verse thirty eight and then we will pray together", {"Luke 24:38"}},
      {"psalm twenty three verse one is where we will stay this morning as we think about the lord", {"Psalms 23:1"}},
      {"romans eight twenty eight and i know that god works in your life today", {"Romans 8:28"}},
      // A unit after a tens word that was the first word of the verse read.
      {"read with me colossians one verses fifteen through twenty two is the image of the invisible god",
       {"Colossians 1:15-20"}},
      {"colossians one verses fifteen through twenty two is that the governor is up or got", {"Colossians 1:15-20"}},
      {"romans eight verse twenty four the creature was made subject to vanity", {"Romans 8:20"}},
      {"colossians one verses fifteen through twenty two who is the image of the invisible god",
       {"Colossians 1:15-22"}},
      {"romans eight verse twenty four for we are saved by hope", {"Romans 8:24"}},
  };
  for (const auto& c : cases) {
    ScriptureEngine engine;
    engine.clock = clock_;
    std::vector<std::string> got;
    for (const auto& v : detect_references(engine, *db_, c.final_text, std::nullopt))
      got.push_back(v.reference.book + " " + std::to_string(v.reference.chapter) + ":" +
                    std::to_string(v.reference.verseStart) +
                    (v.reference.verseEnd ? "-" + std::to_string(*v.reference.verseEnd) : ""));
    EXPECT_EQ(got, c.shown) << c.final_text;
    clock_->advance_ms(10'000);
  }
}

TEST_F(EngineTest, UtteranceWindowOfFiveTextsAndFiveSeconds) {
  for (int i = 0; i < 6; ++i) {
    detect_references(engine_, *db_, "the word " + std::to_string(i) + " and then", std::nullopt);
    clock_->advance_ms(100);
  }
  EXPECT_LE(engine_.recent_texts.size(), ENGINE_WINDOW_TEXTS);

  ScriptureEngine e;
  auto clock = std::make_shared<base::ManualClock>();
  e.clock = clock;
  e.recent_texts = {"one", "two"};
  e.last_utterance_at = clock->monotonic_ms();
  e.last_raw = "John 3:16";
  clock->advance_ms(5000);
  detect_references(e, *db_, "and", std::nullopt);
  EXPECT_TRUE(e.last_raw.has_value());  // exactly 5000 ms keeps the window
  e.recent_texts = {"one", "two"};
  e.last_utterance_at = clock->monotonic_ms();
  clock->advance_ms(5001);
  detect_references(e, *db_, "and", std::nullopt);
  EXPECT_FALSE(e.last_raw.has_value());
}

TEST_F(EngineTest, IdsAreUniqueAcrossEnginesInOneMillisecond) {
  ScriptureEngine other;
  other.clock = clock_;
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    ids.insert(new_verse_result(engine_, ref("John", 3, 16), "t", "KJV", std::nullopt).id);
    ids.insert(lookup_first_reference(other, *db_, "John 3:16", true)->id);
  }
  EXPECT_EQ(ids.size(), 6u);
  auto v = new_verse_result(engine_, ref("John", 3, 16), "t", "KJV", std::nullopt);
  EXPECT_TRUE(v.id.starts_with("det_"));
  EXPECT_TRUE(v.id.ends_with("_" + std::to_string(v.timestamp)));
  EXPECT_EQ(v.timestamp, 1'700'000'000'000);
}

TEST(EngineFallbackTest, MissingTextFallsBackToKjvOnce) {
  bible::testing::BibleFixture f;
  f.verses = {{43, 3, 16, {"For God so loved the world", std::nullopt}},
              {43, 3, 17, {"For God sent not his Son", "For God didn't send his Son"}}};
  auto dir = std::filesystem::temp_directory_path() / ("vantora-engine-" + std::to_string(::getpid()));
  bible::testing::write_bible_fixture(dir / "bible.db", f);
  auto db = bible::open_bible_db(dir / "bible.db");
  ASSERT_TRUE(db);
  ScriptureEngine e;
  e.translation = "WEB";
  ScriptureReference r;
  r.book = "John";
  r.chapter = 3;
  r.verseStart = 16;
  r.raw = "John 3:16";
  auto v = resolve_reference(e, *db, r);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->translation, "KJV");
  r.verseStart = 17;
  v = resolve_reference(e, *db, r);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->translation, "WEB");
  EXPECT_EQ(v->text, "For God didn't send his Son");
  EXPECT_TRUE(e.invalid_references.empty());  // a missing text is never an invalid reference
  std::filesystem::remove_all(dir);
}

// A reading of the words after a reference is kept for the interim's doubt
// and the final's mend; a reading made against one Bible file must never
// answer for another holding other words.
TEST(EngineReadingTest, AReadingIsKeptForTheBibleItWasMadeAgainstOnly) {
  const std::string heard = "john chapter three verse sixteen for god sent not his son into the world to condemn";
  const auto dir = std::filesystem::temp_directory_path() / ("vantora-reading-" + std::to_string(::getpid()));
  struct Removed {
    std::filesystem::path dir;
    ~Removed() { std::filesystem::remove_all(dir); }
  } removed{dir};
  auto shown_for = [&](const std::string& name, const char* verse_17) {
    bible::testing::BibleFixture f;
    f.verses = {{43, 3, 16, {"For God so loved the world", std::nullopt}},
                {43, 3, 17, {verse_17, std::nullopt}}};
    bible::testing::write_bible_fixture(dir / name / "bible.db", f);
    auto db = bible::open_bible_db(dir / name / "bible.db");
    EXPECT_TRUE(db);
    if (!db) return std::string();
    ScriptureEngine e;
    const auto found = detect_references(e, *db, heard, std::nullopt);
    return found.empty() ? std::string() : found.front().reference.raw + " " + std::to_string(found.front().reference.verseStart);
  };
  EXPECT_EQ(shown_for("a", "For God sent not his Son into the world to condemn the world"),
            "john chapter three verse sixteen 17");
  EXPECT_EQ(shown_for("b", "And this is the condemnation, that light is come"), "john chapter three verse sixteen 16");
}

// The whole shipped file, as "Show" would put it on the audience display.
TEST_F(EngineTest, ShippedTextsAreCleanVerseText) {
  struct Row {
    int64_t book, chapter, verse;
    std::optional<std::string> kjv, web;
  };
  auto rows = db_->conn.query_map(
      "SELECT book_number, chapter_number, verse_number, kjv_text, web_text FROM verses", {},
      [](const db::Row& r) -> Result<Row> {
        return Row{TRY(r.get<int64_t>(0)), TRY(r.get<int64_t>(1)), TRY(r.get<int64_t>(2)),
                   TRY(r.get<std::optional<std::string>>(3)), TRY(r.get<std::optional<std::string>>(4))};
      });
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_GT(rows->size(), 31000u);
  auto fault = [](const std::string& t) -> std::string {
    size_t chars = 0;
    for (unsigned char c : t) chars += (c & 0xC0) != 0x80;
    if (chars > 1000) return "longer than 1000 characters";
    if (t.find('\\') != std::string::npos) return "a backslash marker";
    if (t.find_first_of("<>") != std::string::npos) return "markup";
    for (size_t amp = t.find('&'); amp != std::string::npos; amp = t.find('&', amp + 1)) {
      size_t semi = t.find(';', amp);
      if (semi != std::string::npos && semi - amp <= 8 &&
          std::all_of(t.begin() + static_cast<std::ptrdiff_t>(amp) + 1, t.begin() + static_cast<std::ptrdiff_t>(semi),
                      [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '#'; }))
        return "an entity";
    }
    return "";
  };
  std::vector<std::string> faults;
  std::vector<const Row*> web_empty;
  for (const Row& r : *rows) {
    const std::string where = fmt::format("{} {}:{}", r.book, r.chapter, r.verse);
    if (!r.kjv || r.kjv->empty()) faults.push_back(where + " KJV: no text");
    for (const auto& [code, text] : {std::pair{"KJV", &r.kjv}, std::pair{"WEB", &r.web}})
      if (*text)
        if (auto f = fault(**text); !f.empty()) faults.push_back(where + " " + code + ": " + f);
    if (!r.web || r.web->empty()) web_empty.push_back(&r);
  }
  EXPECT_TRUE(faults.empty()) << faults.size() << " faulty verses, first: " << faults.front();

  // The module leaves these few verses out; the operator gets the KJV text,
  // labelled KJV, never an empty verse under the WEB label.
  std::vector<std::string> empty_places;
  engine_.translation = "WEB";
  for (const Row* r : web_empty) {
    empty_places.push_back(fmt::format("{} {}:{}", r->book, r->chapter, r->verse));
    ScriptureReference heard = ref(std::string(BOOK_NAMES[static_cast<size_t>(r->book - 1)]), r->chapter, r->verse);
    auto v = resolve_reference(engine_, *db_, heard);
    ASSERT_TRUE(v) << heard.raw;
    EXPECT_EQ(v->translation, "KJV") << heard.raw;
    EXPECT_EQ(v->text, *r->kjv) << heard.raw;
  }
  EXPECT_EQ(empty_places, (std::vector<std::string>{"42 17:36", "44 8:37", "44 15:34", "44 24:7", "45 16:25",
                                                    "45 16:26", "45 16:27"}));
}

}  // namespace
}  // namespace vantora::scripture
