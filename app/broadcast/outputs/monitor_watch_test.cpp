// The output monitor watch: tick judgements as tables over monitor lists,
// and the watch task against a scripted window system in virtual time.
#include "app/broadcast/outputs/monitor_watch.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "app/base/clock.h"
#include "app/base/runtime.h"

namespace vantora::broadcast_outputs {
namespace {

// The three monitors stand side by side, each 1920 to the right of the one before. Tests pick the
// watched monitor by its corner, so new_monitor_watch(..., 1920, 0) targets PROJECTOR, and THIRD
// is another screen the window can be moved to.
const MonitorInfo OPERATOR{"DP-1", 0, 0};
const MonitorInfo PROJECTOR{"HDMI-1", 1920, 0};
const MonitorInfo THIRD{"HDMI-2", 3840, 0};

// What the window system answers at one tick. window is nullopt when the window's monitor cannot
// be told. fullscreen defaults to true so that a table row can leave it out.
struct Tick {
  MonitorList list;
  std::optional<MonitorInfo> window;
  bool fullscreen = true;
};

// Feeds the ticks in order to one watch, which judge_monitor_watch changes as it goes, so a
// verdict depends on the ticks before it. The watch comes in by reference so that a test can
// inspect its final state.
std::vector<WatchVerdict> judge_all(MonitorWatch& w, const std::vector<Tick>& ticks) {
  std::vector<WatchVerdict> out;
  for (const auto& t : ticks) out.push_back(judge_monitor_watch(w, t.list, t.window, OPERATOR, t.fullscreen));
  return out;
}

TEST(MonitorWatchJudge, AMonitorThatStaysAwayHidesAtTheSecondTickAndGivesUpAtTheTwentieth) {
  auto w = new_monitor_watch({OPERATOR, PROJECTOR}, 1920, 0);
  EXPECT_EQ(w.target_name, "HDMI-1");
  EXPECT_EQ(w.expected_matches, 1u);
  const Tick gone{{OPERATOR}, OPERATOR, true};  // the window fell onto the operator's screen
  // The indices below count from zero: v[1] is the second tick, v[19] the twentieth.
  std::vector<Tick> ticks(20, gone);
  auto v = judge_all(w, ticks);
  EXPECT_EQ(v[0], WatchVerdict::Keep);
  EXPECT_EQ(v[1], WatchVerdict::Hide);
  // Hide is answered once. While the window stays hidden the ticks still count towards giving up,
  // but they answer Keep.
  for (int i = 2; i < 19; ++i) EXPECT_EQ(v[i], WatchVerdict::Keep) << i;
  EXPECT_EQ(v[19], WatchVerdict::GiveUp);
}

TEST(MonitorWatchJudge, TheMonitorComingBackWhileHiddenIsACameBack) {
  auto w = new_monitor_watch({OPERATOR, PROJECTOR}, 1920, 0);
  // At the third tick the window still reports the operator's screen. The return is judged by the
  // list holding the target again, not by where the window is.
  auto v = judge_all(w, {{{OPERATOR}, OPERATOR}, {{OPERATOR}, OPERATOR}, {{OPERATOR, PROJECTOR}, OPERATOR}});
  EXPECT_EQ(v, (std::vector<WatchVerdict>{WatchVerdict::Keep, WatchVerdict::Hide, WatchVerdict::CameBack}));
  // Both fields are reset, so a later loss starts its count from zero.
  EXPECT_FALSE(w.hidden);
  EXPECT_EQ(w.missing_ticks, 0u);
}

TEST(MonitorWatchJudge, AMoveIsFollowedOnlyAfterEightStableTicks) {
  const MonitorList three{OPERATOR, PROJECTOR, THIRD};
  // The tick that sees the move is the eighth with an unchanged list when
  // seven came before it.
  for (int settled : {6, 7}) {
    SCOPED_TRACE(settled);
    auto w = new_monitor_watch(three, 1920, 0);
    std::vector<Tick> ticks(settled, Tick{three, PROJECTOR});
    ticks.push_back({three, THIRD});
    ticks.push_back({three, THIRD});
    auto v = judge_all(w, ticks);
    // With 7 settled ticks the move is seen at tick 8 and THIRD becomes the target, name and
    // corner both. With 6 it is seen at tick 7 and not followed, so tick 8 is the second one off
    // target and answers Hide, although the list never changed.
    if (settled == 7) {
      EXPECT_EQ(w.target_name, "HDMI-2");
      EXPECT_EQ(w.target_x, 3840);
      EXPECT_EQ(v.back(), WatchVerdict::Keep);
    } else {
      EXPECT_EQ(w.target_name, "HDMI-1");
      EXPECT_EQ(v.back(), WatchVerdict::Hide);
    }
  }
  // Dragged onto the operator's own monitor it is hidden, never followed.
  auto w = new_monitor_watch(three, 1920, 0);
  // Ten settled ticks are more than the eight a move needs, so what stops the watch from following
  // here is the operator's monitor and not a list that is too young.
  std::vector<Tick> ticks(10, Tick{three, PROJECTOR});
  ticks.push_back({three, OPERATOR});
  ticks.push_back({three, OPERATOR});
  EXPECT_EQ(judge_all(w, ticks).back(), WatchVerdict::Hide);
  EXPECT_EQ(w.target_name, "HDMI-1");
}

TEST(MonitorWatchJudge, TwoOfTheSameNameLosingOneKeepsTheWindowAndLowersTheExpectation) {
  const MonitorInfo twin_a{"TV", 1920, 0}, twin_b{"TV", 3840, 0};
  auto w = new_monitor_watch({OPERATOR, twin_a, twin_b}, 1920, 0);
  // The expectation counts the listed monitors that share the target's name, here both called TV.
  EXPECT_EQ(w.expected_matches, 2u);
  auto v = judge_all(w, {{{OPERATOR, twin_a}, twin_a}, {{OPERATOR, twin_a}, twin_a}, {{OPERATOR, twin_a}, twin_a}});
  EXPECT_EQ(v, std::vector<WatchVerdict>(3, WatchVerdict::Keep));
  // If it stayed at 2, the one TV left could never count as the target being back, as the "fewer
  // matches than expected" row further down shows.
  EXPECT_EQ(w.expected_matches, 1u);
}

TEST(MonitorWatchJudge, CasesThatKeepTheWindow) {
  struct Case {
    const char* what;
    MonitorList list;
    std::optional<MonitorInfo> window;
    bool fullscreen;
  };
  // In these rows a tick must not count as a missing one, even where the window is reported on the
  // operator's screen or the list is empty.
  const Case cases[] = {
      {"the only monitor left is the target", {PROJECTOR}, OPERATOR, true},
      {"a windowed output while its monitor is listed", {OPERATOR, PROJECTOR}, OPERATOR, false},
      {"an empty list: the listing failed", {}, OPERATOR, true},
      {"the window's monitor cannot be told", {OPERATOR, PROJECTOR}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    // A new watch for each row keeps the counts of one case out of the next. 25 ticks go past both
    // the Hide at 2 and the GiveUp at 20, so a row that counted as missing would show.
    auto w = new_monitor_watch({OPERATOR, PROJECTOR}, 1920, 0);
    for (int i = 0; i < 25; ++i)
      EXPECT_EQ(judge_monitor_watch(w, c.list, c.window, OPERATOR, c.fullscreen), WatchVerdict::Keep) << c.what;
  }
}

TEST(MonitorWatchJudge, PlacementAndReturnRules) {
  auto named = new_monitor_watch({OPERATOR, PROJECTOR}, 1920, 0);
  // A monitor without a name leaves target_name empty, and the target is then recognised by its
  // corner alone.
  auto unnamed = new_monitor_watch({OPERATOR, {std::nullopt, 1920, 0}}, 1920, 0);
  EXPECT_FALSE(unnamed.target_name);
  struct Case {
    const char* what;
    // Rows share the two watches above by const reference, so they must outlive the table, and
    // judging one row cannot change the watch for the next.
    const MonitorWatch& w;
    MonitorList list;
    std::optional<MonitorInfo> window, op;
    uint64_t expected;
    WatchPlacement placement;
    bool back;
  };
  // Placement and return are separate answers. In "on another" the window is off target while the
  // monitor is back; in "fewer matches than expected" the window is on target while the monitor
  // does not count as back.
  const Case cases[] = {
      {"empty list", named, {}, PROJECTOR, OPERATOR, 1, WatchPlacement::CannotTell, false},
      {"on its monitor", named, {OPERATOR, PROJECTOR}, PROJECTOR, OPERATOR, 1, WatchPlacement::OnTarget, true},
      {"monitor gone", named, {OPERATOR}, OPERATOR, OPERATOR, 1, WatchPlacement::OffTarget, false},
      {"on another", named, {OPERATOR, PROJECTOR}, OPERATOR, OPERATOR, 1, WatchPlacement::OffTarget, true},
      {"window unknown", named, {OPERATOR, PROJECTOR}, std::nullopt, OPERATOR, 1, WatchPlacement::CannotTell, true},
      {"no operator window", named, {OPERATOR, PROJECTOR}, PROJECTOR, std::nullopt, 1, WatchPlacement::OnTarget, true},
      {"unnamed target by position", unnamed, {OPERATOR, {std::nullopt, 1920, 0}}, MonitorInfo{std::nullopt, 1920, 0},
       OPERATOR, 1, WatchPlacement::OnTarget, true},
      {"fewer matches than expected", named, {OPERATOR, PROJECTOR}, PROJECTOR, OPERATOR, 2, WatchPlacement::OnTarget, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_off_target(c.w, c.list, c.window, c.op, c.expected), c.placement) << c.what;
    EXPECT_EQ(target_is_back(c.w, c.list, c.op, c.expected), c.back) << c.what;
  }
}

TEST(MonitorWatchJudge, DetailText) {
  // The quotes in the name check that names are escaped in the text, and the unnamed monitor at
  // (-5, 7) checks the None form and a negative position.
  auto w = new_monitor_watch({{"A \"q\"", 0, 0}}, 0, 0);
  EXPECT_EQ(watch_detail(w, {{"A \"q\"", 0, 0}, {std::nullopt, -5, 7}}, std::nullopt, OPERATOR),
            R"(expected Some("A \"q\""); listed [(Some("A \"q\""), (0, 0)), (None, (-5, 7))]; window on None; )"
            R"(operator on Some((Some("DP-1"), (0, 0))))");
}

// A window system whose answers the test scripts tick by tick.
class ScriptedWindows final : public WatchWindows {
 public:
  // Guards the scripted answers and the call log: the watch task runs on the runtime's worker
  // while the test thread edits and reads them.
  std::mutex m;
  MonitorList list{OPERATOR, PROJECTOR};
  std::optional<MonitorInfo> window = PROJECTOR;
  bool is_fullscreen = true;
  bool window_exists = true;
  // Holds the actions asked of the window, in order. Questions such as exists() or monitors() are
  // not recorded.
  std::vector<std::string> calls;

  bool exists() override { return get(window_exists); }
  std::optional<MonitorInfo> window_monitor() override { return get(window); }
  std::optional<MonitorInfo> operator_monitor() override { return OPERATOR; }
  MonitorList monitors() override { return get(list); }
  bool fullscreen() override { return get(is_fullscreen); }
  void hide() override { note("hide"); }
  void show() override { note("show"); }
  void close() override {
    // note() takes m and releases it before the guard below. Calling it with m held would
    // deadlock, because std::mutex cannot be locked twice by one thread.
    note("close");
    std::lock_guard<std::mutex> l(m);
    window_exists = false;
  }
  void set_fullscreen(bool on) override { note(on ? "fullscreen on" : "fullscreen off"); }
  void set_position(int32_t x, int32_t y) override { note("move " + std::to_string(x) + "," + std::to_string(y)); }
  void focus_operator() override { note("focus operator"); }

  template <class F>
  void change(F f) {
    // f runs with m held, so it sets the fields directly and must not call the methods of this
    // class that lock m again.
    std::lock_guard<std::mutex> l(m);
    f();
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> l(m);
    // Reading and emptying happen under one lock, so a second take() returns just the calls made
    // since the first.
    return std::exchange(calls, {});
  }

 private:
  template <class T>
  T get(const T& v) {
    // The result is a copy made while m is held, so the task never reads a list that the test is
    // changing.
    std::lock_guard<std::mutex> l(m);
    return v;
  }
  void note(std::string s) {
    std::lock_guard<std::mutex> l(m);
    calls.push_back(std::move(s));
  }
};

class WatchTask : public ::testing::Test {
 protected:
  void SetUp() override {
    windows_ = std::make_shared<ScriptedWindows>();
    WatchOptions o;
    o.title = "Projector";
    o.log_target = "display";
    // Both callbacks write fixture members from the task. The tests read parked_ and lost_ after
    // finished() has answered true.
    o.park = [this] { parked_ = true; };
    o.lost = [this](const std::string& what, bool stuck) { lost_.push_back(what + (stuck ? " stuck" : " away")); };
    handle_.emplace(rt_.spawn(run_monitor_watch(rt_, windows_, new_monitor_watch(windows_->list, 1920, 0), o)));
  }
  // The callbacks capture this, and the members they write are destroyed before rt_, so the
  // runtime has to stop here, before destruction begins.
  void TearDown() override { rt_.shutdown(); }
  // Lets the task reach its next sleep, then moves virtual time past it.
  void advance(int ms) {
    // If the clock moved before the task slept, its sleep would be counted from the later time and
    // the tick would be missed.
    rt_.wait_for_timers(1);
    clock_->advance_ms(ms);
  }
  bool finished() { return handle_->join().has_value(); }

  // Declared before rt_ because members are initialised in order and rt_ takes this clock.
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  base::Runtime rt_{{.name = "watch-test", .workers = 1, .clock = clock_}};
  std::shared_ptr<ScriptedWindows> windows_;
  std::optional<base::TaskHandle<void>> handle_;
  bool parked_ = false;
  std::vector<std::string> lost_;
};

TEST_F(WatchTask, AMonitorThatStaysAwayParksTheVerseAndClosesTheWindow) {
  windows_->change([&] {
    windows_->list = {OPERATOR};
    windows_->window = OPERATOR;
  });
  advance(WATCH_TICK_MS);
  advance(WATCH_TICK_MS);
  rt_.wait_for_timers(1);
  EXPECT_EQ(windows_->take(), (std::vector<std::string>{"hide", "focus operator"}));
  // Eighteen more ticks after the two above bring the task to the twentieth, where it gives up.
  for (int i = 2; i < 20; ++i) advance(WATCH_TICK_MS);
  ASSERT_TRUE(finished());
  EXPECT_TRUE(parked_);
  EXPECT_EQ(lost_, std::vector<std::string>{"Projector away"});
  EXPECT_EQ(windows_->take(), (std::vector<std::string>{"close", "focus operator"}));
}

TEST_F(WatchTask, TwoRestoresThatLeaveTheWindowOffItsMonitorGiveUpStuck) {
  windows_->change([&] {
    windows_->list = {OPERATOR};
    windows_->window = OPERATOR;
  });
  advance(WATCH_TICK_MS);
  advance(WATCH_TICK_MS);  // hidden
  // The monitor returns but the window stays on the operator's screen.
  rt_.wait_for_timers(1);
  windows_->change([&] { windows_->list = {OPERATOR, PROJECTOR}; });
  advance(WATCH_TICK_MS);  // came back: first restore
  advance(WATCH_SETTLE_MS);  // still off: second restore
  advance(WATCH_SETTLE_MS);  // still off: give up
  ASSERT_TRUE(finished());
  EXPECT_EQ(lost_, std::vector<std::string>{"Projector stuck"});
  auto calls = windows_->take();
  // One restore, compared in exact order: full screen is left before the move and entered again
  // once the window is shown at the target's corner.
  const std::vector<std::string> restore{"fullscreen off", "move 1920,0", "show", "fullscreen on", "focus operator"};
  std::vector<std::string> expected{"hide", "focus operator"};
  // The whole log is 2 calls for hiding, 2 times 5 for the restores and 2 for the end.
  for (int i = 0; i < 2; ++i) expected.insert(expected.end(), restore.begin(), restore.end());
  expected.insert(expected.end(), {"close", "focus operator"});
  EXPECT_EQ(calls, expected);
}

TEST_F(WatchTask, AWindowClosedByTheOperatorEndsTheWatchSilently) {
  advance(WATCH_TICK_MS);
  // Waits until the first tick is done and the task sleeps again, so that it is the next tick that
  // finds the window gone.
  rt_.wait_for_timers(1);
  windows_->change([&] { windows_->window_exists = false; });
  advance(WATCH_TICK_MS);
  ASSERT_TRUE(finished());
  EXPECT_TRUE(lost_.empty());
  EXPECT_FALSE(parked_);
  // The watch makes no call at all here, not even the one that focuses the operator window.
  EXPECT_TRUE(windows_->take().empty());
}

}  // namespace
}  // namespace vantora::broadcast_outputs
