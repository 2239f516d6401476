// Reading the server's chunk streams: header formats, chunk-size changes,
// and the limits on what a server can make the client hold.
#include "app/broadcast/rtmp/chunks.h"

#include <gtest/gtest.h>

#include "app/broadcast/rtmp/amf0.h"

namespace vantora::broadcast_rtmp {
namespace {

using Bytes = std::vector<uint8_t>;

// The size travels as a 4-byte big-endian body, which fits in a single chunk at the starting size
// of 128.
Bytes set_chunk_size(uint32_t n) {
  Bytes out;
  write_message(out, 2, 0, MSG_SET_CHUNK_SIZE, 0,
                Bytes{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                      static_cast<uint8_t>(n)},
                128);
  return out;
}

// Each header format leaves out more fields than the one before, so the expected values show what
// is inherited. Timestamps run 1000, 1000 + 20, 1020 + 5, then 1025 + 5, since a format-3 chunk
// that starts a message reuses the last delta.
TEST(ChunkReader, HeaderFormatsCarryTheLastHeaderForward) {
  const Bytes wire = {
      // format 0, cs 4: ts 1000, 3 bytes, audio, stream 1
      0x04, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x03, 0x08, 0x01, 0x00, 0x00, 0x00, 'a', 'b', 'c',
      // format 1, cs 4: delta 20, 2 bytes, video
      0x44, 0x00, 0x00, 0x14, 0x00, 0x00, 0x02, 0x09, 'd', 'e',
      // format 2, cs 4: delta 5
      0x84, 0x00, 0x00, 0x05, 'f', 'g',
      // format 3, cs 4: the same delta again
      0xC4, 'h', 'i',
      // two-byte basic header: cs 64 + 6 = 70, format 0, extended timestamp
      0x00, 0x06, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x12, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 'z',
  };
  ChunkReader r;
  // Byte by byte: a chunk is taken only when it is all there.
  std::vector<RtmpMessage> got;
  // Single bytes make nearly every call stop in the middle of a chunk, so a header parsed twice
  // must not add its delta twice.
  for (uint8_t b : wire) {
    auto part = r.feed(Bytes{b});
    ASSERT_TRUE(part) << part.error().message;
    got.insert(got.end(), part->begin(), part->end());
  }
  const std::vector<RtmpMessage> expected = {
      {4, 1000, MSG_AUDIO, 1, Bytes{'a', 'b', 'c'}},
      {4, 1020, MSG_VIDEO, 1, Bytes{'d', 'e'}},
      {4, 1025, MSG_VIDEO, 1, Bytes{'f', 'g'}},
      {4, 1030, MSG_VIDEO, 1, Bytes{'h', 'i'}},
      {70, 0x01000000, MSG_AMF0_DATA, 0, Bytes{'z'}},
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(r.held_bytes(), 0u);
}

TEST(ChunkReader, AChunkSizeChangeAppliesToTheChunksAfterIt) {
  Bytes body(5000);
  // A changing pattern lets the comparison catch bytes that are lost or shifted, which a constant
  // fill would hide.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 3);
  Bytes wire = set_chunk_size(4096);
  write_message(wire, 5, 7, MSG_VIDEO, 1, body, 4096);
  ChunkReader r;
  // Both messages arrive in one call. The body is cut as 4096 + 904, so a reader still using 128
  // would take the 129th body byte for a chunk header.
  auto got = r.feed(wire);
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ(r.chunk_size(), 4096u);
  EXPECT_EQ((*got)[1].body, body);
}

TEST(ChunkReader, WhatAServerCannotMakeItDo) {
  auto partial_message = [](uint8_t cs) {
    Bytes out;
    write_message(out, cs, 0, MSG_VIDEO, 1, Bytes(300, 1), 128);
    // The 12 bytes are the format-0 header, so each piece is 140 bytes long and leaves 172 body
    // bytes outstanding.
    out.resize(12 + 128);  // only the first chunk
    return out;
  };
  Bytes seventeen;
  // Ids 3 to 19 make seventeen streams, one more than MAX_PARTIAL_MESSAGES.
  for (uint8_t cs = 3; cs < 20; ++cs) {
    Bytes m = partial_message(cs);
    seventeen.insert(seventeen.end(), m.begin(), m.end());
  }
  const struct {
    const char* name;
    Bytes wire;
    std::string error;
  } cases[] = {
      {"chunk size 0", set_chunk_size(0), "bad chunk size 0"},
      {"chunk size over 16 MiB", set_chunk_size((16u << 20) + 1), "bad chunk size 16777217"},
      {"continuation without a start", Bytes{0xC3, 1, 2}, "chunk stream 3 continues a message it never began"},
      {"seventeen half messages", seventeen, "the server interleaves too many messages"},
      {"a new header inside a message", [&] {
         Bytes w = partial_message(3);
         Bytes again = partial_message(3);
         w.insert(w.end(), again.begin(), again.end());
         return w;
       }(), "chunk stream 3 starts a message inside another"},
  };
  for (const auto& c : cases) {
    ChunkReader r;
    auto got = r.feed(c.wire);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message, c.error) << c.name;
    // On a fresh reader the lone byte 0x02 would merely wait for its header, so a failure here
    // comes from the earlier error.
    EXPECT_FALSE(r.feed(Bytes{0x02})) << c.name << ": stays broken";
  }
  // Three interleaved 16 MB messages are refused once 32 MiB wait in the reader.
  ChunkReader r;
  ASSERT_TRUE(r.feed(set_chunk_size(65536)));
  bool refused = false;
  size_t fed = 0;
  // Each round adds 3 * 65536 = 196,608 body bytes. After 170 rounds 33,423,360 are held; the
  // 171st passes the limit of 33,554,432, well before any message is complete.
  for (int round = 0; round < 256 && !refused; ++round) {
    Bytes wire;
    for (uint8_t cs = 3; cs < 6; ++cs) {
      // The first round declares a length of 0xFFFFFF on each stream; later rounds send one-byte
      // continuation headers.
      if (round == 0) wire.insert(wire.end(), {cs, 0, 0, 0, 0xFF, 0xFF, 0xFF, MSG_VIDEO, 1, 0, 0, 0});
      else wire.push_back(0xC0 | cs);
      wire.insert(wire.end(), 65536, 0x55);
    }
    fed += wire.size();
    auto got = r.feed(wire);
    refused = !got;
    if (got) {
      EXPECT_LE(r.held_bytes(), MAX_HELD_BYTES);
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_LE(fed, MAX_HELD_BYTES + 3 * 65536 + 1024);

  // Sixteen are fine, and an abort lets one go.
  ChunkReader ok;
  // Sixteen pieces of 140 bytes fill the limit exactly without passing it.
  ASSERT_TRUE(ok.feed(Bytes(seventeen.begin(), seventeen.begin() + 16 * 140)));
  Bytes abort;
  write_message(abort, 2, 0, MSG_ABORT, 0, Bytes{0, 0, 0, 3}, 128);
  ASSERT_TRUE(ok.feed(abort));
  // The abort freed chunk stream 3, so fifteen messages remain half received and the seventeenth
  // piece, on stream 19, now fits.
  EXPECT_TRUE(ok.feed(Bytes(seventeen.begin() + 16 * 140, seventeen.end())));
}

TEST(Amf0, ValuesRoundTripAndBadInputIsAnError) {
  Amf0Object inner;
  inner.members = {{"code", "NetStream.Publish.Start"}, {"n", 1.5}, {"", true}};
  Amf0Object ecma;
  ecma.ecma = true;
  ecma.members = {{"width", 1920}};
  const std::vector<Amf0Value> values = {
      "_result", 2, Amf0Value(), Amf0Undefined{}, inner, ecma, Amf0Array{{1, "x"}}, Amf0Date{1e12, 0},
      std::string(70'000, 'L')};
  auto back = amf0_decode_all(amf0_encode(values));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, values);
  EXPECT_EQ(Amf0Value(inner).render(), "{code: \"NetStream.Publish.Start\", n: 1.5, : true}");

  Bytes deep;
  // Each step opens an array with one element, so the final null sits 40 arrays deep.
  for (int i = 0; i < 40; ++i) deep.insert(deep.end(), {0x0A, 0, 0, 0, 1});
  deep.push_back(0x05);
  // The inputs claim more than they carry: a string of 5 bytes with one present, an array of
  // 0xFFFFFFFF elements with none, and an object key with no value after it.
  const struct {
    Bytes bytes;
    std::string error;
  } bad[] = {
      {{0x02, 0x00, 0x05, 'a'}, "AMF0 value cut short"},
      {{0x0D}, "unsupported AMF0 type 0x0d"},
      {{0x0A, 0xFF, 0xFF, 0xFF, 0xFF}, "AMF0 array longer than its message"},
      {{0x03, 0x00, 0x01, 'k'}, "AMF0 value cut short"},
      {deep, "AMF0 value nested too deeply"},
  };
  for (const auto& c : bad) {
    auto got = amf0_decode_all(c.bytes);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().message, c.error);
  }
}

}  // namespace
}  // namespace vantora::broadcast_rtmp
