/*
 * Plays spoken text through the live scripture pipeline on a hand-driven clock, so that a run
 * needs no real waiting. Speech goes into the transcript channel, and the feed loop is run until
 * it has nothing left to do before each call returns. Advancing the clock also sends releases that
 * have come due into that same channel. Emitted events and log lines are collected until they are
 * taken, and detections that are not mere suggestions can be put on a simulated display, which the
 * pipeline reads back.
 */
#include "app/scripture/live/replay.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "app/base/clock.h"
#include "app/records/json.h"
#include "app/scripture/entry_points.h"
#include "app/scripture/live/engine.h"
#include "app/scripture/live/feed.h"
#include "app/scripture/live/follow.h"
#include "app/scripture/unicode_text.h"
#include "app/state/app_state.h"

namespace vantora::scripture {

namespace {

// Upper bound for one move of the clock: a release is handled at most 50 ms of replayed time after
// it falls due.
constexpr int64_t STEP_MS = 50;

// Stands in for a screen in memory. It accepts whatever it is given, ignores the show condition
// and has no parked verse. The mutex is open to the enclosing replay, which also writes shown
// directly.
class ReplayDisplay : public DisplayPort {
 public:
  std::optional<VerseResult> verse() override {
    std::lock_guard<std::mutex> l(m);
    return shown;
  }
  std::optional<VerseResult> parked_verse() override { return std::nullopt; }
  Result<bool> show(const VerseResult& v, ShowCondition) override {
    std::lock_guard<std::mutex> l(m);
    shown = v;
    return true;
  }
  std::mutex m;
  std::optional<VerseResult> shown;
};

}  // namespace

struct LiveReplay::Impl : LiveEvents {
  state::AppState state;
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(1'000'000, 1'800'000'000'000);
  std::shared_ptr<VirtualReleaseQueue> timer = std::make_shared<VirtualReleaseQueue>(clock);
  std::shared_ptr<ReplayDisplay> display = std::make_shared<ReplayDisplay>();
  TranscriptPipeline channel;
  FeedLoop loop;
  std::mutex m;
  std::vector<ReplayedEvent> events;
  std::vector<std::string> reasons;
  // Points at the owner's flag, so a change there takes effect at the next event. It has to be set
  // before events are connected, because emit dereferences it unchecked.
  const bool* display_takes = nullptr;

  // The event is recorded whether or not the display takes it. The display's lock is released
  // before the event lock is taken, so the two are not held together here.
  void emit(std::string_view event, const std::string& payload) override {
    if (event == "scripture_detected" && *display_takes) {
      if (auto v = records::from_json_text<VerseResult>(payload); v && !v->suggestOnly.value_or(false)) {
        std::lock_guard<std::mutex> l(display->m);
        display->shown = std::move(*v);
      }
    }
    std::lock_guard<std::mutex> l(m);
    events.push_back({std::string(event), payload});
  }

  // Works until feed_step reports nothing more to do, so callers see the full effect of what they
  // sent.
  void pump() {
    while (feed_step(state, channel, loop)) {
    }
  }
};

LiveReplay::LiveReplay(const std::filesystem::path& resource_dir) : impl_(std::make_unique<Impl>()) {
  impl_->display_takes = &display_takes_;
  **impl_->state.resource_dir.lock() = resource_dir;
  ready_ = state::bible_db_ready(impl_->state);
  LiveState& l = live();
  l.set_clock(impl_->clock);
  l.set_display(impl_->display);
  l.set_release_timer(impl_->timer);
  // The impl outlives every emit: the state it owns is destroyed with it.
  l.set_events(std::shared_ptr<LiveEvents>(impl_.get(), [](LiveEvents*) {}));
  l.set_log_observer([impl = impl_.get()](std::string_view target, std::string_view message) {
    std::lock_guard<std::mutex> g(impl->m);
    impl->reasons.push_back(fmt::format("{}: {}", target, message));
  });
  // The engine gets the same manual clock, or its times would drift away from those of the live
  // state.
  if (auto g = impl_->state.sub_state<ScriptureEngine>().lock()) (*g)->clock = impl_->clock;
}

// Both hooks hold plain pointers into impl_, so they are removed while it is still alive.
LiveReplay::~LiveReplay() {
  live().set_log_observer(nullptr);
  live().set_events(nullptr);
}

state::AppState& LiveReplay::state() { return impl_->state; }
LiveState& LiveReplay::live() { return live_state(impl_->state); }

void LiveReplay::follow(FollowMode mode, bool auto_display) {
  scripture_follow_mode(impl_->state, mode, auto_display);
  impl_->pump();
}

std::optional<VerseResult> LiveReplay::on_display() const { return impl_->display->verse(); }

void LiveReplay::say(std::string_view text, bool is_final) {
  TranscriptItem item;
  item.text = std::string(text);
  item.is_final = is_final;
  // Stamped with the current session generation and replay time, so the item belongs to the
  // session now running.
  item.generation = live().session_generation.load();
  item.timestamp = static_cast<uint64_t>(impl_->clock->unix_ms());
  impl_->channel.send(std::move(item));
  impl_->pump();
}

void LiveReplay::speak(std::string_view final_text, const SpeechPace& pace) {
  auto words = split_unicode_space(final_text);
  if (pace.interim_every > 0) {
    // Stops short of the full text, which is left to the final. Seven words with an interim every
    // three give interims of 3 and 6 words.
    for (size_t n = pace.interim_every; n < words.size(); n += pace.interim_every) {
      advance(pace.word_ms * static_cast<int64_t>(pace.interim_every));
      // An interim carries the words so far without the punctuation the
      // final adds at a pause.
      std::string text;
      for (size_t i = 0; i < n; ++i) {
        if (i) text += ' ';
        text += words[i];
      }
      while (!text.empty() && std::string_view(",.;:!?").find(text.back()) != std::string_view::npos) text.pop_back();
      say(text, false);
    }
    // Words already paid for in time by interims: 6 of 7 in that example, leaving one. With six
    // words it is 3, leaving three, so the total time is the same as without interims.
    const size_t said = words.empty() ? 0 : ((words.size() - 1) / pace.interim_every) * pace.interim_every;
    advance(pace.word_ms * static_cast<int64_t>(words.size() - said) + pace.final_after_ms);
  } else {
    advance(pace.word_ms * static_cast<int64_t>(words.size()) + pace.final_after_ms);
  }
  say(final_text, true);
}

// Moves in small steps, 120 ms as 50, 50 and 20, and pumps after each, so timers and speech are
// handled in order. Zero or a negative time does nothing.
void LiveReplay::advance(int64_t ms) {
  for (int64_t left = ms; left > 0;) {
    const int64_t step = std::min(left, STEP_MS);
    impl_->clock->advance_ms(step);
    left -= step;
    for (const auto& r : impl_->timer->take_due()) impl_->channel.send(r);
    impl_->pump();
  }
}

// Leaves an empty list behind, so a later call returns just what happened since.
std::vector<ReplayedEvent> LiveReplay::take_events() {
  std::lock_guard<std::mutex> l(impl_->m);
  return std::exchange(impl_->events, {});
}

std::vector<std::string> LiveReplay::take_reasons() {
  std::lock_guard<std::mutex> l(impl_->m);
  return std::exchange(impl_->reasons, {});
}

// Two or more range verses are joined from their actual numbers, which may have gaps. Otherwise
// the reference is used, and an end equal to the start is left out: 16 to 16 reads "John 3:16", 16
// to 18 "John 3:16-18".
std::string detection_label(const VerseResult& result) {
  const auto& r = result.reference;
  if (result.rangeVerses && result.rangeVerses->size() > 1) {
    std::vector<uint64_t> verses;
    for (const auto& rv : *result.rangeVerses) verses.push_back(static_cast<uint64_t>(rv.verse));
    return join_verse_numbers(r.book, static_cast<uint64_t>(r.chapter), verses);
  }
  std::string label = fmt::format("{} {}:{}", r.book, r.chapter, r.verseStart);
  if (r.verseEnd && *r.verseEnd != r.verseStart) label += fmt::format("-{}", *r.verseEnd);
  return label;
}

std::vector<std::string> detected_labels(const std::vector<ReplayedEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.name != "scripture_detected") continue;
    auto v = records::from_json_text<VerseResult>(e.payload);
    // Offered verses and payloads that do not parse are skipped, so the labels follow what was
    // detected for showing, in order of emission.
    if (!v || v->suggestOnly.value_or(false)) continue;
    out.push_back(detection_label(*v));
  }
  return out;
}

}  // namespace vantora::scripture
