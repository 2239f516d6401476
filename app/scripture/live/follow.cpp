/*
 * Keeps the one followed passage in the shared LiveFollow state and tells listeners about it with
 * "follow_passage" events. A passage comes in from start_following_passage or
 * follow_announced_passage, the latter also reached from detect_eager_range when an interim
 * already holds a range. Both replace the old passage and clear the next-verse tracking under the
 * follow lock, then emit once the lock is released. scripture_follow_mode decides whether the
 * passage survives a change of mode, and locate_in_passage tells a caller whether a verse lies in
 * it.
 */
#include "app/scripture/live/follow.h"
#include "app/base/ascii.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/scripture/entry_points.h"
#include "app/scripture/live/engine.h"
#include "app/scripture/live/translation_detector.h"
#include "app/state/app_state.h"
#include "app/state/bible_slots.h"

namespace vantora::scripture {

// The index counts places in the list, not verses from the first one: with verses 3, 5 and 9,
// verse 9 is at 2. The list may have gaps, and a repeated verse answers with its first place.
static std::optional<size_t> position_in(const FollowedPassage& p, std::string_view book, int64_t chapter,
                                         int64_t verse) {
  if (!base::equal_ignoring_ascii_case(p.book, book) || static_cast<int64_t>(p.chapter) != chapter) return std::nullopt;
  for (size_t i = 0; i < p.verses.size(); ++i)
    if (static_cast<int64_t>(p.verses[i]) == verse) return i;
  return std::nullopt;
}

static std::optional<size_t> display_position(const FollowedPassage& p, const std::optional<VerseResult>& shown) {
  if (!shown) return std::nullopt;
  return position_in(p, shown->reference.book, shown->reference.chapter, shown->reference.verseStart);
}

bool passage_contains(const FollowedPassage& p, std::string_view book, int64_t chapter, int64_t verse) {
  return position_in(p, book, chapter, verse).has_value();
}

// For John 3:16-18, verse 20 gives kind 1 at first; verse 17 gives kind 0 at position 1 and marks
// the passage reached; verse 20 then gives kind 2. A miss leaves the word count alone and its
// position means nothing. Since `p` is changed, a caller passing the shared passage must hold the
// follow lock.
PassagePlace locate_in_passage(FollowedPassage& p, std::string_view book, int64_t chapter, int64_t verse) {
  if (auto pos = position_in(p, book, chapter, verse)) {
    p.reached = true;
    p.words_without_progress = 0;
    return {0, *pos};
  }
  return {p.reached ? 2 : 1, 0};
}

FollowPassage follow_passage_payload(const FollowedPassage& p, std::optional<size_t> position) {
  FollowPassage out;
  out.label = p.label;
  out.book = p.book;
  out.chapter = static_cast<int64_t>(p.chapter);
  for (uint64_t v : p.verses) out.verses.push_back(static_cast<int64_t>(v));
  if (position) out.index = *position;
  out.following = true;
  return out;
}

// An empty payload goes out as JSON null, which tells listeners that no passage is followed.
void emit_follow_passage(state::AppState& state, const std::optional<FollowPassage>& payload) {
  live_state(state).emit("follow_passage", payload ? records::to_json(*payload) : std::string("null"));
}

void scripture_follow_mode(state::AppState& state, FollowMode mode, bool auto_display) {
  LiveState& live = live_state(state);
  live.follow_mode.store(static_cast<uint8_t>(mode));
  const bool old = live.auto_display.exchange(auto_display);
  // A pending translation is dropped only when Auto Display really changes; setting the same value
  // again leaves it.
  if (old != auto_display)
    if (auto g = state.sub_state<TranslationDetector>().lock()) (*g)->pending.reset();
  auto shown = display_verse(state);
  bool dropped = false;
  std::optional<FollowPassage> payload;
  {
    auto g = live.follow.lock();
    if (!g) return;
    LiveFollow& f = **g;
    // While following stays on, only the next-verse tracking starts afresh; with the mode off or
    // Auto Display off the whole reading state is reset.
    if (mode != FollowMode::Off && auto_display) {
      f.next_tracker.reset();
      f.short_verse_stepped = false;
    } else {
      reset_live_follow_reading(f);
    }
    if (mode != FollowMode::Suggest && mode != FollowMode::Smart) {
      // Remembers whether there was a passage to drop, so that a mode change with nothing followed
      // sends no null event.
      dropped = f.passage.has_value();
      f.passage.reset();
    }
    // A passage that was kept is announced again with its present place: with verses 16-18
    // followed and 17 on display, the index is 1.
    if (auto_display && f.passage) payload = follow_passage_payload(*f.passage, display_position(*f.passage, shown));
  }
  if (dropped) emit_follow_passage(state, std::nullopt);
  else if (payload) emit_follow_passage(state, payload);
}

void start_following_passage(state::AppState& state, std::string book, uint64_t chapter,
                             std::vector<uint64_t> verses) {
  LiveState& live = live_state(state);
  // A single verse gives nothing to follow; returning here leaves a passage already followed in
  // place.
  if (!live.follows_passages() || verses.size() < 2) return;
  FollowedPassage p;
  // The label needs the book and the verses, so it is built before both are moved away.
  p.label = join_verse_numbers(book, chapter, verses);
  p.book = std::move(book);
  p.chapter = chapter;
  p.verses = std::move(verses);
  auto pos = display_position(p, display_verse(state));
  // If the displayed verse is already in the passage it counts as reached, so a later verse
  // outside it reads as left, not as still to come.
  p.reached = pos.has_value();
  FollowPassage payload = follow_passage_payload(p, pos);
  bool send = false;
  {
    auto g = live.follow.lock();
    if (!g) return;
    (*g)->passage = std::move(p);
    (*g)->next_tracker.reset();
    (*g)->short_verse_stepped = false;
    // Read under the follow lock, while scripture_follow_mode stores the flag before taking that
    // lock. If this reads false and the flag is then switched on, that call finds the passage
    // stored here and announces it.
    send = live.auto_display.load();
  }
  if (send) emit_follow_passage(state, payload);
}

// The null event goes out even when nothing was being followed.
void scripture_stop_passage(state::AppState& state) {
  if (auto g = live_state(state).follow.lock()) (*g)->passage.reset();
  emit_follow_passage(state, std::nullopt);
}

void follow_announced_passage(state::AppState& state, const VerseResult& result,
                              std::optional<std::string> shown_by) {
  if (!result.rangeVerses) return;
  LiveState& live = live_state(state);
  FollowedPassage p;
  for (const auto& rv : *result.rangeVerses) p.verses.push_back(static_cast<uint64_t>(rv.verse));
  p.book = result.reference.book;
  p.chapter = static_cast<uint64_t>(result.reference.chapter);
  p.label = result.reference.raw;
  auto pos = display_position(p, display_verse(state));
  p.reached = pos.has_value();
  // Built without a position, because the index is filled in below only when the passage is really
  // being followed. With Auto Display off the event still carries the verse queue, marked as not
  // following.
  FollowPassage payload = follow_passage_payload(p, std::nullopt);
  bool following = false;
  if (auto g = live.follow.lock()) {
    (*g)->passage = p;
    (*g)->next_tracker.reset();
    (*g)->short_verse_stepped = false;
    following = live.auto_display.load();
  }
  live.log("scripture", following ? fmt::format("following the announced passage {}", p.label)
                                  : fmt::format("{} queued; Auto Display is off, so it is not followed", p.label));
  if (following && pos) payload.index = *pos;
  payload.queue = *result.rangeVerses;
  payload.translation = result.translation;
  payload.shownBy = std::move(shown_by);
  payload.following = following;
  emit_follow_passage(state, payload);
}

void detect_eager_range(state::AppState& state, const ScriptureReference& heard) {
  LiveState& live = live_state(state);
  ScriptureReference reference = heard;
  int64_t chapters = 0;
  if (auto n = state::bible_db_live_last_chapter(state, reference.book); n && *n) chapters = **n;
  if (auto split = split_run_together_chapter(reference, chapters)) reference = *split;
  if (!reference.verseEnd) return;
  const std::string key =
      fmt::format("{}:{}:{}-{}", reference.book, reference.chapter, reference.verseStart, *reference.verseEnd);
  // Successive interims tend to repeat the same range; an unchanged key such as "John:3:16-18"
  // ends here, before the passage is resolved and announced again.
  if (auto g = live.eager_range.lock(); g && **g && (*g)->value().key == key) return;
  PassageRequest req;
  req.book = reference.book;
  req.chapter = static_cast<uint64_t>(reference.chapter);
  for (int64_t v = reference.verseStart; v <= *reference.verseEnd; ++v) req.verses.push_back(static_cast<uint64_t>(v));
  auto result = resolve_passage_verses(state, req);
  std::optional<FollowedPassage> followed;
  // Copied before follow_announced_passage below overwrites it, as this is the passage that
  // previous_follow has to remember.
  if (auto g = live.follow.lock()) followed = (*g)->passage;
  if (auto g = live.eager_range.lock()) {
    std::optional<EagerRange> old = std::move(**g);
    EagerRange fresh;
    fresh.key = key;
    if (result) {
      fresh.passage_key = passage_key(*result);
      fresh.book = result->reference.book;
      for (const auto& rv : *result->rangeVerses) fresh.verses.push_back(static_cast<uint64_t>(rv.verse));
    } else if (old) {
      // When the new range cannot be resolved, the last passage is kept under the new key, so
      // hearing the same range again does not repeat the lookup.
      fresh.passage_key = old->passage_key;
      fresh.book = old->book;
      fresh.verses = old->verses;
    }
    // Carried over as a range grows: if 16-17 is heard and then 16-18, the passage followed by
    // then is 16-17 itself, and taking it would lose the one from before.
    if (old) fresh.previous_follow = old->previous_follow;
    else if (result) fresh.previous_follow = followed;
    **g = std::move(fresh);
  }
  if (!result) return;
  std::optional<std::string> shown_by;
  if (auto g = live.shown_ids.lock())
    if (auto it = (*g)->find(reference_key(result->reference)); it != (*g)->end()) shown_by = it->second;
  live.log("scripture", fmt::format("range heard on an interim: {}", result->reference.raw));
  follow_announced_passage(state, *result, shown_by);
}

}  // namespace vantora::scripture
