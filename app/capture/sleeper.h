#pragma once
// The waits of the capture threads, so tests run them in virtual time.
#include <cstdint>
#include <memory>

namespace vantora::capture {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep_ms(int64_t ms) = 0;
};
std::shared_ptr<Sleeper> real_sleeper();

}  // namespace vantora::capture
