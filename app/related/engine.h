#pragma once
// The related-verses list: the RelatedEngine sub-state of AppState and the
// operations that add to it (a pass's merge), take from it (suppress,
// dismiss, expire, clear) and switch its translation. Every operation runs
// on the locked engine and is given the wall-clock time (Unix ms) it works at.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/base/mutex.h"
#include "app/records/record.h"
#include "app/scripture/records.h"
#include "app/shell/error.h"

namespace vantora::state {
class AppState;
}

namespace vantora::related {

inline constexpr int64_t RELATED_VERSE_LIFETIME_MS = 45'000;
inline constexpr int64_t RELATED_SUPPRESS_MS = 300'000;
inline constexpr size_t RELATED_LIST_MAX = 15;
inline constexpr size_t RELATED_NEW_PER_PASS = 4;
inline constexpr double RELATED_CONFIDENCE = 0.7;

struct RelatedVerse {
  std::string id;
  scripture::RelatedReference reference;
  std::string text;
  std::string translation;
  std::string matchedPhrase;
  int64_t timestamp = 0;
  int64_t createdAt = 0;
  double relevanceScore = 0;
  bool operator==(const RelatedVerse&) const = default;
};
VANTORA_RECORD(RelatedVerse);

// The payload of `related_verses_update`: the whole list, records' key order.
std::string related_list_json(const std::vector<RelatedVerse>& list);

// "<book>:<chapter>:<verse>"
std::string verse_key(std::string_view book, int64_t chapter, int64_t verse);

struct RelatedEngine {
  static constexpr const char* LOCK_NAME = "related engine";
  std::vector<RelatedVerse> verses;  // at most RELATED_LIST_MAX
  std::string translation = "KJV";
  std::string last_interim;
  std::map<std::string, int64_t> recent_queries;    // query key → may be asked again after
  std::map<std::string, int64_t> suppressed;        // verse key → kept out until
  std::map<std::string, int64_t> recent_word_sets;  // content-word key → expiry
  std::unordered_map<std::string, uint64_t> word_counts;
  uint64_t next_id = 0;
  uint64_t generation = 0;
  uint64_t verse_count = 0;
};

using EngineGuard = base::Mutex<RelatedEngine>::Guard;

// "related engine lock poisoned" when a holder panicked.
struct RelatedRuntime;
Result<EngineGuard> lock_related_engine(state::AppState& state);
Result<EngineGuard> lock_related_engine(RelatedRuntime& rt);

// Whether proposals are held back: the run's pause or the operator's switch.
// The two are kept apart so that resuming a run never turns on what the
// operator switched off, and the switch never overrides a paused run.
bool related_proposals_paused(const state::AppState& state);

struct RelatedSearchRequest;
struct RelatedSearchResult;

// Adds what one pass found; the new list, or nothing when it gained no verse.
// A paused engine, or a request of another translation or generation, adds nothing.
std::optional<std::vector<RelatedVerse>> merge_related_candidates(RelatedEngine& engine,
                                                                  const RelatedSearchRequest& request,
                                                                  const std::vector<RelatedSearchResult>& results,
                                                                  int64_t now_ms, bool paused);
std::vector<RelatedVerse> suppress_related_verse(RelatedEngine& engine, const std::string& key, int64_t now_ms);
std::vector<RelatedVerse> dismiss_related_verse(RelatedEngine& engine, const std::string& id, int64_t now_ms);
// Drops entries RELATED_VERSE_LIFETIME_MS old or older; the list when any went.
std::optional<std::vector<RelatedVerse>> expire_related_verses(RelatedEngine& engine, int64_t now_ms);
void set_related_translation(RelatedEngine& engine, const std::string& code);

// A suppression holds while now ≤ its time.
bool is_suppressed(RelatedEngine& engine, const std::string& key, int64_t now_ms);

}  // namespace vantora::related
