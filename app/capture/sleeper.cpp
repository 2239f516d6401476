/*
 * Gives callers one process-wide sleeper, made on first use and shared, whose waits really block
 * the calling thread.
 */
#include "app/capture/sleeper.h"

#include <chrono>
#include <thread>

namespace vantora::capture {

namespace {
class RealSleeper final : public Sleeper {
 public:
  void sleep_ms(int64_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};
}  // namespace

std::shared_ptr<Sleeper> real_sleeper() {
  static auto s = std::make_shared<RealSleeper>();
  return s;
}

}  // namespace vantora::capture
