#pragma once
// System figures for tests, set by hand.
#include <mutex>

#include "platform/system_info.h"

namespace vantora::platform {

class FakeSystemInfo final : public SystemInfo {
 public:
  std::optional<CpuTimes> cpu_times() override {
    std::lock_guard<std::mutex> l(m_);
    return times_;
  }
  std::optional<uint64_t> resident_bytes() override {
    std::lock_guard<std::mutex> l(m_);
    return rss_;
  }
  unsigned logical_processors() override {
    std::lock_guard<std::mutex> l(m_);
    return cpus_;
  }
  void set(std::optional<CpuTimes> times, std::optional<uint64_t> rss, unsigned cpus) {
    std::lock_guard<std::mutex> l(m_);
    times_ = times;
    rss_ = rss;
    cpus_ = cpus;
  }

 private:
  std::mutex m_;
  std::optional<CpuTimes> times_;
  std::optional<uint64_t> rss_;
  unsigned cpus_ = 1;
};

}  // namespace vantora::platform
