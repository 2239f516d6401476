/*
 * Stands in for the ports and the time source of the live pipeline, so a test can feed it
 * utterances and check what came out. SetUp points the state at a resource directory, then
 * installs one manual clock, the two fakes, the virtual timer and a log observer. From then on
 * events, display calls and log lines pile up in mutex-guarded vectors, which a test reads or
 * drains through the bench. Time shared by detection, engine and held releases comes from that
 * single clock.
 */
#pragma once
// The live-detection test bench: an AppState on the shipped bible.db with
// recording ports, a manual clock and a release timer driven in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/scripture/live/engine.h"
#include "app/scripture/live/feed.h"
#include "app/scripture/live/live_state.h"
#include "app/state/app_state.h"

namespace vantora::scripture::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;
};

class RecordingEvents : public LiveEvents {
 public:
  void emit(std::string_view event, const std::string& payload_json) override {
    std::lock_guard<std::mutex> l(m);
    events.push_back({std::string(event), payload_json});
  }
  // Hands over the events and leaves the list empty, so a second call returns only what was
  // emitted in between.
  std::vector<RecordedEvent> take() {
    std::lock_guard<std::mutex> l(m);
    return std::exchange(events, {});
  }
  std::mutex m;
  std::vector<RecordedEvent> events;
};

class FakeDisplay : public DisplayPort {
 public:
  std::optional<VerseResult> verse() override {
    std::lock_guard<std::mutex> l(m);
    return shown;
  }
  std::optional<VerseResult> parked_verse() override {
    std::lock_guard<std::mutex> l(m);
    return parked;
  }
  Result<bool> show(const VerseResult& v, ShowCondition condition) override {
    std::lock_guard<std::mutex> l(m);
    // Recorded before the condition is checked: `shows` also holds the calls that are then
    // refused.
    shows.push_back(v);
    if (condition == ShowCondition::IfSameReference) {
      // The parked verse counts only when nothing is shown; with neither, a conditional show is
      // refused. Refusal is a plain false, not an error.
      const auto* cur = shown ? &*shown : parked ? &*parked : nullptr;
      // The ends are compared as optionals: 3:16 with no end and 3:16 with end 16 are different
      // references here.
      if (!cur || cur->reference.book != v.reference.book || cur->reference.chapter != v.reference.chapter ||
          cur->reference.verseStart != v.reference.verseStart || cur->reference.verseEnd != v.reference.verseEnd)
        return false;
    }
    shown = v;
    return true;
  }
  std::mutex m;
  std::optional<VerseResult> shown;
  std::optional<VerseResult> parked;
  std::vector<VerseResult> shows;
};

// Releases wait here until virtual time reaches them.
using VirtualReleaseTimer = VirtualReleaseQueue;

// A heard reference with confidence 0.9; raw "<book> <chapter>:<verse>" unless given.
inline ScriptureReference test_reference(std::string book, int64_t chapter, int64_t verse,
                                         std::optional<int64_t> end = {}, std::string raw = "") {
  ScriptureReference r;
  r.book = std::move(book);
  r.chapter = chapter;
  r.verseStart = verse;
  r.verseEnd = end;
  // Built from `r.book` because `book` has been moved from. The end is left out: John 3:16 to 18
  // gets the raw text "John 3:16" unless the caller passes its own.
  r.raw = raw.empty() ? r.book + " " + std::to_string(chapter) + ":" + std::to_string(verse) : raw;
  // Above the 0.6 under which an interim's reference is skipped.
  r.confidence = 0.9;
  return r;
}

inline std::filesystem::path shipped_resources() { return std::filesystem::path(VANTORA_BINARY_DIR); }

class LiveBench : public ::testing::Test {
 protected:
  void SetUp() override {
    if (resources.empty()) resources = shipped_resources();
    **state.resource_dir.lock() = resources;
    // Only the shipped directory must have the texts; a bench pointed elsewhere may run without
    // them. A failed assertion ends SetUp here, before the clock and ports are installed.
    if (resources == shipped_resources()) {
      ASSERT_TRUE(state::bible_db_ready(state)) << "bible.db is built with the program";
    }
    // The timer and the engine get this same object below, so a join window and a held release are
    // measured on one time line.
    clock = std::make_shared<base::ManualClock>(1'000'000, 1'800'000'000'000);
    live().set_clock(clock);
    live().set_events(events);
    live().set_display(display);
    timer = std::make_shared<VirtualReleaseTimer>(clock);
    live().set_release_timer(timer);
    live().set_log_observer([this](std::string_view target, std::string_view msg) {
      std::lock_guard<std::mutex> l(log_m);
      // A line logged under "scripture" is stored as "scripture: ...", so a needle may include the
      // target.
      logs.push_back(std::string(target) + ": " + std::string(msg));
    });
    (*state.sub_state<ScriptureEngine>().lock())->clock = clock;
  }
  LiveState& live() { return live_state(state); }
  // Where bible.db is looked for; a bench may point elsewhere before SetUp.
  std::filesystem::path resources;
  std::vector<std::string> take_logs() {
    std::lock_guard<std::mutex> l(log_m);
    return std::exchange(logs, {});
  }
  // Drains the recorder: the payloads are discarded, and a later take() no longer finds these
  // events.
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (auto& e : events->take()) out.push_back(e.name);
    return out;
  }
  static ScriptureReference ref(std::string book, int64_t chapter, int64_t verse, std::optional<int64_t> end = {},
                                std::string raw = "") {
    return test_reference(std::move(book), chapter, verse, end, std::move(raw));
  }
  // Sets the screen directly, without going through show(), so `shows` keeps only calls made by
  // the code under test.
  VerseResult on_display(std::string book, int64_t chapter, int64_t verse, std::optional<int64_t> end = {}) {
    VerseResult v;
    v.id = "shown";
    v.reference = ref(std::move(book), chapter, verse, end);
    v.translation = "KJV";
    v.text = "text";
    std::lock_guard<std::mutex> l(display->m);
    display->shown = v;
    return v;
  }
  // Sets the context that spoken references lean on: a verse said without its book is read against
  // this book and chapter.
  void set_position(std::string book, int64_t chapter, int64_t verse) {
    auto g = state.sub_state<ScriptureEngine>().lock();
    (*g)->last_book = std::move(book);
    (*g)->last_chapter = chapter;
    (*g)->last_verse = verse;
  }
  // Searches without draining, but lines already removed by take_logs() are no longer found.
  bool has_log(std::string_view needle) {
    std::lock_guard<std::mutex> l(log_m);
    return std::any_of(logs.begin(), logs.end(), [&](const std::string& s) { return s.find(needle) != s.npos; });
  }

  state::AppState state;
  std::shared_ptr<base::ManualClock> clock;
  // Events and display exist from construction, while the clock and timer are null until SetUp has
  // run.
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<FakeDisplay> display = std::make_shared<FakeDisplay>();
  std::shared_ptr<VirtualReleaseTimer> timer;
  std::mutex log_m;
  std::vector<std::string> logs;
};

}  // namespace vantora::scripture::testing
