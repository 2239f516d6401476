// The framework's behaviour end to end, with no display: every call goes
// through the same checks a web view's call goes through.
#include "framework/headless/headless.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "framework/bridge.h"
#include "framework/plugins.h"

namespace vantora::framework::headless {
namespace {

// Holds a single page with one inline script, enough to see the nonce and the bridge put into it.
// Other keys are not found, and the one digest is a marker the policy test looks for.
class MapAssets : public AssetProvider {
 public:
  std::optional<Bytes> lookup_asset(std::string_view key) const override {
    if (key == "/index.html") {
      std::string s = "<html><head><title>x</title></head><body><script>go()</script></body></html>";
      return Bytes(s.begin(), s.end());
    }
    return std::nullopt;
  }
  void iterate(const std::function<void(std::string_view, std::span<const uint8_t>)>&) const override {}
  std::vector<std::string> digests_for_page(std::string_view) const override { return {"'sha256-D='"}; }
};

// The access table names only "main" and "page-bar-*", so windows such as "chat" and "docs-local"
// are outside it.
Context test_context() {
  Context c;
  c.config.product_name = "Vantora";
  c.config.version = "2.2.1";
  c.config.identifier = "test.app";
  c.config.security.csp = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";
  c.config.security.asset_scope_allow = {"$APPDATA/**"};
  c.assets = std::make_shared<MapAssets>();
  // plugin:log is granted though the fixture registers no such plugin, while
  // plugin:process|restart is left out though its plugin is registered. The access test needs both
  // cases.
  for (const char* op : {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
                         "plugin:window|is_maximized", "plugin:window|title", "plugin:log|log",
                         "plugin:process|exit"}) {
    CommandGrant g;
    for (const char* w : {"main", "page-bar-*"}) g.windows.push_back(*LabelPattern::compile(w));
    c.access.allowed[op].push_back(g);
  }
  return c;
}

// Kept as the app's managed state, so a test can tell whether a call got as far as the program's
// handler.
struct Counter {
  int calls = 0;
};

// Builds an app on a HeadlessBackend with a set of small commands and schemes, each showing one
// way of answering. SetUp only builds; a test calls start_with_windows itself, so it can build
// again with extra settings first.
class HeadlessApp : public ::testing::Test {
 protected:
  void SetUp() override { build(); }
  // The app ends before its folder goes, so nothing writes into it after.
  void TearDown() override {
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(app_data, ec);
  }

  void build(std::function<void(Builder&)> extra = {}) {
    auto backend = std::make_unique<HeadlessBackend>();
    // The backend moves into the app below, so this borrowed pointer is good only while that app
    // lives. A second build sets it anew.
    hb = backend.get();
    Builder b;
    b.invoke_key("test-key");
    b.manage(Counter{});
    b.app_data_dir(app_data);
    b.restart_spawner([this](const std::vector<std::string>&) { log.push_back("spawned"); });
    b.invoke_handler([this](Invocation&& inv) {
      // Counted before the name is looked at, so unknown commands count as well.
      ++inv.app->state<Counter>()->calls;
      // The comma drops what resolve returns and answers true, which tells the framework that the
      // name was known.
      if (inv.name == "ping") return inv.responder.resolve("\"pong\""), true;
      if (inv.name == "raw_len") {
        const Bytes* body = inv.bytes();
        // -1 stands for a call that came without a raw body, to tell it from an empty one.
        Json out = {{"bytes", body ? static_cast<int>(body->size()) : -1},
                    {"rate", inv.headers.count("x-rate") ? inv.headers["x-rate"] : ""}};
        return inv.responder.resolve_json(out), true;
      }
      if (inv.name == "later") {
        // The copy of the responder keeps the call open after the handler has returned, and the
        // answer comes from another thread.
        std::thread([r = inv.responder] { r.resolve("42"); }).detach();
        return true;
      }
      if (inv.name == "head_bytes") return inv.responder.reply(Reply{true, "", Bytes{1, 2, 0, 255}}), true;
      // Says the command was handled but keeps no responder, so the last one goes away unanswered
      // and has to answer for itself.
      if (inv.name == "forgets") return true;  // drops its responder
      if (inv.name == "explodes") throw std::runtime_error("boom");
      // False means the name is not one of the program's, which the page sees as "not found".
      return false;
    });
    b.register_uri_scheme("capframe", [](const SchemeRequest& req, const std::string& view,
                                         SchemeResponder r) {
      // The body repeats the path and the window, so a test can check what the handler was given.
      SchemeResponse resp = SchemeResponse::text(200, req.path + " for " + view, "image/jpeg");
      resp.headers["x-frame-seq"] = "7";
      r.respond(std::move(resp));
    });
    b.register_uri_scheme("silent", [](const SchemeRequest&, const std::string&, SchemeResponder) {});
    b.register_async_uri_scheme("mediastream", [](const SchemeRequest& req, const std::string&,
                                                  SchemeResponder r) {
      // The size depends on the path: "/file" has 5 characters, so the body is 102400 + 5 bytes.
      std::thread([r, n = req.path.size()] {
        r.respond(SchemeResponse::text(206, std::string(100 * 1024 + n, 'm'), "video/mp4"));
      }).detach();
    });
    b.plugin(std::make_unique<ProcessPlugin>());
    // Runs last, just before the build, so a test can add hooks to the usual setup.
    if (extra) extra(b);
    auto built = b.build(test_context(), std::move(backend));
    ASSERT_TRUE(built) << built.error().message;
    app = std::move(*built);
  }

  void start_with_windows() {
    auto started = app->start([this](AppHandle&, const RunEvent& e) {
      if (e.kind == RunEventKind::ExitRequested) {
        // -1 in the log means that the request came without an exit code.
        log.push_back("exit-requested " + std::to_string(e.code.value_or(-1)) +
                      (e.restart ? " restart" : ""));
        if (hold_exit) e.prevent_exit();
      }
      if (e.kind == RunEventKind::Exit) log.push_back("exit");
    });
    ASSERT_TRUE(started);
    // Three kinds of window: "main" is a listed local one, "chat" shows another origin, and the
    // bar matches the table only through its pattern.
    WindowConfig main;
    main.label = "main";
    ASSERT_TRUE(app->handle().create_window(main));
    WindowConfig chat;
    chat.label = "chat";
    chat.url = "https://chat.example.org/live";
    ASSERT_TRUE(app->handle().create_window(chat));
    WindowConfig bar;
    bar.label = "page-bar-web-page-3";
    bar.url = "/bar";
    ASSERT_TRUE(app->handle().create_window(bar));
    // Page loads are only queued when a window is created; this runs them, so each test starts
    // with pages that have loaded.
    hb->pump();
  }

  std::string reply_text(const Reply& r) { return (r.ok ? "ok " : "err ") + r.json; }

  HeadlessBackend* hb = nullptr;
  std::unique_ptr<App> app;
  std::vector<std::string> log;
  bool hold_exit = false;
  // A folder of its own: the build folder (and the files a test puts
  // outside the data folder) may lie under the system's temporary folder.
  std::string app_data = [] {
    // The process id keeps test processes that run at the same time out of each other's folder.
    const std::string d = ::testing::TempDir() + "headless-app-data-" + std::to_string(::getpid());
    std::filesystem::create_directories(d);
    return d;
  }();
};

TEST_F(HeadlessApp, OwnCommandsAnswerAndUnknownNamesAreNotFound) {
  start_with_windows();
  EXPECT_EQ(reply_text(hb->call("main", "ping")), "ok \"pong\"");
  // Names have to match exactly: another case, a space or newline at an end, one letter less or
  // more, and the empty name all fail, and the answer repeats the name unchanged.
  for (std::string name : {"Ping", " ping", "ping\n", "pin", "pingg", ""}) {
    EXPECT_EQ(reply_text(hb->call("main", name)), "err " + Json("Command " + name + " not found").dump());
  }
  EXPECT_EQ(reply_text(hb->call("main", "later")), "ok 42");
  EXPECT_EQ(reply_text(hb->call("main", "forgets")),
            "err \"command forgets ended without an answer\"");
  EXPECT_EQ(reply_text(hb->call("main", "explodes")), "err \"command explodes panicked\"");
  // A program command from a local page runs in a window the table does not list.
  WindowConfig notes;
  notes.label = "docs-local";
  ASSERT_TRUE(app->handle().create_window(notes));
  EXPECT_EQ(reply_text(hb->call("docs-local", "ping")), "ok \"pong\"");
}

TEST_F(HeadlessApp, BuiltInOperationsFollowTheAccessTable) {
  start_with_windows();
  EXPECT_EQ(reply_text(hb->call("main", "plugin:window|is_maximized")), "ok false");
  EXPECT_EQ(reply_text(hb->call("page-bar-web-page-3", "plugin:window|title")), "ok \"\"");
  // An operation missing from the table, an unknown plugin and an ungranted operation of a
  // registered plugin all get the same answer, so a page cannot tell which plugins exist.
  for (const char* name : {"plugin:window|set_size", "plugin:nosuch|op", "plugin:process|restart"}) {
    EXPECT_EQ(reply_text(hb->call("main", name)),
              "err " + Json(std::string("Command ") + name + " not allowed by ACL").dump());
  }
  // Granted, but no such plugin is registered.
  EXPECT_EQ(reply_text(hb->call("main", "plugin:log|log")), "err \"plugin log not found\"");
}

TEST_F(HeadlessApp, PagesOfOtherOriginsReachNothing) {
  start_with_windows();
  // Compared at the end: an error reply alone would not show that the handler stayed untouched.
  int before = app->handle().state<Counter>()->calls;
  // The outside page was never given the key.
  EXPECT_EQ(reply_text(hb->call("chat", "ping")), "err \"invalid invoke key\"");
  EXPECT_EQ(reply_text(hb->call("chat", "plugin:event|listen", {{"event", "x"}, {"handler", 1}})),
            "err \"invalid invoke key\"");
  // Even holding a stolen key, it is not one of the app's pages.
  EXPECT_EQ(reply_text(hb->send_raw("chat", R"({"key":"test-key","cmd":"ping"})")),
            "err \"Command ping not allowed by ACL\"");
  EXPECT_EQ(hb->request("chat", "capframe://localhost/cam").status, 403);
  EXPECT_EQ(app->handle().state<Counter>()->calls, before);
}

TEST_F(HeadlessApp, MalformedMessagesNeverReachACommand) {
  start_with_windows();
  // In turn: no text, JSON that is not an object, a missing key, a missing command, headers of the
  // wrong type, and text cut off in the middle.
  for (const char* msg : {"", "null", "[]", R"({"cmd":"ping"})", R"({"key":"test-key"})",
                          R"({"key":"test-key","cmd":"ping","headers":[1]})", "{\"key\":"}) {
    Reply r = hb->send_raw("main", msg);
    EXPECT_FALSE(r.ok) << msg;
    EXPECT_TRUE(Json::parse(r.json).get<std::string>().starts_with("invalid IPC message")) << msg;
  }
  // start_with_windows makes no command call, so the count has to be exactly zero.
  EXPECT_EQ(app->handle().state<Counter>()->calls, 0);
}

TEST_F(HeadlessApp, EventTextIsWrittenAsAnswersAre) {
  start_with_windows();
  // Without a listener the events would not reach the page's inbox, and the cases below would find
  // nothing.
  ASSERT_TRUE(hb->call("main", "plugin:event|listen", {{"event", "shown"}, {"handler", 1}}).ok);
  // Compares text rather than parsed JSON, since key order, escapes and the form of numbers are
  // lost once the text is parsed.
  struct Case {
    std::function<void()> emit;
    std::string text;  // what the page receives
  };
  const Case cases[] = {
      // A record's text keeps its declared key order.
      {[&] { app->handle().emit_json("shown", R"({"to":"WEB","show":null})"); },
       R"({"event":"shown","payload":{"to":"WEB","show":null}})"},
      // A free value: keys in byte order, UTF-8 unescaped, floats with ".0".
      {[&] { app->handle().emit("shown", Json{{"b", 2.0}, {"a", "\u00c9sa\u00efe \u2014 3:16"}}); },
       "{\"event\":\"shown\",\"payload\":{\"a\":\"\u00c9sa\u00efe \u2014 3:16\",\"b\":2.0}}"},
      {[&] { app->handle().emit("shown", 1e21); }, R"({"event":"shown","payload":1e21})"},
      {[&] { app->handle().emit("shown", "tab\t\x01/"); }, R"({"event":"shown","payload":"tab\t\u0001/"})"},
      // A page's own emit is written by the same rules.
      {[&] {
         ASSERT_TRUE(hb->call("main", "plugin:event|emit", {{"event", "shown"}, {"payload", {{"x", 0.5}, {"\u00fc", 1}}}}).ok);
       },
       "{\"event\":\"shown\",\"payload\":{\"x\":0.5,\"\u00fc\":1}}"},
  };
  for (const auto& c : cases) {
    c.emit();
    hb->pump();
    // Taking the events empties the inbox, so each case sees its own event alone.
    auto got = hb->take_events("main");
    ASSERT_EQ(got.size(), 1u) << c.text;
    EXPECT_EQ(got[0].text, c.text);
    EXPECT_EQ(hb->emitted_log().back().text, c.text);
  }
}

TEST_F(HeadlessApp, EventsReachOnlyListeningLocalPages) {
  start_with_windows();
  ASSERT_TRUE(hb->call("main", "plugin:event|listen", {{"event", "verse_shown"}, {"handler", 3}}).ok);
  app->handle().emit("verse_shown", {{"ref", "John 3:16"}});
  app->handle().emit("other", 1);
  // An emit from another thread has to arrive as well. The join makes sure it has been sent before
  // the pump, so the count below is certain.
  std::thread([h = &app->handle()] { h->emit("verse_shown", 2); }).join();
  hb->pump();
  auto got = hb->take_events("main");
  // Two and not three: "other" has no listener in this page, though the emit log holds it.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message.dump(), R"({"event":"verse_shown","payload":{"ref":"John 3:16"}})");
  EXPECT_EQ(got[1].message["payload"], 2);
  EXPECT_TRUE(hb->take_events("chat").empty());
  EXPECT_EQ(hb->emitted_log().size(), 3u);  // the driver sees every emit

  // The event is addressed to the bar, so "main" gets nothing even though it listens for that
  // name.
  app->handle().emit_to("page-bar-web-page-3", "verse_shown", 5);
  EXPECT_TRUE(hb->take_events("main").empty());
  // A reload forgets the page's listeners.
  WindowOp nav;
  nav.kind = WindowOp::Navigate;
  nav.text = "index.html";
  ASSERT_TRUE(app->handle().window_op("main", nav));
  // Navigate only queues the load, so it has to run before the next emit can show that the
  // listener is gone.
  hb->pump();
  app->handle().emit("verse_shown", 3);
  EXPECT_TRUE(hb->take_events("main").empty());
}

// A script driver runs for a whole service and prints each event as it
// comes: with no history kept, it still sees every event and holds none.
TEST_F(HeadlessApp, ADriverKeepingNoHistorySeesEveryEventAndHoldsNone) {
  start_with_windows();
  hb->keep_history(false);
  size_t seen = 0;
  // The comparison adds 1 for a matching event and 0 for others, so unrelated events do not
  // disturb the count.
  hb->set_emit_observer([&](const DeliveredEvent& e) { seen += e.message["event"] == "transcript_update"; });
  ASSERT_TRUE(hb->call("main", "plugin:event|listen", {{"event", "transcript_update"}, {"handler", 3}}).ok);
  // Many events, so that a history kept by mistake would show in the checks for empty logs below.
  for (int i = 0; i < 2000; ++i) app->handle().emit("transcript_update", {{"text", "and so we turn to John"}, {"n", i}});
  ASSERT_TRUE(app->handle().evaluate_script("main", "go()"));
  hb->pump();
  EXPECT_EQ(seen, 2000u);
  EXPECT_TRUE(hb->emitted_log().empty());
  EXPECT_TRUE(hb->take_events("main").empty());
  EXPECT_TRUE(hb->scripts_run("main").empty());
}

TEST_F(HeadlessApp, SchemesAnswerAtOnceOrLaterWithHeaders) {
  start_with_windows();
  auto r = hb->request("main", "capframe://localhost/cam1?x=1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.mime, "image/jpeg");
  EXPECT_EQ(r.headers["x-frame-seq"], "7");
  EXPECT_EQ(r.headers["access-control-allow-origin"], "vantora://localhost");
  // The query is not part of the path: "/cam1?x=1" reaches the handler as "/cam1".
  EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "/cam1 for main");
  // The second form of address, with the scheme as part of the host name, reaches the same
  // handler.
  EXPECT_EQ(hb->request("main", "http://capframe.localhost/cam2").status, 200);
  auto m = hb->request("main", "mediastream://localhost/file");
  EXPECT_EQ(m.status, 206);
  EXPECT_EQ(m.body.size(), 100u * 1024 + 5);
  // A handler that drops its responder gives 500 at once instead of running into the timeout; a
  // scheme nobody registered gives 404.
  EXPECT_EQ(hb->request("main", "silent://localhost/").status, 500);
  EXPECT_EQ(hb->request("main", "nosuch://localhost/").status, 404);
}

TEST_F(HeadlessApp, AppPagesCarryTheBridgeAndThePolicy) {
  start_with_windows();
  auto page = hb->request("main", "vantora://localhost/display");
  ASSERT_EQ(page.status, 200);
  std::string html(page.body.begin(), page.body.end());
  std::string policy = page.headers["content-security-policy"];
  auto at = policy.find("'nonce-");
  ASSERT_NE(at, std::string::npos) << policy;
  // "'nonce-" is 7 characters long, so the value starts at at + 7 and ends before the next quote.
  // With at = 0 and "'nonce-abc'", that quote is at 10 and the length is 10 - 0 - 7 = 3.
  std::string nonce = policy.substr(at + 7, policy.find('\'', at + 7) - at - 7);
  // The page's digest and the nonce both have to be in script-src, and the same nonce on the
  // inline script, or a browser would not run it.
  EXPECT_NE(policy.find("script-src 'self' 'sha256-D=' 'nonce-" + nonce + "'"), std::string::npos);
  EXPECT_NE(html.find("<script nonce=\"" + nonce + "\">go()</script>"), std::string::npos);
  EXPECT_NE(html.find("\"test-key\""), std::string::npos);
  // Every page load gets a fresh nonce.
  auto again = hb->request("main", "vantora://localhost/");
  EXPECT_NE(again.headers["content-security-policy"], policy);
}

TEST_F(HeadlessApp, RawBodiesTravelWithTheirHeaders) {
  start_with_windows();
  // The names are in mixed case on purpose: they have to be found whatever their case.
  Headers h = {{"X-Vantora-Invoke-Key", "test-key"}, {"x-rate", "48000"},
               {"Origin", "vantora://localhost"}};
  auto r = hb->request("main", "ipc://localhost/raw_len", "POST", h, Bytes(3840, 1));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(std::string(r.body.begin(), r.body.end()), R"({"bytes":3840,"rate":"48000"})");
  EXPECT_EQ(r.headers["access-control-allow-origin"], "vantora://localhost");
  // A browser's preflight request carries no key, so OPTIONS has to be answered without one.
  EXPECT_EQ(hb->request("main", "ipc://localhost/raw_len", "OPTIONS").status, 204);
  // The driver's own raw call carries the page's key itself.
  auto own = hb->call_raw("main", "raw_len", Bytes(5, 1), {{"x-rate", "8000"}});
  EXPECT_EQ(std::string(own.body.begin(), own.body.end()), R"({"bytes":5,"rate":"8000"})");
  h["x-vantora-invoke-key"] = "wrong";
  // Names are lowered on the way, so with both spellings left in, the order of the map would
  // decide whether the right or the wrong key counts.
  h.erase("X-Vantora-Invoke-Key");
  EXPECT_EQ(hb->request("main", "ipc://localhost/raw_len", "POST", h, Bytes(4)).status, 403);
  // The key is right here, so the answer is about the command: 400 with the error as a JSON
  // string, not 403.
  auto nf = hb->request("main", "ipc://localhost/nope", "POST",
                        {{"x-vantora-invoke-key", "test-key"}}, Bytes(1));
  EXPECT_EQ(nf.status, 400);
  EXPECT_EQ(std::string(nf.body.begin(), nf.body.end()), "\"Command nope not found\"");
}

TEST_F(HeadlessApp, AssetSchemeServesOnlyBelowTheAppDataFolder) {
  start_with_windows();
  std::string inside = app_data + "/asset-test.txt";
  FILE* f = fopen(inside.c_str(), "w");
  fputs("hello", f);
  fclose(f);
  // The whole file path travels as one encoded part of the address.
  auto ok = hb->request("main", "asset://localhost/" + percent_encode_component(inside));
  EXPECT_EQ(ok.status, 200);
  Bytes body = response_body_bytes(ok);
  EXPECT_EQ(std::string(body.begin(), body.end()), "hello");
  EXPECT_EQ(hb->request("main", "asset://localhost/" + percent_encode_component("/etc/hostname")).status, 403);
  // The text of this path begins with the allowed folder but climbs out of it: below
  // /tmp/headless-app-data-7 it comes to /etc/passwd. A check of the prefix alone would let it
  // pass.
  EXPECT_EQ(hb->request("main", "asset://localhost/" +
                                    percent_encode_component(app_data + "/../../etc/passwd")).status,
            403);
}

TEST_F(HeadlessApp, RawByteAnswersReachThePageAsBytes) {
  start_with_windows();
  auto over_bridge = hb->call("main", "head_bytes");
  ASSERT_TRUE(over_bridge.ok);
  // The zero and the 255 show that the answer is not handled as text, which would end at the zero
  // or fail as UTF-8.
  EXPECT_EQ(over_bridge.bytes, (Bytes{1, 2, 0, 255}));
  // The bridge carries text only, so the four bytes go as base64: 1, 2, 0 become "AQIA" and 255
  // becomes "/w==". The ipc scheme below sends them as they are.
  EXPECT_EQ(bridge_reply_text(over_bridge), R"({"ok":true,"bytes":"AQIA/w=="})");
  auto over_ipc = hb->request("main", "ipc://localhost/head_bytes", "POST",
                              {{"x-vantora-invoke-key", "test-key"}}, Bytes(1));
  EXPECT_EQ(over_ipc.status, 200);
  EXPECT_EQ(over_ipc.mime, "application/octet-stream");
  EXPECT_EQ(response_body_bytes(over_ipc), (Bytes{1, 2, 0, 255}));
}

TEST_F(HeadlessApp, FilesAllowedAtRunTimeAreServedByTheirResolvedPath) {
  namespace fs = std::filesystem;
  start_with_windows();
  // Outside the app data folder (the system's temporary folder).
  const fs::path dir = fs::path(VANTORA_BINARY_DIR) / "test-scratch" / ("asset-scope-" + std::to_string(::getpid()));
  // Clears what a run that stopped early may have left, since a failed ASSERT skips the cleanup at
  // the end.
  fs::remove_all(dir);
  fs::create_directories(dir / "media");
  auto put = [](const fs::path& p, const char* text) {
    FILE* f = fopen(p.c_str(), "w");
    fputs(text, f);
    fclose(f);
  };
  put(dir / "media" / "hymn.mp3", "hymn");
  put(dir / "media" / "other.mp3", "other");
  fs::create_symlink(dir / "media" / "hymn.mp3", dir / "link.mp3");
  auto url = [](const fs::path& p) { return "asset://localhost/" + percent_encode_component(p.string()); };
  // Resolved first, so that a link somewhere above the build folder does not make the allowed name
  // differ from the one served.
  const fs::path hymn = fs::canonical(dir / "media" / "hymn.mp3");

  // Refused before it is allowed, which shows that the 200 further down comes from
  // allow_asset_file alone.
  EXPECT_EQ(hb->request("main", url(hymn)).status, 403);
  ASSERT_TRUE(app->handle().allow_asset_file(hymn.string()));
  EXPECT_TRUE(app->handle().asset_scope_allows(hymn.string()));
  auto ok = hb->request("main", url(hymn));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(response_body_bytes(ok), (Bytes{'h', 'y', 'm', 'n'}));
  EXPECT_EQ(hb->request("main", url(dir / "link.mp3")).status, 200) << "a link resolves to the allowed file";
  // Allowing one file opens neither its neighbours nor its folder, and a path through ".." does
  // not change that.
  EXPECT_EQ(hb->request("main", url(dir / "media" / "other.mp3")).status, 403);
  EXPECT_EQ(hb->request("main", url(dir / "media" / ".." / "media" / "other.mp3")).status, 403);

  // The allowed name turned into a link to another file: that file is not served.
  fs::remove(hymn);
  // The address is still the allowed one, but it now resolves to other.mp3, which was never
  // allowed. What counts is where the path leads at the time of the request.
  fs::create_symlink(dir / "media" / "other.mp3", hymn);
  EXPECT_EQ(hb->request("main", url(hymn)).status, 403);

  // A relative path is refused, since what it names would depend on the current folder.
  EXPECT_FALSE(app->handle().allow_asset_file("media/hymn.mp3"));
  fs::remove_all(dir);
}

TEST_F(HeadlessApp, AssetSchemeNeverOpensAPipeOrALink) {
  start_with_windows();
  const std::string pipe = app_data + "/asset-pipe";
  const std::string link = app_data + "/asset-link";
  ::unlink(pipe.c_str());
  ::unlink(link.c_str());
  // Opening a pipe for reading blocks until someone opens it for writing, and here nobody does, so
  // a careless open would stop the loop thread.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Should the request open the pipe and wait for a writer, the test writes
  // once after a while so that it fails instead of hanging.
  std::mutex m;
  std::condition_variable cv;
  bool answered = false;
  bool rescued = false;
  std::thread watchdog([&] {
    std::unique_lock l(m);
    // Returns as soon as the answer is in. After five seconds without one, opening the write end
    // frees a reader that is stuck.
    if (cv.wait_for(l, std::chrono::seconds(5), [&] { return answered; })) return;
    rescued = true;
    int fd = ::open(pipe.c_str(), O_WRONLY);
    if (fd >= 0) ::close(fd);
  });
  auto r = hb->request("main", "asset://localhost/" + percent_encode_component(pipe));
  {
    // Set under the lock, so the watchdog cannot miss the change between its check and its wait.
    std::lock_guard l(m);
    answered = true;
  }
  cv.notify_all();
  // Joined before `rescued` is read, so the two threads do not touch it at the same time.
  watchdog.join();
  EXPECT_FALSE(rescued) << "the window's thread waited on the pipe";
  // The pipe lies inside the allowed folder, so the refusal is not a 403: it counts as no file to
  // serve.
  EXPECT_EQ(r.status, 404);

  // A link inside the scope to a file inside it is resolved first and then
  // served; the canonical path itself is never followed again.
  std::string inside = app_data + "/asset-linked.txt";
  FILE* f = fopen(inside.c_str(), "w");
  fputs("linked", f);
  fclose(f);
  ASSERT_EQ(::symlink(inside.c_str(), link.c_str()), 0);
  auto linked = hb->request("main", "asset://localhost/" + percent_encode_component(link));
  EXPECT_EQ(linked.status, 200);
  ::unlink(pipe.c_str());
  ::unlink(link.c_str());
}

TEST_F(HeadlessApp, AssetSchemeStreamsFilesAndAnswersByteRanges) {
  start_with_windows();
  const std::string path = app_data + "/asset-media.mp4";
  std::string content;
  // Letters in a repeating row, so a body that starts a few bytes too early or too late does not
  // match.
  for (int i = 0; i < 1000; ++i) content.push_back(static_cast<char>('a' + i % 26));
  FILE* f = fopen(path.c_str(), "w");
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
  const std::string url = "asset://localhost/" + percent_encode_component(path);
  struct Case {
    const char* range;  // nullptr: no header
    int status;
    std::string content_range;
    size_t first;
    size_t length;
  };
  // An end past the file is cut: 900-5000 of 1000 bytes gives 900-999, which is 100 bytes. A
  // suffix counts from the end: -25 starts at 1000 - 25 = 975. A range that holds no byte of the
  // file gives 416, while several ranges, a backward one, a malformed one or another unit are
  // ignored and the whole file is sent.
  const Case cases[] = {
      {nullptr, 200, "", 0, 1000},
      {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=900-5000", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=-25", 206, "bytes 975-999/1000", 975, 25},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"Bytes = 5-5", 206, "bytes 5-5/1000", 5, 1},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=-0", 416, "bytes */1000", 0, 0},
      {"bytes=0-1,5-6", 200, "", 0, 1000},
      {"bytes=9-2", 200, "", 0, 1000},
      {"bytes=x-", 200, "", 0, 1000},
      {"items=0-1", 200, "", 0, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range ? c.range : "no range");
    Headers h;
    if (c.range) h["Range"] = c.range;
    auto r = hb->request("main", url, "GET", h);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers["accept-ranges"], "bytes");
    // Asked with contains first, because reading a missing header with [] would add it as an empty
    // one.
    EXPECT_EQ(r.headers.contains("content-range") ? r.headers["content-range"] : "", c.content_range);
    // A 416 carries no file, so the checks of the body do not apply.
    if (c.status == 416) continue;
    // The body comes from the open file, not from a copy in memory.
    EXPECT_TRUE(r.body.empty());
    ASSERT_TRUE(r.file);
    EXPECT_EQ(r.file->length, c.length);
    Bytes body = response_body_bytes(r);
    EXPECT_EQ(std::string(body.begin(), body.end()), content.substr(c.first, c.length));
    EXPECT_EQ(r.mime, "video/mp4");
  }
}

TEST_F(HeadlessApp, AppPagesGoOnlyToPagesOfTheAppOrigin) {
  start_with_windows();
  struct Case {
    const char* name;
    std::string window;
    Headers headers;
    int status;
  };
  // The window's address and the Origin header, when there is one, both have to be the app's. The
  // header alone does not help a window that shows another origin, and an unknown window has no
  // address at all.
  const Case cases[] = {
      {"own window", "main", {}, 200},
      {"own window, own origin", "main", {{"Origin", "vantora://localhost"}}, 200},
      {"own window, a frame of another origin", "main", {{"Origin", "https://chat.example.org"}}, 403},
      {"window showing another origin", "chat", {}, 403},
      {"window showing another origin, claiming ours", "chat", {{"Origin", "vantora://localhost"}}, 403},
      {"no such window", "ghost", {}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = hb->request(c.window, "vantora://localhost/index.html", "GET", c.headers);
    EXPECT_EQ(r.status, c.status);
    std::string html(r.body.begin(), r.body.end());
    // The page holds the invoke key, so the key has to be in the body exactly when the request was
    // granted.
    EXPECT_EQ(html.find("test-key") != std::string::npos, c.status == 200);
  }
}

TEST_F(HeadlessApp, ExitCanBeHeldBackAndEndsWithItsCode) {
  start_with_windows();
  hold_exit = true;
  // The held request is logged but does not quit the loop; asking again raises a fresh request, so
  // it appears twice in the log while "exit" appears once.
  app->handle().exit(3);
  EXPECT_FALSE(hb->quit_requested());
  hold_exit = false;
  app->handle().exit(3);
  EXPECT_TRUE(hb->quit_requested());
  EXPECT_EQ(app->finish(), 3);
  EXPECT_EQ(log, (std::vector<std::string>{"exit-requested 3", "exit-requested 3", "exit"}));
  // Finishing also closes the windows, though no test code closed them.
  EXPECT_TRUE(app->handle().window_labels().empty());
}

TEST_F(HeadlessApp, TheProcessPluginEndsTheLoopWithTheAskedCode) {
  start_with_windows();
  // A number with a fraction is refused rather than rounded, and the refusal must not end the app.
  EXPECT_EQ(reply_text(hb->call("main", "plugin:process|exit", {{"code", 1.5}})),
            "err \"invalid args `code` for command `exit`: expected i32\"");
  EXPECT_FALSE(hb->quit_requested());
  // The page still gets its answer although the loop has been told to quit, because pumping goes
  // on regardless of that flag.
  EXPECT_EQ(reply_text(hb->call("main", "plugin:process|exit", {{"code", 7}})), "ok null");
  EXPECT_TRUE(hb->quit_requested());
  EXPECT_EQ(app->finish(), 7);
}

TEST(Responders, AnswerOnceAndNeverLeaveACallOpen) {
  std::vector<Reply> got;
  {
    Responder r("cmd", [&](Reply x) { got.push_back(x); });
    // Copies share one answer: the first to resolve wins, and later tries on either copy return
    // false and send nothing.
    Responder copy = r;
    EXPECT_TRUE(copy.resolve("1"));
    EXPECT_FALSE(r.resolve("2"));
    EXPECT_FALSE(r.reject_text("late"));
    EXPECT_TRUE(r.answered());
  }
  { Responder dropped("slow_cmd", [&](Reply x) { got.push_back(x); }); }
  // One answer from the first pair and one from the dropped responder. A responder that has
  // already answered adds nothing when it goes away.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].json, "1");
  EXPECT_FALSE(got[1].ok);
  EXPECT_EQ(got[1].json, "\"command slow_cmd ended without an answer\"");
  std::vector<int> statuses;
  {
    SchemeResponder s([&](SchemeResponse r) { statuses.push_back(r.status); });
    EXPECT_TRUE(s.respond(SchemeResponse::text(204, "")));
    EXPECT_FALSE(s.respond(SchemeResponse::text(200, "again")));
  }
  { SchemeResponder forgotten([&](SchemeResponse r) { statuses.push_back(r.status); }); }
  // The same rule for schemes: the second response is ignored, and the forgotten responder answers
  // 500 when it goes away.
  EXPECT_EQ(statuses, (std::vector<int>{204, 500}));
}

TEST_F(HeadlessApp, LastWindowClosedEndsWithCodeZero) {
  start_with_windows();
  // The loop is told to quit once all three are gone; nobody calls exit here, so the code is 0.
  for (const char* w : {"main", "chat", "page-bar-web-page-3"}) hb->press_close(w);
  EXPECT_TRUE(hb->quit_requested());
  EXPECT_EQ(app->finish(), 0);
}

TEST_F(HeadlessApp, RestartStartsTheNewCopyOnlyAfterTheExitEvent) {
  start_with_windows();
  app->handle().restart();
  ASSERT_TRUE(hb->quit_requested());
  // Nothing has been spawned yet: the new copy must not start while the old one is still closing
  // down.
  EXPECT_EQ(log, (std::vector<std::string>{"exit-requested -1 restart"}));
  EXPECT_EQ(app->finish(), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"exit-requested -1 restart", "exit", "spawned"}));
}

TEST_F(HeadlessApp, ACloseRequestCanBeHeldBack) {
  bool hold = true;
  // Replaces the app that SetUp built, since hooks can only be added before a build. `hold` is
  // captured by reference, so the test can change the answer later.
  build([&](Builder& b) {
    b.on_window_event([&](AppHandle&, const WindowEvent& e) {
      if (e.kind == WindowEventKind::CloseRequested && hold) e.prevent_close();
    });
  });
  start_with_windows();
  hb->press_close("main");
  EXPECT_TRUE(app->handle().window_info("main"));
  WindowOp close;
  close.kind = WindowOp::Close;
  // The operation succeeds even though the window stays. The backend itself closes on this
  // operation without asking, so the hook has to be asked before it gets there.
  ASSERT_TRUE(app->handle().window_op("main", close));
  EXPECT_TRUE(app->handle().window_info("main"));
  hold = false;
  hb->press_close("main");
  EXPECT_FALSE(app->handle().window_info("main"));
}

TEST(HeadlessBuild, RefusesSecondStateOfOneTypeAndReportsSetupFailure) {
  Builder b;
  EXPECT_TRUE(b.manage(Counter{}));
  // State is found by its type, so a second value of the same type could not be told from the
  // first.
  EXPECT_FALSE(b.manage(Counter{}));
  b.setup([](AppHandle&) -> FwResult<void> { return fw_fail("no data folder"); });
  auto app = b.build(test_context(), std::make_unique<HeadlessBackend>());
  // The build itself works; the setup function runs in start, which passes on its message behind a
  // fixed prefix.
  ASSERT_TRUE(app);
  auto started = (*app)->start({});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "Failed to setup app: no data folder");
}

TEST(HeadlessBuild, RefusesTheFrameworksOwnSchemesAndTwinWindows) {
  Builder b;
  b.register_uri_scheme("ipc", [](const SchemeRequest&, const std::string&, SchemeResponder) {});
  // A scheme name the framework uses itself is refused when the app is built, not when it is
  // registered.
  EXPECT_FALSE(b.build(test_context(), std::make_unique<HeadlessBackend>()));
  Builder ok;
  auto app = ok.build(test_context(), std::make_unique<HeadlessBackend>());
  ASSERT_TRUE(app);
  WindowConfig w;
  w.label = "main";
  ASSERT_TRUE((*app)->handle().create_window(w));
  // The second window with the same label is refused, so a label names one window.
  EXPECT_FALSE((*app)->handle().create_window(w));
}

TEST(UpdaterSettings, AreCheckedWhenThePluginStarts) {
  std::string key(152, 'A');
  // One setting is wrong in each failing case: an address without https, no address at all, a key
  // that is too short, an unknown install mode, or no settings.
  struct Case {
    Json config;
    bool ok;
  } cases[] = {
      {{{"endpoints", {"https://api.example/u/{{target}}"}}, {"pubkey", key}}, true},
      {{{"endpoints", {"http://api.example/u"}}, {"pubkey", key}}, false},
      {{{"endpoints", Json::array()}, {"pubkey", key}}, false},
      {{{"endpoints", {"https://a"}}, {"pubkey", "short"}}, false},
      {{{"endpoints", {"https://a"}}, {"pubkey", key}, {"installMode", "x"}}, false},
      {Json(), false},
  };
  for (const auto& c : cases) {
    Context ctx = test_context();
    ctx.config.plugins["updater"] = c.config;
    // Removes the entry, so the last case tests a missing section and not one that holds null.
    if (c.config.is_null()) ctx.config.plugins.erase("updater");
    Builder b;
    b.plugin(std::make_unique<UpdaterPlugin>());
    EXPECT_EQ(b.build(std::move(ctx), std::make_unique<HeadlessBackend>()).has_value(), c.ok)
        << c.config.dump();
  }
  // Each placeholder is replaced by its value wherever it stands in the path, giving one address
  // per system, processor and version.
  EXPECT_EQ(UpdaterPlugin::endpoint_for("https://h/{{target}}/{{arch}}/{{current_version}}", "linux",
                                        "x86_64", "2.2.1"),
            "https://h/linux/x86_64/2.2.1");
}

}  // namespace
}  // namespace vantora::framework::headless
