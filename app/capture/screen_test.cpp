/*
 * Drives the capture code against a scripted layer, from the rate and tier steps through listing,
 * finding and refusing targets to the capture thread. The ScreenThread tests run the thread's body
 * on the test's own thread with a manual clock that the script steps and the sleeper move, so
 * pauses of seconds pass at once and times compare exactly. StartsTheThreadUnderTheFoundId uses a
 * real thread and waits for its end event. Log checks begin at a marker line, since earlier tests
 * may have left lines in the same list.
 */
#include "app/capture/screen.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <future>

#include "app/shell/log.h"
#include "platform/screen_capture_fake.h"

namespace vantora::capture {
namespace {

using platform::CaptureTarget;
using platform::CaptureTargetKind;
using platform::FakeScreenCapture;
using platform::FakeScreenStep;
using platform::FrameWait;
using platform::OutputTier;

CaptureTarget display(uint32_t id, std::string title) { return {CaptureTargetKind::Display, std::move(title), id, id}; }
CaptureTarget window(uint32_t id, std::string title) {
  // Window 7 gets 0x100000007 in the wide field and plain 7 as the id that lookups compare, so a
  // display and a window may share an id and still differ.
  return {CaptureTargetKind::Window, std::move(title), 0x100000000ull | id, id};
}

// Sleeps move the test's clock instead of waiting.
class ClockSleeper final : public Sleeper {
 public:
  explicit ClockSleeper(std::shared_ptr<base::ManualClock> clock) : clock_(std::move(clock)) {}
  // Moving the clock is what brings the search to its ten-second limit; with a clock that stood
  // still it would go on until a stop.
  void sleep_ms(int64_t ms) override {
    ++sleeps;
    clock_->advance_ms(ms);
  }
  std::atomic<int> sleeps{0};

 private:
  std::shared_ptr<base::ManualClock> clock_;
};

// The "broadcast" lines written since the fixture began.
class BroadcastLog {
 public:
  // The running number makes each marker different, so a fixture does not start reading at the
  // marker of an earlier one.
  BroadcastLog() : marker_("-- screen test " + std::to_string(++count_)) { write_diag_log("test", marker_, "info"); }
  // Gives the messages behind this log's own marker, of one level or, with an empty level, of all.
  // If the marker is no longer in the list the result is empty.
  std::vector<std::string> lines(std::string_view level = {}) const {
    std::vector<std::string> out;
    bool after = false;
    for (const auto& l : recent_diag_lines()) {
      if (l.tag == "test" && l.msg == marker_) {
        after = true;
      } else if (after && l.tag == "broadcast" && (level.empty() || l.level == level)) {
        out.push_back(l.msg);
      }
    }
    return out;
  }

 private:
  static inline int count_ = 0;
  std::string marker_;
};

// Reads just the header, which is enough for the size; data that is no JPEG gives -1, -1, which
// equals no expected size.
std::pair<int, int> jpeg_size(const Bytes& jpeg) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, space = 0;
  int r = tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &space);
  tjDestroy(tj);
  return r == 0 ? std::pair{w, h} : std::pair{-1, -1};
}

TEST(ScreenJob, RateAndTier) {
  // Zero is raised to one frame a second and 45 is cut to 30.
  for (auto [asked, fps] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {1, 1}, {30, 30}, {45, 30}})
    EXPECT_EQ(screen_job_fps(asked), fps) << asked;
  // Both sides of each step are tried: 540 and 541, 800 and 801.
  for (auto [height, tier] : std::vector<std::pair<uint32_t, OutputTier>>{
           {0, OutputTier::P480}, {540, OutputTier::P480}, {541, OutputTier::P720},
           {800, OutputTier::P720}, {801, OutputTier::P1080}})
    EXPECT_EQ(output_tier_for_height(height), tier) << height;
}

TEST(ScreenTargets, DisplaysFirstThenTitledForeignWindows) {
  FakeScreenCapture layer;
  // Window 8 has a title made of a no-break space and an em space, so it is blank only after
  // Unicode trimming. Windows 10 and 11 bear the program's own marks, one of them in the middle of
  // the title.
  layer.set_targets({window(7, "  Slides \u2014 Impress\u3000"), display(41, "HDMI-1"), window(8, " \u00A0\u2003"),
                     window(9, ""), window(10, "Vantora Web Page 2"), window(11, "Lyrics \u2014 Vantora Find the words"),
                     display(42, ""), window(12, "Notes")});
  auto targets = screen_targets(layer);
  ASSERT_TRUE(targets);
  // Display 42 gets a made-up name from its id, and window 7 keeps the spaces around its title.
  EXPECT_EQ(*targets, (std::vector<ScreenTarget>{{41, "display", "HDMI-1"},
                                                 {42, "display", "Display 42"},
                                                 {7, "window", "  Slides \u2014 Impress\u3000"},
                                                 {12, "window", "Notes"}}));

  layer.set_supported(false);
  auto refused = screen_targets(layer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(fmt_app_error(refused.error()), "screen capture is not supported on this OS version");
}

TEST(ScreenTargets, FindByIdThenByTitle) {
  FakeScreenCapture layer;
  layer.set_targets({display(41, "HDMI-1"), window(7, " Hymns "), window(8, "Twin"), window(9, "Twin "),
                     window(10, "hymns2")});
  struct Case {
    const char* kind;
    uint32_t id;
    std::optional<std::string> title;
    std::optional<uint32_t> found;
  };
  const std::vector<Case> cases = {
      {"window", 8, std::nullopt, 8},
      {"display", 41, std::nullopt, 41},
      {"window", 41, std::nullopt, std::nullopt},       // a display's id is not a window's
      {"window", 99, "\u3000Hymns\t", 7},               // stale id, one window of that trimmed title
      {"window", 99, "Twin", std::nullopt},             // two windows bear it
      {"window", 99, "hymns", std::nullopt},            // case matters
      {"window", 99, " ", std::nullopt},
      {"display", 99, "Hymns", std::nullopt},           // titles are for windows only
      {"screen", 7, "Hymns", std::nullopt},
      {"Window", 7, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = find_capture_target(layer, c.kind, c.id, c.title);
    ASSERT_EQ(found.has_value(), c.found.has_value()) << c.kind << " " << c.id;
    if (found) {
      EXPECT_EQ(found->id, *c.found) << c.kind << " " << c.id;
    }
  }
  // Begun after the loop, because the stale match among the cases writes this very line.
  BroadcastLog log;
  (void)find_capture_target(layer, "window", 99, " Hymns");
  // The title is quoted trimmed, although " Hymns" was asked for.
  EXPECT_EQ(log.lines("info"), (std::vector<std::string>{"Capture target 99 is stale \u2014 matched 'Hymns' at id 7"}));
}

TEST(ScreenCaptureStart, RefusalsRegisterNothing) {
  auto layer = std::make_shared<FakeScreenCapture>();
  layer->set_targets({display(41, "HDMI-1"), window(7, "Twin"), window(8, "Twin")});
  ScreenEnv env{layer, base::system_clock(), real_sleeper(), {}};
  struct Case {
    const char* kind;
    uint32_t id;
    std::optional<std::string> title;
    const char* error;
  };
  // Each of these reaches the lookup and fails there: two windows share the title, the title is
  // the in-app browser's, a display is not looked up by title, and the kind is unknown.
  const std::vector<Case> cases = {
      {"window", 5, "Twin", "not found: capture target window:5 (was the window closed?)"},
      {"window", 5, "Vantora \u2014 Browser \u2014 hymnary",
       "not found: the in-app Browser is disabled \u2014 remove this source from the scene, or re-point it at "
       "another window"},
      {"display", 5, "HDMI-1", "not found: capture target display:5 (was the window closed?)"},
      {"screen", 41, std::nullopt, "not found: capture target screen:41 (was the window closed?)"},
  };
  // A capture already running under the id is left alone.
  CaptureHandle running = register_capture("screen-refused");
  for (const auto& c : cases) {
    auto r = screen_capture_start("screen-refused", c.kind, c.id, 30, 720, c.title, env);
    ASSERT_FALSE(r) << c.kind;
    EXPECT_EQ(fmt_app_error(r.error()), c.error);
  }
  EXPECT_TRUE(capture_is_registered("screen-refused"));
  // Registering the id would have ended this capture, so a flag still down shows that the refusals
  // came first.
  EXPECT_FALSE(running.stop_requested());
  EXPECT_TRUE(layer->builds().empty());

  // Display 41 is there, yet the refusal comes: support is checked before any lookup.
  layer->set_supported(false);
  auto r = screen_capture_start("screen-unsupported", "display", 41, 30, 720, std::nullopt, env);
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_app_error(r.error()), "screen capture is not supported on this OS version");
  EXPECT_FALSE(capture_is_registered("screen-unsupported"));
  // These tests use the shared registry, so the id is taken out again for those that follow.
  stop_capture("screen-refused");
}

TEST(ScreenCaptureStart, StartsTheThreadUnderTheFoundId) {
  auto layer = std::make_shared<FakeScreenCapture>();
  layer->set_targets({window(7, "Hymns")});
  layer->script({FakeScreenStep::frame(64, 48)});
  // Can be set once, so a second end event would not go unnoticed.
  std::promise<std::string> ended;
  ScreenEnv env{layer, base::system_clock(), real_sleeper(),
                [&](const std::string& id, const std::string& reason) { ended.set_value(id + ": " + reason); }};
  // No window has id 3, so the title leads to window 7; the 45 frames asked for become 30, and
  // height 1080 falls in the top tier.
  auto r = screen_capture_start("screen-started", "window", 3, 45, 1080, " Hymns", env);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "screen-started");
  // The stream of one frame ends on its own.
  EXPECT_EQ(ended.get_future().get(), "screen-started: The window \u201cHymns\u201d was closed.");
  // Waits for the thread before the layer's records are read and before the promise, which the
  // callback holds by reference, goes out of scope.
  stop_screen_captures();
  ASSERT_EQ(layer->builds().size(), 1u);
  EXPECT_EQ(layer->builds()[0].target.id, 7u);
  EXPECT_EQ(layer->builds()[0].fps, 30u);
  EXPECT_EQ(layer->builds()[0].tier, OutputTier::P1080);
  EXPECT_TRUE(layer->builds()[0].draw_pointer);
  // Ending on its own does not take the id out of the registry; a separate stop_capture does.
  EXPECT_TRUE(capture_is_registered("screen-started"));
  stop_capture("screen-started");
}

// The capture thread's body, run on the test's thread in virtual time.
class ScreenThread : public ::testing::Test {
 protected:
  // Layer, sleeper and registry share one manual clock, so script delays, search sleeps and the
  // question of whether somebody still reads are measured in the same time.
  ScreenThread()
      : clock_(std::make_shared<base::ManualClock>(0, 1'800'000'000'000)),
        layer_(std::make_shared<FakeScreenCapture>(clock_)),
        sleeper_(std::make_shared<ClockSleeper>(clock_)),
        registry_(clock_) {}

  ScreenCaptureJob job(std::string kind, uint32_t id, std::optional<std::string> title = std::nullopt) {
    ScreenCaptureJob j;
    j.capture_id = "screen";
    // Registered in the fixture's own registry, so the name can be the same in each test without
    // touching captures elsewhere.
    j.handle = registry_.register_capture("screen");
    j.kind = std::move(kind);
    j.title = std::move(title);
    j.target_id = id;
    j.fps = 30;
    j.height = 720;
    return j;
  }
  ScreenEnv env() {
    // Runs on the test's thread within run_screen_capture, so the list needs no lock and is
    // complete when that call returns.
    return {layer_, clock_, sleeper_, [this](const std::string& id, const std::string& reason) {
              ended_.push_back(id + ": " + reason);
            }};
  }
  std::shared_ptr<base::ManualClock> clock_;
  std::shared_ptr<FakeScreenCapture> layer_;
  std::shared_ptr<ClockSleeper> sleeper_;
  CaptureRegistry registry_;
  std::shared_ptr<FrameSlot> slot_;
  std::vector<std::string> ended_;
  BroadcastLog log_;
};

TEST_F(ScreenThread, WindowFramesBecomeJpegsAndAClosedWindowEndsTheStream) {
  layer_->set_targets({window(7, "Hymns")});
  // A step holds the time it takes, what next_frame() gives and, optionally, something to run.
  // When the steps run out, the stream ends.
  layer_->script({FakeScreenStep::frame(64, 48), {0, {FrameWait::Kind::Idle, {}}, {}},
                  {33, {FrameWait::Kind::Frame, {32, 24, platform::ScreenPixelFormat::Other, Bytes(32 * 24 * 4)}}, {}},
                  FakeScreenStep::frame(64, 48, 200)});
  auto j = job("window", 7);
  slot_ = j.handle.slot;
  run_screen_capture(j, env());

  EXPECT_EQ(log_.lines(), (std::vector<std::string>{"Screen capture started", "Screen capture stopped"}));
  // The window has a title but the job was given none, and the text uses the job's.
  EXPECT_EQ(ended_, (std::vector<std::string>{"screen: The window was closed."}));
  EXPECT_EQ(layer_->stops(), 1);
  // Two pictures came (the idle wait and the other format gave nothing); the
  // last one is not served on once the window is gone, but the capture stays
  // until the page removes it.
  auto [count, frame] = slot_->snapshot();
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(frame->empty());
  EXPECT_EQ(registry_.read_capture_frame("screen", std::nullopt).kind, FrameRead::Kind::NoFrame);
  EXPECT_TRUE(registry_.capture_is_registered("screen"));
}

TEST_F(ScreenThread, AWindowBackFromAPauseRestartsUnderItsNewId) {
  // Six seconds exceed the limit of 5000 ms, so the second frame is not stored but causes the
  // restart. Id 7 is gone by then, and the title finds id 9.
  layer_->set_targets({window(7, "Hymns")});
  // Closed and opened again as id 9 while the capture waited.
  layer_->script({FakeScreenStep::frame(64, 48),
                  {6000, FakeScreenStep::frame(64, 48).wait, [this] { layer_->set_targets({window(9, "Hymns")}); }}});
  // The second script serves the second capturer, whose one frame is followed by the end of its
  // stream.
  layer_->script({FakeScreenStep::frame(64, 48)});
  auto j = job("window", 7, "Hymns");
  run_screen_capture(j, env());

  ASSERT_EQ(layer_->builds().size(), 2u);
  EXPECT_EQ(layer_->builds()[1].target.id, 9u);
  // The body writes the new id back into the job, so a further restart would look for 9 and not
  // for 7.
  EXPECT_EQ(j.target_id, 9u);
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{"Screen capture started",
                                                    "Window came back after a pause \u2014 restarting capture",
                                                    "Capture target 7 is stale \u2014 matched 'Hymns' at id 9",
                                                    "Screen capture stopped"}));
  // The first search after the restart found the window, so there was no wait between searches.
  EXPECT_EQ(sleeper_->sleeps, 0);
}

TEST_F(ScreenThread, AStopIsSeenWhileAHiddenWindowDeliversNothing) {
  layer_->set_targets({window(7, "Hymns")});
  auto j = job("window", 7);
  slot_ = j.handle.slot;
  // 200 ms without a frame. An idle return is what gives the loop its chance to look at the stop
  // flag.
  const FakeScreenStep idle{200, {FrameWait::Kind::Idle, {}}, {}};
  FakeScreenStep stopping = idle;
  stopping.then = [stop = j.handle.stop] { stop->store(true); };
  // The flag goes up in the third step, so the last idle wait and the returning frame are not
  // asked for.
  layer_->script({FakeScreenStep::frame(64, 48), idle, stopping, idle, FakeScreenStep::frame(64, 48, 7)});
  run_screen_capture(j, env());
  EXPECT_EQ(slot_->snapshot().first, 1u);  // it ended before the window came back
  EXPECT_EQ(layer_->stops(), 1);
  // A stop that was asked for is not told as an end.
  EXPECT_TRUE(ended_.empty());
}

TEST_F(ScreenThread, ADisplayGoesOnAfterAPause) {
  layer_->set_targets({display(41, "HDMI-1")});
  // Read on, while the display showed nothing new for six seconds.
  layer_->script({FakeScreenStep::frame(64, 48),
                  {6000, FakeScreenStep::frame(64, 48, 90).wait,
                   [this] { (void)registry_.read_capture_frame("screen", std::nullopt); }},
                  FakeScreenStep::frame(64, 48, 91)});
  auto j = job("display", 41);
  slot_ = j.handle.slot;
  run_screen_capture(j, env());
  // The pause rule holds for windows alone: six quiet seconds on a display build no second
  // capturer.
  EXPECT_EQ(layer_->builds().size(), 1u);
  // All three are encoded, the later ones because of the read during the pause; unread for that
  // long, they would have been skipped.
  EXPECT_EQ(slot_->snapshot().first, 3u);
}

TEST_F(ScreenThread, AWindowClosedDuringTheRestartIsSearchedForTenSeconds) {
  layer_->set_targets({window(7, "Hymns")});
  layer_->script({FakeScreenStep::frame(64, 48),
                  {6000, FakeScreenStep::frame(64, 48).wait, [this] { layer_->set_targets({}); }}});
  auto j = job("window", 7, "Hymns");
  const int64_t t0 = clock_->monotonic_ms();
  run_screen_capture(j, env());

  // One search at once, then one every 400 ms until ten whole seconds.
  EXPECT_EQ(sleeper_->sleeps, 25);
  // The script takes 33 ms for the first frame and 6000 ms for the next. The search then adds 25
  // sleeps of 400 ms, since after 24 of them, at 9600 ms, nine whole seconds are not yet enough.
  EXPECT_EQ(clock_->monotonic_ms() - t0, 6033 + 10000);
  EXPECT_EQ(log_.lines("warn"), (std::vector<std::string>{"Capture target gone (window closed?)"}));
  EXPECT_EQ(ended_, (std::vector<std::string>{"screen: The window \u201cHymns\u201d was closed."}));
  // Nothing was found to capture again, so the first capturer remains the only one built.
  EXPECT_EQ(layer_->builds().size(), 1u);
}

TEST_F(ScreenThread, NothingIsEncodedWhileNobodyReads) {
  layer_->set_targets({display(41, "HDMI-1")});
  FrameRead seen;
  layer_->script({FakeScreenStep::frame(64, 48, 10),
                  FakeScreenStep::frame(64, 48, 20, 2100),  // unread for 2.1 s: skipped
                  {0, FakeScreenStep::frame(64, 48, 30).wait,
                   [&] { seen = registry_.read_capture_frame("screen", std::nullopt); }},
                  FakeScreenStep::frame(64, 48, 40)});
  auto j = job("display", 41);
  slot_ = j.handle.slot;
  run_screen_capture(j, env());
  // The late read got the first frame; the frames after it were encoded.
  EXPECT_EQ(seen.kind, FrameRead::Kind::Frame);
  // The part behind the dot is the picture's number: the read got picture 1, as the skipped frame
  // had not replaced it.
  EXPECT_EQ(seen.tag.substr(seen.tag.find('.')), ".1");
  // Four frames were delivered and one was skipped, which leaves three.
  EXPECT_EQ(slot_->snapshot().first, 3u);
}

TEST_F(ScreenThread, UnsoundFramesAreDropped) {
  layer_->set_targets({display(41, "HDMI-1")});
  // Lets a step claim one size and carry another number of bytes, so that each check in
  // store_frame can be met by itself.
  auto bad = [](int32_t w, int32_t h, size_t bytes) {
    return FakeScreenStep{33, {FrameWait::Kind::Frame, {w, h, platform::ScreenPixelFormat::Bgra, Bytes(bytes, 1)}}, {}};
  };
  // Filled by the last step of the script, because the slot is emptied when the stream ends.
  std::pair<uint64_t, SharedFrame> kept;
  auto j = job("display", 41);
  slot_ = j.handle.slot;
  // What the slot holds after the last sound frame, before the display goes.
  layer_->script({bad(70000, 1, 70000 * 4), bad(64, 48, 64 * 48 * 4 - 1), bad(0, 48, 64), bad(-64, 48, 64 * 48 * 4),
                  bad(64, 70000, 64 * 4), FakeScreenStep::frame(64, 48),
                  {0, {FrameWait::Kind::Idle, {}}, [&] { kept = slot_->snapshot(); }}});
  run_screen_capture(j, env());
  // One of six frames got through. The others had a side of 70000, 0 or -64, or 12287 bytes where
  // 64 x 48 needs 12288.
  EXPECT_EQ(kept.first, 1u);
  EXPECT_EQ(jpeg_size(*kept.second), (std::pair{64, 48}));
}

TEST_F(ScreenThread, ABuildErrorEndsWithoutRetry) {
  layer_->set_targets({window(7, "Hymns")});
  layer_->set_build_error(platform::SCREEN_CAPTURE_UNSUPPORTED);
  auto j = job("window", 7);
  run_screen_capture(j, env());
  // The failed attempt is counted as a build too, so one means that it was not tried again.
  EXPECT_EQ(layer_->builds().size(), 1u);
  EXPECT_EQ(log_.lines("error"),
            (std::vector<std::string>{"Screen capture failed to start: Screen capturing is not supported"}));
  // The listener gets the same text as the log's error line.
  EXPECT_EQ(ended_, (std::vector<std::string>{"screen: Screen capture failed to start: Screen capturing is not supported"}));
}

TEST_F(ScreenThread, AStopEndsItQuietly) {
  // Raised while the window is searched for after a pause: the warning,
  // and no end event (the page asked for it).
  layer_->set_targets({window(7, "Hymns")});
  auto j = job("window", 7, "Hymns");
  layer_->script({FakeScreenStep::frame(64, 48),
                  {6000, FakeScreenStep::frame(64, 48).wait, [this] { layer_->set_targets({}); }}});
  // Leaves the clock alone, so the ten seconds cannot run out and the stop is the one way for this
  // search to end.
  struct StopSleeper final : Sleeper {
    std::shared_ptr<std::atomic<bool>> stop;
    int n = 0;
    void sleep_ms(int64_t) override {
      // The flag goes up in the second sleep and is seen before the next search, so there is no
      // third.
      if (++n == 2) stop->store(true);
    }
  };
  auto stopper = std::make_shared<StopSleeper>();
  stopper->stop = j.handle.stop;
  ScreenEnv e = env();
  e.search_sleeper = stopper;
  run_screen_capture(j, e);
  EXPECT_EQ(stopper->n, 2);
  // The same warning as for a window that was not found in time; the missing end event is what
  // tells the two apart.
  EXPECT_EQ(log_.lines("warn"), (std::vector<std::string>{"Capture target gone (window closed?)"}));
  EXPECT_TRUE(ended_.empty());
}

}  // namespace
}  // namespace vantora::capture
