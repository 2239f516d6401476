#pragma once
// Large byte buffers used again instead of freed. Blocks of 1 MiB and more
// come from mappings of their own (heap.h), so every new one faults in and
// clears fresh pages: for a picture thirty times a second that cost more
// than copying the picture itself.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vantora::base {

// `size` bytes of unspecified content: a kept buffer that holds that many
// (the smallest that does), else a new one.
std::vector<uint8_t> reused_bytes(size_t size);

// Kept for a later `reused_bytes` while the pool has room; freed otherwise.
void reuse_bytes(std::vector<uint8_t>&& bytes);

// The bytes shared read-only; the buffer goes back to the pool when the last
// holder lets go (at exit too: the pool outlives its buffers).
std::shared_ptr<const std::vector<uint8_t>> shared_reused(std::vector<uint8_t>&& bytes);

}  // namespace vantora::base
