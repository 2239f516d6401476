#pragma once
#include <mutex>

namespace vantora::state {

// Tells a task that sleeps with a reference to the state whether the state
// is still there when it wakes: `alive` turns false as the state begins to
// go, before any of its parts, and never while a holder of `m` works with it.
struct StateLife {
  std::mutex m;
  bool alive = true;
};

}  // namespace vantora::state
