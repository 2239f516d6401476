#pragma once
// Named threads: the full name is kept for crash reports; the OS name is cut
// to 15 bytes (the kernel's limit). The body runs at a panic boundary.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <thread>

namespace vantora::base {

struct SpawnError {
  std::string message;  // "failed to spawn thread"
};

struct ThreadOptions {
  size_t stack_bytes = 0;  // 0: the system default
};

class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::thread t) : t_(std::move(t)) {}
  JoinHandle(JoinHandle&&) = default;
  JoinHandle& operator=(JoinHandle&&) = default;
  ~JoinHandle() {
    if (t_.joinable()) t_.detach();
  }
  void join() {
    if (t_.joinable()) t_.join();
  }
  void detach() {
    if (t_.joinable()) t_.detach();
  }
  bool joinable() const { return t_.joinable(); }

 private:
  std::thread t_;
};

std::expected<JoinHandle, SpawnError> spawn_named_thread(std::string name, std::function<void()> fn,
                                                         ThreadOptions options = {});

// The OS-visible form of a thread name: at most 15 bytes, never cut inside a
// UTF-8 character.
std::string os_thread_name(const std::string& name);

}  // namespace vantora::base
