#pragma once
// Waiting in the real-window tests: for a condition, and for a page's report.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/e2e/framework/loopback_http.h"

namespace vantora::e2e {

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

inline bool has_report(LoopbackHttp& http, const std::string& text) {
  for (const auto& r : http.reports()) {
    if (r == text) return true;
  }
  return false;
}

}  // namespace vantora::e2e
