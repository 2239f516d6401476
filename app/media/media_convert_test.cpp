/*
 * Checks the report parsers, the naming of copies and whole conversions, the last against a
 * scripted fake converter in a temporary folder. The fixture sends the log and the progress events
 * into vectors, so the tests can compare exactly what was said and in which order. Conversions run
 * on the test's own thread, except in the test that cancels one midway, where the events tell it
 * when the converter is running.
 */
#include "app/media/media_convert.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "app/media/test_converter.h"
#include "app/shell/test_folder.h"

namespace vantora::media {
namespace {

using testing::FakeConverter;
using testing::FakeConverterScript;
using testing::H264_LINE;
using testing::probe_report;
using testing::probing;
using vantora::testing::TempFolder;

// Holds two decoys in front of the real size, "0x1" and "0x68347061", and a pixel format that runs
// straight into a bracket.
const std::string PRORES_LINE =
    "Stream #0:0[0x1](eng): Video: prores (4444) (ap4h / 0x68347061), yuva444p10le(tv, bt709, progressive), "
    "1920x1080, 200000 kb/s, SAR 1:1 DAR 16:9, 25 fps (default)";

TEST(ProbeReport, SizeAlphaAndDurationOfTheVideoLine) {
  // Each line aims at one rule: "8x8" and "20000x100" fall outside 16 to 16384, so "+64x+48" is
  // taken, plus signs included; "gbra" and "ya16" look like alpha formats but are not on the list.
  struct Case {
    std::string line;
    std::optional<std::pair<uint32_t, uint32_t>> size;
    bool alpha;
  } cases[] = {
      {PRORES_LINE, std::pair{1920u, 1080u}, true},
      {H264_LINE, std::pair{1280u, 720u}, false},
      {"Stream #0:0: Video: rawvideo (BGRA / 0x41524742), bgra, 640x480, 25 fps", std::pair{640u, 480u}, true},
      {"Stream #0:0: Video: qtrle (rle  / 0x20656C72), argb(progressive), 320x240, 25 fps", std::pair{320u, 240u}, true},
      {"Stream #0:0: Video: h264, gbrp, 8x8, 20000x100, +64x+48", std::pair{64u, 48u}, false},
      {"Stream #0:0: Video: ffv1, gbra, 640x480", std::pair{640u, 480u}, false},
      {"Stream #0:0: Video: ffv1, gbrap10le, 640x480", std::pair{640u, 480u}, true},
      {"Stream #0:0: Video: png, ya8, 100x100", std::pair{100u, 100u}, true},
      {"Stream #0:0: Video: png, ya16, 100x100", std::pair{100u, 100u}, false},
      {"Stream #0:0: Video: mjpeg, yuvj420p, 1x1", std::nullopt, false},
      {"Stream #0:0: Audio: aac, 48000 Hz, stereo, yuva", std::nullopt, false},
  };
  for (const Case& c : cases) {
    // The second stream offers a size and an alpha format on an audio line, which must not be
    // picked up even when the first line has none. The "\r\n" ends check that the carriage return
    // does no harm.
    const std::string report = "Input #0\r\n  " + c.line + "\r\n  Stream #0:1: Audio: yuva420p 30x30\n";
    EXPECT_EQ(parse_probe_video(report), c.size) << c.line;
    EXPECT_EQ(probe_has_alpha(report), c.alpha) << c.line;
  }

  // Covers a duration with and without a comma behind it, one that is not a number, a zero length
  // and one with two parts instead of three.
  struct Duration {
    std::string text;
    std::optional<double> seconds;
  } durations[] = {
      {"  Duration: 00:01:30.00, start: 0", 90.0},
      {"Duration: 01:00:00.5", 3600.5},
      {"Duration: N/A, start: 0", std::nullopt},
      {"Duration: 00:00:00.00, start", std::nullopt},
      {"Duration: 00:30, start", std::nullopt},
      {"no duration here", std::nullopt},
  };
  for (const Duration& d : durations) EXPECT_EQ(parse_probe_duration(d.text), d.seconds) << d.text;
}

TEST(ProbeReport, LastLinesAndConvertiblePaths) {
  EXPECT_EQ(last_line("one\ntwo\n"), "two");
  // The carriage return must go too, or it would end up in the log message.
  EXPECT_EQ(last_line("one\r\ntwo\r\n"), "two");
  EXPECT_EQ(last_line("only"), "only");
  EXPECT_EQ(last_line(""), std::nullopt);

  for (const char* ok : {"/v/clip.mov", "/v/CLIP.MOV", "/v/a.mp4", "/v/a.M4v"}) EXPECT_TRUE(is_convertible_video_path(ok)) << ok;
  // In turn: a relative path, a parent step, another type, no extension, a hidden file whose whole
  // name is ".mov", and an empty text.
  for (const char* no : {"v/clip.mov", "/v/../clip.mov", "/v/clip.avi", "/v/clip", "/v/.mov", ""})
    EXPECT_FALSE(is_convertible_video_path(no)) << no;

  EXPECT_EQ(thread_count_for(8), 4u);
  // 3 / 2 rounds down to 1, and 1 / 2 gives 0, which is raised to 1.
  EXPECT_EQ(thread_count_for(3), 1u);
  EXPECT_EQ(thread_count_for(1), 1u);
  EXPECT_EQ(thread_count_for(std::nullopt), 1u);
}

// Sets a fixed modification time because the copy's name depends on it; with the time of writing
// the names would differ from run to run.
void write_file(const std::filesystem::path& p, const std::string& bytes, int64_t mtime_s) {
  std::ofstream(p, std::ios::binary) << bytes;
  struct timespec times[2] = {{mtime_s, 0}, {mtime_s, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(ConvertedCopy, NamedByTheVideosSizeTimeAndSampledBytes) {
  TempFolder dir("converted-name");
  const auto app_data = dir.path() / "data";
  // The name of a stored copy must not change between versions: 2|3|<ns>|
  // then "abc" three times, FNV-1a 64.
  write_file(dir / "tiny.mov", "abc", 1'700'000'000);
  // At three bytes all three samples start at offset 0 and cover the whole file, which makes the
  // hashed text short enough to work out by hand.
  auto tiny = converted_copy_path(app_data, dir / "tiny.mov");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(*tiny, app_data / "converted" / "a51c8877f6639e2c.webm");

  // Same size, same bytes where sampled, different in between.
  const size_t size = 3 * 262144 + 1000;
  // With 787432 bytes the samples start at 0, 262644 and 525288, each 262144 long, which leaves a
  // gap of 500 bytes on either side of the middle one.
  std::string a(size, 'x'), b(size, 'x');
  // Byte 262154 lies in the first gap, behind the first sample and before the middle one.
  b[262144 + 10] = 'y';
  write_file(dir / "a.mp4", a, 1'700'000'000);
  write_file(dir / "b.mp4", b, 1'700'000'000);
  // The same bytes as a.mp4 but one second younger, so nothing but the time can tell them apart.
  write_file(dir / "c.mp4", a, 1'700'000'001);
  EXPECT_EQ(*converted_copy_path(app_data, dir / "a.mp4"), *converted_copy_path(app_data, dir / "b.mp4"));
  EXPECT_NE(*converted_copy_path(app_data, dir / "a.mp4"), *converted_copy_path(app_data, dir / "c.mp4"));
  std::string d = a;
  // Byte 393716 lies inside the middle sample, so this change must show in the name.
  d[size / 2] = 'y';
  write_file(dir / "d.mp4", d, 1'700'000'000);
  EXPECT_NE(*converted_copy_path(app_data, dir / "a.mp4"), *converted_copy_path(app_data, dir / "d.mp4"));

  auto gone = converted_copy_path(app_data, dir / "gone.mp4");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "the video is not where it was");
}

// Conversions with the stand-in converter, each test on its own Conversions.
class Converting : public ::testing::Test {
 protected:
  // The video's content does not matter, since the fake converter answers from its script; it only
  // has to exist and be readable for the hash.
  void SetUp() override {
    write_file(video_, std::string(5000, 'v'), 1'700'000'000);
    conversions_.set_log([this](const std::string& m) { logged_.push_back(m); });
  }
  Result<std::string> convert(const std::string& path, const std::string& id = "c1") {
    // The events are guarded by a mutex and announced, because one test runs this on a second
    // thread and waits for the first event.
    return conversions_.convert(converter_path(fake_.resources()), path, id, app_data_, [this](const ConvertProgress& p) {
      std::lock_guard l(m_);
      events_.push_back(p);
      cv_.notify_all();
    });
  }
  // Folds success and failure into one string, so a test can compare either with a single
  // expectation and sees the error text when it fails.
  static std::string text(const Result<std::string>& r) { return r ? *r : fmt_app_error(r.error()); }
  std::vector<std::string> part_files() const {
    std::vector<std::string> out;
    // The error code keeps a folder that does not exist yet from throwing; the list is then empty.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(app_data_ / "converted", ec))
      if (e.path().extension() == ".part") out.push_back(e.path().filename().string());
    return out;
  }

  // Declared first because the members below build their paths from it; being destroyed last, it
  // also outlives the fake converter inside it.
  TempFolder dir_{"converting"};
  FakeConverter fake_{dir_ / "res"};
  std::filesystem::path app_data_ = dir_ / "data";
  // The upper case extension puts every conversion here through the check that ignores case.
  std::filesystem::path video_ = dir_ / "clip.MOV";
  Conversions conversions_;
  std::vector<std::string> logged_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<ConvertProgress> events_;
};

TEST_F(Converting, AConversionRunsTheConverterOnceAndFindsItsCopyAgain) {
  // Five lines, two events: "frame=10" and "progress=end" are other keys and "N/A" is no number.
  // Of 90 seconds, 45 give 0.5, and 200 are held at 1.
  fake_.script(probing(probe_report("00:01:30.00", H264_LINE))
                   .lines({"frame=10", "out_time_us=45000000", "out_time_us=N/A", "out_time_us=200000000",
                           "progress=end"}));
  auto made = convert(video_.string());
  ASSERT_TRUE(made) << fmt_app_error(made.error());
  const auto copy = *converted_copy_path(app_data_, video_);
  EXPECT_EQ(*made, copy.string());
  EXPECT_EQ(std::filesystem::file_size(copy), 4096u);
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].id, "c1");
  EXPECT_DOUBLE_EQ(events_[0].fraction, 0.5);
  EXPECT_DOUBLE_EQ(events_[1].fraction, 1.0);
  EXPECT_EQ(records::to_json(events_[0]), R"({"id":"c1","fraction":0.5})");
  const std::string threads = std::to_string(converter_thread_count());
  // The last argument is compared with itself, as the part file's name holds the process id and a
  // sequence number; the check below looks at its ending.
  EXPECT_EQ(fake_.last_arguments(),
            (std::vector<std::string>{"-nostdin", "-hide_banner", "-v", "error", "-y", "-i", video_.string(), "-map",
                                      "0:v:0", "-map", "0:a:0?", "-c:v", "libvpx-vp9", "-b:v", "0", "-row-mt", "1",
                                      "-cpu-used", "4", "-pix_fmt", "yuv420p", "-crf", "28", "-threads", threads,
                                      "-c:a", "vorbis", "-ac", "2", "-ar", "48000", "-strict", "-2", "-q:a", "4", "-f",
                                      "webm", "-progress", "pipe:1", "-nostats",
                                      fake_.last_arguments().back()}));
  EXPECT_TRUE(fake_.last_arguments().back().ends_with(".part"));
  // The rename has used up the part file; a copy made any other way could leave one behind.
  EXPECT_TRUE(part_files().empty());
  EXPECT_EQ(conversions_.active(), 0u);

  // Again: the copy at once, no converter, no event.
  fake_.forget_arguments();
  events_.clear();
  EXPECT_EQ(text(convert(video_.string(), "c2")), copy.string());
  // No recorded arguments means that no second conversion was started for the same video.
  EXPECT_TRUE(fake_.last_arguments().empty());
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(conversions_.converted_copy(app_data_, video_.string()), copy.string());
}

TEST_F(Converting, AnAlphaVideoWithoutADurationConvertsWithoutProgress) {
  // A progress line is sent although the duration is unknown; without a length there is no
  // fraction, so it must not become an event.
  fake_.script(probing(probe_report("N/A", PRORES_LINE)).lines({"out_time_us=1000000"}));
  auto info = conversions_.info(converter_path(fake_.resources()), video_.string());
  ASSERT_TRUE(info);
  // The unknown duration must be present as null, not missing, and the field order is part of the
  // comparison.
  EXPECT_EQ(records::to_json(*info), R"({"durationSecs":null,"width":1920,"height":1080,"threads":)" +
                                         std::to_string(converter_thread_count()) + R"(,"alpha":true})");
  ASSERT_TRUE(convert(video_.string()));
  EXPECT_TRUE(events_.empty());
  auto args = fake_.last_arguments();
  auto at = std::find(args.begin(), args.end(), "-pix_fmt");
  ASSERT_NE(at, args.end());
  // Six arguments from "-pix_fmt" on: the alpha branch with its own quality value and the switch
  // that the plain branch does not have.
  EXPECT_EQ(std::vector<std::string>(at, at + 6),
            (std::vector<std::string>{"-pix_fmt", "yuva420p", "-crf", "30", "-auto-alt-ref", "0"}));
}

TEST_F(Converting, FailuresLeaveNoFileAndSayWhatHappened) {
  // One case for each way to fail after the start: an exit code of 1, 500 bytes where 1024 are the
  // least, a report without a video stream, and no report at all.
  struct Case {
    FakeConverterScript script;
    std::string answer;
    std::string logged;
  } cases[] = {
      {probing(probe_report("00:00:03.00", H264_LINE)).fails("Error while encoding", 1),
       "the converter stopped before it finished",
       "the converter stopped on " + video_.string() + ": Error while encoding"},
      {probing(probe_report("00:00:03.00", H264_LINE)).bytes(500),
       "the converter finished without making a video", "the converter finished with only 500 bytes"},
      {probing(probe_report("00:00:03.00", "")), "the converter could not read this video",
       "the converter could not read " + video_.string() + ": At least one output file must be specified"},
      {probing(""), "the converter could not read this video",
       "the converter could not read " + video_.string() + ": no report"},
  };
  // All cases use the same video, so a copy wrongly kept by one of them would be answered as a
  // success in the next.
  for (const Case& c : cases) {
    fake_.script(c.script);
    logged_.clear();
    EXPECT_EQ(text(convert(video_.string())), c.answer);
    // Exactly one message per failure; a second one would fail the comparison too.
    EXPECT_EQ(logged_, std::vector<std::string>{c.logged});
    EXPECT_TRUE(part_files().empty());
    EXPECT_FALSE(conversions_.converted_copy(app_data_, video_.string()));
    EXPECT_EQ(conversions_.active(), 0u);
  }
}

TEST_F(Converting, BadPathsAndAMissingConverter) {
  const char* invalid = "invalid input: only .mov, .mp4 and .m4v videos are converted";
  for (const std::string p : {"clip.mov", "/v/../clip.mov", "/v/clip.avi"}) {
    EXPECT_EQ(text(convert(p)), invalid) << p;
    EXPECT_EQ(fmt_app_error(conversions_.info(converter_path(fake_.resources()), p).error()), invalid);
  }
  // The path passes the checks on its form, and the failure comes from opening the file for its
  // hash.
  EXPECT_EQ(text(convert((dir_ / "gone.mp4").string())), "the video is not where it was");
  EXPECT_EQ(conversions_.converted_copy(app_data_, (dir_ / "gone.mp4").string()), std::nullopt);
  EXPECT_EQ(conversions_.converted_copy(std::nullopt, video_.string()), std::nullopt);
  // A named pipe is never handed to the converter, which would wait on it.
  fake_.script(probing(probe_report("00:00:03.00", PRORES_LINE)));
  ASSERT_EQ(::mkfifo((dir_ / "pipe.mov").c_str(), 0600), 0);
  auto piped = conversions_.info(converter_path(fake_.resources()), (dir_ / "pipe.mov").string());
  ASSERT_TRUE(piped);
  // The script would have reported a size, a duration and alpha, so empty fields show that the
  // probe was not run on the pipe.
  EXPECT_FALSE(piped->duration_secs || piped->width || piped->alpha);
  // The conversion refuses the pipe earlier than the info does, when the video is opened to name
  // its copy.
  EXPECT_EQ(text(convert((dir_ / "pipe.mov").string())), "the video is not where it was");

  // Without a converter: the path is judged first by the conversion, after
  // the converter by the info.
  const TempFolder empty("no-converter");
  EXPECT_EQ(converter_path(empty.path()), std::nullopt);
  // Both the path and the converter are wrong here, which shows the order of the checks; the info
  // below answers the same pair with the missing converter.
  EXPECT_EQ(fmt_app_error(conversions_.convert(std::nullopt, "/v/clip.avi", "x", app_data_, {}).error()), invalid);
  EXPECT_EQ(fmt_app_error(conversions_.convert(std::nullopt, video_.string(), "x", app_data_, {}).error()),
            "not found: this build has no video converter");
  EXPECT_EQ(fmt_app_error(conversions_.info(std::nullopt, "/v/clip.avi").error()),
            "not found: this build has no video converter");
  // The caller's error has to come back as it is, not replaced by one about the video.
  Result<std::filesystem::path> no_dir = fail(AppError::configuration("app data dir not resolved"));
  EXPECT_EQ(fmt_app_error(conversions_.convert(converter_path(fake_.resources()), video_.string(), "x", no_dir, {}).error()),
            "configuration error: app data dir not resolved");
}

TEST_F(Converting, ACancelEndsTheRunningConverter) {
  // Holding keeps the fake converter alive after its one line, so the conversion cannot end by
  // itself before the cancel.
  fake_.script(probing(probe_report("00:01:30.00", H264_LINE)).lines({"out_time_us=1000000"}).hold());
  std::optional<Result<std::string>> result;
  std::thread run([&] { result = convert(video_.string(), "held"); });
  {
    std::unique_lock l(m_);
    // The process is registered before its output is read, so once an event has arrived the cancel
    // is sure to find it.
    cv_.wait(l, [&] { return !events_.empty(); });
  }
  EXPECT_EQ(conversions_.active(), 1u);
  EXPECT_FALSE(part_files().empty());
  conversions_.cancel("held");
  // The result belongs to the other thread until the join, so it is not read before.
  run.join();
  EXPECT_EQ(text(*result), "cancelled");
  EXPECT_TRUE(part_files().empty());
  EXPECT_EQ(conversions_.active(), 0u);
  // A cancel is the user's wish and not a failure of the converter, so nothing is logged.
  EXPECT_TRUE(logged_.empty());
}

TEST_F(Converting, ACancelBeforeTheStartStopsThatCallOnly) {
  fake_.script(probing(probe_report("00:00:03.00", H264_LINE)));
  conversions_.cancel("early");
  EXPECT_EQ(text(convert(video_.string(), "early")), "cancelled");
  // The cancel is noticed after the probe and before the conversion, so no conversion arguments
  // are recorded.
  EXPECT_TRUE(fake_.last_arguments().empty());
  // The first call has used up the mark, and the same id converts normally the second time.
  EXPECT_TRUE(convert(video_.string(), "early"));
}

TEST_F(Converting, PartFilesOfEarlierRunsAreSweptOursAreKept) {
  std::filesystem::create_directories(app_data_ / "converted");
  const std::string stale = "0123456789abcdef.webm.1.0.part";
  // Carries this process's id with a sequence number of its own, like the file of a conversion
  // running beside this one.
  const std::string ours = "0123456789abcdef.webm." + std::to_string(::getpid()) + ".7.part";
  std::ofstream(app_data_ / "converted" / stale) << "x";
  std::ofstream(app_data_ / "converted" / ours) << "x";
  std::ofstream(app_data_ / "converted" / "kept.webm") << "x";
  fake_.script(probing(probe_report("00:00:03.00", H264_LINE)));
  // The sweep has no call of its own here; it runs as part of a conversion that finds no copy.
  ASSERT_TRUE(convert(video_.string()));
  EXPECT_EQ(part_files(), std::vector<std::string>{ours});
  // Finished copies share the folder with the part files, and the sweep must go by the ending
  // alone.
  EXPECT_TRUE(std::filesystem::exists(app_data_ / "converted" / "kept.webm"));
}

TEST_F(Converting, AfterCancelAllOnlyExistingCopiesAreAnswered) {
  fake_.script(probing(probe_report("00:00:03.00", H264_LINE)));
  ASSERT_TRUE(convert(video_.string()));
  // A different size and content give this video a name without a copy, so it would need the
  // converter.
  write_file(dir_ / "other.mp4", std::string(3000, 'o'), 1'700'000'000);
  conversions_.cancel_all();
  EXPECT_EQ(text(convert((dir_ / "other.mp4").string())), "cancelled");
  // This copy was made before the stop and is found ahead of the stop check, so it is still
  // answered.
  EXPECT_EQ(text(convert(video_.string())), converted_copy_path(app_data_, video_)->string());
}

TEST_F(Converting, HalfTheProcessorsThisThreadMayUse) {
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  // Limits just this thread, which is also the one that runs the conversion and asks for its
  // processors.
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  fake_.script(probing(probe_report("00:00:03.00", H264_LINE)));
  auto info = conversions_.info(converter_path(fake_.resources()), video_.string());
  ASSERT_TRUE(convert(video_.string()));
  ::sched_setaffinity(0, sizeof before, &before);
  // One allowed processor halves to 0 and is raised to 1, however many the machine has. The old
  // affinity is back by now, so the value was taken during the call.
  EXPECT_EQ(info->threads, 1u);
  auto args = fake_.last_arguments();
  auto at = std::find(args.begin(), args.end(), "-threads");
  ASSERT_NE(at, args.end());
  // The info and the converter's command line must agree on the number of threads.
  EXPECT_EQ(*(at + 1), "1");
}

}  // namespace
}  // namespace vantora::media
