// Screen and window capture against a real X server: two monitors of the
// dummy video driver with openbox, windows of known colours opened by another
// program, xdotool to hide, show and kill them. The capture thread runs on
// the test's thread; a hook on the capturer's waits drives the windows at
// chosen frames, and pauses pass in virtual time.
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

#include "app/capture/screen.h"
#include "app/shell/log.h"
#include "pixel-fast/jpeg.h"
#include "tests/e2e/framework/child.h"

// Last: Xlib's macros (None, Bool) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vantora::e2e {
namespace {

using capture::ScreenTarget;
using platform::FrameWait;

// Written as 0xRRGGBB, the form jpeg_pixel() returns. Red and blue channels differ by well over
// 100, so no tolerance used here confuses the two.
constexpr uint32_t RED = 0xCC2020, BLUE = 0x2040D0;

// Runs a short program against the display and waits for it.
void run_on(const std::string& display, const std::vector<std::string>& argv) {
  auto c = Child::start(argv, {{"DISPLAY", display}}, true);
  // A failed assertion leaves this function but not the test that called it. The message below
  // prints argv[1], so commands need at least two words.
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->wait(std::chrono::seconds(10)), 0) << argv[0] << " " << argv[1] << ": " << c->output();
}

// `id` is the X window id the child printed, which is also the number the capture layer knows the
// window by.
struct ColourWindow {
  Child child;
  unsigned long id = 0;
};

std::optional<ColourWindow> open_window(const std::string& display, const std::string& title, uint32_t colour,
                                        const std::string& geometry) {
  // Room for six digits and the closing zero, so the colour must not exceed 0xFFFFFF.
  char hex[8];
  std::snprintf(hex, sizeof hex, "%06X", colour);
  auto c = Child::start({COLOUR_WINDOW, title, hex, geometry}, {{"DISPLAY", display}}, true);
  if (!c) return std::nullopt;
  if (!c->wait_for_line("ready ", std::chrono::seconds(20))) {
    ADD_FAILURE() << "the window \"" << title << "\" was not on screen within 20 s: " << c->output();
    return std::nullopt;
  }
  // "ready " has six characters and the number ends at the line break: "ready 6291457" gives
  // 6291457. The output is read before the child is moved into the result.
  const unsigned long id = std::stoul(c->output().substr(c->output().find("ready ") + 6));
  return ColourWindow{std::move(*c), id};
}

// The "broadcast" lines written after construction.
class BroadcastLog {
 public:
  // The process id and the counter make the marker unique, so lines left by an earlier test cannot
  // be taken for this one's.
  BroadcastLog() : marker_("-- screen e2e " + std::to_string(getpid()) + "-" + std::to_string(++n_)) {
    write_diag_log("test", marker_, "info");
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    bool after = false;
    // Lines are collected only once the marker has been met. If it is no longer among the recent
    // lines, the result is empty.
    for (const auto& l : recent_diag_lines()) {
      if (l.tag == "test" && l.msg == marker_) after = true;
      else if (after && l.tag == "broadcast") out.push_back(l.msg);
    }
    return out;
  }

 private:
  static inline int n_ = 0;
  std::string marker_;
};

// The real layer, with the test called after every wait of a capturer:
// `hook(capturer number, wait number, the wait)`, both counted from 1.
class HookedLayer final : public platform::ScreenCaptureLayer {
 public:
  using Hook = std::function<void(int, int, const FrameWait&)>;
  HookedLayer(std::shared_ptr<platform::ScreenCaptureLayer> real, Hook hook)
      : real_(std::move(real)), hook_(std::move(hook)) {}
  bool supported() override { return real_->supported(); }
  std::vector<platform::CaptureTarget> list_targets() override { return real_->list_targets(); }
  Result<std::unique_ptr<platform::ScreenCapturer>> build(const platform::ScreenCaptureOptions& o) override {
    auto built = real_->build(o);
    if (!built) return built;
    // Counted just when the real build succeeded, so the first capturer is number 1 and `builds`
    // ends as the number of capturers made.
    return std::unique_ptr<platform::ScreenCapturer>(std::make_unique<Capturer>(std::move(*built), *this, ++builds));
  }
  int builds = 0;

 private:
  // Passes calls on to the real capturer and refers back to the layer for the hook, so the layer
  // must outlive it. run() holds the layer until the capture has ended.
  class Capturer final : public platform::ScreenCapturer {
   public:
    Capturer(std::unique_ptr<platform::ScreenCapturer> real, HookedLayer& layer, int n)
        : real_(std::move(real)), layer_(layer), n_(n) {}
    Result<void> start() override { return real_->start(); }
    FrameWait next_frame() override {
      FrameWait w = real_->next_frame();
      // The hook runs on the capture's own thread, after the real wait and before the capture sees
      // its result. What it does to a window can therefore show from the next wait on, while this
      // result goes on unchanged.
      layer_.hook_(n_, ++waits_, w);
      return w;
    }
    void stop() override { real_->stop(); }

   private:
    std::unique_ptr<platform::ScreenCapturer> real_;
    HookedLayer& layer_;
    int n_;
    int waits_ = 0;
  };
  std::shared_ptr<platform::ScreenCaptureLayer> real_;
  Hook hook_;
};

// The colour at (x, y) of a JPEG, as 0xRRGGBB.
std::optional<uint32_t> jpeg_pixel(const capture::Bytes& jpeg, int x, int y, std::pair<int, int>* size = nullptr) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, space = 0;
  // The comma destroys the decompressor first and then yields the empty result.
  if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &space) != 0) return tjDestroy(tj), std::nullopt;
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  int r = tjDecompress2(tj, jpeg.data(), jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0);
  tjDestroy(tj);
  // The lower bounds are not tested, so callers pass coordinates from 0 up. A point past the right
  // or bottom edge gives no colour.
  if (r != 0 || x >= w || y >= h) return std::nullopt;
  if (size) *size = {w, h};
  // Rows are packed at three bytes a pixel: (40, 40) in a picture 320 wide starts at byte (40 *
  // 320 + 40) * 3 = 38,520.
  const uint8_t* p = rgb.data() + (size_t(y) * w + x) * 3;
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// Compares channel by channel, since JPEG does not give colours back exactly. 0xC82424 passes for
// 0xCC2020, being 4 off in each channel; a single channel more than `tolerance` off is enough to
// fail.
bool near_colour(uint32_t a, uint32_t b, int tolerance = 16) {
  for (int s : {16, 8, 0})
    if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > tolerance) return false;
  return true;
}

class ScreenCaptureE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto d = XDisplay::start_desk({{1280, 720}, {1280, 720}});
    ASSERT_TRUE(d) << d.error();
    // One desk serves the whole suite. It is kept by pointer so that TearDownTestSuite ends it at
    // a known moment. If it did not start, the pointer stays null and SetUp fails each test.
    desk_ = new XDisplay(std::move(*d));
  }
  static void TearDownTestSuite() {
    delete desk_;
    desk_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(desk_);
    layer_ = platform::x11_screen_capture(desk_->name());
  }

  // Runs a capture of `kind`/`id` to its end on this thread; the hook may
  // raise the stop flag through `stop_after`.
  std::optional<capture::Bytes> run(const std::string& kind, uint32_t id, std::optional<std::string> title,
                                    HookedLayer::Hook hook, std::vector<std::string>* ended = nullptr,
                                    int* builds = nullptr) {
    auto hooked = std::make_shared<HookedLayer>(layer_, std::move(hook));
    capture::ScreenCaptureJob job;
    job.capture_id = "screen-e2e";
    job.handle = registry_.register_capture("screen-e2e");
    job.kind = kind;
    job.title = std::move(title);
    job.target_id = id;
    job.fps = 30;
    job.height = 720;
    // Must be kept before the capture runs: run_screen_capture() holds this thread until it ends,
    // and the hook calls stop() from inside it.
    stop_ = job.handle.stop;
    capture::ScreenEnv env{hooked, clock_, sleeper_, [ended](const std::string& capture_id, const std::string& reason) {
                             if (ended) ended->push_back(capture_id + ": " + reason);
                           }};
    capture::run_screen_capture(job, env);
    if (builds) *builds = hooked->builds;
    // Read after the capture has ended, so this is the last picture still served. An empty result
    // means there is none, which the closed-window test looks for.
    auto read = registry_.read_capture_frame("screen-e2e", std::nullopt);
    if (read.kind != capture::FrameRead::Kind::Frame) return std::nullopt;
    return *read.frame;
  }
  void stop() { stop_->store(true); }

  static inline XDisplay* desk_ = nullptr;
  std::shared_ptr<platform::ScreenCaptureLayer> layer_;
  // Declared before sleeper_ and registry_, whose initialisers use it. Sharing one clock keeps the
  // capture, its pauses and the registry in the same virtual time.
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(0, base::system_clock()->unix_ms());
  struct ClockSleeper final : capture::Sleeper {
    std::shared_ptr<base::ManualClock> clock;
    // A pause moves the clock on and returns at once, so the capture's pauses take no real time.
    void sleep_ms(int64_t ms) override { clock->advance_ms(ms); }
  };
  std::shared_ptr<ClockSleeper> sleeper_ = [this] {
    auto s = std::make_shared<ClockSleeper>();
    s->clock = clock_;
    return s;
  }();
  capture::CaptureRegistry registry_{clock_};
  std::shared_ptr<std::atomic<bool>> stop_;
};

// A window of this process, which the listing leaves out.
class OwnWindow {
 public:
  explicit OwnWindow(const std::string& display) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 600, 400, 200, 100, 0, 0, 0x808080);
    XStoreName(dpy_, win_, "Own window");
    // Xlib takes items of format 32 as an array of long, even where a long has 64 bits, hence the
    // type.
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(dpy_, win_, XInternAtom(dpy_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    // Asked for before the window is mapped; otherwise the first Expose could go by unseen and the
    // wait below would not end.
    XSelectInput(dpy_, win_, ExposureMask);
    XMapWindow(dpy_, win_);
    XEvent e;
    XWindowEvent(dpy_, win_, ExposureMask, &e);  // on screen
  }
  ~OwnWindow() {
    // Closing the connection also destroys the window.
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

 private:
  Display* dpy_ = nullptr;
  Window win_ = 0;
};

// Five windows are opened and two are expected. The web page's title, the title of blanks and the
// window of this process keep the other three out. The blue window's x of 1500 puts it on the
// second monitor, which starts at 1280.
TEST_F(ScreenCaptureE2E, ListsBothDisplaysThenOtherProgramsTitledWindows) {
  auto red = open_window(desk_->name(), "Red source", RED, "320x240+100+100");
  auto blue = open_window(desk_->name(), "Blue source", BLUE, "320x240+1500+200");
  auto page = open_window(desk_->name(), "Vantora Web Page 3", RED, "100x100+900+100");
  auto blank = open_window(desk_->name(), " \t ", RED, "100x100+900+300");
  ASSERT_TRUE(red && blue && page && blank);
  OwnWindow own(desk_->name());
  ASSERT_TRUE(own.ok());

  auto targets = capture::screen_targets(*layer_);
  ASSERT_TRUE(targets) << targets.error().message;
  ASSERT_EQ(targets->size(), 4u);
  EXPECT_EQ((*targets)[0].kind, "display");
  EXPECT_EQ((*targets)[0].title, "DUMMY0");
  EXPECT_EQ((*targets)[1].kind, "display");
  EXPECT_EQ((*targets)[1].title, "DUMMY1");
  EXPECT_EQ((*targets)[2], (ScreenTarget{uint32_t(red->id), "window", "Red source"}));
  EXPECT_EQ((*targets)[3], (ScreenTarget{uint32_t(blue->id), "window", "Blue source"}));
}

TEST_F(ScreenCaptureE2E, AWindowShowsItsColourAndEachDisplayItsWindowInPlace) {
  auto red = open_window(desk_->name(), "Red source", RED, "320x240+100+100");
  auto blue = open_window(desk_->name(), "Blue source", BLUE, "320x240+1500+200");
  ASSERT_TRUE(red && blue);
  // The pointer on the red window: it is drawn into the pictures.
  run_on(desk_->name(), {"xdotool", "mousemove", "130", "330"});

  // Stops after the third wait, whatever that wait brought, so the capture has had two full rounds
  // before it.
  auto stop_at_third = [this](int, int n, const FrameWait&) {
    if (n == 3) stop();
  };
  auto window = run("window", uint32_t(red->id), std::nullopt, stop_at_third);
  ASSERT_TRUE(window);
  std::pair<int, int> size;
  // Well away from the pointer, which is near the window's lower left part, and from the window's
  // edges.
  auto corner = jpeg_pixel(*window, 40, 40, &size);
  ASSERT_TRUE(corner);
  EXPECT_EQ(size, (std::pair{320, 240}));
  EXPECT_TRUE(near_colour(*corner, RED)) << std::hex << *corner;

  auto targets = capture::screen_targets(*layer_);
  ASSERT_TRUE(targets && targets->size() >= 2);
  // Where the window manager put the windows (below their title bars).
  Display* dpy = XOpenDisplay(desk_->name().c_str());
  ASSERT_TRUE(dpy);
  auto root_pos = [&](unsigned long w) {
    int x = 0, y = 0;
    Window child;
    // The window manager's frame shifts the window from the place asked for, so its real origin is
    // looked up in root coordinates.
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    return std::pair{x, y};
  };
  auto [rx, ry] = root_pos(red->id);
  auto [bx, by] = root_pos(blue->id);
  XCloseDisplay(dpy);

  auto left = run("display", (*targets)[0].id, std::nullopt, stop_at_third);
  ASSERT_TRUE(left);
  // Window centres: away from the pointer and from edges the JPEG blends.
  auto in_red = jpeg_pixel(*left, rx + 160, ry + 120, &size);
  ASSERT_TRUE(in_red);
  EXPECT_EQ(size, (std::pair{1280, 720}));
  EXPECT_TRUE(near_colour(*in_red, RED)) << std::hex << *in_red;
  // The pointer's picture lies over the window near its hot spot.
  bool pointer_seen = false;
  // Tries 16 by 16 points around the pointer's position, since its shape is not known here. The
  // wide tolerance of 60 keeps JPEG blur in the red from passing for the pointer.
  for (int dy = -2; dy < 14 && !pointer_seen; ++dy)
    for (int dx = -2; dx < 14 && !pointer_seen; ++dx)
      if (auto p = jpeg_pixel(*left, 130 + dx, 330 + dy); p && !near_colour(*p, RED, 60)) pointer_seen = true;
  EXPECT_TRUE(pointer_seen);

  auto right = run("display", (*targets)[1].id, std::nullopt, stop_at_third);
  ASSERT_TRUE(right);
  // The second display's picture starts at root x 1280. A window at 1500 thus starts at 220 in it,
  // and its centre is at 380.
  auto in_blue = jpeg_pixel(*right, bx - 1280 + 160, by + 120);
  ASSERT_TRUE(in_blue);
  EXPECT_TRUE(near_colour(*in_blue, BLUE)) << std::hex << *in_blue;
}

TEST_F(ScreenCaptureE2E, AWindowHiddenForSixSecondsRestartsWhenItComesBack) {
  auto red = open_window(desk_->name(), "Red source", RED, "320x240+100+100");
  ASSERT_TRUE(red);
  const std::string id = std::to_string(red->id);
  bool hidden = false, shown = false;
  int builds = 0;
  BroadcastLog log;
  // Three steps led by the waits: the first capturer's second wait hides the window, a later idle
  // wait lets six seconds pass and shows it again, and the second capturer's second wait ends the
  // run. The flags make the middle step happen once, and not in the very wait that hid the window.
  auto hook = [&](int capturer, int n, const FrameWait& w) {
    if (capturer == 1 && n == 2) {
      run_on(desk_->name(), {"xdotool", "windowunmap", "--sync", id});
      hidden = true;
    } else if (capturer == 1 && hidden && !shown && w.kind == FrameWait::Kind::Idle) {
      // Six seconds pass with nothing delivered.
      clock_->advance_ms(6000);
      run_on(desk_->name(), {"xdotool", "windowmap", "--sync", id});
      shown = true;
    } else if (capturer == 2 && n == 2) {
      stop();
    }
  };
  auto frame = run("window", uint32_t(red->id), "Red source", hook, nullptr, &builds);
  EXPECT_TRUE(shown);
  // One capturer before the pause and one after it, so the capture restarted exactly once.
  EXPECT_EQ(builds, 2);
  ASSERT_TRUE(frame);
  auto corner = jpeg_pixel(*frame, 160, 120);
  ASSERT_TRUE(corner);
  EXPECT_TRUE(near_colour(*corner, RED)) << std::hex << *corner;
  auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Window came back after a pause \u2014 restarting capture"),
            lines.end());
}

// A closed window says so, and its last picture is not served on as if the
// window were still there.
TEST_F(ScreenCaptureE2E, AClosedWindowEndsTheStreamAndSaysSo) {
  auto red = open_window(desk_->name(), "Red source", RED, "320x240+100+100");
  ASSERT_TRUE(red);
  std::vector<std::string> ended;
  BroadcastLog log;
  // Nothing here raises the stop flag, so run() returns only because the capture ends by itself
  // once the window is gone.
  auto hook = [&](int, int n, const FrameWait&) {
    if (n == 2) run_on(desk_->name(), {"xdotool", "windowkill", std::to_string(red->id)});
  };
  auto frame = run("window", uint32_t(red->id), "Red source", hook, &ended);
  EXPECT_FALSE(frame) << "the closed window's last picture is still served";
  EXPECT_EQ(ended, (std::vector<std::string>{"screen-e2e: The window \u201cRed source\u201d was closed."}));
  // The whole list is compared, so a line about a restart would fail the test as well.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Screen capture started", "Screen capture stopped"}));
  // Ending takes the picture away but leaves the capture registered.
  EXPECT_TRUE(registry_.capture_is_registered("screen-e2e"));
}

TEST(ScreenCaptureE2ENoComposite, BothCommandsRefuse) {
  // Without the Composite extension the layer reports no support, and listing and starting must
  // both refuse with the same words.
  auto x = XDisplay::start("1280x800x24", {}, {"-extension", "Composite"});
  ASSERT_TRUE(x) << x.error();
  auto layer = platform::x11_screen_capture(x->name());
  auto targets = capture::screen_targets(*layer);
  ASSERT_FALSE(targets);
  EXPECT_EQ(fmt_app_error(targets.error()), "screen capture is not supported on this OS version");
  capture::ScreenEnv env{layer, base::system_clock(), capture::real_sleeper(), {}};
  auto started = capture::screen_capture_start("screen-e2e-none", "display", 1, 30, 720, std::nullopt, env);
  ASSERT_FALSE(started);
  EXPECT_EQ(fmt_app_error(started.error()), "screen capture is not supported on this OS version");
  // A refused start must leave nothing behind. This asks the process-wide registry, not one made
  // for a test as in the fixture above.
  EXPECT_FALSE(capture::capture_is_registered("screen-e2e-none"));
}

}  // namespace
}  // namespace vantora::e2e
