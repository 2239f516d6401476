#pragma once
// The bounded queue between any thread that logs and one day-log writer:
// many producers, one consumer, fixed room, and a push that never waits
// (a full queue answers Full at once). Cells carry a sequence number each,
// so producers claim a cell with one compare-and-swap and never take a lock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vantora::logs {

inline constexpr size_t LOG_QUEUE_LINES = 4096;

class LogQueue {
 public:
  enum class Push { Queued, Full, Closed };

  explicit LogQueue(size_t capacity = LOG_QUEUE_LINES);
  LogQueue(const LogQueue&) = delete;
  LogQueue& operator=(const LogQueue&) = delete;

  // Takes `element` only when it was queued; otherwise it is left as it was.
  Push try_push(std::string& element);
  // The next element, waiting for one; none once the queue is closed and
  // drained. Only the writer calls it.
  std::optional<std::string> pop();
  // Non-waiting pop (none when empty).
  std::optional<std::string> try_pop();
  // True when the next push would answer Full (a hint: the writer may take
  // an element at any moment).
  bool looks_full() const;
  // Later pushes answer Closed; what is queued is still handed out.
  void close();
  bool closed() const { return closed_.load(std::memory_order_acquire); }

 private:
  struct Cell {
    std::atomic<size_t> seq;
    std::string value;
  };
  const size_t mask_;
  std::unique_ptr<Cell[]> cells_;
  alignas(64) std::atomic<size_t> tail_{0};  // next cell a producer claims
  alignas(64) size_t head_ = 0;              // next cell the consumer reads
  alignas(64) std::atomic<uint32_t> wakeups_{0};
  std::atomic<bool> closed_{false};
};

}  // namespace vantora::logs
