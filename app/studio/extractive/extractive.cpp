/*
 * Makes four social posts out of a text by scoring its own sentences and quoting the best, so no
 * wording is invented. summarize_extractive builds the hashtags and attribution once, splits the
 * text once and hands the same sentences to the first three builders; full_summary takes the raw
 * text, because it needs the paragraph breaks. Scores mix how rare a sentence's words are with its
 * share of key terms. Ranked indexes come from order_by_rank or best_value_index, and both let the
 * earlier sentence win a tie.
 */
#include "app/studio/extractive/extractive.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "app/scripture/unicode_text.h"
#include "app/shell/text.h"

namespace vantora::studio {

using records::field;

VANTORA_RECORD(TextPost) {
  static const records::RecordDesc<TextPost> d(
      "TextPost", {
                      field<&TextPost::id>("id"),
                      field<&TextPost::style>("style"),
                      field<&TextPost::title>("title"),
                      field<&TextPost::content>("content"),
                      field<&TextPost::scriptures>("scriptures"),
                      field<&TextPost::hashtags>("hashtags"),
                      field<&TextPost::attribution>("attribution"),
                  });
  return d;
}

// Entries must be lower case, because they are matched against the output of tokenize_words. The
// set is built on first use and lives until the program ends, so the reference may be kept.
const WordSet& summary_stop_words() {
  static const WordSet words{
      "the",     "a",     "an",    "and",   "or",    "but",   "in",      "on",      "at",    "to",    "for",
      "of",      "with",  "by",    "from",  "is",    "was",   "are",     "were",    "be",    "been",  "being",
      "have",    "has",   "had",   "do",    "does",  "did",   "will",    "would",   "could", "should", "may",
      "might",   "shall", "can",   "it",    "its",   "this",  "that",    "these",   "those", "i",     "me",
      "my",      "we",    "us",    "our",   "you",   "your",  "he",      "him",     "his",   "she",   "her",
      "they",    "them",  "their", "what",  "which", "who",   "whom",    "when",    "where", "how",   "not",
      "no",      "so",    "if",    "then",  "than",  "very",  "just",    "also",    "as",    "about", "up",
      "out",     "into",  "over",  "after", "before", "between", "through", "all",   "each",  "every", "both",
      "few",     "more",  "most",  "other", "some",  "such",  "only",    "own",     "same",  "too",   "because",
      "while",   "here",  "there"};
  return words;
}

// Matching is by whole word: "blessing" scores, "blessings" and "god's" do not. New entries must
// be lower case and free of spaces, or no token can equal them.
const WordSet& summary_key_terms() {
  static const WordSet words{"god",      "jesus",     "christ",  "lord",       "holy",      "spirit",  "faith",
                             "grace",    "love",      "hope",    "truth",      "salvation", "eternal", "kingdom",
                             "glory",    "power",     "mercy",   "blessing",   "redemption", "forgiveness",
                             "righteous", "covenant", "promise", "worship",    "prayer",    "amen",    "hallelujah",
                             "never",    "always",    "must",    "therefore",  "remember",  "important",
                             "purpose",  "destiny",   "transform", "victory",  "freedom",   "peace"};
  return words;
}

namespace {

// Only these three marks end a sentence. A line break or the single ellipsis character does not.
bool ends_sentence(char32_t c) { return c == U'.' || c == U'!' || c == U'?'; }

}  // namespace

// Answers indexes, highest rank first, and leaves the ranks untouched: {1, 3, 3} gives 1, 2, 0.
// The stable sort keeps equal ranks in text order.
std::vector<size_t> order_by_rank(const std::vector<double>& ranks) {
  std::vector<size_t> order(ranks.size());
  std::iota(order.begin(), order.end(), 0);
  // NaN compares false with everything, which would break the strict ordering std::stable_sort
  // requires, so it is ranked as minus infinity and lands at the end.
  auto key = [&](size_t i) { return std::isnan(ranks[i]) ? -std::numeric_limits<double>::infinity() : ranks[i]; };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) > key(b); });
  return order;
}

// The strict comparison keeps the first of equal values: {NaN, 2, 2} gives 1. An empty list gives
// 0 as well, so callers must make sure there is an element before they index with the answer.
size_t best_value_index(const std::vector<double>& values) {
  double best = std::numeric_limits<double>::lowest();
  size_t index = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] > best) {  // false for NaN
      best = values[i];
      index = i;
    }
  }
  return index;
}

namespace {

// Takes the first verses in the order given, without ranking them or dropping duplicates.
std::vector<std::string> references(const std::vector<PostVerse>& verses, size_t limit, bool with_translation) {
  std::vector<std::string> out;
  for (size_t i = 0; i < verses.size() && i < limit; ++i)
    out.push_back(with_translation ? format_reference_with_translation(verses[i]) : format_reference(verses[i]));
  return out;
}

// The parts that are the same in all four posts, filled once by summarize_extractive. hashtag_line
// is the joined form of hashtags, so it has to be made after them.
struct Common {
  std::vector<std::string> hashtags;
  std::string hashtag_line;
  std::string attribution;
};

// The id also serves as the style, so the two are equal in each post made here.
TextPost make_post(const char* id, const char* title, std::string content, std::vector<std::string> scriptures,
                   const Common& common) {
  return TextPost{id, id, title, std::move(content), std::move(scriptures), common.hashtags, common.attribution};
}

// The reference line and the tail the last three posts share: the line, then
// the attribution, then the hashtags.
std::string tail_after(const std::vector<std::string>& scriptures, const Common& c) {
  // Without references the whole block goes, blank line included, so the text does not open with a
  // bare book sign.
  std::string out;
  if (!scriptures.empty()) out += "📖 " + join(scriptures, " | ") + "\n\n";
  return out + c.attribution + "\n\n" + c.hashtag_line;
}

// Lists up to five sentences, best first, so the bullets need not follow the order of the text.
TextPost key_takeaways(const std::vector<std::string>& sentences, const std::vector<PostVerse>& verses,
                       const Common& c) {
  const std::vector<double> scores = word_frequencies(sentences);
  std::vector<double> ranks(sentences.size());
  // The key term share lies between 0 and 1, so it adds at most 2. "God is very good" has one key
  // term in four words and gains 2 × 0.25 = 0.5.
  for (size_t i = 0; i < sentences.size(); ++i) ranks[i] = scores[i] + 2 * sentence_key_term_score(sentences[i]);
  std::vector<std::string> bullets;
  for (size_t i : order_by_rank(ranks)) {
    if (bullets.size() == 5) break;
    bullets.push_back("• " + sentences[i]);
  }
  auto scriptures = references(verses, 3, false);
  std::string content = "🔑 Today's Key Points:\n\n" + join(bullets, "\n");
  if (!scriptures.empty()) content += "\n\n📖 " + join(scriptures, " | ");
  content += "\n\n" + c.attribution + "\n\n" + c.hashtag_line;
  // content already holds its copy of the references, which is why the list can be moved away only
  // now.
  return make_post("key-takeaways", "Key Takeaways", std::move(content), std::move(scriptures), c);
}

// Looks for the straight mark and both curly ones. Single quotes do not count, as they double as
// apostrophes.
bool has_double_quote(std::string_view s) {
  return s.find('"') != std::string_view::npos || s.find("\u201C") != std::string_view::npos ||
         s.find("\u201D") != std::string_view::npos;
}

// Picks one sentence by key terms, length and quotation marks; word rarity plays no part. With two
// key terms each and no quotes, ten words score 3 × 0.2 + 1 = 1.6 and four words 3 × 0.5 = 1.5, so
// the sentence of quotable length wins.
TextPost quote_highlight(const std::vector<std::string>& sentences, const std::vector<PostVerse>& verses,
                         const Common& c) {
  std::vector<double> ranks(sentences.size());
  for (size_t i = 0; i < sentences.size(); ++i) {
    // Counts stretches between white space, so a number is a piece here although tokenize_words
    // ignores it.
    const size_t pieces = scripture::split_unicode_space(sentences[i]).size();
    ranks[i] = 3 * sentence_key_term_score(sentences[i]) + (pieces >= 8 && pieces <= 30 ? 1.0 : 0.0) +
               (has_double_quote(sentences[i]) ? 0.5 : 0.0);
  }
  // The check comes first because front() on an empty order is undefined. A text without sentences
  // gives an empty quote.
  std::string quote = sentences.empty() ? std::string() : sentences[order_by_rank(ranks).front()];
  auto scriptures = references(verses, 2, true);
  std::string content = "✨ \"" + quote + "\"\n\n" + tail_after(scriptures, c);
  return make_post("quote-highlight", "Quote Highlight", std::move(content), std::move(scriptures), c);
}

// Cuts the sentences into consecutive runs and takes the best of each, so the thread keeps the
// order of the text.
TextPost thread_carousel(const std::vector<std::string>& sentences, const std::vector<PostVerse>& verses,
                         const Common& c) {
  const size_t n = sentences.size();
  // One part for every ten sentences, rounded up and held between 3 and 5. With 34 sentences that
  // is 4 parts of size 9, the last run holding the remaining 7.
  const size_t parts = std::clamp<size_t>((n + 9) / 10, 3, 5);
  const size_t size = std::max<size_t>(1, (n + parts - 1) / parts);
  std::vector<std::string> picks;
  for (size_t j = 0; j < parts; ++j) {
    const size_t start = j * size;
    // Rounding the size up can use up the sentences early: 4 sentences in 3 parts have size 2, and
    // the third run would start at 4. Stopping here also keeps each part non-empty, which the
    // indexing below relies on.
    if (start >= n) break;
    const size_t end = std::min((j + 1) * size, n);
    std::vector<std::string> part(sentences.begin() + start, sentences.begin() + end);
    // Rarity is measured within this part alone, so a word common elsewhere in the text can still
    // count as rare here.
    picks.push_back(part[best_sentence_index(part)]);
  }
  std::vector<std::string> posts;
  // Numbered in a second pass, since the total is known only once the picks are done; the example
  // of 4 sentences gives "1/2" and "2/2".
  for (size_t j = 0; j < picks.size(); ++j)
    posts.push_back(std::to_string(j + 1) + "/" + std::to_string(picks.size()) + ". " + picks[j]);
  auto scriptures = references(verses, 3, false);
  std::string content = "📝 Sermon Thread:\n\n" + join(posts, "\n\n") + "\n\n" + tail_after(scriptures, c);
  return make_post("thread-carousel", "Thread / Carousel", std::move(content), std::move(scriptures), c);
}

// Takes the best sentence of each paragraph, in text order, until it has eight. Paragraphs that
// yield no sentence use up none of the eight, and any text after the eighth pick is left out.
TextPost full_summary(std::string_view text, const std::vector<PostVerse>& verses, const Common& c) {
  std::vector<std::string> picked;
  size_t from = 0;
  // from may equal the size when the text ends in a blank line; substr accepts that position and
  // gives an empty piece, which is skipped.
  while (from <= text.size() && picked.size() < 8) {
    size_t at = text.find("\n\n", from);
    std::string_view piece = text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    // An extra line break stays at the front of the next piece and is trimmed here.
    piece = scripture::trim_unicode_space(piece);
    if (!piece.empty()) {
      auto sentences = split_summary_sentences(piece);
      if (!sentences.empty()) picked.push_back(sentences[best_sentence_index(sentences)]);
    }
    if (at == std::string_view::npos) break;
    from = at + 2;
  }
  auto scriptures = references(verses, verses.size(), false);
  std::string content = "📋 Sermon Summary:\n\n" + join(picked, " ") + "\n\n" + tail_after(scriptures, c);
  return make_post("full-summary", "Full Summary", std::move(content), std::move(scriptures), c);
}

}  // namespace

namespace {

// A transcript heard without punctuation is one "sentence" from end to end,
// and every post was then the whole of it: a stretch longer than any spoken
// sentence is cut into pieces of a sentence's length.
constexpr size_t LONGEST_SENTENCE_WORDS = 40;
// An upper bound for a piece, not its exact length, since the words are shared out evenly.
constexpr size_t PIECE_WORDS = 20;

// Keeps a stretch of up to 40 words whole and cuts a longer one. The pieces are slices of t, so
// the spacing between their words is preserved.
void add_sentence(std::vector<std::string>& out, std::string_view t) {
  const auto words = scripture::split_unicode_space(t);
  if (words.size() <= LONGEST_SENTENCE_WORDS) {
    out.emplace_back(t);
    return;
  }
  // Even pieces: no word left alone at the end.
  const size_t n = words.size();
  // Rounded up: 41 words make 3 pieces, which start at words 0, 13 and 27 and hold 13, 14 and 14
  // words.
  const size_t pieces = (n + PIECE_WORDS - 1) / PIECE_WORDS;
  for (size_t k = 0; k < pieces; ++k) {
    const size_t first = k * n / pieces;
    // Inclusive. There are never more pieces than words, so each piece holds at least one and the
    // subtraction cannot go below first.
    const size_t last = (k + 1) * n / pieces - 1;
    // This depends on the words being views into t: both pointers then lie in one buffer and their
    // distance is the length of the piece.
    const char* from = words[first].data();
    const char* to = words[last].data() + words[last].size();
    out.emplace_back(from, static_cast<size_t>(to - from));
  }
}

}  // namespace

// Walks the text by code point, closing a sentence at each run of end marks. The marks stay with
// their sentence.
std::vector<std::string> split_summary_sentences(std::string_view text) {
  std::vector<std::string> out;
  auto close = [&](std::string_view sentence) {
    std::string_view t = scripture::trim_unicode_space(sentence);
    // Counts characters after trimming, not bytes: "Ok." is dropped with 3 and "Yes." is kept with
    // 4.
    if (scripture::char_count(t) > 3) add_sentence(out, t);
  };
  size_t start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t len = 1;
    char32_t c = scripture::decode_utf8_at(text, pos, &len);
    pos += len;
    if (!ends_sentence(c)) continue;
    // Takes in the rest of a run such as "?!" or "...", which would otherwise be cut from its
    // sentence and then dropped as too short.
    while (pos < text.size()) {
      char32_t next = scripture::decode_utf8_at(text, pos, &len);
      if (!ends_sentence(next)) break;
      pos += len;
    }
    close(text.substr(start, pos - start));
    start = pos;
  }
  // Text after the last mark still counts, so a transcript without any punctuation is not lost.
  if (start < text.size()) close(text.substr(start));
  return out;
}

// Words are runs of ASCII letters and the straight apostrophe, in lower case. Digits and the bytes
// of other characters separate words, so "café" gives "caf", and "don't" stays whole only with the
// straight apostrophe.
std::vector<std::string> tokenize_words(std::string_view text) {
  const std::string lower = scripture::to_lower_full(text);
  std::vector<std::string> words;
  std::string current;
  for (char ch : lower) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '\'') {
      current += ch;
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      // A moved-from string has no specified content, so it must be cleared before it collects the
      // next word.
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// For each list, adds count × ln(sentence_total / sentences holding the word) and divides by the
// list's length. With "Grace wins" and "Grace is free", "grace" is in both and adds ln 1 = 0, so
// the scores are ln 2 / 2 ≈ 0.35 and ln 2 / 3 ≈ 0.23.
std::vector<double> sentence_tfidf_scores(const std::vector<std::vector<std::string>>& word_lists,
                                          const WordSet& stop_words,
                                          const std::unordered_map<std::string, double>& sentence_counts,
                                          double sentence_total) {
  std::vector<double> scores;
  scores.reserve(word_lists.size());
  for (const auto& words : word_lists) {
    // Skips the division by a length of zero, which would make the score NaN.
    if (words.empty()) {
      scores.push_back(0.0);
      continue;
    }
    std::unordered_map<std::string_view, double> counts;
    for (const std::string& w : words) {
      // Stop words add nothing to the sum but still count in the length it is divided by, so
      // filler lowers a score.
      if (!stop_words.empty() && stop_words.contains(w)) continue;
      counts[w] += 1.0;
    }
    double sum = 0.0;
    for (const auto& [word, count] : counts) {
      auto it = sentence_counts.find(std::string(word));
      // A word missing from the counts is treated as found in one sentence, which also avoids
      // dividing by zero.
      const double c = it == sentence_counts.end() ? 1.0 : it->second;
      sum += count * std::log(sentence_total / c);
    }
    scores.push_back(sum / static_cast<double>(words.size()));
  }
  return scores;
}

// Gives one score per sentence, in the same order, despite the name. A single sentence scores 0,
// because ln(1 / 1) is 0 for each of its words.
std::vector<double> word_frequencies(const std::vector<std::string>& sentences) {
  const WordSet& stop = summary_stop_words();
  std::vector<std::vector<std::string>> lists;
  lists.reserve(sentences.size());
  std::unordered_map<std::string, double> counts;
  for (const std::string& s : sentences) {
    lists.push_back(tokenize_words(s));
    // Makes a word count once per sentence however often it is repeated there; the logarithm needs
    // the number of sentences, not of uses.
    std::unordered_set<std::string_view> seen;
    for (const std::string& w : lists.back())
      if (!stop.contains(w) && seen.insert(w).second) counts[w] += 1.0;
  }
  return sentence_tfidf_scores(lists, stop, counts, static_cast<double>(sentences.size()));
}

// The share of words that are key terms, from 0 to 1, with repeats counted each time. A sentence
// without words gives 0.
double sentence_key_term_score(std::string_view sentence) {
  const auto words = tokenize_words(sentence);
  if (words.empty()) return 0.0;
  const WordSet& terms = summary_key_terms();
  size_t hits = 0;
  for (const auto& w : words) hits += terms.contains(w) ? 1 : 0;
  return static_cast<double>(hits) / static_cast<double>(words.size());
}

// Adds rarity and key term share at equal weight, where key_takeaways doubles the share. An empty
// list answers 0, so check before indexing, as full_summary does.
size_t best_sentence_index(const std::vector<std::string>& sentences) {
  std::vector<double> values = word_frequencies(sentences);
  for (size_t i = 0; i < sentences.size(); ++i) values[i] += sentence_key_term_score(sentences[i]);
  return best_value_index(values);
}

// For example "John 3:16", or "John 3:16-18" when there is an end verse.
std::string format_reference(const PostVerse& v) {
  std::string out = v.book + " " + std::to_string(v.chapter) + ":" + std::to_string(v.verse);
  if (v.end_verse) out += "-" + std::to_string(*v.end_verse);
  return out;
}

std::string format_reference_with_translation(const PostVerse& v) {
  return format_reference(v) + " (" + v.translation + ")";
}

void push_unique(std::vector<std::string>& list, std::unordered_set<std::string>& seen, std::string text) {
  // The set takes a copy, so text is still whole when it is moved into the list; the first
  // occurrence fixes the order.
  if (!seen.insert(text).second) return;
  list.push_back(std::move(text));
}

// The given tags come first, then one per book, so "1 John" becomes "#1John". Comparison is by
// exact text after the "#" is added: "hope" and "#hope" merge, "Hope" stays separate.
std::vector<std::string> build_hashtags(const std::vector<std::string>& tags, const std::vector<PostVerse>& verses) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& tag : tags) push_unique(out, seen, !tag.empty() && tag[0] == '#' ? tag : "#" + tag);
  std::unordered_set<std::string> books;
  for (const PostVerse& v : verses) {
    // Spares building the tag again for another verse of the same book. push_unique is still
    // needed below, as a given tag may already name the book.
    if (!books.insert(v.book).second) continue;
    std::string tag = "#";
    for (size_t pos = 0; pos < v.book.size();) {
      size_t len = 1;
      char32_t c = scripture::decode_utf8_at(v.book, pos, &len);
      // Copies the character by its length in bytes, so names outside ASCII stay valid UTF-8.
      if (!scripture::is_unicode_space(c)) tag.append(v.book, pos, len);
      pos += len;
    }
    push_unique(out, seen, std::move(tag));
  }
  return out;
}

// One line for each detail that is set, in fixed order, without gaps for the missing ones; with
// none set the result is empty.
std::string build_attribution(const PostContext& c) {
  std::vector<std::string> lines;
  if (c.speaker) lines.push_back("🎤 " + *c.speaker);
  if (c.place) lines.push_back("📍 " + *c.place);
  if (c.date) lines.push_back("📅 " + *c.date);
  return join(lines, "\n");
}

// The answer holds four posts in this order even for an empty text, where the picked sentences are
// simply missing and the references, attribution and hashtags remain.
std::vector<TextPost> summarize_extractive(std::string_view text, const std::vector<PostVerse>& verses,
                                           const PostContext& context) {
  Common c;
  c.hashtags = build_hashtags(context.hashtags, verses);
  c.hashtag_line = join(c.hashtags, " ");
  c.attribution = build_attribution(context);
  const std::vector<std::string> sentences = split_summary_sentences(text);
  return {key_takeaways(sentences, verses, c), quote_highlight(sentences, verses, c),
          thread_carousel(sentences, verses, c), full_summary(text, verses, c)};
}

}  // namespace vantora::studio
