#pragma once
// Live detection driven from a script in virtual time: an AppState on the
// shipped bible.db, a manual clock, release timers that fire as the clock
// passes them, and every transcript item sent through the real feed. The
// accuracy bench and the table tests of live detection hear sermons with it;
// nothing waits on the wall clock.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/scripture/live/live_state.h"
#include "app/scripture/records.h"

namespace vantora::state {
class AppState;
}

namespace vantora::scripture {

struct ReplayedEvent {
  std::string name;
  std::string payload;  // JSON text
};

// How a speaker produces a final: the words come at `word_ms` each, and the
// recogniser sends an interim every `interim_every` words before the final.
struct SpeechPace {
  int64_t word_ms = 330;
  int64_t final_after_ms = 250;  // from the last word to the final
  size_t interim_every = 1;      // 0: finals only
};

class LiveReplay {
 public:
  // `resource_dir` holds bible.db. ready() tells whether it opened.
  explicit LiveReplay(const std::filesystem::path& resource_dir);
  ~LiveReplay();
  LiveReplay(const LiveReplay&) = delete;
  LiveReplay& operator=(const LiveReplay&) = delete;

  bool ready() const { return ready_; }
  state::AppState& state();
  LiveState& live();

  void follow(FollowMode mode, bool auto_display);
  // With Auto Display the operator page puts every detection up that is not
  // only a suggestion; the display here does the same (on by default).
  void set_display_takes_detections(bool on) { display_takes_ = on; }
  std::optional<VerseResult> on_display() const;

  // One transcript item through the feed, handled before this returns.
  void say(std::string_view text, bool is_final);
  // One utterance as a speaker says it: its interims word by word, then the
  // final, with virtual time passing between them.
  void speak(std::string_view final_text, const SpeechPace& pace = {});
  // Lets virtual time pass; release markers come due on the way.
  void advance(int64_t ms);

  std::vector<ReplayedEvent> take_events();
  // Every line live detection logged, as "<target>: <message>".
  std::vector<std::string> take_reasons();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool ready_ = false;
  bool display_takes_ = true;
};

// "<book> <chapter>:<first>" with "-<last>" for a range; a passage with a
// gap in its verses lists them ("Psalms 34:4, 8, 18").
std::string detection_label(const VerseResult& result);

// The scripture_detected events among `events` that go up on their own (not
// only suggested), as labels.
std::vector<std::string> detected_labels(const std::vector<ReplayedEvent>& events);

}  // namespace vantora::scripture
