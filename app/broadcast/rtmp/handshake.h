#pragma once
// The client side of the plain RTMP handshake: C0 (version 3) and C1 (time,
// zero, 1528 random bytes) go first; C2 echoes S1 once it is here; the
// handshake is complete when S2 has arrived. Bytes after S2 belong to the
// chunk stream and are handed back.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "app/shell/error.h"

namespace vantora::broadcast_rtmp {

inline constexpr size_t HANDSHAKE_PACKET_SIZE = 1536;

// Fills the span with random bytes (injected, so tests see fixed bytes).
using RandomFill = std::function<void(std::span<uint8_t>)>;

// OpenSSL's generator.
RandomFill system_random();

struct HandshakeProgress {
  bool completed = false;
  std::vector<uint8_t> to_send;
  std::vector<uint8_t> left_over;  // only when completed
};

class ClientHandshake {
 public:
  explicit ClientHandshake(RandomFill random);
  // C0 and C1.
  std::vector<uint8_t> first_bytes();
  Result<HandshakeProgress> process(std::span<const uint8_t> bytes);

 private:
  RandomFill random_;
  std::vector<uint8_t> c1_;
  std::vector<uint8_t> received_;
  bool c2_sent_ = false;
  bool completed_ = false;
};

}  // namespace vantora::broadcast_rtmp
