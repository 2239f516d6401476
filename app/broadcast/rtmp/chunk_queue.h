#pragma once
// The bounded queue between stream_send and one destination task. The
// sender never waits: a full queue refuses the chunk and the caller counts
// the drop. The queue closes when the receiving end (the task) goes away or
// every sending end (the registry entry) is dropped, so neither side waits
// for a partner that is gone.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vantora::broadcast_rtmp {

inline constexpr size_t CHUNK_QUEUE_CAPACITY = 256;

// One encoded chunk queued for a destination.
struct StreamChunk {
  std::shared_ptr<const std::vector<uint8_t>> payload;
  uint32_t timestamp_ms = 0;
  uint8_t kind = 0;  // MediaChunkKind: 0 video config, 1 video unit, 2 audio config, 3 audio frame
  bool key_frame = false;
};

namespace detail {

struct ChunkQueueState {
  explicit ChunkQueueState(size_t cap) : capacity(cap) {}
  const size_t capacity;
  std::mutex m;
  std::deque<StreamChunk> items;
  bool closed = false;
  std::vector<std::function<void()>> ready;
  std::vector<std::function<void()>> space;  // senders waiting for room
  std::atomic<size_t> senders{0};

  void close() {
    std::vector<std::function<void()>> wake;
    {
      std::lock_guard<std::mutex> l(m);
      closed = true;
      wake.swap(ready);
      for (auto& fn : space) wake.push_back(std::move(fn));
      space.clear();
    }
    for (auto& fn : wake) fn();
  }
  // Called with the lock held after items left; the callbacks run outside it.
  std::vector<std::function<void()>> take_space_waiters() { return std::exchange(space, {}); }
};

}  // namespace detail

class ChunkSender {
 public:
  ChunkSender() = default;
  explicit ChunkSender(std::shared_ptr<detail::ChunkQueueState> s) : s_(std::move(s)) {
    if (s_) s_->senders.fetch_add(1);
  }
  ChunkSender(const ChunkSender& o) : ChunkSender(o.s_) {}
  ChunkSender(ChunkSender&& o) noexcept : s_(std::move(o.s_)) {}
  ChunkSender& operator=(ChunkSender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~ChunkSender() { release(); }

  // False when the queue is full or closed; never waits.
  bool try_send(StreamChunk chunk) const {
    if (!s_) return false;
    std::vector<std::function<void()>> wake;
    {
      std::lock_guard<std::mutex> l(s_->m);
      if (s_->closed || s_->items.size() >= s_->capacity) return false;
      s_->items.push_back(std::move(chunk));
      wake.swap(s_->ready);
    }
    for (auto& fn : wake) fn();
    return true;
  }
  bool is_closed() const {
    if (!s_) return true;
    std::lock_guard<std::mutex> l(s_->m);
    return s_->closed;
  }
  // Calls fn once: now when there is room or the queue is closed, else when
  // the receiver takes a chunk or the queue closes (outside the queue's
  // lock). For a sender that awaits room; fn must be quick.
  void when_space(std::function<void()> fn) const {
    if (s_) {
      std::lock_guard<std::mutex> l(s_->m);
      if (!s_->closed && s_->items.size() >= s_->capacity) {
        s_->space.push_back(std::move(fn));
        return;
      }
    }
    fn();
  }

 private:
  void release() {
    if (s_ && s_->senders.fetch_sub(1) == 1) s_->close();
    s_.reset();
  }
  std::shared_ptr<detail::ChunkQueueState> s_;
};

class ChunkReceiver {
 public:
  ChunkReceiver() = default;
  explicit ChunkReceiver(std::shared_ptr<detail::ChunkQueueState> s) : s_(std::move(s)) {}
  ChunkReceiver(ChunkReceiver&&) noexcept = default;
  ChunkReceiver& operator=(ChunkReceiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ChunkReceiver(const ChunkReceiver&) = delete;
  ChunkReceiver& operator=(const ChunkReceiver&) = delete;
  ~ChunkReceiver() { close(); }

  std::optional<StreamChunk> try_recv() {
    if (!s_) return std::nullopt;
    std::vector<std::function<void()>> wake;
    std::optional<StreamChunk> c;
    {
      std::lock_guard<std::mutex> l(s_->m);
      if (s_->items.empty()) return std::nullopt;
      c = std::move(s_->items.front());
      s_->items.pop_front();
      wake = s_->take_space_waiters();
    }
    for (auto& fn : wake) fn();
    return c;
  }
  // Throws away every queued chunk; how many there were.
  size_t discard_all() {
    if (!s_) return 0;
    std::vector<std::function<void()>> wake;
    std::deque<StreamChunk> gone;
    {
      std::lock_guard<std::mutex> l(s_->m);
      gone.swap(s_->items);
      wake = s_->take_space_waiters();
    }
    for (auto& fn : wake) fn();
    return gone.size();
  }
  // Closed and drained: nothing more will come.
  bool is_finished() const {
    if (!s_) return true;
    std::lock_guard<std::mutex> l(s_->m);
    return s_->closed && s_->items.empty();
  }
  size_t size() const {
    if (!s_) return 0;
    std::lock_guard<std::mutex> l(s_->m);
    return s_->items.size();
  }
  // Calls fn once: now when a chunk waits or the queue is closed, else at the
  // next send or close (on that thread, outside the queue's lock). For a
  // task that awaits instead of blocking; fn must be quick.
  void when_ready(std::function<void()> fn) {
    if (s_) {
      std::lock_guard<std::mutex> l(s_->m);
      if (s_->items.empty() && !s_->closed) {
        s_->ready.push_back(std::move(fn));
        return;
      }
    }
    fn();
  }
  void close() {
    if (s_) s_->close();
  }

 private:
  std::shared_ptr<detail::ChunkQueueState> s_;
};

inline std::pair<ChunkSender, ChunkReceiver> make_chunk_queue(size_t capacity = CHUNK_QUEUE_CAPACITY) {
  auto s = std::make_shared<detail::ChunkQueueState>(capacity);
  return {ChunkSender(s), ChunkReceiver(s)};
}

}  // namespace vantora::broadcast_rtmp
