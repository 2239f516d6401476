// The sentence segmenter and the windowed recognizer's text rules: pure
// functions over texts and words, no engine.
#include "app/transcription/local/segmenter.h"

#include <gtest/gtest.h>

#include "app/transcription/local/stream.h"
#include "app/transcription/local/window.h"

namespace vantora::transcription_local {
namespace {

// The first field of a Piece is true for a settled sentence and false for text that may still
// change, so the tables below show what was cut and what stays open.
Piece fin(std::string t) { return {true, std::move(t)}; }
Piece interim(std::string t) { return {false, std::move(t)}; }

// Main and second text are read as one, yet the mark and the white space after it must both sit in
// the main text; the second may supply the words that follow. So "It ends here. " with "Next
// words" cuts, while "It ends here." with " And more" stays one interim. "Dr." and the lone letter
// in "says a." have enough words before them and still do not cut.
TEST(Segmenter, CutsSentencesOnlyWhereTheRulesAllow) {
  struct Case {
    std::string main, second;
    std::vector<Piece> pieces;
  } cases[] = {
      {"This is the first one. And this is the second", "",
       {fin("This is the first one."), interim("And this is the second")}},
      // The mark is the last character: never an end.
      {"It ends here.", "", {interim("It ends here.")}},
      {"It ends here.", " And more", {interim("It ends here. And more")}},
      // Whitespace after it, but nothing to say after it yet.
      {"It ends here. ", "", {interim("It ends here.")}},
      {"It ends here. ", "Next words", {fin("It ends here."), interim("Next words")}},
      // Fewer than three words before the mark.
      {"Yes sir. Come here now.", "", {interim("Yes sir. Come here now.")}},
      {"We heard from Dr. Smith about it.", "", {interim("We heard from Dr. Smith about it.")}},
      {"Chapter 3 verse 16 says a. b.", "", {interim("Chapter 3 verse 16 says a. b.")}},
      {"He asked were you there? I was.", "", {fin("He asked were you there?"), interim("I was.")}},
      // A closing quotation mark fused to the mark.
      {"He said \"go there now.\" Then left", "", {interim("He said \"go there now.\" Then left")}},
      {"Really is that so?! Yes", "", {fin("Really is that so?!"), interim("Yes")}},
      // A no-break space counts as whitespace.
      {"One two three.\u00a0Four", "", {fin("One two three."), interim("Four")}},
  };
  for (const auto& c : cases) {
    // A fresh state per case: a consumed offset or remembered interim from the case before would
    // change what is cut.
    SegmenterState s;
    EXPECT_EQ(split_sentences(s, c.main, c.second), c.pieces) << c.main;
  }
}

TEST(Segmenter, HandsAnInterimOutOnceAndStartsAgainWhenTheTextShrinks) {
  SegmenterState s;
  EXPECT_EQ(split_sentences(s, "", "in the beginning"), std::vector<Piece>{interim("in the beginning")});
  // The state remembers the last interim, so asking again with unchanged text gives no piece at
  // all.
  EXPECT_TRUE(split_sentences(s, "", "in the beginning").empty());
  EXPECT_EQ(split_sentences(s, "God made it all. And then", ""),
            (std::vector<Piece>{fin("God made it all."), interim("And then")}));
  // The offset is 16 bytes, just past the mark and before the space. "New text" below has 8 bytes,
  // so that offset cannot apply to it.
  EXPECT_EQ(s.consumed, std::string("God made it all.").size());
  // A shorter main text than what was consumed: cutting starts from 0.
  EXPECT_EQ(split_sentences(s, "New text", ""), std::vector<Piece>{interim("New text")});
  // An offset inside a multi-byte character is not trusted either.
  s.consumed = 1;
  // The letter é takes two bytes in UTF-8, so offset 1 falls on its second byte; cutting there
  // would yield broken text.
  EXPECT_EQ(split_sentences(s, "\u00e9t\u00e9 here", ""), std::vector<Piece>{interim("\u00e9t\u00e9 here")});
}

// Offsets count bytes, the leading space included: " It ends here." is 14 long. With 17 already
// consumed of " God made it all. And the rest", the remaining 13 bytes go up without their leading
// space and the offset ends at 30. A second text of white space alone does not hold the utterance
// back; real words do, and then the offset stays where it was.
TEST(Segmenter, AClosedUtteranceIsFinalOnceNothingUnsettledFollowsIt) {
  struct Case {
    size_t consumed;
    std::string main, second;
    std::optional<std::string> closed;
    size_t consumed_after;
  } cases[] = {
      {0, " It ends here.", "", "It ends here.", 14},
      {0, " It ends here.", " \u00a0", "It ends here.", 14},
      {0, " It ends here.", " And more", std::nullopt, 0},
      {17, " God made it all. And the rest", "", "And the rest", 30},
      {14, " It ends here.", "", std::nullopt, 14},
      {0, "", "", std::nullopt, 0},
      // An offset that no longer fits: from the start.
      {99, " Amen.", "", "Amen.", 6},
  };
  for (const auto& c : cases) {
    // The seeded interim differs from every expected text, and the result must come from the
    // offset and the texts alone.
    SegmenterState s{"old interim", c.consumed};
    EXPECT_EQ(take_closed_utterance(s, c.main, c.second), c.closed) << c.main << "|" << c.second;
    EXPECT_EQ(s.consumed, c.consumed_after) << c.main << "|" << c.second;
  }
  // What was cut as sentences stays cut; the rest goes up once.
  SegmenterState s;
  EXPECT_EQ(split_sentences(s, " One two three. Four five six.", ""),
            (std::vector<Piece>{fin("One two three."), interim("Four five six.")}));
  // This text already went out as an interim, and it must still come back as the final: the check
  // for repeated interims does not apply here.
  EXPECT_EQ(take_closed_utterance(s, " One two three. Four five six.", ""), "Four five six.");
  EXPECT_TRUE(split_sentences(s, " One two three. Four five six.", "").empty());
  // The main text still holds the same sentences, so the consumed offset alone keeps them from
  // going up twice.
  EXPECT_EQ(take_closed_utterance(s, " One two three. Four five six.", ""), std::nullopt);
}

// An offset into the main text is valid in the third only if the third begins with the main. At
// offset 4, "abc def ghi" gives "def ghi", but "xbc def ghi" is passed over and the main gives
// "def". With nothing consumed there is no offset to carry over, so any third text that is not
// blank wins.
TEST(Segmenter, FlushTakesTheThirdTextOnlyWhenItContinuesTheMain) {
  struct Case {
    size_t consumed;
    std::string main, third;
    std::optional<std::string> rest;
  } cases[] = {
      {4, "abc def", "abc def ghi", "def ghi"},
      {4, "abc def", "xbc def ghi", "def"},
      {0, "abc", "something else", "something else"},
      {0, "abc", "   ", "abc"},
      {7, "abc def", "", std::nullopt},
      {99, "abc def", "", "abc def"},
  };
  for (const auto& c : cases) {
    // Both fields start out used, so the checks below show that a flush resets the state even when
    // it returns nothing.
    SegmenterState s{"old interim", c.consumed};
    EXPECT_EQ(flush_segmenter(s, c.main, c.third), c.rest) << c.third;
    EXPECT_EQ(s.consumed, 0u);
    EXPECT_TRUE(s.last_interim.empty());
  }
}

// A mark pairs a sample count with a wall-clock time, at 16 samples per ms. Each end of a word
// uses the first mark at or after it, or the last mark if there is none: 900 ms is sample 14400,
// 1600 before the mark at 16000, so 5000 - 100 = 4900. With marks only 50 ms apart, the end at
// 1500 ms would come to 5050 - 500 = 4550, before the start, and is raised to 4900.
TEST(SpanLookup, StreamTimesGoOnTheWallClockFromTheNearestMark) {
  using Marks = std::vector<FeedMark>;
  struct Case {
    const char* what;
    Marks marks;
    LocalWord word;
    std::optional<LocalWord> want;
  } cases[] = {
      {"no marks", {}, {"a", 0, 10}, std::nullopt},
      {"each end its own mark", {{16000, 5000}, {32000, 6100}}, {"a", 900, 1500}, LocalWord{"a", 4900, 5600}},
      {"past the last mark", {{16000, 5000}, {32000, 6100}}, {"a", 2100, 2100}, LocalWord{"a", 6200, 6200}},
      {"on a mark exactly", {{16000, 5000}, {32000, 6100}}, {"a", 1000, 2000}, LocalWord{"a", 5000, 6100}},
      {"one mark serves all", {{16000, 5000}}, {"a", 0, 3000}, LocalWord{"a", 4000, 7000}},
      {"marks closer than their audio", {{16000, 5000}, {32000, 5050}}, {"a", 900, 1500}, LocalWord{"a", 4900, 4900}},
      {"zero length stays zero", {{16000, 5000}, {32000, 6100}}, {"a", 1200, 1200}, LocalWord{"a", 5300, 5300}},
  };
  for (const auto& c : cases) EXPECT_EQ(lookup_word_span(c.marks, c.word), c.want) << c.what;
  // Differences that are not whole milliseconds round toward zero both ways.
  const LocalWord at_one_second{"a", 1000, 1000};
  // 17 samples are 1 whole ms and 15 are none, on either side of the mark. Rounding down a signed
  // difference would instead move a word 15 samples before the mark by a full millisecond.
  EXPECT_EQ(lookup_word_span(Marks{{16017, 5000}}, at_one_second)->start_ms, 4999);  // 17 samples before
  EXPECT_EQ(lookup_word_span(Marks{{15983, 5000}}, at_one_second)->start_ms, 5001);  // 17 after the last
  EXPECT_EQ(lookup_word_span(Marks{{16015, 5000}}, at_one_second)->start_ms, 5000);
  EXPECT_EQ(lookup_word_span(Marks{{15985, 5000}}, at_one_second)->start_ms, 5000);
}

// The word list holds the whole run and the cursor marks the next word not yet claimed. "john"
// ends at 400 ms, 600 ms before the first mark's 1 s, so 9000 - 600 = 8400; "sixteen" ends at 1600
// ms and is timed from the second mark, 10000 - 400 = 9600.
TEST(Segmenter, FinalWordsAreTimedThroughTheTimelineAndTheCursorMovesEitherWay) {
  AudioTimeline t;
  // Two feeds of 1 s each; the second ended at Unix 10,000 ms.
  t.entries = {{16000, 9000}, {32000, 10000}};

  std::vector<LocalWord> words = {{"john", 0, 400}, {"three", 500, 900}, {"sixteen", 1000, 1600}, {"amen", 1700, 1900}};
  auto timed = words_for_piece(t, words, "john three sixteen");
  ASSERT_EQ(timed.size(), 3u);
  EXPECT_EQ(timed[0], (transcription::TimedWord{"john", 8000, 8400}));
  EXPECT_EQ(timed[2], (transcription::TimedWord{"sixteen", 9000, 9600}));
  EXPECT_EQ(t.word_cursor, 3u);
  // Words that do not line up give none, but the cursor still moves.
  EXPECT_TRUE(words_for_piece(t, words, "hallelujah").empty());
  // The cursor moves by the piece's one word although "hallelujah" is not "amen"; standing still
  // would leave each later piece compared with the wrong words.
  EXPECT_EQ(t.word_cursor, 4u);
  EXPECT_EQ(words_match_at(words, 0, "").count, 0u);
  // One word is left from index 3 and two are asked for, so there is no match and no read past the
  // end.
  EXPECT_FALSE(words_match_at(words, 3, "amen amen").run);
}

// White space at either end of a token is a word boundary; a token without it joins the word
// before. The joined word keeps the first token's start.
TEST(StreamAdapter, TokensJoinIntoWordsAtWhiteSpace) {
  std::vector<TimedWord> tokens = {{" Gen", 0, 100}, {"esis", 100, 300}, {" 1", 400, 500}};
  EXPECT_EQ(tokens_to_words(tokens), (std::vector<LocalWord>{{"Genesis", 0, 300}, {"1", 400, 500}}));
  // The last token ends at 90, before its own start of 200. The word keeps the latest end seen,
  // 200, so time does not run backwards.
  std::vector<TimedWord> trailing = {{"John ", 0, 100}, {"3", 150, 200}, {":16", 200, 90}};
  EXPECT_EQ(tokens_to_words(trailing), (std::vector<LocalWord>{{"John", 0, 100}, {"3:16", 150, 200}}));
}

TEST(StreamAdapter, LatencySettingsAndPresets) {
  struct Case {
    std::string text;
    LocalSttLatency latency;
  } cases[] = {{"accurate", LocalSttLatency::Accurate}, {"steady", LocalSttLatency::Steady},
               {"fast", LocalSttLatency::Fast},         {"balanced", LocalSttLatency::Balanced},
               {"Fast", LocalSttLatency::Balanced},     {" steady", LocalSttLatency::Balanced},
               {"", LocalSttLatency::Balanced}};
  // The match is exact, in case and spacing, and anything else falls back to Balanced, so a
  // damaged setting still gives a working run.
  for (const auto& c : cases) EXPECT_EQ(latency_from_setting(c.text), c.latency) << c.text;
  EXPECT_EQ(latency_preset_row(LocalSttLatency::Accurate).kind, -1);
  EXPECT_EQ(latency_preset_row(LocalSttLatency::Balanced).step_ms, 560);
  EXPECT_EQ(latency_preset_row(LocalSttLatency::Steady).step_ms, 1040);
  EXPECT_EQ(latency_preset_row(LocalSttLatency::Steady).third_ms, 560);
  EXPECT_EQ(latency_preset_row(LocalSttLatency::Fast).third_ms, 320);

  LocalRunOptions o;
  o.latency = static_cast<uint8_t>(LocalSttLatency::Balanced);
  // The step works once, from Balanced to Steady, and its false answer tells the caller that
  // nothing changed. Accurate is left alone.
  EXPECT_TRUE(take_larger_step(o));
  EXPECT_EQ(o.latency.load(), static_cast<uint8_t>(LocalSttLatency::Steady));
  EXPECT_FALSE(take_larger_step(o));
  o.latency = static_cast<uint8_t>(LocalSttLatency::Accurate);
  EXPECT_FALSE(take_larger_step(o));

  // The limit itself is still accepted; one sample more is refused.
  EXPECT_TRUE(check_feed_count(MAX_FEED_SAMPLES));
  EXPECT_FALSE(check_feed_count(MAX_FEED_SAMPLES + 1));
  // A byte that cannot be UTF-8 becomes the replacement character U+FFFD, and the text around it
  // is kept.
  EXPECT_EQ(valid_utf8("ok \xff end"), "ok \xEF\xBF\xBD end");
}

// A number word turns into digits when a token such as ":16" follows it, so "three", ":16" reads
// "3:16". "John3" is split because several letters stand before the digit. Punctuation joins the
// word before it, and blank words leave no double space.
TEST(WindowText, CleanUpsForSpokenReferences) {
  auto words = [](std::vector<std::string> texts) {
    std::vector<LocalWord> out;
    for (auto& t : texts) out.push_back({t, 0, 0});
    return out;
  };
  struct Case {
    std::vector<std::string> words;
    std::string text;
  } cases[] = {
      {{"John3", "three", ":16"}, "John 3 3:16"},
      {{"amen", "."}, "amen."},
      {{"verses", "16", ",", "17"}, "verses 16, 17"},
      {{"Romans", "Twelve", ":1"}, "Romans 12:1"},
      {{" ", "grace", "", "  "}, "grace"},
      {{"a3"}, "a3"},  // one letter before the digit stays
  };
  for (const auto& c : cases) EXPECT_EQ(window_words_text(words(c.words)), c.text);
}

// Case and the punctuation around a word do not matter, and ordinals count too.
TEST(WindowText, NumberWords) {
  for (const char* w : {"three", "Sixteen,", "16", "3:16", "twenty-one", "(first)", "Hundred."}) {
    EXPECT_TRUE(is_number_word(w)) << w;
  }
  // Every part between hyphens must itself be a number: "twenty--one" has an empty part and
  // "one-hundred-apples" a part that is no number.
  for (const char* w : {"Genesis", "twenty--one", "one-hundred-apples", "", "...", "threes", "and"}) EXPECT_FALSE(is_number_word(w)) << w;
}

}  // namespace
}  // namespace vantora::transcription_local
