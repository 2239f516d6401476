#include "app/scripture/live/holds.h"
#include "app/base/ascii.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace vantora::scripture {

static std::string_view key_up_to_last_colon(std::string_view key) {
  auto p = key.rfind(':');
  return p == std::string_view::npos ? key : key.substr(0, p);
}

std::optional<std::pair<HoldOutcome, uint64_t>> hold_detection(state::AppState& state, std::string_view key,
                                                               const ScriptureReference& reference) {
  LiveState& live = live_state(state);
  auto g = live.held.lock();
  if (!g) return std::nullopt;
  HeldSlot& slot = **g;
  if (slot.unshown_grace_key && *slot.unshown_grace_key == key) return std::pair{HoldOutcome::ReleasedKey, 0ull};
  if (slot.held && slot.held->key == key) return std::pair{HoldOutcome::AlreadyHeld, 0ull};
  const int64_t now = live.now_ms();
  HeldDetection h{reference, std::string(key), now, now, ++slot.hold_count, false, live.finals_done.load(),
                  live.items_heard.load()};
  // Another verse of the same chapter keeps the times of the first hold, so
  // the pause measured is the speaker's, not the recogniser's.
  if (slot.held && key_up_to_last_colon(slot.held->key) == key_up_to_last_colon(key)) {
    h.heard_at = slot.held->heard_at;
    h.held_at = slot.held->held_at;
  }
  slot.held = std::move(h);
  return std::pair{HoldOutcome::Stored, slot.hold_count};
}

std::optional<HeldDetection> take_held_detection(state::AppState& state, bool discard) {
  auto g = live_state(state).held.lock();
  if (!g) return std::nullopt;
  std::optional<HeldDetection> h = std::move((*g)->held);
  (*g)->held.reset();
  (*g)->unshown_grace_key.reset();
  if (discard) return std::nullopt;
  return h;
}

void mark_interim_hold(state::AppState& state, uint64_t hold_number, bool chapter_only) {
  if (auto g = live_state(state).held.lock(); g && (*g)->held && (*g)->held->hold_number == hold_number) {
    (*g)->held->from_interim = true;
    (*g)->held->chapter_only = chapter_only;
  }
}

void mark_awaiting_number(state::AppState& state, uint64_t hold_number) {
  LiveState& live = live_state(state);
  if (auto g = live.held.lock(); g && (*g)->held && (*g)->held->hold_number == hold_number) {
    (*g)->held->awaits_number = true;
    (*g)->held->awaiting_since = live.now_ms();
    // The final that left it awaiting is not the next words.
    (*g)->held->items_seen = live.items_heard.load();
  }
}

std::optional<uint64_t> arm_held_detection(state::AppState& state) {
  LiveState& live = live_state(state);
  auto g = live.held.lock();
  if (!g) return std::nullopt;
  HeldSlot& slot = **g;
  if (!slot.held || slot.held->armed) return std::nullopt;
  slot.held->armed = true;
  slot.held->held_at = live.now_ms();
  slot.held->hold_number = ++slot.hold_count;
  slot.held->items_seen = live.items_heard.load();
  return slot.held->hold_number;
}

std::optional<uint64_t> renew_held_detection(state::AppState& state, std::string_view key) {
  LiveState& live = live_state(state);
  auto g = live.held.lock();
  if (!g) return std::nullopt;
  HeldSlot& slot = **g;
  if (!slot.held || slot.held->key != key) return std::nullopt;
  slot.held->hold_number = ++slot.hold_count;
  slot.held->items_seen = live.items_heard.load();
  return slot.held->hold_number;
}

void schedule_held_release(state::AppState& state, int64_t wait_ms, uint64_t hold_number) {
  LiveState& live = live_state(state);
  if (auto timer = live.release_timer())
    timer->schedule(wait_ms, hold_number, live.detection_generation.load());
}

int64_t hold_wait_for_gaps(const std::vector<int64_t>& gaps) {
  if (gaps.size() < 5) return 1200;
  int64_t w = *std::max_element(gaps.begin(), gaps.end()) + 150;
  return std::clamp<int64_t>(w, 600, 1200);
}

int64_t hold_wait_duration(state::AppState& state) {
  auto g = live_state(state).speech_timing.lock();
  if (!g) return 1200;
  return hold_wait_for_gaps((*g)->gaps);
}

void add_gap(SpeechTiming& timing, int64_t ms) {
  if (ms > SPEECH_GAP_MAX_MS || ms < 0) return;
  timing.gaps.push_back(ms);
  if (timing.gaps.size() > SPEECH_GAP_RING) timing.gaps.erase(timing.gaps.begin());
}

void record_gap(state::AppState& state, int64_t ms) {
  if (auto g = live_state(state).speech_timing.lock()) add_gap(**g, ms);
}

void check_gap_probe(state::AppState&, SpeechTiming& timing, std::string_view book, std::string_view key,
                     int64_t now) {
  if (!timing.gap_probe) return;
  if (!base::equal_ignoring_ascii_case(timing.gap_probe->book, book) || timing.gap_probe->key == key) return;
  const int64_t since = now - timing.gap_probe->time;
  timing.gap_probe.reset();
  add_gap(timing, since);
}

void check_gap_probe(state::AppState& state, std::string_view book, std::string_view key, int64_t now) {
  if (auto g = live_state(state).speech_timing.lock()) check_gap_probe(state, **g, book, key, now);
}

void release_held_detection(state::AppState& state, uint64_t hold_number) {
  LiveState& live = live_state(state);
  std::optional<HeldDetection> h;
  const int64_t now = live.now_ms();
  bool pending_final = false;
  if (auto g = live.pending_final.lock()) pending_final = **g && ***g == hold_number;
  std::optional<std::pair<uint64_t, std::string>> wait_more;
  const int64_t limit =
      std::min(NO_EVIDENCE_LIMIT_MS + live.engine_backlog_ms(), NO_EVIDENCE_LIMIT_MAX_MS);
  {
    auto g = live.held.lock();
    if (!g || !(*g)->held || (*g)->held->hold_number != hold_number) return;
    HeldDetection& held = *(*g)->held;
    // An interim's hold (armed by "verse" or not), or a final's that ended
    // before its number, whose wait ran out before the engine sent anything
    // more: a recogniser that decodes in bursts has not yet said whether
    // (or how) the words went on, so the hold waits for its
    // next item, up to a limit that grows with the audio it has yet to
    // decode.
    if (((held.from_interim && !pending_final) || held.awaits_number) && !held.speaker_paused &&
        live.items_heard.load() == held.items_seen &&
        now - std::max(held.heard_at, held.awaits_number ? held.awaiting_since : 0) < limit) {
      held.hold_number = ++(*g)->hold_count;
      wait_more.emplace(held.hold_number, held.reference.raw);
    } else {
      h = std::move((*g)->held);
      (*g)->held.reset();
    }
  }
  if (wait_more) {
    live.log("scripture", fmt::format("\"{}\": no words from the engine since it was held; waiting {} ms more",
                                      wait_more->second, NO_EVIDENCE_RECHECK_MS));
    schedule_held_release(state, NO_EVIDENCE_RECHECK_MS, wait_more->first);
    return;
  }
  // A chapter an interim named without its verse is never put up while its
  // utterance goes on (the verse often comes a few words later, or is heard
  // as another word: "chapter five are seven"); the final shows it if no
  // verse followed.
  if (h->from_interim && h->chapter_only && !pending_final && h->utterance == live.finals_done.load()) {
    live.log("scripture", fmt::format("\"{}\" names no verse: left to the final", h->reference.raw));
    return;
  }
  live.log("scripture",
           fmt::format("nothing followed \"{}\" within {} ms: shown as it stands", h->reference.raw, now - h->held_at));
  // The keys a release puts up belong to the utterance that made the hold.
  // Once that utterance's final is over they must not stay: the next
  // utterance would take its own verse for a repeat of its eager detection.
  const bool utterance_over = h->utterance != live.finals_done.load();
  std::set<std::string> keys_before;
  if (utterance_over)
    if (auto g = live.shown_keys.lock()) keys_before = **g;
  auto result = emit_scripture_detected(state, h->reference, "held, grace", std::nullopt, false);
  if (utterance_over)
    if (auto g = live.shown_keys.lock())
      std::erase_if(**g, [&](const std::string& k) { return !keys_before.contains(k); });
  if (!result) {
    if (auto g = live.held.lock()) (*g)->unshown_grace_key = h->key;
    return;
  }
  if (auto g = live.speech_timing.lock()) {
    check_gap_probe(state, **g, h->reference.book, h->key, live.now_ms());
    (*g)->gap_probe = GapProbe{h->reference.book, h->key, h->held_at};
  }
}

void release_on_speaker_pause(state::AppState& state, int64_t quiet_ms) {
  LiveState& live = live_state(state);
  const int64_t wait = hold_wait_duration(state);
  std::optional<uint64_t> pending;
  if (auto g = live.pending_final.lock()) pending = **g;
  std::optional<std::pair<uint64_t, std::string>> now;
  {
    auto g = live.held.lock();
    if (!g || !(*g)->held) return;
    HeldDetection& held = *(*g)->held;
    if (!held.from_interim || held.chapter_only || held.awaits_number || (pending && *pending == held.hold_number))
      return;
    // Words heard since the hold were the interim's own or they renewed it.
    if (live.items_heard.load() != held.items_seen) return;
    held.speaker_paused = true;
    if (quiet_ms >= wait) now.emplace(held.hold_number, held.reference.raw);
  }
  if (!now) return;
  live.log("scripture", fmt::format("the speaker paused {} ms after \"{}\"", quiet_ms, now->second));
  release_held_detection(state, now->first);
}

void flush_held_from_last_session(state::AppState& state) {
  LiveState& live = live_state(state);
  std::optional<uint64_t> n;
  if (auto g = live.pending_final.lock()) {
    n = **g;
    (*g)->reset();
  }
  if (!n) return;
  std::optional<HeldDetection> h;
  {
    auto g = live.held.lock();
    if (!g || !(*g)->held || (*g)->held->hold_number != *n) return;
    h = std::move((*g)->held);
    (*g)->held.reset();
  }
  emit_scripture_detected(state, h->reference, "held from the last session's final", std::nullopt, false);
}

}  // namespace vantora::scripture
