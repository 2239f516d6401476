#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/ndi/outputs.h"
#include "app/ndi/receiver.h"
#include "app/ndi/runtime.h"
#include "app/shell/log.h"
#include "app/shell/test_folder.h"

namespace vantora::ndi {
namespace {

const std::string FAKE_DIR = NDI_FAKE_DIR;

// Lines logged under `target` since the mark.
struct LogMark {
  // Taken when the mark is made, so a mark has to stand before the call whose log lines are
  // wanted.
  size_t at = recent_diag_lines().size();
  std::vector<std::string> lines(std::string_view target) const {
    std::vector<std::string> out;
    auto all = recent_diag_lines();
    // The min keeps the start in range if the list is shorter now than at the mark; the result is
    // then empty.
    for (size_t i = std::min(at, all.size()); i < all.size(); ++i)
      if (all[i].tag == target) out.push_back(all[i].msg);
    return out;
  }
};

// What the stand-in runtime was asked to do, from its log file.
class FakeLog {
 public:
  FakeLog() : path_(folder_ / "fake.log") { ::setenv("FAKE_NDI_LOG", path_.c_str(), 1); }
  ~FakeLog() { ::unsetenv("FAKE_NDI_LOG"); }
  std::vector<std::string> lines() const {
    // A log file that was never written does not open, and the result is an empty list.
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

 private:
  // Declared before path_, which is built from it; members are initialized in the order of
  // declaration.
  testing::TempFolder folder_{"ndi-fake"};
  std::filesystem::path path_;
};

// A loader that sees only the given environment and no installed runtime.
LoaderDeps isolated(std::map<std::string, std::string> env, std::shared_ptr<base::Clock> clock = nullptr) {
  LoaderDeps d;
  // The map is captured by value, because the loader calls this after isolated() has returned.
  d.env = [env](const char* name) -> std::optional<std::string> {
    if (auto it = env.find(name); it != env.end()) return it->second;
    return std::nullopt;
  };
  // Folders that do not exist keep a runtime installed on the test machine from being picked up.
  d.install_folders = {"/nonexistent/ndi-a"};
  d.system_folder = "/nonexistent/ndi-b";
  d.clock = std::move(clock);
  return d;
}

TEST(NdiLoader, FindsTheRuntimeNamedByTheEnvironmentAndSkipsWhatCannotServe) {
  {
    LogMark mark;
    // The V4 folder is absent, so the search has to go on to V5 instead of giving up at the first
    // named folder.
    NdiLoader loader(isolated({{"NDI_RUNTIME_DIR_V4", "/nonexistent"}, {"NDI_RUNTIME_DIR_V5", FAKE_DIR + "/v5"}}));
    const NdiRuntime* r = loader.load(false);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->path, FAKE_DIR + "/v5/libndi.so.5");
    EXPECT_EQ(mark.lines("ndi"), std::vector<std::string>{"NDI runtime loaded from " + FAKE_DIR + "/v5/libndi.so.5"});
    // The same pointer shows that the loaded runtime is kept, and the line count below shows that
    // no second load was logged.
    EXPECT_EQ(loader.load(false), r);  // kept, nothing more logged
    EXPECT_EQ(mark.lines("ndi").size(), 1u);
  }
  {
    // A runtime that will not start is closed before the next one is tried.
    FakeLog fake;
    ::setenv("FAKE_NDI_INIT_FAIL", "v6", 1);
    NdiLoader loader(isolated({{"NDI_RUNTIME_DIR_V6", FAKE_DIR + "/v6"}, {"NDI_RUNTIME_DIR_V5", FAKE_DIR + "/v5"}}));
    const NdiRuntime* r = loader.load(true);
    ::unsetenv("FAKE_NDI_INIT_FAIL");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->path, FAKE_DIR + "/v5/libndi.so.5");
    // The order is the point: v6 is unloaded before v5 is initialized. The list has no load line
    // for v5, which the first block already loaded in this process.
    EXPECT_EQ(fake.lines(), (std::vector<std::string>{"v6 load", "v6 initialize", "v6 unload", "v5 initialize"}));
  }
}

TEST(NdiLoader, CandidatesAreAbsolutePathsOnly) {
  NdiLoader loader(isolated({{"NDI_RUNTIME_DIR_V6", "relative/dir"}, {"NDI_RUNTIME_DIR_V5", ""},
                             {"NDI_RUNTIME_DIR_V4", "/opt/v4"}}));
  EXPECT_EQ(loader.candidates(), (std::vector<std::string>{
                                     "/opt/v4/libndi.so.6", "/opt/v4/libndi.so.5", "/nonexistent/ndi-a/libndi.so.6",
                                     "/nonexistent/ndi-a/libndi.so.5", "/nonexistent/ndi-b/libndi.so.6",
                                     "/nonexistent/ndi-b/libndi.so.5"}));
}

// Each search that really runs logs one line, so the line count tells searches from remembered
// failures. They run at 0 ms, at 3000 ms because forced, and at 13000 ms.
TEST(NdiLoader, AFailedSearchIsNotRepeatedForTenSecondsUnlessForced) {
  auto clock = std::make_shared<base::ManualClock>();
  NdiLoader loader(isolated({}, clock));
  const std::string not_found = "NDI runtime not found — install the NDI runtime/Tools to enable NDI sources";
  LogMark mark;
  EXPECT_EQ(loader.load(false), nullptr);
  clock->advance_ms(3000);
  EXPECT_EQ(loader.load(false), nullptr);
  EXPECT_EQ(mark.lines("ndi"), std::vector<std::string>{not_found});
  EXPECT_EQ(loader.load(true), nullptr);  // asked for in person: tried at once
  EXPECT_EQ(mark.lines("ndi").size(), 2u);
  // 12999 ms is more than ten seconds after the first search but 9999 ms after the forced one, so
  // this shows that a forced search restarts the wait.
  clock->advance_ms(9999);
  EXPECT_EQ(loader.load(false), nullptr);
  EXPECT_EQ(mark.lines("ndi").size(), 2u);
  clock->advance_ms(1);
  EXPECT_EQ(loader.load(false), nullptr);
  EXPECT_EQ(mark.lines("ndi").size(), 3u);
}

// The process's loader finds the stand-in through the environment.
class WithRuntime : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. The load is forced so that a failed search remembered
  // from earlier in the process cannot answer null.
  static void SetUpTestSuite() {
    ::setenv("NDI_RUNTIME_DIR_V5", (FAKE_DIR + "/v5").c_str(), 1);
    ASSERT_NE(load_ndi_runtime(true), nullptr);
  }
  // Variables left set would steer the next test. The receivers are stopped here, while the
  // fixture's log and its folder still exist, since members are destroyed after TearDown.
  void TearDown() override {
    for (const char* v : {"FAKE_NDI_SOURCES", "FAKE_NDI_FINDER", "FAKE_NDI_RECV", "FAKE_NDI_VIDEO", "FAKE_NDI_SEND"})
      ::unsetenv(v);
    stop_ndi_receivers();
  }
  FakeLog fake;
};

TEST_F(WithRuntime, DiscoveryListsNamedSourcesAndAlwaysDestroysTheFinder) {
  ::setenv("FAKE_NDI_SOURCES", "Hall (Cam A)|10.0.0.2:5961;|10.0.0.3:1;Stage|-;!|10.0.0.4:1", 1);
  // Of the four entries, the one with an empty name and the one named "!" are left out; "Stage|-"
  // is kept with an empty url.
  auto found = discover_ndi_sources(0);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].name, "Hall (Cam A)");
  EXPECT_EQ((*found)[0].url, "10.0.0.2:5961");
  EXPECT_EQ((*found)[1].name, "Stage");
  EXPECT_EQ((*found)[1].url, "");
  // The wait passed in reaches the runtime as it is, and find_destroy follows it, so no finder is
  // left behind.
  EXPECT_EQ(fake.lines(), (std::vector<std::string>{"v5 find_create local=1", "v5 find_wait 0", "v5 find_destroy"}));

  ::setenv("FAKE_NDI_FINDER", "fail", 1);
  // A finder that cannot be made is an error to the caller, not an empty list of sources.
  auto refused = discover_ndi_sources(1500);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "failed to create NDI finder");
}

// Reads the capture as the page does until a frame arrives (or 10 s pass).
std::optional<capture::SharedFrame> next_frame(const std::string& id) {
  // Real time, because the receiver runs by itself here; the limit turns a frame that never comes
  // into a failed assertion instead of a hang.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    auto read = capture::read_capture_frame(id, std::nullopt);
    // An answer of kind Frame with no bytes does not count, and the loop reads again.
    if (read.kind == capture::FrameRead::Kind::Frame && !read.frame->empty()) return read.frame;
    std::this_thread::yield();
  }
  return std::nullopt;
}

// The capture id is "ndi-" followed by the id given, so a second start with "7" meets the receiver
// already running under it.
TEST_F(WithRuntime, AReceivedSourceBecomesACaptureAndARestartEndsTheFirstReceiver) {
  ::setenv("FAKE_NDI_VIDEO", "64x48", 1);
  LogMark mark;
  auto id = ndi_source_start("7", "Hall (Cam A)");
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(*id, "ndi-7");
  auto frame = next_frame("ndi-7");
  ASSERT_TRUE(frame);
  EXPECT_EQ((**frame)[0], 0xFF);  // a JPEG
  EXPECT_EQ((**frame)[1], 0xD8);

  ASSERT_TRUE(ndi_source_start("7", "Hall (Cam A)"));
  stop_ndi_receivers();
  auto lines = mark.lines("ndi");
  // One line comes from the receiver ended by the second start, the other from
  // stop_ndi_receivers().
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "NDI receiver stopped ('Hall (Cam A)')"), 2);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "NDI source 'Hall (Cam A)': 64x48 @60fps RGBX"), lines.end());
  auto asked = fake.lines();
  EXPECT_EQ(asked.front(), "v5 recv_create Hall (Cam A) color=2 bandwidth=100");
}

// The failure has to reach the caller and the log with the same text, and no capture may stay
// registered under an id that will never get a frame.
TEST_F(WithRuntime, ARefusedReceiverIsAnsweredAndLeavesNoCapture) {
  ::setenv("FAKE_NDI_RECV", "fail", 1);
  LogMark mark;
  auto id = ndi_source_start("8", "Gone");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message, "failed to create NDI receiver for 'Gone'");
  EXPECT_FALSE(capture::capture_is_registered("ndi-8"));
  EXPECT_EQ(mark.lines("ndi"), std::vector<std::string>{"failed to create NDI receiver for 'Gone'"});

  // The explicit length keeps the NUL and the "b" after it; built from the literal alone, the
  // string would be just "a".
  auto nul = ndi_source_start("9", std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message, "source name contains a NUL byte");
  EXPECT_FALSE(capture::capture_is_registered("ndi-9"));
}

// The receiver's handling of frames, in virtual time.
struct CoreFixture {
  // The wall time equals the initial last-read time in the handle below, so a new fixture counts
  // as having just been read. The clock and the handle come before the core, which is built from
  // them.
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(0, 1'700'000'000'000);
  capture::CaptureHandle handle{std::make_shared<capture::FrameSlot>(), std::make_shared<std::atomic<bool>>(false),
                                std::make_shared<std::atomic<uint64_t>>(1'700'000'000'000)};
  ReceiverCore core{"Cam", handle, clock};
  std::vector<uint8_t> pixels;
  uint8_t shade = 0;

  // The frame points into `pixels`, so it is good until the next call, which refills that buffer.
  // Each call uses the next shade, so successive pictures differ.
  sdk::VideoFrameV2 frame(int w, int h, uint32_t fourcc = sdk::FOURCC_RGBA) {
    pixels.assign(static_cast<size_t>(w) * h * 4, ++shade);
    sdk::VideoFrameV2 f{};
    f.xres = w;
    f.yres = h;
    f.FourCC = fourcc;
    f.frame_rate_N = 60;
    f.frame_rate_D = 1;
    f.p_data = pixels.data();
    return f;
  }
  // Plays the part of a viewer: the core compares this time with its clock to decide whether
  // anyone is watching.
  void read_now() { handle.last_read_ms->store(static_cast<uint64_t>(clock->unix_ms())); }
  // The first part of the snapshot is the number of frames put into the slot, which is how the
  // tests see whether a picture was converted.
  uint64_t frames() { return handle.slot->snapshot().first; }
};

TEST(NdiReceiverCore, AWatchedSixtyFrameSourceIsConvertedAboutThirtyTimesASecond) {
  CoreFixture f;
  for (int i = 0; i < 60; ++i) {
    f.read_now();
    f.core.on_video(f.frame(32, 18));
    // Steps of 17, 17 and 16 ms make 50 ms for three frames, so sixty frames take exactly one
    // second in whole milliseconds.
    f.clock->advance_ms(i % 3 == 2 ? 16 : 17);  // 60 a second
  }
  // About every second frame is converted; the margin of two either way leaves room for how the
  // steps fall against the limit.
  EXPECT_GE(f.frames(), 28u);
  EXPECT_LE(f.frames(), 32u);

  // Nobody reads it for over 2 s: received, not converted.
  f.clock->advance_ms(2001);
  const uint64_t before = f.frames();
  for (int i = 0; i < 30; ++i) {
    f.core.on_video(f.frame(32, 18));
    f.clock->advance_ms(33);
  }
  EXPECT_EQ(f.frames(), before);
  // One read is enough to wake the conversion: the very next frame is counted.
  f.read_now();
  f.core.on_video(f.frame(32, 18));
  EXPECT_EQ(f.frames(), before + 1);
}

TEST(NdiReceiverCore, LargePicturesAreHalvedAndOtherFormatsAreWarnedOnceASecond) {
  CoreFixture f;
  f.read_now();
  f.core.on_video(f.frame(3840, 2160));
  auto [count, jpeg] = f.handle.slot->snapshot();
  ASSERT_EQ(count, 1u);
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, cs = 0;
  // Reads the size from the JPEG header without decoding the picture.
  ASSERT_EQ(tjDecompressHeader3(tj, jpeg->data(), jpeg->size(), &w, &h, &sub, &cs), 0);
  tjDestroy(tj);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);

  f.clock->advance_ms(100);
  LogMark mark;
  // The frames come at 0, 400, 800 and 1200 ms after the mark. The ones at 400 and 800 fall within
  // a second of the first warning and stay quiet.
  for (int i = 0; i < 4; ++i) {
    f.read_now();
    f.core.on_video(f.frame(16, 16, sdk::fourcc('N', 'V', '1', '2')));
    f.clock->advance_ms(400);
  }
  // The hexadecimal number is the code itself with its first letter in the lowest byte: N is 4e, V
  // is 56, 1 is 31 and 2 is 32.
  const std::string warn = "NDI source 'Cam': frame not renderable (16x16 0x3231564e)";
  auto lines = mark.lines("ndi");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), warn), 2);  // the first, and again 1200 ms later
  // The new size and format are logged before the first warning about them.
  EXPECT_EQ(lines.front(), "NDI source 'Cam': 16x16 @60fps 0x3231564e");
  // Still the one large picture from before: a frame that cannot be rendered adds nothing to the
  // slot.
  EXPECT_EQ(f.frames(), 1u);
}

// A known code gives its four letters, any other its number as eight hexadecimal digits.
TEST(NdiReceiverCore, FourccNames) {
  EXPECT_EQ(ndi_fourcc_format(sdk::FOURCC_UYVY), "UYVY");
  EXPECT_EQ(ndi_fourcc_format(sdk::FOURCC_BGRX), "BGRX");
  EXPECT_EQ(ndi_fourcc_format(0x1), "0x00000001");
}

// A stand-in for the runtime's send calls that records what it was handed.
struct SendRecord {
  // Guards the events and hold_video, which the test's thread and the send thread both touch.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> events;
  bool refuse_sender = false;
  bool hold_video = false;  // a send that does not return until released

  void add(std::string e) {
    {
      std::lock_guard l(m);
      events.push_back(std::move(e));
    }
    cv.notify_all();
  }
  size_t count(std::string_view prefix) {
    std::lock_guard l(m);
    return std::count_if(events.begin(), events.end(), [&](const std::string& e) { return e.starts_with(prefix); });
  }
  // Gives up quietly after ten seconds, so callers must still check what was recorded.
  void wait_for(std::string_view prefix, size_t n) {
    std::unique_lock l(m);
    cv.wait_for(l, std::chrono::seconds(10), [&] {
      return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                               [&](const std::string& e) { return e.starts_with(prefix); })) >= n;
    });
  }
};
// The send functions are plain function pointers and can carry no state, so they find their record
// here. OutputsFixture sets it, which allows one such fixture at a time.
SendRecord* g_rec = nullptr;

NdiSendFunctions recording_sends(bool with_audio = true) {
  NdiSendFunctions f;
  f.create = [](const sdk::SendCreate* c) -> sdk::Sender {
    g_rec->add(std::string("create ") + c->p_ndi_name);
    // Any value but null passes for a sender; the recording functions never look behind it.
    return g_rec->refuse_sender ? nullptr : reinterpret_cast<sdk::Sender>(1);
  };
  f.destroy = [](sdk::Sender) { g_rec->add("destroy"); };
  f.video = [](sdk::Sender, const sdk::VideoFrameV2* v) {
    g_rec->add("video " + std::to_string(v->xres) + "x" + std::to_string(v->yres) + " " +
               std::to_string(v->frame_rate_N) + "/" + std::to_string(v->frame_rate_D) + " " +
               std::to_string(v->p_data[0]));
    // The event is recorded before this wait, so a test that has seen it knows that the send
    // thread has entered the call and stays there while hold_video is set.
    std::unique_lock l(g_rec->m);
    g_rec->cv.wait(l, [] { return !g_rec->hold_video; });
  };
  if (with_audio) {
    f.audio = [](sdk::Sender, const sdk::AudioFrameV2* a) {
      g_rec->add("audio " + std::to_string(a->no_samples) + " " + std::to_string(a->p_data[0]));
    };
  }
  return f;
}

struct OutputsFixture {
  SendRecord rec;
  std::vector<bool> awake;
  std::vector<std::pair<uint32_t, uint32_t>> camera;
  // Read anew at each lookup, so a test can take the runtime away or bring it back between two
  // starts.
  std::optional<NdiSendFunctions> sends = recording_sends();
  std::unique_ptr<NdiOutputs> outputs;

  explicit OutputsFixture(std::chrono::milliseconds idle = std::chrono::milliseconds(500)) {
    // Set before the outputs exist, since a send function may be called as soon as a feed starts.
    g_rec = &rec;
    OutputDeps d;
    d.find_sends = [this] { return sends; };
    d.keep_awake = [this](bool on) { awake.push_back(on); };
    d.to_camera = [this](SharedPixels, uint32_t w, uint32_t h) { camera.emplace_back(w, h); };
    d.idle_resend = idle;
    outputs = std::make_unique<NdiOutputs>(std::move(d));
  }
  // A held send has to be let go first, or stopping the outputs would wait for its thread forever.
  // g_rec is cleared last, because that thread still records its destroy call.
  ~OutputsFixture() {
    {
      std::lock_guard l(rec.m);
      rec.hold_video = false;
    }
    rec.cv.notify_all();
    outputs.reset();
    g_rec = nullptr;
  }
  static SharedPixels pixels(uint32_t w, uint32_t h, uint8_t v) {
    return std::make_shared<const std::vector<uint8_t>>(size_t{w} * h * 4, v);
  }
  // Four samples match two channels of two samples each, so push_audio accepts the block; its
  // first sample identifies it in the events.
  static NdiAudioBlock block(float first) { return {{first, 0, 0, 0}, 48000, 2, 2}; }
};

TEST(NdiOutputs, OneFeedAtATimeWithKeepAwakeFollowingPresent) {
  OutputsFixture f;
  EXPECT_TRUE(f.outputs->start("present", "Main", 30).ok);
  auto refused = f.outputs->start("external", "Other", 30);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.reason, "other_output_on");
  EXPECT_EQ(refused.other, "present");
  EXPECT_TRUE(f.outputs->status("present"));
  EXPECT_FALSE(f.outputs->status("external"));

  // A second start restarts the feed: the first sender goes before the second comes.
  EXPECT_TRUE(f.outputs->start("present", "Renamed", 30).ok);
  f.outputs->stop("present");
  f.outputs->stop("present");
  EXPECT_FALSE(f.outputs->status("present"));
  // No lock is needed to read the events here: stop() has joined the thread that recorded the last
  // one.
  EXPECT_EQ(f.rec.events, (std::vector<std::string>{"create Main", "destroy", "create Renamed", "destroy"}));
  // Two starts and one real stop: the restart does not switch keep-awake off in between, and the
  // second stop finds no feed and says nothing.
  EXPECT_EQ(f.awake, (std::vector<bool>{true, true, false}));
}

// The name is the user's text: one with a NUL never reaches the runtime or
// the log as it is.
TEST(NdiOutputs, ASenderNameWithANulIsReplacedInTheRuntimeAndTheLog) {
  OutputsFixture f;
  LogMark mark;
  // The length 5 keeps the NUL inside the name.
  ASSERT_TRUE(f.outputs->start("present", std::string("Ma\0in", 5), 30).ok);
  f.outputs->stop("present");
  EXPECT_EQ(f.rec.events, (std::vector<std::string>{"create Vantora", "destroy"}));
  std::string logged;
  for (const auto& line : mark.lines("ndi-output")) logged += line + "\n";
  EXPECT_EQ(logged.find('\0'), std::string::npos);
  EXPECT_NE(logged.find("NDI output 'present' started: 'Vantora'"), std::string::npos) << logged;
}

TEST(NdiOutputs, RefusalsRegisterNothing) {
  OutputsFixture f;
  f.sends.reset();
  EXPECT_EQ(f.outputs->start("present", "Main", 30).reason, "runtime_missing");
  // A lookup that found nothing is not remembered, so the same object can start once the runtime
  // is there.
  f.sends = recording_sends();  // the runtime appears: looked up again
  f.rec.refuse_sender = true;
  LogMark mark;
  auto refused = f.outputs->start("present", "Main", 30);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.reason, "send_create_failed");
  EXPECT_EQ(refused.other, std::nullopt);
  EXPECT_FALSE(f.outputs->status("present"));
  EXPECT_TRUE(f.awake.empty());
  EXPECT_EQ(mark.lines("ndi-output"), std::vector<std::string>{"send_create failed ('present')"});
  f.rec.refuse_sender = false;
  // The earlier refusals left nothing that blocks a later start under the same id.
  EXPECT_TRUE(f.outputs->start("present", "Main", 30).ok);
}

TEST(NdiOutputs, FrameRateIsClampedAndTheLastFrameIsSentAgainWhenIdle) {
  struct Case {
    uint64_t fps;
    std::string sent;
  };
  // 0 is raised to 1 and 120 is lowered to 60, and the rate is sent in thousandths: 1000/1000 and
  // 60000/1000.
  for (const Case& c : {Case{0, "video 4x2 1000/1000 7"}, Case{120, "video 4x2 60000/1000 7"}}) {
    OutputsFixture f(std::chrono::milliseconds(1));
    ASSERT_TRUE(f.outputs->start("external", "Main", c.fps).ok);
    f.outputs->push_frame("external", OutputsFixture::pixels(4, 2, 7), 4, 2);
    f.rec.wait_for("video", 3);  // one for the frame, then again while nothing new comes
    // The feed is still sending, so the events are read under the lock. It is declared after the
    // fixture and thus released first, as the fixture's destructor takes the same lock.
    std::lock_guard l(f.rec.m);
    ASSERT_GE(f.rec.events.size(), 4u);
    // Event 0 is the create call; 1 is the first send of the frame and 3 its second repeat.
    EXPECT_EQ(f.rec.events[1], c.sent) << c.fps;
    EXPECT_EQ(f.rec.events[3], c.sent) << c.fps;
  }
}

TEST(NdiOutputs, ExternalFramesFeedTheCameraEvenWithNoFeedAndAudioQueueIsBounded) {
  OutputsFixture f;
  f.outputs->push_frame("external", OutputsFixture::pixels(4, 2, 1), 4, 2);
  f.outputs->push_frame("present", OutputsFixture::pixels(4, 2, 1), 4, 2);
  // One entry: the external frame went to the camera though no feed was on, and the present frame
  // did not.
  EXPECT_EQ(f.camera, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 2}}));

  ASSERT_TRUE(f.outputs->start("present", "Main", 30).ok);
  {
    std::lock_guard l(f.rec.m);
    f.rec.hold_video = true;
  }
  f.outputs->push_frame("present", OutputsFixture::pixels(4, 2, 9), 4, 2);
  f.rec.wait_for("video", 1);  // the thread is now inside the send
  // The held send keeps the queue from being drained. Blocks 0 to 31 fill its 32 places, and block
  // 32 pushes out block 0.
  for (int i = 0; i < 33; ++i) f.outputs->push_audio("present", OutputsFixture::block(static_cast<float>(i)));
  f.outputs->push_audio("present", {{1.0f}, 48000, 2, 2});  // the size does not add up: dropped
  {
    std::lock_guard l(f.rec.m);
    f.rec.hold_video = false;
  }
  f.rec.cv.notify_all();
  // The wait has to come before stop(), which would leave blocks still in the queue unsent.
  f.rec.wait_for("audio", 32);
  f.outputs->stop("present");
  std::lock_guard l(f.rec.m);
  std::vector<std::string> audio;
  for (auto& e : f.rec.events)
    if (e.starts_with("audio")) audio.push_back(e);
  ASSERT_EQ(audio.size(), 32u);
  EXPECT_EQ(audio.front(), "audio 2 1.000000");  // the first block gave way
  EXPECT_EQ(audio.back(), "audio 2 32.000000");
}

// Frames reuse the buffers of frames let go, and never one still held.
TEST(NdiOutputs, PooledFrameCopiesReuseOnlyReleasedBuffers) {
  auto bytes = [](size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
  };
  const auto a = bytes(4096, 1), b = bytes(4096, 2), c = bytes(4096, 3), big = bytes(8192, 4), small = bytes(16, 5);
  ndi::SharedPixels held = ndi::pooled_pixels(a.data(), a.size());
  ndi::SharedPixels next = ndi::pooled_pixels(b.data(), b.size());
  EXPECT_NE(held->data(), next->data());
  EXPECT_EQ(*held, a) << "a held frame was written over";
  EXPECT_EQ(*next, b);
  // Kept just to compare addresses; nothing is read through it after the release.
  const uint8_t* released = next->data();
  next.reset();
  ndi::SharedPixels again = ndi::pooled_pixels(c.data(), c.size());
  EXPECT_EQ(again->data(), released) << "a released buffer of that size was not reused";
  EXPECT_EQ(*again, c);
  EXPECT_EQ(*held, a);
  // Another size gets exactly its own bytes, whichever buffer holds them.
  again.reset();
  EXPECT_EQ(*ndi::pooled_pixels(big.data(), big.size()), big);
  EXPECT_EQ(*ndi::pooled_pixels(small.data(), small.size()), small);
}

TEST(NdiOutputs, IdsAndSettings) {
  EXPECT_EQ(read_output_id(std::nullopt).value(), "present");
  EXPECT_EQ(read_output_id("external").value(), "external");
  EXPECT_EQ(read_output_id("foo").error().message, "unknown NDI output id 'foo'");

  auto unreadable = [] { return Result<OutputSettings>(fail(AppError::io("settings.json unreadable"))); };
  auto stored = [] { return Result<OutputSettings>(OutputSettings{"Chapel", 25}); };
  // With no values given and unreadable settings, the built-in name and rate are used and no error
  // comes out.
  auto d = resolve_output_settings(std::nullopt, std::nullopt, unreadable);
  EXPECT_EQ(d.name, "Vantora");
  EXPECT_EQ(d.fps, 30u);
  // Each value is settled by itself: the given 50 wins over the stored 25, while the name comes
  // from the settings.
  auto s = resolve_output_settings(std::nullopt, 50, stored);
  EXPECT_EQ(s.name, "Chapel");
  EXPECT_EQ(s.fps, 50u);
}

}  // namespace
}  // namespace vantora::ndi
