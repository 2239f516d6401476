#pragma once
// The extractive summariser: four ready-to-post texts (key takeaways, quote
// highlight, thread carousel, full summary) made only of the sentences of a
// service text, ranked by TF-IDF over the text's own sentences and by the
// share of key terms. Pure: no input or output, no state between calls.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/records/record.h"

namespace vantora::studio {

struct PostVerse {
  std::string book;
  uint64_t chapter = 0;
  uint64_t verse = 0;
  std::optional<uint64_t> end_verse;
  std::string translation;
};

struct PostContext {
  std::vector<std::string> hashtags;
  std::optional<std::string> speaker;
  std::optional<std::string> place;
  std::optional<std::string> date;  // already written out
};

struct TextPost {
  std::string id;
  std::string style;
  std::string title;
  std::string content;
  std::vector<std::string> scriptures;
  std::vector<std::string> hashtags;
  std::string attribution;
  bool operator==(const TextPost&) const = default;
};
VANTORA_RECORD(TextPost);

using WordSet = std::unordered_set<std::string>;

// Built on first use, shared read-only.
const WordSet& summary_stop_words();  // 102 words left out of the TF-IDF score
const WordSet& summary_key_terms();   // 39 words counted by the key-term score

// Exactly four posts: key takeaways, quote highlight, thread carousel, full summary.
std::vector<TextPost> summarize_extractive(std::string_view text, const std::vector<PostVerse>& verses,
                                           const PostContext& context);

std::vector<std::string> split_summary_sentences(std::string_view text);
// Lower-cased runs of a-z and "'", in order, with repeats.
std::vector<std::string> tokenize_words(std::string_view text);

// One word-weight score per sentence, computed over these sentences alone.
std::vector<double> word_frequencies(const std::vector<std::string>& sentences);
// The scoring pass: per sentence, the sum over its non-stop words of
// count × ln(N / sentence count), divided by all its words.
std::vector<double> sentence_tfidf_scores(const std::vector<std::vector<std::string>>& word_lists,
                                          const WordSet& stop_words,
                                          const std::unordered_map<std::string, double>& sentence_counts,
                                          double sentence_total);

double sentence_key_term_score(std::string_view sentence);
// Highest score + key-term score; the earlier wins a tie, NaN never wins; 0 when empty.
size_t best_sentence_index(const std::vector<std::string>& sentences);

// Indices by value, highest first, ties in index order; NaN ranks last.
std::vector<size_t> order_by_rank(const std::vector<double>& ranks);
// The first index of the strictly greatest value; NaN never wins; 0 when empty.
size_t best_value_index(const std::vector<double>& values);

std::string format_reference(const PostVerse& verse);
std::string format_reference_with_translation(const PostVerse& verse);
std::vector<std::string> build_hashtags(const std::vector<std::string>& tags, const std::vector<PostVerse>& verses);
std::string build_attribution(const PostContext& context);
void push_unique(std::vector<std::string>& list, std::unordered_set<std::string>& seen, std::string text);

}  // namespace vantora::studio
