/*
 * Carries out the operator's commands and the other calls into the related-verses list. Clear,
 * dismiss and suppress change the list in an inner scope, so the engine lock is released before
 * the JSON is sent. Commands return a poisoned lock as an error, while the remaining calls quietly
 * do nothing.
 */
#include "app/related/operator.h"

#include "app/state/app_state.h"

namespace vantora::related {

namespace {

// Floored at zero, so a clock set before 1970 gives no negative times.
int64_t now_ms(state::AppState& state) { return std::max<int64_t>(0, related_runtime(state).clock()->unix_ms()); }

void send(const RelatedEmit& emit, const std::vector<RelatedVerse>& list) {
  if (emit) emit(related_list_json(list));
}

}  // namespace

Result<void> related_verses_clear(state::AppState& state, const RelatedEmit& emit) {
  // Drops the waiting text first; raising the generation then makes a pass already under way fail
  // its merge, so neither can refill the cleared list.
  clear_related_queue(state);
  std::vector<RelatedVerse> list;
  {
    auto engine = TRY(lock_related_engine(state));
    ++engine->generation;
    engine->verses.clear();
  }
  send(emit, list);
  return {};
}

Result<void> related_verses_dismiss(state::AppState& state, const RelatedEmit& emit, const std::string& id) {
  std::vector<RelatedVerse> list;
  {
    auto engine = TRY(lock_related_engine(state));
    list = dismiss_related_verse(*engine, id, now_ms(state));
  }
  send(emit, list);
  return {};
}

Result<void> related_verses_suppress(state::AppState& state, const RelatedEmit& emit, const std::string& key) {
  std::vector<RelatedVerse> list;
  {
    auto engine = TRY(lock_related_engine(state));
    list = suppress_related_verse(*engine, key, now_ms(state));
  }
  send(emit, list);
  return {};
}

Result<bool> related_verses_toggle(state::AppState& state) {
  auto engine = TRY(lock_related_engine(state));
  // Flipped under the engine lock so that no pass sees half a change.
  const bool off = !state.related_off_by_operator.load();
  state.related_off_by_operator.store(off);
  return off;
}

void suppress_shown_related_verse(state::AppState& state, const std::string& book, int64_t chapter, int64_t verse,
                                  const RelatedEmit& emit) {
  auto engine = lock_related_engine(state);
  if (!engine) return;
  send(emit, suppress_related_verse(**engine, verse_key(book, chapter, verse), now_ms(state)));
}

void related_translation_changed(state::AppState& state, const std::string& code) {
  if (auto engine = lock_related_engine(state)) set_related_translation(**engine, code);
}

std::optional<std::string> expire_related_list(state::AppState& state, int64_t now) {
  std::optional<std::vector<RelatedVerse>> list;
  {
    auto engine = lock_related_engine(state);
    if (!engine) return std::nullopt;
    list = expire_related_verses(**engine, now);
  }
  // Nothing here means that no entry left; when the last one goes the answer is `[]`, so the two
  // stay distinct.
  if (!list) return std::nullopt;
  return related_list_json(*list);
}

}  // namespace vantora::related
