// Real WebKitGTK windows under a private X server: the app's own page calls
// commands through the bridge, reads custom schemes and hears events; a page
// of another origin in another window reaches nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "app/context/context.h"
#include "framework/gtk/gtk_backend.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/loopback_http.h"
#include "tests/e2e/framework/one_page.h"

namespace vantora::e2e {
namespace {

using namespace framework;

// The constructor of PageAssets fills in the two @...@ marks. Each step reports one text under its
// own name; an exception becomes "error ..." and is reported too, so a failing step does not stop
// the ones after it. The steps run in order. The tick listener is registered before "listening" is
// reported, because the host emits the event on that report, and one sent earlier would find no
// listener.
const char* APP_PAGE = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>e2e</title></head>
<body style="background: #123">
<img src="/missing.svg" onerror="window.inlineRan = 1">
<script>
const MEDIA_PATH = "@MEDIA_PATH@";
const OUTSIDE_DIR = "@OUTSIDE_DIR@";
const core = window.__VANTORA__;
const report = (name, value) => core.invoke("report", {name, value: String(value)});
async function step(name, fn) {
  try { await report(name, await fn()); } catch (e) { await report(name, "error " + e); }
}
(async () => {
  await step("ping", () => core.invoke("ping"));
  await step("set_size", () => core.invoke("plugin:window|set_size", {}));
  await step("is_maximized", () => core.invoke("plugin:window|is_maximized"));
  await step("nope", () => core.invoke("nope"));
  await step("capframe", async () => {
    const r = await fetch("capframe://localhost/cam1");
    return r.status + " " + r.headers.get("x-frame-seq") + " " + await r.text();
  });
  await step("capframe_http_form", async () => {
    const r = await fetch("http://capframe.localhost/cam2");
    return r.status + " " + r.headers.get("x-frame-seq") + " " + await r.text();
  });
  await step("later", async () => {
    const r = await fetch("capau://localhost/unit");
    return r.status + " " + (await r.arrayBuffer()).byteLength;
  });
  await step("mediastream_fetch", async () => (await fetch("mediastream://localhost/clip")).status);
  await step("asset_range", async () => {
    const r = await fetch("asset://localhost/" + encodeURIComponent(MEDIA_PATH), {headers: {Range: "bytes=10-19"}});
    return r.status + " " + await r.text();
  });
  await step("allowed_file", async () => {
    const url = (name) => "asset://localhost/" + encodeURIComponent(OUTSIDE_DIR + "/" + name);
    const before = (await fetch(url("hymn.mp3"))).status;
    await core.invoke("allow_outside");
    const r = await fetch(url("hymn.mp3"));
    return before + " " + r.status + " " + await r.text() + " " + (await fetch(url("other.mp3"))).status;
  });
  await step("head_bytes", async () => {
    const show = (b) => b.constructor.name + " " + Array.from(new Uint8Array(b)).join(",");
    return show(await core.invoke("head_bytes")) + " / " + show(await core.invoke("head_bytes", new Uint8Array(1)));
  });
  await step("raw", async () => JSON.stringify(
      await core.invoke("raw_len", new Uint8Array(3840), {headers: {"x-rate": "48000"}})));
  // A program picture's size, from an offset into its buffer: every byte
  // arrives, and by the web process's message, not a fetch of the page.
  // Pictures one after another, two on their way at a time (through the
  // page's shared area once the view has taken it): each arrives as sent.
  await step("raw_picture", async () => {
    const whole = new Uint8Array(1280 * 720 * 4 + 16);
    const picture = whole.subarray(16);
    const send = async (k) => {
      const mine = new Uint8Array(picture.length + 16).subarray(16);
      for (let i = 0; i < mine.length; i++) mine[i] = (i * 7 + (i >> 11) + k * 13) & 255;
      let sum = 0;
      for (const b of mine) sum = (sum + b) % 4294967296;
      const r = await core.invoke("raw_len", mine, {headers: {"x-rate": "30"}});
      return {r, agrees: r.sum === sum};
    };
    const answers = [];
    for (let k = 0; k < 12; k += 2) answers.push(...await Promise.all([send(k), send(k + 1)]));
    const wrong = answers.filter((a) => !a.agrees).length;
    return JSON.stringify(answers[answers.length - 1].r) + " " + (wrong ? wrong + " sums wrong" : "sum agrees");
  });
  await step("raw_unknown", () => core.invoke("nope", new Uint8Array(4)));
  await step("bytes_global", () => typeof window.__VANTORA_BYTES__);
  await step("inline_handler", () => window.inlineRan === undefined ? "blocked" : "ran");
  await core.listen("tick", (e) => report("tick", JSON.stringify(e.payload)));
  await report("listening", "yes");
})();
</script></body></html>)HTML";

// Every probe adds one item to q, whether it worked, was refused or threw, and the lot goes out as
// the query string of a single request. If the navigation went through, the timer would go with
// the page, no report would reach the server, and finish_if_complete would never end the run.
const char* OUTSIDE_PAGE = R"HTML(<!doctype html><html><body><script>
(async () => {
  const q = ["global=" + (typeof window.__VANTORA__)];
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantora;
  if (h) {
    try {
      const r = await h.postMessage(JSON.stringify({key: "guess", cmd: "report", payload: {name: "outside", value: "x"}}));
      q.push("post=" + encodeURIComponent(r));
    } catch (e) { q.push("post=threw"); }
  } else { q.push("post=none"); }
  try {
    const r = await fetch("ipc://localhost/report", {method: "POST", body: "x", headers: {"x-vantora-invoke-key": "guess"}});
    q.push("ipc=" + r.status);
  } catch (e) { q.push("ipc=blocked"); }
  // Turning this window into one of the app's pages must fail; the report
  // goes out only if this page is still here.
  // The app's page carries the invoke key: a page of another origin never
  // gets it, not even in a frame.
  try {
    const r = await fetch("vantora://localhost/index.html");
    q.push("app_page=" + r.status);
  } catch (e) { q.push("app_page=blocked"); }
  const frame = document.createElement("iframe");
  frame.src = "vantora://localhost/index.html";
  document.body.appendChild(frame);
  location.href = "vantora://localhost/index.html";
  setTimeout(() => fetch("/report?" + q.join("&") + "&nav=stayed"), 300);
})();
</script></body></html>)HTML";

// Holds the finished page in memory and serves it under a single key.
class PageAssets final : public AssetProvider {
 public:
  // The paths land inside JavaScript string literals as they are, so they must hold no quote or
  // backslash.
  PageAssets(std::string media_path, std::string outside_dir) : page_(APP_PAGE) {
    // 12 is the length of the mark with both @ signs, and 13 that of the next one. Both marks must
    // be present in the page: replace throws when find returns npos.
    page_.replace(page_.find("@MEDIA_PATH@"), 12, media_path);
    page_.replace(page_.find("@OUTSIDE_DIR@"), 13, outside_dir);
  }
  // The caller gets a copy of the page. The image /missing.svg has no entry here, and its failed
  // load is what would fire the inline onerror handler that the inline_handler step looks for.
  std::optional<Bytes> lookup_asset(std::string_view key) const override {
    if (key != "/index.html") return std::nullopt;
    return Bytes(page_.begin(), page_.end());
  }
  void iterate(const std::function<void(std::string_view, std::span<const uint8_t>)>&) const override {}
  std::vector<std::string> digests_for_page(std::string_view) const override { return {}; }

 private:
  std::string page_;
};

// Compared as a whole with the names reported so far. A step added to the page must be added here
// too, and one removed there must go here: a missing or an extra name keeps the sets unequal, and
// the run then lasts until the watchdog.
const std::set<std::string> EXPECTED = {"ping", "set_size", "is_maximized", "nope", "capframe", "capframe_http_form",
                                        "later", "mediastream_fetch", "asset_range", "allowed_file", "head_bytes", "raw",
                                        "raw_picture", "raw_unknown", "bytes_global",
                                        "inline_handler", "listening", "tick"};

// The page's steps run inside the event loop and leave their results in reports; the checks follow
// once the loop has ended. The loop ends when both windows have reported, in whichever order.
TEST(WebViewE2E, OwnPagesReachTheCoreAndOutsidePagesDoNot) {
  auto x = XDisplay::start();
  ASSERT_TRUE(x) << x.error();
  // GTK takes the display from the environment when it opens it, so this comes before the backend
  // is made.
  setenv("DISPLAY", x->name().c_str(), 1);
  // Serves the second window's page over plain http, which gives it another origin than the app's
  // own page.
  LoopbackHttp http(std::map<std::string, std::string>{{"/page", OUTSIDE_PAGE}});

  auto backend = gtk::make_gtk_backend(gtk::GtkOptions{true});
  ASSERT_TRUE(backend) << backend.error().message;
  // A media file in the app-data folder, read through the asset scheme.
  const std::string app_data = ::testing::TempDir() + "webview-e2e-" + std::to_string(getpid());
  // The process id in the folder name keeps runs at the same time apart.
  std::filesystem::create_directories(app_data);
  const std::string media = app_data + "/clip.mp4";
  {
    std::ofstream out(media, std::ios::binary);
    // The alphabet repeats, so an offset tells its letter: bytes 10 to 19 are 'a' + 10 to 'a' +
    // 19, the "klmnopqrst" that the asset_range step must return.
    for (int i = 0; i < 4096; ++i) out.put(static_cast<char>('a' + i % 26));
  }
  // Files outside it, one of them let into the asset scope at run time.
  const std::filesystem::path outside_dir =
      std::filesystem::path(VANTORA_BINARY_DIR) / "test-scratch" / ("webview-e2e-outside-" + std::to_string(getpid()));
  std::filesystem::create_directories(outside_dir);
  std::ofstream(outside_dir / "hymn.mp3") << "hymn";
  std::ofstream(outside_dir / "other.mp3") << "other";
  // canonical throws on a path that does not exist, so the file is written first. The page is
  // given the canonical folder as well, so that the file allowed here and the one it asks for are
  // spelled alike even with a symbolic link on the way.
  const std::string allowed = std::filesystem::canonical(outside_dir / "hymn.mp3").string();
  std::mutex log_mutex;
  std::vector<std::string> notes;
  std::vector<std::string> warnings;
  // The sink writes to locals of this test, under the lock because log lines may come from more
  // than one thread.
  set_log_sink([&](std::string_view, std::string message, std::string_view level) {
    std::lock_guard l(log_mutex);
    if (level == "warn") warnings.push_back(std::move(message));
    else if (level == "info") notes.push_back(std::move(message));
  });

  std::map<std::string, std::string> reports;
  std::vector<std::string> callers;
  // Null until the app is built. finish_if_complete dereferences it, so it must be set before the
  // loop delivers the first report.
  AppHandle* handle = nullptr;

  // Runs after each report from either page, since either may be the last to finish.
  auto finish_if_complete = [&] {
    std::set<std::string> got;
    for (auto& [k, _] : reports) got.insert(k);
    if (got == EXPECTED && !http.reports().empty()) handle->exit(0);
  };

  Builder b;
  b.app_data_dir(app_data);
  // Returning true means the command was taken and answered; the comma expressions answer first
  // and then yield true. False leaves the name unknown, which the page sees as "Command nope not
  // found".
  b.invoke_handler([&](Invocation&& inv) {
    // Noted before the name is looked at, so even an unknown command leaves a trace of its window.
    callers.push_back(inv.window_label);
    if (inv.name == "ping") return inv.responder.resolve("\"pong\""), true;
    if (inv.name == "raw_len") {
      const Bytes* body = inv.bytes();
      // A size of -1 marks a payload that did not arrive as raw bytes.
      Json out = {{"bytes", body ? static_cast<int>(body->size()) : -1}, {"rate", inv.headers["x-rate"]}};
      // The raw step sends exactly 3840 bytes and expects only bytes and rate in the answer; the
      // pictures, 1280 * 720 * 4 = 3686400 bytes, also get the sum and the header flag.
      if (body && body->size() > 3840) {
        uint32_t sum = 0;
        // The page adds up modulo 4294967296, the same as 32-bit wrapping. A picture stays below
        // that anyway: 3686400 * 255 is 940032000.
        for (uint8_t b : *body) sum += b;
        // Keys come out sorted by name, so sum stands last in the text although origin_header is
        // assigned after it; the raw_picture check relies on that order.
        out["sum"] = sum;
        out["origin_header"] = inv.headers.contains("origin");
      }
      return inv.responder.resolve_json(out), true;
    }
    if (inv.name == "allow_outside") {
      auto r = inv.app->allow_asset_file(allowed);
      return inv.responder.resolve(r ? "null" : "false"), true;
    }
    // The page calls this once without a body and once with raw bytes, and must get the same
    // ArrayBuffer both times. The 0 and 255 would show a reply that had been handled as text.
    if (inv.name == "head_bytes") return inv.responder.reply(Reply{true, "", Bytes{1, 2, 0, 255}}), true;
    if (inv.name == "report") {
      // std::get throws for a raw body, so report must be called with a JSON object.
      const Json& j = std::get<Json>(inv.payload);
      reports[j.value("name", "")] = j.value("value", "");
      inv.responder.resolve("null");
      // The page sends this name only after its tick listener is in place.
      if (j.value("name", "") == "listening") inv.app->emit("tick", {{"n", 5}});
      finish_if_complete();
      return true;
    }
    return false;
  });
  b.register_uri_scheme("capframe", [](const SchemeRequest& req, const std::string&, SchemeResponder r) {
    SchemeResponse resp = SchemeResponse::text(200, "frame " + req.path, "text/plain");
    resp.headers["x-frame-seq"] = "7";
    r.respond(std::move(resp));
  });
  b.register_async_uri_scheme("capau", [](const SchemeRequest&, const std::string&, SchemeResponder r) {
    // Answers from another thread after the handler has returned; the lambda holds its own copy of
    // the responder for that. The body is 100 * 1024 = 102400 bytes, the length the later step
    // reports.
    std::thread([r] { r.respond(SchemeResponse::text(200, std::string(100 * 1024, 'm'), "video/mp4")); }).detach();
  });
  std::string outside_url = http.url("/page");
  // Only the second window is given an address. Its label, chat, is what the checks on callers and
  // on the warnings look for.
  b.setup([&](AppHandle& app) -> FwResult<void> {
    WindowConfig main;
    main.label = "main";
    main.title = "e2e main";
    TRY(app.create_window(main));
    WindowConfig chat;
    chat.label = "chat";
    chat.url = outside_url;
    TRY(app.create_window(chat));
    return {};
  });
  auto built = b.build(context::generate_context(std::make_shared<PageAssets>(media, std::filesystem::canonical(outside_dir).string())), std::move(*backend));
  ASSERT_TRUE(built) << built.error().message;
  handle = &(*built)->handle();
  // The outside page may report last, so its arrival must start the check too. reports has no
  // lock, so the check is handed to the main thread instead of running in the server's callback.
  http.on_report([&](const std::string&) { handle->run_on_main(finish_if_complete); });

  auto code = run_with_watchdog(**built, std::chrono::seconds(90));

  ASSERT_TRUE(code);
  // Not fatal, so the checks below still run and show which step is missing: an absent name reads
  // as an empty string.
  EXPECT_EQ(*code, 0) << "the pages did not finish in time";
  EXPECT_EQ(reports["ping"], "pong");
  EXPECT_EQ(reports["set_size"], "error Command plugin:window|set_size not allowed by ACL");
  EXPECT_EQ(reports["is_maximized"], "false");
  EXPECT_EQ(reports["nope"], "error Command nope not found");
  EXPECT_EQ(reports["capframe"], "200 7 frame /cam1");
  EXPECT_EQ(reports["capframe_http_form"], "200 7 frame /cam2");
  EXPECT_EQ(reports["later"], "200 102400");
  // Local media may be played, never fetched.
  EXPECT_TRUE(reports["mediastream_fetch"].starts_with("error")) << reports["mediastream_fetch"];
  EXPECT_EQ(reports["asset_range"], "206 klmnopqrst");
  // In order: refused before the file is allowed, then served with its text, while its neighbour
  // in the same folder stays refused. Allowing one file must not open the folder.
  EXPECT_EQ(reports["allowed_file"], "403 200 hymn 403");
  EXPECT_EQ(reports["head_bytes"], "ArrayBuffer 1,2,0,255 / ArrayBuffer 1,2,0,255");
  EXPECT_EQ(reports["raw"], R"({"bytes":3840,"rate":"48000"})");
  // A fetch of the ipc scheme carries the page's Origin; the message does not.
  EXPECT_TRUE(reports["raw_picture"].starts_with(R"({"bytes":3686400,"origin_header":false,"rate":"30","sum":)"))
      << reports["raw_picture"];
  EXPECT_TRUE(reports["raw_picture"].ends_with(" sum agrees")) << reports["raw_picture"];
  EXPECT_EQ(reports["raw_unknown"], "error Command nope not found");
  {
    std::lock_guard l(log_mutex);
    const bool shared = std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
      return n.starts_with("window main sends large raw bodies through a shared area");
    });
    EXPECT_TRUE(shared) << "the pictures never went through a shared area";
  }
  EXPECT_EQ(reports["bytes_global"], "undefined");
  EXPECT_EQ(reports["inline_handler"], "blocked");
  EXPECT_EQ(reports["tick"], R"({"n":5})");

  auto outside = http.reports();
  ASSERT_EQ(outside.size(), 1u);
  EXPECT_NE(outside[0].find("global=undefined"), std::string::npos) << outside[0];
  // Any outcome but 200 passes, be it a blocked fetch or an error status.
  EXPECT_EQ(outside[0].find("ipc=200"), std::string::npos) << outside[0];
  EXPECT_NE(outside[0].find("nav=stayed"), std::string::npos) << outside[0];
  EXPECT_EQ(outside[0].find("app_page=200"), std::string::npos) << outside[0];
  // A command from the outside page that reached the handler would be listed here, whatever answer
  // it got.
  for (const auto& w : callers) EXPECT_NE(w, "chat");
  // The sink refers to the lock and the lists above, so it is taken out before they go out of
  // scope.
  set_log_sink(nullptr);
  std::lock_guard l(log_mutex);
  const bool refused_page = std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
    return w == "refused an app page to a page of another origin in window chat";
  });
  EXPECT_TRUE(refused_page) << "the page of another origin was given the app's page";
  std::filesystem::remove_all(app_data);
  std::filesystem::remove_all(outside_dir);
}

}  // namespace
}  // namespace vantora::e2e
