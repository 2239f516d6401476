// Screen capture of a 1920×1080 display at 30 frames a second while the page
// reads it: processor time per stored frame, against ffmpeg's x11grab with its
// MJPEG encoder grabbing the same display at the same rate. Both read the
// display through shared memory; the X server's own work is on neither side.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/capture/screen.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"

// Last: Xlib's macros (None, Bool) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantora::capture::bench {
namespace {

namespace vb = vantora::bench;

constexpr int W = 1920, H = 1080, FPS = 30;
constexpr double SECONDS = 4;

struct Process {
  pid_t pid = -1;
  int out = -1;  // standard error, for ffmpeg's frame count
};

Process spawn(const std::vector<std::string>& argv, int keep_fd = -1, bool read_stderr = false) {
  int err[2] = {-1, -1};
  if (read_stderr && ::pipe(err) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    if (read_stderr) ::dup2(err[1], 2);
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != keep_fd) ::close(fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (read_stderr) ::close(err[1]);
  return {pid, err[0]};
}

// Xvfb on a display number it picks, with a busy picture on its root window.
class Screen {
 public:
  Screen() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    server_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"},
                    fds[1]);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0) {
      char buf[16];
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, size_t(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) return;
    name_ = ":" + number.substr(0, number.find('\n'));
    paint();
  }
  ~Screen() {
    if (server_.pid > 0) {
      ::kill(server_.pid, SIGTERM);
      ::waitpid(server_.pid, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  // A gradient with fine detail, so the encoders have real work.
  void paint() {
    Display* dpy = XOpenDisplay(name_.c_str());
    if (!dpy) return;
    const int s = DefaultScreen(dpy);
    std::vector<uint32_t> pixels(size_t(W) * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        pixels[size_t(y) * W + x] = uint32_t((x * 255 / W) << 16 | (y * 255 / H) << 8 | ((x ^ y) & 0xFF));
    XImage* img = XCreateImage(dpy, DefaultVisual(dpy, s), 24, ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), W,
                               H, 32, 0);
    Pixmap pm = XCreatePixmap(dpy, RootWindow(dpy, s), W, H, 24);
    XPutImage(dpy, pm, DefaultGC(dpy, s), img, 0, 0, 0, 0, W, H);
    img->data = nullptr;
    XDestroyImage(img);
    XSetWindowBackgroundPixmap(dpy, RootWindow(dpy, s), pm);
    XClearWindow(dpy, RootWindow(dpy, s));
    XFreePixmap(dpy, pm);
    XSync(dpy, False);
    // The background stays with the root window after we leave.
    XSetCloseDownMode(dpy, RetainPermanent);
    XCloseDisplay(dpy);
  }
  Process server_;
  std::string name_;
};

double cpu_seconds(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double own_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return cpu_seconds(u);
}

struct Turn {
  double cpu_s = 0;
  uint64_t frames = 0;
};

// Our capture thread on the first display, read ten times a second.
Turn ours(const std::string& display) {
  auto layer = platform::x11_screen_capture(display);
  auto targets = layer->list_targets();
  if (targets.empty() || targets[0].kind != platform::CaptureTargetKind::Display) return {};
  CaptureRegistry registry;
  ScreenCaptureJob job;
  job.capture_id = "bench";
  job.handle = registry.register_capture("bench");
  job.kind = "display";
  job.target_id = targets[0].id;
  job.fps = FPS;
  job.height = H;
  auto slot = job.handle.slot;
  auto stop = job.handle.stop;
  ScreenEnv env{layer, base::system_clock(), real_sleeper(), {}};
  const double cpu0 = own_cpu_seconds();
  std::thread t([&] { run_screen_capture(job, env); });
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(SECONDS);
  while (std::chrono::steady_clock::now() < end) {
    (void)registry.read_capture_frame("bench", std::nullopt);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop->store(true);
  t.join();
  return {own_cpu_seconds() - cpu0, slot->snapshot().first};
}

// ffmpeg grabbing the same display at the same rate into MJPEG, output
// thrown away; its processor time from its own resource use.
Turn ffmpeg(const std::string& display) {
  char secs[16];
  std::snprintf(secs, sizeof secs, "%.1f", SECONDS);
  Process p = spawn({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "info", "-f", "x11grab", "-draw_mouse", "1",
                     "-framerate", std::to_string(FPS), "-video_size", "1920x1080", "-i", display, "-t", secs, "-c:v",
                     "mjpeg", "-q:v", "5", "-f", "null", "-"},
                    -1, true);
  if (p.pid <= 0) return {};
  std::string err;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(p.out, buf, sizeof buf)) > 0) err.append(buf, size_t(n));
  ::close(p.out);
  int status = 0;
  rusage u{};
  ::wait4(p.pid, &status, 0, &u);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  uint64_t frames = 0;
  std::regex frame_re(R"(frame=\s*(\d+))");
  for (auto it = std::sregex_iterator(err.begin(), err.end(), frame_re); it != std::sregex_iterator(); ++it)
    frames = std::stoull((*it)[1]);
  return {cpu_seconds(u), frames};
}

void BM_Display1080pAt30FpsCpuPerFrameAgainstFfmpegX11grab(benchmark::State& state) {
  Screen screen;
  if (screen.name().empty()) return state.SkipWithError("Xvfb did not start");
  vb::Checks checks;
  std::vector<double> ratios;
  double ours_ms = 0, peer_ms = 0;
  for (auto _ : state) {
    for (int pair = 0; pair < 4; ++pair) {
      Turn a, b;
      if (pair % 2 == 0) {
        a = ours(screen.name());
        b = ffmpeg(screen.name());
      } else {
        b = ffmpeg(screen.name());
        a = ours(screen.name());
      }
      // 120 frames in four seconds at the asked rate; a busy machine gets
      // fewer on both sides, but each side must have kept delivering.
      checks.expect(a.frames >= 30 && b.frames >= 30);
      if (!a.frames || !b.frames) continue;
      const double mine = a.cpu_s * 1000 / double(a.frames), theirs = b.cpu_s * 1000 / double(b.frames);
      ours_ms = mine, peer_ms = theirs;
      ratios.push_back(mine / theirs);
      state.counters["frames_ours"] = double(a.frames);
      state.counters["frames_ffmpeg"] = double(b.frames);
    }
  }
  if (!checks.report(state)) return;
  vb::set_spread(state, "cpu_per_frame_ours_over_ffmpeg", vb::spread_of(ratios));
  state.counters["cpu_ms_per_frame_ours"] = ours_ms;
  state.counters["cpu_ms_per_frame_ffmpeg"] = peer_ms;
}
BENCHMARK(BM_Display1080pAt30FpsCpuPerFrameAgainstFfmpegX11grab)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace vantora::capture::bench

VANTORA_BENCH_MAIN();
