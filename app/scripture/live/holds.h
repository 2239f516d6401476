#pragma once
// Held detections: a reference the preacher may still be finishing waits a
// short while, learned from the speaker's pauses, before it is shown. The
// wait is never slept on the detection thread: a release marker comes back
// through the transcript pipeline when it is over.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/scripture/live/live_state.h"

namespace vantora::scripture {

enum class HoldOutcome { Stored, AlreadyHeld, ReleasedKey };

// A hold an interim made (mark_interim_hold) is not released while no transcript item came
// after it: its wait looks again every NO_EVIDENCE_RECHECK_MS, until
// NO_EVIDENCE_LIMIT_MS after the reference was first heard (an engine that
// has gone quiet must not keep a verse back for ever). An engine decoding
// behind the microphone could not have sent the next word yet: its backlog
// is added to the limit, up to NO_EVIDENCE_LIMIT_MAX_MS in all.
inline constexpr int64_t NO_EVIDENCE_RECHECK_MS = 250;
inline constexpr int64_t NO_EVIDENCE_LIMIT_MS = 3000;
inline constexpr int64_t NO_EVIDENCE_LIMIT_MAX_MS = 8000;

// Nothing when the held slot's lock is poisoned.
std::optional<std::pair<HoldOutcome, uint64_t>> hold_detection(state::AppState& state, std::string_view key,
                                                               const ScriptureReference& reference);
std::optional<HeldDetection> take_held_detection(state::AppState& state, bool discard);
// The hold with this number was made by an interim (see NO_EVIDENCE_LIMIT_MS).
void mark_interim_hold(state::AppState& state, uint64_t hold_number, bool chapter_only = false);
// The hold with this number was made by a final that ends before its number
// (see HeldDetection::awaits_number).
void mark_awaiting_number(state::AppState& state, uint64_t hold_number);
std::optional<uint64_t> arm_held_detection(state::AppState& state);
// The held detection with this key gets a new number (its times stay), so
// only a release scheduled from now on can end it: the preacher is still
// talking around it. Nothing when another key or nothing is held.
std::optional<uint64_t> renew_held_detection(state::AppState& state, std::string_view key);
void schedule_held_release(state::AppState& state, int64_t wait_ms, uint64_t hold_number);
int64_t hold_wait_duration(state::AppState& state);
void record_gap(state::AppState& state, int64_t ms);
// The caller holds the speech-timing lock.
void check_gap_probe(state::AppState& state, SpeechTiming& timing, std::string_view book, std::string_view key,
                     int64_t now);
void check_gap_probe(state::AppState& state, std::string_view book, std::string_view key, int64_t now);
void release_held_detection(state::AppState& state, uint64_t hold_number);
// The engine says the speaker has been quiet quiet_ms after the last
// interim. A verse that interim held goes up now when the quiet is already
// longer than the hold's wait, else when the wait ends, without waiting for
// the engine's next item (the final comes a whole decode later). A chapter
// without its verse, and what a final held, keep their own terms.
void release_on_speaker_pause(state::AppState& state, int64_t quiet_ms);
void flush_held_from_last_session(state::AppState& state);

// The pure parts, for tests and benchmarks.
int64_t hold_wait_for_gaps(const std::vector<int64_t>& gaps);
void add_gap(SpeechTiming& timing, int64_t ms);

}  // namespace vantora::scripture
