// The overlay designer and the help window as real WebKitGTK windows under a
// private X server: an open that arrives while the designer is closing waits
// for the close and then makes a new window, and the help window's pages
// keep its link rules when they navigate or ask for new windows.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "app/base/runtime.h"
#include "app/context/context.h"
#include "app/presentations/designer.h"
#include "app/presentations/help.h"
#include "app/presentations/windows.h"
#include "app/shell/log.h"
#include "framework/gtk/gtk_backend.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/x_session.h"

namespace vantora::e2e {
namespace {

using namespace framework;
using namespace std::chrono_literals;

// The help page of each case goes somewhere by itself: "nav-N" sets the
// address to TARGETS[N], "pop-N" follows a link there that opens a new
// window when Enter is pressed on it.
const char* PAGE = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>side e2e</title></head><body>
<script>
const TARGETS = [
  "index.html?page=other",
  "https://example.org/some/page",
  "https://www.youtube.com/",
  "file:///etc/hostname",
  "mailto:help@example.org",
  "https://youtu.be/abc",
  "https://static.doubleclick.net/instream/ad.js",
];
const m = /page=(nav|pop)-(\d+)/.exec(location.search);
if (m) setTimeout(() => {
  if (m[1] === "nav") location.href = TARGETS[Number(m[2])];
  else {
    const a = document.createElement("a");
    a.href = TARGETS[Number(m[2])];
    a.target = "_blank";
    a.textContent = "link";
    document.body.append(a);
    a.focus();  // the test presses Enter on it, as a person would
    document.title = "ready";
  }
}, 50);
</script></body></html>)HTML";

class PageAssets final : public AssetProvider {
 public:
  std::optional<Bytes> lookup_asset(std::string_view key) const override {
    if (key != "/index.html") return std::nullopt;
    return Bytes(PAGE, PAGE + std::char_traits<char>::length(PAGE));
  }
  void iterate(const std::function<void(std::string_view, std::span<const uint8_t>)>&) const override {}
  std::vector<std::string> digests_for_page(std::string_view) const override { return {}; }
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

size_t refusals(const std::string& line) {
  size_t n = 0;
  for (const auto& l : recent_diag_lines())
    if (l.tag == "docs" && l.msg == line) ++n;
  return n;
}

TEST(SideWindowsE2E, DesignerCloseAndOpenAndTheHelpWindowsRules) {
  auto x = XDisplay::start("1600x1000x24");
  ASSERT_TRUE(x) << "cannot start an X server: " << x.error();
  setenv("DISPLAY", x->name().c_str(), 1);
  auto backend = gtk::make_gtk_backend();
  ASSERT_TRUE(backend) << backend.error().message;

  std::mutex m;
  std::vector<std::string> external;
  presentations::set_external_link_opener([&](const std::string& url) {
    std::lock_guard l(m);
    external.push_back(url);
  });
  auto externals = [&] {
    std::lock_guard l(m);
    return external;
  };

  Builder b;
  b.setup([](AppHandle& app) -> FwResult<void> {
    WindowConfig main;
    main.label = "main";
    main.title = "operator";
    return app.create_window(main);
  });
  auto built = b.build(context::generate_context(std::make_shared<PageAssets>()), std::move(*backend));
  ASSERT_TRUE(built) << built.error().message;
  AppHandle& app = (*built)->handle();

  std::vector<std::string> failures;
  std::thread scenario([&] {
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) failures.push_back(what);
      return ok;
    };
    auto& rt = base::global_runtime();
    auto windows = presentations::app_designer_windows(app);
    auto exists = [&] { return app.window_info(presentations::DESIGNER_LABEL).has_value(); };

    // ---- the designer
    auto first = rt.spawn(presentations::designer_open(rt, windows)).join();
    check(first && *first && **first == false, "the first open did not make a window");
    check(wait_until(exists), "the designer window did not appear");
    auto again = rt.spawn(presentations::designer_open(rt, windows)).join();
    check(again && *again && **again == true, "a second open did not find the open window");

    const auto t0 = std::chrono::steady_clock::now();
    auto close = rt.spawn(presentations::designer_close(rt, windows));
    check(wait_until([] { return presentations::designer_closing().load(); }, 2s), "the close did not begin");
    auto reopened = rt.spawn(presentations::designer_open(rt, windows)).join();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    check(close.join().has_value(), "the close did not end");
    check(reopened && *reopened && **reopened == false, "the open during the close did not make a new window");
    check(waited >= 0.4 && waited < 2.5, "the open waited " + std::to_string(waited) + " s");
    check(wait_until(exists), "no designer window after the close");
    check(!presentations::designer_closing().load(), "the closing flag stayed set");

    // ---- the help window
    auto docs_url = [&] {
      auto info = app.window_info(presentations::DOCS_LABEL);
      return info ? info->url : std::string();
    };
    check(presentations::docs_open(app, std::string("nosuch/..")).error().message == "not a documentation page",
          "a bad page was not refused");
    check(presentations::docs_open(app, std::string("nav-0")).has_value(), "the help window did not open");
    check(wait_until([&] { return docs_url().ends_with("index.html?page=other"); }),
          "an own page did not load in the help window: " + docs_url());
    struct Case {
      std::string page;
      std::string external;  // what went to the browser, if anything
      std::string refused;   // the log line of a refusal, if any
    };
    const std::vector<Case> cases = {
        {"nav-1", "https://example.org/some/page", ""},
        {"nav-2", "", "refused: https://www.youtube.com/"},
        {"nav-6", "", "refused: https://static.doubleclick.net/instream/ad.js"},
        // The web engine itself keeps a page from opening local files.
        {"nav-3", "", ""},
        {"nav-4", "mailto:help@example.org", ""},
        {"pop-5", "https://youtu.be/abc", ""},
        {"pop-3", "", ""},
    };
    for (const auto& c : cases) {
      const size_t before = externals().size();
      const size_t refused_before = c.refused.empty() ? 0 : refusals(c.refused);
      check(presentations::docs_open(app, c.page).has_value(), c.page + ": docs_open failed");
      check(wait_until([&] { return docs_url().ends_with("page=" + c.page); }), c.page + ": the page did not load");
      if (c.page.starts_with("pop-")) {
        auto xs = XSession::open(x->name());
        auto help = xs ? xs->find_window("Vantora Help", 10s) : std::nullopt;
        check(help && xs->activate(*help, 10s), c.page + ": the help window did not take the keyboard");
        std::this_thread::sleep_for(300ms);  // the page focuses its link after loading
        check(xs && xs->key("Return"), c.page + ": Enter could not be pressed");
      }
      if (!c.external.empty()) {
        check(wait_until([&] { return externals().size() > before; }), c.page + ": nothing went to the browser");
        check(externals().size() > before && externals().back() == c.external, c.page + ": the wrong address went out");
      }
      if (!c.refused.empty())
        check(wait_until([&] { return refusals(c.refused) > refused_before; }), c.page + ": no refusal logged");
      // Whatever happened, the window still shows its own page.
      std::this_thread::sleep_for(300ms);
      check(docs_url().ends_with("page=" + c.page), c.page + ": the help window left its page: " + docs_url());
      if (c.external.empty()) check(externals().size() == before, c.page + ": something went to the browser");
    }
    auto labels = app.window_labels();
    check(std::count(labels.begin(), labels.end(), presentations::DOCS_LABEL) == 1, "not exactly one help window");
    app.exit(0);
  });
  auto code = (*built)->run({});
  scenario.join();
  presentations::set_external_link_opener({});
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

}  // namespace
}  // namespace vantora::e2e
