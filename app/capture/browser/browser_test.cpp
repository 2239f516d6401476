/*
 * Drives the browser, lyrics-search and interaction windows on a headless backend and checks what
 * they leave there: emitted events, scripts run, window addresses and titles. The fixture puts its
 * own resolver behind the selection display, which records the texts it gets, so a selection can
 * be followed from the script request through the refused hand-off navigation to the toast.
 * Results that arrive later are awaited by pumping the backend until a condition holds, for at
 * most five seconds, and are asserted on after that.
 */
#include "app/capture/browser/browser.h"

#include <gtest/gtest.h>

#include "framework/headless/test_app.h"

namespace vantora::browser {
namespace {

using framework::headless::HeadlessBackend;

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t_ = framework::headless::start_test_app();
    // A fatal failure here ends SetUp before the resolver is installed, and the test body is then
    // skipped.
    ASSERT_TRUE(t_.error.empty()) << t_.error;
    // The resolver captures `this` but is held outside the fixture, so TearDown has to take it out
    // again before the fixture is destroyed.
    set_selection_display([this](framework::AppHandle&, const std::string& text) {
      // Recorded before it is judged, so texts without a reference show up in selections_ too.
      selections_.push_back(text);
      if (text.find("John 3:16") == std::string::npos) return SelectionOutcome{};
      return SelectionOutcome{display_works_ ? SelectionOutcome::Kind::Shown : SelectionOutcome::Kind::NotShown,
                              "John 3:16"};
    });
  }
  void TearDown() override { set_selection_display(nullptr); }

  HeadlessBackend& backend() { return *t_.backend; }
  framework::AppHandle& app() { return t_.app->handle(); }
  Result<std::filesystem::path> data() { return std::filesystem::path("/nonexistent/app-data"); }

  // Filters the backend's log, so back() gives the latest payload and an unchanged count shows
  // that nothing was added. Payloads are JSON text: a string keeps its quotes, and an event
  // without data reads as null.
  std::vector<std::string> payloads(const std::string& event) {
    std::vector<std::string> out;
    for (const auto& e : backend().emitted_log()) {
      if (e.message["event"] == event) out.push_back(e.payload_text());
    }
    return out;
  }
  // The hand-off key of the last selection request.
  std::string handoff_key() {
    // The key is cut out of the script's own text, as the 32 characters after "&k=". No script or
    // no marker gives an empty string, which the caller notices by checking the size.
    auto scripts = backend().scripts_run(BROWSER_LABEL);
    if (scripts.empty()) return {};
    EXPECT_EQ(scripts.back().second, "vantora-handoff");
    const std::string& s = scripts.back().first;
    auto at = s.find("&k=");
    return at == std::string::npos ? std::string() : s.substr(at + 3, 32);
  }

  framework::headless::TestApp t_;
  std::vector<std::string> selections_;
  // Decides whether a text with a reference comes back as Shown or NotShown; it has no effect on
  // texts without one.
  bool display_works_ = true;
};

// The bare "example.org" has no scheme, so it fails as an invalid URL and not as an unsupported
// scheme. The upper-case HTTPS row shows that letter case in the scheme does not matter.
TEST_F(BrowserTest, AddressesMustBeAbsoluteWebAddresses) {
  struct Case {
    const char* input;
    const char* error;  // null: accepted
  } cases[] = {
      {"ftp://example.org/", "unsupported URL scheme 'ftp' \u2014 the browser only opens http and https"},
      {"file:///etc/passwd", "unsupported URL scheme 'file' \u2014 the browser only opens http and https"},
      {"example.org", "invalid URL"},
      {"HTTPS://127.0.0.1:8443/", nullptr},
      {"http://example.org/a", nullptr},
  };
  for (const auto& c : cases) {
    auto r = check_browser_url(c.input);
    if (c.error) {
      // Fatal, because reading error() on the next line makes sense only for a failed result.
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error().message, c.error);
    } else {
      EXPECT_TRUE(r) << c.input;
    }
  }
}

TEST_F(BrowserTest, OpensOneOutsideWindowThatReportsEachNavigationAndRefusesOurSchemes) {
  ASSERT_TRUE(browser_open(app(), data(), "HTTPS://127.0.0.1:8443/"));
  EXPECT_TRUE(browser_is_open(app()));
  auto config = backend().config_of(BROWSER_LABEL);
  ASSERT_TRUE(config && config->outside);
  EXPECT_EQ(config->outside->data_dir, "/nonexistent/app-data/browser-data");
  EXPECT_EQ(config->title, "Vantora \u2014 Browser");
  // One open, one load: the window starts at the address.
  EXPECT_EQ(payloads("browser_url"), (std::vector<std::string>{R"("https://127.0.0.1:8443/")"}));
  // Opening again while the window exists must move that window to the new address; the label
  // count below would be 2 if a second one were made.
  ASSERT_TRUE(browser_open(app(), data(), "https://example.org/"));
  EXPECT_EQ(app().window_info(BROWSER_LABEL)->url, "https://example.org/");
  const auto labels = app().window_labels();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), BROWSER_LABEL), 1);
  for (const char* refused : {"file:///etc/passwd", "vantora://localhost/index.html", "capframe://localhost/web-a"}) {
    EXPECT_FALSE(backend().page_navigates(BROWSER_LABEL, refused)) << refused;
  }
  for (const char* allowed : {"about:blank", "data:text/html,hi"}) {
    EXPECT_TRUE(backend().page_navigates(BROWSER_LABEL, allowed)) << allowed;
  }
  // Data pages are reported like web pages. This was the last allowed navigation of the loop
  // above, so it is also the last event.
  EXPECT_EQ(payloads("browser_url").back(), R"("data:text/html,hi")");
  // A link aimed at a new window opens here.
  backend().page_opens_window(BROWSER_LABEL, "https://example.org/popup");
  ASSERT_TRUE(backend().pump_until([&] { return app().window_info(BROWSER_LABEL)->url == "https://example.org/popup"; },
                                   std::chrono::seconds(5)));
  // Actions are matched by exact case. The wrong spelling goes first, while the script list is
  // still empty, so a script run for it could not be missed.
  browser_nav(app(), "Back");
  EXPECT_TRUE(backend().scripts_run(BROWSER_LABEL).empty());
  browser_nav(app(), "back");
  EXPECT_EQ(backend().scripts_run(BROWSER_LABEL).back().first, "history.back()");
  // Closing a window that is already gone is harmless and sends no second event.
  browser_close(app());
  browser_close(app());
  EXPECT_EQ(payloads("browser_closed"), std::vector<std::string>{"null"});
  // With no window open the call succeeds even for text that is no address, because there is
  // nothing to navigate.
  EXPECT_TRUE(browser_navigate(app(), "not an address"));
}

TEST_F(BrowserTest, TheSelectionReachesTheDisplayOnlyThroughTheProgramsOwnHandOff) {
  ASSERT_TRUE(browser_open(app(), data(), "https://example.org/"));
  // Counted before the hand-off, to prove at the end that hand-off addresses are not reported as
  // pages visited.
  const size_t urls = payloads("browser_url").size();
  browser_display_selection(app());
  const std::string key = handoff_key();
  ASSERT_EQ(key.size(), 32u);
  // The navigation is refused even when the hand-off is accepted: the address only carries the
  // selection and the key, and the page stays where it was.
  EXPECT_FALSE(backend().page_navigates(
      BROWSER_LABEL, "vantora-display://x/?t=see%20John%203%3A16%20and%20Romans%208%3A28&k=" + key));
  ASSERT_TRUE(backend().pump_until([&] { return !payloads("browser_toast").empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(payloads("browser_toast").back(), R"("Displaying John 3:16")");
  EXPECT_EQ(app().window_info(BROWSER_LABEL)->url, "https://example.org/");
  // The key works once; a page's own hand-off address does nothing.
  EXPECT_FALSE(backend().page_navigates(BROWSER_LABEL, "vantora-display://x/?t=John%203%3A16&k=" + key));
  EXPECT_FALSE(backend().page_navigates(BROWSER_LABEL, "vantora-display://x/?t=John%203%3A16"));
  // Gives a wrongly accepted hand-off the chance to reach the resolver; without this the count of
  // 1 could pass too early.
  backend().pump();
  EXPECT_EQ(selections_.size(), 1u);
  EXPECT_EQ(payloads("browser_url").size(), urls);
  // The first "t" is the selection, form-decoded.
  browser_display_selection(app());
  // A fresh request is needed since the first key is spent. In "John+3%3A16" the plus becomes a
  // space and %3A a colon, giving "John 3:16"; the later t=x is ignored.
  EXPECT_FALSE(backend().page_navigates(BROWSER_LABEL, "vantora-display://x/?a=1&t=John+3%3A16&t=x&k=" + handoff_key()));
  ASSERT_TRUE(backend().pump_until([&] { return selections_.size() == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(selections_.back(), "John 3:16");
}

// Covers each outcome with its own wording. The toast is out by the time the call returns, so no
// pumping is needed between rows.
TEST_F(BrowserTest, SelectionToastsSayWhatHappened) {
  struct Case {
    const char* text;
    bool display_works;
    const char* toast;
  } cases[] = {
      {"  \u00a0 ", true, R"("Select a scripture reference first")"},
      {"", true, R"("Select a scripture reference first")"},
      {"nothing here", true, R"("No scripture found in the selection")"},
      {" see John 3:16 ", true, R"("Displaying John 3:16")"},
      {"John 3:16", false, R"("Could not display John 3:16")"},
  };
  for (const auto& c : cases) {
    display_works_ = c.display_works;
    display_browser_selection(app(), c.text);
    EXPECT_EQ(payloads("browser_toast").back(), c.toast) << c.text;
  }
  // The two blank rows never reached the resolver, so the third row's text is the first one
  // recorded. A no-break space counts as blank, and the next entry shows that the outer spaces are
  // trimmed before resolving.
  EXPECT_EQ(selections_.front(), "nothing here");
  EXPECT_EQ(selections_[1], "see John 3:16");
}

// This window is stricter than the browser: data: pages are refused here, while about: and web
// addresses pass.
TEST_F(BrowserTest, LyricsSearchStaysOnWebAddressesAndOpensPopUpsInPlace) {
  EXPECT_FALSE(lyrics_search_url(app()));
  ASSERT_TRUE(lyrics_search_open(app(), data(), "https://example.org/songs"));
  EXPECT_EQ(backend().config_of(LYRICS_LABEL)->title, "Vantora Find the words");
  EXPECT_EQ(lyrics_search_url(app()), "https://example.org/songs");
  for (const char* allowed : {"about:blank", "http://example.org/", "https://example.org/x"}) {
    EXPECT_TRUE(backend().page_navigates(LYRICS_LABEL, allowed)) << allowed;
  }
  for (const char* refused : {"file:///etc/passwd", "ftp://example.org/", "data:text/html,hi"}) {
    EXPECT_FALSE(backend().page_navigates(LYRICS_LABEL, refused)) << refused;
  }
  const size_t windows = app().window_labels().size();
  // The mailto pop-up is dropped. The web pop-up after it replaces the page in the same window,
  // which is why the window count must not change.
  backend().page_opens_window(LYRICS_LABEL, "mailto:someone@example.org");
  backend().page_opens_window(LYRICS_LABEL, "https://example.org/lyrics");
  ASSERT_TRUE(backend().pump_until([&] { return lyrics_search_url(app()) == "https://example.org/lyrics"; },
                                   std::chrono::seconds(5)));
  EXPECT_EQ(app().window_labels().size(), windows);
  lyrics_search_close(app());
  EXPECT_FALSE(lyrics_search_url(app()));
}

TEST_F(BrowserTest, ASongIsLookedForByItsWordsAndLyrics) {
  // Each é takes two bytes in UTF-8, so 250 of them show whether the limit of 200 counts
  // characters or bytes. The expected address holds 200 times %C3%A9, with "lyrics" added after
  // the cut.
  const std::string e250 = [] {
    std::string s;
    for (int i = 0; i < 250; ++i) s += "\u00e9";
    return s;
  }();
  std::string e200;
  for (int i = 0; i < 200; ++i) e200 += "%C3%A9";
  struct Case {
    std::string query;
    std::string address;  // empty: refused
  } cases[] = {
      {" Amazing Grace & more\n", std::string(LYRICS_SEARCH) + "Amazing%20Grace%20%26%20more%20lyrics"},
      {e250, std::string(LYRICS_SEARCH) + e200 + "%20lyrics"},
      {" \u00a0\t", ""},
  };
  for (const auto& c : cases) {
    auto got = lyrics_search_address(c.query);
    if (c.address.empty()) {
      ASSERT_FALSE(got) << c.query;
      EXPECT_EQ(got.error().message, "Type the song's title or a line of it first.");
    } else {
      ASSERT_TRUE(got) << c.query;
      EXPECT_EQ(*got, c.address);
    }
  }
}

TEST_F(BrowserTest, ASearchWindowWhosePageCannotLoadSaysSoAndKeepsItsAddress) {
  const std::string search = *lyrics_search_address("Grace");
  // Reads the state anew at each call; it is empty when no window is open, so the waits test it
  // before looking inside.
  auto state = [&] { return lyrics_search_state(app()); };
  // Before the engine's error page: the view has no address.
  backend().fail_page_loads(true, false);
  ASSERT_TRUE(lyrics_search_find(app(), data(), "Grace"));
  ASSERT_TRUE(backend().pump_until([&] { return state() && state()->failed; }, std::chrono::seconds(5)));
  // The view itself has no address at this point, so the address below can only come from what the
  // window was last asked to show.
  EXPECT_EQ(app().window_info(LYRICS_LABEL)->url, "");
  EXPECT_EQ(lyrics_search_url(app()), search);
  EXPECT_EQ(state()->url, search);
  EXPECT_TRUE(state()->searching);
  // Its error page is still a page that could not load.
  backend().fail_page_loads(true);
  ASSERT_TRUE(lyrics_search_find(app(), data(), "Grace"));
  ASSERT_TRUE(backend().pump_until([&] { return app().window_info(LYRICS_LABEL)->url == search && state()->failed; },
                                   std::chrono::seconds(5)));
  // Lets late load events of the error page come in; they must not clear the failure.
  backend().pump();
  EXPECT_TRUE(state()->failed);
  // The connection is back: the same search, tried again, loads.
  backend().fail_page_loads(false);
  // The retry comes from the page itself and not through lyrics_search_find, so a plain successful
  // load has to clear the failure as well.
  ASSERT_TRUE(backend().page_navigates(LYRICS_LABEL, search));
  ASSERT_TRUE(backend().pump_until([&] { return state() && !state()->failed; }, std::chrono::seconds(5)));
  EXPECT_EQ(state()->url, search);
  // A page found there loads.
  ASSERT_TRUE(backend().page_navigates(LYRICS_LABEL, "https://example.org/grace"));
  ASSERT_TRUE(backend().pump_until([&] { return state() && state()->url == "https://example.org/grace"; },
                                   std::chrono::seconds(5)));
  // Loading the same address again must neither raise a failure nor count as being back on the
  // search.
  ASSERT_TRUE(backend().page_navigates(LYRICS_LABEL, "https://example.org/grace"));
  EXPECT_FALSE(state()->failed);
  EXPECT_FALSE(state()->searching);
  // A page the operator opens there that cannot load is the one said.
  backend().fail_page_loads(true);
  ASSERT_TRUE(backend().page_navigates(LYRICS_LABEL, "https://example.org/down"));
  ASSERT_TRUE(backend().pump_until([&] { return state() && state()->failed; }, std::chrono::seconds(5)));
  // The address that failed is reported, not the last page that loaded.
  EXPECT_EQ(state()->url, "https://example.org/down");
  // Looking again starts afresh; a closed window is no window.
  backend().fail_page_loads(false);
  ASSERT_TRUE(lyrics_search_find(app(), data(), "Grace"));
  ASSERT_TRUE(backend().pump_until([&] { return state() && state()->url == search && !state()->failed; },
                                   std::chrono::seconds(5)));
  lyrics_search_close(app());
  ASSERT_TRUE(backend().pump_until([&] { return !state(); }, std::chrono::seconds(5)));
  EXPECT_FALSE(lyrics_search_url(app()));
}

// The main window is created first because the closing event is addressed to it by label.
TEST_F(BrowserTest, TheInteractionWindowIsRaisedWhenOpenAndTellsOnlyMainWhenItCloses) {
  framework::WindowConfig main;
  main.label = "main";
  ASSERT_TRUE(app().create_window(main));
  ASSERT_TRUE(source_interact_open(app()));
  // Minimized first, so that the second open has something to restore and does more than find the
  // window.
  framework::WindowOp minimize;
  minimize.kind = framework::WindowOp::Minimize;
  ASSERT_TRUE(app().window_op(INTERACT_LABEL, minimize));
  ASSERT_TRUE(source_interact_open(app()));
  EXPECT_FALSE(app().window_info(INTERACT_LABEL)->minimized);
  const auto labels = app().window_labels();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), INTERACT_LABEL), 1);
  source_interact_close(app());
  source_interact_close(app());
  backend().pump();
  int asks = 0;
  for (const auto& e : backend().emitted_log()) {
    if (e.message["event"] != "source_interact_ask") continue;
    ++asks;
    // The event must name "main" as its target; an event sent to all windows would have no single
    // target here.
    EXPECT_EQ(e.target, std::optional<std::string>("main"));
    EXPECT_EQ(e.payload_text(), R"({"type":"closed"})");
  }
  // Two closes give one event, since the second finds no window.
  EXPECT_EQ(asks, 1);
}

}  // namespace
}  // namespace vantora::browser
