/*
 * Keeps the list of related verses: merges in what a search pass found, ages entries out, and bars
 * verses for a time. A merge refuses stale requests, expires old entries, has the results scored,
 * and puts the best few ahead of the old list. Removal on request leaves a suppression keyed by
 * verse, which keeps the verse out of later passes. The functions that work on a RelatedEngine
 * take no lock themselves, so the caller holds the guard from lock_related_engine meanwhile.
 */
#include "app/related/engine.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "app/related/scoring.h"
#include "app/related/thread.h"
#include "app/state/app_state.h"

namespace vantora::related {

using records::field;

VANTORA_RECORD(RelatedVerse) {
  static const records::RecordDesc<RelatedVerse> d(
      "RelatedVerse", {
                          field<&RelatedVerse::id>("id"),
                          field<&RelatedVerse::reference>("reference"),
                          field<&RelatedVerse::text>("text"),
                          field<&RelatedVerse::translation>("translation"),
                          field<&RelatedVerse::matchedPhrase>("matchedPhrase"),
                          field<&RelatedVerse::timestamp>("timestamp"),
                          field<&RelatedVerse::createdAt>("createdAt"),
                          field<&RelatedVerse::relevanceScore>("relevanceScore"),
                      });
  return d;
}

std::string related_list_json(const std::vector<RelatedVerse>& list) {
  std::string out = "[";
  // Records are joined as text to keep their declared key order, which the sorted value form would
  // lose. An empty list gives `[]`.
  for (size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + records::to_json(list[i]);
  return out + "]";
}

std::string verse_key(std::string_view book, int64_t chapter, int64_t verse) {
  return fmt::format("{}:{}:{}", book, chapter, verse);
}

Result<EngineGuard> lock_related_engine(state::AppState& state) { return lock_related_engine(related_runtime(state)); }

Result<EngineGuard> lock_related_engine(RelatedRuntime& rt) {
  auto guard = rt.engine.lock();
  if (!guard) return fail(AppError::msg(guard.error().message));
  return std::move(*guard);
}

bool related_proposals_paused(const state::AppState& state) { return state.related_paused(); }

namespace {

// Id and translation take no part, so duplicates of a verse share a key and leave the list
// together.
std::string entry_key(const RelatedVerse& v) {
  return verse_key(v.reference.book, v.reference.chapter, v.reference.verseStart);
}

bool drop_expired(std::vector<RelatedVerse>& verses, int64_t now_ms) {
  return std::erase_if(verses, [&](const RelatedVerse& v) { return now_ms - v.createdAt >= RELATED_VERSE_LIFETIME_MS; }) >
         0;
}

}  // namespace

bool is_suppressed(RelatedEngine& engine, const std::string& key, int64_t now_ms) {
  auto it = engine.suppressed.find(key);
  if (it == engine.suppressed.end()) return false;
  if (now_ms <= it->second) return true;
  // Lapsed entries are removed when met, which is why the engine is not const.
  engine.suppressed.erase(it);
  return false;
}

std::optional<std::vector<RelatedVerse>> merge_related_candidates(RelatedEngine& engine,
                                                                  const RelatedSearchRequest& request,
                                                                  const std::vector<RelatedSearchResult>& results,
                                                                  int64_t now_ms, bool paused) {
  // A request made before a clear or a translation change is stale.
  if (paused || request.translation != engine.translation || request.generation != engine.generation)
    return std::nullopt;
  // Comes before `listed` is built, so a verse that just expired can be proposed again. The drop
  // stands even when nothing new is found, and the caller then gets no list.
  drop_expired(engine.verses, now_ms);
  std::set<std::string> listed;
  for (const auto& v : engine.verses) listed.insert(entry_key(v));
  std::vector<RelatedCandidate> candidates = score_related_results(engine, request, results, listed, now_ms);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const RelatedCandidate& a, const RelatedCandidate& b) { return a.score > b.score; });
  if (candidates.size() > RELATED_NEW_PER_PASS) candidates.resize(RELATED_NEW_PER_PASS);
  if (candidates.empty()) return std::nullopt;

  std::vector<RelatedVerse> list;
  for (RelatedCandidate& c : candidates) {
    // The counter keeps ids apart when several verses, or two merges, share one millisecond.
    ++engine.next_id;
    RelatedVerse v;
    v.id = fmt::format("rv_{}_{}", now_ms, engine.next_id);
    v.reference = {c.hit.book_name, c.hit.chapter, c.hit.verse, RELATED_CONFIDENCE,
                   fmt::format("{} {}:{}", c.hit.book_name, c.hit.chapter, c.hit.verse)};
    v.text = std::move(c.hit.text);
    v.translation = std::move(c.hit.translation);
    v.matchedPhrase = std::move(c.matched_phrase);
    v.timestamp = now_ms;
    v.createdAt = now_ms;
    v.relevanceScore = c.score;
    list.push_back(std::move(v));
  }
  for (auto& old : engine.verses) list.push_back(std::move(old));
  // Cut while the new verses still lead: 4 new and 15 old make 19, and the last 4 old ones go
  // whatever their score. Partitioning first would drop low scorers instead, possibly new ones.
  if (list.size() > RELATED_LIST_MAX) list.resize(RELATED_LIST_MAX);
  std::stable_partition(list.begin(), list.end(), [](const RelatedVerse& v) { return v.relevanceScore >= 1.0; });
  engine.verses = std::move(list);
  return engine.verses;
}

std::vector<RelatedVerse> suppress_related_verse(RelatedEngine& engine, const std::string& key, int64_t now_ms) {
  // Strictly less, so an entry whose time is exactly now is kept, in step with is_suppressed.
  std::erase_if(engine.suppressed, [&](const auto& e) { return e.second < now_ms; });
  engine.suppressed[key] = now_ms + RELATED_SUPPRESS_MS;
  std::erase_if(engine.verses, [&](const RelatedVerse& v) { return entry_key(v) == key; });
  return engine.verses;
}

std::vector<RelatedVerse> dismiss_related_verse(RelatedEngine& engine, const std::string& id, int64_t now_ms) {
  auto it = std::find_if(engine.verses.begin(), engine.verses.end(), [&](const RelatedVerse& v) { return v.id == id; });
  if (it == engine.verses.end()) return engine.verses;
  // The key is a fresh string, not a reference into the list that the call erases from.
  return suppress_related_verse(engine, entry_key(*it), now_ms);
}

std::optional<std::vector<RelatedVerse>> expire_related_verses(RelatedEngine& engine, int64_t now_ms) {
  if (!drop_expired(engine.verses, now_ms)) return std::nullopt;
  return engine.verses;
}

void set_related_translation(RelatedEngine& engine, const std::string& code) {
  if (code != engine.translation) {
    // The counts hold for one translation only. With both emptied, no word has a weight until they
    // are filled again.
    engine.word_counts.clear();
    engine.verse_count = 0;
  }
  engine.translation = code;
}

}  // namespace vantora::related
