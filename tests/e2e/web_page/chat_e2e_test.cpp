// The live chat window in a real WebKitGTK window under a private X server
// with openbox: an outside page with no command channel (it can neither
// call a command nor see the program's events), whose refused navigation
// stays where it is and logs only its host; a second open re-targets the
// one window, and closing it the way its close button does tells the
// operator window once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "app/context/context.h"
#include "app/shell/log.h"
#include "app/shell/test_folder.h"
#include "app/studio/chat/chat.h"
#include "framework/gtk/gtk_backend.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/loopback_http.h"
#include "tests/e2e/framework/one_page.h"
#include "tests/e2e/web_page/waits.h"

namespace vantora::e2e {
namespace {

using namespace framework;
using namespace std::chrono_literals;

const char* MAIN_PAGE = R"HTML(<!doctype html><html><body><script>
const core = window.__VANTORA__;
core.listen("chat_closed", () => core.invoke("report", {name: "closed"}));
core.invoke("report", {name: "listening"});
</script></body></html>)HTML";

// Reports its probes once, then asks for a refused address and, for as long
// as it stays, says so four times a second: a page that navigated away says
// nothing more.
const char* CHAT_PAGE = R"HTML(<!doctype html><html><body style="background:#0a0a0a;color:#eee">
<p>Live chat</p><script>
(async () => {
  const page = "page=" + location.search.slice(1);
  const q = ["global=" + (typeof window.__VANTORA__)];
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantora;
  if (h) {
    try { await h.postMessage(JSON.stringify({key: "guess", cmd: "report", payload: {name: "chat"}})); q.push("post=answered"); }
    catch (e) { q.push("post=threw"); }
  } else { q.push("post=none"); }
  try {
    const r = await fetch("ipc://localhost/report", {method: "POST", body: "{}", headers: {"x-vantora-invoke-key": "guess"}});
    q.push("ipc=" + r.status);
  } catch (e) { q.push("ipc=blocked"); }
  await fetch("/report?probed&" + page + "&" + q.join("&"));
  location.href = "https://refused.example.org/login?token=secret";
  let n = 0;
  setInterval(() => fetch("/report?alive&" + page + "&n=" + ++n), 250);
})();
</script></body></html>)HTML";

size_t refusals() {
  size_t n = 0;
  for (const auto& l : recent_diag_lines())
    if (l.tag == "chat" && l.msg.rfind("refused a navigation to ", 0) == 0) {
      EXPECT_EQ(l.msg, "refused a navigation to refused.example.org");
      ++n;
    }
  return n;
}

// What a failed wait leaves to go on: the pages' reports and the window's
// loads, in the order they came.
std::string what_happened(const LoopbackHttp& http) {
  std::string out = "reports:";
  for (const auto& r : http.reports()) out += "\n  " + r;
  out += "\nchat window:";
  for (const auto& l : recent_diag_lines())
    if (l.tag == "chat") out += "\n  " + std::to_string(l.ts) + " " + l.msg;
  return out;
}

TEST(ChatE2E, AnOutsideWindowThatStaysPutAndTellsItsClosingOnce) {
  auto x = XDisplay::start("1920x1080x24");
  ASSERT_TRUE(x) << x.error();
  setenv("DISPLAY", x->name().c_str(), 1);
  LoopbackHttp http(std::map<std::string, std::string>{{"/chat", CHAT_PAGE}});
  auto backend = gtk::make_gtk_backend();
  ASSERT_TRUE(backend) << backend.error().message;
  const vantora::testing::TempFolder scratch("chat-e2e");
  const std::filesystem::path data = scratch.path();
  std::mutex m;
  std::map<std::string, int> reports;
  std::vector<std::string> callers;
  Builder b;
  b.app_data_dir(data.string());
  b.invoke_handler([&](Invocation&& inv) {
    std::lock_guard l(m);
    callers.push_back(inv.window_label);
    if (inv.name != "report") return false;
    ++reports[std::get<Json>(inv.payload).value("name", "")];
    inv.responder.resolve("null");
    return true;
  });
  b.setup([](AppHandle& app) -> FwResult<void> {
    WindowConfig main;
    main.label = "main";
    return app.create_window(main);
  });
  auto built = b.build(context::generate_context(std::make_shared<OnePageAssets>(MAIN_PAGE)), std::move(*backend));
  ASSERT_TRUE(built) << built.error().message;
  AppHandle& app = (*built)->handle();
  // The test's own page is plain http on loopback; everything else keeps
  // the window's own rule.
  const auto rule = [](const net::Url& u) {
    return (u.scheme == "http" && u.host == "127.0.0.1") || studio::chat_navigation_allowed(u);
  };
  auto count = [&](const std::string& name) {
    std::lock_guard l(m);
    return reports[name];
  };
  auto reported = [&](const std::string& stage, const std::string& page) {
    size_t n = 0;
    for (const auto& r : http.reports()) n += r.starts_with(stage + "&page=" + page + "&");
    return n;
  };
  std::vector<std::string> failures;
  std::optional<WindowInfo> info;
  size_t windows = 0;
  std::thread driver([&] {
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) failures.push_back(what);
      return ok;
    };
    // A loaded machine may take long to start a page's web process; each
    // wait goes on as soon as its condition holds.
    auto opens_and_stays = [&](const std::string& page, size_t refused_so_far) {
      check(studio::open_chat_window(app, data, http.url("/chat?" + page), rule).has_value(), "open " + page);
      check(eventually([&] { return reported("probed", page) == 1; }, 60s), "the " + page + " page did not report");
      check(eventually([&] { return refusals() == refused_so_far + 1; }, 30s),
            "the " + page + " page's navigation was not refused");
      // Still there after the refusal: it says so again.
      const size_t alive = reported("alive", page);
      check(eventually([&] { return reported("alive", page) > alive; }, 30s), "the " + page + " page went away");
    };
    check(eventually([&] { return count("listening") == 1; }, 60s), "the operator page did not start");
    opens_and_stays("first", 0);
    opens_and_stays("second", 1);
    info = app.window_info(studio::CHAT_LABEL);
    for (const auto& l : app.window_labels()) windows += l == studio::CHAT_LABEL;
    WindowOp close;
    close.kind = WindowOp::Close;  // what the window's close button asks
    (void)app.window_op(studio::CHAT_LABEL, close);
    check(eventually([&] { return count("closed") == 1; }, 30s), "chat_closed did not arrive");
    check(eventually([&] { return !studio::chat_is_open(app); }, 30s), "the window stayed");
    studio::chat_close(app);  // no window: nothing more
    app.exit(failures.empty() ? 0 : 1);
  });
  auto code = run_with_watchdog(**built, std::chrono::seconds(270));
  driver.join();
  // The pages' web data is removed with the folder: nothing may write there after.
  EXPECT_TRUE(end_web_helpers(std::chrono::seconds(30))) << "the web engine's helpers did not end";
  for (const auto& f : failures) ADD_FAILURE() << f << "\n" << what_happened(http);
  ASSERT_TRUE(code);
  EXPECT_EQ(count("closed"), 1);
  EXPECT_EQ(windows, 1u);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title, "Vantora \u2014 Live Chat");
  EXPECT_EQ(info->width, 420);
  EXPECT_EQ(info->height, 720);
  EXPECT_EQ(info->url, http.url("/chat?second"));
  std::vector<std::string> probes;
  for (const auto& r : http.reports())
    if (r.starts_with("probed&")) probes.push_back(r);
  ASSERT_EQ(probes.size(), 2u);
  for (const auto& p : probes) {
    EXPECT_NE(p.find("global=undefined"), std::string::npos) << p;
    EXPECT_EQ(p.find("ipc=200"), std::string::npos) << p;
    EXPECT_EQ(p.find("post=answered"), std::string::npos) << p;
  }
  for (const auto& w : callers) EXPECT_NE(w, "chat");
}

}  // namespace
}  // namespace vantora::e2e
