#pragma once
// For tests only: QuickTime/MP4 boxes built by hand, as small as the codec
// probe needs (a video or sound track whose first sample entry has a type).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::media::testing {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& b, uint64_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes box(std::string_view type, const Bytes& body) {
  Bytes b;
  put32(b, 8 + body.size());
  b.insert(b.end(), type.begin(), type.end());
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// A track whose handler is `handler` ("vide", "soun") and whose first sample
// entry is `entry` (four bytes, case kept).
inline Bytes track(std::string_view handler, std::string_view entry) {
  Bytes hdlr(8, 0);
  hdlr.insert(hdlr.end(), handler.begin(), handler.end());
  hdlr.resize(hdlr.size() + 12, 0);
  Bytes stsd(4, 0);
  put32(stsd, 1);
  Bytes sample;
  put32(sample, 16);
  sample.insert(sample.end(), entry.begin(), entry.end());
  sample.resize(sample.size() + 8, 0);
  stsd.insert(stsd.end(), sample.begin(), sample.end());
  return box("trak", cat({box("tkhd", Bytes(84, 0)),
                          box("mdia", cat({box("mdhd", Bytes(24, 0)), box("hdlr", hdlr),
                                           box("minf", box("stbl", box("stsd", stsd)))}))}));
}

inline Bytes moov(std::initializer_list<Bytes> traks) {
  Bytes body = box("mvhd", Bytes(100, 0));
  for (const Bytes& t : traks) body.insert(body.end(), t.begin(), t.end());
  return box("moov", body);
}

inline Bytes ftyp() { return box("ftyp", Bytes{'q', 't', ' ', ' ', 0, 0, 0, 0}); }

}  // namespace vantora::media::testing
