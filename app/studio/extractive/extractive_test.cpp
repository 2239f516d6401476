/*
 * Checks the summariser from its parts up to whole posts: splitting and tokenising first, then the
 * scores, references, hashtags and attribution, and last the four posts, compared for the most
 * part as exact strings. The functions under test are pure, so each test builds its own input and
 * the order of tests does not matter. Whole-post expectations depend on the splitter, the scores
 * and the layout together, so a change in a small rule can show up in several tests at once.
 */
#include "app/studio/extractive/extractive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/records/json.h"
#include "app/scripture/unicode_text.h"

namespace vantora::studio {
namespace {

using ::testing::ElementsAre;

// n sentences that differ in one rare word each, "Sentence number k word wK."
std::string numbered_text(int n, std::string_view sep = " ") {
  // For i = 1 this gives "Line number alpha carries token wba." The last word is spelled with
  // letters because the tokeniser drops digits: "w1" and "w2" would both become "w" and no longer
  // be rare. The pair (i % 26, i / 26) stays unique and within a-z for i up to 675.
  std::string out;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) out += sep;
    out += "Line number " + std::string(i % 2 ? "alpha" : "beta") + " carries token w" + std::string(1, char('a' + i % 26)) +
           std::string(1, char('a' + i / 26)) + ".";
  }
  return out;
}

// An end mark cuts even without a space after it, which is why "3.16" falls into two sentences,
// while a run such as "?!" or "..." stays with the sentence it closes. "Ok." is dropped and "Yes."
// kept, so the shortest piece that survives here has four characters, mark included. A line break
// alone does not cut.
TEST(SummarySentences, SplitsOnlyAtEndMarksAndDropsShortPieces) {
  struct Case {
    std::string text;
    std::vector<std::string> sentences;
  };
  const Case cases[] = {
      {"", {}},
      {"Ok. Yes.", {"Yes."}},
      {"Really?! Truly.", {"Really?!", "Truly."}},
      {"John 3.16 says love", {"John 3.", "16 says love"}},
      {"no end mark here\nacross lines", {"no end mark here\nacross lines"}},
      {"   \t  ", {}},
      {"  Grace wins...   next one", {"Grace wins...", "next one"}},
      {"\u3000Wide space trimmed.\u3000", {"Wide space trimmed."}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_summary_sentences(c.text), c.sentences) << c.text;
}

// Speech heard without punctuation: the posts are sentences of the sermon,
// not its whole transcript again.
TEST(SummarySentences, AStretchWithoutEndMarksIsCutToSentenceLengths) {
  // Twelve rounds of ten words plus "amen" make 121 words. Seven sentences average a little over
  // 17 words, inside the 15 to 20 checked below, so the cut has to spread the words evenly and not
  // leave a short last piece.
  std::string heard;
  for (int i = 0; i < 12; ++i) heard += "grace is the gift of god that we never earn ";
  heard += "amen";
  const auto sentences = split_summary_sentences(heard);
  ASSERT_EQ(sentences.size(), 7u);
  std::string again;
  for (const auto& s : sentences) {
    const size_t words = scripture::split_unicode_space(s).size();
    EXPECT_TRUE(words >= 15 && words <= 20) << s;
    again += s + " ";
  }
  // Joining the pieces with single spaces must rebuild the input exactly; the extra space matches
  // the one the loop adds after the last piece.
  EXPECT_EQ(again, heard + " ") << "words were lost or moved";
  // Forty words still make one sentence.
  std::string forty;
  for (int i = 0; i < 4; ++i) forty += "one two three four five six seven eight nine ten ";
  EXPECT_EQ(split_summary_sentences(forty).size(), 1u);
  const auto posts = summarize_extractive(heard, {}, {});
  for (const auto& p : posts) EXPECT_LT(p.content.size(), heard.size()) << p.id << ": " << p.content;
}

TEST(SummaryWords, AsciiLettersAndStraightApostropheOnly) {
  // The curly apostrophe and the é are not in a-z, so each ends a run: "don’t" gives "don" and
  // "t", "café" gives "caf". A digit is skipped the same way, leaving "rd" from "3rd".
  EXPECT_THAT(tokenize_words("Don't don\u2019t café 3rd MIGHTY-Oak"),
              ElementsAre("don't", "don", "t", "caf", "rd", "mighty", "oak"));
  EXPECT_THAT(tokenize_words("Don't stop\u20143 days"), ElementsAre("don't", "stop", "days"));
  // Full lower-casing turns the Kelvin sign into a plain k.
  EXPECT_THAT(tokenize_words("\u212Aing"), ElementsAre("king"));
}

// "grace" is in both sentences and weighs ln(2/2) = 0, so only "free" and "abounds" score, ln 2
// each. The divisor is the full word count, 3 and 2, with the stop word "is" included.
TEST(WordWeightScore, FollowsTheWorkedExampleAndItsEdges) {
  auto s = word_frequencies({"grace is free", "grace abounds"});
  ASSERT_EQ(s.size(), 2u);
  EXPECT_NEAR(s[0], std::log(2.0) / 3, 1e-12);
  EXPECT_NEAR(s[1], std::log(2.0) / 2, 1e-12);

  EXPECT_TRUE(word_frequencies({}).empty());
  EXPECT_THAT(word_frequencies({"grace and peace"}), ElementsAre(0.0)) << "one sentence: every word is in all";
  auto edges = word_frequencies({"123 !!!", "the and of", "mercy mercy mercy"});
  EXPECT_EQ(edges[0], 0.0);
  EXPECT_EQ(edges[1], 0.0);
  // The weight is ln 3 because the sentence total counts all three sentences, even the one that
  // has no words and the one made only of stop words.
  EXPECT_NEAR(edges[2], 3 * std::log(3.0) / 3, 1e-12) << "a repeat adds its weight once per occurrence";

  auto plain = word_frequencies({"grace abounds", "love"});
  auto padded = word_frequencies({"grace abounds and the", "love"});
  // Both sentences sum to 2 × ln 2; the first divides by 2 words, the padded one by 4, so its
  // score is half.
  EXPECT_LT(padded[0], plain[0]) << "stop words count in n only";
}

TEST(WordWeightScore, ScoringPassTakesItsTablesAsGiven) {
  EXPECT_EQ(summary_stop_words().size(), 102u);
  // A missing count reads as 1; an empty stop-word set leaves every word in.
  std::vector<std::vector<std::string>> lists{{"the", "ark"}};
  // Both words count as found in one sentence: (ln 4 + ln 4) / 2. On the next line "the" is left
  // out of the sum but still divides, which gives ln(4/2) / 2.
  EXPECT_NEAR(sentence_tfidf_scores(lists, {}, {}, 4.0)[0], 2 * std::log(4.0) / 2, 1e-12);
  EXPECT_NEAR(sentence_tfidf_scores(lists, summary_stop_words(), {{"ark", 2.0}}, 4.0)[0], std::log(2.0) / 2, 1e-12);
}

// Index 0 is also the answer for an empty list, so a caller has to check for emptiness before
// using the result as an index.
TEST(BestSentence, EarlierWinsTiesAndEmptyIsZero) {
  EXPECT_EQ(best_sentence_index({}), 0u);
  EXPECT_EQ(best_sentence_index({"same words here", "same words here"}), 0u);
  EXPECT_EQ(best_sentence_index({"plain words here", "grace and mercy"}), 1u);
  // Two of the four words are key terms: the comparison ignores case and punctuation, and a repeat
  // counts again. Text without words scores 0 instead of dividing by zero.
  EXPECT_DOUBLE_EQ(sentence_key_term_score("Grace, grace and rain"), 0.5);
  EXPECT_EQ(sentence_key_term_score("42 !"), 0.0);
}

TEST(References, HashtagsAndAttribution) {
  PostVerse j316{"John", 3, 16, std::nullopt, "KJV"};
  PostVerse range{"John", 3, 16, 18, "KJV"};
  EXPECT_EQ(format_reference(j316), "John 3:16");
  EXPECT_EQ(format_reference_with_translation(range), "John 3:16-18 (KJV)");

  std::vector<PostVerse> verses{j316, {"John", 3, 17, {}, "KJV"}, {"1 John", 4, 8, {}, "KJV"},
                                {"Song of Solomon", 2, 4, {}, "KJV"}, {"Psalm", 23, 1, {}, "KJV"},
                                {"Psalms", 23, 2, {}, "KJV"}};
  // Given tags come first, then the books with their spaces removed. Duplicates are found after
  // the "#" is added, so "faith" and "#faith" merge, while the comparison stays case-sensitive and
  // keeps "#Faith". An empty tag still yields a bare "#". The two John verses give one tag;
  // "Psalm" and "Psalms" stay apart.
  EXPECT_THAT(build_hashtags({"faith", "#Faith", "#faith", ""}, verses),
              ElementsAre("#faith", "#Faith", "#", "#John", "#1John", "#SongofSolomon", "#Psalm", "#Psalms"));

  EXPECT_EQ(build_attribution({}), "");
  EXPECT_EQ(build_attribution({{}, "Pastor Ann", std::nullopt, "Sunday, March 3, 2024"}),
            "🎤 Pastor Ann\n📅 Sunday, March 3, 2024");
  // Only an absent value leaves its line out; an empty string is present and still prints its
  // symbol.
  EXPECT_EQ(build_attribution({{}, "", "", ""}), "🎤 \n📍 \n📅 ");
}

TEST(Summarize, EmptyTextGivesFourFixedShells) {
  auto posts = summarize_extractive("", {}, {});
  ASSERT_EQ(posts.size(), 4u);
  // The heading, body, references and closing block are joined by blank lines even when empty:
  // three gaps of two newlines make six. The quote post has no heading, so it has two gaps and
  // four newlines.
  EXPECT_EQ(posts[0].content, "🔑 Today's Key Points:" + std::string(6, '\n'));
  EXPECT_EQ(posts[1].content, "✨ \"\"" + std::string(4, '\n'));
  EXPECT_EQ(posts[2].content, "📝 Sermon Thread:" + std::string(6, '\n'));
  EXPECT_EQ(posts[3].content, "📋 Sermon Summary:" + std::string(6, '\n'));
  const char* ids[] = {"key-takeaways", "quote-highlight", "thread-carousel", "full-summary"};
  const char* titles[] = {"Key Takeaways", "Quote Highlight", "Thread / Carousel", "Full Summary"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(posts[i].id, ids[i]);
    EXPECT_EQ(posts[i].style, ids[i]);
    EXPECT_EQ(posts[i].title, titles[i]);
    EXPECT_TRUE(posts[i].scriptures.empty() && posts[i].hashtags.empty() && posts[i].attribution.empty());
  }
  // The keys follow the order in which TextPost declares its fields, so reordering the struct
  // changes this text.
  EXPECT_EQ(records::to_json(posts[3]),
            "{\"id\":\"full-summary\",\"style\":\"full-summary\",\"title\":\"Full Summary\",\"content\":"
            "\"📋 Sermon Summary:\\n\\n\\n\\n\\n\\n\",\"scriptures\":[],\"hashtags\":[],\"attribution\":\"\"}");
}

TEST(Summarize, TwoSentencesWholePosts) {
  const std::string text = "God is love. The rain falls on the field today.";
  PostContext ctx{{"SundaySermon"}, "Pastor Ann", "Grace Chapel", std::nullopt};
  std::vector<PostVerse> verses{{"1 John", 4, 8, {}, "KJV"}, {"John", 3, 16, 18, "KJV"}, {"John", 3, 17, {}, "KJV"},
                                {"Romans", 8, 28, {}, "KJV"}};
  // Four verses are given to show the limits: the takeaways and the thread print three references,
  // the quote prints two with their translation, and the full summary prints all four. The text is
  // a single paragraph, so the full summary has just one sentence.
  auto posts = summarize_extractive(text, verses, ctx);
  const std::string tail = "🎤 Pastor Ann\n📍 Grace Chapel\n\n#SundaySermon #1John #John #Romans";
  EXPECT_EQ(posts[0].content,
            "🔑 Today's Key Points:\n\n• God is love.\n• The rain falls on the field today.\n\n"
            "📖 1 John 4:8 | John 3:16-18 | John 3:17\n\n" + tail);
  // 3 × 2/3 key terms beats the 9-word sentence's length bonus.
  EXPECT_EQ(posts[1].content, "✨ \"God is love.\"\n\n📖 1 John 4:8 (KJV) | John 3:16-18 (KJV)\n\n" + tail);
  EXPECT_EQ(posts[2].content,
            "📝 Sermon Thread:\n\n1/2. God is love.\n\n2/2. The rain falls on the field today.\n\n"
            "📖 1 John 4:8 | John 3:16-18 | John 3:17\n\n" + tail);
  EXPECT_EQ(posts[3].content, "📋 Sermon Summary:\n\nGod is love.\n\n"
                              "📖 1 John 4:8 | John 3:16-18 | John 3:17 | Romans 8:28\n\n" + tail);
  EXPECT_THAT(posts[3].scriptures, ElementsAre("1 John 4:8", "John 3:16-18", "John 3:17", "Romans 8:28"));
}

TEST(Summarize, TakeawaysKeepFiveInRankOrderAndTiesInTextOrder) {
  auto posts = summarize_extractive(numbered_text(7), {}, {});
  // All seven tie on key terms (none) and nearly on TF-IDF; equal ranks keep text order.
  const std::string& c = posts[0].content;
  // Two newlines after the heading, four between five bullets, then two before and two after the
  // empty references: ten in all. Seven bullets would give twelve.
  EXPECT_EQ(std::count(c.begin(), c.end(), '\n'), 2 + 4 + 2 + 2) << "five bullets: " << c;
  auto tied = summarize_extractive("Same words here. Same words here. Same words here.", {}, {});
  EXPECT_EQ(tied[0].content, "🔑 Today's Key Points:\n\n• Same words here.\n• Same words here.\n• Same words here.\n\n\n\n");
  // The better sentence comes second in the text but first in the post: bullets follow rank, not
  // reading order.
  auto ranked = summarize_extractive("Plain words here. Jesus brings peace.", {}, {});
  EXPECT_EQ(ranked[0].content, "🔑 Today's Key Points:\n\n• Jesus brings peace.\n• Plain words here.\n\n\n\n");
}

TEST(Summarize, QuotePrefersLengthOverQuotationMarks) {
  auto posts = summarize_extractive(
      "He said \u201Crise\u201D. This sentence has exactly eight words in it now.", {}, {});
  EXPECT_EQ(posts[1].content, "✨ \"This sentence has exactly eight words in it now.\"\n\n\n\n");
}

// The number of parts grows with the text, but seven sentences still give three. Every head must
// carry the same total, so the total has to be known before the first part is written.
TEST(Summarize, CarouselPartsFollowTheSentenceCount) {
  struct Case {
    int sentences;
    std::vector<std::string> heads;  // each post's "j/m." head
  };
  const Case cases[] = {
      {7, {"1/3.", "2/3.", "3/3."}},
      {31, {"1/4.", "2/4.", "3/4.", "4/4."}},
      {45, {"1/5.", "2/5.", "3/5.", "4/5.", "5/5."}},
  };
  for (const Case& c : cases) {
    auto posts = summarize_extractive(numbered_text(c.sentences), {}, {});
    const std::string& content = posts[2].content;
    size_t found = 0;
    for (const auto& head : c.heads) found += content.find("\n\n" + head + " Line number") != std::string::npos;
    EXPECT_EQ(found, c.heads.size()) << content;
    // The first number past the total must not appear as a head. This search works because the
    // generated sentences contain no digits and no verses are passed.
    EXPECT_EQ(content.find(std::to_string(c.heads.size() + 1) + "/"), std::string::npos) << content;
  }
  // 31 sentences: parts of 8, 8, 8, 7; each pick lies inside its part.
  auto sentences = split_summary_sentences(numbered_text(31));
  auto posts = summarize_extractive(numbered_text(31), {}, {});
  const std::string& content = posts[2].content;
  std::vector<size_t> picked;
  // The ". " in front matches the end of a part's head, such as "1/4. ". Every sentence is unique,
  // so each hit is a real pick, and the indices are collected in rising order.
  for (size_t i = 0; i < sentences.size(); ++i)
    if (content.find(". " + sentences[i]) != std::string::npos) picked.push_back(i);
  ASSERT_EQ(picked.size(), 4u) << content;
  EXPECT_LT(picked[0], 8u);
  EXPECT_TRUE(picked[1] >= 8 && picked[1] < 16);
  EXPECT_TRUE(picked[2] >= 16 && picked[2] < 24);
  EXPECT_GE(picked[3], 24u);
}

TEST(Summarize, FullSummaryTakesOneSentencePerParagraphUpToEight) {
  std::string text;
  // "Grace." consists of a key term alone and so beats the opening sentence of its paragraph. Ten
  // paragraphs are built to show that output stops at eight, and equal picks from different
  // paragraphs are not merged.
  for (int p = 0; p < 10; ++p) text += (p ? "\n\n" : "") + std::string("Paragraph ") + char('A' + p) + " opens. Grace.";
  auto posts = summarize_extractive(text, {}, {});
  EXPECT_EQ(posts[3].content,
            "📋 Sermon Summary:\n\nGrace. Grace. Grace. Grace. Grace. Grace. Grace. Grace.\n\n\n\n");
  // CR LF CR LF is not a paragraph break: one paragraph, one sentence.
  auto crlf = summarize_extractive("First part here.\r\n\r\nSecond part, with grace.", {}, {});
  EXPECT_EQ(crlf[3].content, "📋 Sermon Summary:\n\nSecond part, with grace.\n\n\n\n");
  auto lf = summarize_extractive("First part here.\n\nSecond part, with grace.", {}, {});
  EXPECT_EQ(lf[3].content, "📋 Sermon Summary:\n\nFirst part here. Second part, with grace.\n\n\n\n");
}

TEST(Ranking, StableAndNanNeverWins) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Every comparison with NaN is false, so a plain "greater than" would not be a valid ordering
  // for a sort. NaN therefore needs a place of its own, last, with ties in index order there too:
  // 1 before 4.
  EXPECT_THAT(order_by_rank({1.0, nan, 2.0, 1.0, nan, 2.0}), ElementsAre(2, 5, 0, 3, 1, 4));
  // A search that simply started from the first value would stay on the NaN at index 0, since
  // nothing compares greater than it. Even a hugely negative number must win.
  EXPECT_EQ(best_value_index({nan, -1e300, nan}), 1u);
  EXPECT_EQ(best_value_index({nan, nan}), 0u);
  EXPECT_EQ(best_value_index({0.5, 0.5}), 0u);
  EXPECT_EQ(best_value_index({}), 0u);
}

}  // namespace
}  // namespace vantora::studio
