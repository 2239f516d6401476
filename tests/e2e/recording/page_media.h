#pragma once
// What the operator page's encoders hand over, made from ffmpeg's raw
// output for tests and benchmarks: the avcC and length-prefixed access units
// of an H.264 stream with access unit delimiters, the AudioSpecificConfig
// and raw frames of ADTS AAC, and chunk batches of them.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vantora::broadcast::page_media {

using Bytes = std::vector<uint8_t>;

struct Chunk {
  uint8_t kind = 0;
  bool key = false;
  uint64_t ts_us = 0;
  Bytes bytes;
};

// Annex B NAL units of a raw H.264 stream.
inline std::vector<Bytes> nal_units(const Bytes& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i + 3);
  std::vector<Bytes> out;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
    while (end > starts[k] && s[end - 1] == 0) --end;  // a four-byte start code's leading zero
    out.emplace_back(s.begin() + starts[k], s.begin() + end);
  }
  return out;
}

inline void put_u32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The page's video chunks: the avcC, then one length-prefixed access unit
// per frame (access unit delimiters mark where each begins).
inline std::vector<Chunk> video_chunks(const Bytes& annex_b, uint64_t start_us, uint64_t fps = 30) {
  Bytes sps, pps;
  std::vector<std::pair<Bytes, bool>> units;
  for (const Bytes& nal : nal_units(annex_b)) {
    const int type = nal[0] & 0x1F;
    if (type == 9) {
      units.push_back({{}, false});
    } else if (type == 7) {
      sps = nal;
    } else if (type == 8) {
      pps = nal;
    } else if (!units.empty()) {
      put_u32(units.back().first, static_cast<uint32_t>(nal.size()));
      units.back().first.insert(units.back().first.end(), nal.begin(), nal.end());
      if (type == 5) units.back().second = true;
    }
  }
  Bytes avcc = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1, static_cast<uint8_t>(sps.size() >> 8),
                static_cast<uint8_t>(sps.size())};
  avcc.insert(avcc.end(), sps.begin(), sps.end());
  avcc.insert(avcc.end(), {1, static_cast<uint8_t>(pps.size() >> 8), static_cast<uint8_t>(pps.size())});
  avcc.insert(avcc.end(), pps.begin(), pps.end());
  std::vector<Chunk> out = {{0, false, start_us, avcc}};
  for (size_t i = 0; i < units.size(); ++i)
    out.push_back({1, units[i].second, start_us + i * 1'000'000 / fps, std::move(units[i].first)});
  return out;
}

// The page's audio chunks: the AudioSpecificConfig from the first ADTS
// header, then each frame without its header.
inline std::vector<Chunk> audio_chunks(const Bytes& adts, uint64_t start_us, uint64_t rate = 48000) {
  std::vector<Chunk> out;
  size_t at = 0, n = 0;
  while (at + 7 <= adts.size()) {
    const uint8_t* h = &adts[at];
    const size_t header = (h[1] & 1) ? 7 : 9;
    const size_t length = ((h[3] & 3u) << 11) | (size_t{h[4]} << 3) | (h[5] >> 5);
    if (out.empty()) {
      const unsigned object = ((h[2] >> 6) & 3u) + 1, freq = (h[2] >> 2) & 0xFu, chan = ((h[2] & 1u) << 2) | (h[3] >> 6);
      const unsigned asc = object << 11 | freq << 7 | chan << 3;
      out.push_back({2, false, start_us, {static_cast<uint8_t>(asc >> 8), static_cast<uint8_t>(asc)}});
    }
    out.push_back({3, true, start_us + n * 1024 * 1'000'000 / rate, Bytes(h + header, h + length)});
    at += length;
    ++n;
  }
  return out;
}

inline Bytes batch_of(const std::vector<Chunk>& chunks) {
  Bytes b;
  for (const auto& c : chunks) {
    b.push_back(c.kind);
    b.push_back(c.key ? 1 : 0);
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<uint8_t>(c.ts_us >> (8 * i)));
    put_u32(b, static_cast<uint32_t>(c.bytes.size()));
    b.insert(b.end(), c.bytes.begin(), c.bytes.end());
  }
  return b;
}

// Configuration records first among chunks of one time.
inline void sort_for_sending(std::vector<Chunk>& chunks) {
  std::stable_sort(chunks.begin(), chunks.end(), [](const Chunk& x, const Chunk& y) {
    auto config = [](const Chunk& c) { return c.kind == 0 || c.kind == 2; };
    return x.ts_us < y.ts_us || (x.ts_us == y.ts_us && config(x) && !config(y));
  });
}

}  // namespace vantora::broadcast::page_media
