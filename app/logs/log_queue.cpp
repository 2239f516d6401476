/*
 * Hands strings from many pushing threads to one popping thread through a ring of cells whose
 * sequence numbers say whose turn it is. A push claims a position on tail_, fills the cell and
 * then publishes it. The popping side walks head_, which is not atomic, so one thread at a time
 * may take elements. Queued pushes and the close bump wakeups_, the counter a waiting pop sleeps
 * on.
 */
#include "app/logs/log_queue.h"

#include <bit>

namespace vantora::logs {

// A power of two lets the mask stand in for a modulo: 5 gives 8 cells and mask 7, while 0 and 1
// give 2 cells.
LogQueue::LogQueue(size_t capacity)
    : mask_(std::bit_ceil(capacity < 2 ? size_t{2} : capacity) - 1), cells_(new Cell[mask_ + 1]) {
  for (size_t i = 0; i <= mask_; ++i) cells_[i].seq.store(i, std::memory_order_relaxed);
}

LogQueue::Push LogQueue::try_push(std::string& element) {
  if (closed()) return Push::Closed;
  size_t pos = tail_.load(std::memory_order_relaxed);
  for (;;) {
    Cell& cell = cells_[pos & mask_];
    const size_t seq = cell.seq.load(std::memory_order_acquire);
    // With 4 cells, position 4 falls on cell 0: unread, its seq is 1 and diff is -3; once read,
    // seq is 4 and diff is 0. A positive diff means another producer took the position.
    const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
    if (diff == 0) {
      if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        cell.value = std::move(element);
        // The release store comes after the move, so a consumer that sees pos + 1 also sees the
        // whole string.
        cell.seq.store(pos + 1, std::memory_order_release);
        wakeups_.fetch_add(1, std::memory_order_release);
        wakeups_.notify_one();
        return Push::Queued;
      }
    } else if (diff < 0) {
      return Push::Full;  // the cell a full lap ahead is not read yet
    } else {
      pos = tail_.load(std::memory_order_relaxed);
    }
  }
}

bool LogQueue::looks_full() const {
  const size_t pos = tail_.load(std::memory_order_relaxed);
  const size_t seq = cells_[pos & mask_].seq.load(std::memory_order_acquire);
  return static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos) < 0;
}

std::optional<std::string> LogQueue::try_pop() {
  Cell& cell = cells_[head_ & mask_];
  if (cell.seq.load(std::memory_order_acquire) != head_ + 1) return std::nullopt;
  std::string value = std::move(cell.value);
  cell.value = std::string();
  // Frees the cell for the push one lap on: with 4 cells, reading position 0 stores 4.
  cell.seq.store(head_ + mask_ + 1, std::memory_order_release);
  ++head_;
  return value;
}

std::optional<std::string> LogQueue::pop() {
  for (;;) {
    // Read before looking for an element: a push that lands after the look changes the counter, so
    // the wait below returns instead of sleeping through it.
    const uint32_t seen = wakeups_.load(std::memory_order_acquire);
    if (auto v = try_pop()) return v;
    if (closed()) {
      // A push that raced the close may still have landed.
      if (auto v = try_pop()) return v;
      return std::nullopt;
    }
    wakeups_.wait(seen, std::memory_order_acquire);
  }
}

void LogQueue::close() {
  closed_.store(true, std::memory_order_release);
  wakeups_.fetch_add(1, std::memory_order_release);
  wakeups_.notify_all();
}

}  // namespace vantora::logs
