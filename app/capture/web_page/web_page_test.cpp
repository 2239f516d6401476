/*
 * Drives web page sources through the calls of their header inside a headless program, where the
 * screens, key presses and page pictures are fakes. No capture thread runs: a test asks for a
 * picture with a tick, pumps the backend so that it comes back, then collects it into the capture
 * registry. Leaving out a step holds the loop in a chosen state, such as a picture still pending.
 * The running pages and their environment live outside the fixture, so teardown stops the former
 * and resets the latter after each test.
 */
#include "app/capture/web_page/web_page.h"

#include <gtest/gtest.h>

#include "app/capture/registry.h"
#include "framework/core.h"
#include "framework/headless/test_app.h"

namespace vantora::web_page {
namespace {

using framework::headless::HeadlessBackend;

// A started headless program whose page windows show a solid picture that
// the test can change, with the capture loop driven by hand.
class WebPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t_ = framework::headless::start_test_app();
    ASSERT_TRUE(t_.error.empty()) << t_.error;
    // Reads are dated by the registry, while the loop goes by this clock. Starting both at the
    // same moment lets a test set the age of a read by moving this clock alone.
    clock_ = std::make_shared<base::ManualClock>(0, capture::capture_registry().now_ms());
    WebPageEnv e;
    e.clock = clock_;
    e.start_threads = false;
    set_web_page_env(e);
    backend().set_picture_source([this](const std::string&) -> std::optional<framework::PagePicture> {
      ++pictures_asked_;
      // The request is counted before it fails, so a test can tell a failed picture from one never
      // asked for.
      if (!colour_) return std::nullopt;
      framework::PagePicture p{16, 16, std::vector<uint8_t>(16 * 16 * 4, *colour_)};
      return p;
    });
  }
  void TearDown() override {
    stop_web_pages();
    // Comes after the stop, and also drops a hook that a test has set, which holds a pointer to
    // this fixture.
    set_web_page_env({});
  }

  HeadlessBackend& backend() { return *t_.backend; }
  framework::AppHandle& app() { return t_.app->handle(); }

  Result<std::string> start(const std::string& source, uint32_t fps = 30, std::optional<double> zoom = 1.0) {
    return web_page_start(app(), std::filesystem::path("/nonexistent/app-data"), source, "https://example.org/", 1280,
                          720, fps, zoom);
  }
  // Needs a running page: value() throws on an empty optional, so call it only after a start that
  // succeeded.
  std::string label_of(const std::string& source) { return running_page(source).value().label; }

  // Payloads as sent, keys in their order.
  std::vector<std::string> events(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : backend().emitted_log()) {
      if (e.message["event"] == name) out.push_back(e.payload_text());
    }
    return out;
  }
  // One pass of the loop, the picture's way back, and its storing.
  void capture_pass(const std::string& source) {
    auto c = capture_of(source);
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_TRUE(c);
    capture_tick(*c);
    backend().pump();
    capture_collect(*c);
  }

  // Declared first and so destroyed last, after the other members.
  framework::headless::TestApp t_;
  std::shared_ptr<base::ManualClock> clock_;
  // The value of every byte of the picture; empty makes the picture fail.
  std::optional<uint8_t> colour_ = 0x40;
  int pictures_asked_ = 0;
};

TEST_F(WebPageTest, StartsAnOutsidePageOffScreenThatReachesNothingOfOurs) {
  auto id = start("a");
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(*id, "web-a");
  const std::string label = label_of("a");
  auto info = app().window_info(label);
  ASSERT_TRUE(info);
  // The page is 1280 wide, so its right edge lies at -2280 + 1280 = -1000, well left of a screen
  // that begins at 0.
  EXPECT_EQ(info->x, -2280);
  EXPECT_EQ(info->y, 0);
  EXPECT_FALSE(info->decorated);
  EXPECT_EQ(info->url, "https://example.org/");
  // At a zoom of 1 the title carries no percentage; other zooms add one at its end.
  EXPECT_EQ(info->title, "Vantora Web Page \u00b7 example.org");
  auto config = backend().config_of(label);
  ASSERT_TRUE(config && config->outside);
  EXPECT_EQ(config->outside->data_dir, "/nonexistent/app-data/web-pages");
  EXPECT_TRUE(config->outside->mute && config->outside->silent_script_dialogs && config->outside->refuse_downloads);
  EXPECT_TRUE(config->skip_taskbar);
  EXPECT_FALSE(config->focus);
  // Where the page may go.
  EXPECT_FALSE(backend().page_navigates(label, "https://x.invalid/"));
  EXPECT_FALSE(backend().page_navigates(label, "file:///etc/passwd"));
  EXPECT_FALSE(backend().page_navigates(label, "vantora://localhost/index.html"));
  EXPECT_TRUE(backend().page_navigates(label, "about:blank"));
  // A pop-up opens nothing.
  const size_t windows = app().window_labels().size();
  backend().page_opens_window(label, "https://example.org/popup");
  EXPECT_EQ(app().window_labels().size(), windows);
  // Its page cannot call commands: no invoke key for an outside origin.
  EXPECT_TRUE(t_.app->core().invoke_key_for_page(app().window_info(label)->url).empty());
}

TEST_F(WebPageTest, CapturesOnlyWhileReadAndOnlyChangedPictures) {
  ASSERT_TRUE(start("a"));
  // Nobody has read yet, but this pass still gets a picture: a fresh start counts as being read.
  capture_pass("a");
  auto first = capture::read_capture_frame("web-a", std::nullopt);
  ASSERT_EQ(first.kind, capture::FrameRead::Kind::Frame);
  EXPECT_EQ((*first.frame)[0], 0xFF);  // a JPEG
  capture_pass("a");
  // The second picture has the same colour, so the tag from the first read still holds and no new
  // frame is handed out.
  EXPECT_EQ(capture::read_capture_frame("web-a", first.tag).kind, capture::FrameRead::Kind::Unchanged);
  colour_ = 0xC0;
  capture_pass("a");
  auto second = capture::read_capture_frame("web-a", first.tag);
  EXPECT_EQ(second.kind, capture::FrameRead::Kind::Frame);
  // Nobody read for more than 2 s: no picture is asked for.
  const int asked = pictures_asked_;
  // The last read was dated about now, so the loop sees it as some 2500 ms old, past the limit of
  // 2000.
  clock_->set_unix_ms(capture::capture_registry().now_ms() + 2500);
  capture_pass("a");
  EXPECT_EQ(pictures_asked_, asked);
  // The first read after that gets a picture at the next pass.
  clock_->set_unix_ms(capture::capture_registry().now_ms());
  (void)capture::read_capture_frame("web-a", second.tag);
  capture_pass("a");
  EXPECT_EQ(pictures_asked_, asked + 1);
}

TEST_F(WebPageTest, AFailedPictureFreesTheNextPassAndAPendingOneIsGivenUpAfterTwoSeconds) {
  ASSERT_TRUE(start("a"));
  colour_.reset();
  capture_pass("a");
  // The clock has not moved since the pass before, so a second request shows that the failure left
  // nothing pending.
  capture_pass("a");
  EXPECT_EQ(pictures_asked_, 2);
  EXPECT_EQ(capture::read_capture_frame("web-a", std::nullopt).kind, capture::FrameRead::Kind::NoFrame);
  // A picture not yet stored holds the next passes, for 2 s.
  colour_ = 0x20;
  auto c = capture_of("a");
  auto tick = [&] {
    capture_tick(*c);
    backend().pump();
  };
  const int64_t now = capture::capture_registry().now_ms();
  clock_->set_unix_ms(now);
  // These ticks are not followed by a collect, so the third picture stays pending and the second
  // tick asks for nothing.
  tick();
  tick();
  EXPECT_EQ(pictures_asked_, 3);
  // The read below renews the page's reader. Without it a refusal could come from an old read
  // instead of the pending picture.
  clock_->set_unix_ms(now + 1999);
  (void)capture::read_capture_frame("web-a", std::nullopt);
  tick();
  EXPECT_EQ(pictures_asked_, 3);
  // The limit includes its end: 1999 ms still waits, 2000 ms asks again. The renewed read is at
  // most 2000 ms old here, which still counts as being read.
  clock_->set_unix_ms(now + 2000);
  (void)capture::read_capture_frame("web-a", std::nullopt);
  tick();
  EXPECT_EQ(pictures_asked_, 4);
}

TEST_F(WebPageTest, ARestartWithTheSameRequestOnlyZoomsAndAnotherReplacesTheWindow) {
  ASSERT_TRUE(start("a"));
  const std::string first = label_of("a");
  ASSERT_TRUE(start("a", 30, 2.0));
  EXPECT_EQ(label_of("a"), first);
  EXPECT_EQ(app().window_info(first)->title, "Vantora Web Page \u00b7 example.org \u00b7 200%");
  // Only the frame rate differs from the first request, 15 instead of 30, and that is enough for a
  // new window with a new label.
  ASSERT_TRUE(start("a", 15));
  const std::string second = label_of("a");
  EXPECT_NE(second, first);
  EXPECT_FALSE(app().window_info(first));
  // The old window's end left the new page alone.
  EXPECT_TRUE(capture::capture_is_registered("web-a"));
  EXPECT_TRUE(running_page("a"));
}

TEST_F(WebPageTest, AStopDuringTheLoadWinsAndLeavesNoWindow) {
  WebPageEnv e;
  e.clock = clock_;
  e.start_threads = false;
  // The hook runs when the window exists but the page is not stored yet, so the stop falls in the
  // middle of the start. The start must then notice it, take down its own window and answer with
  // an error.
  e.after_window_built = [this] { web_page_stop(app(), "a"); };
  set_web_page_env(e);
  const size_t windows = app().window_labels().size();
  auto r = start("a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, REPLACED_WHILE_LOADING);
  EXPECT_EQ(app().window_labels().size(), windows);
  EXPECT_FALSE(capture::capture_is_registered("web-a"));
}

TEST_F(WebPageTest, ZoomStepsCountChangesAndTheTitleFollows) {
  ASSERT_TRUE(start("z"));
  const std::string label = label_of("z");
  EXPECT_EQ(web_page_zoom_step(app(), "z", "in"), 1.1);
  EXPECT_EQ(web_page_zoom_step(app(), "z", "in"), 1.25);
  EXPECT_EQ(web_page_zoom_step(app(), "z", "reset"), 1.0);
  // The zoom is 1 already, so this reset changes nothing and sends no event: four steps, three
  // events.
  EXPECT_EQ(web_page_zoom_step(app(), "z", "reset"), 1.0);
  auto zooms = events("web_page_zoom");
  ASSERT_EQ(zooms.size(), 3u);
  EXPECT_EQ(zooms[0], R"({"sourceId":"z","zoom":1.1,"seq":1})");
  EXPECT_EQ(zooms[2], R"({"sourceId":"z","zoom":1.0,"seq":3})");
  // 7 is above the range and is cut to 5, not refused. It is a change like the others, so seq goes
  // from 3 to 4.
  EXPECT_TRUE(web_page_set_zoom(app(), "z", 7));
  EXPECT_EQ(app().window_info(label)->title, "Vantora Web Page \u00b7 example.org \u00b7 500%");
  EXPECT_EQ(web_page_bar_state(*bar_label_of(label)), R"({"sourceId":"z","zoom":5.0,"seq":4})");
  // The label must match in full; one letter more finds no page.
  EXPECT_EQ(web_page_bar_state(*bar_label_of(label) + "a"), "null");
  EXPECT_EQ(web_page_bar_state("main"), "null");
  // The step is checked before the page is looked up, so a bad step is reported even for an
  // unknown source.
  EXPECT_EQ(web_page_zoom_step(app(), "never", "bigger").error().message, "no zoom step bigger");
  EXPECT_EQ(web_page_zoom_step(app(), "never", "in").error().message, NOT_LOADED);
  // Ctrl zoom keys of the page window step its zoom through the keys' thread.
  EXPECT_TRUE(backend().press_key(label, {"0", "0", true, false, false}));
  EXPECT_FALSE(backend().press_key(label, {"equal", "equal", true, true, false}));
  // The key is handled on another thread, so the result has to be waited for. The zoom stood at 5
  // before, so 1 can only come from the key.
  ASSERT_TRUE(backend().pump_until([&] { return running_page("z")->zoom->lock_ignoring_poison()->zoom == 1.0; },
                                   std::chrono::seconds(5)));
}

TEST_F(WebPageTest, InteractionBringsThePageOnScreenWithItsBarAndCloseRequestsSendItBack) {
  ASSERT_TRUE(start("i"));
  const std::string label = label_of("i");
  const std::string bar = *bar_label_of(label);
  ASSERT_TRUE(web_page_interact(app(), "i", true));
  auto on = app().window_info(label);
  EXPECT_TRUE(on->decorated);
  EXPECT_GE(on->x, 0);
  // At most 85% of the screen's width: 1920 * 85 / 100 = 1632, with one pixel left for rounding.
  EXPECT_LE(on->width, 1920 * 85 / 100 + 1);
  ASSERT_TRUE(backend().pump_until([&] { auto b = app().window_info(bar); return b && b->visible; },
                                   std::chrono::seconds(5)));
  // Two quick "on" build one bar, at the second place.
  ASSERT_TRUE(web_page_interact(app(), "i", true));
  // The bar's close button: interaction ends, the bar only hides.
  backend().press_close(bar);
  EXPECT_FALSE(web_page_is_interacting(label));
  EXPECT_TRUE(app().window_info(bar));
  EXPECT_FALSE(app().window_info(bar)->visible);
  ASSERT_TRUE(web_page_interact(app(), "i", true));
  // A close request to the page's own window does not end it either: the window goes back to its
  // place off screen, without a frame.
  backend().press_close(label);
  auto off = app().window_info(label);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->x, -2280);
  EXPECT_FALSE(off->decorated);
  auto turns = events("web_page_interact");
  // On, off, on, off makes four; the repeated "on" may or may not add a fifth.
  ASSERT_GE(turns.size(), 4u);
  EXPECT_EQ(turns.back(), R"({"sourceId":"i","on":false})");
  // The page window's end takes its bar and stops the capture.
  framework::WindowOp destroy;
  // Unlike a close request, this really ends the window, and the page's registration and bar must
  // go with it.
  destroy.kind = framework::WindowOp::Destroy;
  ASSERT_TRUE(app().window_op(label, destroy));
  EXPECT_FALSE(app().window_info(bar));
  EXPECT_FALSE(capture::capture_is_registered("web-i"));
  EXPECT_EQ(web_page_reload(app(), "i").error().message, NOT_LOADED);
  // The page is gone already; a late stop must still return quietly.
  web_page_stop(app(), "i");
}

TEST_F(WebPageTest, NoScreenMeansNoInteraction) {
  ASSERT_TRUE(start("n"));
  // Taken away only after the start, so the page is running and the refusal comes from the missing
  // screen, not from NOT_LOADED.
  backend().fake_monitors().clear();
  EXPECT_EQ(web_page_interact(app(), "n", true).error().message, NO_SCREEN);
}

}  // namespace
}  // namespace vantora::web_page
