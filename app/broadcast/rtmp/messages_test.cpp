// Server status texts, the broadcast log line and the AMF0 command bytes.
#include "app/broadcast/rtmp/messages.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/shell/log.h"

namespace vantora::broadcast_rtmp {
namespace {

TEST(RtmpStatusMessage, TheFirstFragmentFoundDecides) {
  const std::string refused = "the server refused this stream key";
  const std::string rejected = "the server rejected the stream";
  const std::string closed = "the server closed the stream";
  const struct {
    const char* code;
    std::optional<std::string> text;
  } cases[] = {
      {"NetStream.Publish.Start", std::nullopt},
      {"NetStream.Unpublish.Success", std::nullopt},
      {"NetStream.Play.Reset", std::nullopt},
      {"NetStream.Publish.BadName",
       "the stream key is already in use \xE2\x80\x94 end the other broadcast, or wait ~a minute for the server to "
       "release it"},
      {"NetStream.Publish.Denied", refused},
      {"NetStream.Publish.Unauthorized.Error", refused},  // an earlier row beats "Error"
      {"NetConnection.Connect.Forbidden", refused},
      {"NetConnection.Connect.InvalidApp",
       "the server URL's application path is wrong \xE2\x80\x94 check the part after the host"},
      {"NetConnection.Connect.Rejected", rejected},
      {"NetStream.Publish.Failed", rejected},
      {"NetStream.Failed.Error", rejected},
      {"NetConnection.Connect.Closed", closed},
      {"NetStream.Stream.Close", closed},
      {"NetStream.Publish.Start.Failed", std::nullopt},  // "Publish.Start" comes first
      {"netstream.publish.denied", std::nullopt},        // case matters
      {"NetStream.Data.Start", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rtmp_status_message(c.code), c.text) << c.code;
}

TEST(LogStreamLine, LabelsTheLineAndNamesAnEmptyLabelStream) {
  log_stream_line("", "ok", "info");
  log_stream_line_borrowed("YouTube 2", "keyframe delivered", "warn");
  auto lines = recent_diag_lines();
  ASSERT_GE(lines.size(), 2u);
  const DiagLine& first = lines[lines.size() - 2];
  const DiagLine& second = lines.back();
  EXPECT_EQ(first.tag, "broadcast");
  EXPECT_EQ(first.msg, "Stream: ok");
  EXPECT_EQ(first.level, "info");
  EXPECT_EQ(second.msg, "YouTube 2: keyframe delivered");
  EXPECT_EQ(second.level, "warn");
}

TEST(Amf0CommandMessage, MatchesTheWireLayout) {
  const std::vector<uint8_t> expected = {
      // format 0 on chunk stream 7: timestamp 0, body 35 bytes, type 20, stream 0
      0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x23, 0x14, 0x00, 0x00, 0x00, 0x00,
      // "releaseStream"
      0x02, 0x00, 0x0D, 'r', 'e', 'l', 'e', 'a', 's', 'e', 'S', 't', 'r', 'e', 'a', 'm',
      // 20.0
      0x00, 0x40, 0x34, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      // null command object, then "abcdef"
      0x05, 0x02, 0x00, 0x06, 'a', 'b', 'c', 'd', 'e', 'f'};
  EXPECT_EQ(amf0_command_message("releaseStream", 20, "abcdef"), expected);
}

// The body of FCUnpublish (txn 22) is 27 bytes plus the key.
TEST(Amf0CommandMessage, CutsTheBodyAtTheChunkSize) {
  const struct {
    size_t key_length;
    size_t chunk_size;
    std::vector<size_t> continuation_at;  // offsets of the 0xC7 bytes in the message
  } cases[] = {
      {101, 128, {}},                // exactly 128 bytes of body: no continuation
      {102, 128, {12 + 128}},        // 129 bytes: one, right after the first 128
      {102, 4096, {}},
      {400, 128, {140, 269, 398}},   // 427 bytes: every 128, none at the end
      {229, 128, {140}},             // 256 bytes: one, none trailing
      {5, 0, {}},                    // 0 means the protocol's default
  };
  for (const auto& c : cases) {
    const std::string key(c.key_length, 'k');
    auto bytes = amf0_command_message("FCUnpublish", 22, key, c.chunk_size);
    const size_t body = 27 + c.key_length;
    ASSERT_EQ(bytes.size(), 12 + body + c.continuation_at.size()) << c.key_length << "/" << c.chunk_size;
    EXPECT_EQ((size_t{bytes[4]} << 16) | (size_t{bytes[5]} << 8) | bytes[6], body);
    std::vector<size_t> found;
    for (size_t i = 12; i < bytes.size(); ++i)
      if (bytes[i] == 0xC7) found.push_back(i);
    EXPECT_EQ(found, c.continuation_at) << c.key_length << "/" << c.chunk_size;
    EXPECT_EQ(bytes.back(), 'k');
  }
}

}  // namespace
}  // namespace vantora::broadcast_rtmp
