#include "app/base/byte_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace vantora::base {
namespace {

constexpr size_t PICTURE = 1280 * 720 * 4;

// Takes whatever the pool holds now, so a case starts from an empty pool.
void empty_the_pool() {
  std::vector<std::vector<uint8_t>> taken;
  for (int i = 0; i < 16; ++i) taken.push_back(reused_bytes(0));
}

// A picture still held by one reader is never handed to the next picture;
// one let go is, without a new mapping.
TEST(BytePool, ABufferComesBackOnlyOnceNobodyHoldsIt) {
  empty_the_pool();
  auto first = shared_reused(reused_bytes(PICTURE));
  auto second = shared_reused(reused_bytes(PICTURE));
  ASSERT_EQ(first->size(), PICTURE);
  const uint8_t* first_at = first->data();
  auto reader = first;  // the camera still reads it
  first.reset();
  std::vector<uint8_t> next = reused_bytes(PICTURE);
  EXPECT_NE(next.data(), first_at) << "a buffer still read was handed out";
  EXPECT_NE(next.data(), second->data());
  const uint8_t* next_at = next.data();
  reuse_bytes(std::move(next));
  const uint8_t* second_at = second->data();
  reader.reset();
  second.reset();
  // All three let go come back, each once, at the picture's size.
  std::vector<std::vector<uint8_t>> again;
  std::set<const uint8_t*> at;
  for (int i = 0; i < 3; ++i) {
    again.push_back(reused_bytes(PICTURE));
    EXPECT_EQ(again.back().size(), PICTURE);
    at.insert(again.back().data());
  }
  EXPECT_EQ(at, (std::set<const uint8_t*>{first_at, second_at, next_at}));
}

// The smallest buffer that holds a body is taken, so a small body leaves the
// large ones for pictures; a size larger than any kept gets a buffer of its own.
TEST(BytePool, TheSmallestBufferThatHoldsTheBodyIsTaken) {
  empty_the_pool();
  std::vector<uint8_t> large = reused_bytes(4 * PICTURE), small = reused_bytes(PICTURE);
  const uint8_t* large_at = large.data();
  const uint8_t* small_at = small.data();
  reuse_bytes(std::move(large));
  reuse_bytes(std::move(small));
  const struct {
    size_t size;
    const uint8_t* expected;
  } cases[] = {{PICTURE / 2, small_at}, {PICTURE + 1, large_at}};
  std::vector<std::vector<uint8_t>> held;
  for (const auto& c : cases) {
    held.push_back(reused_bytes(c.size));
    EXPECT_EQ(held.back().data(), c.expected) << c.size;
    EXPECT_EQ(held.back().size(), c.size);
  }
  std::vector<uint8_t> fresh = reused_bytes(PICTURE);
  EXPECT_NE(fresh.data(), large_at);
  EXPECT_NE(fresh.data(), small_at);
}

// The pool keeps a few buffers, not every one ever given back: pictures
// of a camera stopped are not held for ever beyond those.
TEST(BytePool, KeepsAFewBuffersOnly) {
  empty_the_pool();
  // Buffers given back are larger than they hold, so one from the pool is
  // known by its capacity (a new one has just the size asked).
  for (int i = 0; i < 10; ++i) {
    std::vector<uint8_t> b;
    b.reserve(8192);
    reuse_bytes(std::move(b));
  }
  std::vector<std::vector<uint8_t>> again;
  for (int i = 0; i < 10; ++i) again.push_back(reused_bytes(4096));
  const auto kept = std::count_if(again.begin(), again.end(), [](const auto& b) { return b.capacity() >= 8192; });
  EXPECT_GE(kept, 1);
  EXPECT_LE(kept, 4);
}

}  // namespace
}  // namespace vantora::base
