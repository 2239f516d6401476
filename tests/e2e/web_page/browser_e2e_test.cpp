// The in-app browser in a real WebKitGTK window under a private X server
// with openbox: the text selected in an article reaches the display through
// the program's own hand-off, while the page's own hand-off address and a
// file address change nothing and the page stays where it is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "app/capture/browser/browser.h"
#include "app/context/context.h"
#include "app/shell/test_folder.h"
#include "framework/gtk/gtk_backend.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/loopback_http.h"
#include "tests/e2e/framework/one_page.h"
#include "tests/e2e/web_page/waits.h"

namespace vantora::e2e {
namespace {

using namespace framework;
using namespace std::chrono_literals;

// The timers give the order: at 200 ms the page tries its own hand-off address, whose t decodes to
// "Genesis 1:1", at 300 ms a file address, and only at 600 ms does it fetch /report. A page
// replaced by either attempt would lose that last timer, so the report shows that it outlived
// both.
const char* ARTICLE_PAGE = R"HTML(<!doctype html><html><body>
<p id="p">see John 3:16 and Romans 8:28</p>
<script>
getSelection().selectAllChildren(document.getElementById('p'));
// A page that opens a hand-off address of its own gets nothing shown.
setTimeout(() => { location.href = 'vantora-display://x/?t=Genesis%201%3A1'; }, 200);
setTimeout(() => { location.href = 'file:///etc/passwd'; }, 300);
setTimeout(() => fetch('/report?still-here'), 600);
</script></body></html>)HTML";

TEST(BrowserE2E, TheSelectionOfAnArticleReachesTheDisplayAndThePageStays) {
  auto x = XDisplay::start("1920x1080x24");
  ASSERT_TRUE(x) << x.error();
  // Set before the backend is made, since GTK picks its X server from DISPLAY.
  setenv("DISPLAY", x->name().c_str(), 1);
  LoopbackHttp http(std::map<std::string, std::string>{{"/article", ARTICLE_PAGE}});
  auto backend = gtk::make_gtk_backend();
  ASSERT_TRUE(backend) << backend.error().message;
  const vantora::testing::TempFolder scratch("browser-e2e");
  const std::filesystem::path data = scratch.path();
  // Held by the callback when it adds a text and by the driver while it polls, as the two may be
  // on different threads.
  std::mutex m;
  std::vector<std::string> selections;
  // Stands in for the real display: it records each text and answers Shown. It holds references to
  // locals of this test, so it is taken out again before they go.
  browser::set_selection_display([&](AppHandle&, const std::string& text) {
    std::lock_guard l(m);
    selections.push_back(text);
    return browser::SelectionOutcome{browser::SelectionOutcome::Kind::Shown, "John 3:16"};
  });
  Builder b;
  b.app_data_dir(data.string());
  b.setup([](AppHandle& app) -> FwResult<void> {
    WindowConfig main;
    main.label = "main";
    return app.create_window(main);
  });
  auto built = b.build(context::generate_context(std::make_shared<OnePageAssets>("<!doctype html><p>ours</p>")),
                       std::move(*backend));
  ASSERT_TRUE(built) << built.error().message;
  AppHandle& app = (*built)->handle();
  std::vector<std::string> failures;
  std::string url_after;
  // The program's loop keeps the test's own thread busy, so the steps run beside it. A failed
  // check only adds to the list and the steps go on, so app.exit is still reached and the loop can
  // end.
  std::thread driver([&] {
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) failures.push_back(what);
      return ok;
    };
    std::this_thread::sleep_for(300ms);
    auto opened = browser::browser_open(app, data, http.url("/article"));
    check(opened.has_value(), "open");
    check(eventually([&] { return has_report(http, "still-here"); }, 10s), "the page did not stay");
    browser::browser_display_selection(app);
    check(eventually([&] {
      std::lock_guard l(m);
      return !selections.empty();
    }, 5s), "the selection did not arrive");
    // Read before browser_close, while there is still a window to ask.
    url_after = app.window_info(browser::BROWSER_LABEL)->url;
    browser::browser_close(app);
    check(eventually([&] { return !browser::browser_is_open(app); }, 5s), "the browser stayed open");
    app.exit(failures.empty() ? 0 : 1);
  });
  auto code = run_with_watchdog(**built, std::chrono::seconds(90));
  // Joined ahead of the assertions: failures and url_after are the driver's until then, and
  // leaving the test with the thread unjoined would terminate the process.
  driver.join();
  // The pages' web data is removed with the folder: nothing may write there after.
  EXPECT_TRUE(end_web_helpers(std::chrono::seconds(30))) << "the web engine's helpers did not end";
  browser::set_selection_display(nullptr);
  for (const auto& f : failures) ADD_FAILURE() << f;
  ASSERT_TRUE(code);
  // Compares the whole list, so a Genesis 1:1 from the page's own address, or the selection
  // arriving twice, fails here too.
  EXPECT_EQ(selections, std::vector<std::string>{"see John 3:16 and Romans 8:28"});
  EXPECT_EQ(url_after, http.url("/article"));
}

}  // namespace
}  // namespace vantora::e2e
