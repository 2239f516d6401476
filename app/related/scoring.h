#pragma once
// Which full-text queries a heard text asks of the Bible index, and how the
// answers become scored candidates. A word counts as a key word when few
// verses of the translation hold it (at most 2.5 %); its weight is
// ln(verses / verses holding it).
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/bible/records.h"
#include "app/related/engine.h"

namespace vantora::bible {
struct BibleDb;
}

namespace vantora::related {

inline constexpr int64_t RELATED_QUERY_REPEAT_MS = 30'000;
inline constexpr int64_t RELATED_WORD_SET_REPEAT_MS = 20'000;
inline constexpr size_t RELATED_PHRASE_CAP = 40;
inline constexpr size_t RELATED_GROUP_CAP = 4;
inline constexpr uint64_t RELATED_NEAR_DISTANCE = 15;
inline constexpr uint64_t RELATED_HIT_LIMIT = 5;

const std::unordered_set<std::string>& related_stop_words();
const std::unordered_set<std::string>& related_stop_words_archaic();

enum class QueryKind { Exact, Near };

struct RelatedQuery {
  QueryKind kind = QueryKind::Exact;
  std::vector<std::string> words;
  bool operator==(const RelatedQuery&) const = default;
};

struct RelatedSearchRequest {
  std::vector<RelatedQuery> queries;
  std::string translation;
  uint64_t generation = 0;
};

struct RelatedSearchResult {
  QueryKind kind = QueryKind::Exact;
  std::vector<std::string> words;
  std::vector<bible::BibleVerse> hits;
};

struct RelatedCandidate {
  std::string key;
  bible::BibleVerse hit;
  double score = 0;
  std::string matched_phrase;
};

// Lower-cased runs of letters and digits.
std::vector<std::string> tokenize_related_text(std::string_view text);
bool is_content_word(std::string_view token);
// Tokens without a cached count (at least 2 bytes, in neither stop-word set), once each.
std::vector<std::string> words_needing_counts(const RelatedEngine& engine, std::string_view text);
std::optional<double> key_word_weight(const RelatedEngine& engine, std::string_view token);

// Under the engine lock; updates last_interim, recent_word_sets and recent_queries.
std::optional<RelatedSearchRequest> extract_related_candidates(RelatedEngine& engine, std::string_view text,
                                                               bool is_final, int64_t now_ms, bool paused);
std::optional<RelatedSearchRequest> score_related_words(RelatedEngine& engine, std::string_view text, int64_t now_ms);

struct RelatedSearchAnswer {
  std::vector<RelatedSearchResult> results;
  std::optional<std::string> error;  // "[<words>] <error>" of the first failed query
};
// Without the engine lock, on the related-verses connection.
RelatedSearchAnswer search_related_candidates(bible::BibleDb& db, const RelatedSearchRequest& request);

// Length of two word runs put together where they agree (see the scoring).
size_t merged_phrase_length(const std::vector<std::string>& a, const std::vector<std::string>& b);

std::vector<RelatedCandidate> score_related_results(RelatedEngine& engine, const RelatedSearchRequest& request,
                                                    const std::vector<RelatedSearchResult>& results,
                                                    const std::set<std::string>& listed_keys, int64_t now_ms);

}  // namespace vantora::related
