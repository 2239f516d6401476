// The RTMP client without a network: handshake bytes, the connect and
// publish exchange against scripted server messages, metadata and media on
// the wire, pings and acknowledgements.
#include "app/broadcast/rtmp/client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/broadcast/rtmp/handshake.h"

namespace vantora::broadcast_rtmp {
namespace {

using Bytes = std::vector<uint8_t>;

// Server-side bytes of one message.
Bytes server_message(uint8_t cs, uint8_t type, uint32_t stream, std::vector<Amf0Value> values, size_t chunk = 128) {
  Bytes out;
  write_message(out, cs, 0, type, stream, amf0_encode(values), chunk);
  return out;
}
Bytes server_command(std::vector<Amf0Value> values, uint32_t stream = 0) {
  return server_message(3, MSG_AMF0_COMMAND, stream, std::move(values));
}
Amf0Object info(std::string code, std::string description = "") {
  Amf0Object o;
  o.members = {{"level", "status"}, {"code", std::move(code)}};
  if (!description.empty()) o.members.emplace_back("description", std::move(description));
  return o;
}

// Every message in the bytes the client wrote, read back at `chunk` size.
std::vector<RtmpMessage> read_back(const Bytes& bytes, size_t chunk = 128) {
  // A fresh reader starts at 128 bytes a chunk and knows no earlier headers, so `bytes` must begin
  // with a full header. For another size it is first fed a Set Chunk Size message, itself cut at
  // 128. Only the low two bytes of `chunk` are written, so it must stay below 65536: 4096 becomes
  // 0x10, 0x00.
  ChunkReader r;
  if (chunk != 128) {
    Bytes set;
    write_message(set, 2, 0, MSG_SET_CHUNK_SIZE, 0, Bytes{0, 0, static_cast<uint8_t>(chunk >> 8), static_cast<uint8_t>(chunk)}, 128);
    (void)r.feed(set);
  }
  auto got = r.feed(bytes);
  EXPECT_TRUE(got) << got.error().message;
  return got ? *got : std::vector<RtmpMessage>{};
}
std::vector<Amf0Value> values_of(const RtmpMessage& m) { return amf0_decode_all(m.body).value(); }

const Bytes& packet(const ClientResult& r) { return std::get<OutboundPacket>(r).bytes; }
const ClientEvent& event_of(const ClientResult& r) { return std::get<ClientEvent>(r); }

TEST(RtmpHandshake, SendsC0C1EchoesS1AndHandsBackTheRest) {
  // A predictable filler in place of random bytes: 1, 8, 15 and so on. C0 is one byte and C1 opens
  // with 8 bytes of time and zero, which puts the filler's first byte at index 9.
  ClientHandshake hs([](std::span<uint8_t> out) {
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + 1);
  });
  Bytes c0c1 = hs.first_bytes();
  ASSERT_EQ(c0c1.size(), 1537u);
  EXPECT_EQ(c0c1[0], 3);
  EXPECT_EQ(Bytes(c0c1.begin() + 1, c0c1.begin() + 9), Bytes(8, 0));  // time and zero field
  EXPECT_EQ(c0c1[9], 1);
  EXPECT_EQ(c0c1[10], 8);

  Bytes s0s1(1537);
  s0s1[0] = 3;
  for (size_t i = 1; i < s0s1.size(); ++i) s0s1[i] = static_cast<uint8_t>(i * 13);
  // The cut at 700 falls inside S1. C2 has to echo all 1536 bytes of S1, so nothing can go out
  // before the second part arrives.
  auto part = hs.process(std::span(s0s1).first(700));
  ASSERT_TRUE(part);
  EXPECT_FALSE(part->completed);
  EXPECT_TRUE(part->to_send.empty());
  auto rest = hs.process(std::span(s0s1).subspan(700));
  ASSERT_TRUE(rest);
  EXPECT_FALSE(rest->completed);
  EXPECT_EQ(rest->to_send, Bytes(s0s1.begin() + 1, s0s1.end()));  // C2 = S1

  // S2 does not echo C1 here, and the handshake completes all the same. The two bytes after it
  // already belong to the chunk stream; dropping them would cost the first message its start.
  Bytes s2_and_more(1536, 0xAB);
  s2_and_more.push_back(0x02);
  s2_and_more.push_back(0x00);
  auto done = hs.process(s2_and_more);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->completed);
  EXPECT_TRUE(done->to_send.empty());
  EXPECT_EQ(done->left_over, (Bytes{0x02, 0x00}));

  // All of it at once, and a server of another version.
  ClientHandshake once(system_random());
  once.first_bytes();
  Bytes all = s0s1;
  all.insert(all.end(), 1536, 0);
  // 3073 bytes in one call: C2 is handed out in the same result that reports completion, so a
  // caller has to send `to_send` even when `completed` is set.
  auto whole = once.process(all);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->completed);
  EXPECT_EQ(whole->to_send.size(), 1536u);
  ClientHandshake other(system_random());
  other.first_bytes();
  // The version byte alone is enough for a refusal; S1 need not have arrived.
  auto refused = other.process(Bytes{6});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the server speaks RTMP version 6, not 3");
}

class RtmpClientTest : public ::testing::Test {
 protected:
  // emplace replaces an existing session, so a test can call this again to start over with
  // transaction numbers from 1.
  void SetUp() override {
    auto made = ClientSession::create(ClientConfig{.tc_url = "rtmp://127.0.0.1:1935/live"});
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->second.empty());
    session_.emplace(std::move(made->first));
  }
  std::vector<ClientResult> feed(const Bytes& b) {
    auto r = session_->handle_input(b);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::vector<ClientResult>{};
  }
  // The answer must name transaction 1, the session's first, to match the request. From here on
  // the client writes 4096-byte chunks, so its packets are read back at that size. A failed
  // ASSERT_ leaves only this helper, not the calling test.
  void connect() {
    ASSERT_TRUE(session_->request_connection("live"));
    feed(server_command({"_result", 1, Amf0Object{}, info("NetConnection.Connect.Success")}));
  }
  // Connect, createStream, publish accepted; the stream is id 1.
  void go_live() {
    connect();
    ASSERT_TRUE(session_->request_publishing("key-abc", PublishMode::Live));
    // createStream took transaction 2; the last value is the stream id the session then publishes
    // on. The status that follows is sent on that stream.
    feed(server_command({"_result", 2, Amf0Value(), 1}));
    auto live = feed(server_command({"onStatus", 0, Amf0Value(), info("NetStream.Publish.Start")}, 1));
    ASSERT_EQ(live.size(), 1u);
    ASSERT_EQ(event_of(live[0]).kind, ClientEventKind::PublishAccepted);
  }
  std::optional<ClientSession> session_;
};

TEST_F(RtmpClientTest, ConnectCarriesTheApplicationAndItsResultAnnouncesTheChunkSize) {
  auto req = session_->request_connection("live");
  ASSERT_TRUE(req);
  const Bytes& bytes = packet(*req);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0x03, 0, 0, 0}));  // format 0, chunk stream 3, time 0
  EXPECT_EQ(bytes[7], MSG_AMF0_COMMAND);
  auto msgs = read_back(bytes);
  ASSERT_EQ(msgs.size(), 1u);
  Amf0Object props;
  props.members = {{"app", "live"},
                   {"flashVer", "WIN 23,0,0,207"},
                   {"tcUrl", "rtmp://127.0.0.1:1935/live"},
                   {"objectEncoding", 0}};
  EXPECT_EQ(values_of(msgs[0]), (std::vector<Amf0Value>{"connect", 1, props}));

  auto results = feed(server_command({"_result", 1, Amf0Object{}, info("NetConnection.Connect.Success")}));
  // The order is fixed: window size (type 5, 0x2625A0 = 2500000), the event, then the new chunk
  // size (type 1, 0x1000 = 4096). Larger chunks may follow only once the server has been told.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(packet(results[0]), (Bytes{0x02, 0, 0, 0, 0, 0, 4, 0x05, 0, 0, 0, 0, 0x00, 0x26, 0x25, 0xA0}));
  EXPECT_EQ(event_of(results[1]).kind, ClientEventKind::ConnectionAccepted);
  EXPECT_EQ(packet(results[2]), (Bytes{0x02, 0, 0, 0, 0, 0, 4, 0x01, 0, 0, 0, 0, 0x00, 0x00, 0x10, 0x00}));
  EXPECT_EQ(session_->outbound_chunk_size(), 4096u);

  // createStream now goes out in 4096-byte chunks: one header for a long key.
  auto create = session_->request_publishing(std::string(3000, 'k'), PublishMode::Live);
  ASSERT_TRUE(create);
  EXPECT_EQ(values_of(read_back(packet(*create), 4096).at(0)), (std::vector<Amf0Value>{"createStream", 2, Amf0Value()}));
}

TEST_F(RtmpClientTest, PublishFollowsCreateStreamAndItsStatusDecides) {
  connect();
  auto create = session_->request_publishing("key-abc", PublishMode::Live);
  ASSERT_TRUE(create);
  // The key was kept back until now: publish needs the stream id in this answer, so it comes out
  // of handle_input rather than of a request, as transaction 3 on stream 1.
  auto publish = feed(server_command({"_result", 2, Amf0Value(), 1}));
  ASSERT_EQ(publish.size(), 1u);
  auto msgs = read_back(packet(publish[0]), 4096);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].stream_id, 1u);
  EXPECT_EQ(values_of(msgs[0]), (std::vector<Amf0Value>{"publish", 3, Amf0Value(), "key-abc", "live"}));
  EXPECT_FALSE(session_->publish_video_data(Bytes{0x17}, 0, false)) << "not live before the status";

  // All cases run on one session, so the order counts: the start status comes last and shows that
  // a refused name, a stray result and an unknown command leave the session able to go live.
  // Transaction 20 was never handed out.
  const struct {
    Bytes server;
    ClientEventKind kind;
    std::string text;
  } cases[] = {
      {server_command({"onStatus", 0, Amf0Value(), info("NetStream.Publish.BadName")}, 1),
       ClientEventKind::UnhandledStatusCode, "NetStream.Publish.BadName"},
      {server_command({"_result", 20, Amf0Value(), Amf0Undefined{}}), ClientEventKind::UnmatchedTransactionResult,
       "_result"},
      {server_command({"onBWDone", 0, Amf0Value(), 8192}), ClientEventKind::UnhandleableAmf0Command, "onBWDone"},
      {server_command({"onStatus", 0, Amf0Value(), info("NetStream.Publish.Start")}, 1),
       ClientEventKind::PublishAccepted, ""},
  };
  for (const auto& c : cases) {
    auto got = feed(c.server);
    ASSERT_EQ(got.size(), 1u) << c.text;
    EXPECT_EQ(event_of(got[0]).kind, c.kind) << c.text;
    EXPECT_EQ(event_of(got[0]).text, c.text);
  }
  auto unmatched = feed(server_command({"_result", 21, Amf0Value(), Amf0Undefined{}}));
  EXPECT_EQ(event_of(unmatched[0]).transaction_id, 21);
  EXPECT_EQ(event_of(unmatched[0]).render(), "UnmatchedTransactionResult(\"_result\", txn 21, null, undefined)");
  auto bw = feed(server_command({"onBWDone", 0, Amf0Value(), 8192}));
  EXPECT_EQ(event_of(bw[0]).transaction_id, 0);
  EXPECT_EQ(event_of(bw[0]).values, std::vector<Amf0Value>{8192});
}

// A stream id the client cannot take (NaN among them, which the first
// fuzz run found being cast to an integer) fails the set-up with the
// server's code, and nothing is published.
TEST_F(RtmpClientTest, AStreamIdOutOfRangeIsRefused) {
  // The first two lie just outside what a uint32_t holds: one below 0, and 2^32, one above
  // 4294967295. NaN compares false with everything, so a check such as id < 0 || id > max would
  // let it through.
  for (double id : {-1.0, 4294967296.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    SetUp();
    connect();
    ASSERT_TRUE(session_->request_publishing("key-abc", PublishMode::Live));
    auto got = feed(server_command({"_result", 2, Amf0Value(), id}));
    ASSERT_EQ(got.size(), 1u) << id;
    EXPECT_EQ(event_of(got[0]).kind, ClientEventKind::UnhandledStatusCode) << id;
    EXPECT_EQ(event_of(got[0]).text, "NetStream.CreateStream.Failed") << id;
  }
}

TEST_F(RtmpClientTest, ARefusedConnectCarriesTheServersDescription) {
  ASSERT_TRUE(session_->request_connection("wrong"));
  // An _error with the connect's transaction number is what turns into a rejection, and the
  // description, not the code, becomes the text.
  auto got = feed(server_command(
      {"_error", 1, Amf0Value(), info("NetConnection.Connect.Rejected", "Connection failed: Application not found")}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(event_of(got[0]).kind, ClientEventKind::ConnectionRejected);
  EXPECT_EQ(event_of(got[0]).text, "Connection failed: Application not found");
  EXPECT_FALSE(session_->request_publishing("k", PublishMode::Live));
}

TEST_F(RtmpClientTest, MetadataAndMediaGoOutOnThePublishedStream) {
  go_live();
  auto m = session_->publish_metadata(publishing_metadata(1280, 720));
  ASSERT_TRUE(m);
  auto msgs = read_back(packet(*m), 4096);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].type, MSG_AMF0_DATA);
  EXPECT_EQ(msgs[0].stream_id, 1u);
  Amf0Object props;
  // The metadata goes out as an ECMA array. The two data rates are unset and so missing here,
  // while stereo is set to false and is therefore sent.
  props.ecma = true;
  props.members = {{"width", 1280},       {"height", 720},          {"videocodecid", 7},
                   {"framerate", 30},     {"audiocodecid", 10},     {"audiosamplerate", 48000},
                   {"audiochannels", 1},  {"stereo", false},        {"encoder", "Vantora"}};
  EXPECT_EQ(values_of(msgs[0]), (std::vector<Amf0Value>{"@setDataFrame", "onMetaData", props}));

  Bytes video(10'000);
  for (size_t i = 0; i < video.size(); ++i) video[i] = static_cast<uint8_t>(i);
  const Bytes audio{0xAF, 0x01, 0x21, 0x10};
  const struct {
    bool is_video;
    uint32_t ts;
  } cases[] = {{true, 33}, {false, 40}, {true, 0x1000000}};  // the last needs an extended timestamp
  // Each packet is decoded by a new reader, so this also shows that a message does not lean on the
  // header of the one before. 0x1000000 is one more than the 24-bit timestamp field can hold.
  for (const auto& c : cases) {
    auto sent = c.is_video ? session_->publish_video_data(video, c.ts, false)
                           : session_->publish_audio_data(audio, c.ts, true);
    ASSERT_TRUE(sent);
    auto back = read_back(packet(*sent), 4096);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].type, c.is_video ? MSG_VIDEO : MSG_AUDIO);
    EXPECT_EQ(back[0].timestamp, c.ts);
    EXPECT_EQ(back[0].stream_id, 1u);
    EXPECT_EQ(back[0].body, c.is_video ? video : audio);
  }
  // Cut at 4096: 10000 bytes take three chunks, two continuation headers.
  auto sent = session_->publish_video_data(video, 1, false);
  // 12 bytes of full header, then 4096 + 4096 + 1808 bytes of payload with one header byte before
  // the second and third chunk: 10014 in all.
  EXPECT_EQ(packet(*sent).size(), 12 + video.size() + 2);
  // First byte after the first chunk: format 3 in the top two bits (0xC0) and chunk stream 6.
  EXPECT_EQ(packet(*sent)[12 + 4096], 0xC6);
}

TEST_F(RtmpClientTest, PingsAreAnsweredAndReceivedBytesAcknowledged) {
  // Event type 6 asks, 7 answers, and the four bytes after it come back unchanged. No connect has
  // been made: control messages are handled from the start.
  const Bytes ping{0x02, 0, 0, 0, 0, 0, 6, MSG_USER_CONTROL, 0, 0, 0, 0, 0x00, 0x06, 0x01, 0x02, 0x03, 0x04};
  auto got = feed(ping);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(packet(got[0]), (Bytes{0x02, 0, 0, 0, 0, 0, 6, MSG_USER_CONTROL, 0, 0, 0, 0, 0x00, 0x07, 1, 2, 3, 4}));
  const Bytes pong{0x02, 0, 0, 0, 0, 0, 6, MSG_USER_CONTROL, 0, 0, 0, 0, 0x00, 0x07, 0, 0, 0x01, 0x00};
  got = feed(pong);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(event_of(got[0]).kind, ClientEventKind::PingResponseReceived);
  EXPECT_EQ(event_of(got[0]).number, 256u);

  // The server's window is 100 bytes: with the ping, the pong and the
  // window message (52 bytes) it is used up at the third pong (106 bytes);
  // the next two stay below the next window.
  const Bytes window{0x02, 0, 0, 0, 0, 0, 4, MSG_WINDOW_ACK_SIZE, 0, 0, 0, 0, 0, 0, 0, 100};
  EXPECT_TRUE(feed(window).empty());
  size_t acks = 0;
  Bytes last_ack;
  // Pongs yield events, so a packet among the results is an acknowledgement. Its number counts the
  // bytes since the session began, those received before the window was known included.
  for (int i = 0; i < 5; ++i)
    for (auto& r : feed(pong))
      if (auto* p = std::get_if<OutboundPacket>(&r)) {
        ++acks;
        last_ack = p->bytes;
      }
  EXPECT_EQ(acks, 1u);
  EXPECT_EQ(last_ack, (Bytes{0x02, 0, 0, 0, 0, 0, 4, MSG_ACK, 0, 0, 0, 0, 0, 0, 0, 106}));
}

}  // namespace
}  // namespace vantora::broadcast_rtmp
