// The output windows against the headless window system with scripted
// monitors: where each one opens, what it logs, its closed event, the
// close that does not happen, the page that never loads, the monitor list.
#include "app/broadcast/outputs/outputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "app/base/clock.h"
#include "app/base/runtime.h"
#include "app/records/record.h"
#include "app/shell/log.h"
#include "framework/headless/test_app.h"

namespace vantora::broadcast_outputs {
namespace {

using framework::Monitor;
using framework::WindowEventKind;
using framework::headless::HeadlessBackend;

// One call of the start_monitor_watch port as the fixture records it. The defaulted comparison
// lets tests compare whole lists of calls.
struct Watch {
  std::string label;
  int32_t x, y;
  std::string name, target;
  bool operator==(const Watch&) const = default;
};

// Runs a real application object on the headless backend. Page loads are delivered when a test
// pumps the backend, so it can look at a window between its creation and its load, and the
// page-load checks run in virtual time on rt_.
class OutputWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<HeadlessBackend>();
    // The raw pointer is taken before ownership moves into the builder below. It is valid for as
    // long as app_ lives.
    backend_ = backend.get();
    framework::Context context;
    context.config.product_name = "Vantora";
    context.config.identifier = "test.app";
    context.assets = std::make_shared<framework::headless::NoAssets>();
    framework::Builder b;
    // A program output that will not close, when the test asks for one.
    b.on_window_event([this](framework::AppHandle&, const framework::WindowEvent& e) {
      if (e.kind == WindowEventKind::CloseRequested && e.label == hold_close_) e.prevent_close();
    });
    auto built = b.build(context, std::move(backend));
    ASSERT_TRUE(built) << built.error().message;
    app_ = std::move(*built);
    ASSERT_TRUE(app_->start([](framework::AppHandle&, const framework::RunEvent&) {}));
    // Both close functions end by bringing the operator window forward, so it has to exist in
    // every test.
    framework::WindowConfig main;
    main.label = "main";
    ASSERT_TRUE(handle().create_window(main));
    backend_->pump();
    // The test's runtime makes the five-second limit virtual, and the port below records the watch
    // instead of starting one.
    ports_.runtime = &rt_;
    ports_.start_monitor_watch = [this](framework::AppHandle&, const std::string& label, int32_t x, int32_t y,
                                        const std::string& name, const std::string& target) {
      watches_.push_back({label, x, y, name, target});
    };
    // watch_page_load logs from the runtime's worker, so the sink and the readers of log_ share
    // log_m_.
    set_diag_event_sink([this](const DiagLine& line) {
      std::lock_guard<std::mutex> l(log_m_);
      log_.push_back(line);
    });
  }
  // The sink is set for the whole process and captures this fixture, so it must be gone before the
  // fixture is destroyed.
  void TearDown() override { set_diag_event_sink({}); }

  framework::AppHandle& handle() { return app_->handle(); }
  void monitors(std::vector<Monitor> list) { backend_->fake_monitors() = std::move(list); }
  // The lines of one target logged since the mark, "level: message".
  std::vector<std::string> lines(const std::string& target) {
    std::lock_guard<std::mutex> l(log_m_);
    std::vector<std::string> out;
    for (size_t i = mark_; i < log_.size(); ++i) {
      if (log_[i].tag == target) out.push_back(log_[i].level + ": " + log_[i].msg);
    }
    return out;
  }
  void mark() {
    // Moves the starting index and deletes nothing, so each table row sees just its own lines.
    std::lock_guard<std::mutex> l(log_m_);
    mark_ = log_.size();
  }
  std::vector<framework::headless::DeliveredEvent> emitted(const std::string& event) {
    std::vector<framework::headless::DeliveredEvent> out;
    // Searches all events since the start, whatever mark() did, so a test that loops has to
    // compare counts. A message without an "event" member is treated as having an empty name.
    for (auto& e : backend_->emitted_log()) {
      if (e.message.value("event", "") == event) out.push_back(e);
    }
    return out;
  }

  // Must come before rt_, which takes it while the members are being initialised.
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<framework::App> app_;
  // Ends (with the page-load checks still asleep) before the application.
  base::Runtime rt_{{.name = "outputs-test", .workers = 1, .clock = clock_}};
  OutputPorts ports_;
  std::vector<Watch> watches_;
  std::string hold_close_;
  std::mutex log_m_;
  std::vector<DiagLine> log_;
  size_t mark_ = 0;
};

// SECOND begins at x = 1920, exactly where PRIMARY ends, so the two touch without overlapping.
const Monitor PRIMARY{"HDMI-1", 0, 0, 1920, 1080, 1.0, true};
const Monitor SECOND{"HDMI-2", 1920, 0, 1280, 720, 1.0, false};

TEST_F(OutputWindows, TheProgramOutputGoesToTheFirstMonitorAwayFromTheOrigin) {
  const struct {
    const char* what;
    std::vector<Monitor> list;
    bool windowed;
    std::vector<std::string> log;
    int x, y, width, height;
    bool framed, fullscreen_after_load;
    std::vector<Watch> watches;
  } cases[] = {
      {"primary only", {PRIMARY}, false,
       {"info: opening program-output: 1 monitor(s), target = HDMI-1 (1920x1080)",
        "warn: No external monitor detected. Program output will open on the primary display",
        "info: program-output window created \u2014 waiting for page load"},
       0, 0, 1280, 720, false, true, {{"program-output", 0, 0, "Program output", "output"}}},
      {"a second monitor", {PRIMARY, SECOND}, false,
       {"info: opening program-output: 2 monitor(s), target = HDMI-2 (1280x720)",
        "info: program-output window created \u2014 waiting for page load"},
       1920, 0, 1280, 720, false, true, {{"program-output", 1920, 0, "Program output", "output"}}},
      {"no monitor listed", {}, false,
       {"info: opening program-output: 0 monitor(s), target = none",
        "warn: No external monitor detected. Program output will open on the primary display",
        "info: program-output window created \u2014 waiting for page load"},
       0, 0, 1280, 720, false, false, {}},
      {"windowed", {PRIMARY, SECOND}, true,
       {"info: opening program-output in a window", "info: program-output window created \u2014 waiting for page load"},
       0, 0, 960, 540, true, false, {}},
  };
  // The rows share one application. Each closes its window at the end, since output_open would do
  // nothing for the next row otherwise.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mark();
    watches_.clear();
    monitors(c.list);
    ASSERT_TRUE(output_open(handle(), c.windowed, ports_));
    EXPECT_EQ(lines("output"), c.log);
    EXPECT_EQ(watches_, c.watches);
    auto config = backend_->window_config("program-output");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->title, "Vantora \u2014 Program Output");
    EXPECT_EQ(config->url, "index.html");
    EXPECT_EQ(config->background_color, "#000000");
    // A frameless output is also on top and out of the taskbar, and a framed one is neither, so
    // one flag covers three settings.
    EXPECT_EQ(config->decorations, c.framed);
    EXPECT_EQ(config->always_on_top, !c.framed);
    EXPECT_EQ(config->skip_taskbar, !c.framed);
    EXPECT_EQ(config->center, c.windowed);
    // A position is configured exactly when the window will go full screen. With no monitor listed
    // the window is frameless and has neither.
    EXPECT_EQ(config->x.has_value(), c.fullscreen_after_load);
    auto before = handle().window_info("program-output");
    EXPECT_FALSE(before->fullscreen);  // never before the page has loaded
    // The size before loading is the configured one, 1280x720 or 960x540, whatever the monitor
    // measures.
    EXPECT_EQ(before->width, c.width);
    EXPECT_EQ(before->height, c.height);

    backend_->pump();  // the page loads
    auto after = handle().window_info("program-output");
    EXPECT_EQ(after->fullscreen, c.fullscreen_after_load);
    EXPECT_EQ(after->x, c.x);
    EXPECT_EQ(after->y, c.y);
    EXPECT_TRUE(after->focused);
    const auto log = lines("output");
    // The two page-load lines follow the creation line compared above, so they are the last two in
    // the log.
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
              (std::vector<std::string>{"info: page load started: vantora://localhost/index.html",
                                        "info: page load finished"}));

    // A second open keeps the window where it is and logs no second creation.
    ASSERT_TRUE(output_open(handle(), !c.windowed, ports_));
    // The second call asks for the opposite mode and still returns at output_open's first check,
    // before its "opening" line, so the count stays the same.
    EXPECT_EQ(lines("output").size(), log.size());
    // Uses the default CloseWait, which means the system clock and a real thread sleep if the
    // window does not go at once.
    output_close(handle());
    EXPECT_FALSE(handle().window_info("program-output"));
  }
}

TEST_F(OutputWindows, TheStageDisplayOpensOnTheMonitorAtItsPositionOrAsAWindow) {
  monitors({PRIMARY, SECOND});
  // A single coordinate opens a window silently, while a full pair that matches no corner opens
  // one with a warning. Only an exact match gives a frameless window on the monitor.
  const struct {
    const char* what;
    std::optional<int32_t> x, y;
    std::vector<std::string> warnings;
    bool on_monitor;
  } cases[] = {
      {"only monitorX", 1920, std::nullopt, {}, false},
      {"no position", std::nullopt, std::nullopt, {}, false},
      {"unmatched", 100, 200, {"warn: monitor at (100,200) not found \u2014 opening the stage display as a window"}, false},
      {"a listed monitor", 1920, 0, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mark();
    watches_.clear();
    ASSERT_TRUE(stage_open(handle(), c.x, c.y, ports_));
    // Taken before the pump, so it does not yet hold the two page-load lines that the later count
    // adds.
    auto log = lines("stage");
    std::vector<std::string> warnings;
    for (const auto& l : log) {
      if (l.starts_with("warn")) warnings.push_back(l);
    }
    EXPECT_EQ(warnings, c.warnings);
    // The creation line appears exactly once. The second open further down adds none.
    EXPECT_EQ(std::count(log.begin(), log.end(), "info: stage-output window created \u2014 waiting for page load"), 1);
    auto config = backend_->window_config("stage-output");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->title, "Vantora \u2014 Stage Display");
    EXPECT_EQ(config->decorations, !c.on_monitor);
    EXPECT_EQ(config->width, c.on_monitor ? 1280 : 960);
    backend_->pump();
    EXPECT_EQ(handle().window_info("stage-output")->fullscreen, c.on_monitor);
    const std::vector<Watch> watched = c.on_monitor ? std::vector<Watch>{{"stage-output", 1920, 0, "Stage display", "stage"}}
                                                    : std::vector<Watch>{};
    EXPECT_EQ(watches_, watched);
    // Opening it again changes nothing and creates nothing.
    ASSERT_TRUE(stage_open(handle(), 1920, 0, ports_));
    EXPECT_EQ(lines("stage").size(), log.size() + 2);  // the two page-load lines only
    // Earlier rows have already sent this event and the emitted log is never cut, so the test
    // checks for one more than before.
    const size_t closed = emitted("stage_output_closed").size();
    stage_close(handle());
    EXPECT_FALSE(handle().window_info("stage-output"));
    EXPECT_EQ(emitted("stage_output_closed").size(), closed + 1);
  }
}

TEST_F(OutputWindows, AWindowTheSystemRefusesIsLoggedAndAnsweredWithItsReason) {
  // No position is given, so stage_open logs no warning of its own and the error below is the only
  // line for this target.
  backend_->refuse_window("stage-output", "no more windows");
  auto opened = stage_open(handle(), std::nullopt, std::nullopt, ports_);
  ASSERT_FALSE(opened);
  // The caller gets the bare reason, while the log line adds which window failed.
  EXPECT_EQ(fmt_app_error(opened.error()), "no more windows");
  EXPECT_EQ(lines("stage"), std::vector<std::string>{"error: failed to create stage-output window: no more windows"});
  EXPECT_EQ(rt_.pending_timers(), 0u);  // no page-load check for a window that is not there
}

TEST_F(OutputWindows, AHandCloseIsAnnouncedOnceToEveryWindow) {
  monitors({PRIMARY, SECOND});
  ASSERT_TRUE(output_open(handle(), false, ports_));
  backend_->pump();
  // Closes the window from outside, without output_close, which shows that the event comes from
  // the window's own listener and not from the close command.
  backend_->press_close("program-output");
  backend_->pump();
  const auto closed = emitted("output_closed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_FALSE(closed[0].target);  // to every window
  EXPECT_EQ(closed[0].payload_text(), "null");
  EXPECT_EQ(lines("output").back(), "info: program-output window destroyed");
}

TEST_F(OutputWindows, AProgramOutputThatStaysOpenIsReportedAndTheOperatorComesForward) {
  monitors({PRIMARY, SECOND});
  ASSERT_TRUE(output_open(handle(), false, ports_));
  backend_->pump();
  // Hides the operator window first, so finding it visible at the end proves that output_close
  // brought it forward.
  framework::WindowOp away;
  away.kind = framework::WindowOp::Hide;
  ASSERT_TRUE(handle().window_op("main", away));
  // From here on the handler in SetUp prevents every close request for this window.
  hold_close_ = "program-output";
  int polls = 0;
  base::ManualClock clock;
  // The sleep moves the very clock that the loop reads. If it did not, no time would pass and the
  // loop would never reach its limit.
  output_close(handle(), CloseWait{&clock, [&](std::chrono::milliseconds d) {
                                     ++polls;
                                     clock.advance_ms(d.count());
                                   }});
  // That is 1500 / 20 = 75 polls: after the 75th the elapsed time is 1500, which is no longer
  // below the limit.
  EXPECT_EQ(polls, CLOSE_LIMIT_MS / CLOSE_POLL_MS);
  EXPECT_EQ(lines("output").back(), "warn: program-output still open 1500 ms after close");
  EXPECT_TRUE(handle().window_info("program-output"));  // never destroyed by force
  auto main = handle().window_info("main");
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  // The closed event belongs to the destruction, so a prevented close sends none.
  EXPECT_TRUE(emitted("output_closed").empty());

  // With no program output at all, only the operator window comes forward.
  hold_close_.clear();
  // The program output is still open at this point. With the hold lifted, the request closes it
  // before the first look, so the sleep must not be called.
  output_close(handle(), CloseWait{&clock, [&](std::chrono::milliseconds) { FAIL() << "waited for nothing"; }});
  stage_close(handle());
  // Hidden again, so that the next close, which has no window left to close, still has something
  // visible to do.
  ASSERT_TRUE(handle().window_op("main", away));
  const size_t before = lines("output").size();
  output_close(handle(), CloseWait{&clock, [&](std::chrono::milliseconds) { FAIL() << "waited for nothing"; }});
  // No window was there, so there is no request and no line about one staying open.
  EXPECT_EQ(lines("output").size(), before);
  EXPECT_TRUE(handle().window_info("main")->visible);
}

TEST_F(OutputWindows, APageThatNeverLoadsLeavesAWarningAfterFiveSeconds) {
  monitors({PRIMARY, SECOND});
  // With page loads held back the loaded flag stays false, as it would for a page that hangs.
  backend_->hold_page_loads(true);
  // Opened windowed, which shows that the check runs for any placement and not just for a window
  // on a monitor.
  ASSERT_TRUE(output_open(handle(), true, ports_));
  // The check has to be asleep before the clock moves, or its five seconds would start late.
  rt_.wait_for_timers(1);
  clock_->advance_ms(4999);
  // At 4999 ms the check is still asleep. The next millisecond wakes it, which fixes the limit at
  // exactly 5000.
  EXPECT_EQ(rt_.pending_timers(), 1u);
  clock_->advance_ms(1);
  const std::string warning =
      "warn: program-output page still not loaded after 5s \u2014 output is likely a black window (check the "
      "display / WebView2)";
  // The check asks the loop whether the window still exists: pump meanwhile.
  ASSERT_TRUE(backend_->pump_until(
      [&] {
        auto l = lines("output");
        return std::find(l.begin(), l.end(), warning) != l.end();
      },
      std::chrono::seconds(10)))
      << ::testing::PrintToString(lines("output"));

  // A loaded page, or a window already gone: nothing.
  const struct {
    const char* label;
    bool loaded;
  } quiet[] = {{"program-output", true}, {"stage-output", false}};
  // Each row tests one of the two conditions in watch_page_load. The program output is open but
  // counts as loaded. The stage display counts as not loaded but was never opened.
  for (const auto& q : quiet) {
    const size_t before = lines("output").size();
    auto check = watch_page_load(rt_, handle(), q.label, "output", std::make_shared<std::atomic<bool>>(q.loaded));
    bool finished = false;
    // The end is told through the loop, which the test pumps.
    std::function<void(base::TaskResult<void>)> done = [&](base::TaskResult<void>) {
      // The flag is set by the loop while the test pumps it, so a plain bool is enough and no lock
      // is needed.
      backend_->post([&] { finished = true; });
    };
    rt_.spawn_with(std::move(check), done);
    rt_.wait_for_timers(1);
    clock_->advance_ms(5000);
    // Pumps rather than blocks, because the check and its end both go through the loop and would
    // otherwise wait for this thread.
    ASSERT_TRUE(backend_->pump_until([&] { return finished; }, std::chrono::seconds(10)));
    EXPECT_EQ(lines("output").size(), before) << q.label;
  }
}

TEST_F(OutputWindows, TheMonitorListTellsWhichOutputSitsWhere) {
  // The first monitor has no name, which is listed as an empty string and not as null. No output
  // window is open yet, so occupiedBy is null for both.
  monitors({Monitor{"", 0, 0, 1920, 1080, 1.0, true}, Monitor{"HDMI-2", 1920, 0, 1280, 720, 1.5, false}});
  EXPECT_EQ(records::to_json(monitor_list(handle())),
            R"([{"name":"","x":0,"y":0,"width":1920,"height":1080,"scale":1.0,"primary":true,"occupiedBy":null},)"
            R"({"name":"HDMI-2","x":1920,"y":0,"width":1280,"height":720,"scale":1.5,"primary":false,"occupiedBy":null}])");

  // The display window and the stage display on one monitor: the stage
  // display wins; a corner on no monitor claims none.
  framework::WindowConfig display;
  display.label = "display";
  // (1920, 10) lies on HDMI-2, which covers x from 1920 up to 3200 and y from 0 up to 720.
  display.x = 1920;
  display.y = 10;
  ASSERT_TRUE(handle().create_window(display));
  ASSERT_TRUE(stage_open(handle(), 1920, 0, ports_));
  framework::WindowConfig program;
  program.label = "program-output";
  // 5000 is beyond the right edge at 3200, so this window is on no monitor and must not take the
  // place of another.
  program.x = 5000;
  program.y = 0;
  ASSERT_TRUE(handle().create_window(program));
  auto list = monitor_list(handle());
  ASSERT_EQ(list.size(), 2u);
  // A corner at x = 1920 is already outside the first monitor, whose last column is 1919.
  EXPECT_FALSE(list[0].occupied_by);
  EXPECT_EQ(list[1].occupied_by, "stage-output");

  // The three windows still exist, but with no monitors there is no entry for them to claim.
  monitors({});
  EXPECT_EQ(records::to_json(monitor_list(handle())), "[]");
}

}  // namespace
}  // namespace vantora::broadcast_outputs
