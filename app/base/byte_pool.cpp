#include "app/base/byte_pool.h"

#include <mutex>

namespace vantora::base {

namespace {

// A picture being sent, one the camera reads, one arriving and one on its
// way from the page: more would only hold memory.
constexpr size_t KEPT_BUFFERS = 4;

struct Pool {
  std::mutex m;
  std::vector<std::vector<uint8_t>> free;
};

std::shared_ptr<Pool> pool() {
  static const auto p = std::make_shared<Pool>();
  return p;
}

void give_back(Pool& p, std::vector<uint8_t>&& bytes) {
  if (bytes.capacity() == 0) return;
  std::lock_guard l(p.m);
  if (p.free.size() < KEPT_BUFFERS) p.free.push_back(std::move(bytes));
}

}  // namespace

std::vector<uint8_t> reused_bytes(size_t size) {
  std::vector<uint8_t> out;
  {
    auto p = pool();
    std::lock_guard l(p->m);
    auto best = p->free.end();
    for (auto it = p->free.begin(); it != p->free.end(); ++it) {
      if (it->capacity() >= size && (best == p->free.end() || it->capacity() < best->capacity())) best = it;
    }
    if (best != p->free.end()) {
      out = std::move(*best);
      p->free.erase(best);
    }
  }
  // A buffer given back keeps its length, so a picture of the size before
  // is not cleared first.
  out.resize(size);
  return out;
}

void reuse_bytes(std::vector<uint8_t>&& bytes) { give_back(*pool(), std::move(bytes)); }

std::shared_ptr<const std::vector<uint8_t>> shared_reused(std::vector<uint8_t>&& bytes) {
  auto held = std::make_unique<std::vector<uint8_t>>(std::move(bytes));
  return std::shared_ptr<const std::vector<uint8_t>>(held.release(), [p = pool()](const std::vector<uint8_t>* v) {
    std::unique_ptr<std::vector<uint8_t>> back(const_cast<std::vector<uint8_t>*>(v));
    give_back(*p, std::move(*back));
  });
}

}  // namespace vantora::base
