// The AMF0 reader of the RTMP messages a server sends: whatever the bytes,
// the answer is values or an error, and the values written again read back
// to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/broadcast/rtmp/amf0.h"

using namespace vantora::broadcast_rtmp;

namespace {
void check(bool holds) {
  if (!holds) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto values = amf0_decode_all(std::span<const uint8_t>(data, size));
  if (!values) return 0;
  for (const auto& v : *values) (void)v.render();
  // Compared as bytes: a NaN number is not equal to itself.
  const std::vector<uint8_t> written = amf0_encode(*values);
  auto again = amf0_decode_all(written);
  check(again.has_value());
  check(amf0_encode(*again) == written);
  return 0;
}
