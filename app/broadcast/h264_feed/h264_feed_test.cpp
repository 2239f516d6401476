#include "app/broadcast/h264_feed/h264_feed.h"

#include <gtest/gtest.h>

namespace vantora::broadcast {
namespace {

Bytes unit(uint8_t n, size_t size = 3) { return Bytes(size, n); }

// "k<n>" for a key frame, "d<n>" for a delta, "c<n>" for a configuration chunk,
// where n is the first byte of the chunk.
std::vector<std::string> names(const std::vector<H264FeedChunk>& chunks) {
  std::vector<std::string> out;
  for (const auto& c : chunks) {
    out.push_back(std::string(c.config ? "c" : c.key ? "k" : "d") +
                  (c.bytes.empty() ? "" : std::to_string(c.bytes[0])));
  }
  return out;
}

TEST(H264Feed, TrimsToTheNewestKeyFrameFrom61Chunks) {
  H264Feeds feeds;
  for (uint8_t i = 1; i <= 60; ++i) feeds.push_frame("p", unit(i), i == 1 || i == 31);
  feeds.push_frame("p", unit(61), false);
  auto taken = feeds.take("p");
  ASSERT_EQ(taken.size(), 31u);
  EXPECT_EQ(names(taken).front(), "k31");
  EXPECT_EQ(names(taken).back(), "d61");

  // Without a key frame nothing is dropped.
  for (uint8_t i = 1; i <= 100; ++i) feeds.push_frame("q", unit(i), false);
  EXPECT_EQ(feeds.take("q").size(), 100u);
}

TEST(H264Feed, EachKeyFrameGetsTheConfigurationStoredAtTakeTime) {
  H264Feeds feeds;
  feeds.push_frame("p", unit(1), true);
  feeds.push_frame("p", unit(2), false);
  feeds.set_config("p", unit(90));
  feeds.push_frame("p", unit(3), true);
  feeds.set_config("p", unit(91));
  EXPECT_EQ(names(feeds.take("p")), (std::vector<std::string>{"c91", "k1", "d2", "c91", "k3"}));
  EXPECT_TRUE(feeds.take("p").empty());

  // Without a configuration a key frame goes alone.
  H264Feeds bare;
  bare.push_frame("p", unit(1), true);
  EXPECT_EQ(names(bare.take("p")), (std::vector<std::string>{"k1"}));
}

TEST(H264Feed, RegisterAndRemoveEmptyTheQueueAndKeepWhatTheDeviceNameAllows) {
  H264Feeds feeds;
  feeds.register_feed("p", "Pixel");
  feeds.set_config("p", unit(90));
  feeds.push_frame("p", unit(1), true);
  feeds.remove("p");
  EXPECT_TRUE(feeds.take("p").empty());
  feeds.push_frame("p", unit(2), true);  // queues again, with the configuration kept
  EXPECT_EQ(names(feeds.take("p")), (std::vector<std::string>{"c90", "k2"}));

  feeds.push_frame("p", unit(3), true);
  feeds.register_feed("p", "Pixel");  // same name: configuration kept, queue emptied
  feeds.push_frame("p", unit(4), true);
  EXPECT_EQ(names(feeds.take("p")), (std::vector<std::string>{"c90", "k4"}));

  feeds.register_feed("p", "iPhone");  // another phone: its configuration is not ours
  feeds.push_frame("p", unit(5), true);
  EXPECT_EQ(names(feeds.take("p")), (std::vector<std::string>{"k5"}));

  // Taking or removing an unknown id creates nothing and answers nothing.
  feeds.remove("never");
  EXPECT_TRUE(feeds.take("never").empty());
}

TEST(H264Feed, PastTheByteBoundDropsDeltasUntilTheNextKeyFrame) {
  H264Feeds feeds;
  const size_t mib = 1024 * 1024;
  feeds.set_config("p", unit(90));
  // 33 deltas of 1 MiB without a key frame: past 32 MiB the queue empties.
  for (uint8_t i = 1; i <= 33; ++i) feeds.push_frame("p", unit(i, mib), false);
  EXPECT_TRUE(feeds.take("p").empty());
  feeds.push_frame("p", unit(34), false);  // still no key frame: dropped
  feeds.push_frame("p", unit(35), true);
  feeds.push_frame("p", unit(36), false);
  EXPECT_EQ(names(feeds.take("p")), (std::vector<std::string>{"c90", "k35", "d36"}));

  // A key frame that crosses the bound starts the queue afresh.
  for (uint8_t i = 1; i <= 32; ++i) feeds.push_frame("q", unit(i, mib), i == 1);
  feeds.push_frame("q", unit(33, mib), true);
  feeds.push_frame("q", unit(34), false);
  EXPECT_EQ(names(feeds.take("q")), (std::vector<std::string>{"k33", "d34"}));

  // Exactly 32 MiB pending is kept.
  for (uint8_t i = 1; i <= 32; ++i) feeds.push_frame("r", unit(i, mib), i == 1);
  EXPECT_EQ(feeds.take("r").size(), 32u);
}

TEST(H264Feed, PacksLengthFlagsAndBytes) {
  std::vector<H264FeedChunk> chunks = {{Bytes{0xAA, 0xBB}, false, true}, {Bytes{0x01}, true, false},
                                       {Bytes(300, 7), false, false}, {Bytes{}, false, false}};
  Bytes body = pack_h264_feed_chunks(chunks);
  ASSERT_EQ(body.size(), 4 * 5 + 2 + 1 + 300u);
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 13),
            (Bytes{0, 0, 0, 2, 2, 0xAA, 0xBB, 0, 0, 0, 1, 1, 0x01}));
  EXPECT_EQ(Bytes(body.begin() + 13, body.begin() + 18), (Bytes{0, 0, 1, 0x2C, 0}));
  EXPECT_EQ(Bytes(body.end() - 5, body.end()), (Bytes{0, 0, 0, 0, 0}));
  EXPECT_TRUE(pack_h264_feed_chunks({}).empty());
}

}  // namespace
}  // namespace vantora::broadcast
