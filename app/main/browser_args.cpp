/*
 * Builds the argument text for web views from two switches that settle once per process. A switch
 * is fixed by whichever comes first, a set or a read, so set-up has to store its choices before
 * anything asks for the text.
 */
#include "app/main/browser_args.h"

#include <mutex>
#include <optional>

namespace vantora::app_main {

namespace {

constexpr const char* COMPAT_FEATURES = "MediaFoundationD3D11VideoCapture";
constexpr std::string_view FEATURE_PREFIX = "--disable-features=";

struct OnceBool {
  std::mutex m;
  std::optional<bool> v;
  // Reading stores the fallback too: after get(true), a later set(false) changes nothing.
  bool get(bool fallback) {
    std::lock_guard l(m);
    if (!v) v = fallback;
    return *v;
  }
  void set(bool value) {
    std::lock_guard l(m);
    if (!v) v = value;
  }
};

OnceBool& high_performance() {
  static OnceBool b;
  return b;
}
OnceBool& compatibility() {
  static OnceBool b;
  return b;
}

}  // namespace

void set_prefer_high_performance_gpu(bool on) { high_performance().set(on); }
void set_camera_compatibility(bool on) { compatibility().set(on); }
bool prefer_high_performance_gpu() { return high_performance().get(true); }
bool camera_compatibility() { return compatibility().get(false); }

std::string browser_args_for(bool high_perf, bool compat) {
  std::string text = BASE_BROWSER_ARGS;
  if (compat) {
    // The feature joins the front of the existing list, giving
    // "--disable-features=MediaFoundationD3D11VideoCapture,msWebOOUI,...". The base text must
    // contain the prefix, or replace throws out_of_range.
    text.replace(text.find(FEATURE_PREFIX), FEATURE_PREFIX.size(),
                 std::string(FEATURE_PREFIX) + COMPAT_FEATURES + ",");
  }
  if (high_perf) text += std::string(" ") + HIGH_PERFORMANCE_GPU_ARG;
  return text;
}

std::string append_gpu_preference_arg(const std::string& args) {
  return prefer_high_performance_gpu() ? args + " " + HIGH_PERFORMANCE_GPU_ARG : args;
}

std::string webview_browser_args() {
  return browser_args_for(prefer_high_performance_gpu(), camera_compatibility());
}

}  // namespace vantora::app_main
