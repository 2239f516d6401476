// What a web page source costs: a 1280×720 page animating at 60 Hz, captured
// at 30 frames a second while it is read, against the same page in the same
// kind of off-screen window with no capture at all; and the source left
// unread, against the same page with no capture (it should cost nothing).
// Processor time of the whole process tree (the program and WebKit's web
// and network processes) over 3 s a turn, turns of each side alternating, on
// one private X server with a window manager.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "app/capture/registry.h"
#include "app/capture/web_page/web_page.h"
#include "app/context/context.h"
#include "bench/common/paired.h"
#include "bench/common/process_tree.h"
#include "framework/gtk/gtk_backend.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/loopback_http.h"
#include "tests/e2e/framework/one_page.h"

namespace {

namespace fs = std::filesystem;
namespace vb = vantora::bench;
using namespace vantora;
using namespace std::chrono_literals;

constexpr size_t PAIRS = 6;
constexpr auto TURN = 3s;

const char* ANIMATED_PAGE = R"HTML(<!doctype html><html><body style="margin:0;overflow:hidden">
<canvas id="c" width="1280" height="720"></canvas><script>
const g = document.getElementById('c').getContext('2d');
function draw(t) {
  g.fillStyle = 'hsl(' + (t / 10 % 360) + ',80%,50%)';
  g.fillRect(0, 0, 1280, 720);
  g.fillStyle = '#fff';
  g.font = '96px sans-serif';
  g.fillText(Math.floor(t), 100 + (t / 5) % 800, 360);
  requestAnimationFrame(draw);
}
requestAnimationFrame(draw);
</script></body></html>)HTML";

struct Bench {
  framework::AppHandle* app = nullptr;
  fs::path data;
  std::string url;
  size_t frames_read = 0;

  // A plain off-screen window showing the page, with no capture.
  void open_plain() {
    framework::WindowConfig c;
    c.label = "plain";
    c.url = url;
    c.width = 1280;
    c.height = 720;
    c.x = -2400;
    c.y = 0;
    web_page::make_fixed_tool_window(c);
    auto page = std::make_shared<framework::OutsidePage>();
    page->data_dir = (data / "web-pages").string();
    page->keep_rendering = true;
    page->may_leave_screens = true;
    page->mute = true;
    c.outside = page;
    (void)app->create_window(c);
  }
  void close_plain() {
    framework::WindowOp d;
    d.kind = framework::WindowOp::Destroy;
    (void)app->window_op("plain", d);
  }
  // CPU seconds over one turn, the page loaded first.
  double turn(bool source, bool read) {
    if (source) {
      if (!web_page::web_page_start(*app, data, "bench", url, 1280, 720, 30, 1.0)) return 0;
    } else {
      open_plain();
    }
    std::this_thread::sleep_for(1500ms);  // loaded and settled
    const double cpu0 = vb::tree_cpu_seconds();
    const auto until = std::chrono::steady_clock::now() + TURN;
    std::optional<std::string> tag;
    while (std::chrono::steady_clock::now() < until) {
      if (read) {
        auto r = capture::read_capture_frame("web-bench", tag);
        if (r.kind == capture::FrameRead::Kind::Frame) {
          tag = r.tag;
          ++frames_read;
        }
      }
      std::this_thread::sleep_for(33ms);
    }
    const double used = vb::tree_cpu_seconds() - cpu0;
    if (source) {
      web_page::web_page_stop(*app, "bench");
    } else {
      close_plain();
    }
    std::this_thread::sleep_for(300ms);
    return used;
  }
};

void BM_WebPageSourceCpu(benchmark::State& s) {
  auto x = e2e::XDisplay::start("1920x1080x24");
  if (!x) return s.SkipWithError(x.error().c_str());
  setenv("DISPLAY", x->name().c_str(), 1);
  e2e::LoopbackHttp http(std::map<std::string, std::string>{{"/animated", ANIMATED_PAGE}});
  auto backend = framework::gtk::make_gtk_backend();
  if (!backend) return s.SkipWithError(backend.error().message.c_str());
  Bench b;
  b.data = fs::temp_directory_path() / ("vantora-web-page-bench-" + std::to_string(getpid()));
  b.url = http.url("/animated");
  framework::Builder builder;
  builder.app_data_dir(b.data.string());
  auto built = builder.build(context::generate_context(std::make_shared<e2e::OnePageAssets>("<!doctype html>")),
                             std::move(*backend));
  if (!built) return s.SkipWithError(built.error().message.c_str());
  b.app = &(*built)->handle();
  std::vector<vb::PairTimes> read_pairs, unread_pairs;
  std::thread driver([&] {
    // The window must exist before the loop would end for want of windows.
    std::this_thread::sleep_for(200ms);
    for (auto _ : s) {
      b.turn(false, false);  // caches warm
      read_pairs = vb::interleaved_pairs(PAIRS, [&] { return b.turn(true, true); }, [&] { return b.turn(false, false); });
      unread_pairs =
          vb::interleaved_pairs(PAIRS, [&] { return b.turn(true, false); }, [&] { return b.turn(false, false); });
    }
    b.app->exit(0);
  });
  // A window of our own keeps the loop alive between turns.
  (void)(*built)->run([&](framework::AppHandle& app, const framework::RunEvent& e) {
    if (e.kind == framework::RunEventKind::Ready) {
      framework::WindowConfig keep;
      keep.label = "main";
      keep.x = -3000;
      keep.y = 0;
      (void)app.create_window(keep);
    }
  });
  driver.join();
  web_page::stop_web_pages();
  std::error_code ec;
  fs::remove_all(b.data, ec);
  if (b.frames_read < PAIRS * 10) return s.SkipWithError("the source delivered too few frames");
  vb::set_spread(s, "read_over_off", vb::time_ratios(read_pairs));
  vb::set_spread(s, "unread_over_off", vb::time_ratios(unread_pairs));
  s.counters["frames_read"] = double(b.frames_read);
}
BENCHMARK(BM_WebPageSourceCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
