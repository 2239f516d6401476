// Commands of the browser, lyrics-search and source interaction windows.
#include "app/capture/browser/browser.h"
#include "app/commands/registry.h"
#include "app/records/json.h"
#include "app/state/app_state.h"
#include "framework/app.h"

namespace vantora::commands {

// Bodies here hold no logic of their own: wrap reads the listed keys in parameter order, calls the
// browser function and answers with its return value, or with null where the body returns nothing.
// They dereference call.app(), so a handle must come from the request or from start-up.
void register_browser_commands(Registry& r) {
  // Inject::State is what makes `*call.state()` valid: wrap rejects the call before reading `url`
  // when no state is registered. Any body here that needs the data directory must keep it.
  r.set("browser_open", wrap([](Call& call, std::string url) {
          return browser::browser_open(*call.app(), state::data_dir_for_open(*call.state()), url);
        }, {"url"}, Inject::State));
  r.set("browser_nav", wrap([](Call& call, std::string action) { browser::browser_nav(*call.app(), action); },
                            {"action"}));
  r.set("browser_close", wrap([](Call& call) { browser::browser_close(*call.app()); }));
  r.set("browser_focus", wrap([](Call& call) { browser::browser_focus(*call.app()); }));
  r.set("browser_is_open", wrap([](Call& call) { return browser::browser_is_open(*call.app()); }));
  // Works without Inject::State because it never touches the state.
  r.set("browser_navigate", wrap([](Call& call, std::string url) {
          return browser::browser_navigate(*call.app(), url);
        }, {"url"}));
  r.set("browser_display_selection", wrap([](Call& call) { browser::browser_display_selection(*call.app()); }));
  r.set("lyrics_search_open", wrap([](Call& call, std::string url) {
          return browser::lyrics_search_open(*call.app(), state::data_dir_for_open(*call.state()), url);
        }, {"url"}, Inject::State));
  r.set("lyrics_search_find", wrap([](Call& call, std::string query) {
          return browser::lyrics_search_find(*call.app(), state::data_dir_for_open(*call.state()), query);
        }, {"query"}, Inject::State));
  r.set("lyrics_search_url", wrap([](Call& call) { return browser::lyrics_search_url(*call.app()); }));
  // The explicit return type is needed because the two returns differ in type: nullptr becomes
  // JSON null, which tells the page there is no search state to report.
  r.set("lyrics_search_state", wrap([](Call& call) -> records::Json {
          auto s = browser::lyrics_search_state(*call.app());
          if (!s) return nullptr;
          return records::Json{{"url", s->url}, {"failed", s->failed}, {"searching", s->searching}};
        }));
  r.set("lyrics_search_close", wrap([](Call& call) { browser::lyrics_search_close(*call.app()); }));
  r.set("source_interact_open", wrap([](Call& call) { return browser::source_interact_open(*call.app()); }));
  r.set("source_interact_close", wrap([](Call& call) { browser::source_interact_close(*call.app()); }));
}

}  // namespace vantora::commands
