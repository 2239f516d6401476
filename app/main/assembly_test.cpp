// The program's assembly on the headless backend: the same registrations,
// context and checks as the desktop program.
#include "app/main/assembly.h"
#include "app/main/program_commands.h"
#include "app/main/setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>

#include "app/base/panic.h"
#include "app/broadcast/h264_feed/h264_feed.h"
#include "app/capture/registry.h"
#include "app/data_home/data_home.h"
#include "app/records/json.h"
#include "framework/headless/headless.h"

namespace vantora::app_main {
namespace {

using framework::headless::HeadlessBackend;

struct Program {
  std::unique_ptr<framework::App> app;
  // Borrowed: the application owns the backend, so this pointer is dead once app is reset.
  HeadlessBackend* hb = nullptr;
  std::vector<std::string> run_events;
  std::filesystem::path home;
  // The start's warm-up uses this program's state: it ends first; the
  // program's folder goes once nothing of the program can write into it.
  ~Program() {
    // A test that did not end its program ends it here, as the desktop run
    // does: work waiting for the window (the upkeep) stops with the exit.
    if (app) app->finish();
    finish_start_up_passes();
    app.reset();
    // The data home is the process's: a later test's program must not find
    // this one's folder there.
    if (data_home::plain_data_folder() == home) {
      // With two programs alive, the later one may have put its own folder there; the comparison
      // keeps this one from clearing it.
      data_home::store_data_home(std::nullopt);
      data_home::set_plain_data_folder(std::nullopt);
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
};

// A program on its own app-data folder, holding settings.json when given.
std::unique_ptr<Program> start_program(const std::string& name = "assembly",
                                       std::optional<std::string> settings = std::nullopt,
                                       std::shared_ptr<AfterWindow> after_window = nullptr,
                                       bool hold_page_loads = false) {
  auto p = std::make_unique<Program>();
  RunOptions options;
  // A null gate is fine here, since assemble then makes a fresh one.
  options.after_window = std::move(after_window);
  options.app_data_dir = std::filesystem::path(::testing::TempDir()) /
                         (name + "-" + std::to_string(getpid()));
  // Clears what an earlier program of the same name in this process may have left, so that a test
  // starts from an empty folder.
  std::filesystem::remove_all(*options.app_data_dir);
  p->home = *options.app_data_dir;
  if (settings) {
    std::filesystem::create_directories(*options.app_data_dir);
    // The temporary stream closes at the end of the statement, so the settings are on disk before
    // the program is assembled and reads them.
    std::ofstream(*options.app_data_dir / "settings.json") << *settings;
  }
  framework::Builder b = assemble(options);
  auto ctx = build_context_on_own_thread();
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
  // return a program.
  EXPECT_TRUE(ctx);
  auto backend = std::make_unique<HeadlessBackend>();
  p->hb = backend.get();
  // Set before the build and the start, as the window's page may load as soon as the program runs.
  p->hb->hold_page_loads(hold_page_loads);
  auto app = b.build(std::move(*ctx), std::move(backend));
  EXPECT_TRUE(app) << (app ? "" : app.error().message);
  p->app = std::move(*app);
  // The callback outlives this function's local pointer. The Program itself stays at its heap
  // address when the unique_ptr is returned, so the raw pointer remains good.
  Program* raw = p.get();
  auto started = p->app->start([raw](framework::AppHandle& h, const framework::RunEvent& e) {
    // The program's own handler goes first, and the event is noted after it, as one of three short
    // names the tests compare.
    on_run_event(h, e);
    raw->run_events.push_back(e.kind == framework::RunEventKind::Ready           ? "ready"
                              : e.kind == framework::RunEventKind::ExitRequested ? "exit-requested"
                                                                                 : "exit");
  });
  EXPECT_TRUE(started);
  p->hb->pump();
  return p;
}

TEST(Assembly, OpensTheOperatorWindowAndAnswersThroughTheCommandTable) {
  auto p = start_program();
  EXPECT_EQ(p->app->handle().window_labels(), std::vector<std::string>{"main"});
  auto info = p->app->handle().window_info("main");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title, "Vantora");
  EXPECT_EQ(info->url, "vantora://localhost/index.html");
  // No saved placement: 90 % of the headless 1920 × 1080 monitor.
  EXPECT_EQ(info->width, 1728);
  // 1920 × 0.9 = 1728 and 1080 × 0.9 = 972.
  EXPECT_EQ(info->height, 972);

  auto pong = p->hb->call("main", "ping");
  EXPECT_TRUE(pong.ok);
  // Answers are JSON text, so the quotes are part of the expected string.
  EXPECT_EQ(pong.json, "\"pong\"");
  auto missing = p->hb->call("main", "no_such_command");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, "\"Command no_such_command not found\"");
  // The process plugin is registered, yet the page may not call this command. The wording differs
  // from an unknown command's, which tells the two refusals apart.
  auto refused = p->hb->call("main", "plugin:process|restart");
  EXPECT_EQ(refused.json, "\"Command plugin:process|restart not allowed by ACL\"");
  EXPECT_EQ(p->hb->call("main", "plugin:app|name").json, "\"Vantora\"");
}

// The upkeep's speed test and the like wait for the operator window's page:
// held while it has not loaded, run once it has (and settled), and at once
// after that.
TEST(Assembly, WorkThatWaitsForTheWindowRunsOnceItsPageHasLoaded) {
  // One round opens the gate by hand while the page is held; the other leaves it to the page-load
  // event.
  for (const bool page_loads : {false, true}) {
    SCOPED_TRACE(page_loads ? "the page loads" : "the page is held");
    // A settle time of 50 ms keeps the test short and stays well below the 300 ms watched further
    // down.
    auto gate = std::make_shared<AfterWindow>(std::chrono::milliseconds(50));
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> ran;
    auto note = [&](std::string what) {
      return [&, what] {
        std::lock_guard l(m);
        ran.push_back(what);
        cv.notify_all();
      };
    };
    // The gate takes work before any application exists and keeps it until it is opened.
    gate->run(note("queued before the start"));
    auto p = start_program(page_loads ? "after-window-loads" : "after-window-held", std::nullopt, gate, !page_loads);
    std::unique_lock l(m);
    if (!page_loads) {
      // The wait is expected to time out: had the start opened the gate by itself, the work would
      // have run after about 50 ms.
      EXPECT_FALSE(cv.wait_for(l, std::chrono::milliseconds(300), [&] { return !ran.empty(); }));
      // The noted work locks m, so if open runs it on this thread, holding the lock here would
      // deadlock.
      l.unlock();
      gate->open();
      // A second open must not run the queued work again; the exact list at the end would show a
      // duplicate.
      gate->open();
      l.lock();
    }
    // Ten seconds is only the upper limit for a slow machine; the wait ends with the first note.
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return !ran.empty(); }));
    l.unlock();
    gate->run(note("handed in afterwards"));
    l.lock();
    // There is no wait after the second run call, so this also checks that an open gate has run
    // the work by the time the call returns.
    EXPECT_EQ(ran, (std::vector<std::string>{"queued before the start", "handed in afterwards"}));
  }
}

TEST(Assembly, ServesTheEmbeddedPageWithItsPolicyAndAnswersCaptureSchemes) {
  auto p = start_program();
  auto page = p->hb->request("main", "vantora://localhost/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.mime, "text/html; charset=utf-8");
  // Only the start of the policy is compared, because the hash that follows depends on the
  // script's content.
  EXPECT_TRUE(page.headers["content-security-policy"].starts_with("default-src 'self'; script-src 'self' 'sha256-"));
  // The path carries a trailing slash on purpose: the script must still be found and keep its
  // type.
  auto script = p->hb->request("main", "vantora://localhost/assets/main.js/");
  EXPECT_EQ(script.mime, "text/javascript; charset=utf-8");
  // No capture is registered under this name, so the scheme itself answers, with 404.
  EXPECT_EQ(p->hb->request("main", "capframe://localhost/cam-1").status, 404);
}

TEST(Assembly, CaptureSchemesServeTheRegistryAndThePhoneFeeds) {
  auto p = start_program();
  capture::CaptureHandle cam = capture::register_capture("assembly-cam");
  // Four bytes are enough, since the scheme hands a frame on unchanged and the body is compared
  // with them.
  cam.slot->put_frame({0xFF, 0xD8, 0xFF, 0xD9});
  // The scheme is reached in both spellings, as a host under http and, further down, as a scheme
  // of its own.
  auto frame = p->hb->request("main", "http://capframe.localhost/assembly-cam");
  ASSERT_EQ(frame.status, 200);
  EXPECT_EQ(frame.mime, "image/jpeg");
  EXPECT_EQ(frame.headers["access-control-allow-origin"], "*");  // not replaced by the app origin
  const std::string tag = frame.headers["x-frame-tag"];
  EXPECT_EQ(frame.body, (framework::Bytes{0xFF, 0xD8, 0xFF, 0xD9}));
  // The page names the frame it already has; with no newer one in the slot the answer is 204,
  // without sending the picture again.
  auto same = p->hb->request("main", "capframe://localhost/assembly-cam?have=" + tag);
  EXPECT_EQ(same.status, 204);
  EXPECT_EQ(same.headers["cache-control"], "no-store");
  // The registry is shared by the process, so stopping the capture also keeps it out of later
  // tests.
  capture::stop_capture("assembly-cam");
  EXPECT_EQ(p->hb->request("main", "capframe://localhost/assembly-cam").status, 404);

  broadcast::h264_feed_push_frame("assembly-phone", {0x65}, true);
  auto feed = p->hb->request("main", "capau://localhost/assembly-phone");
  EXPECT_EQ(feed.status, 200);
  // The one pushed byte comes last, behind five bytes that the feed puts in front of it.
  EXPECT_EQ(feed.body, (framework::Bytes{0, 0, 0, 1, 1, 0x65}));
  // The first request took the only frame, so a repeat finds nothing new.
  EXPECT_EQ(p->hb->request("main", "capau://localhost/assembly-phone").status, 204);
}

TEST(Assembly, MediaFilesOfTheDataFolderPlayInRanges) {
  auto p = start_program("assembly-media");
  // canonical fails on a path that does not exist, so this has to follow start_program. It also
  // resolves links, which matters because the scope is asked about canonical paths.
  const auto data = std::filesystem::canonical(std::filesystem::path(::testing::TempDir()) /
                                               ("assembly-media-" + std::to_string(getpid())));
  // Ten bytes whose values equal their offsets: the range 2-4 includes both ends and must give
  // "234" of a total of 10.
  std::ofstream(data / "hymn.mp3") << "0123456789";
  std::ofstream(data / "hymn.txt") << "0123456789";
  auto url = [&](const char* name) {
    // Encoding the slashes as well carries the whole absolute path as a single URL segment.
    return "mediastream://localhost/" + framework::percent_encode_component((data / name).string());
  };
  auto part = p->hb->request("main", url("hymn.mp3"), "GET", {{"range", "bytes=2-4"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.mime, "audio/mpeg");
  EXPECT_EQ(part.headers["content-range"], "bytes 2-4/10");
  EXPECT_EQ(part.headers["access-control-allow-origin"], "*");
  EXPECT_EQ(part.body, (framework::Bytes{'2', '3', '4'}));
  // Same folder and same content, so the refusal comes from the file's type; the missing file
  // below gets 404 instead.
  EXPECT_EQ(p->hb->request("main", url("hymn.txt")).status, 403);
  EXPECT_EQ(p->hb->request("main", "mediastream://localhost/%2Fnowhere%2Fx.mp3").status, 404);
}

TEST(Assembly, AnExitRequestEndsWithItsCodeAfterTheExitEvent) {
  auto p = start_program();
  // A code other than zero shows that the requested value is carried through and not a default.
  p->app->handle().exit(4);
  EXPECT_TRUE(p->hb->quit_requested());
  // The request alone does not end the program; finish delivers the exit event and returns the
  // code.
  EXPECT_EQ(p->app->finish(), 4);
  EXPECT_EQ(p->run_events, (std::vector<std::string>{"ready", "exit-requested", "exit"}));
}

TEST(Assembly, OnceTheRunIsOverCommandsAreFinishedAndLaterCallsAreToldSo) {
  auto p = start_program("assembly-closing");
  // The first command also creates the dispatcher and its worker pool, so the closing below has a
  // real pool to join.
  ASSERT_TRUE(p->hb->call("main", "settings_get").ok);
  // The window is still there; the commands are not.
  finish_program_commands(p->app->handle());
  auto late = p->hb->call("main", "settings_get");
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.json, "\"the program is closing\"");
  finish_program_commands(p->app->handle());  // a second time does nothing
  p->app->handle().exit(0);
  EXPECT_EQ(p->app->finish(), 0);
}

TEST(Assembly, EachApplicationAnswersFromItsOwnState) {
  // A missing key reads as an empty string, so it shows up as a failed comparison in the test.
  auto translation_of = [](Program& p) {
    auto got = p.hb->call("main", "settings_get");
    EXPECT_TRUE(got.ok) << got.json;
    return records::Json::parse(got.json).value("translation", "");
  };
  // Both programs live at once in one process, and the different names give them separate folders
  // and settings.
  auto first = start_program("assembly-first", R"({"translation":"ASV"})");
  auto second = start_program("assembly-second", R"({"translation":"WEB"})");
  EXPECT_EQ(translation_of(*first), "ASV");
  EXPECT_EQ(translation_of(*second), "WEB");
  first->app->handle().exit(0);
  first->app->finish();
  first.reset();  // its state is gone; the second one's commands never reach it
  EXPECT_EQ(translation_of(*second), "WEB");
}

TEST(Assembly, APanicWhileBuildingTheContextStopsTheStart) {
  ::testing::internal::CaptureStderr();
  // The return type is written out because the body has no return statement to deduce it from.
  auto ctx = build_context_on_own_thread([]() -> framework::Context {
    base::panic("broken constant");
  });
  std::string err = ::testing::internal::GetCapturedStderr();
  // The panic must stay within the context thread: the caller sees an empty result and the test
  // goes on.
  EXPECT_FALSE(ctx);
  EXPECT_NE(err.find("the generated context panicked during creation"), std::string::npos) << err;
}

}  // namespace
}  // namespace vantora::app_main
