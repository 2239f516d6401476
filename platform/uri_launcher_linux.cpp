#include <gio/gio.h>

#include "platform/uri_launcher.h"

namespace vantora::platform {
namespace {

class GioUriLauncher final : public UriLauncher {
 public:
  std::expected<void, std::string> open_uri(const std::string& uri) override {
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return {};
    std::string message = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return std::unexpected(std::move(message));
  }
};

}  // namespace

std::shared_ptr<UriLauncher> gio_uri_launcher() {
  static std::shared_ptr<UriLauncher> launcher = std::make_shared<GioUriLauncher>();
  return launcher;
}

std::string file_uri(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return {};
  std::string out(uri);
  g_free(uri);
  return out;
}

}  // namespace vantora::platform
