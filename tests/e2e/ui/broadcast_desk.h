#pragma once
// The real program on a private X server, driven from the keyboard and read
// back through the lines its Broadcast page writes ("vantora: broadcast …"):
// for the Broadcast page's end-to-end tests and the long checks in bench/.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "platform/shared_memory.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/program_page.h"
#include "tests/e2e/framework/x_session.h"

namespace vantora::e2e::broadcast_desk {

namespace fs = std::filesystem;
using std::chrono::seconds;

inline std::string latest(const std::string& out, const std::string& prefix) { return latest_said(out, prefix); }

class Desk {
  static constexpr const char* FOCUS = "vantora: broadcast focus ";

 public:
  Desk(Child& program, XSession& x) : c_(program), x_(x) {}

  // Waits until the newest line with `prefix` starts with `want`.
  bool says(const std::string& prefix, const std::string& want, seconds limit = seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (latest(c_.output(), prefix).starts_with(want)) return true;
      c_.wait_for_line_after(c_.output().size(), "vantora: " + prefix, std::chrono::milliseconds(300));
    }
    ADD_FAILURE() << prefix << " stayed at \"" << latest(c_.output(), prefix) << "\", not \"" << want << "\"";
    return false;
  }

  // Waits until the newest line with `prefix` contains `want`.
  bool mentions(const std::string& prefix, const std::string& want, seconds limit = seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (latest(c_.output(), prefix).find(want) != std::string::npos) return true;
      c_.wait_for_line_after(c_.output().size(), "vantora: " + prefix, std::chrono::milliseconds(300));
    }
    ADD_FAILURE() << prefix << " stayed at \"" << latest(c_.output(), prefix) << "\", without \"" << want << "\"";
    return false;
  }

  std::string line(const std::string& prefix) const { return latest(c_.output(), prefix); }

  // Presses Tab until the page says the keyboard is on a control whose
  // focus line starts with `want` ("sound-add", "sound-choice Monitor of …").
  bool tab_to(const std::string& want, int most = 80) {
    if (latest(c_.output(), "broadcast focus ").starts_with(want)) return true;
    auto focus_lines = [&] {
      const std::string out = c_.output();
      size_t n = 0;
      for (size_t at = out.find(FOCUS); at != std::string::npos; at = out.find(FOCUS, at + 1)) ++n;
      return n;
    };
    for (int i = 0; i < most; ++i) {
      // Each move is read once its own line has come (on a busy computer it
      // can come seconds late, and the control before was taken for the one
      // the keyboard is on), and once the focus is quiet (a panel drawn anew
      // moves it on).
      const size_t lines = focus_lines();
      if (!x_.key("Tab")) return false;
      const auto deadline = std::chrono::steady_clock::now() + seconds(5);
      while (focus_lines() == lines && std::chrono::steady_clock::now() < deadline)
        c_.wait_for_line_after(c_.output().size(), FOCUS, std::chrono::milliseconds(200));
      for (size_t seen = c_.output().size(); c_.wait_for_line_after(seen, FOCUS, std::chrono::milliseconds(300));)
        seen = c_.output().size();
      if (latest(c_.output(), "broadcast focus ").starts_with(want)) return true;
    }
    ADD_FAILURE() << "the keyboard never reached " << want << "; last on \"" << latest(c_.output(), "broadcast focus ") << "\"";
    return false;
  }

  bool type(const std::string& text) { return x_.type(text); }

  bool keys(const std::string& combo, int times = 1) {
    for (int i = 0; i < times; ++i) {
      if (!x_.key(combo)) return false;
      usleep(60 * 1000);
    }
    return true;
  }

  // A picture of the desk once it has settled: the page paints a moment
  // after it reports, later still on a busy machine.
  void keep(const std::string& name) {
    fs::path dir = fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots";
    fs::create_directories(dir);
    auto desk = x_.capture_screen();
    for (int i = 0; i < 20 && desk; ++i) {
      usleep(150 * 1000);
      auto again = x_.capture_screen();
      if (!again) break;
      const bool settled = again->pixels == desk->pixels;
      desk = std::move(again);
      if (settled && i > 0) break;
    }
    if (desk) {
      EXPECT_TRUE(desk->write_png((dir / name).string())) << name;
    }
  }

 private:
  Child& c_;
  XSession& x_;
};

// The real program on `x`, its main window found and given the keyboard.
struct Program {
  std::optional<Child> child;
  std::optional<XSession> x;
  unsigned long main = 0;
  std::optional<Desk> desk;
};

// The virtual camera's frame area of this test alone, never shared with a
// program another run started, and removed however the test ends.
struct OwnFrameArea {
  const std::string name = "/vantora-e2e-camera-" + std::to_string(::getpid()) + ".Frames";
  OwnFrameArea() { platform::remove_shared_memory(name); }
  ~OwnFrameArea() { platform::remove_shared_memory(name); }
};

// The media engine's list of plug-ins in the user's own cache, named before
// a test's private keyring moves HOME: read afresh in each test's new home
// it took minutes on a busy machine, and Start streaming seemed to do nothing.
inline const std::string USER_MEDIA_REGISTRY = [] {
  const char* h = std::getenv("HOME");
  return h ? std::string(h) + "/.cache/gstreamer-1.0/registry.x86_64.bin" : std::string();
}();

inline void start(Program& p, const XDisplay& x, const fs::path& home, const OwnFrameArea* area = nullptr,
           std::map<std::string, std::string> env = {}) {
  if (area) env["VANTORA_VIRTUAL_CAMERA_AREA"] = area->name;
  if (!USER_MEDIA_REGISTRY.empty() && !env.contains("GST_REGISTRY")) env["GST_REGISTRY"] = USER_MEDIA_REGISTRY;
  auto c = start_program(std::string(VANTORA_BINARY_DIR) + "/app/main/vantora", home.string(), x.name(), env);
  ASSERT_TRUE(c) << c.error();
  p.child.emplace(std::move(*c));
  ASSERT_TRUE(p.child->wait_for_line("vantora: operator page ready", seconds(90))) << p.child->output();
  p.x = XSession::open(x.name());
  ASSERT_TRUE(p.x);
  auto main = p.x->find_window("Vantora", seconds(30));
  ASSERT_TRUE(main);
  p.main = *main;
  ASSERT_TRUE(p.x->activate(p.main, seconds(20)));
  p.desk.emplace(*p.child, *p.x);
}

// Settings as a run that ended with `clip` alone in the program leaves them,
// the media source named `label` (or with it among the sources, off air).
inline void keep_media_in_program(const fs::path& home, const std::string& label, const fs::path& clip,
                                  bool on_air = true) {
  fs::create_directories(home / "data" / "app.vantora.desktop");
  std::ofstream(home / "data" / "app.vantora.desktop" / "settings.json")
      << R"({"broadcast": {"sources": [{"id": "media-kept", "kind": "media", "label": ")" << label
      << R"(", "device": ")" << clip.string() << R"("}], "scene": {"layout": "single", "slots": [)"
      << (on_air ? R"("media-kept")" : "null") << R"(, null], "black": false}}})";
}

// A file's bytes; empty when it cannot be read.
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace vantora::e2e::broadcast_desk
