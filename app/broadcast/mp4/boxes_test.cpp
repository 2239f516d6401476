/*
 * Checks the box builders against literal bytes, sizes and field offsets worked out from the fixed
 * layouts. A field inserted or resized in a builder shifts what follows it, so the offsets here
 * must be recounted along with it. The helpers read without bounds checks and need offsets that
 * lie inside the box.
 */
#include "app/broadcast/mp4/boxes.h"

#include <gtest/gtest.h>

namespace vantora::broadcast::mp4 {
namespace {

uint32_t u32_at(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
// `at` is where a box starts, and the type follows its 4 size bytes. To read a four-letter field
// elsewhere, pass its offset minus 4.
std::string type_at(const Bytes& b, size_t at) { return std::string(b.begin() + at + 4, b.begin() + at + 8); }
Bytes tail(const Bytes& b, size_t n) { return Bytes(b.end() - n, b.end()); }

TEST(Mp4Boxes, TrackBoxesHaveTheirFixedLayout) {
  const Bytes dinf = mp4_dinf_box();
  EXPECT_EQ(dinf, (Bytes{0, 0, 0, 36, 'd', 'i', 'n', 'f', 0, 0, 0, 28, 'd', 'r', 'e', 'f', 0, 0, 0, 0, 0, 0, 0, 1,
                         0, 0, 0, 12, 'u', 'r', 'l', ' ', 0, 0, 0, 1}));

  const Bytes entry = {0, 0, 0, 8, 't', 'e', 's', 't'};
  const Bytes stbl = mp4_stbl_box(entry);
  EXPECT_EQ(u32_at(stbl, 0), stbl.size());
  EXPECT_EQ(type_at(stbl, 8), "stsd");
  // Here 8 + 16 + 8 + 68 = 100: the stbl header, stsd's header and entry count, the entry, then 16
  // + 16 + 20 + 16 for the empty tables.
  EXPECT_EQ(stbl.size(), 8 + 16 + entry.size() + 68);  // stts, stsc, stsz and stco: 68 bytes
  EXPECT_EQ(type_at(stbl, stbl.size() - 68), "stts");
  EXPECT_EQ(tail(stbl, 16), (Bytes{0, 0, 0, 16, 's', 't', 'c', 'o', 0, 0, 0, 0, 0, 0, 0, 0}));

  const Bytes video = mp4_tkhd_box(1, 1920, 1080, false);
  EXPECT_EQ(video.size(), 92u);
  EXPECT_EQ(video[11], 3);  // enabled, in movie
  EXPECT_EQ(tail(video, 8), (Bytes{0x07, 0x80, 0, 0, 0x04, 0x38, 0, 0}));
  // The track ID follows the 12-byte header and two 4-byte times.
  EXPECT_EQ(u32_at(video, 20), 1u);
  const Bytes audio = mp4_tkhd_box(2, 0, 0, true);
  // Offset 44 is the header (12), five 32-bit fields (20), 8 reserved bytes, then layer and
  // alternate group (4).
  EXPECT_EQ(audio[44], 0x01);  // volume 0x0100
  EXPECT_EQ(video[44], 0x00);

  EXPECT_EQ(u32_at(mp4_mdhd_box(1'000'000), 20), 1'000'000u);
  EXPECT_EQ(tail(mp4_mdhd_box(48'000), 4), (Bytes{0x55, 0xC4, 0, 0}));
  const Bytes hdlr = mp4_hdlr_box("soun", "Vantora Audio");
  // The handler type sits at 16, after the header and a zero word; type_at adds 4 to the 12 given.
  EXPECT_EQ(type_at(hdlr, 12), "soun");
  EXPECT_EQ(hdlr.size(), 12 + 4 + 4 + 12 + 13 + 1u);
  EXPECT_EQ(hdlr.back(), 0);
}

TEST(Mp4Boxes, AudioEntriesCarryTheirConfigurationAsSent) {
  const Bytes asc = {0x11, 0x90};  // AAC LC, 48 kHz, stereo
  const Bytes esds = mp4_esds_box(asc);
  // 12 header bytes, 2 for the outer tag and length, and a body of 23 + 2 = 25.
  EXPECT_EQ(esds.size(), 39u);
  EXPECT_EQ(esds[12], 0x03);
  EXPECT_EQ(esds[13], 25);  // 23 + n
  EXPECT_EQ(esds[17], 0x04);
  EXPECT_EQ(esds[18], 17);  // 15 + n
  EXPECT_EQ(esds[32], 0x05);
  EXPECT_EQ(esds[33], 2);
  EXPECT_EQ(tail(esds, 5), (Bytes{0x11, 0x90, 0x06, 0x01, 0x02}));

  const struct {
    uint32_t rate;
    Bytes field;
  } rates[] = {{48000, {0xBB, 0x80, 0, 0}},
               {44100, {0xAC, 0x44, 0, 0}},
               // From 65536 up the rate keeps its low 16 bits.
               {96000, {0x77, 0x00, 0, 0}},
               {88200, {0x58, 0x88, 0, 0}},
               {65536, {0, 0, 0, 0}}};
  for (const auto& r : rates) {
    const Bytes mp4a = mp4_mp4a_box(r.rate, 2, asc);
    // The rate starts at 32: 8 header bytes plus 24 bytes of earlier fields. 96000 is 0x17700, so
    // 0x7700 remains.
    EXPECT_EQ(Bytes(mp4a.begin() + 32, mp4a.begin() + 36), r.field) << r.rate;
    EXPECT_EQ(mp4a[25], 2);  // channels
  }

  // A long configuration takes the multi-byte length form.
  const Bytes long_asc(200, 0x12);
  const Bytes long_esds = mp4_esds_box(long_asc);
  EXPECT_EQ(u32_at(long_esds, 0), long_esds.size());
  EXPECT_EQ(long_esds[12], 0x03);
  const size_t length = long_esds.size() - 15;  // after the header, the tag and two length bytes
  // All three nested lengths need two bytes here. The outer body is 225 bytes, so the length reads
  // 0x81 0x61.
  EXPECT_EQ(long_esds[13], 0x80 | (length >> 7));
  EXPECT_EQ(long_esds[14], length & 0x7F);
}

}  // namespace
}  // namespace vantora::broadcast::mp4
