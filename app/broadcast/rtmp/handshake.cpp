/*
 * Makes the client's opening bytes, then takes the server's answer in pieces of any size. process
 * gathers them in received_, returns C2 as soon as S1 is whole and hands back what follows S2, so
 * the caller must send to_send and pass left_over on.
 */
#include "app/broadcast/rtmp/handshake.h"

#include <openssl/rand.h>

#include <fmt/format.h>

namespace vantora::broadcast_rtmp {

RandomFill system_random() {
  return [](std::span<uint8_t> out) {
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
      for (auto& b : out) b = 0;  // C1's bytes carry no secret; the handshake still works
  };
}

ClientHandshake::ClientHandshake(RandomFill random) : random_(std::move(random)) {}

std::vector<uint8_t> ClientHandshake::first_bytes() {
  c1_.assign(HANDSHAKE_PACKET_SIZE, 0);  // time 0, then the zero field
  random_(std::span<uint8_t>(c1_).subspan(8));
  std::vector<uint8_t> out;
  out.reserve(1 + HANDSHAKE_PACKET_SIZE);
  out.push_back(3);
  out.insert(out.end(), c1_.begin(), c1_.end());
  return out;
}

Result<HandshakeProgress> ClientHandshake::process(std::span<const uint8_t> bytes) {
  if (completed_) return fail(AppError::msg("the handshake is already complete"));
  constexpr size_t S0_S1 = 1 + HANDSHAKE_PACKET_SIZE;
  constexpr size_t ALL = S0_S1 + HANDSHAKE_PACKET_SIZE;
  const size_t want = ALL - received_.size();
  const size_t take = std::min(want, bytes.size());
  received_.insert(received_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
  HandshakeProgress p;
  // Tested from the first byte on, so a wrong version is reported before any C2 is made.
  if (!received_.empty() && received_[0] != 3)
    return fail(AppError::msg(fmt::format("the server speaks RTMP version {}, not 3", received_[0])));
  // The flag keeps later calls from returning C2 again.
  if (!c2_sent_ && received_.size() >= S0_S1) {
    p.to_send.assign(received_.begin() + 1, received_.begin() + static_cast<std::ptrdiff_t>(S0_S1));
    c2_sent_ = true;
  }
  if (received_.size() == ALL) {
    completed_ = true;
    p.completed = true;
    // Takes what lies past S2 in this call: after 3000 bytes, a call with 100 completes with 73
    // and leaves 27.
    p.left_over.assign(bytes.begin() + static_cast<std::ptrdiff_t>(take), bytes.end());
    received_ = {};
  }
  return p;
}

}  // namespace vantora::broadcast_rtmp
