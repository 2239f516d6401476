#pragma once
// The live state of scripture detection: the small values kept between
// utterances (the held detection, what the current utterance already sent,
// the previous final, the followed passage, ...), each behind its own lock,
// and the ports through which live detection reaches the rest of the program
// (events, the display, the release timer, the clock). One LiveState lives
// in the AppState for the whole run.
//
// A poisoned lock of one of these items is never an error: the step that
// needs it is skipped.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/clock.h"
#include "app/base/mutex.h"
#include "app/scripture/live/read_along.h"
#include "app/scripture/live/rehearing.h"
#include "app/scripture/records.h"
#include "app/shell/error.h"

namespace vantora::state {
class AppState;
}

namespace vantora::scripture {

// ---- ports -----------------------------------------------------------------

// Events to every window. The payload is JSON text.
class LiveEvents {
 public:
  virtual ~LiveEvents() = default;
  virtual void emit(std::string_view event, const std::string& payload_json) = 0;
  // A payload live detection wrote with every text in it well-formed: JSON
  // as it stands, so it needs no check on the way out.
  virtual void emit_well_formed(std::string_view event, const std::string& payload_json) { emit(event, payload_json); }
};

enum class ShowCondition { Always, IfSameReference };

// What live detection and the scripture commands need of the display.
class DisplayPort {
 public:
  virtual ~DisplayPort() = default;
  // Copies of the verse on the display and of the parked verse; nothing when
  // none is there or the display lock is poisoned.
  virtual std::optional<VerseResult> verse() = 0;
  virtual std::optional<VerseResult> parked_verse() = 0;
  // Puts a verse up; answers whether it was shown.
  virtual Result<bool> show(const VerseResult& verse, ShowCondition condition) = 0;
};

// Sends the release marker {hold number, generation} into the transcript
// pipeline once `wait_ms` have passed; never blocks the caller.
class ReleaseTimer {
 public:
  virtual ~ReleaseTimer() = default;
  virtual void schedule(int64_t wait_ms, uint64_t hold_number, uint64_t generation) = 0;
};

// The related-verses engine as live detection reaches it: every transcript
// item it was handed, each verse it showed, each session start and each
// translation change.
class RelatedPort {
 public:
  virtual ~RelatedPort() = default;
  virtual void queue_text(const std::string& text, bool is_final) = 0;
  virtual void verse_shown(const std::string& book, int64_t chapter, int64_t verse) = 0;
  virtual void clear_queue() = 0;
  virtual void translation_changed(const std::string& code) = 0;
};

struct TranscriptItem;

// The transcript history: each transcript item of the current run and what
// live detection does with references. Errors stay on the history's side.
class LiveHistory {
 public:
  virtual ~LiveHistory() = default;
  virtual void add_item(const TranscriptItem& item) = 0;
  // A detection put before the operator (before it is recorded).
  virtual void remember_detected(const VerseResult& result) = 0;
  virtual void record(const ScriptureReference& reference, std::string_view translation) = 0;
  virtual void mark_displayed(const VerseResult& verse, std::string_view translation) = 0;
  virtual Result<uint64_t> remove_mark(std::string_view id, const VerseResult& verse) = 0;
};

// Sees every log line live detection writes (tests and the replay harness).
using LiveLogObserver = std::function<void(std::string_view target, std::string_view message)>;

// How many milliseconds of audio the transcription engine has not decoded
// yet; 0 when none waits (an engine in the cloud hears as it comes).
using EngineBacklog = std::function<int64_t()>;

// ---- records ---------------------------------------------------------------

enum class FollowMode : uint8_t { Off = 0, Suggest = 1, Smart = 2, Always = 3 };

FollowMode parse_follow_mode(std::string_view text);

struct HeldDetection {
  ScriptureReference reference;
  std::string key;
  int64_t heard_at = 0;  // monotonic ms
  int64_t held_at = 0;
  uint64_t hold_number = 0;
  bool armed = false;
  uint64_t utterance = 0;  // LiveState::finals_done when it was held
  uint64_t items_seen = 0;  // LiveState::items_heard when it was held or renewed
  bool from_interim = false;  // an interim ended on it: its release waits for the engine's next item
  bool chapter_only = false;  // a chapter named without its verse: left to the utterance's final
  // A final ended on "verse" or "chapter" before its number: the next
  // utterance brings it, so the release waits for the engine's next item.
  bool awaits_number = false;
  // The engine said the speaker paused after the interim that held it: the
  // pause is the word that nothing followed, so its release does not wait
  // for another item.
  bool speaker_paused = false;
  // When the final that left it awaiting came: the limit on waiting for the
  // next words counts from there, not from the interim that first heard it.
  int64_t awaiting_since = 0;
};

struct HeldSlot {
  std::optional<HeldDetection> held;
  uint64_t hold_count = 0;
  std::optional<std::string> unshown_grace_key;
};

struct GapProbe {
  std::string book;
  std::string key;
  int64_t time = 0;
};

struct SpeechTiming {
  std::vector<int64_t> gaps;  // oldest first, at most SPEECH_GAP_RING
  std::optional<GapProbe> gap_probe;
  std::optional<std::string> engine;
};

struct PreviousFinal {
  std::string text;
  std::optional<int64_t> time;  // monotonic ms
  // The verses its utterance put up: the next final, read with it, does not
  // send them again.
  std::set<std::string> shown_keys;
};

struct WaitingCount {
  ScriptureReference chapter_reference;
  std::optional<ScriptureReference> pending;
  std::string key;
  std::string utterance_text;
};

struct FollowedPassage {
  std::string book;
  std::vector<uint64_t> verses;
  std::string label;
  uint64_t chapter = 0;
  uint64_t words_without_progress = 0;
  bool reached = false;
};

struct EagerRange {
  std::string key;
  std::string passage_key;
  std::string book;
  std::vector<uint64_t> verses;
  std::optional<FollowedPassage> previous_follow;
};

struct LiveFollow {
  ReadAlongTracker tracker;
  std::string display_key;
  std::optional<std::string> offered_key;
  std::optional<FollowedPassage> passage;
  std::optional<NextVerseTracker> next_tracker;
  float last_progress = 0.0f;
  bool short_verse_stepped = false;
};

struct NavigationWords {
  uint64_t acted_words = 0;
  uint64_t blocked_words = 0;
  uint64_t heard_words = 0;
};

inline constexpr size_t SPEECH_GAP_RING = 20;
inline constexpr int64_t SPEECH_GAP_MAX_MS = 3000;
inline constexpr int64_t SCRIPTURE_HOLD_MAX_MS = 15000;

// ---- the state -------------------------------------------------------------

struct LiveState {
  base::Mutex<std::optional<uint64_t>> pending_final{"live pending final"};
  base::Mutex<HeldSlot> held{"live held detection"};
  base::Mutex<SpeechTiming> speech_timing{"live speech timing"};
  base::Mutex<PreviousFinal> previous_final{"live previous final"};
  base::Mutex<std::string> latest_text{"live latest text"};
  base::Mutex<std::set<std::string>> shown_keys{"live shown keys"};
  base::Mutex<std::map<std::string, std::string>> shown_ids{"live shown ids"};
  base::Mutex<std::optional<std::string>> held_key{"live held key"};
  base::Mutex<std::optional<WaitingCount>> waiting_count{"live waiting count"};
  base::Mutex<std::optional<EagerRange>> eager_range{"live eager range"};
  base::Mutex<LiveFollow> follow{"live follow"};
  base::Mutex<NavigationWords> navigation_words{"live navigation words"};
  base::Mutex<std::optional<std::string>> interim_join{"live interim join"};
  base::Mutex<std::vector<SentenceShownVerse>> sentence_shown{"live sentence shown"};

  std::atomic<uint8_t> follow_mode{0};
  std::atomic<bool> auto_display{false};
  // scripture_hold: the live clock's moment until which the operator is
  // searching; 0 means no hold.
  std::atomic<int64_t> hold_until_ms{0};
  // The transcription session counter, and the generation of the transcript
  // item being processed now.
  std::atomic<uint64_t> session_generation{0};
  std::atomic<uint64_t> detection_generation{0};
  // Finals processed: tells the utterance a hold was made in from the ones after it.
  std::atomic<uint64_t> finals_done{0};
  // Transcript items (interims and finals) live detection has taken in: a
  // hold's wait that ends before the engine said anything more ended on no
  // evidence that the preacher had finished.
  std::atomic<uint64_t> items_heard{0};
  // The engine has said when the speaker paused: it decodes in windows and
  // sends a final only a decode after the pause, so the words after a final
  // come seconds later, whatever its backlog says.
  std::atomic<bool> engine_marks_pauses{false};

  // Ports; set by the assembly (or a test) before live detection runs.
  void set_events(std::shared_ptr<LiveEvents> e);
  void set_display(std::shared_ptr<DisplayPort> d);
  void set_clock(std::shared_ptr<base::Clock> c);
  void set_release_timer(std::shared_ptr<ReleaseTimer> t);
  void set_log_observer(LiveLogObserver o);
  void set_related(std::shared_ptr<RelatedPort> r);
  void set_history(std::shared_ptr<LiveHistory> h);
  void set_engine_backlog(EngineBacklog b);

  std::shared_ptr<LiveEvents> events() const;
  std::shared_ptr<DisplayPort> display() const;
  std::shared_ptr<base::Clock> clock() const;  // never null
  std::shared_ptr<ReleaseTimer> release_timer() const;
  std::shared_ptr<RelatedPort> related() const;  // null until set
  std::shared_ptr<LiveHistory> history() const;  // null: nothing is recorded
  int64_t engine_backlog_ms() const;            // 0 when unset; never below 0

  FollowMode mode() const { return static_cast<FollowMode>(follow_mode.load()); }
  bool follows_passages() const { return mode() == FollowMode::Suggest || mode() == FollowMode::Smart; }
  int64_t now_ms() const { return clock()->monotonic_ms(); }
  // milliseconds on the live clock (the hold deadline's clock)
  int64_t live_clock_ms() const { return now_ms(); }
  bool operator_searching() const { return live_clock_ms() < hold_until_ms.load(); }

  void emit(std::string_view event, const std::string& payload_json) const;
  // The scripture_detected event of a verse.
  void emit_detected(const VerseResult& result) const;
  void log(std::string_view target, std::string message) const;

 private:
  mutable std::mutex ports_m_;
  std::shared_ptr<LiveEvents> events_;
  std::shared_ptr<DisplayPort> display_;
  std::shared_ptr<RelatedPort> related_;
  std::shared_ptr<base::Clock> clock_;
  std::shared_ptr<ReleaseTimer> release_timer_;
  std::shared_ptr<LiveHistory> history_;
  LiveLogObserver log_observer_;
  EngineBacklog engine_backlog_;
};

LiveState& live_state(state::AppState& state);

// ---- keys and texts ----------------------------------------------------------

// "<book> <chapter>:<verseStart>[-<verseEnd>]", the end only when it differs.
std::string reference_label(const ScriptureReference& r);
// The words of a text, the last 12 after "…" when there are more.
std::string last_words_for_log(std::string_view text);
std::string format_detection_log(std::string_view reason, const VerseResult& result, bool relative,
                                 std::string_view last_words, std::string_view on_screen, bool auto_display);
// "<book>:<chapter>:[v, v, ...]:<translation>", book and translation lower-cased.
std::string passage_key(const VerseResult& passage);
// "the first 3 verse"-like phrases; callers pass a number-normalised text.
bool is_which_verse_phrase(std::string_view text);
bool is_which_verse_raw(std::string_view raw);  // normalises first

// ---- operations on the live state ----------------------------------------------

std::optional<VerseResult> display_verse(state::AppState& state);
std::string on_screen_label(state::AppState& state);
// The single verse already shown is this one; the second says so in the log.
bool is_on_screen_already(state::AppState& state, const VerseResult& result);
void log_on_screen_already(state::AppState& state, const VerseResult& result);
// Both: whether it is shown, logged when it is.
bool is_already_on_screen(state::AppState& state, const VerseResult& result);

void complete_verse_result(state::AppState& state, VerseResult& result);

std::optional<VerseResult> emit_scripture_detected(state::AppState& state, const ScriptureReference& detection,
                                                   std::string_view reason,
                                                   std::optional<std::string_view> translation, bool suggest_only);

struct PassageRequest {
  std::string book;
  std::vector<uint64_t> verses;
  uint64_t chapter = 0;
  bool to_chapter_end = false;
};
std::optional<VerseResult> resolve_passage_verses(state::AppState& state, const PassageRequest& passage);

bool check_waiting_count(state::AppState& state, std::string_view text);
void reset_live_session(state::AppState& state);
void note_live_engine(state::AppState& state, std::string_view name);
bool is_pending_final(state::AppState& state, uint64_t n);
void note_manual_display(state::AppState& state);
void clear_sentence_shown(state::AppState& state);
// Empties the read-along part of the follow record; the passage stays.
void reset_live_follow_reading(LiveFollow& follow);
void emit_related_verses_update(state::AppState& state, const VerseResult& result);

// scripture_hold: 0 ends the hold; otherwise the operator searches for
// min(ms, 15000) from now.
void set_scripture_hold(state::AppState& state, uint32_t ms);

// Hooks of the transcript history, through the LiveHistory port. While a
// HistoryWritesAfter lives on the calling thread, the writes wait for its
// end and then run in the order they were asked for: the transcript's store
// is encrypted and written to disk, which on a busy computer takes longer
// than the detection, and the verse goes up first.
class HistoryWritesAfter {
 public:
  HistoryWritesAfter();
  ~HistoryWritesAfter();
  HistoryWritesAfter(const HistoryWritesAfter&) = delete;
  HistoryWritesAfter& operator=(const HistoryWritesAfter&) = delete;

 private:
  bool outermost_;
};
// Through this go the feed's and live detection's history writes.
void write_history(std::function<void()> write);
void history_note_detection(state::AppState& state, const VerseResult& result);
void history_record_scripture(state::AppState& state, const ScriptureReference& reference,
                              std::string_view translation);
void history_mark_scripture_displayed(state::AppState& state, const VerseResult& verse,
                                      std::string_view translation);
Result<uint64_t> history_remove_scripture_mark(state::AppState& state, std::string_view id,
                                               const VerseResult& verse);

}  // namespace vantora::scripture
