// The streaming family: argument keys, answers and error texts as the page
// sees them.
#include <gtest/gtest.h>

#include "app/broadcast/rtmp/destination_task.h"
#include "app/broadcast/rtmp/destinations.h"
#include "app/commands/registry.h"
#include "app/commands/test_call.h"
#include "platform/keychain_fake.h"

namespace vantora::commands {
namespace {

namespace rtmp = broadcast_rtmp;

TEST(BroadcastCommands, StartAndStatsAnswerAsThePageExpects) {
  std::vector<rtmp::DestinationTask> tasks;
  rtmp::stream_registry().replace_launcher([&](rtmp::DestinationTask t) { tasks.push_back(std::move(t)); });
  Registry registry;
  register_broadcast_commands(registry);
  Services services;
  auto call = [&](const char* name, const char* body) {
    return testing::call_in_place(registry, services, name, body);
  };

  const struct {
    const char* body;
    bool ok;
    std::string answer;
  } starts[] = {
      {R"({"id":"yt","url":"rtmp://a.rtmp.youtube.com/live2","key":"abc-def-ghi","width":1920,"height":1080,"videoKbps":4500})",
       true, "null"},
      {R"({"id":"yt","url":"rtmp://a.rtmp.youtube.com/live2","key":"k","width":1,"height":1,"videoKbps":1})", false,
       R"("this destination is already streaming")"},
      {R"({"id":"x","url":"RTMP://h/app","key":"","width":0,"height":0,"videoKbps":0})", false,
       R"("URL must start with rtmp:// or rtmps://")"},
      {R"({"id":"x","url":"rtmp://h:99999/app","key":"","width":0,"height":0,"videoKbps":0})", false,
       R"("bad port")"},
      {R"({"id":"x","url":"rtmp://h/app","key":"","width":0,"height":0})", false,
       R"("invalid args `videoKbps` for command `stream_start`: command stream_start missing required key videoKbps")"},
  };
  for (const auto& c : starts) {
    auto a = call("stream_start", c.body);
    EXPECT_EQ(a.ok, c.ok) << c.body;
    EXPECT_EQ(a.json, c.answer) << c.body;
  }
  ASSERT_EQ(tasks.size(), 1u);
  tasks[0].stats->bytes_sent += 4096;
  EXPECT_EQ(call("stream_stats", "{}").json,
            R"([{"id":"yt","connected":false,"bytesSent":4096,"framesDropped":0,"startedMs":0,"error":null,)"
            R"("notice":null,"recentDrops":0,"lastDropMs":0}])");
  rtmp::end_destination(tasks[0], std::string("the server refused this stream key"));
  EXPECT_EQ(call("stream_stats", "{}").json,
            R"([{"id":"yt","connected":false,"bytesSent":0,"framesDropped":0,"startedMs":0,)"
            R"("error":"the server refused this stream key","notice":null,"recentDrops":0,"lastDropMs":0}])");
  EXPECT_EQ(call("stream_stats", "{}").json, "[]");
  rtmp::stream_registry().replace_launcher(rtmp::launch_rtmp_destination);
}

TEST(BroadcastCommands, KeysAreSetAndAnsweredInFull) {
  auto keychain = std::make_shared<platform::FakeKeychain>();
  platform::install_process_keychain(keychain);
  Registry registry;
  register_broadcast_commands(registry);
  Services services;
  auto call = [&](const char* name, const char* body) {
    return testing::call_in_place(registry, services, name, body);
  };
  EXPECT_EQ(call("stream_keys_get", "{}").json, "{}");
  EXPECT_EQ(call("stream_key_set", R"({"id":"yt","key":"live-1"})").json, "null");
  EXPECT_EQ(call("stream_key_set", R"({"id":"fb","key":"FB 2"})").json, "null");
  EXPECT_EQ(call("stream_keys_get", "{}").json, R"({"fb":"FB 2","yt":"live-1"})");
  auto missing = call("stream_key_set", R"({"id":"yt"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, R"("invalid args `key` for command `stream_key_set`: command stream_key_set missing required key key")");
  platform::install_process_keychain(nullptr);
}

}  // namespace
}  // namespace vantora::commands
