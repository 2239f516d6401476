/*
 * Checks the related-verses feature from its parts up to whole passes. Scoring, list and
 * statistics tests drive plain objects and pass the time in as an argument, so lifetimes and
 * suppressions are checked to the millisecond without sleeping. The fixture tests run real passes
 * over the built Bible database with a manual clock and collect what is sent; they are skipped
 * when that database is absent. Lock poisoning is produced by throwing while a guard is alive.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <future>
#include <thread>

#include "app/bible/bible_db.h"
#include "app/related/engine.h"
#include "app/related/mailbox.h"
#include "app/related/operator.h"
#include "app/related/scoring.h"
#include "app/related/thread.h"
#include "app/shell/log.h"
#include "app/state/app_state.h"

namespace vantora::related {
namespace {

using ::testing::ElementsAre;

// A fixed wall-clock time in ms; the expected JSON further down spells it out as 1700000000000.
constexpr int64_t T0 = 1'700'000'000'000;

bible::BibleVerse hit(std::string book, int64_t chapter, int64_t verse) {
  return {std::move(book), chapter, verse, "text", "KJV"};
}

std::vector<std::string> words(std::string_view text) { return tokenize_related_text(text); }

RelatedSearchResult exact(std::string_view phrase, std::vector<bible::BibleVerse> hits) {
  return {QueryKind::Exact, words(phrase), std::move(hits)};
}
RelatedSearchResult near(std::string_view three, std::vector<bible::BibleVerse> hits) {
  return {QueryKind::Near, words(three), std::move(hits)};
}

RelatedVerse listed(std::string book, int64_t verse, double score, int64_t created) {
  RelatedVerse v;
  v.id = "old_" + book + std::to_string(verse);
  v.reference = {book, 1, verse, 0.7, book + " 1:" + std::to_string(verse)};
  v.relevanceScore = score;
  v.createdAt = v.timestamp = created;
  return v;
}

// ---- mailbox ---------------------------------------------------------------

TEST(RelatedMailbox, NewestWinsButAFinalIsKept) {
  struct Case {
    std::vector<PendingText> placed;
    PendingText taken;
  };
  const Case cases[] = {
      {{{"one", false}, {"two", false}}, {"two", false}},
      {{{"final", true}, {"interim", false}}, {"final", true}},
      {{{"final", true}, {"second final", true}}, {"second final", true}},
      {{{"interim", false}, {"final", true}}, {"final", true}},
  };
  for (const Case& c : cases) {
    RelatedMailbox box;
    for (const auto& p : c.placed) place_related_text(box, p.text, p.is_final);
    // Returns at once, since a text is already in the slot; a lost text would make the test hang.
    EXPECT_EQ(wait_related_text(box), c.taken);
    EXPECT_FALSE((*box.slot.lock())->pending) << "taking empties the slot";
  }
}

TEST(RelatedMailbox, ClearBeforeTheWakeLeavesTheConsumerWaiting) {
  RelatedMailbox box;
  place_related_text(box, "dropped", false);
  clear_related_queue(box);
  auto taken = std::async(std::launch::async, [&] { return wait_related_text(box); });
  // The earlier notify came before anybody waited and is not remembered, and the slot is empty, so
  // the consumer must still be blocked after 50 ms.
  EXPECT_EQ(taken.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Also lets the async thread finish; a future from std::async blocks in its destructor until
  // then.
  place_related_text(box, "next", true);
  EXPECT_EQ(taken.get(), (PendingText{"next", true}));
}

TEST(RelatedMailbox, PoisonedLockDropsTextsAndEndsTheConsumer) {
  RelatedMailbox box;
  try {
    // The guard is destroyed while the exception unwinds, which is what poisons the mutex.
    auto g = box.slot.lock();
    throw std::runtime_error("holder panicked");
  } catch (const std::runtime_error&) {
  }
  place_related_text(box, "lost", true);
  clear_related_queue(box);
  EXPECT_EQ(wait_related_text(box), std::nullopt);
}

// ---- scoring ---------------------------------------------------------------

// Counts as the Bible would give them: 31102 verses; rare words in few.
RelatedEngine counted_engine() {
  RelatedEngine e;
  // The limit of 2.5 % is about 777 of 31102 verses: `lord` with 7000 is too common, while the
  // other counts, at most 270, are low enough for key words.
  e.verse_count = 31102;
  e.word_counts = {{"shepherd", 19},  {"want", 60},    {"lord", 7000},   {"anything", 40}, {"grace", 160},
                   {"mercy", 260},    {"lamb", 95},    {"slain", 110},   {"mountain", 150}, {"moved", 70},
                   {"mustard", 5},    {"seed", 270},   {"faith", 230},   {"cedars", 12},    {"lebanon", 60}};
  return e;
}

TEST(RelatedScoring, TokensAndKeyWords) {
  EXPECT_THAT(tokenize_related_text("The LORD's ΣΟΦΊΑ, 23rd—psalm!"), ElementsAre("the", "lord", "s", "σοφία", "23rd", "psalm"));
  RelatedEngine e = counted_engine();
  // A weight is the natural logarithm of all verses over those with the word: 31102 / 19 is about
  // 1637, which gives about 7.40. Rarer words weigh more.
  EXPECT_NEAR(*key_word_weight(e, "shepherd"), std::log(31102.0 / 19), 1e-12);
  EXPECT_FALSE(key_word_weight(e, "lord")) << "in more than 2.5 % of the verses";
  EXPECT_FALSE(key_word_weight(e, "unknown"));
  e.word_counts["never"] = 3;
  EXPECT_FALSE(key_word_weight(e, "never")) << "an archaic stop word";
  // `cedars` and `lebanon` already have counts, in whatever case they are said, and `vineyard` is
  // named once though it occurs twice.
  EXPECT_THAT(words_needing_counts(e, "Cedars of Lebanon and the vineyard, vineyard of x thee"),
              ElementsAre("vineyard"));
  EXPECT_FALSE(key_word_weight(RelatedEngine{}, "shepherd")) << "no counts yet";
}

TEST(RelatedScoring, InterimsAreScoredOnlyWhenTheyGrowEnough) {
  RelatedEngine e = counted_engine();
  EXPECT_FALSE(extract_related_candidates(e, "the lord is my shepherd", false, T0, false)) << "5 words";
  auto first = extract_related_candidates(e, "and the lord is my shepherd i shall", false, T0, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(e.last_interim, "and the lord is my shepherd i shall");
  // The new part has four words: scored with the last four tokens before it.
  auto grown = extract_related_candidates(e, "and the lord is my shepherd i shall not want for anything", false,
                                          T0 + 1, false);
  ASSERT_TRUE(grown);
  // The kept tail `my shepherd i shall` plus the four new words gives eight tokens, and the first
  // query is the first five of them.
  EXPECT_EQ(grown->queries.front().words, words("my shepherd i shall not"));
  // Three new words are too few; the earlier text stays.
  EXPECT_FALSE(extract_related_candidates(e, "and the lord is my shepherd i shall not want for anything at all ok",
                                          false, T0 + 2, false));
  // Leaving the stored text alone lets small growth add up: the next interim is again measured
  // against this one.
  EXPECT_EQ(e.last_interim, "and the lord is my shepherd i shall not want for anything");

  RelatedEngine inside = counted_engine();
  inside.last_interim = "and the lord is my shepherd i shall";
  auto whole = extract_related_candidates(inside, "and the lord is my shepherd i shallow", false, T0, false);
  ASSERT_TRUE(whole) << "the earlier text ended inside a word: the whole text is scored";
  // The window before it, `and the lord is my`, holds no key word, so the first query starts at
  // `the`.
  EXPECT_EQ(whole->queries.front().words, words("the lord is my shepherd"));
}

TEST(RelatedScoring, RepeatsAreNotAskedAgain) {
  RelatedEngine e = counted_engine();
  EXPECT_FALSE(extract_related_candidates(e, "shepherd lamb", true, T0, false));
  // Word-set keys are sorted and joined with `|`, so the order of speech does not matter.
  EXPECT_EQ(e.recent_word_sets.count("lamb|shepherd"), 1u) << "a two-word final is scored but asks nothing";
  const char* sentence = "the lamb that was slain is worthy of glory";
  ASSERT_TRUE(extract_related_candidates(e, sentence, true, T0, false));
  EXPECT_FALSE(extract_related_candidates(e, "slain was the lamb that is worthy of glory", true, T0 + 19'999, false))
      << "same content words within 20 s";
  // At 20,001 the word set has lapsed, so the text is scored again and the set runs to 40,001. The
  // queries asked at 0 are still within their 30 s, so none is left. At 40,002 both limits have
  // passed.
  EXPECT_TRUE(extract_related_candidates(e, sentence, true, T0 + 20'001, false) == std::nullopt)
      << "every query of it was asked in the last 30 s";
  EXPECT_TRUE(extract_related_candidates(e, sentence, true, T0 + 40'002, false))
      << "the word set was renewed at 20 s and lapsed at 40 s";
  EXPECT_FALSE(extract_related_candidates(e, "a wholly new sentence of words here", true, T0, true)) << "paused";
}

TEST(RelatedScoring, PhraseWindowsAndKeyWordGroups) {
  RelatedEngine e = counted_engine();
  auto r = extract_related_candidates(e, "the lord is my shepherd", true, T0, false);
  ASSERT_TRUE(r);
  // A four-word window needs two key words, and only `shepherd` is one here; the single five-word
  // window passes.
  EXPECT_EQ(r->queries.size(), 1u) << "the 4-word windows lack two key words";
  EXPECT_EQ(r->queries[0].words, words("the lord is my shepherd"));

  RelatedEngine g = counted_engine();
  auto groups = extract_related_candidates(g, "faith as a grain of mustard seed moves the mountain", true, T0, false);
  ASSERT_TRUE(groups);
  std::vector<std::vector<std::string>> near_words;
  for (const auto& q : groups->queries)
    if (q.kind == QueryKind::Near) near_words.push_back(q.words);
  // From "faith", then five tokens on from "mustard" (without "faith").
  ASSERT_EQ(near_words.size(), 2u);
  // Weights are about 8.7 for `mustard`, 5.3 for `mountain`, 4.9 for `faith` and 4.7 for `seed`.
  // The first group holds all four and keeps the top three; the second starts at `mustard`, past
  // `faith`, so `seed` gets in.
  EXPECT_EQ(near_words[0], (std::vector<std::string>{"mustard", "mountain", "faith"})) << "weight order";
  EXPECT_EQ(near_words[1], (std::vector<std::string>{"mustard", "mountain", "seed"}));
  EXPECT_EQ(g.recent_queries.count("near|faith|mountain|mustard"), 1u);

  RelatedEngine far = counted_engine();
  // `mustard` is at position 0 and `cedars` at 10, so they share no group, and `cedars` with
  // `lebanon` makes only two words where a group has three.
  auto spread = extract_related_candidates(far, "mustard one two three four five six seven eight nine cedars lebanon",
                                           true, T0, false);
  ASSERT_TRUE(spread);
  for (const auto& q : spread->queries) EXPECT_EQ(q.kind, QueryKind::Exact) << "ten or more positions apart";
}

TEST(RelatedScoring, MergedPhraseLength) {
  // Both lengths less the overlap: 5 + 5 - 4 = 6. The shared run may lie at either end, as the
  // last case shows with 5 + 5 - 3 = 7, and without one the lengths just add up.
  EXPECT_EQ(merged_phrase_length(words("a b c d e"), words("b c d e f")), 6u);
  EXPECT_EQ(merged_phrase_length(words("b c d e"), words("a b c d e")), 5u);
  EXPECT_EQ(merged_phrase_length(words("a b c d"), words("x y z w")), 8u);
  EXPECT_EQ(merged_phrase_length(words("c d e f g"), words("a b c d e")), 7u);
}

TEST(RelatedScoring, ResultsBecomeCandidates) {
  struct Case {
    const char* name;
    std::vector<RelatedSearchResult> results;
    std::set<std::string> listed;
    // A score of 0.0 marks a key-word match, which is only checked to lie between 0.5 and 0.9.
    std::vector<std::pair<std::string, double>> expected;  // key, score
  };
  // An exact phrase with a single hit scores 1.15 at five words and 1.1 at four. With two hits it
  // needs a second window that carries the phrase on: `a1` to `f1` is six words and both windows
  // share only John 3:16, so that verse gets 1.05. A window inside the first adds no word and
  // confirms nothing. When a verse is found again at a higher score, 1.1 replaces 1.05. Four hits
  // for a phrase or five for a group are too many to list any.
  const Case cases[] = {
      {"one hit, five words", {exact("a1 b1 c1 d1 e1", {hit("John", 3, 16)})}, {}, {{"John:3:16", 1.15}}},
      {"two hits alone list nothing", {exact("a1 b1 c1 d1 e1", {hit("John", 3, 16), hit("John", 3, 17)})}, {}, {}},
      {"confirmed by a window one on",
       {exact("a1 b1 c1 d1 e1", {hit("John", 3, 16), hit("John", 3, 17)}),
        exact("b1 c1 d1 e1 f1", {hit("John", 3, 16), hit("Acts", 1, 1)})},
       {},
       {{"John:3:16", 1.05}}},
      {"a window inside another does not confirm",
       {exact("a1 b1 c1 d1 e1", {hit("John", 3, 16), hit("John", 3, 17)}),
        exact("b1 c1 d1 e1", {hit("John", 3, 16), hit("Acts", 1, 1)})},
       {},
       {}},
      {"four hits list nothing",
       {exact("a1 b1 c1 d1", {hit("A", 1, 1), hit("A", 1, 2), hit("A", 1, 3), hit("A", 1, 4)})}, {}, {}},
      {"higher score replaces",
       {exact("a1 b1 c1 d1 e1", {hit("John", 3, 16), hit("John", 3, 17)}),
        exact("b1 c1 d1 e1 f1", {hit("John", 3, 16), hit("Acts", 1, 1)}), exact("x1 y1 z1 w1", {hit("John", 3, 16)})},
       {},
       {{"John:3:16", 1.1}}},
      {"listed verses are no candidates", {exact("a1 b1 c1 d1 e1", {hit("John", 3, 16)})}, {"John:3:16"}, {}},
      {"a group lists its best two",
       {near("mustard cedars shepherd", {hit("Matthew", 17, 20), hit("Luke", 17, 6), hit("Mark", 4, 31)})},
       {},
       {{"Matthew:17:20", 0.0}, {"Luke:17:6", 0.0}}},
      {"a group with one hit taken adds nothing",
       {exact("a1 b1 c1 d1 e1", {hit("Mark", 4, 31)}),
        near("mustard cedars shepherd", {hit("Matthew", 17, 20), hit("Luke", 17, 6), hit("Mark", 4, 31)})},
       {},
       {{"Mark:4:31", 1.15}}},
      {"a group of five hits lists nothing",
       {near("mustard cedars shepherd",
             {hit("A", 1, 1), hit("A", 1, 2), hit("A", 1, 3), hit("A", 1, 4), hit("A", 1, 5)})},
       {},
       {}},
  };
  for (const Case& c : cases) {
    RelatedEngine e = counted_engine();
    auto got = score_related_results(e, {}, c.results, c.listed, T0);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].key, c.expected[i].first) << c.name;
      // Group scores stay under 1.0, the limit at which the merge moves a verse to the front.
      if (c.expected[i].second > 0) EXPECT_NEAR(got[i].score, c.expected[i].second, 1e-12) << c.name;
      else EXPECT_TRUE(got[i].score >= 0.5 && got[i].score <= 0.9) << c.name << " " << got[i].score;
    }
  }
}

TEST(RelatedScoring, SuppressedVersesStayOutUntilTheirTimePasses) {
  RelatedEngine e = counted_engine();
  e.suppressed["John:3:16"] = T0;
  auto results = std::vector{exact("a1 b1 c1 d1 e1", {hit("John", 3, 16)})};
  EXPECT_TRUE(score_related_results(e, {}, results, {}, T0).empty()) << "now ≤ its time";
  EXPECT_EQ(score_related_results(e, {}, results, {}, T0 + 1).size(), 1u);
  EXPECT_FALSE(e.suppressed.contains("John:3:16")) << "a lapsed entry is removed when met";
}

// ---- the list --------------------------------------------------------------

RelatedSearchRequest request_for(const RelatedEngine& e) { return {{}, e.translation, e.generation}; }

TEST(RelatedList, MergeKeepsFourNewAndElevenOldWithPhrasesFirst) {
  RelatedEngine e;
  // Even verses get 1.05 and odd ones 0.6, all of them a second old, so none expires in the merge.
  for (int i = 0; i < 15; ++i) e.verses.push_back(listed("Old", i + 1, i % 2 ? 1.05 : 0.6, T0 - 1000));
  std::vector<RelatedSearchResult> results;
  const char* books[] = {"Ruth", "Job", "Amos", "Jude", "Joel"};
  for (int i = 0; i < 5; ++i)
    results.push_back(exact("w" + std::to_string(i) + " x1 y1 z1 q1", {hit(books[i], 1, 1)}));
  // All five finds score 1.15; the sort is stable, so the fifth, Joel, is the one left out.
  auto list = merge_related_candidates(e, request_for(e), results, T0, false);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 15u);
  // The four new (1.15) first, then the old phrase matches of the first 11,
  // then the old key-word matches, each group in its order.
  std::vector<std::string> raws;
  // The cut to 15 comes before the reordering: Old 1:12 and 1:14 are gone despite their 1.05,
  // while Old 1:11 stays with 0.6.
  for (const auto& v : *list) raws.push_back(v.reference.raw);
  EXPECT_THAT(raws, ElementsAre("Ruth 1:1", "Job 1:1", "Amos 1:1", "Jude 1:1", "Old 1:2", "Old 1:4", "Old 1:6",
                                "Old 1:8", "Old 1:10", "Old 1:1", "Old 1:3", "Old 1:5", "Old 1:7", "Old 1:9",
                                "Old 1:11"));
  EXPECT_EQ((*list)[0].id, "rv_" + std::to_string(T0) + "_1");
  EXPECT_EQ((*list)[3].id, "rv_" + std::to_string(T0) + "_4");
  EXPECT_EQ(records::to_json((*list)[0]),
            "{\"id\":\"rv_1700000000000_1\",\"reference\":{\"book\":\"Ruth\",\"chapter\":1,\"verseStart\":1,"
            "\"confidence\":0.7,\"raw\":\"Ruth 1:1\"},\"text\":\"text\",\"translation\":\"KJV\",\"matchedPhrase\":"
            "\"w0 x1 y1 z1 q1\",\"timestamp\":1700000000000,\"createdAt\":1700000000000,\"relevanceScore\":1.15}");
}

TEST(RelatedList, StaleOrPausedPassesMergeNothing) {
  auto results = std::vector{exact("a1 b1 c1 d1 e1", {hit("John", 3, 16)})};
  RelatedEngine e;
  // Taken before the generation rises, as by a pass that was searching while the list was cleared.
  auto before_clear = request_for(e);
  ++e.generation;
  EXPECT_FALSE(merge_related_candidates(e, before_clear, results, T0, false));
  auto kjv = request_for(e);
  set_related_translation(e, "WEB");
  EXPECT_FALSE(merge_related_candidates(e, kjv, results, T0, false));
  EXPECT_FALSE(merge_related_candidates(e, request_for(e), results, T0, true));
  EXPECT_TRUE(merge_related_candidates(e, request_for(e), results, T0, false));
  // The same results merge once the request is current, so the refusals above were not the
  // results' doing, and they used up no id.
  EXPECT_EQ(e.next_id, 1u);
}

TEST(RelatedList, ExpiryAtExactly45Seconds) {
  RelatedEngine e;
  // At T0 + 45,000 the first is exactly 45,000 ms old and goes; the second is 44,999 ms old and
  // stays.
  e.verses = {listed("A", 1, 1.0, T0), listed("B", 1, 1.0, T0 + 1)};
  EXPECT_FALSE(expire_related_verses(e, T0 + 44'999));
  auto left = expire_related_verses(e, T0 + 45'000);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().reference.book, "B");
  // A merge that finds nothing new still drops the old entries, silently.
  EXPECT_FALSE(merge_related_candidates(e, request_for(e), {}, T0 + 45'001, false));
  EXPECT_TRUE(e.verses.empty());
}

TEST(RelatedList, SuppressDismissAndTranslation) {
  RelatedEngine e;
  e.verses = {listed("John", 16, 1.0, T0), listed("Acts", 2, 0.6, T0), listed("John", 16, 0.6, T0)};
  // Makes both John entries 3:16, so one suppression has to remove two entries.
  e.verses[0].reference.chapter = e.verses[2].reference.chapter = 3;
  auto left = suppress_related_verse(e, "John:3:16", T0);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(e.suppressed["John:3:16"], T0 + 300'000);
  suppress_related_verse(e, "John:3:16", T0 + 10);
  EXPECT_EQ(e.suppressed["John:3:16"], T0 + 300'010) << "renewed";
  EXPECT_EQ(dismiss_related_verse(e, "nope", T0).size(), 1u);
  // `left[0]` is the Acts entry; dismissing it by id also bars its verse, under the key
  // `Acts:1:2`.
  EXPECT_TRUE(dismiss_related_verse(e, left[0].id, T0).empty());
  EXPECT_TRUE(e.suppressed.contains("Acts:1:2"));

  e.word_counts["grace"] = 3;
  e.verse_count = 10;
  set_related_translation(e, "KJV");
  EXPECT_EQ(e.verse_count, 10u) << "the same code keeps the counts";
  set_related_translation(e, "WEB");
  EXPECT_TRUE(e.word_counts.empty());
  EXPECT_EQ(e.verse_count, 0u);
}

// ---- the thread's statistics and gates -------------------------------------

TEST(RelatedPassStats, SummariesByWindowAndAfterSilence) {
  PassStats s;
  std::vector<std::optional<std::string>> lines;
  // The summary appears with the pass that starts 60 s after the window's first one, and counts
  // that pass too.
  for (int64_t at : {0, 20'000, 40'000, 60'000}) lines.push_back(note_related_pass(s, at, at + 10, 10));
  EXPECT_EQ(lines[0], std::nullopt);
  EXPECT_EQ(lines[2], std::nullopt);
  EXPECT_EQ(lines[3], "related verses: 4 searches over 60 s, 10 ms on average, slowest 10 ms");

  PassStats quiet;
  note_related_pass(quiet, 0, 100, 100);
  // The long silence closes the old window before the new pass is added, so the summary has only
  // the 100 ms pass, its length given as a full second. The new pass then opens the next window
  // alone.
  EXPECT_EQ(note_related_pass(quiet, 120'000, 120'040, 40),
            "related verses: 1 searches over 1 s, 100 ms on average, slowest 100 ms");
  EXPECT_EQ(quiet.count, 1u);
  EXPECT_EQ(quiet.total_ms, 40u);
}

TEST(RelatedPassStats, WarningGateAllowsOncePer30Seconds) {
  base::Mutex<WarningGate> gate{"gate"};
  EXPECT_TRUE(warning_gate_allows(gate, 0));
  EXPECT_FALSE(warning_gate_allows(gate, 10'000));
  EXPECT_FALSE(warning_gate_allows(gate, 29'999));
  // Refusals do not extend the wait: it runs from the call allowed at 0, otherwise the one at
  // 29,999 would bar 31,000.
  EXPECT_TRUE(warning_gate_allows(gate, 31'000));
}

// ---- a whole pass on the shipped Bible -------------------------------------

class RelatedPass : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bible::bible_db_path(std::filesystem::path(VANTORA_BINARY_DIR))) GTEST_SKIP() << "build bible_db first";
    **state_.resource_dir.lock() = std::filesystem::path(VANTORA_BINARY_DIR);
    related_runtime(state_).set_clock(clock_);
    related_runtime(state_).set_emit([this](const std::string& json) { sent_.push_back(json); });
  }
  // The copy is made while the temporary guard holds the lock, which is released at the end of the
  // statement.
  std::vector<RelatedVerse> list() { return (*lock_related_engine(state_))->verses; }

  state::AppState state_;
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(0, T0);
  std::vector<std::string> sent_;
};

TEST_F(RelatedPass, APhraseOfThePsalmFindsItAndExpires) {
  run_related_verses_pass(state_, "he leadeth me beside the still waters and restoreth my soul", true);
  auto verses = list();
  ASSERT_FALSE(verses.empty());
  EXPECT_EQ(verses[0].reference.raw, "Psalms 23:2");
  EXPECT_GE(verses[0].relevanceScore, 1.0);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].substr(0, 8), "[{\"id\":\"");
  EXPECT_GT((*lock_related_engine(state_))->verse_count, 30'000u);

  EXPECT_FALSE(expire_related_list(state_, T0 + 44'999));
  EXPECT_EQ(expire_related_list(state_, T0 + 45'000), "[]");
}

TEST_F(RelatedPass, PausesHoldBackProposalsUntilBothAreClear) {
  state_.related_paused_by_run.store(true);
  // Checks only that the command succeeded; the flag itself is read from the second call, through
  // the `*`.
  ASSERT_TRUE(related_verses_toggle(state_));
  EXPECT_EQ(*related_verses_toggle(state_), false) << "the operator's switch is back on";
  run_related_verses_pass(state_, "he leadeth me beside the still waters and restoreth my soul", true);
  EXPECT_TRUE(list().empty()) << "the run's pause still holds";
  state_.related_paused_by_run.store(false);
  // Another sentence, so that the rules against repeats cannot hold this pass back.
  run_related_verses_pass(state_, "surely goodness and mercy shall follow me all the days of my life", true);
  EXPECT_FALSE(list().empty());
}

TEST_F(RelatedPass, QuotedWordsCannotActAsOperators) {
  // The psalm's words among the index's own syntax: were any of it taken as
  // syntax, a search would be refused; the psalm is found all the same.
  run_related_verses_pass(
      state_, "he \"leadeth\" me beside* the (still) waters: and ^restoreth {my} soul - NEAR( OR NOT AND", true);
  for (const auto& l : recent_diag_lines())
    EXPECT_FALSE(l.msg.starts_with("the Bible index refused a related-verses search")) << l.msg;
  ASSERT_EQ(sent_.size(), 1u) << "the pass proposed nothing";
  const auto verses = list();
  ASSERT_FALSE(verses.empty());
  EXPECT_EQ(verses[0].reference.raw, "Psalms 23:2");
}

TEST_F(RelatedPass, TheThreadTakesQueuedTextsAndClearEmptiesTheList) {
  queue_related_text(state_, "he leadeth me beside the still waters and restoreth my soul", true);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The text counts as pending once it is queued, then as busy until its pass ends, so idle cannot
  // be seen too early. Real time limits the loop, since the test's own clock does not move.
  while (!related_idle(state_)) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the related-verses thread did not finish its pass in 60 s";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(list().empty());
  std::vector<std::string> cleared;
  ASSERT_TRUE(related_verses_clear(state_, [&](const std::string& j) { cleared.push_back(j); }));
  EXPECT_THAT(cleared, ElementsAre("[]"));
  EXPECT_TRUE(list().empty());
  EXPECT_EQ((*lock_related_engine(state_))->generation, 1u);
}

TEST(RelatedCommands, PoisonedEngineLockIsTheCommandsError) {
  state::AppState state;
  try {
    auto g = related_runtime(state).engine.lock();
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(related_verses_toggle(state).error().message, "related engine lock poisoned");
  EXPECT_EQ(related_verses_dismiss(state, {}, "id").error().message, "related engine lock poisoned");
  // Expiry has no error to return; a poisoned lock looks like an unchanged list.
  EXPECT_FALSE(expire_related_list(state, T0));
}

}  // namespace
}  // namespace vantora::related
