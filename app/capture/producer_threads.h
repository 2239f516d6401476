#pragma once
// The threads of one kind of producer: each runs with its capture's stop
// flag; those that have ended are joined at the next start, and every one is
// stopped and joined at exit.
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/base/mutex.h"
#include "app/base/thread.h"

namespace vantora::capture {

class ProducerThreads {
 public:
  explicit ProducerThreads(const char* lock_name) : list_(lock_name) {}
  std::expected<void, base::SpawnError> start(std::string thread_name, std::shared_ptr<std::atomic<bool>> stop,
                                              std::function<void()> body);
  // Raises every stop flag, then waits for every thread.
  void stop_all();

 private:
  struct Running {
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> done;
    base::JoinHandle thread;
  };
  base::Mutex<std::vector<Running>> list_;
};

}  // namespace vantora::capture
