#include "app/base/heap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace vantora::base {
namespace {

// Blocks freed at the top of the heap stay with the process (the next
// allocations find their pages already there), as do blocks larger than the
// library's first mapping threshold.
TEST(Heap, FreedTopOfTheHeapIsKept) {
  keep_freed_heap();
  for (int round = 0; round < 3; ++round) {
    std::vector<void*> blocks;
    for (size_t size : {100u << 10, 100u << 10, 100u << 10, 300u << 10}) {
      blocks.push_back(std::malloc(size));
      ASSERT_NE(blocks.back(), nullptr);
      std::memset(blocks.back(), 1, size);
    }
    void* top = sbrk(0);
    for (void* b : blocks) std::free(b);
    EXPECT_EQ(sbrk(0), top) << "the heap shrank when the blocks were freed";
  }
}

}  // namespace
}  // namespace vantora::base
