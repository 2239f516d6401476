#pragma once
// Named threads: the full name is kept for crash reports; the OS name is cut
// to 15 bytes (the kernel's limit). The body runs at a panic boundary.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace vantora::base {

struct SpawnError {
  std::string message;  // "failed to spawn thread"
};

struct ThreadOptions {
  size_t stack_bytes = 0;  // 0: the system default
};

// Dropping a JoinHandle detaches the thread.
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::thread t) : t_(std::move(t)) {}
  JoinHandle(JoinHandle&& o) noexcept : t_(std::move(o.t_)), native_(std::exchange(o.native_, {})) {}
  JoinHandle& operator=(JoinHandle&& o) noexcept {
    if (this != &o) {
      detach();
      t_ = std::move(o.t_);
      native_ = std::exchange(o.native_, {});
    }
    return *this;
  }
  ~JoinHandle() { detach(); }
  void join();
  void detach();
  bool joinable() const { return t_.joinable() || native_.joinable; }

 private:
  friend std::expected<JoinHandle, SpawnError> spawn_named_thread(std::string, std::function<void()>, ThreadOptions);
  // A thread started through pthreads (for its stack size).
  struct Native {
    unsigned long id = 0;  // pthread_t
    bool joinable = false;
  };
  std::thread t_;
  Native native_;
};

std::expected<JoinHandle, SpawnError> spawn_named_thread(std::string name, std::function<void()> fn,
                                                         ThreadOptions options = {});

// Background work (related verses, key making, decoding, the warm-up) makes
// way for the window's loop and live detection on a computer with few
// processors: raises the calling thread's niceness to at least `niceness`,
// never lowering one already above it. Raising it needs no privilege.
void lower_this_thread(int niceness);

// Work no one waits for (keys made ahead of their use) runs on the calling
// thread only when nothing else wants the processor: the kernel then never
// lets it finish its turn before a woken thread of the window or of live
// detection, as it may a thread that is only lowered.
void idle_this_thread();

// The OS-visible form of a thread name: at most 15 bytes, never cut inside a
// UTF-8 character.
std::string os_thread_name(const std::string& name);

}  // namespace vantora::base
