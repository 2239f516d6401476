/*
 * Builds MP4 boxes from the inside out, as byte vectors. The put_ helpers append to a buffer the
 * caller owns; each mp4_ function gathers its payload there and hands it to mp4_box or
 * mp4_full_box, which copy it behind a header. Since a box states its size before its content, a
 * child must be complete before its parent is wrapped. Nothing is shared between calls.
 */
#include "app/broadcast/mp4/boxes.h"

namespace vantora::broadcast::mp4 {

void put_u8(Bytes& out, uint8_t v) { out.push_back(v); }
void put_u16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
// Only the low 24 bits are written; the top byte of v is dropped.
void put_u24(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void put_u32(Bytes& out, uint32_t v) {
  put_u16(out, static_cast<uint16_t>(v >> 16));
  put_u16(out, static_cast<uint16_t>(v));
}
void put_u64(Bytes& out, uint64_t v) {
  put_u32(out, static_cast<uint32_t>(v >> 32));
  put_u32(out, static_cast<uint32_t>(v));
}
void put_bytes(Bytes& out, std::span<const uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
void put_zeros(Bytes& out, size_t n) { out.insert(out.end(), n, 0); }
void put_unity_matrix(Bytes& out) {
  // The first two 1.0 values are 16.16 fixed point, but the last column of the matrix is 2.30, so
  // its 1.0 is 0x40000000.
  for (uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) put_u32(out, v);
}

namespace {
void put_type(Bytes& out, std::string_view type) {
  // Always four bytes: a shorter type is padded with spaces and a longer one is cut, so the size
  // arithmetic of the callers holds.
  for (size_t i = 0; i < 4; ++i) out.push_back(i < type.size() ? static_cast<uint8_t>(type[i]) : ' ');
}
}  // namespace

Bytes mp4_box(std::string_view type, std::span<const uint8_t> payload) {
  Bytes out;
  out.reserve(8 + payload.size());
  // The size counts its own 8 header bytes: the 28-byte "dref" inside "dinf" gives 36. The field
  // has 32 bits, so the whole box must stay below 4 GiB.
  put_u32(out, static_cast<uint32_t>(8 + payload.size()));
  put_type(out, type);
  put_bytes(out, payload);
  return out;
}

Bytes mp4_full_box(std::string_view type, uint8_t version, uint32_t flags, std::span<const uint8_t> payload) {
  Bytes out;
  out.reserve(12 + payload.size());
  put_u32(out, static_cast<uint32_t>(12 + payload.size()));
  put_type(out, type);
  put_u8(out, version);
  put_u24(out, flags);
  put_bytes(out, payload);
  return out;
}

Bytes mp4_tkhd_box(uint32_t track_id, uint16_t width, uint16_t height, bool audio) {
  Bytes p;
  put_u32(p, 0);  // creation time
  put_u32(p, 0);  // modification time
  put_u32(p, track_id);
  put_u32(p, 0);  // reserved
  put_u32(p, 0);  // duration
  put_zeros(p, 8);
  put_u16(p, 0);  // layer
  put_u16(p, 0);  // alternate group
  // Volume is 8.8 fixed point, so 0x0100 is 1.0.
  put_u16(p, audio ? 0x0100 : 0);
  put_u16(p, 0);
  put_unity_matrix(p);
  // Widened to unsigned before the shift: a plain uint16_t would be promoted to signed int. 1920
  // becomes 0x07800000.
  put_u32(p, uint32_t{width} << 16);
  put_u32(p, uint32_t{height} << 16);
  return mp4_full_box("tkhd", 0, 3, p);
}

Bytes mp4_mdhd_box(uint32_t timescale) {
  Bytes p;
  put_u32(p, 0);
  put_u32(p, 0);
  put_u32(p, timescale);
  put_u32(p, 0);
  // Three 5-bit letters, each minus 0x60: u=21, n=14, d=4, and 21*1024 + 14*32 + 4 = 0x55C4.
  put_u16(p, 0x55C4);  // "und"
  put_u16(p, 0);
  return mp4_full_box("mdhd", 0, 0, p);
}

Bytes mp4_hdlr_box(std::string_view handler_type, std::string_view name) {
  Bytes p;
  put_u32(p, 0);
  put_type(p, handler_type);
  put_zeros(p, 12);
  p.insert(p.end(), name.begin(), name.end());
  p.push_back(0);
  return mp4_full_box("hdlr", 0, 0, p);
}

Bytes mp4_dinf_box() {
  Bytes dref;
  put_u32(dref, 1);
  // Flag 1 says the media is in the same file, so no location string follows and the entry ends
  // after its 12 bytes.
  put_bytes(dref, mp4_full_box("url ", 0, 1, {}));
  return mp4_box("dinf", mp4_full_box("dref", 0, 0, dref));
}

Bytes mp4_stbl_box(std::span<const uint8_t> sample_entry) {
  Bytes stsd;
  put_u32(stsd, 1);
  put_bytes(stsd, sample_entry);
  // One zero entry count serves stts, stsc and stco. stsz needs a payload of its own, because a
  // common sample size comes before its count.
  Bytes count0;
  put_u32(count0, 0);
  Bytes stsz;
  put_u32(stsz, 0);
  put_u32(stsz, 0);
  Bytes p;
  put_bytes(p, mp4_full_box("stsd", 0, 0, stsd));
  put_bytes(p, mp4_full_box("stts", 0, 0, count0));
  put_bytes(p, mp4_full_box("stsc", 0, 0, count0));
  put_bytes(p, mp4_full_box("stsz", 0, 0, stsz));
  put_bytes(p, mp4_full_box("stco", 0, 0, count0));
  return mp4_box("stbl", p);
}

Bytes mp4_avc1_box(uint16_t width, uint16_t height, std::span<const uint8_t> avc_config) {
  Bytes p;
  put_zeros(p, 6);
  put_u16(p, 1);  // data reference index
  put_zeros(p, 16);
  put_u16(p, width);
  put_u16(p, height);
  put_u32(p, 0x00480000);  // 72 dpi
  put_u32(p, 0x00480000);
  put_u32(p, 0);
  put_u16(p, 1);  // frame count
  // The compressor name, a fixed 32-byte field left empty. With it the fixed fields add up to 78
  // bytes, after which readers look for "avcC".
  put_zeros(p, 32);
  put_u16(p, 0x0018);
  put_u16(p, 0xFFFF);
  put_bytes(p, mp4_box("avcC", avc_config));
  return mp4_box("avc1", p);
}

namespace {
// A descriptor's length: one byte below 128, else the 7-bit groups with the
// continuation bit, as long as it needs.
void put_descriptor(Bytes& out, uint8_t tag, const Bytes& body) {
  out.push_back(tag);
  const size_t n = body.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    int groups = 1;
    while ((n >> (7 * groups)) != 0 && groups < 4) ++groups;
    // Highest group first, with the top bit set on all but the last byte. A body of 200 bytes is
    // 1*128 + 72, written as 0x81 0x48. Four groups hold at most 28 bits of length.
    for (int g = groups - 1; g >= 0; --g)
      out.push_back(static_cast<uint8_t>(((n >> (7 * g)) & 0x7F) | (g > 0 ? 0x80 : 0)));
  }
  put_bytes(out, body);
}
}  // namespace

Bytes mp4_esds_box(std::span<const uint8_t> audio_config) {
  Bytes specific(audio_config.begin(), audio_config.end());
  // Descriptors nest like boxes, so the innermost is finished first. With n configuration bytes
  // below the long form, the decoder body is 13 + 2 + n = 15 + n bytes and the outer body 3 + (17
  // + n) + 3 = 23 + n.
  Bytes decoder;
  put_u8(decoder, 0x40);  // MPEG-4 audio
  put_u8(decoder, 0x15);  // audio stream
  // Decoder buffer size, then maximum and average bitrate; these are fixed figures, not taken from
  // audio_config.
  put_u24(decoder, 8192);
  put_u32(decoder, 192000);
  put_u32(decoder, 160000);
  put_descriptor(decoder, 0x05, specific);
  Bytes es;
  put_u16(es, 2);  // ES ID
  put_u8(es, 0);
  put_descriptor(es, 0x04, decoder);
  put_descriptor(es, 0x06, Bytes{0x02});
  Bytes p;
  put_descriptor(p, 0x03, es);
  return mp4_full_box("esds", 0, 0, p);
}

Bytes mp4_mp4a_box(uint32_t sample_rate, uint16_t channels, std::span<const uint8_t> audio_config) {
  Bytes p;
  put_zeros(p, 6);
  // Data reference index, counted from 1: the single entry mp4_dinf_box writes.
  put_u16(p, 1);
  put_zeros(p, 8);
  put_u16(p, channels);
  put_u16(p, 16);
  put_u16(p, 0);
  put_u16(p, 0);
  // 16.16 fixed point cut to 32 bits: a rate of 65536 or more keeps its low
  // 16 bits here, as other writers do; readers take such a rate from the
  // AudioSpecificConfig.
  put_u32(p, static_cast<uint32_t>(sample_rate << 16));
  put_bytes(p, mp4_esds_box(audio_config));
  return mp4_box("mp4a", p);
}

}  // namespace vantora::broadcast::mp4
