#pragma once
// The extra browser arguments every web view of the run is created with,
// from two switches fixed once at set-up.
#include <string>

namespace vantora::app_main {

inline constexpr const char* BASE_BROWSER_ARGS =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,WebRtcHideLocalIpsWithMdns "
    "--allow-loopback-in-peer-connection";
inline constexpr const char* HIGH_PERFORMANCE_GPU_ARG = "--force_high_performance_gpu";

// The first value that reaches a switch stays for the run; a read before any
// set fixes the default (adapter on, compatibility off).
void set_prefer_high_performance_gpu(bool on);
void set_camera_compatibility(bool on);
bool prefer_high_performance_gpu();
bool camera_compatibility();

std::string append_gpu_preference_arg(const std::string& args);
std::string webview_browser_args();
// The text for given switch values (what webview_browser_args builds).
std::string browser_args_for(bool high_performance, bool compatibility);

}  // namespace vantora::app_main
