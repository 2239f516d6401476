#include "app/broadcast/fmp4/writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app/shell/test_folder.h"

namespace vantora::broadcast::fmp4 {
namespace {

uint32_t u32_at(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
uint64_t u64_at(const Bytes& b, size_t at) { return uint64_t{u32_at(b, at)} << 32 | u32_at(b, at + 4); }

struct Box {
  std::string type;
  size_t at = 0;  // first byte of the box
  size_t size = 0;
};
// The boxes directly inside [from, to).
std::vector<Box> boxes_in(const Bytes& b, size_t from, size_t to) {
  std::vector<Box> out;
  while (from + 8 <= to) {
    const size_t size = u32_at(b, from);
    if (size < 8 || from + size > to) break;
    out.push_back({std::string(b.begin() + from + 4, b.begin() + from + 8), from, size});
    from += size;
  }
  return out;
}
std::vector<std::string> types(const std::vector<Box>& boxes) {
  std::vector<std::string> t;
  for (const auto& b : boxes) t.push_back(b.type);
  return t;
}
// The first box along a path of types ("moov/mvex/trex"), searched from
// `start` (a plain box's contents start 8 bytes in).
std::optional<Box> find(const Bytes& b, const std::string& path, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, b.size());
  const size_t slash = path.find('/');
  const std::string first = path.substr(0, slash);
  for (const auto& box : boxes_in(b, from, to)) {
    if (box.type != first) continue;
    if (slash == std::string::npos) return box;
    return find(b, path.substr(slash + 1), box.at + 8, box.at + box.size);
  }
  return std::nullopt;
}

const Bytes AVCC = {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 4, 0x67, 0x64, 0, 0x1F, 1, 0, 2, 0x68, 0xEE};
const Bytes ASC = {0x11, 0x90};

struct Recording {
  MemorySink* sink = nullptr;
  Fmp4Writer w;
  Recording() {
    auto s = std::make_unique<MemorySink>();
    sink = s.get();
    w = fmp4_create(std::move(s), "mem.mp4", 1280, 720);
  }
  const Bytes& bytes() const { return sink->bytes(); }
  void video(uint64_t ts, bool key, size_t n = 100) { ASSERT_TRUE(fmp4_push_video_sample(w, ts, key, Bytes(n, 0xAB))); }
};

TEST(Fmp4Writer, TheInitializationSegmentDeclaresWhatIsThere) {
  for (bool with_audio : {true, false}) {
    Recording r;
    fmp4_set_video_config(r.w, AVCC);
    if (with_audio) fmp4_set_audio_config(r.w, ASC);
    fmp4_set_video_config(r.w, Bytes{9});  // a second record is ignored
    r.video(1000, true);
    r.video(34333, false);
    r.video(67666, true);  // closes the first fragment
    const Bytes& b = r.bytes();
    auto top = boxes_in(b, 0, b.size());
    EXPECT_EQ(types(top), (std::vector<std::string>{"ftyp", "moov", "moof", "mdat"}));
    EXPECT_EQ(top[0].size, 28u);
    EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 28),
              (Bytes{'i', 's', 'o', '5', 0, 0, 2, 0, 'i', 's', 'o', '5', 'i', 's', 'o', '6', 'm', 'p', '4', '1'}));
    auto moov = boxes_in(b, top[1].at + 8, top[1].at + top[1].size);
    EXPECT_EQ(types(moov), with_audio ? (std::vector<std::string>{"mvhd", "trak", "trak", "mvex"})
                                      : (std::vector<std::string>{"mvhd", "trak", "mvex"}));
    EXPECT_EQ(moov[0].size, 108u);
    auto mvex = *find(b, "moov/mvex");
    EXPECT_EQ(boxes_in(b, mvex.at + 8, mvex.at + mvex.size).size(), with_audio ? 2u : 1u);
    auto avcc = *find(b, "moov/trak/mdia/minf/stbl");
    EXPECT_NE(std::search(b.begin() + avcc.at, b.begin() + avcc.at + avcc.size, AVCC.begin(), AVCC.end()),
              b.begin() + avcc.at + avcc.size);

    auto mfhd = *find(b, "moof/mfhd");
    EXPECT_EQ(u32_at(b, mfhd.at + 12), 1u);
    auto tfdt = *find(b, "moof/traf/tfdt");
    EXPECT_EQ(b[tfdt.at + 8], 1);  // version 1
    EXPECT_EQ(u64_at(b, tfdt.at + 12), 0u);
    auto trun = *find(b, "moof/traf/trun");
    EXPECT_EQ(u32_at(b, trun.at + 8), 0x000701u);
    EXPECT_EQ(u32_at(b, trun.at + 12), 2u);
    EXPECT_EQ(u32_at(b, trun.at + 16), top[2].size + 8);  // data offset: past the moof and the mdat header
    EXPECT_EQ(u32_at(b, trun.at + 20), 3000u);  // one frame at 30 fps in 90 kHz ticks
    auto mdhd = *find(b, "moov/trak/mdia/mdhd");
    EXPECT_EQ(u32_at(b, mdhd.at + 20), VIDEO_TIMESCALE);
    EXPECT_EQ(u32_at(b, trun.at + 28), 0x02000000u);
    EXPECT_EQ(u32_at(b, trun.at + 40), 0x01010000u);
    EXPECT_EQ(top[3].size, 8 + 200u);
  }
}

// Pictures as a loaded page delivers them: late, early, twice at one time.
TEST(Fmp4Writer, PicturesKeepTheStatedRate) {
  const struct {
    const char* what;
    uint32_t fps;
    std::vector<uint64_t> ts;  // µs; the first is the key frame
    std::vector<uint64_t> ticks;
    uint64_t held, retimed;
  } cases[] = {
      {"on time, with jitter", 30, {5000, 38000, 72000, 104000}, {0, 3000, 6000, 9000}, 0, 0},
      {"at 25 fps", 30, {0, 40000, 80000, 120000, 160000}, {0, 3000, 6000, 12000, 15000}, 1, 0},
      {"one time stamp three times", 30, {0, 33333, 33333, 33333, 133333}, {0, 3000, 6000, 9000, 12000}, 0, 2},
      {"going back", 30, {0, 66666, 40000}, {0, 6000, 9000}, 1, 1},
      {"at a stated 25 fps", 25, {0, 40000, 80000}, {0, 3600, 7200}, 0, 0},
      {"a rate out of range is 30", 0, {0, 33333}, {0, 3000}, 0, 0},
  };
  for (const auto& c : cases) {
    auto w = fmp4_create(std::make_unique<MemorySink>(), "mem.mp4", 1280, 720, c.fps);
    for (size_t i = 0; i < c.ts.size(); ++i) ASSERT_TRUE(fmp4_push_video_sample(w, c.ts[i], i == 0, Bytes(10, 1)));
    std::vector<uint64_t> ticks;
    for (const auto& v : w.video_queue) ticks.push_back(v.tick);
    EXPECT_EQ(ticks, c.ticks) << c.what;
    EXPECT_EQ(w.counts.held, c.held) << c.what;
    EXPECT_EQ(w.counts.retimed, c.retimed) << c.what;
    EXPECT_EQ(w.counts.frames, c.ts.size()) << c.what;
  }

  // Durations run to the next picture; the last gets one frame; at most a second.
  auto d = [](std::vector<uint64_t> ticks) {
    std::vector<Fmp4Sample> v;
    for (auto t : ticks) v.push_back({{}, 0, false, t});
    return fmp4_video_durations(v, 3000);
  };
  EXPECT_EQ(d({0}), (std::vector<uint32_t>{3000}));
  EXPECT_EQ(d({0, 3000, 9000}), (std::vector<uint32_t>{3000, 6000, 3000}));
  EXPECT_EQ(d({0, 270000}), (std::vector<uint32_t>{90000, 3000}));
}

// A second of pictures without a key frame is a fragment of its own: the
// file has its first pictures long before the page's next key frame.
TEST(Fmp4Writer, AFragmentIsCutAtTheLatestAfterASecond) {
  Recording r;
  fmp4_set_video_config(r.w, AVCC);
  for (int i = 0; i < 30; ++i) r.video(uint64_t(i) * 33333, i == 0);
  EXPECT_TRUE(r.bytes().empty());
  r.video(30 * 33334, false);
  auto top = boxes_in(r.bytes(), 0, r.bytes().size());
  ASSERT_EQ(types(top), (std::vector<std::string>{"ftyp", "moov", "moof", "mdat"}));
  EXPECT_EQ(u32_at(r.bytes(), find(r.bytes(), "moof/traf/trun")->at + 12), 30u);
  for (int i = 31; i < 62; ++i) r.video(uint64_t(i) * 33333, false);
  ASSERT_TRUE(fmp4_finish(std::move(r.w)));
  // The second fragment starts with a delta picture, flagged as one, at its
  // place on the grid.
  std::vector<uint64_t> starts;
  for (const auto& box : boxes_in(r.bytes(), 0, r.bytes().size())) {
    if (box.type != "moof") continue;
    auto tfdt = *find(r.bytes(), "traf/tfdt", box.at + 8, box.at + box.size);
    starts.push_back(u64_at(r.bytes(), tfdt.at + 12));
    auto trun = *find(r.bytes(), "traf/trun", box.at + 8, box.at + box.size);
    if (starts.size() == 2) {
      EXPECT_EQ(u32_at(r.bytes(), trun.at + 28), 0x01010000u);
    }
  }
  EXPECT_EQ(starts, (std::vector<uint64_t>{0, 90000, 183000}));
}

TEST(Fmp4Writer, AudioFragmentsCountTheirFramesFromTheFirstOne) {
  Recording r;
  fmp4_set_video_config(r.w, AVCC);
  fmp4_set_audio_config(r.w, ASC);
  r.video(1'000'000, true);
  fmp4_push_audio_sample(r.w, 999'000, Bytes(10, 1));  // before the first key frame: dropped
  fmp4_push_audio_sample(r.w, 1'500'000, Bytes(10, 2));
  fmp4_push_audio_sample(r.w, 1'521'333, Bytes(10, 3));
  r.video(2'000'000, true);
  fmp4_push_audio_sample(r.w, 2'100'000, Bytes(7, 4));
  auto path = fmp4_finish(std::move(r.w));
  ASSERT_TRUE(path);
  const Bytes& b = r.bytes();
  std::vector<uint64_t> audio_tfdt;
  for (const auto& box : boxes_in(b, 0, b.size())) {
    if (box.type != "moof") continue;
    auto trafs = boxes_in(b, box.at + 8, box.at + box.size);
    ASSERT_EQ(trafs.size(), 3u);  // mfhd + video + audio
    auto tfhd = boxes_in(b, trafs[2].at + 8, trafs[2].at + trafs[2].size);
    EXPECT_EQ(u32_at(b, tfhd[0].at + 8), 0x020008u);
    EXPECT_EQ(u32_at(b, tfhd[0].at + 16), 1024u);
    audio_tfdt.push_back(u64_at(b, tfhd[1].at + 12));
  }
  // 0.5 s at 48 kHz, then two frames later.
  EXPECT_EQ(audio_tfdt, (std::vector<uint64_t>{24000, 24000 + 2048}));

  // An audio-only last fragment: its data starts right after the mdat header.
  Recording a;
  fmp4_set_video_config(a.w, AVCC);
  fmp4_set_audio_config(a.w, ASC);
  a.video(0, true);
  a.video(33333, true);
  fmp4_push_audio_sample(a.w, 40000, Bytes(9, 5));
  ASSERT_TRUE(fmp4_write_fragment(a.w));  // the video of 33333 and the audio frame
  fmp4_push_audio_sample(a.w, 61333, Bytes(9, 6));
  ASSERT_TRUE(fmp4_finish(std::move(a.w)));
  auto all = boxes_in(a.bytes(), 0, a.bytes().size());
  const Box last_moof = all[all.size() - 2];
  auto trafs = boxes_in(a.bytes(), last_moof.at + 8, last_moof.at + last_moof.size);
  ASSERT_EQ(trafs.size(), 2u);
  auto parts = boxes_in(a.bytes(), trafs[1].at + 8, trafs[1].at + trafs[1].size);
  EXPECT_EQ(u32_at(a.bytes(), parts[0].at + 12), 2u);  // track 2
  EXPECT_EQ(u32_at(a.bytes(), parts[2].at + 16), last_moof.size + 8);
}

// A recording of the page's own encoders counts from the moment Record was
// pressed. On a busy computer the first picture came 300 ms after the sound
// had begun, and the file started at that picture: the first 300 ms of the
// sound (a tone's head, in one run) were not in it.
TEST(Fmp4Writer, ACountedFromTheStartRecordingKeepsTheSoundBeforeItsFirstPicture) {
  Recording r;
  fmp4_count_from(r.w, 0);
  fmp4_set_audio_config(r.w, ASC);
  // Sound from 0 ms, handed over before any picture.
  for (int i = 0; i < 15; ++i) fmp4_push_audio_sample(r.w, uint64_t(i) * 21333, Bytes(10, uint8_t(i)));
  r.video(290'000, false);  // not a key frame: a file does not start with one
  fmp4_set_video_config(r.w, AVCC);
  r.video(300'000, true);
  r.video(333'333, false);
  r.video(1'300'000, true);
  auto path = fmp4_finish(std::move(r.w));
  ASSERT_TRUE(path);
  const Bytes& b = r.bytes();
  std::vector<uint64_t> video_tfdt, audio_tfdt;
  uint32_t audio_frames = 0;
  for (const auto& box : boxes_in(b, 0, b.size())) {
    if (box.type != "moof") continue;
    auto trafs = boxes_in(b, box.at + 8, box.at + box.size);
    for (size_t t = 1; t < trafs.size(); ++t) {
      auto parts = boxes_in(b, trafs[t].at + 8, trafs[t].at + trafs[t].size);
      const uint64_t tfdt = u64_at(b, parts[1].at + 12);
      if (u32_at(b, parts[0].at + 12) == 1) video_tfdt.push_back(tfdt);
      else {
        audio_tfdt.push_back(tfdt);
        audio_frames += u32_at(b, parts[2].at + 12);
      }
    }
  }
  // The first picture shown from the start, the next ones where they came;
  // the sound whole and from its first sample.
  EXPECT_EQ(video_tfdt, (std::vector<uint64_t>{0, 1'300'000 * 90 / 1000}));
  ASSERT_FALSE(audio_tfdt.empty());
  EXPECT_EQ(audio_tfdt.front(), 0u);
  EXPECT_EQ(audio_frames, 15u);
}

// The sound's configuration comes after the first pictures (its encoder
// starts later). A file declares its tracks once: one that did so without
// sound kept none of it, and the recording was silent.
TEST(Fmp4Writer, ALateSoundConfigurationIsWaitedFor) {
  const struct {
    const char* name;
    bool expect_audio;
    uint64_t config_at_us;  // after the first picture; 0: never
    bool audio_track;
    size_t audio_in_file;   // of the 10 frames pushed, one every 0.5 s
  } cases[] = {
      {"sound expected, configured 2 s in", true, 2'000'000, true, 10},
      {"sound expected, configured at the last moment", true, 4'900'000, true, 10},
      {"sound expected, configured too late", true, 6'000'000, false, 0},
      {"sound expected, never configured", true, 0, false, 0},
      {"no sound expected, configured 2 s in", false, 2'000'000, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recording r;
    r.w.expect_audio = c.expect_audio;
    fmp4_set_video_config(r.w, AVCC);
    size_t audio_bytes = 0;
    // Ten seconds of pictures, a key frame a second; a sound frame every
    // half second for the first five.
    for (uint64_t ms = 0; ms < 10'000; ms += 100) {
      const uint64_t us = ms * 1000;
      if (c.config_at_us && us == c.config_at_us / 100'000 * 100'000) fmp4_set_audio_config(r.w, ASC);
      r.video(us, ms % 1000 == 0);
      if (ms % 500 == 0 && ms < 5000) {
        fmp4_push_audio_sample(r.w, us + 1, Bytes(7, 0xCD));
        audio_bytes += 7;
      }
    }
    if (c.expect_audio && c.config_at_us && c.config_at_us < AUDIO_CONFIG_WAIT_US) {
      EXPECT_TRUE(r.w.init_written) << "the file waits no longer than it must";
    }
    ASSERT_TRUE(fmp4_finish(std::move(r.w)));
    const Bytes& b = r.bytes();
    auto moov = find(b, "moov");
    ASSERT_TRUE(moov);
    size_t traks = 0;
    for (const auto& box : boxes_in(b, moov->at + 8, moov->at + moov->size)) traks += box.type == "trak";
    EXPECT_EQ(traks, c.audio_track ? 2u : 1u);
    size_t audio_frames = 0, mdat_bytes = 0;
    for (const auto& box : boxes_in(b, 0, b.size())) {
      if (box.type == "mdat") mdat_bytes += box.size - 8;
      if (box.type != "moof") continue;
      auto trafs = boxes_in(b, box.at + 8, box.at + box.size);
      for (size_t t = 1; t < trafs.size(); ++t) {
        auto parts = boxes_in(b, trafs[t].at + 8, trafs[t].at + trafs[t].size);
        if (u32_at(b, parts[0].at + 12) == 2) audio_frames += u32_at(b, parts[2].at + 12);
      }
    }
    EXPECT_EQ(audio_frames, c.audio_in_file);
    EXPECT_EQ(mdat_bytes, 100u * 100u + c.audio_in_file * 7);
  }
}

// A recording whose page gives no sound at all, and says so, is on disk as
// soon as its first second of pictures is.
TEST(Fmp4Writer, WithoutSoundTheFirstSecondGoesOutAtOnce) {
  Recording r;
  fmp4_set_video_config(r.w, AVCC);
  for (uint64_t i = 0; i <= 30; ++i) r.video(i * 33'334, i == 0);
  EXPECT_TRUE(r.w.init_written);
  EXPECT_GT(r.bytes().size(), 30u * 100u);
}

TEST(Fmp4Writer, AFailedFragmentLeavesTheFileEndingOnAWholeFragment) {
  Recording r;
  fmp4_set_video_config(r.w, AVCC);
  r.video(0, true);
  r.video(33333, true);
  const size_t whole = r.bytes().size();
  r.sink->fail_after(1);  // the moof goes in, its samples do not
  r.video(66666, false);
  auto failed = fmp4_push_video_sample(r.w, 99999, true, Bytes(100, 1));
  ASSERT_FALSE(failed);
  EXPECT_EQ(fmt_app_error(failed.error()), "io error: No space left on device");
  EXPECT_EQ(r.bytes().size(), whole);
  // Deltas after the lost pictures would draw from them: left out until the
  // next key frame, with which the recording goes on.
  r.video(116666, false);
  EXPECT_EQ(r.w.counts.dropped, 1u);
  r.video(133332, true);
  ASSERT_TRUE(fmp4_finish(std::move(r.w)));
  auto top = boxes_in(r.bytes(), 0, r.bytes().size());
  size_t covered = 0;
  for (const auto& b : top) covered += b.size;
  EXPECT_EQ(covered, r.bytes().size());
  EXPECT_EQ(types(top), (std::vector<std::string>{"ftyp", "moov", "moof", "mdat", "moof", "mdat"}));
}

TEST(Fmp4Writer, SamplesWaitingForAConfigurationAreCapped) {
  Recording r;
  const size_t frame = 1024 * 1024;
  for (int gop = 0; gop < 100; ++gop)
    for (int i = 0; i < 4; ++i) r.video(uint64_t(gop * 4 + i) * 33333, i == 0, frame);
  EXPECT_TRUE(r.bytes().empty());
  EXPECT_LE(r.w.queued_bytes, MAX_QUEUED_BYTES + 4 * frame);
  EXPECT_TRUE(r.w.video_queue.front().key);
  fmp4_set_video_config(r.w, AVCC);
  r.video(400 * 33333, true);
  auto top = boxes_in(r.bytes(), 0, r.bytes().size());
  EXPECT_EQ(types(top), (std::vector<std::string>{"ftyp", "moov", "moof", "mdat"}));
}

TEST(Fmp4Writer, NothingRecordedLeavesNoFile) {
  vantora::testing::TempFolder folder("fmp4-empty");
  const auto path = folder / "Vantora 2025-03-09 10.30.05.mp4";
  std::ofstream(path) << "";
  auto w = fmp4_create(std::make_unique<MemorySink>(), path, 1280, 720);
  fmp4_set_video_config(w, AVCC);
  ASSERT_TRUE(fmp4_push_video_sample(w, 0, false, Bytes(10, 1)));  // no key frame: dropped
  auto finished = fmp4_finish(std::move(w));
  ASSERT_FALSE(finished);
  EXPECT_EQ(fmt_app_error(finished.error()), "nothing was recorded: no video reached the file");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Fmp4Writer, AacConfigurationsGiveRateAndChannels) {
  const struct {
    Bytes asc;
    AacFormat format;
  } cases[] = {
      {{0x12}, {48000, 1}},
      {{}, {48000, 1}},
      {{0x12, 0x10}, {44100, 2}},
      {{0x11, 0x90}, {48000, 2}},
      {{0x10, 0x08}, {96000, 1}},
      {{0x16, 0x88}, {48000, 1}},  // index 13
      {{0x17, 0x80}, {48000, 1}},  // index 15, configuration 0
      {{0x16, 0x08}, {7350, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(aac_rate_and_channels(c.asc), c.format) << int(c.asc.empty() ? -1 : c.asc[0]);
}

}  // namespace
}  // namespace vantora::broadcast::fmp4
