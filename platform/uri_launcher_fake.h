#pragma once
// A launcher for tests: records the addresses instead of opening anything.
#include <mutex>
#include <optional>
#include <vector>

#include "platform/uri_launcher.h"

namespace vantora::platform {

class FakeUriLauncher final : public UriLauncher {
 public:
  std::expected<void, std::string> open_uri(const std::string& uri) override {
    std::lock_guard<std::mutex> l(m_);
    opened_.push_back(uri);
    if (fail_) return std::unexpected(*fail_);
    return {};
  }
  void fail_with(std::string message) {
    std::lock_guard<std::mutex> l(m_);
    fail_ = std::move(message);
  }
  std::vector<std::string> opened() const {
    std::lock_guard<std::mutex> l(m_);
    return opened_;
  }

 private:
  mutable std::mutex m_;
  std::optional<std::string> fail_;
  std::vector<std::string> opened_;
};

}  // namespace vantora::platform
