// Frames a second another program receives from the virtual camera, against
// the 30 the camera states: the real program under a private X server with
// a web page of four flat blocks as its program picture, the camera started
// from the Outputs page by keyboard, and a PipeWire capture stream (as a
// video-call program opens) taking its pictures in a private PipeWire with
// WirePlumber. Every picture received has its four blocks looked at.
//
// The peer is a camera that does nothing but keep its rate: GStreamer's
// live test source at 30 a second into a PipeWire source node, taken by the
// same reader on the same PipeWire. Turns alternate; each counts the frames
// a fresh reader receives in four seconds after its first one.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/paired.h"
#include "tests/e2e/camera/pipewire_reader.h"
#include "tests/e2e/camera/pipewire_session.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/loopback_http.h"
#include "tests/e2e/framework/program_page.h"
#include "tests/e2e/framework/x_session.h"

namespace vb = vantora::bench;
namespace fs = std::filesystem;
using namespace vantora::e2e;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t PAIRS = 8;
constexpr auto WINDOW = 4s;
constexpr double ASKED_FPS = 30;
constexpr const char* CAMERA = "Vantora Virtual Camera";
constexpr const char* PEER = "bench-peer-camera";

std::string latest(const std::string& out, const std::string& prefix) { return latest_said(out, prefix); }

bool says(Child& c, const std::string& prefix, const std::string& want, std::chrono::seconds limit = 60s) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (latest(c.output(), prefix).starts_with(want)) return true;
    c.wait_for_line_after(c.output().size(), "vantora: " + prefix, 300ms);
  }
  return false;
}

bool keys(XSession& x, const std::string& combo, int times = 1) {
  for (int i = 0; i < times; ++i) {
    if (!x.key(combo)) return false;
    usleep(60 * 1000);
  }
  return true;
}

// Tab until the page says the keyboard is on `want`.
bool tab_to(Child& c, XSession& x, const std::string& want) {
  for (int i = 0; i < 60; ++i) {
    if (latest(c.output(), "broadcast focus ").starts_with(want)) return true;
    const size_t before = c.output().size();
    if (!x.key("Tab")) return false;
    c.wait_for_line_after(before, "vantora: broadcast focus ", 2000ms);
    // A line of an earlier move may come late: the focus is read once quiet.
    for (size_t seen = c.output().size(); c.wait_for_line_after(seen, "vantora: broadcast focus ", 300ms);)
      seen = c.output().size();
  }
  return latest(c.output(), "broadcast focus ").starts_with(want);
}

// Reads what the program says until `until`: a program whose output is
// not read stops at its next line once the pipe is full.
void drain_until(Child& c, Clock::time_point until) {
  while (Clock::now() < until) {
    c.wait_for_line_after(c.output().size(), "\x01 never said",
                          std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()) + 1ms);
  }
}

// Frames a fresh reader of `node` receives in WINDOW after its first one,
// a second; 0 when a picture was wrong or none came.
double frames_a_second(Child& program, const nlohmann::json& node, std::vector<PipeWireReader::Point> points,
                       std::string& why, double* new_share = nullptr) {
  auto reader = PipeWireReader::open(node, 1280, 720, std::move(points), 24);
  if (!reader) {
    why = reader.error();
    return 0;
  }
  const auto until = Clock::now() + 30s;
  while ((*reader)->seen().frames == 0 && Clock::now() < until) drain_until(program, Clock::now() + 5ms);
  auto first = (*reader)->arrivals();
  if (first.empty()) {
    why = "the reader never received a picture";
    return 0;
  }
  drain_until(program, first.front() + WINDOW + 100ms);
  const auto seen = (*reader)->seen();
  const auto arrivals = (*reader)->arrivals();
  reader->reset();
  if (seen.wrong) {
    why = std::to_string(seen.wrong) + " of " + std::to_string(seen.frames) + " pictures wrong, the first: " + seen.first_wrong;
    return 0;
  }
  if (new_share) *new_share = seen.frames ? static_cast<double>(seen.new_pictures) / static_cast<double>(seen.frames) : 0;
  // The frames after the first within the window: the rate between them.
  const auto end = arrivals.front() + WINDOW;
  const auto within = std::count_if(arrivals.begin() + 1, arrivals.end(), [&](auto t) { return t <= end; });
  return static_cast<double>(within) / std::chrono::duration<double>(WINDOW).count();
}

// The four blocks with a corner that changes sixty times a second, far from
// the points looked at: the program picture is new at every frame, as while
// a video or a moving web page is shown.
std::string moving_blocks_page() {
  std::string page = blocks_page();
  const std::string corner =
      "<div id=\"m\" style=\"position:fixed;left:0;top:0;width:96px;height:96px\"></div><script>"
      "let n=0;setInterval(()=>{n=(n+1)%250;document.getElementById('m').style.background='rgb('+n+','+(250-n)+',128)'},16)"
      "</script>";
  page.insert(page.rfind("</body>"), corner);
  return page;
}

// `moving`: the program picture changes at every frame; else it stands still
// (a slide, a verse, a still page), the common case on a Sunday.
void BM_CameraFramesReceivedAgainstAsked(benchmark::State& state, bool moving) {
  auto session = PipeWireSession::start("vcam-rate-bench");
  if (!session) return state.SkipWithError(session.error().c_str());
  session->enter();
  auto x = XDisplay::start("1920x1080x24");
  if (!x) return state.SkipWithError(x.error().c_str());
  const fs::path home = session->folder() / "program";
  fs::create_directories(home);
  LoopbackHttp pages({{"/", moving ? moving_blocks_page() : blocks_page()}});
  std::map<std::string, std::string> env;
  for (const char* k : {"XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE", "DBUS_SESSION_BUS_ADDRESS"})
    env[k] = session->env().at(k);
  env["VANTORA_VIRTUAL_CAMERA_AREA"] = "/vantora-rate-bench-" + std::to_string(getpid()) + ".Frames";
  env["TMPDIR"] = home.string();
  // VANTORA_BENCH_PROGRAM: another build of the program, to compare with.
  const char* other = std::getenv("VANTORA_BENCH_PROGRAM");
  const std::string binary = other && *other ? other : std::string(VANTORA_BINARY_DIR) + "/app/main/vantora";
  auto program = start_program(binary, home.string(), x->name(), env);
  if (!program) return state.SkipWithError(program.error().c_str());
  auto fail = [&](const std::string& what) {
    const std::string& out = program->output();
    std::fprintf(stderr, "%s\n", out.substr(out.size() > 4000 ? out.size() - 4000 : 0).c_str());
    state.SkipWithError(what.c_str());
  };
  if (!program->wait_for_line("vantora: operator page ready", 90s)) return fail("the operator page never came");
  // A fresh install first measures the on-device speech engine, a minute of
  // one processor or more here; a church's Sunday is long past that, so the
  // camera is measured once its verdict has come.
  if (!program->wait_for_line("vantora: speed test ", 300s))
    std::fprintf(stderr, "the speech engine's speed test gave no verdict in 5 minutes; measuring all the same\n");
  auto xs = XSession::open(x->name());
  if (!xs) return fail("no X session");
  auto main = xs->find_window("Vantora", 30s);
  if (!main || !xs->activate(*main, 20s)) return fail("the main window never took the keyboard");

  // The web page as the program picture, then the camera on, by keyboard.
  if (!keys(*xs, "alt+b") || !keys(*xs, "Tab", 12) || !keys(*xs, "Return")) return fail("keys");
  // The picker puts the keyboard on the address field itself.
  const auto picked = Clock::now() + 30s;
  while (latest(program->output(), "broadcast picker holds ").find("web-url") == std::string::npos) {
    if (Clock::now() > picked) return fail("the web page's field never came");
    program->wait_for_line_after(program->output().size(), "vantora: broadcast picker holds ", 300ms);
  }
  if (!xs->type(pages.url("/")) || !keys(*xs, "Return")) return fail("keys");
  if (!says(*program, "broadcast program shows ", "Showing 127.0.0.1:" + std::to_string(pages.port())))
    return fail("the page never became the program");
  if (!keys(*xs, "Escape") || !keys(*xs, "alt+b") || !keys(*xs, "Right", 3) || !tab_to(*program, *xs, "vcam-toggle") ||
      !keys(*xs, "Return"))
    return fail("the camera's button was never reached");
  if (!says(*program, "broadcast camera says ", "The virtual camera is on"))
    return fail("the camera never started: " + latest(program->output(), "broadcast camera says "));
  auto camera = session->wait_for_node(CAMERA, 30s);
  if (!camera) return fail("the camera's node never appeared");

  // The peer runs for its own turns only: a playback stream of GStreamer's
  // looks for a reader to feed, and would be linked to the camera's.
  auto peer_turn = [&](const std::vector<PipeWireReader::Point>& points, std::string& why) -> double {
    auto peer = session->start_child({"gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "pattern=solid-color",
                                      "foreground-color=0xffd02020", "!",
                                      "video/x-raw,format=BGRx,width=1280,height=720,framerate=30/1", "!",
                                      "pipewiresink", "mode=provide",
                                      std::string("stream-properties=props,media.class=Video/Source,node.name=") + PEER});
    if (!peer) {
      why = peer.error();
      return 0;
    }
    auto node = session->wait_for_node(PEER, 30s);
    const double fps = node ? frames_a_second(*program, *node, points, why) : 0;
    if (!node) why = "the peer's node never appeared: " + peer->output();
    peer->terminate(10s);
    const auto gone = Clock::now() + 10s;
    while (session->has_node(PEER) && Clock::now() < gone) std::this_thread::sleep_for(50ms);
    return fps;
  };

  std::vector<PipeWireReader::Point> blocks;
  for (const Block& b : BLOCKS) blocks.push_back({static_cast<uint32_t>(b.x), static_cast<uint32_t>(b.y), b.r, b.g, b.b});
  const std::vector<PipeWireReader::Point> red = {{320, 180, 0xd0, 0x20, 0x20}, {960, 540, 0xd0, 0x20, 0x20}};
  // One reader first: the page's first pictures come slower while it loads.
  std::string why;
  if (frames_a_second(*program, *camera, blocks, why) == 0) return fail("the first reader: " + why);

  vb::Checks checks;
  std::vector<double> ours, theirs, new_shares;
  for (auto _ : state) {
    auto pairs = vb::interleaved_pairs(
        PAIRS,
        [&] {
          // Found again by name each turn, as a program looking for a camera does.
          auto now = session->wait_for_node(CAMERA, 10s);
          if (now && (*now)["id"] != (*camera)["id"]) std::fprintf(stderr, "camera: a new node %s\n", (*now)["id"].dump().c_str());
          double share = 0;
          const double fps = now ? frames_a_second(*program, *now, blocks, why, &share) : 0;
          new_shares.push_back(share);
          // A moving program whose pictures did not move measures nothing
          // (the web page's own capture gives some 15 new pictures a second).
          if (moving && fps > 0 && share < 0.1) {
            std::fprintf(stderr, "camera: only %.0f %% of the pictures were new\n", share * 100);
            checks.expect(false);
          }
          if (!now) {
            auto code = program->wait(std::chrono::milliseconds(0));
            why = "the camera's node went away; the program " + (code ? "ended with " + std::to_string(*code) : std::string("runs"));
          }
          checks.expect(fps > 0);
          if (fps == 0) std::fprintf(stderr, "camera: %s\n", why.c_str());
          ours.push_back(fps);
          return fps > 0 ? 1 / fps : 1.0;
        },
        [&] {
          const double fps = peer_turn(red, why);
          checks.expect(fps > 0);
          if (fps == 0) std::fprintf(stderr, "peer: %s\n", why.c_str());
          theirs.push_back(fps);
          return fps > 0 ? 1 / fps : 1.0;
        });
    if (!checks.report(state)) break;
    vb::set_spread(state, "fps_received", vb::spread_of(ours));
    vb::set_spread(state, "fps_peer", vb::spread_of(theirs));
    std::vector<double> asked;
    for (double f : ours) asked.push_back(f / ASKED_FPS);
    vb::set_spread(state, "received_to_asked", vb::spread_of(asked));
    vb::set_spread(state, "new_picture_share", vb::spread_of(new_shares));
    // Seconds a frame, program over peer: the peer's rate over ours.
    vb::set_spread(state, "peer_to_received", vb::time_ratios(pairs));
  }
  state.SetLabel(std::string(moving ? "a picture new at every frame" : "a still picture") +
                 "; 30 frames a second asked; every picture received has its four blocks checked");
  program->terminate(30s);
}
BENCHMARK_CAPTURE(BM_CameraFramesReceivedAgainstAsked, still, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CameraFramesReceivedAgainstAsked, moving, true)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
