#pragma once
// Web page sources: any public page rendered in a window of its own beyond
// the edges of every screen, its picture kept under "web-<sourceId>" in the
// capture registry while somebody reads it; the commands that stop, reload
// and zoom it, the interaction mode that brings it on screen with a zoom bar
// below, and the Ctrl zoom keys of its window.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/base/clock.h"
#include "app/base/mutex.h"
#include "app/capture/web_page/rules.h"
#include "app/records/json.h"
#include "framework/app.h"

namespace vantora::web_page {

struct PageZoomState {
  double zoom = 1;    // the operator's, 0.25..5
  double factor = 1;  // the fit scale in interaction mode
  uint64_t seq = 0;   // one more for every change of zoom
};

struct RunningWebPage {
  std::string label;
  WebPageRequest request;
  std::shared_ptr<std::atomic<bool>> interacting;
  std::shared_ptr<base::Mutex<PageZoomState>> zoom;
  // The web process that shows it (0 until the web view has said).
  std::shared_ptr<std::atomic<int64_t>> web_process;
};

// Clocks of the capture threads (tests: a manual clock and no real waits).
struct WebPageEnv {
  std::shared_ptr<base::Clock> clock;
  // False: the capture thread is not started (tests drive it by hand).
  bool start_threads = true;
  // Tests: runs once a start's window is built, before the page is stored.
  std::function<void()> after_window_built;
};
void set_web_page_env(WebPageEnv env);

inline constexpr const char* REPLACED_WHILE_LOADING = "the page was replaced while it loaded";
inline constexpr const char* NOT_LOADED = "the page is not loaded yet";
inline constexpr const char* NO_SCREEN = "no screen to show the page on";
inline constexpr uint8_t WEB_PAGE_JPEG_QUALITY = 70;

std::string capture_id_of(std::string_view source_id);
// A window of fixed size that stays out of the operator's way: no frame,
// no task-bar entry, no keyboard when it opens.
void make_fixed_tool_window(framework::WindowConfig& c);
// The part of a monitor not taken by panels (all of it when unknown).
Rect work_area_of(const framework::Monitor& m);

// `web_page_start`: answers the capture id. `app_data` is the app-data
// folder (its error is the answer when the page's data folder is needed).
Result<std::string> web_page_start(framework::AppHandle& app, const Result<std::filesystem::path>& app_data,
                                   const std::string& source_id, const std::string& url, uint32_t width,
                                   uint32_t height, uint32_t fps, std::optional<double> zoom, bool sound = false);
void web_page_stop(framework::AppHandle& app, const std::string& source_id);
Result<void> web_page_reload(framework::AppHandle& app, const std::string& source_id);
Result<void> web_page_set_zoom(framework::AppHandle& app, const std::string& source_id, double zoom);
Result<double> web_page_zoom_step(framework::AppHandle& app, const std::string& source_id, const std::string& step);
Result<void> web_page_interact(framework::AppHandle& app, const std::string& source_id, bool on);
// The bar's page state as JSON text: {"sourceId","zoom","seq"} or null.
std::string web_page_bar_state(const std::string& calling_window);

void web_page_zoom_step_by_label(framework::AppHandle& app, const std::string& label, ZoomStep step);
bool web_page_is_interacting(const std::string& label);
// The running page of a window label, as the registry holds it.
std::optional<RunningWebPage> running_page_by_label(const std::string& label);
std::optional<RunningWebPage> running_page(const std::string& source_id);
// The process that shows a page started with its sound, as it is now (it
// changes when the page goes to another site); 0 while none is known.
int64_t web_page_process(const std::string& source_id);

// One pass of a page's capture loop, for tests that drive it by hand:
// looks after the window and asks for a picture when one is due. False
// when the window is gone.
class WebPageCapture;
std::shared_ptr<WebPageCapture> capture_of(const std::string& source_id);
bool capture_tick(WebPageCapture& capture);
// Encodes and stores the pictures that came back.
void capture_collect(WebPageCapture& capture);

// At exit: every capture thread and the zoom keys' thread end and are joined.
void stop_web_pages();
void stop_web_page_captures();
void stop_zoom_keys_thread();

}  // namespace vantora::web_page
