// The media family through its wrappers: argument keys, the converter looked
// for in the resource folder, copies under the data folder, and the
// codec question answered only for QuickTime and MP4 names.
#include <gtest/gtest.h>

#include <fstream>

#include "app/commands/registry.h"
#include "app/commands/test_call.h"
#include "app/media/test_boxes.h"
#include "app/media/test_converter.h"
#include "app/records/json.h"
#include "app/shell/test_folder.h"
#include "app/state/app_state.h"

namespace vantora::commands {
namespace {

namespace fs = std::filesystem;
namespace mt = media::testing;

std::string quoted(const std::string& s) { return records::write_json(records::Json(s)); }

TEST(MediaCommands, ConverterCopiesAndCodecFamilies) {
  vantora::testing::TempFolder dir("media-commands");
  Registry registry;
  register_media_commands(registry);
  state::AppState state;
  **state.resource_dir.lock() = dir / "res";
  **state.data_dir.lock() = dir / "data";
  Services services{nullptr, &state};
  auto call = [&](const char* name, const std::string& body) {
    return testing::call_in_place(registry, services, name, body.c_str());
  };

  EXPECT_EQ(call("media_converter_available", "{}").json, "false");
  EXPECT_EQ(call("media_convert_info", R"({"path":"/v/clip.mov"})").json,
            R"("not found: this build has no video converter")");
  mt::FakeConverter fake(dir / "res");
  fake.script(mt::probing(mt::probe_report("00:00:03.00", mt::H264_LINE)));
  EXPECT_EQ(call("media_converter_available", "{}").json, "true");

  const fs::path video = dir / "clip.mp4";
  std::ofstream(video) << std::string(2000, 'v');
  const std::string path_arg = R"({"path":)" + quoted(video.string());
  EXPECT_EQ(call("media_converted_copy", path_arg + "}").json, "null");
  Answer made = call("media_convert", path_arg + R"(,"id":"one"})");
  ASSERT_TRUE(made.ok) << made.json;
  EXPECT_TRUE(made.json.find((dir / "data" / "converted").string()) != std::string::npos) << made.json;
  EXPECT_EQ(call("media_converted_copy", path_arg + "}").json, made.json);
  EXPECT_EQ(call("media_convert_cancel", R"({"id":"nobody"})").json, "null");
  EXPECT_EQ(call("media_convert", R"({"path":"/v/clip.avi","id":"x"})").json,
            R"("invalid input: only .mov, .mp4 and .m4v videos are converted")");
  EXPECT_FALSE(call("media_convert", path_arg + "}").ok);  // the id is required

  const mt::Bytes prores = mt::cat({mt::ftyp(), mt::moov({mt::track("vide", "apch")})});
  for (const char* name : {"clip.MOV", "clip.mkv"})
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(prores.data()), prores.size());
  EXPECT_EQ(call("media_unplayable_codec", R"({"path":)" + quoted((dir / "clip.MOV").string()) + "}").json,
            R"("Apple ProRes")");
  EXPECT_EQ(call("media_unplayable_codec", R"({"path":)" + quoted((dir / "clip.mkv").string()) + "}").json, "null");
  EXPECT_EQ(call("media_unplayable_codec", path_arg + "}").json, "null");
}

}  // namespace
}  // namespace vantora::commands
