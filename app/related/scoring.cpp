/*
 * Turns running text into Bible searches and their hits into scored verse candidates. Text enters
 * through extract_related_candidates, which decides whether there is enough new wording and passes
 * it to score_related_words to build exact-phrase and near-word queries. search_related_candidates
 * runs that request without touching the engine, and score_related_results weighs what came back.
 * The other steps share the RelatedEngine: word counts decide which words are rare, and expiring
 * maps hold back repeats. Counts for the words listed by words_needing_counts must be in the
 * engine before scoring, because a word without a count never becomes a key word.
 */
#include "app/related/scoring.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "app/bible/bible_db.h"
#include "app/bible/search.h"
#include "app/scripture/unicode_text.h"
#include "app/shell/text.h"

namespace vantora::related {

using scripture::decode_utf8_at;
using scripture::is_alnum_char;
using scripture::is_unicode_space;
using scripture::split_unicode_space;
using scripture::to_lower_full;
using scripture::trim_unicode_space;

// This list alone decides what a content word is, for the repeat key and for exact phrases. Adding
// a word here also bars it from being a key word, since in_either_stop_set reads both lists.
const std::unordered_set<std::string>& related_stop_words() {
  static const std::unordered_set<std::string> words{
      "a",     "an",   "the",   "and",   "or",    "but",   "is",     "are",  "was",   "were",  "been",  "being",
      "have",  "has",  "had",   "do",    "does",  "did",   "will",   "would", "could", "should", "can",  "to",
      "of",    "in",   "on",    "with",  "at",    "by",    "from",   "as",   "into",  "that",  "this",  "these",
      "those", "it",   "its",   "he",    "she",   "they",  "we",     "you",  "i",     "me",    "my",    "your",
      "his",   "her",  "our",   "their", "what",  "which", "who",    "when", "where", "how",   "so",    "if",
      "than",  "too",  "very",  "just",  "also",  "some",  "any",    "such", "like",  "up",    "out",   "get",
      "got",   "well", "back",  "only",  "even",  "because", "still", "again", "us",  "him",   "them",  "am",
      "oh",    "um",   "uh",    "yeah",  "yes",   "okay"};
  return words;
}

// Words here still count as content words unless the first list has them too; they are only barred
// from being key words and from having counts requested. "shepherd shall" therefore has two
// content words but at most one key word.
const std::unordered_set<std::string>& related_stop_words_archaic() {
  static const std::unordered_set<std::string> words{
      "can",    "cannot", "may",    "might", "must",  "shall",  "let",     "thing",     "things", "yet",
      "whether", "why",   "more",   "most",  "much",  "many",   "about",   "whom",      "whose",  "thereof",
      "therefore", "wherefore", "through", "own", "same", "other", "another", "every", "each",   "all",
      "no",     "not",    "nor",    "neither", "for", "there",  "then",    "now",       "here",   "be",
      "away",   "down",   "over",   "under", "after", "before", "upon",    "unto",      "thee",   "thou",
      "thy",    "thine",  "ye",     "hath",  "saith", "said",   "say",     "says",      "came",   "come",
      "go",     "went",   "make",   "made",  "take",  "took",   "know",    "see",       "one",    "two",
      "three",  "four",   "five",   "six",   "seven", "eight",  "nine",    "ten",       "first",  "second",
      "third",  "while",  "until",  "till",  "both",  "either", "else",    "ever",      "never",  "always",
      "also",   "than",   "though"};
  return words;
}

namespace {

bool in_either_stop_set(const std::string& token) {
  return related_stop_words().contains(token) || related_stop_words_archaic().contains(token);
}

// Every character that fails `keep` becomes a space; then the pieces
// between white space.
template <class Keep>
std::vector<std::string> lower_pieces(std::string_view text, Keep keep) {
  // Lowercasing comes first because it can change the byte length, so the positions below are
  // valid only in the lowered copy.
  const std::string lower = to_lower_full(text);
  std::string spaced;
  spaced.reserve(lower.size());
  for (size_t pos = 0; pos < lower.size();) {
    size_t len = 1;
    char32_t c = decode_utf8_at(lower, pos, &len);
    if (keep(c)) spaced.append(lower, pos, len);
    else spaced += ' ';
    pos += len;
  }
  std::vector<std::string> out;
  for (std::string_view piece : split_unicode_space(spaced)) out.emplace_back(piece);
  return out;
}

size_t word_count(std::string_view text) { return split_unicode_space(text).size(); }

// An entry whose time equals now_ms has already lapsed, matching the <= used when old entries are
// erased.
bool asked_lately(const RelatedEngine& engine, const std::string& key, int64_t now_ms) {
  auto it = engine.recent_queries.find(key);
  return it != engine.recent_queries.end() && it->second > now_ms;
}

// The natural log of 40, the lowest weight key_word_weight can return: a word in at most 2.5% of
// verses has a verse-to-count ratio of at least 40.
constexpr double LN_40 = 3.6888794541139363;

// Maps the mean weight onto 0.4 to 0.9, reaching the top when the mean is 3 above LN_40. A mean of
// about 5.19 is 1.5 above it, giving 0.4 + 0.5 * 0.5 = 0.65. The list must not be empty, as the
// mean divides by its size.
double group_score(const std::vector<double>& weights) {
  double sum = 0;
  for (double w : weights) sum += w;
  const double mean = sum / static_cast<double>(weights.size());
  return 0.4 + 0.5 * std::clamp((mean - LN_40) / 3.0, 0.0, 1.0);
}

// Whether `inner` occurs in `outer` as a run of consecutive words.
bool contains_run(const std::vector<std::string>& outer, const std::vector<std::string>& inner) {
  return std::search(outer.begin(), outer.end(), inner.begin(), inner.end()) != outer.end();
}

// The longest k where the last k words of `a` are the first k of `b`.
size_t overlap(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Counting down makes the first match the longest one, and starting at the smaller size keeps
  // both ranges inside their vectors.
  for (size_t k = std::min(a.size(), b.size()); k > 0; --k)
    if (std::equal(a.end() - static_cast<ptrdiff_t>(k), a.end(), b.begin())) return k;
  return 0;
}

}  // namespace

// Punctuation splits words, so "God's" becomes "god" and "s". Order and duplicates are kept, which
// the phrase windows rely on.
std::vector<std::string> tokenize_related_text(std::string_view text) {
  return lower_pieces(text, [](char32_t c) { return is_alnum_char(c); });
}

bool is_content_word(std::string_view token) { return !related_stop_words().contains(std::string(token)); }

// Lists words in order of first appearance, without duplicates. Lengths are in bytes, so the limit
// of 2 drops single ASCII letters but keeps a single accented one.
std::vector<std::string> words_needing_counts(const RelatedEngine& engine, std::string_view text) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (std::string& token : tokenize_related_text(text)) {
    if (token.size() < 2 || in_either_stop_set(token) || engine.word_counts.contains(token)) continue;
    if (seen.insert(token).second) out.push_back(std::move(token));
  }
  return out;
}

// Rarer words weigh more: with 31,000 verses the limit is 775, and a word found in 31 of them
// weighs ln 1000, about 6.9. A zero count is refused before the division.
std::optional<double> key_word_weight(const RelatedEngine& engine, std::string_view token) {
  if (engine.word_counts.empty() || token.size() < 2) return std::nullopt;
  const std::string t(token);
  auto it = engine.word_counts.find(t);
  if (it == engine.word_counts.end() || in_either_stop_set(t)) return std::nullopt;
  const uint64_t n = it->second;
  if (n == 0 || static_cast<double>(n) > 0.025 * static_cast<double>(engine.verse_count)) return std::nullopt;
  return std::log(static_cast<double>(engine.verse_count) / static_cast<double>(n));
}

std::optional<RelatedSearchRequest> extract_related_candidates(RelatedEngine& engine, std::string_view text,
                                                               bool is_final, int64_t now_ms, bool paused) {
  if (paused) return std::nullopt;
  const std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return std::nullopt;
  if (is_final) {
    // A final text ends the interim run, so the next interim is compared with nothing and is
    // judged whole. Finals also skip the word minimums below.
    engine.last_interim.clear();
    return score_related_words(engine, trimmed, now_ms);
  }
  // Returning here leaves last_interim as it was, so a growing text is still measured against the
  // last one that went on to scoring.
  if (word_count(trimmed) < 6 || trimmed == engine.last_interim) return std::nullopt;
  const std::string& last = engine.last_interim;
  bool extension = false;
  if (!last.empty() && last.size() < trimmed.size() && trimmed.starts_with(last)) {
    size_t len = 1;
    // The old text must end at a word boundary. Going from "is my shep" to "is my shepherd"
    // changes the last word instead of adding one, so that text is scored whole. The size check
    // above ensures there is a character to decode.
    extension = !is_alnum_char(decode_utf8_at(trimmed, last.size(), &len));
  }
  const std::string_view piece = extension ? trim_unicode_space(trimmed.substr(last.size())) : trimmed;
  // last_interim is not updated here either, so new words add up over several calls until there
  // are four.
  if (word_count(piece) < 4) return std::nullopt;
  std::string to_score;
  if (extension) {
    // Up to four old words are put before the new ones so that a five-word window can span the
    // seam. With only the new piece, a phrase begun in the previous interim would be lost.
    std::vector<std::string> tokens = tokenize_related_text(last);
    if (tokens.size() > 4) tokens.erase(tokens.begin(), tokens.end() - 4);
    to_score = join(tokens, " ") + " " + std::string(piece);
  } else {
    to_score = std::string(piece);
  }
  // `last` refers to this same string, so the assignment has to wait until the old words have been
  // taken from it.
  engine.last_interim = std::string(trimmed);
  return score_related_words(engine, to_score, now_ms);
}

// Builds the queries for one text and records them as asked. Repeats are stopped at two levels:
// the whole set of content words, then the single query.
std::optional<RelatedSearchRequest> score_related_words(RelatedEngine& engine, std::string_view text, int64_t now_ms) {
  // A. Repeats of the same content words are not scored again for a while.
  std::erase_if(engine.recent_queries, [&](const auto& e) { return e.second <= now_ms; });
  std::vector<std::string> content =
      lower_pieces(text, [](char32_t c) { return is_alnum_char(c) || is_unicode_space(c) || c == U'_'; });
  // Sorting makes the key independent of word order, while duplicates stay in it. "The Lord is my
  // shepherd" gives "lord|shepherd", the same as "my shepherd, the Lord".
  std::erase_if(content, [](const std::string& w) { return related_stop_words().contains(w); });
  std::sort(content.begin(), content.end());
  const std::string word_key = join(content, "|");
  if (auto it = engine.recent_word_sets.find(word_key); it != engine.recent_word_sets.end() && it->second > now_ms)
    return std::nullopt;
  // Recorded before any query is built, so a text that yields nothing is also left alone until the
  // entry lapses.
  engine.recent_word_sets[word_key] = now_ms + RELATED_WORD_SET_REPEAT_MS;
  std::erase_if(engine.recent_word_sets, [&](const auto& e) { return e.second <= now_ms; });

  const std::vector<std::string> tokens = tokenize_related_text(text);
  std::vector<RelatedQuery> queries;
  // B. Exact phrases of 5, then 4 words.
  for (size_t size : {size_t{5}, size_t{4}}) {
    std::vector<std::pair<std::string, std::vector<std::string>>> collected;
    std::set<std::string> keys;
    // Written as a sum because the sizes are unsigned: tokens.size() - size would wrap around for
    // a text shorter than the window.
    for (size_t start = 0; start + size <= tokens.size(); ++start) {
      std::vector<std::string> window(tokens.begin() + static_cast<ptrdiff_t>(start),
                                      tokens.begin() + static_cast<ptrdiff_t>(start + size));
      // Words are counted once per window, so "holy holy holy lord" has two content words, not
      // four.
      std::set<std::string> distinct(window.begin(), window.end());
      size_t content_words = 0;
      size_t key_words = 0;
      for (const std::string& w : distinct) {
        content_words += is_content_word(w) ? 1 : 0;
        key_words += key_word_weight(engine, w) ? 1 : 0;
      }
      if (content_words < 2) continue;
      // Four-word phrases must also hold two rare words, while five-word phrases pass on content
      // words alone.
      if (size == 4 && key_words < 2) continue;
      std::string key = "exact|" + join(window, " ");
      if (asked_lately(engine, key, now_ms) || !keys.insert(key).second) continue;
      collected.emplace_back(std::move(key), std::move(window));
    }
    // The latest phrases in the text are kept. The cap applies to each size separately, and
    // dropped phrases are not recorded as asked.
    if (collected.size() > RELATED_PHRASE_CAP)
      collected.erase(collected.begin(), collected.end() - static_cast<ptrdiff_t>(RELATED_PHRASE_CAP));
    for (auto& [key, window] : collected) {
      // Marked as asked when queued, not when answered, so a failed search is not retried before
      // the entry lapses.
      engine.recent_queries[key] = now_ms + RELATED_QUERY_REPEAT_MS;
      queries.push_back({QueryKind::Exact, std::move(window)});
    }
  }
  // C. Three key words within ten tokens.
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  std::set<std::string> group_keys;
  // The window of ten tokens always starts on a key word. It moves one token after a failure and
  // five after a group that scores high enough, even if that group is then skipped as a repeat.
  for (size_t d = 0; d < tokens.size();) {
    if (!key_word_weight(engine, tokens[d])) {
      ++d;
      continue;
    }
    std::vector<std::pair<double, std::string>> group;
    for (size_t i = d; i < std::min(d + 10, tokens.size()); ++i) {
      auto w = key_word_weight(engine, tokens[i]);
      if (!w) continue;
      // A repeated word may not fill two of the three places.
      if (std::none_of(group.begin(), group.end(), [&](const auto& g) { return g.second == tokens[i]; }))
        group.emplace_back(*w, tokens[i]);
    }
    // The three rarest words win, and equal weights keep their order in the text.
    std::stable_sort(group.begin(), group.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (group.size() > 3) group.resize(3);
    std::vector<double> weights;
    for (const auto& g : group) weights.push_back(g.first);
    // A score of 0.5 needs a mean weight of LN_40 + 0.6, about 4.29, or words found in roughly one
    // verse in 73. Three words that barely qualify as key words score 0.4 and fail.
    if (group.size() != 3 || group_score(weights) < 0.5) {
      ++d;
      continue;
    }
    d += 5;
    std::vector<std::string> words{group[0].second, group[1].second, group[2].second};
    // Only the key uses sorted words, so the same three in another order count as one query; the
    // query itself keeps the rarest first.
    std::vector<std::string> sorted = words;
    std::sort(sorted.begin(), sorted.end());
    std::string key = "near|" + join(sorted, "|");
    if (asked_lately(engine, key, now_ms) || !group_keys.insert(key).second) continue;
    groups.emplace_back(std::move(key), std::move(words));
  }
  // D.
  if (groups.size() > RELATED_GROUP_CAP)
    groups.erase(groups.begin(), groups.end() - static_cast<ptrdiff_t>(RELATED_GROUP_CAP));
  for (auto& [key, words] : groups) {
    engine.recent_queries[key] = now_ms + RELATED_QUERY_REPEAT_MS;
    queries.push_back({QueryKind::Near, std::move(words)});
  }
  // E.
  if (queries.empty()) return std::nullopt;
  return RelatedSearchRequest{std::move(queries), engine.translation, engine.generation};
}

RelatedSearchAnswer search_related_candidates(bible::BibleDb& db, const RelatedSearchRequest& request) {
  RelatedSearchAnswer answer;
  for (const RelatedQuery& q : request.queries) {
    auto hits = q.kind == QueryKind::Near ? bible::search_verses_ranked(db, q.words, request.translation,
                                                                        RELATED_NEAR_DISTANCE, RELATED_HIT_LIMIT)
                                          : bible::search_verses_exact_phrase(db, q.words, request.translation,
                                                                              RELATED_HIT_LIMIT);
    // One failed query does not stop the others, and only the first error is reported. Failed
    // queries leave no result, so results cannot be matched to queries by index.
    if (!hits) {
      if (!answer.error) answer.error = "[" + join(q.words, " ") + "] " + fmt_app_error(hits.error());
      continue;
    }
    answer.results.push_back({q.kind, q.words, std::move(*hits)});
  }
  return answer;
}

// Counts the words two phrases cover when joined. "the lord is my shepherd" and "lord is my
// shepherd i" share four, giving 5 + 5 - 4 = 6. Phrases that share nothing give the plain sum.
size_t merged_phrase_length(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const auto& shorter = a.size() <= b.size() ? a : b;
  const auto& longer = a.size() <= b.size() ? b : a;
  // Checked first because overlap sees only the ends: a phrase lying in the middle of a longer one
  // would otherwise be added as new words.
  if (contains_run(longer, shorter)) return longer.size();
  return a.size() + b.size() - std::max(overlap(a, b), overlap(b, a));
}

// Turns search results into at most one candidate per verse. Phrase matches score 1.0 or more and
// word groups at most 0.9, so a phrase match always outranks a group.
std::vector<RelatedCandidate> score_related_results(RelatedEngine& engine, const RelatedSearchRequest&,
                                                    const std::vector<RelatedSearchResult>& results,
                                                    const std::set<std::string>& listed_keys, int64_t now_ms) {
  // One record per verse found by a phrase. The pointers lead into `results`, so records are valid
  // only during this call; candidates take their own copy of the verse.
  struct PhraseRecord {
    std::string key;
    const bible::BibleVerse* hit;
    const std::vector<std::string>* words;
    size_t hit_count;
  };
  // 1.
  std::vector<PhraseRecord> phrases;
  std::vector<const RelatedSearchResult*> groups;
  for (const RelatedSearchResult& r : results) {
    // Phrases found in more than three verses, and groups found in more than four, are too common
    // to point to a verse and are dropped.
    if (r.kind == QueryKind::Exact && !r.hits.empty() && r.hits.size() <= 3) {
      for (const auto& hit : r.hits)
        phrases.push_back({verse_key(hit.book_name, hit.chapter, hit.verse), &hit, &r.words, r.hits.size()});
    } else if (r.kind == QueryKind::Near && !r.hits.empty() && r.hits.size() <= 4) {
      groups.push_back(&r);
    }
  }
  // 2. A phrase stands alone when it found one verse, or with a second
  // phrase that found the same verse and reaches past five words with it.
  std::set<std::string> accepted;
  // Acceptance belongs to the verse, not the phrase: once one phrase qualifies it, the others that
  // found it are scored too. A four-word phrase inside a five-word one merges to 5 and so gives no
  // support.
  for (size_t i = 0; i < phrases.size(); ++i) {
    bool ok = phrases[i].hit_count == 1;
    for (size_t j = 0; !ok && j < phrases.size(); ++j)
      ok = j != i && phrases[j].key == phrases[i].key &&
           merged_phrase_length(*phrases[i].words, *phrases[j].words) > 5;
    if (ok) accepted.insert(phrases[i].key);
  }
  std::vector<RelatedCandidate> out;
  // Keeps one candidate per verse with its best score. On a tie the earlier one stays, and a
  // replacement takes over its position in the list.
  auto add = [&](RelatedCandidate c) {
    auto it = std::find_if(out.begin(), out.end(), [&](const RelatedCandidate& o) { return o.key == c.key; });
    if (it == out.end()) out.push_back(std::move(c));
    else if (c.score > it->score) *it = std::move(c);
  };
  // 3.
  for (const PhraseRecord& p : phrases) {
    if (!accepted.contains(p.key) || listed_keys.contains(p.key) || is_suppressed(engine, p.key, now_ms)) continue;
    // In hundredths, so the lists carry 1.15 and not its nearest sum.
    const size_t extra = 5 * std::min<size_t>(p.words->size() > 4 ? p.words->size() - 4 : 0, 2);
    const double score = static_cast<double>(100 + extra + (p.hit_count == 1 ? 10 : 0)) / 100.0;
    add({p.key, *p.hit, score, join(*p.words, " ")});
  }
  // 4.
  for (const RelatedSearchResult* g : groups) {
    // Weights are looked up again from the engine's present counts, and a group that no longer has
    // three key words is passed over.
    std::vector<double> weights;
    for (const auto& w : g->words)
      if (auto weight = key_word_weight(engine, w)) weights.push_back(*weight);
    if (weights.size() < 3) continue;
    const double score = group_score(weights);
    if (score < 0.5) continue;
    // One verse that is suppressed, accepted by phrase or already listed drops the whole group,
    // not just that hit. is_suppressed has to stay first in the condition, or short-circuiting
    // would skip it for some hits.
    bool taken = false;
    for (const auto& hit : g->hits) {
      const std::string key = verse_key(hit.book_name, hit.chapter, hit.verse);
      // Every hit is looked at, so lapsed suppressions are tidied on the way.
      if (is_suppressed(engine, key, now_ms) || accepted.contains(key) || listed_keys.contains(key)) taken = true;
    }
    if (taken) continue;
    const std::string phrase = join(g->words, " ");
    // Only the first two hits become candidates, in the order the search returned them, both with
    // the group's score.
    for (size_t i = 0; i < g->hits.size() && i < 2; ++i) {
      const auto& hit = g->hits[i];
      add({verse_key(hit.book_name, hit.chapter, hit.verse), hit, score, phrase});
    }
  }
  return out;
}

}  // namespace vantora::related
