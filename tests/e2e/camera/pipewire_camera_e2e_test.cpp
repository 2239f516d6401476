// The virtual camera as other programs on this computer see it: a PipeWire
// of the test's own, the camera's node published by the outlet and by the
// program (through vantora-invoke), and a real reader (GStreamer's
// pipewiresrc) that must receive the program picture at its size, in each
// format it may choose, while readers come and go without holding the
// program up. Also the set-up switch's honest answer with and without
// PipeWire.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "pixel-fast/pixel.h"
#include "platform/camera_outlet.h"
#include "tests/e2e/camera/pipewire_session.h"

namespace vantora::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* NODE = "Vantora Virtual Camera";
const std::string PROGRAM = std::string(VANTORA_BINARY_DIR) + "/app/main/vantora";

// Eight vertical bars of plain colours, shifted by `phase` pixels, so a
// frame from the wrong time or a misplaced row shows.
std::vector<uint8_t> bars(uint32_t w, uint32_t h, uint32_t phase = 0) {
  static const uint8_t colours[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                        {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {16, 16, 16}};
  std::vector<uint8_t> rgba(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const auto& c = colours[((x + phase) * 8 / w) % 8];
      uint8_t* p = &rgba[(size_t{y} * w + x) * 4];
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
      p[3] = 255;
    }
  }
  return rgba;
}

std::vector<uint8_t> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What the reader should hold for `rgba` in `format`.
std::vector<uint8_t> as_format(const std::string& format, const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
  std::vector<uint8_t> out;
  if (format == "BGRx") {
    out.resize(size_t{w} * h * 4);
    pixel_fast::rgba_rows_to_bgra(rgba, w, h, out, size_t{w} * 4);
    // The fourth byte is padding: readers may see anything there.
    for (size_t i = 3; i < out.size(); i += 4) out[i] = 0;
  } else if (format == "YUY2") {
    out.resize(size_t{w} * h * 2);
    pixel_fast::rgba_rows_to_yuyv(rgba, w, h, out, size_t{w} * 2);
  } else {
    out.resize(size_t{w} * h * 3 / 2);
    pixel_fast::rgba_to_i420(rgba, w, h, out);
  }
  return out;
}

// A reader that takes `frames` pictures of the node in `format` into a file.
std::vector<std::string> reader(const std::string& node_id, const std::string& format, uint32_t w, uint32_t h,
                                int frames, const fs::path& file) {
  return {"gst-launch-1.0",
          "-q",
          "pipewiresrc",
          "path=" + node_id,
          "always-copy=true",
          "num-buffers=" + std::to_string(frames),
          "!",
          "video/x-raw,format=" + format + ",width=" + std::to_string(w) + ",height=" + std::to_string(h),
          "!",
          "filesink",
          "location=" + file.string()};
}

// Feeds a picture to `write` 30 times a second on its own thread until told
// to stop, remembering the slowest write.
class Feeder {
 public:
  template <typename Write>
  explicit Feeder(Write write)
      : thread_([this, write] {
          auto next = Clock::now();
          while (!stop_) {
            auto before = Clock::now();
            if (!write()) failed_ = true;
            auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count();
            slowest_ms_ = std::max<int64_t>(slowest_ms_, took);
            ++written_;
            next += 33ms;
            std::this_thread::sleep_until(next);
          }
        }) {}
  ~Feeder() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int64_t slowest_ms() const { return slowest_ms_; }
  uint64_t written() const { return written_; }
  bool failed() const { return failed_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::atomic<int64_t> slowest_ms_{0};
  std::atomic<uint64_t> written_{0};
  std::thread thread_;
};

std::string prop(const nlohmann::json& node, const std::string& key) {
  const auto& props = node["info"]["props"];
  return props.contains(key) && props[key].is_string() ? props[key].get<std::string>() : std::string();
}
std::string node_id(const nlohmann::json& node) { return std::to_string(node["id"].get<int64_t>()); }

TEST(PipeWireCamera, AReaderGetsThePictureInEachFormatWhileReadersComeAndGo) {
  auto session = PipeWireSession::start("vcam-pipewire-outlet");
  ASSERT_TRUE(session) << session.error();
  session->enter();
  const uint32_t w = 320, h = 180;
  auto outlet = platform::open_pipewire_outlet({w, h, 30});
  ASSERT_TRUE(outlet) << outlet.error();
  auto node = session->wait_for_node(NODE, 20s);
  ASSERT_TRUE(node) << "the camera's node never appeared";
  EXPECT_EQ(prop(*node, "media.class"), "Video/Source");
  EXPECT_EQ(prop(*node, "node.description"), NODE);
  // The rate and size it states to readers.
  const auto& formats = (*node)["info"]["params"]["EnumFormat"];
  ASSERT_TRUE(formats.is_array() && !formats.empty()) << node->dump();
  EXPECT_EQ(formats[0]["framerate"], (nlohmann::json{{"num", 30}, {"denom", 1}})) << formats.dump();
  EXPECT_EQ(formats[0]["size"], (nlohmann::json{{"width", 320}, {"height", 180}})) << formats.dump();

  std::atomic<uint32_t> phase{0};
  std::mutex shown_m;
  std::vector<uint8_t> shown = bars(w, h);
  // Pictures flow before any reader joins: nothing waits for one.
  Feeder feed([&] {
    auto picture = bars(w, h, phase.load());
    {
      std::lock_guard l(shown_m);
      shown = picture;
    }
    return bool((*outlet)->write(picture));
  });
  std::this_thread::sleep_for(300ms);

  for (const std::string format : {"BGRx", "YUY2", "I420"}) {
    // The picture stays put while this reader reads, so every frame it takes
    // can be compared whole.
    phase = phase + 40;
    const fs::path file = session->folder() / ("frames-" + format);
    const int frames = 12;
    const auto started = Clock::now();
    auto r = session->run(reader(node_id(*node), format, w, h, frames, file), 60s);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    ASSERT_EQ(r.code, 0) << format << ": " << r.output;
    const auto got = read_all(file);
    std::vector<uint8_t> want;
    {
      std::lock_guard l(shown_m);
      want = as_format(format, shown, w, h);
    }
    ASSERT_EQ(got.size(), want.size() * frames) << format;
    std::vector<uint8_t> last(got.end() - static_cast<std::ptrdiff_t>(want.size()), got.end());
    if (format == "BGRx")
      for (size_t i = 3; i < last.size(); i += 4) last[i] = 0;
    EXPECT_TRUE(last == want) << format << ": the last frame is not the program picture";
    // The reader gets the program's pace: twelve frames at 30 a second take
    // at least a third of a second (no frame is sent twice).
    EXPECT_GE(seconds, (frames - 1) / 30.0 * 0.8) << format;
  }
  // Each reader left at its end; writing went on unhindered throughout.
  feed.stop();
  EXPECT_FALSE(feed.failed());
  EXPECT_LT(feed.slowest_ms(), 2000) << "a write waited for a reader";
  outlet->reset();
  EXPECT_FALSE(session->has_node(NODE)) << "the node outlived its outlet";
}

TEST(PipeWireCamera, WithoutPipeWireTheOutletSaysWhatIsMissing) {
  const fs::path empty = fs::temp_directory_path() / ("vcam-no-pipewire-" + std::to_string(getpid()));
  fs::create_directories(empty);
  setenv("XDG_RUNTIME_DIR", empty.c_str(), 1);
  setenv("PIPEWIRE_RUNTIME_DIR", empty.c_str(), 1);
  auto missing = platform::pipewire_missing();
  ASSERT_TRUE(missing);
  EXPECT_NE(missing->find("PipeWire is not running for this user"), std::string::npos) << *missing;
  auto outlet = platform::open_pipewire_outlet({320, 180, 30});
  ASSERT_FALSE(outlet);
  EXPECT_EQ(outlet.error(), *missing);
  fs::remove_all(empty);
}

// The program itself: vantora-invoke runs the camera commands and feeds the
// program picture as the Outputs page does (frames for the output
// "external"), while a reader in the same PipeWire takes it.
struct InvokeRun {
  fs::path folder;
  fs::path script;
  fs::path frame;
};

InvokeRun write_script(const fs::path& folder, uint32_t w, uint32_t h, int frames) {
  fs::create_directories(folder / "data");
  InvokeRun run{folder, folder / "script.jsonl", folder / "frame.rgba"};
  const auto picture = bars(w, h, 7);
  std::ofstream(run.frame, std::ios::binary).write(reinterpret_cast<const char*>(picture.data()),
                                                   static_cast<std::streamsize>(picture.size()));
  std::ofstream s(run.script);
  const std::string frame_line = "{\"cmd\":\"ndi_output_frame\",\"rawFile\":\"" + run.frame.string() +
                                 "\",\"headers\":{\"x-id\":\"external\",\"x-width\":\"" + std::to_string(w) +
                                 "\",\"x-height\":\"" + std::to_string(h) + "\"}}\n";
  s << "{\"cmd\":\"vcam_status\",\"id\":\"before\"}\n";
  s << "{\"cmd\":\"vcam_start\",\"id\":\"start\"}\n";
  s << "{\"cmd\":\"vcam_status\",\"id\":\"started\"}\n";
  for (int i = 0; i < frames; ++i) {
    // Back to back: the script's own pace (each frame a 3.6 MB file read and
    // handed over) is about the page's.
    s << frame_line;
    if (i == std::min(30, frames - 1)) s << "{\"cmd\":\"vcam_status\",\"id\":\"running\"}\n";
  }
  s << "{\"cmd\":\"vcam_stop\",\"id\":\"stop\"}\n";
  s << "{\"cmd\":\"vcam_status\",\"id\":\"after\"}\n";
  return run;
}

// The answer line of the command with `id`.
nlohmann::json answer(const std::string& output, const std::string& id) {
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    auto j = nlohmann::json::parse(output.substr(at, end - at), nullptr, false);
    if (j.is_object() && j.value("id", nlohmann::json()) == id) return j;
    at = end + 1;
  }
  return {};
}

TEST(PipeWireCamera, TheProgramsPictureReachesAReaderAndTheStatusTellsTheTruth) {
  auto session = PipeWireSession::start("vcam-pipewire-program");
  ASSERT_TRUE(session) << session.error();
  const uint32_t w = 1280, h = 720;
  auto run = write_script(session->folder() / "program", w, h, 900);
  auto env = session->env();
  env["TMPDIR"] = run.folder.string();
  auto invoke = Child::start({VANTORA_INVOKE, "--app-data", (run.folder / "data").string(), run.script.string()}, env, true);
  ASSERT_TRUE(invoke) << invoke.error();
  auto node = session->wait_for_node(NODE, 60s);
  ASSERT_TRUE(node) << "the program never published the camera";
  EXPECT_EQ(prop(*node, "media.class"), "Video/Source");
  const fs::path file = session->folder() / "program-frames";
  const int frames = 30;
  const auto started = Clock::now();
  auto r = session->run(reader(node_id(*node), "BGRx", w, h, frames, file), 60s);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  ASSERT_EQ(r.code, 0) << r.output;
  const auto got = read_all(file);
  const auto want = as_format("BGRx", bars(w, h, 7), w, h);
  ASSERT_EQ(got.size(), want.size() * frames);
  std::vector<uint8_t> last(got.end() - static_cast<std::ptrdiff_t>(want.size()), got.end());
  for (size_t i = 3; i < last.size(); i += 4) last[i] = 0;
  EXPECT_TRUE(last == want) << "the reader's frame is not the program picture";
  EXPECT_GE(seconds, (frames - 1) / 30.0 * 0.8) << "frames came faster than the program sent them";

  const auto waited = invoke->wait(120s);
  const std::string out = invoke->output();
  size_t frames_answered = 0;
  for (size_t at = 0; (at = out.find("\"ndi_output_frame\"", at)) != std::string::npos; ++at) ++frames_answered;
  ASSERT_EQ(waited, 0) << frames_answered << " frames answered; the end: " << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
  auto before = answer(out, "before")["value"];
  EXPECT_EQ(before["state"], "needs_setup") << out;
  EXPECT_EQ(before["message"], "Start it, and other programs find it as a PipeWire camera.") << out;
  EXPECT_EQ(answer(out, "start")["value"]["ok"], true) << out;
  auto running = answer(out, "running")["value"];
  EXPECT_EQ(running["state"], "ready") << out;
  EXPECT_EQ(running["running"], true) << out;
  // The reader may already be taking it by then.
  EXPECT_TRUE(running["message"] == "Other programs find it as a PipeWire camera: choose \u201cVantora Virtual Camera\u201d there." ||
              running["message"] == "Another program is taking its picture now, through a PipeWire camera.")
      << out;
  auto after = answer(out, "after")["value"];
  EXPECT_EQ(after["state"], "needs_setup") << out;
  EXPECT_EQ(after["running"], false) << out;
  EXPECT_FALSE(session->has_node(NODE)) << "the camera stayed listed after it was stopped";
}

TEST(PipeWireCamera, WithoutAnOutletTheProgramSaysWhatIsMissingAndStillStarts) {
  // A loaded v4l2loopback module is an outlet: set-up would rightly succeed.
  if (fs::exists("/sys/module/v4l2loopback")) GTEST_SKIP() << "this machine has v4l2loopback loaded";
  const fs::path folder = fs::temp_directory_path() / ("vcam-no-outlet-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "run");
  auto run = write_script(folder, 64, 36, 3);
  const std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", (folder / "run").string()},
                                                  {"PIPEWIRE_RUNTIME_DIR", (folder / "run").string()},
                                                  {"HOME", folder.string()},
                                                  {"XDG_CONFIG_HOME", (folder / "config").string()},
                                                  {"TMPDIR", folder.string()}};
  auto invoke = Child::start({VANTORA_INVOKE, "--app-data", (folder / "data").string(), run.script.string()}, env, true);
  ASSERT_TRUE(invoke) << invoke.error();
  ASSERT_EQ(invoke->wait(120s), 0) << invoke->output();
  const std::string out = invoke->output();
  for (const char* id : {"before", "running", "after"}) {
    auto status = answer(out, id)["value"];
    EXPECT_EQ(status["state"], "needs_setup") << id << ": " << out;
    const std::string message = status.value("message", "");
    EXPECT_NE(message.find("PipeWire is not running for this user"), std::string::npos) << id << ": " << message;
    // This machine may have a loopback device; without one, how to get it.
    if (message.find("v4l2loopback device") != std::string::npos) {
      EXPECT_NE(message.find("modprobe v4l2loopback"), std::string::npos) << message;
    }
  }
  EXPECT_EQ(answer(out, "start")["value"]["ok"], true) << out;
  EXPECT_EQ(answer(out, "running")["value"]["running"], true) << out;

  // The set-up switch: a plain answer and a failing exit status.
  auto setup = Child::start({PROGRAM, "--set-up-virtual-camera"}, env, true);
  ASSERT_TRUE(setup) << setup.error();
  EXPECT_EQ(setup->wait(60s), 1) << setup->output();
  EXPECT_NE(setup->output().find("Not available: PipeWire is not running for this user"), std::string::npos)
      << setup->output();
  EXPECT_NE(setup->output().find("The virtual camera is not set up: other programs on this computer cannot open it yet."),
            std::string::npos)
      << setup->output();
  fs::remove_all(folder);
}

TEST(PipeWireCamera, TheSetUpSwitchSucceedsWhenPipeWireAnswers) {
  auto session = PipeWireSession::start("vcam-pipewire-switch");
  ASSERT_TRUE(session) << session.error();
  auto env = session->env();
  env["TMPDIR"] = session->folder().string();
  auto setup = Child::start({PROGRAM, "--set-up-virtual-camera"}, env, true);
  ASSERT_TRUE(setup) << setup.error();
  EXPECT_EQ(setup->wait(60s), 0) << setup->output();
  EXPECT_NE(setup->output().find("Ready: while the camera is started in Vantora, other programs find \"Vantora "
                                 "Virtual Camera\" as a PipeWire camera."),
            std::string::npos)
      << setup->output();
  std::ifstream log(session->folder() / "Vantora-virtual-camera.log");
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  EXPECT_TRUE(line.ends_with(" set up: done")) << line;
}

}  // namespace
}  // namespace vantora::e2e
