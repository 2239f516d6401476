#pragma once
// ISO base media boxes for fragmented MP4: the generic box and full box, and
// the track boxes an initialization segment is built from. All integers are
// big-endian; every box starts with its whole size and its type.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vantora::broadcast::mp4 {

using Bytes = std::vector<uint8_t>;

// Appends big-endian integers and raw bytes.
void put_u8(Bytes& out, uint8_t v);
void put_u16(Bytes& out, uint16_t v);
void put_u24(Bytes& out, uint32_t v);
void put_u32(Bytes& out, uint32_t v);
void put_u64(Bytes& out, uint64_t v);
void put_bytes(Bytes& out, std::span<const uint8_t> bytes);
void put_zeros(Bytes& out, size_t n);
// The 3x3 unity matrix of movie and track headers.
void put_unity_matrix(Bytes& out);

// size, four-character type, payload.
Bytes mp4_box(std::string_view type, std::span<const uint8_t> payload);
// size, type, version, 24 bits of flags, payload (size = payload + 12).
Bytes mp4_full_box(std::string_view type, uint8_t version, uint32_t flags, std::span<const uint8_t> payload);

// Track header, version 0, flags 3 (enabled, in movie); volume 0x0100 for
// audio, else 0; width and height as 16.16.
Bytes mp4_tkhd_box(uint32_t track_id, uint16_t width, uint16_t height, bool audio);
// Media header with this timescale, language "und".
Bytes mp4_mdhd_box(uint32_t timescale);
// Handler of this type ("vide", "soun") and name (written with a zero end).
Bytes mp4_hdlr_box(std::string_view handler_type, std::string_view name);
// The 36-byte data information box: the data is in this file.
Bytes mp4_dinf_box();
// Sample table with one sample entry and empty tables (samples live in the
// fragments).
Bytes mp4_stbl_box(std::span<const uint8_t> sample_entry);

// "avc1" with the AVCDecoderConfigurationRecord as its "avcC".
Bytes mp4_avc1_box(uint16_t width, uint16_t height, std::span<const uint8_t> avc_config);
// The elementary stream descriptor of AAC with its AudioSpecificConfig.
Bytes mp4_esds_box(std::span<const uint8_t> audio_config);
// "mp4a" with its "esds". A rate that does not fit 16.16 is written as 0.
Bytes mp4_mp4a_box(uint32_t sample_rate, uint16_t channels, std::span<const uint8_t> audio_config);

}  // namespace vantora::broadcast::mp4
