// A key handed to stream_start never shows in the broadcast day log or the
// diagnostic ring, whatever the destination's task writes afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/broadcast/rtmp/destinations.h"
#include "app/broadcast/rtmp/messages.h"
#include "app/logs/day_logs.h"
#include "app/shell/log.h"

namespace vantora::broadcast_rtmp {
namespace {

namespace fs = std::filesystem;

TEST(StreamKeyRedaction, AStartedKeyIsMaskedInTheDayLogAndTheRing) {
  const fs::path dir = fs::temp_directory_path() / ("vantora-rtmp-daylog-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  logs::start_broadcast_log(dir, "test run");

  const std::string key = "q7w8-e9r0-t1y2-u3i4";
  std::vector<DestinationTask> tasks;
  StreamRegistry registry(std::make_shared<base::ManualClock>(), [&](DestinationTask t) { tasks.push_back(std::move(t)); });
  ASSERT_TRUE(stream_start(registry, {"yt", "rtmp://a.rtmp.youtube.com/live2", key, 1920, 1080, 6000}));
  ASSERT_EQ(tasks.size(), 1u);
  // What a session might write: the key on its own and inside the address.
  log_stream_line(tasks[0].stats->label, "publishing " + tasks[0].key + " at rtmp://a.rtmp.youtube.com/live2/" + key,
                  "info");
  end_destination(tasks[0], "the server refused " + key);
  logs::close_day_logs();

  std::ifstream in(dir / "broadcast.log");
  std::stringstream file;
  file << in.rdbuf();
  EXPECT_EQ(file.str().find(key), std::string::npos) << file.str();
  EXPECT_NE(file.str().find("YouTube: publishing [stream key] at rtmp://a.rtmp.youtube.com/live2/[stream key]"),
            std::string::npos)
      << file.str();
  EXPECT_NE(file.str().find("YouTube: ended with error: the server refused [stream key]"), std::string::npos);
  size_t seen = 0;
  for (const auto& line : recent_diag_lines()) {
    EXPECT_EQ(line.msg.find(key), std::string::npos) << line.msg;
    seen += line.msg.find("[stream key]") != std::string::npos;
  }
  EXPECT_GE(seen, 2u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vantora::broadcast_rtmp
