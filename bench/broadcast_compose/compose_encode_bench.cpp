// What the Broadcast page's picture costs to make: two sources composed on
// the 1280×720 program canvas by the program's own scene drawing, encoded to
// H.264 by the program's own encoder (WebCodecs VideoEncoder, avc1.42001f,
// avcC, realtime latency, 4.5 Mbit/s, 30 fps) in a real WebKitGTK window of
// the framework's GTK backend, on a private X server with a window manager;
// against ffmpeg composing the same two frame sequences into the same places
// (scale and overlay) and encoding with libx264 -preset veryfast at the same
// size, rate and bitrate (baseline, as the page's stream is).
//
// The inputs are two prepared clips decoded to raw RGBA beforehand (a
// zooming fractal: motion and fine detail everywhere; a test card with
// moving parts under grain that changes every frame). The page loads every
// frame once before the turns, so a turn times the composing and the
// encoding, as fast as the encoder takes frames; ffmpeg reads the same raw
// files (its process start and its reading are in its time). Both layouts
// the program composes two sources in (picture in picture, side by side),
// interleaved pairs of each: frames a second and processor time of the whole
// process tree (the program and WebKit's web and network processes; the X
// server and the window manager left out), and every turn's stream checked
// with ffprobe (every frame, 1280×720).
//
// `--frames=N` frames a turn (default 240: 8 s of video), `--pairs=N` pairs a layout
// (default 4); `--keep` leaves the clips and each side's last stream in
// build-bench/bench-scratch to look at.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/base/file.h"
#include "app/context/context.h"
#include "app/shell/test_process.h"
#include "bench/common/paired.h"
#include "bench/common/process_tree.h"
#include "bench/common/program_main.h"
#include "framework/gtk/gtk_backend.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/one_page.h"

namespace {

namespace fs = std::filesystem;
namespace vb = vantora::bench;
using namespace vantora;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int WIDTH = 1280;
constexpr int HEIGHT = 720;
constexpr int FPS = 30;
constexpr int KBPS = 4500;
constexpr uint64_t FRAME_BYTES = uint64_t{WIDTH} * HEIGHT * 4;
constexpr auto TURN_LIMIT = 300s;

size_t frames_per_turn = 240;
size_t pairs_per_layout = 4;
bool keep_scratch = false;

// A source: its id in the scene and the lavfi graph it is made from. The
// two loop at different lengths, so the pair of pictures never repeats
// within a default turn.
struct Clip {
  std::string id;
  std::string graph;
  size_t frames = 0;
  fs::path file;
};

std::vector<Clip> clips_in(const fs::path& dir) {
  return {
      {"fractal", "mandelbrot=size=1280x720:rate=30:start_scale=3:end_scale=0.002", 60, dir / "fractal.rgba"},
      {"card", "testsrc2=size=1280x720:rate=30,noise=alls=14:allf=t", 90, dir / "card.rgba"},
  };
}

std::string make_clip(const Clip& c) {
  auto r = testing::run_process({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", c.graph, "-frames:v",
                                 std::to_string(c.frames), "-pix_fmt", "rgba", "-f", "rawvideo", c.file.string()});
  if (r.exit_code != 0) return "ffmpeg could not make the clip " + c.id + ": " + r.out;
  std::error_code ec;
  if (fs::file_size(c.file, ec) != c.frames * FRAME_BYTES) return "the clip " + c.id + " has the wrong size";
  return {};
}

// What ffprobe finds in a raw H.264 stream.
struct Probe {
  size_t frames = 0;
  int width = 0, height = 0;
  std::string profile;
  bool ok() const { return width == WIDTH && height == HEIGHT; }
};

Probe probe(const fs::path& file) {
  auto r = testing::run_process({"ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-select_streams", "v:0",
                                 "-show_entries", "stream=nb_read_frames,width,height,profile", "-of",
                                 "default=noprint_wrappers=1", file.string()});
  Probe p;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "width") p.width = std::atoi(value.c_str());
    if (key == "height") p.height = std::atoi(value.c_str());
    if (key == "nb_read_frames") p.frames = std::strtoul(value.c_str(), nullptr, 10);
    if (key == "profile") p.profile = value;
  }
  return p;
}

// A few of the settings x264 writes into its stream ("options: ..." in its
// first SEI), to show what each side's encoder was really asked for.
std::string x264_settings(std::string_view stream) {
  const auto at = stream.find("options: ");
  if (at == std::string_view::npos) return "no x264 settings in the stream";
  const std::string_view all = stream.substr(at + 9, stream.find('\0', at) - at - 9);
  std::string out;
  for (const char* key : {"rc=", "bitrate=", "vbv_maxrate=", "keyint=", "threads=", "bframes=", "cabac=", "me=", "subme="}) {
    const std::string spaced = " " + std::string(all);
    const auto k = spaced.find(std::string(" ") + key);
    if (k == std::string::npos) continue;
    const auto end = spaced.find(' ', k + 1);
    out += (out.empty() ? "" : " ") + spaced.substr(k + 1, end == std::string::npos ? spaced.npos : end - k - 1);
  }
  return out;
}

// A place on the program picture.
struct Place {
  int x = 0, y = 0, w = 0, h = 0;
};

// One turn of either side.
struct Turn {
  double wall_s = 0;
  double cpu_s = 0;
  size_t frames = 0;  // frames in the checked stream
  size_t keys = 0;    // key frames the encoder made (ours)
  uint64_t bytes = 0;
  std::string settings;  // the encoder's, from its stream
  std::string why;    // empty when the work was done and checked
};

// The page's side of the conversation, answered on the loop thread; the
// driver thread waits on it.
class PageLink {
 public:
  explicit PageLink(std::vector<Clip> clips) : clips_(std::move(clips)) {}

  framework::InvokeHandler handler() {
    return [this](framework::Invocation&& inv) { return take(std::move(inv)); };
  }

  // The places each layout's slots land on, once the page has its frames.
  std::optional<std::map<std::string, std::vector<Place>>> wait_ready(std::chrono::seconds limit) {
    std::unique_lock l(m_);
    cv_.wait_for(l, limit, [&] { return ready_ || !failure_.empty(); });
    if (!ready_) return std::nullopt;
    return places_;
  }

  std::string failure() {
    std::lock_guard l(m_);
    return failure_;
  }

  // One turn of the page: asks it, waits for its stream, writes the stream
  // to `out`.
  Turn turn(const std::string& layout, const fs::path& out) {
    Turn t;
    std::unique_lock l(m_);
    output_.clear();
    output_done_ = false;
    ask_ = framework::Json{{"layout", layout}, {"frames", frames_per_turn}};
    if (!cv_.wait_for(l, TURN_LIMIT, [&] { return output_done_ || !failure_.empty(); })) {
      t.why = "the page did not finish a turn in time";
      return t;
    }
    if (!failure_.empty()) {
      t.why = failure_;
      return t;
    }
    t.wall_s = std::chrono::duration<double>(end_at_ - start_at_).count();
    t.cpu_s = end_cpu_ - start_cpu_;
    t.keys = keys_;
    t.bytes = output_.size();
    const std::string_view stream(reinterpret_cast<const char*>(output_.data()), output_.size());
    std::ofstream(out, std::ios::binary).write(stream.data(), static_cast<std::streamsize>(stream.size()));
    t.settings = x264_settings(stream.substr(0, 1 << 16));
    const size_t sent = frames_;
    l.unlock();
    const Probe p = probe(out);
    t.frames = p.frames;
    if (!p.ok() || p.frames != frames_per_turn || sent != frames_per_turn)
      t.why = "our stream holds " + std::to_string(p.frames) + " frames of " + std::to_string(p.width) + "×" +
              std::to_string(p.height) + " (" + std::to_string(sent) + " sent), not " +
              std::to_string(frames_per_turn) + " of 1280×720";
    return t;
  }

  // No more turns; the page's goodbye is awaited, so nothing is on its way
  // to the page when the loop ends.
  void finish() {
    std::unique_lock l(m_);
    ask_ = framework::Json{{"done", true}};
    cv_.wait_for(l, 30s, [&] { return bye_ || !failure_.empty(); });
  }

 private:
  bool take(framework::Invocation&& inv) {
    const framework::Json* j = inv.json();
    std::lock_guard l(m_);
    if (inv.name == "bench_setup") {
      framework::Json sources = framework::Json::array();
      for (const Clip& c : clips_) sources.push_back({{"id", c.id}, {"frames", c.frames}});
      inv.responder.resolve_json({{"sources", sources}, {"kbps", KBPS}});
    } else if (inv.name == "bench_ready") {
      try {
        if (!j) throw std::invalid_argument("no arguments");
        for (const auto& [layout, list] : j->at("places").items()) {
          auto& places = places_[layout];
          for (const auto& r : list)
            places.push_back({r.at("x").get<int>(), r.at("y").get<int>(), r.at("w").get<int>(), r.at("h").get<int>()});
        }
      } catch (const std::exception& e) {
        failure_ = std::string("the page's places could not be read: ") + e.what();
      }
      for (const char* layout : {"inset", "side"})
        if (failure_.empty() && places_[layout].size() != 2) failure_ = std::string("the page gave no two places for ") + layout;
      ready_ = failure_.empty();
      inv.responder.resolve("null");
    } else if (inv.name == "bench_next") {
      // Answered at once, a turn or "wait": an answer given later, from
      // the driver's thread, crashed WebKit in its script context's
      // teardown on a loaded machine.
      inv.responder.resolve_json(ask_.is_null() ? framework::Json{{"wait", true}} : ask_);
      if (!ask_.contains("done")) ask_ = nullptr;
    } else if (inv.name == "bench_mark") {
      // The clock and the processor time at the page's own marks, so the
      // asking and the checking stay out of the turn.
      const bool start = j && j->value("at", "") == "start";
      (start ? start_at_ : end_at_) = Clock::now();
      (start ? start_cpu_ : end_cpu_) = vb::tree_cpu_seconds({"Xvfb", "openbox"});
      inv.responder.resolve("null");
    } else if (inv.name == "bench_output") {
      const framework::Bytes* b = inv.bytes();
      if (b) output_.insert(output_.end(), b->begin(), b->end());
      if (inv.headers["x-last"] == "1") {
        frames_ = std::strtoul(inv.headers["x-frames"].c_str(), nullptr, 10);
        keys_ = std::strtoul(inv.headers["x-keys"].c_str(), nullptr, 10);
        output_done_ = true;
      }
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

  const std::vector<Clip> clips_;
  std::mutex m_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::map<std::string, std::vector<Place>> places_;
  std::string failure_;
  framework::Json ask_;  // the next turn for the page, or "done"
  Clock::time_point start_at_, end_at_;
  double start_cpu_ = 0, end_cpu_ = 0;
  std::vector<uint8_t> output_;
  bool output_done_ = false;
  size_t frames_ = 0, keys_ = 0;
  bool bye_ = false;
};

// Each source's frames at capframe://localhost/<id>/<index>, read from its
// raw file as the web view takes them.
framework::SchemeHandler frame_scheme(const std::vector<Clip>& clips) {
  auto files = std::make_shared<std::map<std::string, std::shared_ptr<const base::RegularFile>>>();
  for (const Clip& c : clips)
    if (auto f = base::RegularFile::open(c.file)) (*files)[c.id] = std::make_shared<base::RegularFile>(std::move(*f));
  return [files](const framework::SchemeRequest& r, const std::string&, framework::SchemeResponder responder) {
    const auto slash = r.path.find('/', 1);
    const std::string id = slash == std::string::npos ? "" : r.path.substr(1, slash - 1);
    const uint64_t index = slash == std::string::npos ? 0 : std::strtoull(r.path.c_str() + slash + 1, nullptr, 10);
    auto it = files->find(id);
    if (it == files->end() || (index + 1) * FRAME_BYTES > it->second->size()) {
      responder.respond(framework::SchemeResponse::text(404, "no such frame"));
      return;
    }
    framework::SchemeResponse ok;
    ok.file = framework::SchemeFileBody{it->second, index * FRAME_BYTES, FRAME_BYTES};
    responder.respond(std::move(ok));
  };
}

// The ffmpeg graph that puts the clips where the page puts them: the first
// picture as the ground when it fills the frame (black behind otherwise), an
// inset framed in white as the scene draws it.
std::string peer_graph(const std::string& layout, const std::vector<Place>& places) {
  std::string g, base;
  size_t first = 0;
  const Place& p0 = places.at(0);
  if (p0.x == 0 && p0.y == 0 && p0.w == WIDTH && p0.h == HEIGHT) {
    base = "[0:v]";
    first = 1;
  } else {
    g = "color=c=black:size=1280x720:rate=30[bg];";
    base = "[bg]";
  }
  for (size_t i = first; i < places.size(); ++i) {
    const Place& p = places[i];
    const bool framed = layout == "inset" && i == 1;
    g += "[" + std::to_string(i) + ":v]scale=" + std::to_string(p.w) + ":" + std::to_string(p.h) + ":flags=bilinear";
    if (framed) g += ",pad=" + std::to_string(p.w + 4) + ":" + std::to_string(p.h + 4) + ":2:2:white";
    g += "[s" + std::to_string(i) + "];";
    const int x = framed ? p.x - 2 : p.x, y = framed ? p.y - 2 : p.y;
    const std::string out = i + 1 == places.size() ? "[out]" : "[c" + std::to_string(i) + "]";
    g += base + "[s" + std::to_string(i) + "]overlay=" + std::to_string(x) + ":" + std::to_string(y) + out;
    if (i + 1 < places.size()) g += ";";
    base = out;
  }
  return g;
}

double seconds_of(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// `encode` false: the same reading and composing with the pictures thrown
// away, to show what the encoder adds on ffmpeg's side.
Turn ffmpeg_turn(const std::vector<Clip>& clips, const std::string& layout, const std::vector<Place>& places,
                 const fs::path& out, bool encode = true) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  for (const Clip& c : clips) {
    for (const char* a : {"-f", "rawvideo", "-pix_fmt", "rgba", "-video_size", "1280x720", "-framerate", "30",
                          "-stream_loop", "-1", "-i"})
      argv.push_back(a);
    argv.push_back(c.file.string());
  }
  for (const std::string& a : {std::string("-filter_complex"), peer_graph(layout, places), std::string("-map"),
                                std::string("[out]"), std::string("-frames:v"), std::to_string(frames_per_turn)})
    argv.push_back(a);
  const std::vector<std::string> tail =
      encode ? std::vector<std::string>{"-c:v", "libx264", "-preset", "veryfast", "-profile:v", "baseline", "-b:v",
                                        std::to_string(KBPS) + "k", "-g", "60", "-pix_fmt", "yuv420p", "-r",
                                        std::to_string(FPS), "-f", "h264", out.string()}
             : std::vector<std::string>{"-f", "null", "/dev/null"};
  argv.insert(argv.end(), tail.begin(), tail.end());
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  Turn t;
  const auto t0 = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    t.why = "ffmpeg could not be started (apt-get install ffmpeg)";
    return t;
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  t.wall_s = std::chrono::duration<double>(Clock::now() - t0).count();
  t.cpu_s = seconds_of(ru.ru_utime) + seconds_of(ru.ru_stime);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    t.why = "ffmpeg failed on the " + layout + " layout";
    return t;
  }
  if (!encode) {
    t.frames = frames_per_turn;
    return t;
  }
  std::error_code ec;
  t.bytes = fs::file_size(out, ec);
  std::string head(1 << 16, '\0');
  std::ifstream(out, std::ios::binary).read(head.data(), static_cast<std::streamsize>(head.size()));
  t.settings = x264_settings(head);
  const Probe p = probe(out);
  t.frames = p.frames;
  if (!p.ok() || p.frames != frames_per_turn)
    t.why = "ffmpeg's stream holds " + std::to_string(p.frames) + " frames, not " + std::to_string(frames_per_turn);
  return t;
}

double load_average() {
  double one = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = 0;
    std::fclose(f);
  }
  return one;
}

double median_of(std::vector<double> v) { return vb::spread_of(std::move(v)).median; }

std::string page_html() {
  std::ifstream in(COMPOSE_ENCODE_PAGE_JS, std::ios::binary);
  std::string js((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (js.empty()) return {};
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>compose and encode</title></head>"
         "<body style=\"margin:0;background:#000\"><script>" +
         js + "</script></body></html>";
}

void BM_ComposeEncode720p30AgainstFfmpegX264Veryfast(benchmark::State& state) {
  const std::string html = page_html();
  if (html.empty()) return state.SkipWithError("the page's script is missing: " COMPOSE_ENCODE_PAGE_JS);
  const fs::path dir = fs::path(VANTORA_BINARY_DIR) / "bench-scratch" / ("compose-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      if (!keep_scratch) fs::remove_all(dir, ec);
    }
  } cleanup{dir};
  const std::vector<Clip> clips = clips_in(dir);
  for (const Clip& c : clips)
    if (auto why = make_clip(c); !why.empty()) return state.SkipWithError(why.c_str());

  auto x = e2e::XDisplay::start("1920x1080x24");
  if (!x) return state.SkipWithError(x.error().c_str());
  setenv("DISPLAY", x->name().c_str(), 1);
  auto backend = framework::gtk::make_gtk_backend();
  if (!backend) return state.SkipWithError(backend.error().message.c_str());
  PageLink link(clips);
  framework::Builder builder;
  builder.app_data_dir((dir / "data").string());
  builder.invoke_handler(link.handler());
  builder.register_uri_scheme("capframe", frame_scheme(clips));
  auto built = builder.build(context::generate_context(std::make_shared<e2e::OnePageAssets>(html)), std::move(*backend));
  if (!built) return state.SkipWithError(built.error().message.c_str());
  framework::AppHandle& app = (*built)->handle();

  const std::vector<std::string> layouts = {"inset", "side"};
  std::map<std::string, std::vector<Turn>> ours, peers;
  std::map<std::string, Turn> compose_only;
  std::map<std::string, std::vector<vb::PairTimes>> pairs;
  std::string why;
  const double load_before = load_average();
  std::thread driver([&] {
    auto places = link.wait_ready(120s);
    if (!places) {
      why = link.failure().empty() ? "the page did not load its frames" : link.failure();
    } else {
      // The first encoder of the web process and ffmpeg's first start warm up.
      const Turn warm = link.turn("inset", dir / "warm.h264");
      const Turn warm_peer = ffmpeg_turn(clips, "inset", places->at("inset"), dir / "warm-peer.h264");
      why = !warm.why.empty() ? warm.why : warm_peer.why;
      for (auto _ : state) {
        for (const std::string& layout : layouts) {
          if (!why.empty()) break;
          auto one = [&](bool program) {
            Turn t = program ? link.turn(layout, dir / "ours.h264")
                             : ffmpeg_turn(clips, layout, places->at(layout), dir / "peer.h264");
            if (!t.why.empty() && why.empty()) why = t.why;
            (program ? ours : peers)[layout].push_back(t);
            return t.wall_s;
          };
          pairs[layout] = vb::interleaved_pairs(pairs_per_layout, [&] { return one(true); }, [&] { return one(false); });
          compose_only[layout] = ffmpeg_turn(clips, layout, places->at(layout), {}, false);
        }
      }
    }
    link.finish();
    app.exit(0);
  });
  // The page's window, on screen as the operator's is.
  (void)(*built)->run([&](framework::AppHandle& a, const framework::RunEvent& e) {
    if (e.kind != framework::RunEventKind::Ready) return;
    framework::WindowConfig main;
    main.label = "main";
    main.x = 0;
    main.y = 0;
    main.width = WIDTH;
    main.height = HEIGHT;
    if (auto made = a.create_window(main); !made) {
      why = made.error().message;
      a.exit(1);
    }
  });
  driver.join();
  if (!why.empty()) return state.SkipWithError(why.c_str());

  // The rate each side was asked for, as it came out: within a tenth.
  bool rate_kept = true;
  for (const std::string& layout : layouts) {
    const auto& o = ours[layout];
    const auto& p = peers[layout];
    std::vector<double> cpu_ratios, fps_o, fps_p, cpu_o, cpu_p, mbit_o, mbit_p;
    for (size_t i = 0; i < o.size() && i < p.size(); ++i) {
      cpu_ratios.push_back(o[i].cpu_s / p[i].cpu_s);
      fps_o.push_back(double(o[i].frames) / o[i].wall_s);
      fps_p.push_back(double(p[i].frames) / p[i].wall_s);
      cpu_o.push_back(1000 * o[i].cpu_s / double(o[i].frames));
      cpu_p.push_back(1000 * p[i].cpu_s / double(p[i].frames));
      const double seconds_of_video = double(frames_per_turn) / FPS;
      mbit_o.push_back(8e-6 * double(o[i].bytes) / seconds_of_video);
      mbit_p.push_back(8e-6 * double(p[i].bytes) / seconds_of_video);
    }
    // Frames a second, ours ÷ ffmpeg's: ffmpeg's time ÷ ours in each pair.
    vb::set_spread(state, "fps_ours_over_ffmpeg_" + layout, vb::speed_ratios(pairs[layout]));
    vb::set_spread(state, "cpu_ours_over_ffmpeg_" + layout, vb::spread_of(cpu_ratios));
    state.counters["fps_ours_" + layout] = median_of(fps_o);
    state.counters["fps_ffmpeg_" + layout] = median_of(fps_p);
    state.counters["cpu_ms_per_frame_ours_" + layout] = median_of(cpu_o);
    state.counters["cpu_ms_per_frame_ffmpeg_" + layout] = median_of(cpu_p);
    state.counters["mbit_per_s_ours_" + layout] = median_of(mbit_o);
    state.counters["mbit_per_s_ffmpeg_" + layout] = median_of(mbit_p);
    const double asked = KBPS / 1000.0;
    state.counters["mbit_ours_over_asked_" + layout] = median_of(mbit_o) / asked;
    rate_kept = rate_kept && std::abs(median_of(mbit_o) / asked - 1) <= 0.1;
    if (const Turn& c = compose_only[layout]; c.why.empty() && c.frames)
      state.counters["cpu_ms_per_frame_ffmpeg_compose_only_" + layout] = 1000 * c.cpu_s / double(c.frames);
    state.counters["keys_ours_" + layout] = double(o.empty() ? 0 : o.back().keys);
  }
  state.counters["load_before"] = load_before;
  state.counters["load_after"] = load_average();
  const auto& o = ours.begin()->second;
  const auto& p = peers.begin()->second;
  state.SetLabel(std::to_string(frames_per_turn) + " frames a turn, " + std::to_string(pairs_per_layout) +
                 " pairs a layout; x264 in the page: " + (o.empty() ? "?" : o.back().settings) +
                 "; ffmpeg's: " + (p.empty() ? "?" : p.back().settings) + "; target our rate within 10 % of " +
                 std::to_string(KBPS) + " kbit/s: " + (rate_kept ? "met" : "NOT met"));
}
BENCHMARK(BM_ComposeEncode720p30AgainstFfmpegX264Veryfast)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  return vb::bench_main_with_flags(argc, argv, [](std::string_view a) {
    if (a.starts_with("--frames=")) {
      frames_per_turn = std::max<size_t>(30, std::strtoul(a.data() + 9, nullptr, 10));
    } else if (a.starts_with("--pairs=")) {
      pairs_per_layout = std::max<size_t>(1, std::strtoul(a.data() + 8, nullptr, 10));
    } else if (a == "--keep") {
      keep_scratch = true;
    } else {
      return false;
    }
    return true;
  });
}
