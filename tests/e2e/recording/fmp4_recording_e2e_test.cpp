// Encoded recordings of real media: ffmpeg makes 4 s of a 1280x720, 30 fps
// H.264 picture (a key frame every 30) and 48 kHz stereo AAC; the test turns
// them into what the operator page's encoders hand over (length-prefixed
// access units with their avcC, raw AAC frames with their
// AudioSpecificConfig) and sends them as chunk batches. ffmpeg must decode
// the file without a word, and a copy cut inside its third fragment must
// still give the frames of the first two.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "app/broadcast/encoded.h"
#include "app/data_home/data_home.h"
#include "app/recordings/current.h"
#include "app/shell/test_folder.h"
#include "app/shell/test_process.h"
#include "tests/e2e/recording/page_media.h"

namespace vantora::broadcast {
namespace {

using fmp4::Bytes;
using namespace page_media;
using vantora::testing::run_process;

Bytes slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What ffmpeg says while it decodes the whole file: nothing for a sound one.
std::string decode_complaints(const fs::path& file) {
  auto r = run_process({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "null", "-"});
  return r.exit_code == 0 ? r.out : "exit " + std::to_string(r.exit_code) + ": " + r.out;
}

std::string probe(const fs::path& file, const std::string& streams, const std::string& entries) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error", "-count_frames"};
  if (!streams.empty()) argv.insert(argv.end(), {"-select_streams", streams});
  argv.insert(argv.end(), {"-show_entries", entries, "-of", "compact=p=0:nk=1", file.string()});
  auto r = run_process(argv);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return r.out;
}

std::vector<size_t> moof_offsets(const Bytes& b) {
  std::vector<size_t> out;
  size_t at = 0;
  while (at + 8 <= b.size()) {
    const size_t size = size_t{b[at]} << 24 | size_t{b[at + 1]} << 16 | size_t{b[at + 2]} << 8 | b[at + 3];
    if (std::string(b.begin() + at + 4, b.begin() + at + 8) == "moof") out.push_back(at);
    if (size < 8) break;
    at += size;
  }
  return out;
}

// A recordings folder of its own under `root`.
RecordingPlaces recording_places_under(const fs::path& root) {
  data_home::set_plain_data_folder(root / "home");
  fs::create_directories(root / "app data");
  const RecordingPlaces places{root / "app data", std::nullopt};
  EXPECT_TRUE(recordings_set_folder(places, (root / "out").string()));
  return places;
}

// `seconds` of 1280x720 H.264 at 30 fps (a key frame every 30) as v.h264 and
// of stereo AAC at `rate` as a.aac, both made by ffmpeg in `root`.
void make_media(const fs::path& root, const std::string& seconds, int rate) {
  auto video = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-t",
                            seconds, "-c:v", "libx264", "-g", "30", "-bf", "0", "-pix_fmt", "yuv420p", "-x264-params",
                            "aud=1", "-f", "h264", (root / "v.h264").string()});
  ASSERT_EQ(video.exit_code, 0) << video.out;
  auto audio = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=" + std::to_string(rate), "-t", seconds, "-ac", "2", "-c:a",
                            "aac", "-f", "adts", (root / "a.aac").string()});
  ASSERT_EQ(audio.exit_code, 0) << audio.out;
}

TEST(EncodedRecordingE2e, RealH264AndAacBecomeAFileFfmpegReads) {
  vantora::testing::TempFolder root("fmp4-e2e");
  const RecordingPlaces places = recording_places_under(root.path());
  ASSERT_NO_FATAL_FAILURE(make_media(root.path(), "4", 48000));

  const uint64_t start = 7'000'000;  // the page's clock has its own origin
  std::vector<Chunk> chunks = video_chunks(slurp(root / "v.h264"), start);
  ASSERT_EQ(chunks.size(), 121u);
  for (auto& a : audio_chunks(slurp(root / "a.aac"), start)) chunks.push_back(std::move(a));
  sort_for_sending(chunks);

  auto started = encoded_recording_start(places, 1280, 720);
  ASSERT_TRUE(started) << fmt_app_error(started.error());
  for (size_t at = 0; at < chunks.size(); at += 12) {
    std::vector<Chunk> part(chunks.begin() + at, chunks.begin() + std::min(chunks.size(), at + 12));
    ASSERT_TRUE(write_encoded_chunks(started->id, batch_of(part)));
  }
  auto saved = encoded_recording_finish(started->id);
  ASSERT_TRUE(saved) << fmt_app_error(saved.error());

  EXPECT_EQ(decode_complaints(*saved), "");
  EXPECT_EQ(probe(*saved, "v", "stream=codec_name,width,height,nb_read_frames"), "h264|1280|720|120\n");
  EXPECT_EQ(probe(*saved, "a", "stream=codec_name,sample_rate,channels"), "aac|48000|2\n");
  const double duration = std::stod(probe(*saved, "", "format=duration"));
  EXPECT_NEAR(duration, 4.0, 1.0 / 30 + 0.03);

  // Cut inside the third fragment: the first two still play.
  const Bytes whole = slurp(*saved);
  const auto moofs = moof_offsets(whole);
  ASSERT_GE(moofs.size(), 4u);
  const fs::path cut = root / "cut.mp4";
  std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(whole.data()),
                                             static_cast<std::streamsize>(moofs[2] + 500));
  auto frames = run_process({"ffprobe", "-v", "quiet", "-count_frames", "-select_streams", "v", "-show_entries",
                             "stream=nb_read_frames", "-of", "csv=p=0", cut.string()});
  EXPECT_GE(std::stoi(frames.out), 60) << frames.out;

  // An audio configuration that comes after the first fragment: the file
  // has the picture only, and still decodes without a word.
  std::vector<Chunk> late;
  std::optional<Chunk> asc;
  for (auto& c : chunks) {
    if (c.kind == 2) asc = c;
    else late.push_back(c);
  }
  ASSERT_TRUE(asc);
  late.insert(late.begin() + 120, *asc);  // about 1.5 s in, after the first key frame's fragment
  auto second = encoded_recording_start(places, 1280, 720);
  ASSERT_TRUE(second);
  ASSERT_TRUE(write_encoded_chunks(second->id, batch_of(late)));
  auto late_file = encoded_recording_finish(second->id);
  ASSERT_TRUE(late_file) << fmt_app_error(late_file.error());
  EXPECT_EQ(decode_complaints(*late_file), "");
  EXPECT_EQ(probe(*late_file, "", "stream=codec_name"), "h264\n");
  recordings::clear_current_recording();
}

// A rate beyond the sample entry's 16 bits (written there as 0) still reads
// back from the media header and the AudioSpecificConfig.
TEST(EncodedRecordingE2e, AudioAt96kHzKeepsItsRate) {
  vantora::testing::TempFolder root("fmp4-96k-e2e");
  const RecordingPlaces places = recording_places_under(root.path());
  ASSERT_NO_FATAL_FAILURE(make_media(root.path(), "1", 96000));
  std::vector<Chunk> chunks = video_chunks(slurp(root / "v.h264"), 0);
  for (auto& a : audio_chunks(slurp(root / "a.aac"), 0, 96000)) chunks.push_back(std::move(a));
  sort_for_sending(chunks);
  auto started = encoded_recording_start(places, 1280, 720);
  ASSERT_TRUE(started) << fmt_app_error(started.error());
  ASSERT_TRUE(write_encoded_chunks(started->id, batch_of(chunks)));
  auto saved = encoded_recording_finish(started->id);
  ASSERT_TRUE(saved) << fmt_app_error(saved.error());
  EXPECT_EQ(decode_complaints(*saved), "");
  EXPECT_EQ(probe(*saved, "a", "stream=codec_name,sample_rate,channels"), "aac|96000|2\n");
  recordings::clear_current_recording();
}

}  // namespace
}  // namespace vantora::broadcast
