#pragma once
// The operator's related-verses commands and the calls other parts of the
// program make into the list (live detection, the translation change, the
// periodic expiry). Each takes the engine lock; the commands send the list
// after releasing it.
#include <optional>
#include <string>

#include "app/related/engine.h"
#include "app/related/thread.h"

namespace vantora::related {

Result<void> related_verses_clear(state::AppState& state, const RelatedEmit& emit);
Result<void> related_verses_dismiss(state::AppState& state, const RelatedEmit& emit, const std::string& id);
Result<void> related_verses_suppress(state::AppState& state, const RelatedEmit& emit, const std::string& verse_key);
// Flips the operator's switch; answers true when related verses are now off
// by the operator. A paused run keeps its own pause whatever this answers.
Result<bool> related_verses_toggle(state::AppState& state);

// Live detection showed a verse: it leaves the list and stays out for a
// while; `emit` gets the list while the lock is still held. Nothing on a
// poisoned lock.
void suppress_shown_related_verse(state::AppState& state, const std::string& book, int64_t chapter, int64_t verse,
                                  const RelatedEmit& emit);
// The current translation changed.
void related_translation_changed(state::AppState& state, const std::string& code);
// The periodic expiry: the list's JSON when entries left it; nothing on a
// poisoned lock.
std::optional<std::string> expire_related_list(state::AppState& state, int64_t now_ms);

}  // namespace vantora::related
