#pragma once
// For end-to-end tests of real windows: an app whose assets are one page,
// and a run of its loop that gives up after a time limit.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/context/context.h"
#include "framework/app.h"
#include "framework/assets.h"

namespace vantora::e2e {

// Serves `page` as "/index.html" and, where the page loads files of its own
// (an audio worklet), `files` by their paths ("/assets/x.js"); nothing else.
class OnePageAssets final : public framework::AssetProvider {
 public:
  explicit OnePageAssets(std::string page, std::map<std::string, std::string, std::less<>> files = {})
      : page_(std::move(page)), files_(std::move(files)) {}
  std::optional<framework::Bytes> lookup_asset(std::string_view key) const override {
    if (key == "/index.html") return framework::Bytes(page_.begin(), page_.end());
    auto it = files_.find(key);
    if (it == files_.end()) return std::nullopt;
    return framework::Bytes(it->second.begin(), it->second.end());
  }
  void iterate(const std::function<void(std::string_view, std::span<const uint8_t>)>&) const override {}
  std::vector<std::string> digests_for_page(std::string_view) const override { return {}; }

 private:
  std::string page_;
  std::map<std::string, std::string, std::less<>> files_;
};

// What the operator's page tells the test through the command "report"
// {name}: how often each name came.
class OperatorReports {
 public:
  // The invoke handler that takes the reports (of "main" only).
  framework::InvokeHandler handler() {
    return [this](framework::Invocation&& inv) {
      if (inv.name != "report") return false;
      const framework::Json& j = std::get<framework::Json>(inv.payload);
      inv.responder.resolve("null");
      std::lock_guard<std::mutex> l(m_);
      if (inv.window_label == "main") ++heard_[j.value("name", "")];
      cv_.notify_all();
      return true;
    };
  }
  // Until `name` has come `count` times (at most 30 s).
  bool wait(const std::string& name, int count) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, std::chrono::seconds(30), [&] { return heard_[name] >= count; });
  }
  int count(const std::string& name) {
    std::lock_guard<std::mutex> l(m_);
    return heard_[name];
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, int> heard_;
};

// The operator's window "main" at (100, 100), as the set-up hook of a test
// application opens it.
inline framework::FwResult<void> open_operator_window(framework::AppHandle& app) {
  framework::WindowConfig main;
  main.label = "main";
  main.title = "operator";
  main.x = 100;
  main.y = 100;
  return app.create_window(main);
}

// The program's context serving `page`, its set-up opening the operator's
// window, its one command the page's reports (link vantora_context).
inline framework::FwResult<std::unique_ptr<framework::App>> build_operator_app(
    OperatorReports& reports, std::string page, std::unique_ptr<framework::Backend> backend) {
  framework::Builder b;
  b.invoke_handler(reports.handler());
  b.setup(open_operator_window);
  return b.build(context::generate_context(std::make_shared<OnePageAssets>(std::move(page))), std::move(backend));
}

// An operator's page that reports "listening" once it listens, then each of
// `events` by its name as it hears it.
inline std::string reporting_page(const std::vector<std::string>& events) {
  std::string page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>e2e</title></head><body style="background:#000">
<script>
const core = window.__VANTORA__;
(async () => {
)HTML";
  for (const auto& e : events)
    page += "  await core.listen(\"" + e + "\", () => core.invoke(\"report\", {name: \"" + e + "\"}));\n";
  page += R"HTML(  await core.invoke("report", {name: "listening"});
})();
</script></body></html>)HTML";
  return page;
}

// Polls the window system until the window `label` shows what is asked; a
// real X server and window manager answer in their own time.
inline bool wait_for_window(framework::AppHandle& app, const std::string& label,
                            const std::function<bool(const framework::WindowInfo&)>& ok,
                            std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto info = app.window_info(label); info && ok(*info)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Runs the app's loop; when it has not ended within `limit`, asks it to exit
// with code 1, so a page that never finishes fails the test instead of
// hanging it.
inline framework::FwResult<int> run_with_watchdog(framework::App& app, std::chrono::seconds limit) {
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> l(m);
    if (!cv.wait_for(l, limit, [&] { return ended; })) app.handle().exit(1);
  });
  auto code = app.run({});
  {
    std::lock_guard<std::mutex> l(m);
    ended = true;
  }
  cv.notify_all();
  watchdog.join();
  return code;
}

}  // namespace vantora::e2e
