// What the room's sound costs on its way out: a loopback source of a
// PulseAudio server the benchmark starts (a null sink playing a tone under
// noise, as a mixing desk's feed) recorded by the core, taken by the
// Broadcast page's own Sound sources code, mixed by the program's sound,
// encoded to AAC (WebCodecs, 48 kHz stereo, 128 kbit/s) by the program's
// encoder and every chunk sent back to the core, in a real WebKitGTK window
// of the framework's GTK backend on a private X server; against ffmpeg
// capturing the same source (-f pulse) and encoding the same AAC for the
// same time. Both run in real time, so the figure is processor time: of the
// whole process tree (the program and WebKit's processes; the X server, the
// window manager, the sound server and its player left out) for ours, of
// ffmpeg's process for the peer. Turns interleaved in pairs; each side's
// work checked (AAC bytes near 128 kbit/s for the turn).
//
// `--seconds=N` a turn (default 10), `--pairs=N` (default 3).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/capture/sound_input.h"
#include "app/context/context.h"
#include "bench/common/paired.h"
#include "bench/common/peer_process.h"
#include "bench/common/process_tree.h"
#include "bench/common/program_main.h"
#include "framework/gtk/gtk_backend.h"
#include "platform/audio_input.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/one_page.h"
#include "tests/e2e/framework/sound_server.h"

namespace {

namespace fs = std::filesystem;
namespace vb = vantora::bench;
using namespace vantora;
using namespace std::chrono_literals;

size_t seconds_per_turn = 10;
size_t pairs = 3;

struct Turn {
  double cpu_s = 0;
  size_t bytes = 0;
  std::string why;
};

// What the page and the benchmark's driver share.
class PageLink {
 public:
  framework::InvokeHandler handler() {
    return [this](framework::Invocation&& inv) { return take(std::move(inv)); };
  }

  Turn turn() {
    Turn t;
    std::unique_lock l(m_);
    ended_ = false;
    bytes_ = 0;
    ask_ = framework::Json{{"seconds", seconds_per_turn}};
    if (!cv_.wait_for(l, std::chrono::seconds(seconds_per_turn * 3 + 60), [&] { return ended_ || !failure_.empty(); })) {
      t.why = "the page did not finish a turn in time";
      return t;
    }
    t.why = failure_;
    t.cpu_s = end_cpu_ - start_cpu_;
    t.bytes = bytes_;
    return t;
  }

  void finish() {
    std::unique_lock l(m_);
    ask_ = framework::Json{{"done", true}};
    cv_.wait_for(l, 30s, [&] { return bye_ || !failure_.empty(); });
  }

 private:
  bool take(framework::Invocation&& inv) {
    const framework::Json* j = inv.json();
    if (inv.name == "sound_source_start") {
      // The command's own work, on the sound server the benchmark started.
      auto host = platform::pulse_audio_input_host();
      auto started = capture::sound_captures().start(j->value("sourceId", ""), j->value("deviceId", ""), *host, {});
      if (started) inv.responder.resolve_json({{"name", started->name}, {"rate", started->rate}, {"channels", 2}});
      else inv.responder.reject_text(started.error());
      return true;
    }
    if (inv.name == "sound_source_take") {
      const auto taken = capture::sound_captures().take_stamped(j->value("sourceId", ""));
      framework::Reply r;
      r.ok = true;
      r.bytes = capture::take_reply(taken, capture::steady_now_us());
      inv.responder.reply(std::move(r));
      return true;
    }
    if (inv.name == "sound_source_stop") {
      capture::sound_captures().stop(j->value("sourceId", ""));
      inv.responder.resolve("null");
      return true;
    }
    std::lock_guard l(m_);
    if (inv.name == "bench_next") {
      inv.responder.resolve_json(ask_.is_null() ? framework::Json{{"wait", true}} : ask_);
      if (!ask_.contains("done")) ask_ = nullptr;
    } else if (inv.name == "bench_mark") {
      const bool start = j && j->value("at", "") == "start";
      (start ? start_cpu_ : end_cpu_) = vb::tree_cpu_seconds({"Xvfb", "openbox", "pulseaudio", "paplay"});
      if (!start) ended_ = true;
      inv.responder.resolve("null");
    } else if (inv.name == "bench_sent") {
      if (const framework::Bytes* b = inv.bytes(); b && inv.headers["x-kind"] == "a") bytes_ += b->size();
      inv.responder.resolve("null");
    } else if (inv.name == "bench_bye") {
      bye_ = true;
      inv.responder.resolve("null");
    } else if (inv.name == "bench_failed") {
      failure_ = "the page failed: " + (j ? j->value("text", std::string("?")) : std::string("?"));
      inv.responder.resolve("null");
    } else {
      return false;
    }
    cv_.notify_all();
    return true;
  }

  std::mutex m_;
  std::condition_variable cv_;
  framework::Json ask_;
  double start_cpu_ = 0, end_cpu_ = 0;
  size_t bytes_ = 0;
  bool ended_ = false, bye_ = false;
  std::string failure_;
};

Turn ffmpeg_turn(const fs::path& out) {
  Turn t;
  const vb::ProgramRun r = vb::run_program_timed(
      {"ffmpeg", "-v", "error", "-y", "-f", "pulse", "-i", "desk.monitor", "-t", std::to_string(seconds_per_turn),
       "-c:a", "aac", "-b:a", "128k", "-ar", "48000", "-ac", "2", "-f", "adts", out.string()});
  if (!r.ok()) t.why = "ffmpeg failed: " + r.output;
  t.cpu_s = r.cpu_s;
  std::error_code ec;
  t.bytes = fs::file_size(out, ec);
  return t;
}

// A turn's AAC near its bit rate: the work was done.
std::string checked(const Turn& t, const char* who) {
  if (!t.why.empty()) return t.why;
  const double kbps = 8.0 * double(t.bytes) / 1000.0 / double(seconds_per_turn);
  if (kbps < 64 || kbps > 256) return std::string(who) + " made " + std::to_string(kbps) + " kbit/s of AAC, not about 128";
  return {};
}

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The files the page loads of its own (the audio thread's module), bundled
// into assets/ beside it, served by their paths as the program serves them.
std::map<std::string, std::string, std::less<>> page_files() {
  std::map<std::string, std::string, std::less<>> files;
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(fs::path(SOUND_PATH_PAGE_JS).parent_path() / "assets", ec))
    files["/assets/" + f.path().filename().string()] = file_text(f.path());
  return files;
}

void BM_SoundPathAgainstFfmpegPulseAac(benchmark::State& state) {
  const std::string js = file_text(SOUND_PATH_PAGE_JS);
  if (js.empty()) return state.SkipWithError("the page's script is missing: " SOUND_PATH_PAGE_JS);
  const std::string html = "<!doctype html><html><body><script>" + js + "</script></body></html>";
  const fs::path dir = fs::path(VANTORA_BINARY_DIR) / "bench-scratch" / ("sound-path-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};
  auto sound = e2e::SoundServer::start(dir / "sound", {"module-null-sink sink_name=desk rate=48000"});
  if (!sound) return state.SkipWithError(sound.error().c_str());
  for (const auto& [k, v] : sound->env()) setenv(k.c_str(), v.c_str(), 1);
  // A tone under noise, longer than every turn together.
  const std::string length = std::to_string(seconds_per_turn * (2 * pairs + 2) + 60);
  if (vb::run_program({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", (dir / "desk.wav").string(), "synth", length,
                       "sine", "440", "pinknoise", "vol", "0.3"}) != 0)
    return state.SkipWithError("sox is needed");
  auto player = e2e::Child::start({"paplay", "-d", "desk", (dir / "desk.wav").string()}, sound->env(), true);
  if (!player) return state.SkipWithError(player.error().c_str());

  auto x = e2e::XDisplay::start("1280x720x24");
  if (!x) return state.SkipWithError(x.error().c_str());
  setenv("DISPLAY", x->name().c_str(), 1);
  auto backend = framework::gtk::make_gtk_backend();
  if (!backend) return state.SkipWithError(backend.error().message.c_str());
  PageLink link;
  framework::Builder builder;
  builder.app_data_dir((dir / "data").string());
  builder.invoke_handler(link.handler());
  auto built = builder.build(context::generate_context(std::make_shared<e2e::OnePageAssets>(html, page_files())), std::move(*backend));
  if (!built) return state.SkipWithError(built.error().message.c_str());
  framework::AppHandle& app = (*built)->handle();

  std::vector<Turn> ours, peers;
  std::vector<vb::PairTimes> times;
  std::string why;
  std::thread driver([&] {
    // The first encoder of the web process and ffmpeg's first start warm up.
    why = checked(link.turn(), "the page");
    if (why.empty()) why = checked(ffmpeg_turn(dir / "warm.aac"), "ffmpeg");
    for (auto _ : state) {
      if (!why.empty()) break;
      times = vb::interleaved_pairs(
          pairs,
          [&] {
            ours.push_back(link.turn());
            if (auto w = checked(ours.back(), "the page"); !w.empty() && why.empty()) why = w;
            return ours.back().cpu_s;
          },
          [&] {
            peers.push_back(ffmpeg_turn(dir / "peer.aac"));
            if (auto w = checked(peers.back(), "ffmpeg"); !w.empty() && why.empty()) why = w;
            return peers.back().cpu_s;
          });
    }
    link.finish();
    app.exit(0);
  });
  (void)(*built)->run([&](framework::AppHandle& a, const framework::RunEvent& e) {
    if (e.kind != framework::RunEventKind::Ready) return;
    framework::WindowConfig main;
    main.label = "main";
    main.width = 640;
    main.height = 360;
    if (auto made = a.create_window(main); !made) {
      why = made.error().message;
      a.exit(1);
    }
  });
  driver.join();
  (void)player->terminate(std::chrono::seconds(10));
  for (const auto& [k, v] : sound->env()) unsetenv(k.c_str());
  if (!why.empty()) return state.SkipWithError(why.c_str());
  // Processor time, ours ÷ ffmpeg's, per pair.
  vb::set_spread(state, "cpu_ours_over_ffmpeg", vb::time_ratios(times));
  std::vector<double> o, p;
  for (const Turn& t : ours) o.push_back(100.0 * t.cpu_s / double(seconds_per_turn));
  for (const Turn& t : peers) p.push_back(100.0 * t.cpu_s / double(seconds_per_turn));
  state.counters["cpu_percent_ours"] = vb::spread_of(o).median;
  state.counters["cpu_percent_ffmpeg"] = vb::spread_of(p).median;
  state.SetLabel(std::to_string(seconds_per_turn) + " s a turn, " + std::to_string(pairs) + " pairs");
}
BENCHMARK(BM_SoundPathAgainstFfmpegPulseAac)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  return vb::bench_main_with_flags(argc, argv, [](std::string_view a) {
    if (a.starts_with("--seconds=")) {
      seconds_per_turn = std::max<size_t>(2, std::strtoul(a.data() + 10, nullptr, 10));
    } else if (a.starts_with("--pairs=")) {
      pairs = std::max<size_t>(1, std::strtoul(a.data() + 8, nullptr, 10));
    } else {
      return false;
    }
    return true;
  });
}
