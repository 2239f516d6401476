// Linked into the tests that run the web engine inside the test process:
// before main, the user's data, cache and configuration folders point into
// a temporary folder of the test's own, so the engine's default storage
// (named after the program) and the desktop services it starts do not
// settle in the real home; at exit the engine's helpers are ended and the
// folder removed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/e2e/framework/child.h"

namespace {

class PrivateHome {
 public:
  PrivateHome() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vantora-test-home-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("private test home");
      return;
    }
    folder_ = pattern;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      const auto sub = std::filesystem::path(folder_) / name;
      std::error_code ec;
      std::filesystem::create_directories(sub, ec);
      ::setenv(name, sub.c_str(), 1);
    }
  }
  ~PrivateHome() {
    if (folder_.empty()) return;
    // The helpers write storage a moment after use; end them before removing.
    vantora::e2e::end_web_helpers(std::chrono::seconds(30));
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

 private:
  std::string folder_;
};

const PrivateHome private_home;

}  // namespace
