// Web page sources in real WebKitGTK windows under a private
// X server with openbox: a loopback page that changes colour is captured
// from its window off every screen, keeps its animation rate there, cannot
// open windows, dialogs or devices, is put back out of sight when moved on
// screen, and comes on screen with its zoom bar in interaction mode, where
// the zoom keys and Alt+F4 work as the operator expects.
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "app/capture/registry.h"
#include "app/capture/web_page/web_page.h"
#include "app/context/context.h"
#include "app/shell/log.h"
#include "app/shell/test_folder.h"
#include "framework/gtk/gtk_backend.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/loopback_http.h"
#include "tests/e2e/framework/one_page.h"
#include "tests/e2e/web_page/waits.h"
#include "tests/e2e/framework/x_session.h"

namespace vantora::e2e {
namespace {

using namespace framework;
using namespace std::chrono_literals;

// Red, green and blue in turn; it counts its animation frames each second
// and tries what an outside page must not do.
const char* COLOUR_PAGE = R"HTML(<!doctype html><html><body style="margin:0;background:#f00">
<iframe src="https://x.invalid/" style="display:none"></iframe>
<script>
const colours = ['#f00', '#0f0', '#00f'];
let i = 0;
setInterval(() => { i = (i + 1) % 3; document.body.style.background = colours[i]; }, 400);
let frames = 0, since = performance.now();
function count(t) {
  frames++;
  if (t - since >= 1000) { fetch('/report?fps=' + frames); frames = 0; since = t; }
  requestAnimationFrame(count);
}
requestAnimationFrame(count);
const w = window.open('https://example.org/', '_blank');
fetch('/report?popup=' + (w ? 'opened' : 'none'));
alert('hello');
fetch('/report?after-alert');
navigator.geolocation.getCurrentPosition(() => fetch('/report?geo=granted'), () => fetch('/report?geo=denied'));
Notification.requestPermission().then(p => fetch('/report?notify=' + p));
navigator.mediaDevices && navigator.mediaDevices.getUserMedia({video: true})
  .then(() => fetch('/report?camera=granted'), () => fetch('/report?camera=refused'));
const a = document.createElement('a');
a.href = '/file.bin'; a.download = 'file.bin'; document.body.appendChild(a); a.click();
</script></body></html>)HTML";

struct Rgb {
  int r = 0, g = 0, b = 0;
  int width = 0, height = 0;  // of the whole picture
};

std::optional<Rgb> centre_colour(const capture::Bytes& jpeg) {
  tjhandle h = tjInitDecompress();
  int w = 0, hgt = 0, sub = 0, cs = 0;
  std::optional<Rgb> out;
  if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &w, &hgt, &sub, &cs) == 0) {
    std::vector<uint8_t> rgb(size_t(w) * hgt * 3);
    if (tjDecompress2(h, jpeg.data(), jpeg.size(), rgb.data(), w, 0, hgt, TJPF_RGB, 0) == 0) {
      const size_t at = (size_t(hgt / 2) * w + w / 2) * 3;
      out = Rgb{rgb[at], rgb[at + 1], rgb[at + 2], w, hgt};
    }
  }
  tjDestroy(h);
  return out;
}

char dominant(const Rgb& c) {
  if (c.r > 180 && c.g < 80 && c.b < 80) return 'r';
  if (c.g > 180 && c.r < 80 && c.b < 80) return 'g';
  if (c.b > 180 && c.r < 80 && c.g < 80) return 'b';
  return '?';
}

TEST(WebPageE2E, CapturesAnOffScreenPageThatReachesNothingAndComesOnScreenToWorkIn) {
  auto x = XDisplay::start("1920x1080x24");
  ASSERT_TRUE(x) << x.error();
  setenv("DISPLAY", x->name().c_str(), 1);
  LoopbackHttp http(std::map<std::string, std::string>{{"/colour", COLOUR_PAGE}, {"/file.bin", "0123456789"}});
  auto backend = gtk::make_gtk_backend();
  ASSERT_TRUE(backend) << backend.error().message;
  const vantora::testing::TempFolder scratch("web-page-e2e");
  const std::filesystem::path data = scratch.path();
  setenv("XDG_DOWNLOAD_DIR", (data / "downloads").c_str(), 1);

  Builder b;
  b.app_data_dir(data.string());
  b.setup([](AppHandle& app) -> FwResult<void> {
    WindowConfig main;
    main.label = "main";
    main.width = 800;
    main.height = 600;
    return app.create_window(main);
  });
  auto built = b.build(context::generate_context(std::make_shared<OnePageAssets>("<!doctype html><p>ours</p>")),
                       std::move(*backend));
  ASSERT_TRUE(built) << built.error().message;
  AppHandle& app = (*built)->handle();

  std::vector<std::string> failures;
  std::set<char> colours;
  std::set<std::pair<int, int>> sizes;
  std::optional<WindowInfo> off_screen, moved_back, interacting, bar;
  std::vector<std::string> labels_after_popup;
  std::thread driver([&] {
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) failures.push_back(what);
      return ok;
    };
    std::this_thread::sleep_for(500ms);
    auto id = web_page::web_page_start(app, data, "colour", http.url("/colour"), 480, 270, 30, 1.0);
    if (!check(id.has_value(), "start: " + (id ? "" : id.error().message))) return app.exit(1);
    const std::string label = web_page::running_page("colour")->label;
    // The window manager takes the new window on in its own time.
    (void)eventually([&] {
      off_screen = app.window_info(label);
      return off_screen && off_screen->x + off_screen->width < 0;
    }, 4s);
    // Read as the front end polls: the colours come by, unchanged frames answer 204.
    std::optional<std::string> tag;
    int unchanged = 0;
    const auto until = std::chrono::steady_clock::now() + 8s;
    while (std::chrono::steady_clock::now() < until && colours.size() < 3) {
      auto read = capture::read_capture_frame(*id, tag);
      if (read.kind == capture::FrameRead::Kind::Frame) {
        tag = read.tag;
        if (auto c = centre_colour(*read.frame)) {
          sizes.insert({c->width, c->height});
          if (dominant(*c) != '?') colours.insert(dominant(*c));
        }
      } else if (read.kind == capture::FrameRead::Kind::Unchanged) {
        ++unchanged;
      }
      std::this_thread::sleep_for(30ms);
    }
    check(unchanged > 0, "no unchanged answer between colours");
    check(eventually([&] { return has_report(http, "after-alert"); }, 5s), "the page stopped at alert()");
    check(eventually([&] { return has_report(http, "geo=denied"); }, 5s), "geolocation was not denied");
    check(eventually([&] { return has_report(http, "notify=denied"); }, 5s), "notifications were not denied");
    labels_after_popup = app.window_labels();
    // Off screen, the animation keeps its rate.
    check(eventually([&] {
      for (const auto& r : http.reports()) {
        if (r.starts_with("fps=") && std::stoi(r.substr(4)) >= 20) return true;
      }
      return false;
    }, 5s), "the off-screen page was throttled");
    // Moved onto a screen by other means, it goes back out of sight.
    WindowOp move;
    move.kind = WindowOp::SetPosition;
    move.a = 100;
    move.b = 100;
    auto moved_back_lines = [] {
      size_t n = 0;
      for (const auto& l : recent_diag_lines()) n += l.msg == "Web page window was on a screen; moved back out of sight";
      return n;
    };
    const size_t before = moved_back_lines();
    (void)app.window_op(label, move);
    // The move lands in its own time and the source looks every 2 s, so
    // "off screen" alone could be read before the move was ever applied.
    check(eventually([&] {
      auto w = app.window_info(label);
      return moved_back_lines() > before && w && w->x < 0;
    }, 8s), "the window stayed on screen");
    moved_back = app.window_info(label);
    // Interaction mode: on screen, decorated, with its bar below.
    auto on = web_page::web_page_interact(app, "colour", true);
    check(on.has_value(), "interact: " + (on ? "" : on.error().message));
    const std::string bar_label = "page-bar-" + label.substr(9);
    // Shown, then put below the page by the window manager in its own time.
    check(eventually([&] {
      interacting = app.window_info(label);
      bar = app.window_info(bar_label);
      return bar && bar->visible && interacting && bar->y >= interacting->y + interacting->height;
    }, 10s), "no zoom bar below the page");
    // The zoom keys, pressed as a person would, in the page's window.
    auto zoom = [&] { return web_page::running_page("colour")->zoom->lock_ignoring_poison()->zoom; };
    auto session = XSession::open(x->name());
    if (check(session.has_value(), "no X session")) {
      auto win = session->find_window(interacting->title, 5s);
      // For a person to look at: the page on screen with its bar.
      if (const char* shots = std::getenv("VANTORA_SHOTS_DIR")) {
        if (auto screen = session->capture_screen()) screen->write_png(std::string(shots) + "/web-page-interaction.png");
      }
      if (check(win.has_value(), "the page window was not found by its title") && check(session->activate(*win, 5s), "no focus")) {
        session->key("ctrl+shift+equal");
        check(eventually([&] { return zoom() == 1.1; }, 3s), "Ctrl+Shift+= did not zoom in");
        session->key("ctrl+alt+equal");
        std::this_thread::sleep_for(500ms);
        check(zoom() == 1.1, "Ctrl+Alt+= changed the zoom");
        session->key("ctrl+KP_0");
        check(eventually([&] { return zoom() == 1.0; }, 3s), "Ctrl+keypad 0 did not reset");
        // Alt+F4 ends interaction; the window stays and is captured on.
        session->key("alt+F4");
        check(eventually([&] { return !web_page::web_page_is_interacting(label); }, 3s), "Alt+F4 left interaction on");
        check(app.window_info(label).has_value(), "Alt+F4 closed the page window");
      }
    }
    auto off = web_page::web_page_interact(app, "colour", false);
    check(off.has_value(), "interact off");
    web_page::web_page_stop(app, "colour");
    check(eventually([&] { return !app.window_info(label); }, 5s), "the window outlived its stop");
    app.exit(failures.empty() ? 0 : 1);
  });
  auto code = run_with_watchdog(**built, std::chrono::seconds(120));
  driver.join();
  // The pages' web data is removed with the folder: nothing may write there after.
  EXPECT_TRUE(end_web_helpers(std::chrono::seconds(30))) << "the web engine's helpers did not end";
  web_page::stop_web_pages();
  for (const auto& f : failures) ADD_FAILURE() << f;
  ASSERT_TRUE(code);
  EXPECT_EQ(colours, (std::set<char>{'r', 'g', 'b'}));
  // The asked size, whatever the desktop's scale.
  EXPECT_EQ(sizes, (std::set<std::pair<int, int>>{{480, 270}}));
  ASSERT_TRUE(off_screen);
  EXPECT_LT(off_screen->x + off_screen->width, 0);
  ASSERT_TRUE(moved_back);
  EXPECT_LT(moved_back->x, 0);
  // No window came of window.open; nothing was downloaded.
  for (const auto& l : labels_after_popup) EXPECT_TRUE(l == "main" || l.starts_with("web-page-")) << l;
  EXPECT_FALSE(std::filesystem::exists(data / "downloads" / "file.bin"));
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(getenv("HOME") ? getenv("HOME") : "/") / "Downloads" / "file.bin", ec));
  ASSERT_TRUE(interacting);
  EXPECT_GE(interacting->x, 0);
  EXPECT_TRUE(interacting->decorated);
  ASSERT_TRUE(bar);
  EXPECT_GE(bar->y, interacting->y + interacting->height);
}

}  // namespace
}  // namespace vantora::e2e
