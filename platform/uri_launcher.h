#pragma once
// Opening an address or a folder with the desktop's default handler (the web
// browser, the file manager), handed over directly, never through a shell.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace vantora::platform {

class UriLauncher {
 public:
  virtual ~UriLauncher() = default;
  // Answers the system's description of a failure.
  virtual std::expected<void, std::string> open_uri(const std::string& uri) = 0;
};

// GIO's default handlers.
std::shared_ptr<UriLauncher> gio_uri_launcher();

// A "file://" address for a local path, with every reserved byte escaped.
std::string file_uri(const std::filesystem::path& path);

}  // namespace vantora::platform
