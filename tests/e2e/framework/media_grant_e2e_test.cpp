// Real WebKitGTK windows under a private X server with WebKit's stand-in
// devices: the app's own page gets the camera and the microphone without a
// prompt; a page of another origin in a window given the same grant does not.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>

#include "app/context/context.h"
#include "app/main/setup.h"
#include "framework/permissions.h"
#include "framework/gtk/gtk_backend.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/loopback_http.h"
#include "tests/e2e/framework/one_page.h"

namespace vantora::e2e {
namespace {

using namespace framework;

// Reports the number of video and audio tracks over the app's own bridge. A refusal is reported as
// well, so it shows up as a wrong value and not as a timeout.
const char* OWN_PAGE = R"HTML(<!doctype html><html><body><script>
(async () => {
  let value;
  try {
    const s = await navigator.mediaDevices.getUserMedia({video: true, audio: true});
    value = "granted " + s.getVideoTracks().length + " " + s.getAudioTracks().length;
  } catch (e) { value = "refused " + e.name; }
  await window.__VANTORA__.invoke("report", {value});
})();
</script></body></html>)HTML";

// Reports with a relative fetch, which goes back to the LoopbackHttp server that served the page.
// Any exception counts as "refused".
const char* OUTSIDE_PAGE = R"HTML(<!doctype html><html><body><script>
(async () => {
  let value;
  try {
    await navigator.mediaDevices.getUserMedia({video: true});
    value = "granted";
  } catch (e) { value = "refused"; }
  fetch("/report?" + value);
})();
</script></body></html>)HTML";

TEST(MediaGrantE2E, OwnPagesGetCameraAndMicrophoneOthersDoNot) {
  auto x = XDisplay::start();
  ASSERT_TRUE(x) << x.error();
  // Set before the backend is made, so that its windows open on the private display.
  setenv("DISPLAY", x->name().c_str(), 1);
  LoopbackHttp http(std::map<std::string, std::string>{{"/page", OUTSIDE_PAGE}});
  set_same_origin_test(app_main::own_page_same_origin);
  gtk::GtkOptions options;
  options.mock_capture_devices = true;
  auto backend = gtk::make_gtk_backend(options);
  ASSERT_TRUE(backend) << backend.error().message;

  std::string own_report;
  AppHandle* handle = nullptr;
  // Called after either report, as the two pages may finish in any order; only the call that finds
  // both reports ends the app.
  auto finish_if_complete = [&] {
    if (!own_report.empty() && !http.reports().empty()) handle->exit(0);
  };
  Builder b;
  // The process id keeps runs at the same time out of each other's folder.
  b.app_data_dir(::testing::TempDir() + "media-grant-e2e-" + std::to_string(getpid()));
  b.invoke_handler([&](Invocation&& inv) {
    if (inv.name != "report") return false;
    own_report = std::get<Json>(inv.payload).value("value", "");
    inv.responder.resolve("null");
    finish_if_complete();
    return true;
  });
  const std::string outside_url = http.url("/page");
  b.setup([&](AppHandle& app) -> FwResult<void> {
    // The same grant, naming the app's own page, is given to both windows; only the page they show
    // differs.
    WindowOp grant;
    grant.kind = WindowOp::GrantOwnPageMedia;
    grant.text = page_url("index.html");
    WindowConfig main;
    main.label = "main";
    TRY(app.create_window(main));
    TRY(app.window_op("main", grant));
    WindowConfig other;
    other.label = "other";
    other.url = outside_url;
    TRY(app.create_window(other));
    TRY(app.window_op("other", grant));
    return {};
  });
  auto built = b.build(context::generate_context(std::make_shared<OnePageAssets>(OWN_PAGE)), std::move(*backend));
  ASSERT_TRUE(built) << built.error().message;
  // Set before the callback below is registered and before the app runs, since finish_if_complete
  // uses it unchecked.
  handle = &(*built)->handle();
  // Reports arrive on a connection's thread, so the check is handed to the main thread. The server
  // stores a report before it calls this, so the check finds it.
  http.on_report([&](const std::string&) { handle->run_on_main(finish_if_complete); });

  auto code = run_with_watchdog(**built, std::chrono::seconds(90));
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << "the pages did not finish in time";
  // One video and one audio track.
  EXPECT_EQ(own_report, "granted 1 1");
  // An assertion that stops the test, as the next line reads the first element.
  ASSERT_EQ(http.reports().size(), 1u);
  EXPECT_NE(http.reports()[0].find("refused"), std::string::npos) << http.reports()[0];
}

}  // namespace
}  // namespace vantora::e2e
