/*
 * Checks capau_answer on a feed set of its own, with a configuration and two frames pushed first.
 * The order of requests matters: the refused one must leave the chunks for the next, and that one
 * must leave none for the last.
 */
#include "app/capture/phone_feed_scheme.h"

#include <gtest/gtest.h>

namespace vantora::capture {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(Capau, TakesThePendingChunksOnce) {
  broadcast::H264Feeds feeds;
  feeds.set_config("phone-1", {0x01, 0x64});
  feeds.push_frame("phone-1", {0x65}, true);
  feeds.push_frame("phone-1", {0x41, 0x42}, false);

  // An outside page gets nothing and leaves the chunks for ours.
  SchemeAnswer refused = capau_answer(feeds, "web-page-1", "/phone-1");
  EXPECT_EQ(refused.status, 403);
  EXPECT_TRUE(refused.headers.empty());
  EXPECT_TRUE(refused.body.empty());

  SchemeAnswer a = capau_answer(feeds, "main", "//phone-1");  // the same feed as /phone-1
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers, (Headers{{"Content-Type", "application/octet-stream"},
                                {"Access-Control-Allow-Origin", "*"},
                                {"Cache-Control", "no-store"}}));
  // Each chunk is a four-byte length, most significant byte first, then a kind byte and the
  // payload. The kind is 2 for the configuration, 1 for the key frame and 0 for the other frame.
  EXPECT_EQ(a.body, (Bytes{0, 0, 0, 2, 2, 0x01, 0x64,  // configuration before the key frame
                           0, 0, 0, 1, 1, 0x65,        //
                           0, 0, 0, 2, 0, 0x41, 0x42}));

  SchemeAnswer again = capau_answer(feeds, "main", "/phone-1");
  EXPECT_EQ(again.status, 204);
  EXPECT_EQ(again.headers, (Headers{{"Access-Control-Allow-Origin", "*"}}));
  EXPECT_TRUE(again.body.empty());
  // A feed nobody ever pushed to answers like a drained one.
  EXPECT_EQ(capau_answer(feeds, "main", "/nobody").status, 204);
}

}  // namespace
}  // namespace vantora::capture
