#pragma once
// The windows around the operator's browsing: the in-app browser (whose
// "display selection" puts a reference selected in a page on the audience
// display), the lyrics-search window, and the source interaction window of
// the program's own front end. Each is found by its label every time.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/net/url.h"
#include "app/shell/error.h"
#include "framework/app.h"

namespace vantora::browser {

inline constexpr const char* BROWSER_LABEL = "browser";
inline constexpr const char* LYRICS_LABEL = "lyrics-search";
inline constexpr const char* INTERACT_LABEL = "source-interact";
inline constexpr const char* HANDOFF_SCHEME = "vantora-display";

// An absolute http or https address.
Result<net::Url> check_browser_url(std::string_view text);
// What the browser's pages may open: http, https, about, data and blob.
bool browser_navigation_allowed(const net::Url& url);
bool lyrics_search_navigation_allowed(const net::Url& url);

// How a selected text reached the display.
struct SelectionOutcome {
  enum class Kind { NoReference, Shown, NotShown } kind = Kind::NoReference;
  std::string label;  // "John 3:16"
};
// Resolves a trimmed, non-empty selection and shows its first reference.
using SelectionDisplay = std::function<SelectionOutcome(framework::AppHandle& app, const std::string& text)>;
void set_selection_display(SelectionDisplay display);

// `app_data` is the app-data folder; the windows keep their web data below it.
Result<void> browser_open(framework::AppHandle& app, const Result<std::filesystem::path>& app_data,
                          const std::string& url);
void browser_nav(framework::AppHandle& app, const std::string& action);
void browser_close(framework::AppHandle& app);
void browser_focus(framework::AppHandle& app);
bool browser_is_open(framework::AppHandle& app);
Result<void> browser_navigate(framework::AppHandle& app, const std::string& url);
void browser_display_selection(framework::AppHandle& app);
// Trims, resolves, shows and answers with `browser_toast`.
void display_browser_selection(framework::AppHandle& app, const std::string& text);

// Where the words of a song are looked for: the address the words go after.
// VANTORA_LYRICS_SEARCH, an http or https address, puts it elsewhere (the
// tests keep it on loopback); read once.
inline constexpr const char* LYRICS_SEARCH = "https://duckduckgo.com/html/?q=";
std::string lyrics_search_base();
// The search for `query` (trimmed, its first 200 characters) and "lyrics".
Result<std::string> lyrics_search_address(std::string_view query);

Result<void> lyrics_search_open(framework::AppHandle& app, const Result<std::filesystem::path>& app_data,
                                const std::string& url);
// Opens the search window on the search for `query`.
Result<void> lyrics_search_find(framework::AppHandle& app, const Result<std::filesystem::path>& app_data,
                                std::string_view query);
// The address the window shows; while its page has none (a load that
// failed), the one it was last asked to show.
std::optional<std::string> lyrics_search_url(framework::AppHandle& app);
// What the open search window shows, for the Songs page to read there.
struct LyricsSearchState {
  std::string url;         // as lyrics_search_url
  bool failed = false;     // that page could not be loaded
  bool searching = false;  // still on the search, not on a page found there
};
std::optional<LyricsSearchState> lyrics_search_state(framework::AppHandle& app);
void lyrics_search_close(framework::AppHandle& app);

Result<void> source_interact_open(framework::AppHandle& app);
void source_interact_close(framework::AppHandle& app);

}  // namespace vantora::browser
