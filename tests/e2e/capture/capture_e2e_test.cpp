// The capture schemes in a real WebKitGTK window: the operator's page reads a
// capture's picture and its exposed X-Frame-Tag, polls again with that tag,
// shows the picture in an <img>, and takes a phone's pending H.264 once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "app/broadcast/h264_feed/h264_feed.h"
#include "app/capture/frame_scheme.h"
#include "app/capture/phone_feed_scheme.h"
#include "app/capture/registry.h"
#include "app/context/context.h"
#include "framework/gtk/gtk_backend.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/one_page.h"

namespace vantora::e2e {
namespace {

using namespace framework;

// The reports are awaited one by one, so they reach the test in the order written here. "done" is
// sent after the catch, so a failed step still ends the run at once instead of leaving it to the
// watchdog. The phone's feed is fetched twice to show that the second read finds nothing left.
const char* PAGE = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>capture e2e</title></head><body><script>
const core = window.__VANTORA__;
const report = (name, value) => core.invoke("report", {name, value: String(value)});
(async () => {
  try {
    const cam = "capframe://localhost/e2e-cam";
    const first = await fetch(cam);
    const tag = first.headers.get("X-Frame-Tag");
    await report("first", first.status + " " + tag + " " + (await first.arrayBuffer()).byteLength);
    const again = await fetch(cam + "?have=" + tag);
    await report("again", again.status + " " + (await again.arrayBuffer()).byteLength);
    const img = new Image();
    await new Promise((ok, fail) => { img.onload = ok; img.onerror = () => fail("no picture"); img.src = cam; });
    await report("img", img.naturalWidth + "x" + img.naturalHeight);
    const feed = await fetch("capau://localhost/e2e-phone");
    await report("feed", feed.status + " " + (await feed.arrayBuffer()).byteLength);
    await report("feed_again", (await fetch("capau://localhost/e2e-phone")).status);
  } catch (e) {
    await report("error", e);
  }
  await report("done", "yes");
})();
</script></body></html>)HTML";

TEST(CaptureE2E, TheOperatorsPagePollsAPictureAndAPhoneFeed) {
  auto x = XDisplay::start();
  ASSERT_TRUE(x) << x.error();
  // Must be set before the backend is made, as GTK takes its display from the environment.
  setenv("DISPLAY", x->name().c_str(), 1);

  // A picture as a producer makes it, and a phone's configuration and key frame.
  capture::Bytes previous;
  // 96 by 64 pixels of four bytes, with rows of 384 bytes.
  const capture::Bytes rgba(96 * 64 * 4, 140);
  auto encoded = capture::encode_frame_jpeg(rgba, 96 * 4, 96, 64, false, 70, previous);
  ASSERT_EQ(encoded.kind, capture::EncodeOutcome::Kind::Encoded);
  // Taken now because the JPEG is moved into the slot two lines below; the page must later report
  // this same number of bytes.
  const size_t jpeg_size = encoded.jpeg.size();
  capture::CaptureHandle cam = capture::register_capture("e2e-cam");
  cam.slot->put_frame(std::move(encoded.jpeg));
  // Holds as long as nothing in this process registers a capture before this test and one frame is
  // put in the slot. Another registration ahead of it would change the tag expected here.
  const std::string tag = capture::frame_tag(1, 1);  // the process's first registration
  broadcast::h264_feed_set_config("e2e-phone", {0x01, 0x64, 0x00});
  broadcast::h264_feed_push_frame("e2e-phone", {0x65, 0x88}, true);

  auto backend = gtk::make_gtk_backend(gtk::GtkOptions{true});
  ASSERT_TRUE(backend) << backend.error().message;
  const std::string app_data = ::testing::TempDir() + "capture-e2e-" + std::to_string(getpid());
  std::filesystem::create_directories(app_data);

  std::map<std::string, std::string> reports;
  // Filled in after build(), since the handler is made before the application exists. The handler
  // uses it only on "done", which the page sends once the application runs.
  AppHandle* handle = nullptr;
  Builder b;
  b.app_data_dir(app_data);
  b.invoke_handler([&](Invocation&& inv) {
    if (inv.name != "report") return false;
    const Json& j = std::get<Json>(inv.payload);
    reports[j.value("name", "")] = j.value("value", "");
    // The page awaits this answer, so without it the script would stop at its first report.
    inv.responder.resolve("null");
    if (j.value("name", "") == "done") handle->exit(0);
    return true;
  });
  b.register_uri_scheme("capframe", capture::serve_capframe);
  b.register_uri_scheme("capau", capture::serve_capau);
  b.setup([](AppHandle& app) -> FwResult<void> {
    WindowConfig main;
    main.label = "main";
    main.title = "capture e2e";
    TRY(app.create_window(main));
    return {};
  });
  auto built = b.build(context::generate_context(std::make_shared<OnePageAssets>(PAGE)), std::move(*backend));
  ASSERT_TRUE(built) << built.error().message;
  handle = &(*built)->handle();
  auto code = run_with_watchdog(**built, std::chrono::seconds(90));

  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << "the page did not finish in time";
  // Looking up a name that was never reported makes an empty string, so this passes when the page
  // sent no error.
  EXPECT_EQ(reports["error"], "");
  EXPECT_EQ(reports["first"], "200 " + tag + " " + std::to_string(jpeg_size));
  // The tag sent back is still the current one, so the answer has no picture in it.
  EXPECT_EQ(reports["again"], "204 0");
  EXPECT_EQ(reports["img"], "96x64");
  // The configuration has 3 bytes and the key frame 2, with 5 more in front of each: 15 in all.
  EXPECT_EQ(reports["feed"], "200 " + std::to_string(5 + 3 + 5 + 2));
  EXPECT_EQ(reports["feed_again"], "204");
  std::filesystem::remove_all(app_data);
}

}  // namespace
}  // namespace vantora::e2e
