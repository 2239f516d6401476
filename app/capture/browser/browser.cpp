/*
 * Runs three windows: a web browser, a lyrics search and the program's own interact page. Opening
 * one that already exists brings it to the front instead of making a second. Web addresses are
 * checked before a window gets them, and each web window has a navigation handler that decides
 * where its page may go. Selected text leaves the browser page as a navigation to a hand-off
 * address, which is refused as a page load but read for its text and one-time token. The token,
 * the display callback and the lyrics load state are process-wide, each under its own mutex.
 */
#include "app/capture/browser/browser.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <mutex>

#include "app/base/panic.h"
#include "app/base/runtime.h"
#include "app/records/json.h"
#include "app/shell/digest.h"
#include "app/shell/log.h"
#include "app/shell/text.h"

namespace vantora::browser {

namespace {

// Guards selection_display().
std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
SelectionDisplay& selection_display() {
  static SelectionDisplay d;
  return d;
}

// The one hand-off address the program itself asked the browser page to
// open: a page cannot put a verse up by opening such an address itself.
std::mutex& token_mutex() {
  static std::mutex m;
  return m;
}
// Empty means no hand-off is awaited. Read and written only under token_mutex().
std::string& pending_token() {
  static std::string t;
  return t;
}

// 16 random bytes become 32 hex digits, which need no escaping in the script or the address.
// Without random bytes the program stops instead of using a token that could be guessed.
std::string fresh_token() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) base::panic("no random bytes for the browser hand-off");
  return hex_lower(b, sizeof b);
}

// A token works once: a match clears it. The empty check keeps an address without a "k" from
// matching while nothing is awaited, and a wrong token leaves the awaited one in place.
bool take_token(const std::string& given) {
  std::lock_guard l(token_mutex());
  if (pending_token().empty() || given != pending_token()) return false;
  pending_token().clear();
  return true;
}

bool exists(framework::AppHandle& app, const char* label) { return app.window_info(label).has_value(); }

// For steps whose failure changes nothing for the caller; the result is dropped.
void op(framework::AppHandle& app, const char* label, framework::WindowOp::Kind kind) {
  framework::WindowOp o;
  o.kind = kind;
  (void)app.window_op(label, o);
}

framework::FwResult<void> navigate(framework::AppHandle& app, const char* label, const std::string& url) {
  framework::WindowOp o;
  o.kind = framework::WindowOp::Navigate;
  o.text = url;
  return app.window_op(label, o);
}

// An open window goes to the address and comes to the front.
bool reuse(framework::AppHandle& app, const char* label, const std::string& address) {
  if (!exists(app, label)) return false;
  (void)navigate(app, label, address);
  op(app, label, framework::WindowOp::Show);
  op(app, label, framework::WindowOp::Focus);
  return true;
}

bool is_web(const net::Url& url) { return url.scheme == "http" || url.scheme == "https"; }

// The browser's navigation handler: a hand-off address is refused and, when
// it is the one asked for, its text goes to the display; any other address
// the page may open is reported to the front end.
bool on_browser_navigation(framework::AppHandle app, const std::string& address) {
  // Returning false stops the page load, so an address that does not parse goes nowhere.
  auto url = net::parse_url(address);
  if (!url) return false;
  if (url->scheme == HANDOFF_SCHEME) {
    std::string text, key;
    bool have_text = false, have_key = false;
    // The first "t" and the first "k" count; later ones with the same name are ignored.
    for (auto& [name, value] : url->query_pairs()) {
      if (name == "t" && !have_text) {
        text = value;
        have_text = true;
      } else if (name == "k" && !have_key) {
        key = value;
        have_key = true;
      }
    }
    if (take_token(key)) {
      // Posted, so the handler can answer the web view without waiting for the display. The task
      // holds its own copies of app and text.
      base::global_runtime().post([app, text]() mutable { display_browser_selection(app, text); });
    }
    // Refused with or without a matching token: the address only carries text and is no page.
    return false;
  }
  if (!browser_navigation_allowed(*url)) return false;
  app.emit("browser_url", url->href());
  return true;
}

// What the search window was asked to show and whether its page loaded: a
// web view whose load failed has no address until the engine's error page
// for it starts loading, and that page's load is no success.
struct LyricsWindow {
  // The address last requested by the program or by a new-window link; it stands in when the web
  // view reports none.
  std::string asked;
  std::string failed;  // the address that could not be loaded
  // Set by a failure and cleared when a new try starts, so a finished load can tell whether it was
  // a success.
  bool failed_since_start = false;
  // True from a failure until the next load start, whichever address that is for.
  bool error_page_next = false;
};
std::mutex& lyrics_mutex() {
  static std::mutex m;
  return m;
}
LyricsWindow& lyrics_window() {
  static LyricsWindow w;
  return w;
}

// Starts over with a new address, dropping the failure noted for the one before.
void lyrics_asked(const std::string& address) {
  std::lock_guard l(lyrics_mutex());
  lyrics_window() = LyricsWindow{address};
}

// Say address A fails: failed is A and both flags are set. The error page then starts at A, which
// uses up error_page_next but keeps failed_since_start, so its finish leaves failed alone. A
// reload starts at A again with error_page_next off, clears failed_since_start, and its finish
// clears failed.
void on_lyrics_window_event(framework::AppHandle&, const framework::WindowEvent& e) {
  using K = framework::WindowEventKind;
  std::lock_guard l(lyrics_mutex());
  LyricsWindow& w = lyrics_window();
  switch (e.kind) {
    case K::PageLoadStarted:
      // The first load at the failed address after the failure is the
      // engine's error page; any other is a new try.
      if (!(w.error_page_next && e.url == w.failed)) w.failed_since_start = false;
      w.error_page_next = false;
      break;
    case K::PageLoadFailed:
      // A failure event may come without an address; the one asked for is then taken.
      w.failed = e.url.empty() ? w.asked : e.url;
      w.failed_since_start = true;
      w.error_page_next = true;
      write_diag_log("lyrics-search", "Could not load: " + w.failed, "warn");
      break;
    case K::PageLoadFinished:
      if (!w.failed_since_start) w.failed.clear();
      break;
    // A window opened later must not inherit this one's failure.
    case K::Destroyed: w = LyricsWindow{}; break;
    default: break;
  }
}

// The setup shared by both web windows. Each passes its own folder name, so their data directories
// stay apart, and a missing app data folder is an error before any window is made.
Result<framework::WindowConfig> outside_window(const Result<std::filesystem::path>& app_data, const char* label,
                                               const char* title, double width, double height, const char* folder,
                                               const std::string& url) {
  if (!app_data) return fail(app_data.error());
  auto page = std::make_shared<framework::OutsidePage>();
  page->data_dir = (*app_data / folder).string();
  framework::WindowConfig c;
  c.label = label;
  c.title = title;
  c.url = url;
  c.width = width;
  c.height = height;
  c.min_width = 600;
  c.min_height = 400;
  c.center = true;
  c.outside = std::move(page);
  return c;
}

}  // namespace

Result<net::Url> check_browser_url(std::string_view text) {
  auto url = net::parse_url(text);
  if (!url) return fail(AppError::msg("invalid URL"));
  // An address can parse and still be refused here, such as one with the file scheme.
  if (!is_web(*url)) {
    return fail(AppError::msg("unsupported URL scheme '" + url->scheme + "' \u2014 the browser only opens http and https"));
  }
  return *url;
}

// Wider than check_browser_url, because pages themselves move to about, data and blob addresses
// that nobody may type in.
bool browser_navigation_allowed(const net::Url& url) {
  return is_web(url) || url.scheme == "about" || url.scheme == "data" || url.scheme == "blob";
}

// Stricter than the browser's rule: data and blob addresses are refused here.
bool lyrics_search_navigation_allowed(const net::Url& url) { return is_web(url) || url.scheme == "about"; }

// Replaces any display set before; a selection already being shown keeps the copy it took.
void set_selection_display(SelectionDisplay display) {
  std::lock_guard l(hook_mutex());
  selection_display() = std::move(display);
}

Result<void> browser_open(framework::AppHandle& app, const Result<std::filesystem::path>& app_data,
                          const std::string& url) {
  auto checked = TRY(check_browser_url(url));
  const std::string address = checked.href();
  // Comes before app_data is looked at, so an open window can still be used when that folder is
  // unavailable.
  if (reuse(app, BROWSER_LABEL, address)) return {};
  auto c = TRY(outside_window(app_data, BROWSER_LABEL, "Vantora \u2014 Browser", 1100, 750, "browser-data", address));
  c.allow_navigation = [app](const std::string& to) { return on_browser_navigation(app, to); };
  // A link aimed at a new window opens here, under the same rules.
  c.new_window_requested = [app](const std::string& to) mutable {
    auto u = net::parse_url(to);
    if (!u || !is_web(*u)) return;
    // Navigates from a posted task, not from inside the web view's own callback.
    base::global_runtime().post([app, to]() mutable { (void)navigate(app, BROWSER_LABEL, to); });
  };
  auto made = app.create_window(c, [](framework::AppHandle& a, const framework::WindowEvent& e) {
    using K = framework::WindowEventKind;
    if (e.kind == K::PageLoadStarted) write_diag_log("browser", "Started: " + e.url, "info");
    if (e.kind == K::PageLoadFinished) write_diag_log("browser", "Finished: " + e.url, "info");
    // Sent however the window went away, by browser_close or by the user.
    if (e.kind == K::Destroyed) a.emit("browser_closed", nullptr);
  });
  if (!made) return fail(AppError::msg(made.error().message));
  // The window opens at the address; navigating again would load it twice.
  op(app, BROWSER_LABEL, framework::WindowOp::Focus);
  return {};
}

// The action only picks one of three fixed scripts and never becomes part of one. Any other action
// does nothing.
void browser_nav(framework::AppHandle& app, const std::string& action) {
  const char* script = action == "back"      ? "history.back()"
                       : action == "forward" ? "history.forward()"
                       : action == "reload"  ? "location.reload()"
                                             : nullptr;
  if (script && exists(app, BROWSER_LABEL)) (void)app.evaluate_script(BROWSER_LABEL, script);
}

void browser_close(framework::AppHandle& app) {
  if (exists(app, BROWSER_LABEL)) op(app, BROWSER_LABEL, framework::WindowOp::Close);
}

void browser_focus(framework::AppHandle& app) {
  if (!exists(app, BROWSER_LABEL)) return;
  op(app, BROWSER_LABEL, framework::WindowOp::Show);
  op(app, BROWSER_LABEL, framework::WindowOp::Focus);
}

bool browser_is_open(framework::AppHandle& app) { return exists(app, BROWSER_LABEL); }

Result<void> browser_navigate(framework::AppHandle& app, const std::string& url) {
  // With no window this is a success, and the address is not even checked.
  if (!exists(app, BROWSER_LABEL)) return {};
  auto checked = TRY(check_browser_url(url));
  if (auto r = navigate(app, BROWSER_LABEL, checked.href()); !r) return fail(AppError::msg(r.error().message));
  op(app, BROWSER_LABEL, framework::WindowOp::Focus);
  return {};
}

void browser_display_selection(framework::AppHandle& app) {
  if (!exists(app, BROWSER_LABEL)) return;
  const std::string token = fresh_token();
  {
    // Stored before the script runs, because the navigation it causes compares against this value.
    // A second request replaces the token, so a late address from the first is refused.
    std::lock_guard l(token_mutex());
    pending_token() = token;
  }
  // In a world of its own, so the page's scripts cannot see or change it.
  const std::string script =
      "window.location.href='vantora-display://x/?t='+encodeURIComponent((window.getSelection&&"
      "window.getSelection().toString())||'')+'&k=" +
      token + "'";
  (void)app.evaluate_script(BROWSER_LABEL, script, "vantora-handoff");
}

void display_browser_selection(framework::AppHandle& app, const std::string& text) {
  const std::string trimmed(trim_unicode(text));
  if (trimmed.empty()) return app.emit("browser_toast", "Select a scripture reference first");
  SelectionDisplay display;
  {
    // The callback is copied under the lock and called outside it, so it may take its time or set
    // another display without a deadlock.
    std::lock_guard l(hook_mutex());
    display = selection_display();
  }
  SelectionOutcome out = display ? display(app, trimmed) : SelectionOutcome{};
  switch (out.kind) {
    case SelectionOutcome::Kind::NoReference: return app.emit("browser_toast", "No scripture found in the selection");
    case SelectionOutcome::Kind::Shown: return app.emit("browser_toast", "Displaying " + out.label);
    case SelectionOutcome::Kind::NotShown: return app.emit("browser_toast", "Could not display " + out.label);
  }
}

Result<void> lyrics_search_open(framework::AppHandle& app, const Result<std::filesystem::path>& app_data,
                                const std::string& url) {
  auto checked = TRY(check_browser_url(url));
  const std::string address = checked.href();
  // Noted before reuse navigates, since the load events that follow read this state.
  if (exists(app, LYRICS_LABEL)) lyrics_asked(address);
  if (reuse(app, LYRICS_LABEL, address)) return {};
  auto c = TRY(outside_window(app_data, LYRICS_LABEL, "Vantora Find the words", 1000, 760, "lyrics-search-data", address));
  c.allow_navigation = [](const std::string& to) {
    auto u = net::parse_url(to);
    return u && lyrics_search_navigation_allowed(*u);
  };
  c.new_window_requested = [app](const std::string& to) mutable {
    auto u = net::parse_url(to);
    if (!u || !is_web(*u)) return;
    base::global_runtime().post([app, to]() mutable {
      // The window may have closed between the link's request and this task.
      if (!exists(app, LYRICS_LABEL)) return;
      lyrics_asked(to);
      (void)navigate(app, LYRICS_LABEL, to);
    });
  };
  // Set before the window exists, so a failure event without an address already finds what was
  // asked.
  lyrics_asked(address);
  auto made = app.create_window(c, on_lyrics_window_event);
  if (!made) return fail(AppError::msg(made.error().message));
  op(app, LYRICS_LABEL, framework::WindowOp::Focus);
  (void)navigate(app, LYRICS_LABEL, address);
  return {};
}

// Without a window there is no answer. Otherwise the window's own address comes first, then the
// one that failed, then the one asked for.
std::optional<std::string> lyrics_search_url(framework::AppHandle& app) {
  auto info = app.window_info(LYRICS_LABEL);
  if (!info) return std::nullopt;
  if (!info->url.empty()) return info->url;
  std::lock_guard l(lyrics_mutex());
  const LyricsWindow& w = lyrics_window();
  const std::string& at = w.failed.empty() ? w.asked : w.failed;
  if (at.empty()) return std::nullopt;
  return at;
}

std::optional<LyricsSearchState> lyrics_search_state(framework::AppHandle& app) {
  auto url = lyrics_search_url(app);
  if (!url) return std::nullopt;
  LyricsSearchState s;
  s.url = *url;
  {
    // Locked only now: lyrics_search_url takes the same mutex, which cannot be locked twice by one
    // thread.
    std::lock_guard l(lyrics_mutex());
    // A failure counts only for the address being reported, not for an earlier one the window has
    // left.
    s.failed = !lyrics_window().failed.empty() && lyrics_window().failed == s.url;
  }
  // Tells a page of search results from a site reached through them, by the address's beginning.
  s.searching = s.url.starts_with(lyrics_search_base());
  return s;
}

// Worked out on the first call and kept, so a later change of the variable has no effect. An
// unset, empty or unusable value gives the built-in search.
std::string lyrics_search_base() {
  static const std::string base = [] {
    const char* own = std::getenv("VANTORA_LYRICS_SEARCH");
    if (own == nullptr || *own == '\0') return std::string(LYRICS_SEARCH);
    if (!check_browser_url(own)) {
      write_diag_log("lyrics-search", "VANTORA_LYRICS_SEARCH is not an http or https address; the usual search is used",
                     "warn");
      return std::string(LYRICS_SEARCH);
    }
    return std::string(own);
  }();
  return base;
}

// The query is appended to the base as it stands, so the base must end where the search text
// belongs.
Result<std::string> lyrics_search_address(std::string_view query) {
  std::string_view q = trim_unicode(query);
  if (q.empty()) return fail(AppError::msg("Type the song's title or a line of it first."));
  // Its first 200 characters, cut between two of them.
  size_t end = 0;
  // Each turn takes one lead byte and the inner loop its continuation bytes (10xxxxxx), so a
  // two-byte "é" counts as one character and is never split.
  for (int chars = 0; end < q.size() && chars < 200; ++chars) {
    ++end;
    while (end < q.size() && (static_cast<unsigned char>(q[end]) & 0xC0) == 0x80) ++end;
  }
  // Trimmed again because the cut can fall just after a space. The added word is encoded along
  // with the query.
  return lyrics_search_base() + percent_encode(std::string(trim_unicode(q.substr(0, end))) + " lyrics");
}

Result<void> lyrics_search_find(framework::AppHandle& app, const Result<std::filesystem::path>& app_data,
                                std::string_view query) {
  // An empty query returns its error here, before any window is opened or moved.
  return lyrics_search_open(app, app_data, TRY(lyrics_search_address(query)));
}

void lyrics_search_close(framework::AppHandle& app) {
  if (exists(app, LYRICS_LABEL)) op(app, LYRICS_LABEL, framework::WindowOp::Close);
}

Result<void> source_interact_open(framework::AppHandle& app) {
  if (exists(app, INTERACT_LABEL)) {
    // Unminimized first, then shown and focused, so the window comes back from any of these
    // states.
    op(app, INTERACT_LABEL, framework::WindowOp::Unminimize);
    op(app, INTERACT_LABEL, framework::WindowOp::Show);
    op(app, INTERACT_LABEL, framework::WindowOp::Focus);
    return {};
  }
  framework::WindowConfig c;
  c.label = INTERACT_LABEL;
  // The program's own page: outside is left unset and no navigation handler is given, unlike the
  // web windows.
  c.url = "index.html";
  c.title = "Vantora \u2014 Interact";
  c.width = 1100;
  c.height = 760;
  c.min_width = 720;
  c.min_height = 420;
  c.background_color = "rgba(10,10,10,1)";
  auto made = app.create_window(c, [](framework::AppHandle& a, const framework::WindowEvent& e) {
    if (e.kind == framework::WindowEventKind::Destroyed) {
      // Only the main window is told, and also when the user closes the window directly.
      a.emit_to("main", "source_interact_ask", records::Json{{"type", "closed"}});
    }
  });
  if (!made) return fail(AppError::msg(made.error().message));
  return {};
}

void source_interact_close(framework::AppHandle& app) {
  if (exists(app, INTERACT_LABEL)) op(app, INTERACT_LABEL, framework::WindowOp::Close);
}

}  // namespace vantora::browser
