// The web page and browser window families through their wrappers, and the
// zoom bar's short list of commands.
#include <gtest/gtest.h>

#include "app/commands/dispatcher.h"
#include "app/commands/registry.h"
#include "app/commands/test_call.h"
#include "app/state/app_state.h"
#include "framework/headless/test_app.h"

namespace vantora::commands {
namespace {

// Runs the handlers of two command families against a headless app. Services holds pointers to the
// app's handle and to state_, so both are declared before services_ and outlive it.
class WindowCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    t_ = framework::headless::start_test_app();
    // A fatal failure in SetUp keeps the test body from running, so no test touches an app that
    // did not start.
    ASSERT_TRUE(t_.error.empty()) << t_.error;
    register_web_page_commands(registry_);
    register_browser_commands(registry_);
    services_ = Services{&t_.app->handle(), &state_};
  }
  // Like call_in_place, but with a window label, which web_page_bar_state reads. The handler must
  // answer before it returns: got is a local that the responder captures by reference, and nothing
  // here waits for it.
  Answer call(const std::string& name, const char* body, const std::string& window = "main") {
    Answer got;
    Invocation inv{InvokeRequest{}, Responder([&](Answer a) { got = std::move(a); })};
    inv.request.command = name;
    inv.request.window_label = window;
    inv.request.body = *records::parse_json(body);
    Call c(inv, services_, nullptr);
    // The name must be in the command table, since the lookup's result is used unchecked.
    registry_.at(*find_command(name)).handler(c);
    return got;
  }

  framework::headless::TestApp t_;
  state::AppState state_;
  Registry registry_;
  Services services_;
};

TEST_F(WindowCommands, AnswerWhatTheirBodiesSay) {
  struct Case {
    const char* name;
    const char* body;
    bool ok;
    const char* json;
  } cases[] = {
      {"web_page_zoom_step", R"({"sourceId":"x","step":"bigger"})", false, R"("no zoom step bigger")"},
      {"web_page_zoom_step", R"({"sourceId":"x","step":"in"})", false, R"("the page is not loaded yet")"},
      {"web_page_stop", R"({"sourceId":"x"})", true, "null"},
      {"web_page_bar_state", "{}", true, "null"},
      {"web_page_start", R"({"sourceId":"x","url":"ftp://a/","width":1,"height":1,"fps":1,"zoom":null})", false,
       R"("a web page address starts with http:// or https://")"},
      {"browser_is_open", "{}", true, "false"},
      {"browser_navigate", R"({"url":"nonsense"})", true, "null"},
      {"browser_nav", R"({"action":"Back"})", true, "null"},
      {"lyrics_search_url", "{}", true, "null"},
      {"lyrics_search_state", "{}", true, "null"},
      {"lyrics_search_find", R"({"query":" \u00a0 "})", false, R"("Type the song's title or a line of it first.")"},
      {"source_interact_close", "{}", true, "null"},
      {"browser_open", R"({"url":"example.org"})", false, R"("invalid URL")"},
  };
  for (const auto& c : cases) {
    Answer a = call(c.name, c.body);
    EXPECT_EQ(a.ok, c.ok) << c.name;
    // Errors are JSON as well, which is why the expected messages carry their own quotes.
    EXPECT_EQ(a.json, c.json) << c.name;
  }
}

TEST_F(WindowCommands, AZoomBarRunsOnlyItsPagesCommands) {
  WorkerPool pool{1, "bar-test"};
  // The registry is moved into the dispatcher, so the fixture's call() must not be used after this
  // line.
  Dispatcher dispatcher(services_, pool, std::move(registry_));
  struct Case {
    const char* window;
    const char* command;
    const char* body;
    // Tells whether the bar's check lets the command through, not whether it succeeds:
    // web_page_zoom_step counts as run although no page "x" is loaded. The label page-bar-3a is
    // not held to the short list, so the prefix alone does not make a window a zoom bar.
    bool runs;
  } cases[] = {
      {"page-bar-3", "web_page_bar_state", "{}", true},
      {"page-bar-3", "web_page_zoom_step", R"({"sourceId":"x","step":"in"})", true},
      {"page-bar-3", "browser_open", R"({"url":"https://example.org/"})", false},
      {"page-bar-3", "settings_get", "{}", false},
      {"page-bar-3a", "browser_is_open", "{}", true},
      {"main", "browser_is_open", "{}", true},
  };
  for (const auto& c : cases) {
    InvokeRequest request;
    request.command = c.command;
    request.window_label = c.window;
    request.body = *records::parse_json(c.body);
    Answer a = testing::call_request_and_wait(dispatcher, std::move(request));
    // For settings_get the refusal is "The zoom bar cannot run settings_get." with the quotes
    // included. Its family is not registered here, so the text can only match if the window is
    // checked first.
    const bool refused = a.json == std::string("\"The zoom bar cannot run ") + c.command + ".\"";
    EXPECT_EQ(!refused, c.runs) << c.window << " " << c.command << " " << a.json;
  }
}

}  // namespace
}  // namespace vantora::commands
