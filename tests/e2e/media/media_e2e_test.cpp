// Local media against Debian's ffmpeg and ffprobe: videos converted to WebM
// through the resource folder's converter link, and the codec families of
// files ffmpeg made, with the moov box first and last.
#include <gtest/gtest.h>

#include <mutex>

#include "app/media/media_codec.h"
#include "app/media/media_convert.h"
#include "app/records/json.h"
#include "app/shell/test_folder.h"
#include "app/shell/test_process.h"

namespace vantora::media {
namespace {

namespace fs = std::filesystem;
using vantora::testing::run_process;
using vantora::testing::TempFolder;

const fs::path RESOURCES = VANTORA_BINARY_DIR;

// The last of args is the output file, which -y lets ffmpeg overwrite. A fatal assertion leaves
// only this helper: when ffmpeg fails the test is marked failed, but its body goes on without the
// clip.
void make_clip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run_process(argv);
  ASSERT_EQ(r.exit_code, 0) << r.out;
}

// The compact format with p=0 and nk=1 drops the section name and the keys, leaving bare values
// joined by a bar, one line a stream: "vp9|yuv420p" and a newline. The checks compare that whole
// text, newline included.
std::string probe(const fs::path& file, const std::string& streams, const std::string& entries) {
  auto r = run_process({"ffprobe", "-v", "error", "-select_streams", streams, "-show_entries", entries, "-of",
                        "compact=p=0:nk=1", file.string()});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return r.out;
}

// Progress and log lines land in members, so a test can look at them after the conversion has
// returned.
class RealConverter : public ::testing::Test {
 protected:
  void SetUp() override {
    converter_ = converter_path(RESOURCES);
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can count on
    // converter_ holding a path.
    ASSERT_TRUE(converter_) << "no converter link under " << RESOURCES;
    conversions_.set_log([this](const std::string& m) { logged_.push_back(m); });
  }
  Result<std::string> convert(const fs::path& video, const std::string& id) {
    // The lock lets the progress callback run on a thread other than the test's.
    return conversions_.convert(converter_, video.string(), id, app_data_, [this](const ConvertProgress& p) {
      std::lock_guard l(m_);
      fractions_.push_back(p.fraction);
    });
  }
  TempFolder dir_{"media-e2e"};
  // Built from dir_, so it must stay declared after it: members are initialised in the order of
  // declaration.
  fs::path app_data_ = dir_ / "data";
  std::optional<fs::path> converter_;
  Conversions conversions_;
  std::mutex m_;
  std::vector<double> fractions_;
  std::vector<std::string> logged_;
};

TEST_F(RealConverter, AnH264QuickTimeVideoBecomesVp9AndVorbis) {
  const fs::path clip = dir_ / "clip.mov";
  // The sine source is mono at 44100 Hz, so the 48000 Hz and two channels probed below can only
  // come from the conversion.
  make_clip({"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=30:duration=3", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=44100:duration=3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
             "yuv420p", "-c:a", "aac", "-shortest", clip.string()});
  auto info = conversions_.info(converter_, clip.string());
  ASSERT_TRUE(info) << fmt_app_error(info.error());
  ASSERT_TRUE(info->duration_secs);
  EXPECT_NEAR(*info->duration_secs, 3.0, 0.1);
  EXPECT_EQ(info->width, 1280u);
  EXPECT_EQ(info->height, 720u);
  EXPECT_FALSE(info->alpha);

  auto made = convert(clip, "real");
  ASSERT_TRUE(made) << fmt_app_error(made.error()) << " " << (logged_.empty() ? "" : logged_.back());
  ASSERT_FALSE(fractions_.empty());
  // Equal neighbours are allowed; only a step backwards fails.
  for (size_t i = 1; i < fractions_.size(); ++i) EXPECT_LE(fractions_[i - 1], fractions_[i]);
  EXPECT_DOUBLE_EQ(fractions_.back(), 1.0);
  EXPECT_EQ(probe(*made, "v:0", "stream=codec_name,pix_fmt"), "vp9|yuv420p\n");
  EXPECT_EQ(probe(*made, "a:0", "stream=codec_name,sample_rate,channels"), "vorbis|48000|2\n");
  EXPECT_TRUE(made->starts_with((app_data_ / "converted").string()));

  // Emptied so that progress from the second call would show. The same clip under another id must
  // give the same path with no progress at all, which means the finished copy is reused and the id
  // plays no part in finding it.
  fractions_.clear();
  EXPECT_EQ(convert(clip, "again").value_or(""), *made);
  EXPECT_TRUE(fractions_.empty());
  EXPECT_EQ(conversions_.converted_copy(app_data_, clip.string()), *made);
  EXPECT_TRUE(logged_.empty());
}

TEST_F(RealConverter, AnAnimationClipWithAlphaKeepsItsAlpha) {
  const fs::path clip = dir_ / "alpha.mov";
  // The argb format gives the test picture an alpha channel, and qtrle is a codec that can store
  // it.
  make_clip({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=1,format=argb", "-c:v", "qtrle",
             clip.string()});
  auto info = conversions_.info(converter_, clip.string());
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->alpha);
  auto made = convert(clip, "alpha");
  ASSERT_TRUE(made) << fmt_app_error(made.error()) << " " << (logged_.empty() ? "" : logged_.back());
  // VP9 in WebM carries alpha beside the main picture, and the stream's alpha_mode tag announces
  // it; the pixel format alone would not show it.
  EXPECT_EQ(probe(*made, "v:0", "stream_tags=alpha_mode"), "1\n");
}

TEST(RealConverterThreads, OneProcessorGivesOneThread) {
  TempFolder dir("media-e2e-threads");
  const fs::path clip = dir / "clip.mp4";
  make_clip({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=1", "-c:v", "libx264", "-preset",
             "ultrafast", clip.string()});
  // The path goes through the JSON writer so that its quotes and any escapes are right inside the
  // command.
  const std::string script = R"({"cmd":"media_convert_info","args":{"path":)" +
                             records::write_json(records::Json(clip.string())) + "},\"id\":1}\n";
  // taskset ties the program to processor 0, so it has one to use however many the machine has.
  auto run = run_process({"taskset", "-c", "0", VANTORA_INVOKE, "--app-data", (dir / "data").string()}, script);
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_NE(run.out.find(R"("threads":1,"alpha":false)"), std::string::npos) << run.out;
}

TEST(FfmpegMadeFiles, CodecFamiliesWithTheMoovFirstOrLast) {
  TempFolder dir("media-e2e-codecs");
  struct Case {
    std::string name;
    std::vector<std::string> codec;
    // The name expected from media_unplayable_codec; nullopt where it should name none, as for
    // H.264.
    std::optional<std::string> family;
  } cases[] = {
      {"proxy.MOV", {"-c:v", "prores_ks", "-profile:v", "0"}, "Apple ProRes"},
      {"lt.mov", {"-c:v", "prores_ks", "-profile:v", "1"}, "Apple ProRes"},
      {"standard.mov", {"-c:v", "prores_ks", "-profile:v", "2"}, "Apple ProRes"},
      {"hq.mov", {"-c:v", "prores_ks", "-profile:v", "3"}, "Apple ProRes"},
      {"4444.mov", {"-c:v", "prores_ks", "-profile:v", "4", "-pix_fmt", "yuva444p10le"}, "Apple ProRes"},
      {"4444xq.mov", {"-c:v", "prores_ks", "-profile:v", "5", "-pix_fmt", "yuva444p10le"}, "Apple ProRes"},
      {"dnxhr.mov", {"-c:v", "dnxhd", "-profile:v", "dnxhr_lb", "-pix_fmt", "yuv422p"}, "Avid DNxHD/DNxHR"},
      {"animation.mov", {"-c:v", "qtrle"}, "QuickTime Animation"},
      {"h264.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}, std::nullopt},
  };
  for (const Case& c : cases) {
    for (bool moov_first : {false, true}) {
      // The prefix keeps the two layouts of a case apart, such as last-hq.mov and first-hq.mov.
      const fs::path file = dir / ((moov_first ? "first-" : "last-") + c.name);
      std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=640x360:rate=10:duration=1"};
      args.insert(args.end(), c.codec.begin(), c.codec.end());
      // ffmpeg writes the moov box after the media data unless faststart moves it to the front.
      if (moov_first) args.insert(args.end(), {"-movflags", "+faststart"});
      args.push_back(file.string());
      make_clip(args);
      EXPECT_EQ(media_unplayable_codec(file.string()), c.family) << file;
    }
  }
}

}  // namespace
}  // namespace vantora::media
