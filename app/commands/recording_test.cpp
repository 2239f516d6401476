// The recording family's marker command: its argument keys, and that a
// marker lands only on the current recording.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "app/commands/registry.h"
#include "app/commands/test_call.h"
#include "app/data_home/data_home.h"
#include "app/recordings/current.h"

namespace vantora::commands {
namespace {

namespace fs = std::filesystem;

TEST(RecordingCommands, AMarkerGoesToTheCurrentRecordingOnly) {
  const fs::path home = fs::temp_directory_path() / ("vantora-recording-cmd-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  data_home::set_plain_data_folder(home);
  Registry registry;
  register_recording_commands(registry);
  Services services;
  auto call = [&](const char* body) { return testing::call_in_place(registry, services, "recording_marker", body); };

  const struct {
    const char* body;
    bool ok;
    std::string answer;
  } cases[] = {
      {R"({"tsMs":1000,"label":"none running"})", true, "null"},
      {R"({"label":"x"})", false,
       R"("invalid args `tsMs` for command `recording_marker`: command recording_marker missing required key tsMs")"},
  };
  for (const auto& c : cases) {
    auto a = call(c.body);
    EXPECT_EQ(a.ok, c.ok) << c.body;
    EXPECT_EQ(a.json, c.answer) << c.body;
  }

  const fs::path media = home / "Vantora 2025-03-09 10.30.05.mp4";
  std::ofstream(media) << "media";
  recordings::register_current_recording(media);
  EXPECT_EQ(call(R"({"tsMs":65000,"label":"sermon"})").json, "null");
  recordings::clear_current_recording();

  auto conn = db::Connection::open(home / recordings::RECORDINGS_DB_FILE);
  ASSERT_TRUE(conn);
  auto labels = conn->query_map("SELECT label || '@' || ts_ms FROM recording_points", {},
                                [](const db::Row& r) { return r.get<std::string>(0).value_or(""); });
  ASSERT_TRUE(labels);
  EXPECT_EQ(*labels, std::vector<std::string>{"sermon@65000"});
  fs::remove_all(home);
}

}  // namespace
}  // namespace vantora::commands
