#pragma once
// For the scripted audio hosts: the devices a test has plugged in, a listing
// failure it asked for, and the streams built and not yet destroyed.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantora::platform {

// A scripted value, or the failure a device reports when the script left it out.
template <class T>
std::expected<T, std::string> scripted(const std::optional<T>& value, const char* missing) {
  if (!value) return std::unexpected(std::string(missing));
  return *value;
}

template <class Script, class Stream>
class FakeDeviceList {
 public:
  void plug(Script d) {
    std::lock_guard l(m_);
    devices_.push_back(std::move(d));
  }
  void fail_listing(std::optional<std::string> error) {
    std::lock_guard l(m_);
    listing_error_ = std::move(error);
  }
  size_t live_streams() {
    std::lock_guard l(m_);
    return streams_.size();
  }
  // Waits (real time, bounded) until no stream is left.
  bool wait_no_streams(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, limit, [&] { return streams_.empty(); });
  }

 protected:
  // The plugged scripts, or the listing failure.
  std::expected<std::vector<Script>, std::string> scripts() {
    std::lock_guard l(m_);
    if (listing_error_) return std::unexpected(*listing_error_);
    return devices_;
  }
  void add_stream(Stream* s) {
    std::lock_guard l(m_);
    streams_.push_back(s);
  }
  void remove_stream(Stream* s) {
    {
      std::lock_guard l(m_);
      std::erase(streams_, s);
    }
    cv_.notify_all();
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Script> devices_;
  std::optional<std::string> listing_error_;
  std::vector<Stream*> streams_;
};

}  // namespace vantora::platform
