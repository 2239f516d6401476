// The media family through its wrappers: argument keys, the converter looked
// for in the resource folder, copies under the data folder, and the
// codec question answered only for QuickTime and MP4 names.
#include <gtest/gtest.h>

#include <fstream>

#include "app/commands/registry.h"
#include "app/commands/test_call.h"
#include "app/media/test_boxes.h"
#include "app/media/media_http.h"
#include "app/media/test_converter.h"
#include "app/media/test_media_app.h"
#include "app/net/tcp.h"
#include "app/records/json.h"
#include "app/shell/test_folder.h"
#include "app/state/app_state.h"

namespace vantora::commands {
namespace {

namespace fs = std::filesystem;
namespace mt = media::testing;

// Used for paths inside bodies and for expected answers, so both sides get the same JSON escaping.
std::string quoted(const std::string& s) { return records::write_json(records::Json(s)); }

// The steps build on each other: first no converter, then a fake one in the resource folder, then
// a copy made with it.
TEST(MediaCommands, ConverterCopiesAndCodecFamilies) {
  vantora::testing::TempFolder dir("media-commands");
  Registry registry;
  register_media_commands(registry);
  state::AppState state;
  **state.resource_dir.lock() = dir / "res";
  **state.data_dir.lock() = dir / "data";
  // There is no app handle here, so media_convert runs with an empty progress sink and sends no
  // events.
  Services services{nullptr, &state};
  auto call = [&](const char* name, const std::string& body) {
    return testing::call_in_place(registry, services, name, body.c_str());
  };

  EXPECT_EQ(call("media_converter_available", "{}").json, "false");
  // The clip does not exist either, but the missing converter is what gets reported.
  EXPECT_EQ(call("media_convert_info", R"({"path":"/v/clip.mov"})").json,
            R"("not found: this build has no video converter")");
  // The converter is looked up anew in each call, so putting one into the resource folder is
  // enough; the registry and the state stay as they are.
  mt::FakeConverter fake(dir / "res");
  fake.script(mt::probing(mt::probe_report("00:00:03.00", mt::H264_LINE)));
  EXPECT_EQ(call("media_converter_available", "{}").json, "true");

  const fs::path video = dir / "clip.mp4";
  // Two thousand letters are no video; this works because the fake converter answers from its
  // script.
  std::ofstream(video) << std::string(2000, 'v');
  // Left without its closing brace, so a call can add either "}" or more arguments.
  const std::string path_arg = R"({"path":)" + quoted(video.string());
  EXPECT_EQ(call("media_converted_copy", path_arg + "}").json, "null");
  Answer made = call("media_convert", path_arg + R"(,"id":"one"})");
  ASSERT_TRUE(made.ok) << made.json;
  EXPECT_TRUE(made.json.find((dir / "data" / "converted").string()) != std::string::npos) << made.json;
  // The copy was not there before the conversion; now the lookup answers with the same path that
  // media_convert gave.
  EXPECT_EQ(call("media_converted_copy", path_arg + "}").json, made.json);
  EXPECT_EQ(call("media_convert_cancel", R"({"id":"nobody"})").json, "null");
  // The file does not exist, yet the refusal is about its name: the extension is judged first.
  EXPECT_EQ(call("media_convert", R"({"path":"/v/clip.avi","id":"x"})").json,
            R"("invalid input: only .mov, .mp4 and .m4v videos are converted")");
  EXPECT_FALSE(call("media_convert", path_arg + "}").ok);  // the id is required

  // The same ProRes bytes are written under two names. "clip.MOV" is recognised despite its
  // capitals, while "clip.mkv" gets null, so the name decides whether the codec is reported.
  const mt::Bytes prores = mt::cat({mt::ftyp(), mt::moov({mt::track("vide", "apch")})});
  for (const char* name : {"clip.MOV", "clip.mkv"})
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(prores.data()), prores.size());
  EXPECT_EQ(call("media_unplayable_codec", R"({"path":)" + quoted((dir / "clip.MOV").string()) + "}").json,
            R"("Apple ProRes")");
  EXPECT_EQ(call("media_unplayable_codec", R"({"path":)" + quoted((dir / "clip.mkv").string()) + "}").json, "null");
  // The name fits but the content has no MP4 boxes; the answer is null, not an error.
  EXPECT_EQ(call("media_unplayable_codec", path_arg + "}").json, "null");
}

// The page's own app judges the file; the address it gets serves it.
class MediaHttpCommand : public media::MediaScopeApp {
 protected:
  // The server is reached through media::media_http() and is no member of the fixture, so it does
  // not end with it and is stopped here.
  void TearDown() override { media::stop_media_http(); }
};

TEST_F(MediaHttpCommand, GivesLoopbackAddressesForFilesThePageMayRead) {
  Registry registry;
  register_media_commands(registry);
  // The state may be null because media_http_url asks only the app, through its asset scope.
  Services services{&app_->handle(), nullptr};
  auto call = [&](const std::string& body) {
    return testing::call_in_place(registry, services, "media_http_url", body.c_str());
  };
  const fs::path clip = data_ / "media" / "clip.webm";
  media::write_media_bytes(clip, 100);
  Answer given = call(R"({"path":)" + quoted(clip.string()) + "}");
  ASSERT_TRUE(given.ok) << given.json;
  const std::string address = records::parse_json(given.json)->get<std::string>();
  const std::string prefix = "http://127.0.0.1:";
  ASSERT_TRUE(address.starts_with(prefix)) << address;
  const size_t slash = address.find('/', prefix.size());
  const auto port = static_cast<uint16_t>(std::stoi(address.substr(prefix.size(), slash - prefix.size())));
  // Ten of the clip's 100 bytes are asked for, so the answer has to be 206, not 200.
  auto answer = net::tcp_exchange("127.0.0.1", port, "GET " + address.substr(slash) + " HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 206 Partial Content\r\n")) << *answer;

  // This file exists too; only its place outside the readable folders makes the difference.
  const fs::path away = outside_ / "away.webm";
  media::write_media_bytes(away, 100);
  EXPECT_EQ(call(R"({"path":)" + quoted(away.string()) + "}").json,
            quoted("invalid input: this page may not play " + away.string()));
  EXPECT_FALSE(call("{}").ok);
  // Without the page's app nothing is readable.
  Services bare{nullptr, nullptr};
  // The clip served above is now refused: with no app the scope check is an empty function, and
  // that must count as a refusal.
  EXPECT_FALSE(testing::call_in_place(registry, bare, "media_http_url", (R"({"path":)" + quoted(clip.string()) + "}").c_str()).ok);
}

}  // namespace
}  // namespace vantora::commands
