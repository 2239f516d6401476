/*
 * Runs each body on a named thread that raises a done flag as its last act, so a later start can
 * tell which threads have ended and join them without a real wait. stop_all ends and joins
 * whatever is still listed.
 */
#include "app/capture/producer_threads.h"

#include <utility>

namespace vantora::capture {

std::expected<void, base::SpawnError> ProducerThreads::start(std::string thread_name,
                                                             std::shared_ptr<std::atomic<bool>> stop,
                                                             std::function<void()> body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto spawned = base::spawn_named_thread(std::move(thread_name), [body = std::move(body), done] {
    body();
    done->store(true);
  });
  if (!spawned) return std::unexpected(spawned.error());
  std::vector<Running> finished;
  {
    auto g = list_.lock_ignoring_poison();
    std::erase_if(*g, [&](Running& r) {
      if (!r.done->load()) return false;
      finished.push_back(std::move(r));
      return true;
    });
    g->push_back({std::move(stop), done, std::move(*spawned)});
  }
  // Joined outside the list's lock; they have ended already.
  for (auto& r : finished) r.thread.join();
  return {};
}

void ProducerThreads::stop_all() {
  // The guard is a temporary that goes at the end of this statement, so the joins run without the
  // lock.
  std::vector<Running> all = std::exchange(*list_.lock_ignoring_poison(), {});
  // All flags go up before the first join, so the threads wind down side by side.
  for (auto& r : all) r.stop->store(true, std::memory_order_release);
  for (auto& r : all) r.thread.join();
}

}  // namespace vantora::capture
