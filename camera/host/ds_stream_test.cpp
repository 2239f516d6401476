// The "Capture" pin's streaming thread on virtual time: its pace, its stamps,
// what it draws and how it fails.
#include <gtest/gtest.h>

#include <cairo.h>

#include "camera/common/test_support.h"
#include "camera/host/driver.h"
#include "camera/host/test_support.h"

namespace vantora::camera_host {
namespace {

using camera::testing::AreaFixture;

// A connected session on the fixture's virtual time.
struct Streaming {
  // Each step needs the one before, and a failed one returns early, leaving ready() false for the
  // test to assert on. The format is set before connecting, because the null type passed to
  // ConnectDirect lets the pin's own list decide.
  explicit Streaming(RecordingPin::Options sink, const MediaType* format = nullptr) : driver(load_driver()) {
    if (!driver) return;
    auto s = open_session(*driver, std::move(sink), false);
    if (!s) return;
    session.emplace(std::move(*s));
    if (format) {
      ComPtr<IAMStreamConfig> config;
      if (SUCCEEDED(query(session->capture.get(), IID_IAMStreamConfig, config)))
        set_format = config->SetFormat(const_cast<AM_MEDIA_TYPE*>(&format->get()));
    }
    session->connected = session->graph->ConnectDirect(session->capture.get(), session->sink.get(), nullptr);
  }
  bool ready() const { return session && session->connected == S_OK && set_format == S_OK; }
  // Runs until the sink has `n` samples (or the stream ended), then stops.
  std::vector<ReceivedSample> run(size_t n) {
    session->filter->Run(0);
    session->sink->wait_for_samples(n);
    // Stopping comes before the samples are read, so the returned list is that of a finished run.
    session->filter->Stop();
    return session->sink->samples();
  }
  // Declared before the session so that it is destroyed after it: the filter is released first,
  // and the driver can then answer that it may be unloaded.
  std::optional<Driver> driver;
  std::optional<Session> session;
  // Starts as S_OK so that a stream for which no format was asked still counts as ready.
  HRESULT set_format = S_OK;
};

TEST(DsStream, ThirtyPicturesASecondStampedFromTheStart) {
  AreaFixture area;
  Streaming st({.limit = 150});
  ASSERT_TRUE(st.ready());
  const int64_t began = area.system().now_100ns();
  auto samples = st.run(150);
  ASSERT_EQ(samples.size(), 150u);
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto& s = samples[i];
    ASSERT_TRUE(s.has_time);
    // Exact multiples, so no drift is allowed: sample 149 starts at 49,666,617.
    EXPECT_EQ(s.start, static_cast<int64_t>(i) * 333'333) << i;
    EXPECT_EQ(s.end, s.start + 333'333) << i;
    // The first sample alone is marked as a break, since nothing came before it.
    EXPECT_EQ(s.discontinuity, i == 0) << i;
    EXPECT_TRUE(s.sync_point) << i;
    EXPECT_EQ(s.length, 2'764'800) << i;
  }
  // 150 pictures take five seconds of the stream's own time.
  EXPECT_LT(area.system().now_100ns() - began, 50'000'000);
  // The first picture is due at once, so 150 pictures span 149 intervals; the upper bound is five
  // seconds in units of 100 ns.
  EXPECT_GE(area.system().now_100ns() - began, 149 * 333'333);
}

TEST(DsStream, FrameTimesAreKeptWithinOneToSixtyASecond) {
  struct Case {
    REFERENCE_TIME asked, paced;
  };
  // Sixty a second is 166,667 and one a second is 10,000,000, so 100,000 is raised and 20,000,000
  // lowered to those limits. Zero gives the usual 333,333, and 666,666 is within range and kept.
  for (Case c : {Case{666'666, 666'666}, Case{100'000, 166'667}, Case{0, 333'333}, Case{20'000'000, 10'000'000}}) {
    AreaFixture area;
    MediaType format = rgb24(1280, 720, c.asked);
    Streaming st({.limit = 6}, &format);
    ASSERT_TRUE(st.ready()) << c.asked;
    auto samples = st.run(6);
    ASSERT_EQ(samples.size(), 6u);
    for (size_t i = 1; i < samples.size(); ++i)
      EXPECT_EQ(samples[i].start - samples[i - 1].start, c.paced) << c.asked << " sample " << i;
    EXPECT_EQ(samples[0].end - samples[0].start, c.paced);
  }
}

TEST(DsStream, AStallGivesOnePictureStampedNowAndNoBurst) {
  AreaFixture area;
  // The callback moves the virtual clock by 666,666 during sample 9, so sample 10 is already late
  // when the thread goes on.
  Streaming st({.limit = 14, .on_sample = [&](const ReceivedSample&, int index) {
                  // The downstream filter holds the thread up for two frames.
                  if (index == 9) area.system().advance_100ns(2 * 333'333);
                }});
  ASSERT_TRUE(st.ready());
  auto samples = st.run(14);
  ASSERT_EQ(samples.size(), 14u);
  EXPECT_EQ(samples[9].start, 9 * 333'333);
  // Sample 9 starts at 2,999,997 and sample 10 at 3,666,663, not at the 3,333,330 it was due. The
  // missed slot is dropped, and the later samples go on from the new time at the normal pace.
  EXPECT_EQ(samples[10].start, samples[9].start + 2 * 333'333) << "stamped when it was made";
  for (size_t i = 11; i < samples.size(); ++i) EXPECT_EQ(samples[i].start - samples[i - 1].start, 333'333) << i;
  EXPECT_FALSE(samples[10].discontinuity);
}

TEST(DsStream, ATooSmallBufferEndsTheStreamAndAbortsTheGraph) {
  AreaFixture area;
  Streaming st({.buffer_short_by = 1});
  ASSERT_TRUE(st.ready());
  st.session->filter->Run(0);
  // No sample will arrive, so the wait is for the end of the stream instead of a sample count.
  ASSERT_TRUE(st.session->sink->wait_for_end_of_stream());
  st.session->filter->Stop();
  EXPECT_TRUE(st.session->sink->samples().empty());
  auto events = st.session->graph->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, EC_ERRORABORT);
  // The abort event carries the failure code in its first parameter.
  EXPECT_EQ(static_cast<HRESULT>(events[0].param1), E_UNEXPECTED);
}

// The placeholder as kept in the tree, as bottom-up B,G,R rows.
std::vector<uint8_t> placeholder_rgb24() {
  // Expects a 1920 x 1080 image. Cairo keeps each pixel as a 32-bit word, in memory B, G, R and a
  // fourth byte, so copying three bytes drops the last. Row 0 goes to offset 1079 x 5760, the last
  // row. An unreadable file gives an empty vector, which then fails the comparison.
  const std::string path = std::string(VANTORA_SOURCE_DIR) + "/camera/common/placeholder/placeholder.png";
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  std::vector<uint8_t> out;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    const uint8_t* d = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    out.resize(size_t{5760} * 1080);
    for (int y = 0; y < 1080; ++y)
      for (int x = 0; x < 1920; ++x)
        std::memcpy(out.data() + size_t(1079 - y) * 5760 + size_t(x) * 3, d + size_t(y) * stride + x * 4, 3);
  }
  cairo_surface_destroy(s);
  return out;
}

// The buffers are as large as a picture needs, whatever image size the
// client's own type states.
TEST(DsStream, TheBuffersHoldAPictureWhateverImageSizeTheTypeStates) {
  // No size stated, one far too small, and one a single byte short of 1280 x 720 x 3.
  for (DWORD stated : {0u, 1000u, 2'764'800u - 1}) {
    SCOPED_TRACE(testing::Message() << "stated " << stated);
    AreaFixture area;
    MediaType format = rgb24(1280, 720);
    // Changed after the type is built, so the stated image size is the one thing wrong with it.
    reinterpret_cast<VIDEOINFOHEADER*>(format->pbFormat)->bmiHeader.biSizeImage = stated;
    Streaming st({.limit = 3}, &format);
    ASSERT_TRUE(st.ready());
    auto samples = st.run(3);
    ASSERT_EQ(samples.size(), 3u);
    for (const auto& s : samples) EXPECT_EQ(s.length, 2'764'800);
    EXPECT_EQ(st.session->sink->end_of_streams(), 0);
  }
}

TEST(DsStream, WithoutAnAreaThePlaceholderWithoutARendererBlack) {
  AreaFixture area;
  MediaType full = rgb24(1920, 1080);
  {
    Streaming st({.limit = 2, .keep_data = true}, &full);
    ASSERT_TRUE(st.ready());
    auto samples = st.run(2);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[1].data, placeholder_rgb24()) << "the placeholder, 1:1, bottom-up";
  }
  // Set before the next stream is created, so that its renderer meets the fault when it starts.
  com::fault_knobs().renderer_init_fails = true;
  {
    Streaming st({.limit = 2, .keep_data = true});
    ASSERT_TRUE(st.ready());
    auto samples = st.run(2);
    // Cleared before the assertions on the samples, since a failing ASSERT leaves the test at once
    // and would keep the fault on for later tests.
    com::fault_knobs().renderer_init_fails = false;
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[1].length, 2'764'800);
    EXPECT_EQ(samples[1].data, std::vector<uint8_t>(2'764'800, 0));
    EXPECT_EQ(samples[1].end - samples[1].start, 333'333) << "normal times";
  }
  com::fault_knobs().renderer_init_fails = false;
}

TEST(DsStream, TheProgramPictureArrivesBottomUp) {
  AreaFixture area;
  area.make_area();
  // Top half red, bottom half blue, through the program's writer.
  std::vector<uint8_t> rgba(size_t{1280} * 720 * 4);
  // The first 360 rows are the top half. Red and blue differ strongly between the halves, so
  // swapped channels and a flipped picture both show up.
  for (size_t i = 0; i < size_t{1280} * 720; ++i) {
    const bool top = i < size_t{1280} * 360;
    rgba[i * 4] = top ? 220 : 10;
    rgba[i * 4 + 1] = 20;
    rgba[i * 4 + 2] = top ? 30 : 230;
    rgba[i * 4 + 3] = 255;
  }
  ASSERT_TRUE(area.has_area());
  Streaming st({.limit = 3, .keep_data = true});
  ASSERT_TRUE(st.ready());
  // Written before the stream runs, so the picture is there for the samples to draw.
  ASSERT_TRUE(area.write_rgba(rgba, 1280, 720));
  auto samples = st.run(3);
  ASSERT_EQ(samples.size(), 3u);
  const auto& d = samples[2].data;
  ASSERT_EQ(d.size(), 2'764'800u);
  // Row 0 of the sample is the picture's bottom row.
  EXPECT_EQ(d[0], 230);  // blue
  EXPECT_EQ(d[2], 10);   // red
  // A row is 1280 x 3 = 3840 bytes, and row 719, the sample's last, holds the picture's top row:
  // blue 30 and red 220.
  const size_t top_row = size_t{719} * 3840;
  EXPECT_EQ(d[top_row], 30);
  EXPECT_EQ(d[top_row + 2], 220);
}

}  // namespace
}  // namespace vantora::camera_host
