// A real WebKitGTK window under a private X server, playing sound through an
// audio worklet to a sound server of its own: no thread of its web process
// stays at a real-time priority. (A real-time worklet thread spinning for a
// lock held by an ordinary thread stopped the page for a second at a time.)
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/context/context.h"
#include "framework/gtk/gtk_backend.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/one_page.h"
#include "tests/e2e/framework/sound_server.h"
#include "tests/e2e/framework/x_session.h"

namespace vantora::e2e {
namespace {

using namespace framework;
namespace fs = std::filesystem;

// The sound starts at a key, as the program's does (a page's sound waits
// for the person at it).
const char* PAGE = R"HTML(<!doctype html><html><body><script>
const within = (p, ms) => Promise.race([p, new Promise((_, no) => setTimeout(() => no("no answer in " + ms + " ms"), ms))]);
let started = false;
document.addEventListener("keydown", async () => {
  if (started) return;
  started = true;
  let step = "start";
  let value;
  try {
    const ctx = new AudioContext({sampleRate: 48000});
    step = "worklet";
    await within(ctx.audioWorklet.addModule("/assets/tone.worklet.js"), 10000);
    const node = new AudioWorkletNode(ctx, "tone", {outputChannelCount: [2]});
    const first = new Promise((r) => { node.port.onmessage = () => r(); });
    node.connect(ctx.destination);
    step = "resume";
    await within(ctx.resume(), 10000);
    step = "first render (" + ctx.state + ")";
    await within(first, 10000);
    value = "playing";
  } catch (e) { value = "failed at " + step + ": " + e; }
  await window.__VANTORA__.invoke("report", {value});
});
window.__VANTORA__.invoke("report", {value: "ready"});
</script></body></html>)HTML";

const char* WORKLET = R"JS(
class Tone extends AudioWorkletProcessor {
  constructor() { super(); this.n = 0; }
  process(_inputs, outputs) {
    const out = outputs[0];
    for (let i = 0; i < out[0].length; i++, this.n++) out[0][i] = out[1][i] = 0.1 * Math.sin(this.n / 20);
    if (this.n === out[0].length) this.port.postMessage("first");
    return true;
  }
}
registerProcessor("tone", Tone);
)JS";

std::vector<int> numbers_in(const fs::path& dir) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (!n.empty() && n.find_first_not_of("0123456789") == std::string::npos) out.push_back(std::stoi(n));
  }
  return out;
}

std::string text_of(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s;
}

// The web processes this test started (its children named so).
std::vector<int> web_processes() {
  std::vector<int> out;
  for (int pid : numbers_in("/proc")) {
    const std::string stat = text_of("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || text_of("/proc/" + std::to_string(pid) + "/comm").rfind("WebKitWebProces", 0) != 0)
      continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    if (parent == getpid()) out.push_back(pid);
  }
  return out;
}

struct Look {
  bool worklet = false;     // a thread of the audio worklet is there
  std::string raised;       // the threads at a real-time policy, named
};

Look look() {
  Look l;
  for (int pid : web_processes()) {
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (int tid : numbers_in(tasks)) {
      const std::string name = text_of(tasks / std::to_string(tid) / "comm");
      if (name.find("AudioWorklet") != std::string::npos) l.worklet = true;
      const int policy = sched_getscheduler(tid);
      if (policy >= 0 && ((policy & ~SCHED_RESET_ON_FORK) == SCHED_RR || (policy & ~SCHED_RESET_ON_FORK) == SCHED_FIFO))
        l.raised += " " + name + " (" + std::to_string(tid) + ")";
    }
  }
  return l;
}

TEST(ThreadPriorityE2E, APagePlayingSoundKeepsItsThreadsOrdinary) {
  const fs::path home = fs::path(::testing::TempDir()) / ("thread-priority-e2e-" + std::to_string(getpid()));
  fs::create_directories(home);
  auto sound = SoundServer::start(home / "sound", {"module-null-sink sink_name=room rate=48000"});
  ASSERT_TRUE(sound) << sound.error();
  for (const auto& [k, v] : sound->env()) setenv(k.c_str(), v.c_str(), 1);
  auto x = XDisplay::start();
  ASSERT_TRUE(x) << x.error();
  setenv("DISPLAY", x->name().c_str(), 1);
  auto backend = gtk::make_gtk_backend(gtk::GtkOptions{});
  ASSERT_TRUE(backend) << backend.error().message;

  std::mutex m;
  std::condition_variable cv;
  std::string report;
  std::string verdict = "the page did not start its sound";
  std::atomic<bool> stop{false};
  std::thread helper;
  AppHandle* handle = nullptr;
  // Once the page is there: a key in its window starts the sound, then the
  // web process's threads are looked at. WebKit raises the worklet's thread
  // soon after it starts, and may again when the page is shown again: the
  // threads must be found ordinary in a row of looks, not just once.
  auto run = [&] {
    auto xs = XSession::open(x->name());
    auto window = xs ? xs->find_window("operator", std::chrono::seconds(30)) : std::nullopt;
    if (!window || !xs->activate(*window, std::chrono::seconds(20))) {
      verdict = "the page's window never got the keyboard";
    } else {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      std::unique_lock<std::mutex> l(m);
      while (report == "ready" && !stop && std::chrono::steady_clock::now() < deadline) {
        l.unlock();
        xs->key("space");
        l.lock();
        cv.wait_for(l, std::chrono::milliseconds(500), [&] { return report != "ready" || stop; });
      }
      if (report == "playing") {
        l.unlock();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int clean = 0;
        Look last;
        while (!stop && std::chrono::steady_clock::now() < until && clean < 20) {
          last = look();
          clean = last.worklet && last.raised.empty() ? clean + 1 : 0;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        verdict = clean >= 20 ? "" : !last.worklet ? "no thread of the audio worklet was found" : "raised:" + last.raised;
      }
    }
    handle->run_on_main([&] { handle->exit(0); });
  };
  Builder b;
  b.app_data_dir((home / "data").string());
  b.invoke_handler([&](Invocation&& inv) {
    if (inv.name != "report") return false;
    {
      std::lock_guard<std::mutex> l(m);
      report = std::get<Json>(inv.payload).value("value", "");
    }
    cv.notify_all();
    inv.responder.resolve("null");
    if (!helper.joinable()) helper = std::thread(run);
    return true;
  });
  b.setup(open_operator_window);
  auto built = b.build(context::generate_context(std::make_shared<OnePageAssets>(
                           PAGE, std::map<std::string, std::string, std::less<>>{{"/assets/tone.worklet.js", WORKLET}})),
                       std::move(*backend));
  ASSERT_TRUE(built) << built.error().message;
  handle = &(*built)->handle();

  auto code = run_with_watchdog(**built, std::chrono::seconds(90));
  {
    std::lock_guard<std::mutex> l(m);
    stop = true;
  }
  cv.notify_all();
  if (helper.joinable()) helper.join();
  ASSERT_TRUE(code);
  EXPECT_EQ(report, "playing");
  EXPECT_EQ(*code, 0) << "the page did not finish in time";
  EXPECT_EQ(verdict, "");
  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace
}  // namespace vantora::e2e
