// Container recordings through the assembled program on the headless
// backend, as the operator page makes them: real WebM and fragmented MP4
// from ffmpeg sent in 16 KiB blocks over the page's raw-body channel. The
// files must equal what was sent and ffprobe must read them; a recording
// still open when the program ends keeps every byte it was sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/main/assembly.h"
#include "app/records/json.h"
#include "app/shell/test_folder.h"
#include "app/shell/test_process.h"
#include "framework/headless/headless.h"

namespace vantora {
namespace {

namespace fs = std::filesystem;
using framework::Bytes;
using framework::Json;
using vantora::testing::run_process;

constexpr size_t BLOCK_BYTES = 16 * 1024;

Bytes slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A few seconds of a test picture with a tone, as the page's recorder makes it.
Bytes make_media(const fs::path& out, const std::vector<std::string>& codec_args) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30",
                                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "3"};
  argv.insert(argv.end(), codec_args.begin(), codec_args.end());
  argv.push_back(out.string());
  auto made = run_process(argv);
  EXPECT_EQ(made.exit_code, 0) << made.out;
  return slurp(out);
}

std::string probe(const fs::path& file) {
  auto r = run_process({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name:format=duration", "-of",
                        "compact=p=0:nk=1", file.string()});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return r.out;
}

class RecordingProgram {
 public:
  explicit RecordingProgram(const fs::path& app_data) {
    app_main::RunOptions run;
    run.argv = {"recording-e2e"};
    run.app_data_dir = app_data;
    run.open_main_window = true;
    framework::Builder builder = app_main::assemble(run);
    auto context = app_main::build_context_on_own_thread();
    EXPECT_TRUE(context);
    auto owned = std::make_unique<framework::headless::HeadlessBackend>();
    hb_ = owned.get();
    auto app = builder.build(std::move(*context), std::move(owned));
    EXPECT_TRUE(app) << app.error().message;
    app_ = std::move(*app);
    EXPECT_TRUE(app_->start(app_main::on_run_event));
    hb_->pump();
  }
  Json call(const std::string& cmd, Json args = Json::object()) {
    auto r = hb_->call("main", cmd, std::move(args), {}, std::chrono::seconds(30));
    EXPECT_TRUE(r.ok) << cmd << ": " << r.json;
    return Json::parse(r.json);
  }
  // The page's raw call; answers the body text.
  std::string append(const std::string& id, Bytes block) {
    auto r = hb_->call_raw("main", "recording_append", std::move(block), {{"x-recording-id", id}},
                           std::chrono::seconds(30));
    return std::string(r.body.begin(), r.body.end());
  }
  void send_in_blocks(const std::string& id, const Bytes& bytes, size_t upto) {
    for (size_t at = 0; at < upto; at += BLOCK_BYTES) {
      const size_t end = std::min(upto, at + BLOCK_BYTES);
      ASSERT_EQ(append(id, Bytes(bytes.begin() + at, bytes.begin() + end)), "null") << at;
    }
  }
  int exit_program() {
    app_->handle().exit(0);
    return app_->finish();
  }

 private:
  framework::headless::HeadlessBackend* hb_ = nullptr;
  std::unique_ptr<framework::App> app_;
};

TEST(ContainerRecordingE2e, PageMediaReachesTheFileWholeAndTheExitLosesNothing) {
  vantora::testing::TempFolder root("recording-e2e");
  const fs::path folder = root / "Recordings";
  const Bytes webm = make_media(root / "page.webm", {"-c:v", "libvpx", "-b:v", "500k", "-c:a", "libopus", "-f", "webm"});
  const Bytes mp4 = make_media(root / "page.mp4", {"-c:v", "libx264", "-g", "30", "-c:a", "aac", "-movflags",
                                                   "frag_keyframe+empty_moov", "-f", "mp4"});
  ASSERT_GT(webm.size(), 4 * BLOCK_BYTES);
  ASSERT_GT(mp4.size(), 4 * BLOCK_BYTES);

  RecordingProgram program(root / "app data");
  EXPECT_EQ(program.call("recordings_set_folder", {{"path", folder.string()}}), Json(folder.string()));

  const Json started = program.call("recording_start", {{"ext", "webm"}});
  const std::string id = started["id"];
  const fs::path webm_file = started["path"].get<std::string>();
  EXPECT_EQ(webm_file.parent_path(), folder);
  EXPECT_EQ(webm_file.extension(), ".webm");
  program.send_in_blocks(id, webm, webm.size());
  EXPECT_EQ(program.call("recording_finish", {{"id", id}}), Json(webm_file.string()));
  EXPECT_EQ(slurp(webm_file), webm);
  EXPECT_EQ(probe(webm_file), probe(root / "page.webm"));
  EXPECT_NE(probe(webm_file).find("vp8"), std::string::npos);

  // Left open at the exit, with the last blocks still in the buffer.
  const Json open = program.call("recording_start", {{"ext", "mp4"}});
  const fs::path mp4_file = open["path"].get<std::string>();
  EXPECT_EQ(mp4_file.extension(), ".mp4");
  program.send_in_blocks(open["id"], mp4, mp4.size());
  EXPECT_LT(slurp(mp4_file).size(), mp4.size());
  EXPECT_EQ(program.exit_program(), 0);
  EXPECT_EQ(slurp(mp4_file), mp4);
  const std::string probed = probe(mp4_file);
  EXPECT_NE(probed.find("h264"), std::string::npos) << probed;
  EXPECT_NE(probed.find("aac"), std::string::npos) << probed;
}

}  // namespace
}  // namespace vantora
