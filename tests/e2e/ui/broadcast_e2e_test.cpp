// The Broadcast page in the real program on a desk of two monitors, driven
// from the keyboard: the first screen captured into the program picture and
// the program output opened on the second monitor, which then shows it; and
// a web page as the program, taken by the camera driver's host, streamed to
// nginx and recorded, each read back by its own reader.
#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "app/phone/fake_phone.h"
#include "app/phone/usbmux_test_service.h"
#include "camera/host/driver.h"
#include "app/shell/test_folder.h"
#include "app/shell/test_process.h"
#include "platform/keyring_test_session.h"
#include "platform/shared_memory.h"
#include "tests/e2e/camera/pipewire_reader.h"
#include "tests/e2e/camera/pipewire_session.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/loopback_http.h"
#include "tests/e2e/framework/program_page.h"
#include "tests/e2e/framework/sound_server.h"
#include "tests/e2e/framework/x_session.h"
#include "tests/e2e/rtmp/rtmp_peers.h"
#include "tests/e2e/ui/broadcast_desk.h"

namespace vantora::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using broadcast_desk::Desk;
using broadcast_desk::OwnFrameArea;
using broadcast_desk::Program;
using broadcast_desk::slurp;
using broadcast_desk::start;

bool near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > tolerance) return false;
  }
  return true;
}

std::string hex(uint32_t rgb) {
  char t[8];
  std::snprintf(t, sizeof t, "%06x", rgb & 0xffffff);
  return t;
}

// Pixel (x, y) of the camera host's dump: bottom-up rows of B, G, R.
uint32_t bgr_at(const std::vector<char>& s, int w, int h, int x, int y) {
  const size_t at = (static_cast<size_t>(h - 1 - y) * w + x) * 3;
  const auto b = static_cast<uint8_t>(s[at]), g = static_cast<uint8_t>(s[at + 1]), r = static_cast<uint8_t>(s[at + 2]);
  return uint32_t{r} << 16 | uint32_t{g} << 8 | b;
}

// The frame ffmpeg takes from a file at `seconds`, as RGB24 at 1280×720 (a
// larger recording scaled down, so its blocks are where the program's are).
std::vector<uint8_t> frame_of(const fs::path& file, const std::string& seconds_in, const fs::path& out) {
  auto c = Child::start({"ffmpeg", "-v", "error", "-y", "-ss", seconds_in, "-i", file.string(), "-frames:v", "1", "-vf",
                         "scale=1280:720", "-f", "rawvideo", "-pix_fmt", "rgb24", out.string()},
                        {}, true);
  if (!c || c->wait(seconds(60)) != 0) return {};
  std::ifstream in(out, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Whether `holds` comes true within `limit`, looked at five times a second.
bool within(seconds limit, const std::function<bool()>& holds) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > end) return false;
    usleep(200 * 1000);
  }
  return true;
}

// Video frames a (possibly still growing) file holds so far.
int video_frames(const fs::path& file) {
  if (!fs::exists(file)) return 0;
  return std::atoi(broadcast_rtmp::e2e_peers::probe(file, "stream=nb_read_packets", {"-count_packets", "-select_streams", "v"}).c_str());
}

// Waits until `file` holds `frames` video frames: real time passes while a
// stream or recording fills it, so this is counted, not slept.
bool fills_to(const fs::path& file, int frames) {
  return within(seconds(60), [&] { return video_frames(file) >= frames; });
}

// What breaks the stated rate of a recording's video: "" when ffprobe reads
// 30 frames a second and every picture's time is one or more whole frames
// after the one before. `repeated` is how many places of the frame grid the
// picture before was held over.
std::string rate_kept(const fs::path& file, long long* repeated = nullptr) {
  namespace peers = broadcast_rtmp::e2e_peers;
  const std::vector<std::string> video{"-select_streams", "v"};
  std::string out;
  if (auto r = peers::probe(file, "stream=r_frame_rate", video); r != "30/1\n") out += " r_frame_rate " + r;
  const std::string base = peers::probe(file, "stream=time_base", video);
  if (base != "1/90000\n") return out + " time_base " + base;
  std::istringstream pts(peers::probe(file, "packet=pts", video));
  long long before = -1, n = 0, frames = 0;
  for (std::string l; std::getline(pts, l);) {
    if (l.empty()) continue;
    const long long t = std::atoll(l.c_str());
    ++n;
    if (before >= 0 && (t <= before || (t - before) % 3000 != 0)) {
      out += " pts " + std::to_string(before) + " then " + std::to_string(t);
      if (out.size() > 400) break;
    }
    if (before >= 0) frames += (t - before) / 3000;
    before = t;
  }
  if (n < 30) out += " only " + std::to_string(n) + " pictures";
  if (repeated) *repeated = frames - (n - 1);
  return out;
}

// The video's bit rate in kbit/s over the file: every picture's bytes over
// the time from the first picture to one frame past the last.
double video_kbps(const fs::path& file) {
  namespace peers = broadcast_rtmp::e2e_peers;
  std::istringstream rows(peers::probe(file, "packet=pts_time,size", {"-select_streams", "v"}));
  double first = -1, last = 0, bytes = 0;
  for (std::string l; std::getline(rows, l);) {
    const auto comma = l.find(',');
    if (comma == std::string::npos) continue;
    const double t = std::atof(l.c_str());
    if (first < 0 || t < first) first = t;
    last = std::max(last, t);
    bytes += std::atof(l.c_str() + comma + 1);
  }
  const double span = last - first + 1.0 / 30;
  return first < 0 || span <= 0 ? 0 : bytes * 8 / span / 1000;
}

// The count in "… N frames repeated …" of the page's frames line; 0 when it
// names none.
long long repeated_said(const std::string& line) {
  const auto at = line.find(" frames repeated");
  if (at == std::string::npos) return 0;
  const auto start = line.find_last_of(' ', at - 1);
  return std::atoll(line.c_str() + (start == std::string::npos ? 0 : start + 1));
}

// The first file called `name` under `root`.
std::optional<fs::path> find_file(const fs::path& root, const std::string& name) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename() == name) return it->path();
  return std::nullopt;
}

// Waits until `file` (found under `root` by name) holds `text`.
std::optional<fs::path> file_holding(const fs::path& root, const std::string& name, const std::string& text) {
  const auto end = std::chrono::steady_clock::now() + seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (auto f = find_file(root, name); f && slurp(*f).find(text) != std::string::npos) return f;
    usleep(200 * 1000);
  }
  return std::nullopt;
}

// Each block of a 1280×720 RGB24 frame within `tolerance` of its colour.
std::string blocks_differ(const std::vector<uint8_t>& rgb, int tolerance) {
  if (rgb.size() != size_t{1280} * 720 * 3) return "a frame of " + std::to_string(rgb.size()) + " bytes";
  std::string out;
  for (const Block& b : BLOCKS) {
    const size_t at = (static_cast<size_t>(b.y) * 1280 + b.x) * 3;
    const uint32_t got = uint32_t{rgb[at]} << 16 | uint32_t{rgb[at + 1]} << 8 | rgb[at + 2];
    const uint32_t want = uint32_t{b.r} << 16 | uint32_t{b.g} << 8 | b.b;
    if (!near(got, want, tolerance)) out += " (" + std::to_string(b.x) + "," + std::to_string(b.y) + ") " + hex(got) + " not " + hex(want);
  }
  return out;
}

// Whether something accepts TCP connections on 127.0.0.1:`port`.
bool listening_on_loopback(int port) {
  if (port <= 0 || port > 65535) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// How much of the right-hand monitor is not black.
double ink_right_of(const Picture& p, int x0) {
  size_t lit = 0, all = 0;
  for (int y = 0; y < p.height; y += 4) {
    for (int x = x0; x < p.width; x += 4) {
      const uint32_t px = p.pixels[static_cast<size_t>(y) * p.width + x];
      ++all;
      lit += ((px >> 16) & 0xff) + ((px >> 8) & 0xff) + (px & 0xff) > 60;
    }
  }
  return all ? static_cast<double>(lit) / static_cast<double>(all) : 0;
}

TEST(BroadcastPage, AScreenComposedAndShownOnMonitorTwo) {
  auto x = XDisplay::start_desk({{1920, 1080}, {1280, 720}});
  ASSERT_TRUE(x) << "cannot start an X server with two monitors: " << x.error();
  // Removed on every way out, after the program and the peers below.
  const vantora::testing::TempFolder scratch("ui-broadcast");
  const fs::path home = scratch.path();

  Program p;
  ASSERT_NO_FATAL_FAILURE(start(p, *x, home));
  Desk& d = *p.desk;

  // Alt+B opens the page on its Sources tab; the fifth control past the tabs
  // is "Screen or window", whose first choice is the first monitor (the
// dummy driver's DUMMY0).
  ASSERT_TRUE(d.keys("alt+b"));
  ASSERT_TRUE(d.keys("Tab", 11) && d.keys("Return"));
  ASSERT_TRUE(d.mentions("broadcast picker holds ", "screen-choice-item")) << p.child->output();
  ASSERT_TRUE(d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast program shows ", "Showing DUMMY0")) << p.child->output();

  // The program output on the second monitor.
  ASSERT_TRUE(d.keys("alt+b") && d.keys("Right", 3) && d.keys("Tab", 7) && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast outputs say ", "The program output is open")) << p.child->output();
  ASSERT_TRUE(p.x->find_window("Vantora \u2014 Program Output", seconds(30))) << p.child->output();
  double ink = 0;
  EXPECT_TRUE(within(seconds(60), [&] {
    if (auto desk = p.x->capture_screen()) ink = ink_right_of(*desk, 1920);
    return ink >= 0.2;
  })) << "the second monitor shows no program picture (" << ink << " of it lit)";
  d.keep("broadcast-desk-output.png");

  // A phone is paired by the QR code on the Sources tab ("Phone" is its
  // fourth control): a reader of the screen finds the pairing offer in it,
  // with the port the program is listening on.
  ASSERT_TRUE(p.x->activate(p.main, seconds(20)));
  ASSERT_TRUE(d.keys("Escape") && d.keys("alt+b") && d.keys("Left", 3) && d.keys("Tab", 13) && d.keys("Return"));
  const fs::path shot = home / "qr.png";
  std::string offer;
  within(seconds(60), [&] {
    if (auto screen = p.x->capture_screen(); screen && screen->write_png(shot.string())) {
      auto read = Child::start({"zbarimg", "--quiet", "--raw", shot.string()}, {}, true);
      if (read && read->wait(seconds(30)) == 0) offer = read->output();
    }
    return !offer.empty();
  });
  d.keep("broadcast-phone-pairing.png");
  ASSERT_NE(offer.find("\"vnpair\":1"), std::string::npos) << "no pairing code on the screen: " << offer;
  const auto port_at = offer.find("\"p\":");
  ASSERT_NE(port_at, std::string::npos) << offer;
  const int port = std::atoi(offer.c_str() + port_at + 4);
  EXPECT_TRUE(listening_on_loopback(port)) << offer;

  std::istringstream lines(p.child->output());
  for (std::string l; std::getline(lines, l);) {
    if (l.find("CONSOLE") != std::string::npos) {
      EXPECT_EQ(l.find("ERROR"), std::string::npos) << l;
    }
  }
  EXPECT_EQ(p.child->terminate(seconds(30)), 0);
  std::ofstream(fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots" / "broadcast-program.log") << p.child->output();
}

TEST(BroadcastPage, AWebPageTakenByTheCameraStreamedAndRecorded) {
  namespace peers = broadcast_rtmp::e2e_peers;
  // Stream keys go to the keychain: a private, unlocked one, never the
  // developer's, and no prompt for a new keyring.
  platform::testing::PrivateKeyring keyring("ui-broadcast-keyring");
  ASSERT_TRUE(keyring.start()) << keyring.why();
  auto x = XDisplay::start_desk({{1920, 1080}, {1280, 720}});
  ASSERT_TRUE(x) << "cannot start an X server with two monitors: " << x.error();
  // Removed on every way out, after the program and the peers below.
  const vantora::testing::TempFolder scratch("ui-broadcast-out");
  const fs::path home = scratch.path();
  LoopbackHttp pages({{"/", blocks_page()}});
  peers::NginxRtmp nginx(home / "nginx");
  ASSERT_TRUE(nginx.started()) << nginx.why();
  const std::string key = "e2e-" + std::to_string(std::random_device{}() % 1000000000);
  const OwnFrameArea area;

  Program p;
  ASSERT_NO_FATAL_FAILURE(start(p, *x, home, &area));
  Desk& d = *p.desk;

  // Sources: the sixth control past the tabs is "Web page", whose address
  // field takes the focus.
  ASSERT_TRUE(d.keys("alt+b") && d.keys("Tab", 12) && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast program shows ", "Showing nothing"));
  ASSERT_TRUE(d.mentions("broadcast picker holds ", "web-url")) << p.child->output();
  ASSERT_TRUE(d.type(pages.url("/")) && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast program shows ", "Showing 127.0.0.1:" + std::to_string(pages.port()))) << p.child->output();

  // Outputs: the program on monitor two, then the virtual camera (eight
  // controls on: the window, close, the stage's monitor, open, close, NDI
  // and its sound).
  ASSERT_TRUE(d.keys("Escape") && d.keys("alt+b") && d.keys("Right", 3) && d.keys("Tab", 7) && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast outputs say ", "The program output is open")) << p.child->output();
  // The output window takes the keyboard once its page is loaded; the
  // operator comes back to the main window, as with a click.
  auto output_window = p.x->find_window("Vantora \u2014 Program Output", seconds(30));
  ASSERT_TRUE(output_window) << p.child->output();
  EXPECT_TRUE(within(seconds(60), [&] { return p.x->has_focus(*output_window); }))
      << "the program output did not take the keyboard";
  ASSERT_TRUE(p.x->activate(p.main, seconds(20)));
  ASSERT_TRUE(d.keys("Escape") && d.keys("alt+b") && d.keys("Tab", 15) && d.keys("Return"));
  // The private keyring's runtime folder has no PipeWire and CI no
  // v4l2loopback: the camera runs (the driver below reads it) and the page
  // says that no other program can open it yet, and why.
  ASSERT_TRUE(d.says("broadcast camera says ", "The virtual camera is on, but other programs cannot open it yet. PipeWire is not running for this user")) << p.child->output();
  d.keep("broadcast-camera-on.png");

  // The program picture as the second monitor shows it, once the page is drawn.
  std::optional<Picture> shown;
  auto monitor_two = [&](const Block& b) { return shown->pixels[static_cast<size_t>(b.y) * shown->width + 1920 + b.x]; };
  ASSERT_TRUE(within(seconds(60), [&] {
    shown = p.x->capture_screen();
    if (shown && std::all_of(std::begin(BLOCKS), std::end(BLOCKS), [&](const Block& b) {
          return near(monitor_two(b), uint32_t{b.r} << 16 | uint32_t{b.g} << 8 | b.b, 24);
        }))
      return true;
    shown.reset();
    return false;
  })) << "monitor two never showed the page's blocks";

  // A DirectShow client of the driver, found through the program's own
  // registration, takes the camera's picture. The program registers the
  // camera as its first frame reaches the writer, a moment after the page
  // says the camera runs: seconds, on a loaded machine.
  const fs::path dump = home / "camera";
  const fs::path hkcu = home / "config" / "app.vantora.desktop" / "registry" / "HKEY_CURRENT_USER";
  ASSERT_TRUE(within(seconds(60), [&] { return camera_host::registered_video_input(hkcu).has_value(); }))
      << camera_host::registered_video_input(hkcu).error() << "\n" << p.child->output();
  auto host = Child::start({std::string(VANTORA_CAMERA_HOST), "--registry", hkcu.string(), "--area", area.name,
                            "--size", "1280x720", "--samples", "31", "--every", "30", "--dump", dump.string()},
                           {}, true);
  ASSERT_TRUE(host) << host.error();
  ASSERT_EQ(host->wait(seconds(60)), 0) << host->output();
  std::ifstream sample_file(dump / "sample-0030.bgr", std::ios::binary);
  const std::vector<char> sample{std::istreambuf_iterator<char>(sample_file), {}};
  ASSERT_EQ(sample.size(), size_t{1280} * 720 * 3) << host->output();
  int compared = 0;
  for (int y = 60; y < 720; y += 120) {
    for (int x = 80; x < 1280; x += 160) {
      // Block edges are left out: scaling may blend them differently.
      if (std::abs(x - 640) < 16 || std::abs(y - 360) < 16) continue;
      const uint32_t cam = bgr_at(sample, 1280, 720, x, y);
      const uint32_t out = shown->pixels[static_cast<size_t>(y) * shown->width + 1920 + x];
      EXPECT_TRUE(near(cam, out, 8)) << "(" << x << "," << y << ") camera " << hex(cam) << ", monitor two " << hex(out);
      ++compared;
    }
  }
  EXPECT_EQ(compared, 48);
  // The camera stops from the same button (the keyboard is still on it).
  ASSERT_TRUE(d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast camera says ", "Other programs cannot open the virtual camera yet. PipeWire is not running for this user")) << p.child->output();

  // Stream: the first row's address and key, typed field to field, then
  // "Start streaming" four controls on (remove, add, the bit rate).
  // Esc first: Alt+B then opens the page afresh with the keyboard on its tab.
  ASSERT_TRUE(d.keys("Escape") && d.keys("alt+b") && d.keys("Left", 2) && d.keys("Tab", 11));
  ASSERT_TRUE(d.type("rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live") && d.keys("Tab") && d.type(key));
  ASSERT_TRUE(d.keys("Tab", 4));
  d.keep("broadcast-stream-typed.png");
  ASSERT_TRUE(d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast stream says ", "Connected", seconds(60))) << p.child->output();
  d.keep("broadcast-stream-connected.png");
  const fs::path flv = nginx.recording(key);
  ASSERT_TRUE(fills_to(flv, 1)) << p.child->output();

  // Record while streaming: "Start recording" is the first control of its
  // tab. The stream's file, which nginx writes as it comes, tells how much
  // time went by; the recording's fragments are only on disk in their time.
  ASSERT_TRUE(d.keys("Escape") && d.keys("alt+b") && d.keys("Right") && d.keys("Tab", 8) && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast recording says ", "Recording into ")) << p.child->output();
  const fs::path mp4 = d.line("broadcast recording says ").substr(std::string("Recording into ").size());
  // The recording's first second reaches the disk while it still runs, and
  // the stream goes on beside it. Waited for as such: on two busy cores the
  // page's encoders were seen to fall to a few frames a second, so a count
  // of stream frames is no clock.
  const int streamed = video_frames(flv);
  EXPECT_TRUE(within(seconds(120), [&] { return video_frames(mp4) >= 30; }))
      << "the running recording's file holds too little: " << video_frames(mp4) << " frames\n" << p.child->output();
  ASSERT_TRUE(within(seconds(120), [&] { return video_frames(flv) >= streamed + 30; }))
      << "the stream stopped while recording: " << video_frames(flv) << " frames\n" << p.child->output();
  ASSERT_TRUE(d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast recording says ", "Saved: " + mp4.string(), seconds(60))) << p.child->output();
  // It heads the page's list of recordings at once.
  EXPECT_TRUE(d.says("recordings listed: ", mp4.filename().string())) << p.child->output();
  // Every place of the grid has a picture or is among those the page said
  // it repeated (the busier the machine, the more; some repeats are the
  // picture encoded again, so the page may say more than the file holds).
  long long held = 0;
  EXPECT_EQ(rate_kept(mp4, &held), "") << mp4;
  EXPECT_TRUE(d.mentions("broadcast frames say ", "30 frames a second")) << p.child->output();
  const long long said = repeated_said(d.line("broadcast frames say "));
  EXPECT_LE(held, said + 3) << "the file holds " << held << " places without their own picture, the page said "
                            << d.line("broadcast frames say ");

  // The stream itself ("Record the stream", past "Show in folder"), with two
  // markers typed into the field before it.
  ASSERT_TRUE(d.keys("Escape") && d.keys("alt+b") && d.keys("Tab", 10) && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast stream recording says ", "Recording the stream into ")) << p.child->output();
  const fs::path unified = d.line("broadcast stream recording says ").substr(std::string("Recording the stream into ").size());
  ASSERT_TRUE(d.keys("shift+Tab", 2) && d.type("Sermon") && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast markers say ", "1 marker in this recording.")) << p.child->output();
  ASSERT_TRUE(fills_to(flv, video_frames(flv) + 30));
  ASSERT_TRUE(d.type("Closing prayer") && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast markers say ", "2 markers in this recording.")) << p.child->output();
  d.keep("broadcast-record-markers.png");
  ASSERT_TRUE(fills_to(flv, video_frames(flv) + 30));
  ASSERT_TRUE(d.keys("Tab", 2) && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast stream recording says ", "Saved the stream: " + unified.string(), seconds(60))) << p.child->output();
  EXPECT_EQ(peers::probe(unified, "stream=codec_name,width,height"), "h264,1280,720\naac\n");
  EXPECT_EQ(rate_kept(unified), "") << unified;
  auto index = find_file(home, "recordings.db");
  ASSERT_TRUE(index) << "no recordings index under " << home;
  auto points = Child::start({"sqlite3", index->string(),
                              "SELECT label FROM recording_points WHERE path LIKE '%" + unified.filename().string() +
                                  "' ORDER BY ts_ms"},
                             {}, true);
  ASSERT_TRUE(points);
  ASSERT_EQ(points->wait(seconds(30)), 0) << points->output();
  EXPECT_EQ(points->output(), "Sermon\nClosing prayer\n");

  // Back on the Stream tab, where "Stop streaming" is the fifth control while
  // live (the address, key and tick are locked), the server goes away: the
  // page says it keeps trying; then it is stopped.
  ASSERT_TRUE(d.keys("Escape") && d.keys("alt+b") && d.keys("Left") && d.keys("Tab", 13));
  nginx.stop();
  ASSERT_TRUE(d.mentions("broadcast stream says ", "can't be reached right now", seconds(60))) << p.child->output();
  d.keep("broadcast-stream-retrying.png");
  ASSERT_TRUE(d.keys("Return"));
  ASSERT_TRUE(d.mentions("broadcast stream says ", "Streaming stopped.")) << p.child->output();

  // What nginx recorded, and the recording, as their readers see them.
  auto streams = peers::probe(flv, "stream=codec_name,width,height,sample_rate");
  // nginx writes whichever track came first; the recording has video first.
  if (streams.starts_with("aac")) streams = streams.substr(streams.find('\n') + 1) + streams.substr(0, streams.find('\n') + 1);
  EXPECT_EQ(streams, "h264,1280,720\naac,48000\n");
  // No more than the rate set (4500 kbit/s, the row's own): the page's
  // encoder once sent several times it. A still page needs less.
  EXPECT_LE(video_kbps(flv), 4500 * 1.1) << flv;
  EXPECT_LE(video_kbps(unified), 4500 * 1.1) << unified;
  // The recording is made at the shipped recording_resolution, 1080p, at
  // its own rate for that size.
  EXPECT_LE(video_kbps(mp4), 13500 * 1.1) << mp4;
  EXPECT_EQ(blocks_differ(frame_of(flv, "1", home / "flv.rgb"), 24), "");
  EXPECT_EQ(peers::probe(mp4, "stream=codec_name,width,height,sample_rate"), "h264,1920,1080\naac,48000\n");
  EXPECT_GT(std::atof(peers::probe(mp4, "format=duration").c_str()), 1.0) << mp4;
  EXPECT_EQ(blocks_differ(frame_of(mp4, "0.5", home / "mp4.rgb"), 24), "");

  // The key went to the keychain and nowhere else the program writes.
  EXPECT_EQ(p.child->output().find(key), std::string::npos);
  for (const auto& f : fs::recursive_directory_iterator(home / "data")) {
    if (!f.is_regular_file() || f.path().extension() == ".mp4") continue;
    std::ifstream in(f.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text.find(key), std::string::npos) << f.path();
  }
  EXPECT_EQ(p.child->terminate(seconds(30)), 0);
  std::ofstream(fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots" / "broadcast-stream.log") << p.child->output();
}

TEST(BroadcastPage, TheSourcesComeBackAfterARestart) {
  auto x = XDisplay::start_desk({{1920, 1080}, {1280, 720}});
  ASSERT_TRUE(x) << "cannot start an X server with two monitors: " << x.error();
  const vantora::testing::TempFolder scratch("ui-broadcast-kept");
  const fs::path home = scratch.path();
  LoopbackHttp pages({{"/", blocks_page()}});
  const std::string showing = "Showing 127.0.0.1:" + std::to_string(pages.port());

  {
    Program p;
    ASSERT_NO_FATAL_FAILURE(start(p, *x, home));
    Desk& d = *p.desk;
    ASSERT_TRUE(d.keys("alt+b") && d.keys("Tab", 12) && d.keys("Return"));
    usleep(300 * 1000);
    ASSERT_TRUE(d.type(pages.url("/")) && d.keys("Return"));
    ASSERT_TRUE(d.says("broadcast program shows ", showing)) << p.child->output();
    // The page keeps its sources with its other choices, a moment after.
    ASSERT_TRUE(file_holding(home, "settings.json", pages.url("/"))) << p.child->output();
    EXPECT_EQ(p.child->terminate(seconds(30)), 0);
  }

  // A camera that was there last week and is not plugged in now.
  auto settings = find_file(home, "settings.json");
  ASSERT_TRUE(settings);
  std::string text = slurp(*settings);
  const auto at = text.find("\"sources\": [");
  ASSERT_NE(at, std::string::npos) << text;
  text.insert(at + std::string("\"sources\": [").size(),
              R"({"id": "cam-gone", "kind": "camera", "label": "Old webcam", "device": "usb-gone-0", "index": 3}, )");
  std::ofstream(*settings, std::ios::trunc) << text;

  Program p;
  ASSERT_NO_FATAL_FAILURE(start(p, *x, home));
  Desk& d = *p.desk;
  ASSERT_TRUE(d.says("broadcast program shows ", showing)) << p.child->output();
  ASSERT_TRUE(d.mentions("broadcast sources say ", "Old webcam: Old webcam is not connected to this computer.")) << p.child->output();
  ASSERT_TRUE(d.keys("alt+b"));
  usleep(500 * 1000);
  d.keep("broadcast-sources-kept.png");
  EXPECT_EQ(p.child->terminate(seconds(30)), 0);
  std::ofstream(fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots" / "broadcast-kept.log") << p.child->output();
}

// The first stream on a computer whose keyring has never been used (no
// default collection: the system would ask for a new keyring's password).
// The page says so before the system asks; "Not now" streams at once with
// the key as typed, says the key is not kept, and the keyring is never
// asked to make a collection.
TEST(BroadcastPage, NotNowOnTheKeychainsFirstUseStreamsWithoutKeepingTheKey) {
  namespace peers = broadcast_rtmp::e2e_peers;
  platform::testing::PrivateKeyring keyring("ui-broadcast-first-keyring");
  ASSERT_TRUE(keyring.start(false)) << keyring.why();
  auto x = XDisplay::start_desk({{1920, 1080}});
  ASSERT_TRUE(x) << x.error();
  const vantora::testing::TempFolder scratch("ui-broadcast-not-now");
  const fs::path home = scratch.path();
  peers::NginxRtmp nginx(home / "nginx");
  ASSERT_TRUE(nginx.started()) << nginx.why();
  const std::string key = "e2e-" + std::to_string(std::random_device{}() % 1000000000);
  const char* data_home = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data_home, nullptr);
  const fs::path keyrings = fs::path(data_home) / "keyrings";
  auto keyring_files = [&] {
    std::string names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(keyrings, ec))
      if (e.path().extension() == ".keyring") names += e.path().filename().string() + " ";
    return names;
  };
  ASSERT_EQ(keyring_files(), "") << "the private keyring started with a collection";

  Program p;
  ASSERT_NO_FATAL_FAILURE(start(p, *x, home));
  Desk& d = *p.desk;
  // The Stream tab, its first destination's address and key, then Start.
  ASSERT_TRUE(d.keys("alt+b") && d.keys("Right") && d.tab_to("dest-url"));
  ASSERT_TRUE(d.type("rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live") && d.keys("Tab") && d.type(key));
  ASSERT_TRUE(d.tab_to("stream-start") && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast keychain says ", "Vantora keeps stream keys in this computer's keychain", seconds(150)))
      << p.child->output();
  EXPECT_TRUE(d.mentions("broadcast keychain says ", "Not now streams without keeping the key."));
  // Nothing goes out before the operator has chosen.
  EXPECT_EQ(d.line("broadcast stream says ").find("Connect"), std::string::npos) << d.line("broadcast stream says ");
  EXPECT_FALSE(fs::exists(nginx.recording(key))) << "the stream started before the operator chose";
  d.keep("broadcast-keychain-first-use.png");

  ASSERT_TRUE(d.tab_to("keychain-later") && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast keychain says ", "Streaming without keeping the stream key, as asked")) << p.child->output();
  ASSERT_TRUE(d.says("broadcast stream says ", "Connected", seconds(60))) << p.child->output();
  ASSERT_TRUE(fills_to(nginx.recording(key), 1)) << p.child->output();
  d.keep("broadcast-keychain-not-now.png");
  EXPECT_EQ(keyring_files(), "") << "the keyring was asked to make a collection";
  // The keyboard is back on the button, which now stops the stream.
  EXPECT_TRUE(d.says("broadcast focus ", "stream-start")) << "the keyboard was lost with the explanation's buttons";
  ASSERT_TRUE(d.tab_to("stream-start") && d.keys("Return"));
  EXPECT_EQ(p.child->terminate(seconds(30)), 0);
}

// The share of the screen in the clip's red.
double red_share(const Picture& p) {
  size_t red = 0, all = 0;
  for (size_t i = 0; i < p.pixels.size(); i += 7, ++all) {
    const uint32_t px = p.pixels[i];
    red += ((px >> 16) & 0xff) > 160 && ((px >> 8) & 0xff) < 90 && (px & 0xff) < 90;
  }
  return all ? static_cast<double>(red) / static_cast<double>(all) : 0;
}

// A video the operator put in the program last Sunday is in it again when
// the program starts: it plays, and the page goes on answering the keyboard
// (the file is outside the program's own folders, as a church's videos are).
TEST(BroadcastPage, AVideoKeptFromTheLastRunPlaysAfterARestart) {
  const vantora::testing::TempFolder scratch("ui-broadcast-kept-video");
  const fs::path home = scratch.path();
  const fs::path clip = home / "Videos" / "welcome.mp4";
  fs::create_directories(clip.parent_path());
  ASSERT_EQ(vantora::testing::run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0xd02020:s=640x360:r=30:d=120",
                                           "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=120", "-c:v", "libx264",
                                           "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip.string()})
                .exit_code, 0);
  broadcast_desk::keep_media_in_program(home, "welcome.mp4", clip);
  auto sound = SoundServer::start(home / "sound", {"module-null-sink sink_name=room rate=48000"});
  ASSERT_TRUE(sound) << sound.error();
  auto x = XDisplay::start("1600x1000x24");
  ASSERT_TRUE(x) << x.error();
  Program p;
  ASSERT_NO_FATAL_FAILURE(start(p, *x, home, nullptr, sound->env()));
  Desk& d = *p.desk;
  ASSERT_TRUE(d.keys("alt+b"));
  ASSERT_TRUE(d.says("broadcast program shows ", "Showing welcome.mp4", seconds(60))) << p.child->output();
  double red = 0;
  for (auto end = std::chrono::steady_clock::now() + seconds(30); red < 0.01 && std::chrono::steady_clock::now() < end;) {
    if (auto screen = p.x->capture_screen()) red = red_share(*screen);
    if (red < 0.01) p.child->wait_for_line_after(p.child->output().size(), "vantora: ", std::chrono::milliseconds(500));
  }
  EXPECT_GE(red, 0.01) << "the video's picture never showed in the preview\n" << p.child->output();
  EXPECT_TRUE(d.tab_to("broadcast-tab-record")) << "the page stopped answering the keyboard\n" << p.child->output();
  d.keep("broadcast-kept-video.png");
  EXPECT_EQ(d.line("broadcast sources say ").find("could not be played"), std::string::npos) << d.line("broadcast sources say ");
  EXPECT_EQ(p.child->terminate(seconds(30)), 0);
}

TEST(BroadcastPage, NdiOutputCarriesTheProgramsSound) {
  auto x = XDisplay::start_desk({{1920, 1080}, {1280, 720}});
  ASSERT_TRUE(x) << "cannot start an X server with two monitors: " << x.error();
  const vantora::testing::TempFolder scratch("ui-broadcast-ndi");
  const fs::path home = scratch.path();
  const fs::path log = home / "ndi.log";
  // The stand-in runtime, found where the real one would be, writes down
  // each frame it is given.
  setenv("NDI_RUNTIME_DIR_V6", (std::string(NDI_FAKE_DIR) + "/v6").c_str(), 1);
  setenv("FAKE_NDI_LOG", log.c_str(), 1);
  LoopbackHttp pages({{"/", blocks_page()}});

  Program p;
  ASSERT_NO_FATAL_FAILURE(start(p, *x, home));
  unsetenv("NDI_RUNTIME_DIR_V6");
  unsetenv("FAKE_NDI_LOG");
  Desk& d = *p.desk;
  ASSERT_TRUE(d.keys("alt+b") && d.keys("Tab", 12) && d.keys("Return"));
  usleep(300 * 1000);
  ASSERT_TRUE(d.type(pages.url("/")) && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast program shows ", "Showing 127.0.0.1:")) << p.child->output();

  // Outputs: "Send as NDI" past the window, stage and camera controls, with
  // "With the program's sound" ticked as it comes.
  ASSERT_TRUE(d.keys("Escape") && d.keys("alt+b") && d.keys("Right", 3) && d.keys("Tab", 13) && d.keys("Return"));
  ASSERT_TRUE(d.mentions("broadcast ndi says ", "with its sound")) << p.child->output();
  auto counted = [&](const std::string& start) {
    std::istringstream lines(slurp(log));
    int n = 0;
    for (std::string l; std::getline(lines, l);) n += l.starts_with(start);
    return n;
  };
  for (int i = 0; i < 150 && (counted("v6 audio 48000 2") < 20 || counted("v6 video") < 20); ++i) usleep(200 * 1000);
  EXPECT_GE(counted("v6 audio 48000 2"), 20) << slurp(log).substr(0, 2000) << p.child->output();
  EXPECT_GE(counted("v6 video"), 20) << slurp(log).substr(0, 2000);
  d.keep("broadcast-ndi-sound.png");
  EXPECT_EQ(p.child->terminate(seconds(30)), 0);
  std::ofstream(fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots" / "broadcast-ndi.log") << p.child->output();
}

// The virtual camera on this computer's PipeWire (a private one, with its
// session manager): the Outputs page says it is there once the program
// picture goes out, that another program takes it while a capture stream
// reads it (each picture received the page's four blocks), and that it is
// there again once that program has left.
TEST(BroadcastPage, TheCameraSaysWhileAnotherProgramTakesIt) {
  auto session = PipeWireSession::start("ui-camera-pipewire");
  ASSERT_TRUE(session) << session.error();
  session->enter();
  auto x = XDisplay::start_desk({{1920, 1080}});
  ASSERT_TRUE(x) << x.error();
  const vantora::testing::TempFolder scratch("ui-broadcast-pipewire");
  const fs::path home = scratch.path();
  LoopbackHttp pages({{"/", blocks_page()}});
  const OwnFrameArea area;
  std::map<std::string, std::string> env;
  for (const char* k : {"XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE", "DBUS_SESSION_BUS_ADDRESS"})
    env[k] = session->env().at(k);

  Program p;
  ASSERT_NO_FATAL_FAILURE(start(p, *x, home, &area, env));
  Desk& d = *p.desk;
  ASSERT_TRUE(d.keys("alt+b") && d.keys("Tab", 12) && d.keys("Return"));
  ASSERT_TRUE(d.mentions("broadcast picker holds ", "web-url")) << p.child->output();
  ASSERT_TRUE(d.type(pages.url("/")) && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast program shows ", "Showing 127.0.0.1:")) << p.child->output();
  ASSERT_TRUE(d.keys("Escape") && d.keys("alt+b") && d.keys("Right", 3) && d.tab_to("vcam-toggle") && d.keys("Return"));
  const std::string there = "The virtual camera is on. Other programs find it as a PipeWire camera: choose \u201cVantora Virtual Camera\u201d there.";
  ASSERT_TRUE(d.says("broadcast camera says ", there)) << p.child->output();
  d.keep("broadcast-camera-pipewire.png");

  auto node = session->wait_for_node("Vantora Virtual Camera", seconds(30));
  ASSERT_TRUE(node) << "the camera's node never appeared";
  std::vector<PipeWireReader::Point> points;
  for (const Block& b : BLOCKS) points.push_back({static_cast<uint32_t>(b.x), static_cast<uint32_t>(b.y), b.r, b.g, b.b});
  auto reader = PipeWireReader::open(*node, 1280, 720, points, 24);
  ASSERT_TRUE(reader) << reader.error();
  ASSERT_TRUE(d.says("broadcast camera says ", "The virtual camera is on. Another program is taking its picture now, through a PipeWire camera."))
      << (*reader)->seen().frames << " pictures taken\n" << p.child->output();
  d.keep("broadcast-camera-taken.png");
  ASSERT_TRUE(within(seconds(30), [&] { return (*reader)->seen().frames >= 30; })) << (*reader)->seen().frames;
  const auto seen = (*reader)->seen();
  EXPECT_EQ(seen.wrong, 0u) << seen.first_wrong;
  reader->reset();
  ASSERT_TRUE(d.says("broadcast camera says ", there)) << p.child->output();

  // Stopped from the same button: nothing for other programs to open.
  ASSERT_TRUE(d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast camera says ", "Other programs cannot open the virtual camera yet. Start it, and other programs find it as a PipeWire camera."))
      << p.child->output();
  EXPECT_TRUE(within(seconds(10), [&] { return !session->has_node("Vantora Virtual Camera"); }));
  EXPECT_EQ(p.child->terminate(seconds(30)), 0);
  std::ofstream(fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots" / "broadcast-camera.log") << p.child->output();
}

TEST(BroadcastPage, APhoneOnTheCableChosenFromThePage) {
  namespace ph = phone::testing;
  auto x = XDisplay::start_desk({{1920, 1080}, {1280, 720}});
  ASSERT_TRUE(x) << "cannot start an X server with two monitors: " << x.error();
  const vantora::testing::TempFolder scratch("ui-broadcast-cable");
  const fs::path home = scratch.path();

  // Gone after the camera below, whose going ends the tunnel.
  ph::FakeUsbmuxService usbmuxd;
  // The phone's camera app, reached through the iPhone USB service: it takes
  // the desktop's greeting and says it is linked by the cable.
  base::Channel<std::string> greeting;
  // What the phone's camera can do, said once the test asks (the row must
  // be there to show it).
  base::Channel<std::string> state;
  ph::FakePhone camera([&](ph::FakePhone& f) {
    greeting.send(f.read().value_or(""));
    f.text(R"({"auth":true,"deviceName":"Pastor's iPhone"})");
    f.binary(std::string("\x02") + R"({"link":"usb"})");
    if (auto s = state.recv_for(std::chrono::seconds(120))) f.binary(std::string("\x04") + *s);
    f.drain();
  });
  // Each connection to the service lists the phone or opens the tunnel to
  // its camera port, whichever it asks.
  auto serve = [&](net::TcpStream& s) {
    auto p = ph::read_packet(s);
    if (!p) return;
    usbmuxd.requests.send(*p);
    if (p->payload.find("<string>ListDevices</string>") != std::string::npos) {
      s.write_all(ph::reply_packet(ph::device_list_reply(ph::device_entry("00008030-001A2B3C5E6F", 7))));
      return;
    }
    s.write_all(ph::reply_packet(ph::result_reply("<key>Number</key><integer>0</integer>")));
    auto to_phone = net::tcp_connect("127.0.0.1", camera.port());
    if (!to_phone) return;
    std::thread up([&] {
      char buf[8192];
      for (;;) {
        auto r = s.read_some(buf, sizeof buf);
        if (r.status != net::ReadStatus::Data || !to_phone->write_all(std::string_view(buf, r.bytes))) break;
      }
      to_phone->shutdown_write();
    });
    char buf[8192];
    for (;;) {
      auto r = to_phone->read_some(buf, sizeof buf);
      if (r.status != net::ReadStatus::Data || !s.write_all(std::string_view(buf, r.bytes))) break;
    }
    s.shutdown_write();
    up.join();
  };
  for (int i = 0; i < 16; ++i) usbmuxd.then(serve);
  setenv("USBMUXD_SOCKET_ADDRESS", ("127.0.0.1:" + std::to_string(usbmuxd.port())).c_str(), 1);

  Program p;
  ASSERT_NO_FATAL_FAILURE(start(p, *x, home));
  unsetenv("USBMUXD_SOCKET_ADDRESS");
  Desk& d = *p.desk;
  // "Phone" opens the pairing code and, below it, the phones on the cable,
  // the first of which takes the keyboard.
  ASSERT_TRUE(d.keys("alt+b") && d.keys("Tab", 13) && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast cable lists ", "iPhone \u20265E6F")) << p.child->output();
  d.keep("broadcast-phone-cable.png");
  ASSERT_TRUE(d.keys("Return"));
  ASSERT_TRUE(d.mentions("broadcast sources say ", "iPhone \u20265E6F: Main, on the cable", seconds(60))) << p.child->output();
  auto first = greeting.recv_for(std::chrono::seconds(30));
  ASSERT_TRUE(first) << "the phone was never greeted";
  EXPECT_NE(first->find("\"usb\":true"), std::string::npos) << *first;
  d.keep("broadcast-phone-cable-connected.png");
  // The phone says it zooms to 4× and has a light: its row offers both, the
  // keyboard on zoom in; what is pressed reaches the phone as its commands.
  state.send(R"({"zoom":1,"maxZoom":4,"torch":false})");
  ASSERT_TRUE(d.says("phone controls offer ", "zoom 1.0\u00d7 of 1\u20134, torch off")) << p.child->output();
  ASSERT_TRUE(d.keys("Return"));
  auto zoomed = camera.seen.recv_for(std::chrono::seconds(30));
  ASSERT_TRUE(zoomed) << "the phone was never told to zoom\n" << p.child->output();
  EXPECT_EQ(*zoomed, R"({"zoom":1.5})");
  ASSERT_TRUE(d.keys("Tab") && d.keys("Return"));
  auto lit = camera.seen.recv_for(std::chrono::seconds(30));
  ASSERT_TRUE(lit) << "the phone was never told to light its torch\n" << p.child->output();
  EXPECT_EQ(*lit, R"({"torch":true})");
  ASSERT_TRUE(d.mentions("broadcast sources note says ", "The phone's torch is on."));
  d.keep("broadcast-phone-controls.png");
  EXPECT_EQ(p.child->terminate(seconds(30)), 0);
  std::ofstream(fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots" / "broadcast-cable.log") << p.child->output();
}

// The loudest 50 ms of a file's sound as sox measures it, in dB, after
// sox's `effects` (none: the whole file).
double sound_level_db(const fs::path& media, const fs::path& scratch, std::vector<std::string> effects = {}) {
  using vantora::testing::run_process;
  const fs::path wav = scratch / (media.stem().string() + media.extension().string().substr(1) + "-sound.wav");
  auto cut = run_process({"ffmpeg", "-v", "error", "-y", "-i", media.string(), "-vn", "-ac", "1", "-ar", "48000",
                          "-c:a", "pcm_s16le", wav.string()});
  if (cut.exit_code != 0) return 999;
  // sox writes its figures to standard error.
  std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" 2>&1", "sh", "sox", wav.string(), "-n"};
  argv.insert(argv.end(), effects.begin(), effects.end());
  argv.push_back("stats");
  auto stats = run_process(argv);
  std::istringstream lines(stats.out);
  for (std::string l; std::getline(lines, l);)
    if (l.starts_with("RMS Pk dB")) return std::atof(l.substr(l.find_last_of(' ') + 1).c_str());
  return 999;
}

// The tone: from half a second after the first sound, two seconds of it.
double tone_level_db(const fs::path& media, const fs::path& scratch) {
  return sound_level_db(media, scratch, {"silence", "1", "0.05", "-40d", "trim", "0.5", "2"});
}

// The stretches of sound in `media` (its first sound track, as one channel
// at 48 kHz): each a run of 10 ms windows louder than `floor_db`, ended by
// half a second below it. Times in seconds from the first sample.
struct Stretch {
  double start = 0, length = 0;
};
std::vector<Stretch> sound_stretches(const fs::path& media, const fs::path& scratch, double floor_db) {
  using vantora::testing::run_process;
  const fs::path raw = scratch / (media.filename().string() + ".s16");
  if (run_process({"ffmpeg", "-v", "error", "-y", "-i", media.string(), "-vn", "-ac", "1", "-ar", "48000", "-f", "s16le",
                   raw.string()}).exit_code != 0)
    return {};
  const std::string bytes = slurp(raw);
  const size_t window = 480, samples = bytes.size() / 2;
  std::vector<Stretch> out;
  long open_at = -1, last_loud = -1;
  const auto end_stretch = [&] { out.push_back({open_at * 0.01, (last_loud - open_at + 1) * 0.01}); };
  for (size_t w = 0; (w + 1) * window <= samples; ++w) {
    double sum = 0;
    for (size_t i = w * window; i < (w + 1) * window; ++i) {
      const auto v = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
      sum += static_cast<double>(v) * v;
    }
    const double db = sum > 0 ? 10 * std::log10(sum / window / (32768.0 * 32768.0)) : -200;
    const long at = static_cast<long>(w);
    if (db > floor_db) {
      if (open_at < 0) open_at = at;
      last_loud = at;
    } else if (open_at >= 0 && at - last_loud >= 50) {
      end_stretch();
      open_at = -1;
    }
  }
  if (open_at >= 0) end_stretch();
  return out;
}

// Whether `got` holds `want`'s stretches as they are, one after the other
// as far apart: a block of sound lost on the way shortens one, a moment
// of silence put in lengthens or splits one, sound cut off loses the last.
std::string stretches_kept(const std::vector<Stretch>& want, const std::vector<Stretch>& got) {
  const auto said = [](const std::vector<Stretch>& v) {
    std::string t;
    for (const Stretch& s : v) t += " [" + std::to_string(s.start) + " s, " + std::to_string(s.length) + " s]";
    return t;
  };
  const std::string both = "; played" + said(want) + ", got" + said(got);
  if (got.size() != want.size()) return std::to_string(got.size()) + " stretches of sound, not " + std::to_string(want.size()) + both;
  for (size_t i = 0; i < want.size(); ++i) {
    if (std::abs(got[i].length - want[i].length) > 0.03) return "stretch " + std::to_string(i + 1) + " is not as long" + both;
    if (i > 0 && std::abs((got[i].start - got[0].start) - (want[i].start - want[0].start)) > 0.03)
      return "stretch " + std::to_string(i + 1) + " is not where it was played" + both;
  }
  return "";
}

// Clicks played into a sink of `sound` by a player of the sound server's
// own (pacat): 20 ms of 1 kHz every two seconds, for as long as it runs.
// The player buffers as it likes, so when the sink played each click is
// heard by a listener on the sink's monitor (parec, 10 ms at a time): the
// wall clock (ms) as the click's first loud sample reached it. That is the
// moment the room's microphone picked the click up.
class Clicks {
 public:
  static constexpr int EVERY_FRAMES = 96000;
  static constexpr int CHUNK = 480;

  bool start(const SoundServer& sound, const std::string& sink) {
    const std::string format[] = {"--raw", "--format=float32le", "--rate=48000", "--channels=1", "--latency-msec=10"};
    std::vector<std::string> player = {"pacat", "--playback", "-d", sink}, listener = {"parec", "-d", sink + ".monitor"};
    player.insert(player.end(), std::begin(format), std::end(format));
    listener.insert(listener.end(), std::begin(format), std::end(format));
    player_ = spawn(player, sound.env(), true);
    listener_ = spawn(listener, sound.env(), false);
    if (player_.pid <= 0 || listener_.pid <= 0) return false;
    play_ = std::thread([this] { play(); });
    listen_ = std::thread([this] { listen(); });
    return true;
  }

  ~Clicks() { stop(); }

  void stop() {
    stopping_ = true;
    if (play_.joinable()) play_.join();
    for (Spawned* c : {&player_, &listener_}) {
      if (c->pid <= 0) continue;
      ::kill(c->pid, SIGTERM);
      int st = 0;
      ::waitpid(c->pid, &st, 0);
      c->pid = -1;
    }
    if (listen_.joinable()) listen_.join();
    for (Spawned* c : {&player_, &listener_})
      if (c->fd >= 0) ::close(std::exchange(c->fd, -1));
  }

  std::vector<double> heard() {
    std::lock_guard l(m_);
    return heard_;
  }

 private:
  struct Spawned {
    pid_t pid = -1;
    int fd = -1;  // its standard input (`in`) or output
  };

  static Spawned spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, bool in) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e)
      if (const char* eq = std::strchr(*e, '=')) all[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    for (const auto& [k, v] : env) all[k] = v;
    std::vector<std::string> kv;
    for (const auto& [k, v] : all) kv.push_back(k + "=" + v);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : kv) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in ? fds[0] : fds[1], in ? 0 : 1);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in ? fds[0] : fds[1]);
    const int mine = in ? fds[1] : fds[0];
    if (rc != 0) {
      ::close(mine);
      return {};
    }
    // A pipe of one page, so what is written waits little in it.
    if (in) ::fcntl(mine, F_SETPIPE_SZ, 4096);
    return {pid, mine};
  }

  void play() {
    std::vector<float> chunk(CHUNK);
    for (long frame = 0; !stopping_; frame += CHUNK) {
      for (int i = 0; i < CHUNK; ++i) {
        const long f = (frame + i) % EVERY_FRAMES;
        chunk[i] = f < 960 ? 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * f / 48000.0)) : 0.f;
      }
      if (::write(player_.fd, chunk.data(), chunk.size() * sizeof(float)) < 0) return;
    }
  }

  void listen() {
    std::vector<float> chunk(CHUNK);
    long quiet = EVERY_FRAMES;
    for (;;) {
      const ssize_t got = ::read(listener_.fd, chunk.data(), chunk.size() * sizeof(float));
      if (got <= 0) return;
      const double wall = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
      const size_t n = static_cast<size_t>(got) / sizeof(float);
      for (size_t i = 0; i < n; ++i) {
        if (std::abs(chunk[i]) > 0.25f) {
          if (quiet > 24000) {
            std::lock_guard l(m_);
            heard_.push_back(wall - static_cast<double>(n - i) / 48.0);
          }
          quiet = 0;
        } else {
          ++quiet;
        }
      }
    }
  }

  Spawned player_, listener_;
  std::thread play_, listen_;
  std::atomic<bool> stopping_{false};
  std::mutex m_;
  std::vector<double> heard_;
};

// The room's microphone keeps its place in the recording. The desk's
// monitor (recorded by the core) carries a click every two seconds, and
// each click in the file lies where the desk played it on the page's
// clock, which the pictures are timed by: within 100 ms. On a busy computer the
// page plays the desk's sound up to seconds behind the room, and still
// each click is where it was played: VANTORA_E2E_SPINNERS=N starts N
// processes that spin beside the program (on the processors it is given),
// for a measurement, not for the suite.
TEST(BroadcastPage, TheRoomsMicrophoneKeepsItsPlaceInTheRecording) {
  const vantora::testing::TempFolder scratch("ui-broadcast-room-sync");
  const fs::path home = scratch.path();
  auto sound = SoundServer::start(
      home / "sound", {"module-null-sink sink_name=desk rate=48000 sink_properties=\"device.description='Mixing Desk'\""});
  ASSERT_TRUE(sound) << sound.error();
  std::vector<Child> spinners;
  if (const char* n = std::getenv("VANTORA_E2E_SPINNERS"))
    for (int i = 0; i < std::atoi(n); ++i)
      if (auto c = Child::start({"sh", "-c", "while :; do :; done"})) spinners.push_back(std::move(*c));
  auto x = XDisplay::start("1600x1000x24");
  ASSERT_TRUE(x) << x.error();
  Program p;
  ASSERT_NO_FATAL_FAILURE(start(p, *x, home, nullptr, sound->env()));
  Desk& d = *p.desk;
  Clicks clicks;
  ASSERT_TRUE(clicks.start(*sound, "desk"));
  ASSERT_TRUE(d.keys("alt+b") && d.tab_to("sound-add") && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast sound says ", "Choose the microphone or line input to add.")) << p.child->output();
  ASSERT_TRUE(d.tab_to("sound-choice Monitor of Mixing Desk", 10) && d.keys("Return")) << p.child->output();
  ASSERT_TRUE(d.says("broadcast sound sources say ", "Monitor of Mixing Desk: Live")) << p.child->output();
  ASSERT_TRUE(p.child->wait_for_line("broadcast sound of Monitor of Mixing Desk is heard ", seconds(30))) << p.child->output();

  ASSERT_TRUE(d.keys("Escape") && d.keys("alt+b") && d.keys("Right", 2) && d.tab_to("record-toggle") && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast recording says ", "Recording into ")) << p.child->output();
  const fs::path mp4 = d.line("broadcast recording says ").substr(std::string("Recording into ").size());
  ASSERT_TRUE(p.child->wait_for_line("broadcast encoders count from ", seconds(10))) << p.child->output();
  const std::string from = p.child->output().substr(p.child->output().rfind("broadcast encoders count from ") + 30);
  const double t0_ms = std::atof(from.c_str());
  ASSERT_FALSE(p.child->read_for(seconds(16)));
  ASSERT_TRUE(d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast recording says ", "Saved: " + mp4.string(), seconds(60))) << p.child->output();
  const std::vector<double> played = clicks.heard();
  clicks.stop();
  spinners.clear();
  EXPECT_EQ(p.child->terminate(seconds(30)), 0);
  // Kept to look at when a figure is off: what the program said, and the file.
  std::ofstream(fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots" / "broadcast-room-sync.log") << p.child->output();
  std::error_code ec;
  fs::copy_file(mp4, fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots" / "broadcast-room-sync.mp4",
                fs::copy_options::overwrite_existing, ec);
  // How late the page heard the desk, at most, as it said.
  long late_ms = 0;
  {
    std::istringstream lines(p.child->output());
    const std::string heard = "Monitor of Mixing Desk is heard ";
    for (std::string l; std::getline(lines, l);)
      if (const auto at = l.find(heard); at != std::string::npos) late_ms = std::max(late_ms, std::atol(l.c_str() + at + heard.size()));
  }

  // Each click played while it recorded (but the first and last second),
  // where it lies in the file against where it was played.
  const auto heard = sound_stretches(mp4, home, -30);
  ASSERT_FALSE(heard.empty()) << "no click in the recording";
  const double end_ms = heard.back().start * 1000 + 1000;
  std::vector<double> offsets;
  std::string said;
  for (double at : played) {
    const double want = at - t0_ms;
    if (want < 1000 || want > end_ms - 1000) continue;
    double best = 1e9;
    for (const auto& h : heard)
      if (std::abs(h.start * 1000 - want) < std::abs(best)) best = h.start * 1000 - want;
    offsets.push_back(best);
    said += " " + std::to_string(std::lround(best));
  }
  std::cout << "the room's clicks in the recording, ms after the desk played them:" << said << " (the page heard the desk up to "
            << late_ms << " ms late)" << std::endl;
  ASSERT_GE(offsets.size(), 5u) << said;
  for (double o : offsets) EXPECT_LE(std::abs(o), 100) << said;
}

// The room's sound as a source. A mixing desk's output (a null sink of the
// test's own sound server) plays a 1 kHz tone at -12 dB and then a spoken
// sentence; its monitor, which the web view does not offer, is added from
// the keyboard with a gain of -6 dB. The recording carries it at that
// level, the on-device engine hears the sentence back from it, the stream
// carries it to nginx, and once muted it is gone.
TEST(BroadcastPage, TheRoomsSoundIsInTheRecordingAndTheStream) {
  using vantora::testing::run_process;
  namespace peers = broadcast_rtmp::e2e_peers;
  platform::testing::PrivateKeyring keyring("ui-broadcast-sound-keyring");
  ASSERT_TRUE(keyring.start()) << keyring.why();
  const vantora::testing::TempFolder scratch("ui-broadcast-sound");
  const fs::path home = scratch.path();
  auto sound = SoundServer::start(
      home / "sound", {"module-null-sink sink_name=desk rate=48000 sink_properties=\"device.description='Mixing Desk'\""});
  ASSERT_TRUE(sound) << sound.error();
  std::ofstream(home / "sentence.txt") << "Turn with me to John chapter three verse sixteen.";
  ASSERT_EQ(run_process({"text2wave", (home / "sentence.txt").string(), "-o", (home / "voice.wav").string()}).exit_code, 0)
      << "festival with festvox-us-slt-hts is needed";
  ASSERT_EQ(run_process({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", (home / "tone.wav").string(), "synth", "3",
                         "sine", "1000", "vol", "0.2512"}).exit_code, 0) << "sox is needed";
  ASSERT_EQ(run_process({"sox", (home / "voice.wav").string(), "-r", "48000", "-c", "2", "-b", "16",
                         (home / "speech.wav").string(), "norm", "-3", "pad", "1", "2"}).exit_code, 0);
  ASSERT_EQ(run_process({"sox", (home / "tone.wav").string(), (home / "speech.wav").string(),
                         (home / "desk.wav").string()}).exit_code, 0);
  peers::NginxRtmp nginx(home / "nginx");
  ASSERT_TRUE(nginx.started()) << nginx.why();
  const std::string key = "e2e-sound-" + std::to_string(std::random_device{}() % 1000000000);

  auto x = XDisplay::start("1600x1000x24");
  ASSERT_TRUE(x) << x.error();
  Program p;
  ASSERT_NO_FATAL_FAILURE(start(p, *x, home, nullptr, sound->env()));
  Desk& d = *p.desk;

  // Sources: the sound section's Add, then the desk's monitor from the list.
  ASSERT_TRUE(d.keys("alt+b") && d.tab_to("sound-add") && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast sound says ", "Choose the microphone or line input to add.")) << p.child->output();
  ASSERT_TRUE(d.tab_to("sound-choice Monitor of Mixing Desk", 10) && d.keys("Return")) << p.child->output();
  ASSERT_TRUE(d.says("broadcast sound sources say ", "Monitor of Mixing Desk: Live")) << p.child->output();
  ASSERT_TRUE(d.tab_to("sound-gain") && d.keys("ctrl+a") && d.type("-6") && d.keys("Tab"));
  ASSERT_TRUE(d.says("broadcast sound says ", "Monitor of Mixing Desk: gain -6 dB.")) << p.child->output();
  d.keep("broadcast-sound-source.png");

  // Stream to nginx and record at once, while the desk plays.
  ASSERT_TRUE(d.keys("Escape") && d.keys("alt+b") && d.keys("Right") && d.tab_to("dest-url"));
  ASSERT_TRUE(d.type("rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live") && d.keys("Tab") && d.type(key));
  ASSERT_TRUE(d.tab_to("stream-start") && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast stream says ", "Connected", seconds(60))) << p.child->output();
  ASSERT_TRUE(d.keys("Escape") && d.keys("alt+b") && d.keys("Right") && d.tab_to("record-toggle") && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast recording says ", "Recording into ")) << p.child->output();
  const fs::path mp4 = d.line("broadcast recording says ").substr(std::string("Recording into ").size());
  // What the desk carried, as a recorder beside the program hears it: a
  // player starved of the processor leaves gaps in what it plays, and the
  // program is judged on what it was given.
  const fs::path carried = home / "carried.wav";
  auto carrying = Child::start({"parecord", "-d", "desk.monitor", "--file-format=wav", carried.string()}, sound->env(), true);
  ASSERT_TRUE(carrying) << carrying.error();
  ASSERT_EQ(sound->run({"paplay", "-d", "desk", (home / "desk.wav").string()}), 0);
  ASSERT_TRUE(d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast recording says ", "Saved: " + mp4.string(), seconds(60))) << p.child->output();
  carrying->signal(SIGINT);
  EXPECT_TRUE(carrying->wait(seconds(10)));
  // It heads the page's list of recordings at once.
  EXPECT_TRUE(d.says("recordings listed: ", mp4.filename().string())) << p.child->output();
  ASSERT_TRUE(d.keys("Escape") && d.keys("alt+b") && d.keys("Left") && d.tab_to("stream-start") && d.keys("Return"));
  ASSERT_TRUE(d.mentions("broadcast stream says ", "Streaming stopped.")) << p.child->output();

  // The recording and the stream carry the desk at the gain set.
  EXPECT_NE(peers::probe(mp4, "stream=codec_name,sample_rate").find("aac,48000"), std::string::npos) << mp4;
  const fs::path flv = nginx.recording(key);
  EXPECT_NE(peers::probe(flv, "stream=codec_name,sample_rate").find("aac,48000"), std::string::npos) << flv;
  EXPECT_NEAR(tone_level_db(mp4, home), -12 - 3.01 - 6, 1.0) << "the tone's level in the recording";
  EXPECT_NEAR(tone_level_db(flv, home), -12 - 3.01 - 6, 1.0) << "the tone's level in the stream";
  // All of it, as long as it was played: the tone, the quiet, the sentence
  // (what the desk played, 6 dB louder than the gain set leaves it).
  // That recorder is starved too, and may lose a little the program got: the
  // file as it was played holds as well.
  const auto played = sound_stretches(carried, home, -39);
  const auto given = sound_stretches(home / "desk.wav", home, -39);
  ASSERT_GE(played.size(), 2u) << "the desk's tone and sentence";
  if (const std::string gaps = stretches_kept(given, played); !gaps.empty())
    std::cout << "the desk did not play the file as it is (" << gaps << "): judged on what it carried too\n";
  const auto kept = [&](const fs::path& media) {
    const auto got = sound_stretches(media, home, -45);
    const std::string as_carried = stretches_kept(played, got);
    return as_carried.empty() || stretches_kept(given, got).empty() ? "" : as_carried;
  };
  EXPECT_EQ(kept(mp4), "") << "the recording";
  EXPECT_EQ(kept(flv), "") << "the stream";

  // Muted, the desk is out of the next recording.
  ASSERT_TRUE(d.keys("Escape") && d.keys("alt+b") && d.keys("Left") && d.tab_to("sound-mute") && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast sound sources say ", "Monitor of Mixing Desk: Muted")) << p.child->output();
  ASSERT_TRUE(d.keys("Escape") && d.keys("alt+b") && d.keys("Right", 2) && d.tab_to("record-toggle") && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast recording says ", "Recording into ")) << p.child->output();
  const fs::path muted = d.line("broadcast recording says ").substr(std::string("Recording into ").size());
  ASSERT_EQ(sound->run({"paplay", "-d", "desk", (home / "tone.wav").string()}), 0);
  ASSERT_TRUE(d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast recording says ", "Saved: " + muted.string(), seconds(60))) << p.child->output();
  EXPECT_LT(sound_level_db(muted, home), -60) << "the muted desk is still heard";
  EXPECT_EQ(p.child->terminate(seconds(30)), 0);
  std::ofstream(fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots" / "broadcast-sound.log") << p.child->output();

  // The on-device engine hears the sentence back from the recording (after
  // the quiet in which it gets ready).
  ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-y", "-i", mp4.string(), "-vn", "-ac", "1", "-ar", "48000", "-c:a",
                         "pcm_s16le", (home / "heard-raw.wav").string()}).exit_code, 0);
  ASSERT_EQ(run_process({"sox", (home / "heard-raw.wav").string(), (home / "heard.wav").string(), "pad", "16", "3"}).exit_code, 0);
  fs::create_directories(home / "listen");
  std::ofstream(home / "listen" / "settings.json")
      << R"({"stt_provider": "local-parakeet", "local_stt_testing": true, "mic_device_index": 0})";
  const std::string script = std::string(R"({"audio": ")") + (home / "heard.wav").string() + R"(", "speed": 2})" + "\n" +
                             R"({"cmd": "transcription_start"})" + "\n" + R"({"wait_ms": 30000})" + "\n" +
                             R"({"cmd": "transcription_stop"})" + "\n" + R"({"wait_ms": 8000})" + "\n";
  // Kept beside the screenshots, to listen to when the engine hears wrong.
  std::error_code ec;
  fs::copy_file(home / "heard.wav", fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots" / "broadcast-sound-heard.wav",
                fs::copy_options::overwrite_existing, ec);
  auto heard = run_process({VANTORA_INVOKE, "--app-data", (home / "listen").string()}, script);
  EXPECT_NE(heard.out.find(R"("book":"John","chapter":3,"verseStart":16)"), std::string::npos) << heard.out;
}

// A web page source's own sound: a page that plays a 1 kHz tone is added
// from the keyboard, its "Its sound" pressed. The recording carries the tone
// at the level the page plays it, and the room (the sound server's default
// output) does not hear it.
TEST(BroadcastPage, AWebPagesOwnSoundIsInTheRecordingAndNotInTheRoom) {
  using vantora::testing::run_process;
  const vantora::testing::TempFolder scratch("ui-broadcast-page-sound");
  const fs::path home = scratch.path();
  auto sound = SoundServer::start(
      home / "sound", {"module-null-sink sink_name=room rate=48000 sink_properties=\"device.description='Room'\""});
  ASSERT_TRUE(sound) << sound.error();
  // The page's own tone, made by the page as a page's player would play it.
  LoopbackHttp pages(std::map<std::string, std::string>{{"/", "<!doctype html><body style='background:#246'><script>"
                            "const c = new AudioContext(), o = c.createOscillator(), g = c.createGain();"
                            "o.frequency.value = 1000; g.gain.value = 0.2512; o.connect(g).connect(c.destination);"
                            "o.start(); c.resume();</script>"}});

  auto x = XDisplay::start("1600x1000x24");
  ASSERT_TRUE(x) << x.error();
  Program p;
  ASSERT_NO_FATAL_FAILURE(start(p, *x, home, nullptr, sound->env()));
  Desk& d = *p.desk;
  ASSERT_TRUE(d.keys("alt+b") && d.keys("Tab", 12) && d.keys("Return"));
  usleep(300 * 1000);
  ASSERT_TRUE(d.type(pages.url("/")) && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast program shows ", "Showing 127.0.0.1:")) << p.child->output();
  ASSERT_TRUE(d.tab_to("source-sound") && d.keys("Return"));
  ASSERT_TRUE(d.mentions("broadcast sound sources say ", "127.0.0.1:" + std::to_string(pages.port()) + ": Live", seconds(60)))
      << p.child->output();
  // A busy machine takes a while to start a page's sound.
  ASSERT_TRUE(d.mentions("broadcast sound levels say ", "127.0.0.1:" + std::to_string(pages.port()) + ": heard", seconds(90)))
      << p.child->output();
  d.keep("broadcast-page-sound.png");

  // What the room hears meanwhile, and what the page plays (its own sink,
  // named after the sound row).
  const fs::path room = home / "room.wav";
  const fs::path played = home / "played.wav";
  auto listening = Child::start({"parecord", "-d", "room.monitor", "--file-format=wav", room.string()}, sound->env(), true);
  ASSERT_TRUE(listening) << listening.error();
  auto page_plays = Child::start({"parecord", "-d", "vantora_page_sound_1.monitor", "--file-format=wav", played.string()},
                                 sound->env(), true);
  ASSERT_TRUE(page_plays) << page_plays.error();
  ASSERT_TRUE(d.keys("Escape") && d.keys("alt+b") && d.keys("Right", 2) && d.tab_to("record-toggle") && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast recording says ", "Recording into ")) << p.child->output();
  const fs::path mp4 = d.line("broadcast recording says ").substr(std::string("Recording into ").size());
  ASSERT_TRUE(fills_to(mp4, 150)) << "five seconds were never recorded";
  ASSERT_TRUE(d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast recording says ", "Saved: " + mp4.string(), seconds(60))) << p.child->output();
  d.keep("broadcast-page-sound-recorded.png");
  for (auto* rec : {&*listening, &*page_plays}) {
    rec->signal(SIGINT);
    EXPECT_TRUE(rec->wait(seconds(10)));
  }
  EXPECT_EQ(p.child->terminate(seconds(30)), 0);
  std::ofstream(fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots" / "broadcast-page-sound.log") << p.child->output();

  EXPECT_NE(broadcast_rtmp::e2e_peers::probe(mp4, "stream=codec_name,sample_rate").find("aac,48000"), std::string::npos);
  const double page_level = sound_level_db(played, home);
  EXPECT_GT(page_level, -30) << "the page played nothing into its sink";
  EXPECT_NEAR(sound_level_db(mp4, home, {"trim", "1"}), page_level, 1.0) << "the page's tone in the recording";
  EXPECT_LT(sound_level_db(room, home), -60) << "the room heard the page";
}

// A video's own sound: a clip with a 440 Hz tone, kept in the program from
// the last run, is recorded from the keyboard; the recording carries the
// tone at the clip's level from its first second to its last.
TEST(BroadcastPage, AVideosOwnSoundIsInTheRecording) {
  using vantora::testing::run_process;
  const vantora::testing::TempFolder scratch("ui-broadcast-video-sound");
  const fs::path home = scratch.path();
  const fs::path clip = home / "Videos" / "welcome.mp4";
  fs::create_directories(clip.parent_path());
  ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0xd02020:s=640x360:r=30:d=120", "-f",
                         "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=120", "-c:v", "libx264", "-preset",
                         "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip.string()}).exit_code, 0);
  broadcast_desk::keep_media_in_program(home, "welcome.mp4", clip);
  auto sound = SoundServer::start(home / "sound", {"module-null-sink sink_name=room rate=48000"});
  ASSERT_TRUE(sound) << sound.error();
  auto x = XDisplay::start("1600x1000x24");
  ASSERT_TRUE(x) << x.error();
  Program p;
  ASSERT_NO_FATAL_FAILURE(start(p, *x, home, nullptr, sound->env()));
  Desk& d = *p.desk;
  ASSERT_TRUE(d.keys("alt+b"));
  ASSERT_TRUE(d.says("broadcast program shows ", "Showing welcome.mp4", seconds(60))) << p.child->output();
  ASSERT_TRUE(d.tab_to("broadcast-tab-record") && d.keys("Return")) << p.child->output();
  ASSERT_TRUE(d.tab_to("record-toggle") && d.keys("Return")) << p.child->output();
  ASSERT_TRUE(d.says("broadcast recording says ", "Recording into ")) << p.child->output();
  const fs::path mp4 = d.line("broadcast recording says ").substr(std::string("Recording into ").size());
  ASSERT_FALSE(p.child->read_for(seconds(8))) << "the program ended while recording\n" << p.child->output();
  ASSERT_TRUE(d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast recording says ", "Saved: " + mp4.string(), seconds(120))) << p.child->output();
  EXPECT_EQ(p.child->terminate(seconds(30)), 0);
  // Kept for a look when it fails: what the program said, and the file.
  const fs::path kept = fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots";
  std::ofstream(kept / "broadcast-video-sound.log") << p.child->output();
  std::error_code copied;
  fs::copy_file(mp4, kept / "broadcast-video-sound.mp4", fs::copy_options::overwrite_existing, copied);

  const double clip_level = sound_level_db(clip, home, {"trim", "0", "8"});
  EXPECT_NEAR(sound_level_db(mp4, home, {"trim", "0.5"}), clip_level, 1.0) << "the clip's tone in the recording";
  // Sound all the way: one stretch, from its first half second to its end.
  const auto got = sound_stretches(mp4, home, clip_level - 10);
  ASSERT_EQ(got.size(), 1u) << stretches_kept({{0, 8}}, got);
  EXPECT_LT(got[0].start, 0.5);
  EXPECT_GT(got[0].start + got[0].length, 7.0);
}

// A recording read back on its own clock: its picture as 30 frames a second
// (each frame's mean colour), its sound as the level of every 10 ms.
struct ReadBack {
  std::vector<std::array<double, 3>> frames;
  std::vector<double> level_db;
};
ReadBack read_back(const fs::path& media, const fs::path& scratch) {
  using vantora::testing::run_process;
  const fs::path rgb = scratch / (media.stem().string() + ".rgb"), pcm = scratch / (media.stem().string() + ".f32");
  ReadBack r;
  if (run_process({"ffmpeg", "-v", "error", "-y", "-i", media.string(), "-vf", "fps=30,scale=16:9,format=rgb24", "-f",
                   "rawvideo", rgb.string()}).exit_code != 0 ||
      run_process({"ffmpeg", "-v", "error", "-y", "-i", media.string(), "-vn", "-ac", "1", "-ar", "48000", "-f", "f32le",
                   pcm.string()}).exit_code != 0)
    return r;
  const std::string px = slurp(rgb), raw = slurp(pcm);
  for (size_t at = 0; at + 16 * 9 * 3 <= px.size(); at += 16 * 9 * 3) {
    std::array<double, 3> mean{};
    for (size_t k = 0; k < 16 * 9; ++k)
      for (int c = 0; c < 3; ++c) mean[c] += static_cast<uint8_t>(px[at + 3 * k + c]) / (16.0 * 9);
    r.frames.push_back(mean);
  }
  for (size_t w = 0; (w + 1) * 480 * sizeof(float) <= raw.size(); ++w) {
    double sum = 0;
    for (size_t k = 0; k < 480; ++k) {
      float v;
      std::memcpy(&v, raw.data() + (w * 480 + k) * sizeof(float), sizeof v);
      sum += double(v) * v;
    }
    r.level_db.push_back(sum > 0 ? 10 * std::log10(sum / 480) : -200);
  }
  return r;
}

// A looping clip put on air while recording: its sound (a steady tone) is
// in the recording from its first moment on air, within 150 ms of its
// picture, and runs on through each restart without a moment of silence,
// however unevenly the web view's player starts it over (on two busy cores
// it holds at the end, seeks for seconds, seeks again part way in).
TEST(BroadcastPage, ALoopingClipPutOnAirIsHeardAtOnceAndThroughEachRestart) {
  using vantora::testing::run_process;
  const vantora::testing::TempFolder scratch("ui-broadcast-loop-sound");
  const fs::path home = scratch.path();
  const fs::path clip = home / "Videos" / "loop.mp4";
  fs::create_directories(clip.parent_path());
  constexpr double CLIP_SECS = 3;
  // Red, its blue rising from 0 to 255 over the clip: each picture says
  // where in the clip it is.
  ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0xd02020:s=640x360:r=30:d=3", "-f",
                         "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3", "-vf",
                         "format=rgb24,geq=r=208:g=32:b=255*T/3,format=yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
                         "-pix_fmt", "yuv420p", "-g", "30", "-c:a", "aac", "-t", "3", clip.string()}).exit_code, 0);
  broadcast_desk::keep_media_in_program(home, "loop.mp4", clip, false);
  auto sound = SoundServer::start(home / "sound", {"module-null-sink sink_name=room rate=48000"});
  ASSERT_TRUE(sound) << sound.error();
  auto x = XDisplay::start("1600x1000x24");
  ASSERT_TRUE(x) << x.error();
  Program p;
  ASSERT_NO_FATAL_FAILURE(start(p, *x, home, nullptr, sound->env()));
  Desk& d = *p.desk;
  ASSERT_TRUE(d.keys("alt+b"));
  ASSERT_TRUE(d.says("broadcast program shows ", "Showing nothing", seconds(60))) << p.child->output();
  // Keys pressed in a row, then the control reached checked (one at a time
  // while recording is slow on a busy computer).
  const auto reach = [&](const char* key, int times, const std::string& want) {
    d.keys(key, times);
    for (const auto end = std::chrono::steady_clock::now() + seconds(20); std::chrono::steady_clock::now() < end;) {
      if (d.line("broadcast focus ").starts_with(want)) return true;
      p.child->wait_for_line_after(p.child->output().size(), "vantora: broadcast focus", std::chrono::milliseconds(300));
    }
    return d.tab_to(want);
  };
  ASSERT_TRUE(d.tab_to("broadcast-tab-record") && d.keys("Return")) << p.child->output();
  ASSERT_TRUE(d.tab_to("record-toggle") && d.keys("Return")) << p.child->output();
  ASSERT_TRUE(d.says("broadcast recording says ", "Recording into ")) << p.child->output();
  const fs::path mp4 = d.line("broadcast recording says ").substr(std::string("Recording into ").size());
  ASSERT_TRUE(reach("shift+Tab", 10, "broadcast-tab-sources") && d.keys("Return")) << p.child->output();
  ASSERT_TRUE(reach("Tab", 17, "source-main") && d.keys("Return")) << p.child->output();
  ASSERT_TRUE(d.says("broadcast program shows ", "Showing loop.mp4")) << p.child->output();
  // Three restarts.
  ASSERT_FALSE(p.child->read_for(seconds(10))) << "the program ended while recording\n" << p.child->output();
  ASSERT_TRUE(reach("shift+Tab", 15, "broadcast-tab-record") && d.keys("Return")) << p.child->output();
  ASSERT_TRUE(reach("Tab", 8, "record-toggle") && d.keys("Return")) << p.child->output();
  ASSERT_TRUE(d.says("broadcast recording says ", "Saved: " + mp4.string(), seconds(120))) << p.child->output();
  d.keep("broadcast-loop-sound.png");
  EXPECT_EQ(p.child->terminate(seconds(30)), 0);
  const fs::path kept = fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots";
  std::ofstream(kept / "broadcast-loop-sound.log") << p.child->output();
  std::error_code copied;
  fs::copy_file(mp4, kept / "broadcast-loop-sound.mp4", fs::copy_options::overwrite_existing, copied);

  const ReadBack r = read_back(mp4, home);
  ASSERT_FALSE(r.frames.empty());
  ASSERT_FALSE(r.level_db.empty());
  // On air: the first frame of the clip's red.
  long on_air = -1;
  for (size_t i = 0; i < r.frames.size() && on_air < 0; ++i)
    if (r.frames[i][0] > 120 && r.frames[i][1] < 80) on_air = static_cast<long>(i);
  ASSERT_GE(on_air, 0) << "the clip's picture is not in the recording";
  // A first picture from well into the clip (the page held up as the clip
  // went on air, on a busy computer: it draws where the clip is once it
  // runs again): the clip's start was on air that much before it.
  const double first_shown_ms = r.frames[on_air][2] / 255.0 * CLIP_SECS * 1000;
  const double on_air_ms = on_air * 1000.0 / 30 - (first_shown_ms > 300 ? first_shown_ms : 0);
  const double clip_level = sound_level_db(clip, home);
  long heard = -1;
  for (size_t w = 0; w < r.level_db.size() && heard < 0; ++w)
    if (r.level_db[w] > clip_level - 12) heard = static_cast<long>(w);
  ASSERT_GE(heard, 0) << "the clip's sound is not in the recording";
  const double heard_ms = heard * 10.0;
  EXPECT_LT(heard_ms - on_air_ms, 150) << "its picture at " << on_air_ms << " ms (its first " << first_shown_ms
                                       << " ms into the clip), its sound from " << heard_ms << " ms";
  // The player's first pictures reach the program a little after its clock
  // has started (up to 700 ms on a busy computer): the sound, placed by
  // that clock, may come first; never long before the clip is on air.
  EXPECT_GT(heard_ms - on_air_ms, -1000) << "its picture at " << on_air_ms << " ms (its first " << first_shown_ms
                                         << " ms into the clip), its sound from " << heard_ms << " ms";
  // From then to the last half second: never quiet for 100 ms.
  const size_t end = r.level_db.size() > 50 ? r.level_db.size() - 50 : 0;
  ASSERT_GT((end * 10.0 - heard_ms) / 1000, 3 * CLIP_SECS) << "the clip was not on air through three restarts";
  size_t longest = 0, at = 0;
  for (size_t w = heard, run = 0; w < end; ++w) {
    run = r.level_db[w] < clip_level - 12 ? run + 1 : 0;
    if (run > longest) longest = run, at = w;
  }
  EXPECT_LT(longest * 10, 100u) << longest * 10 << " ms of silence ending " << at * 10 - heard_ms
                                << " ms after the sound began (restarts every " << CLIP_SECS << " s)";
  EXPECT_EQ(p.child->output().find("opens a clip's sound again"), std::string::npos) << "the sound was reopened";
}

// What the operator reads when sound goes wrong: no microphone at all, and
// a mixing desk that goes away while it is live (its sound server's output
// removed), each in a sentence on the page.
TEST(BroadcastPage, SoundSourcesSayInWordsWhenThereIsNoneOrItGoesAway) {
  const vantora::testing::TempFolder scratch("ui-broadcast-sound-gone");
  const fs::path home = scratch.path();
  auto sound = SoundServer::start(home / "sound", {});
  ASSERT_TRUE(sound) << sound.error();
  auto x = XDisplay::start("1600x1000x24");
  ASSERT_TRUE(x) << x.error();
  Program p;
  ASSERT_NO_FATAL_FAILURE(start(p, *x, home, nullptr, sound->env()));
  Desk& d = *p.desk;
  ASSERT_TRUE(d.keys("alt+b") && d.tab_to("sound-add") && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast sound says ", "No microphone or line input was found on this computer. Plug one in, then press Add again."))
      << p.child->output();
  d.keep("broadcast-sound-none.png");

  ASSERT_EQ(sound->run({"pactl", "load-module", "module-null-sink", "sink_name=desk",
                        "sink_properties=device.description=Desk"}), 0);
  ASSERT_TRUE(d.tab_to("sound-add") && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast sound says ", "Choose the microphone or line input to add.")) << p.child->output();
  ASSERT_TRUE(d.tab_to("sound-choice Monitor of Desk", 10) && d.keys("Return")) << p.child->output();
  ASSERT_TRUE(d.says("broadcast sound sources say ", "Monitor of Desk: Live")) << p.child->output();
  ASSERT_EQ(sound->run({"pactl", "unload-module", "module-null-sink"}), 0);
  ASSERT_TRUE(d.says("broadcast sound sources say ",
                     "Monitor of Desk: \u201cMonitor of Desk\u201d was taken away while live: it was unplugged, switched off or "
                     "the sound system stopped. Plug it back in, then press Try again.")) << p.child->output();
  d.keep("broadcast-sound-gone.png");
  // Still gone, and nothing else to record: Try again says so, and the row
  // keeps its place.
  ASSERT_TRUE(d.tab_to("sound-retry") && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast sound sources say ",
                     "Monitor of Desk: No microphone or line input was found on this computer. Plug one in, then press Try "
                     "again.")) << p.child->output();
  d.keep("broadcast-sound-retry.png");
  EXPECT_EQ(p.child->terminate(seconds(30)), 0);
}

}  // namespace
}  // namespace vantora::e2e
