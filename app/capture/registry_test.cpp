/*
 * Tests the registry under a clock moved by hand, then the JPEG encoder that producers use before
 * storing a frame. The registry tests write through the handle's slot and read back by id, so they
 * see tags, read stamps and stop flags as producers and pollers do. The encoder tests keep the
 * caller's previous buffer between calls, because the skipping of still pictures rests on it.
 * TurboJPEG and ffprobe judge the resulting files.
 */
#include "app/capture/registry.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <filesystem>
#include <fstream>

#include "app/shell/test_folder.h"
#include "app/shell/test_process.h"

namespace vantora::capture {
namespace {

using Kind = FrameRead::Kind;

class Registry : public ::testing::Test {
 protected:
  // The second argument is the Unix time in milliseconds, which makes the read stamps exact
  // numbers.
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(0, 1'700'000'000'000);
  // Must follow the clock: members are built in the order declared, and this one takes the clock.
  CaptureRegistry registry{clock};
};

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST_F(Registry, FirstReadIsNoFrameEvenWithAHaveAndStampsTheReadTime) {
  CaptureHandle h = registry.register_capture("cam1");
  EXPECT_EQ(h.last_read_ms->load(), 1'700'000'000'000u);  // registration stamps it
  clock->advance_ms(1500);
  // Generation 1 with count 0 would have the tag 1.0, but the empty frame is noticed before tags
  // are compared, so the answer is NoFrame and not Unchanged.
  EXPECT_EQ(registry.read_capture_frame("cam1", "1.0").kind, Kind::NoFrame);
  EXPECT_EQ(registry.read_capture_frame("cam1", std::nullopt).kind, Kind::NoFrame);
  EXPECT_EQ(h.last_read_ms->load(), 1'700'000'001'500u);
  // Ids are matched byte for byte, so a different case is a different id.
  EXPECT_EQ(registry.read_capture_frame("CAM1", std::nullopt).kind, Kind::NoSuchCapture);
}

TEST_F(Registry, TagIsGenerationAndCountAndAHaveOfItIsUnchanged) {
  registry.register_capture("a");
  registry.register_capture("b");
  // The third registration in this registry, hence generation 3 in the tags below.
  CaptureHandle h = registry.register_capture("cam");
  for (int i = 1; i <= 17; ++i) h.slot->put_frame(bytes_of("frame " + std::to_string(i)));
  FrameRead r = registry.read_capture_frame("cam", std::nullopt);
  ASSERT_EQ(r.kind, Kind::Frame);
  EXPECT_EQ(r.tag, "3.17");
  EXPECT_EQ(*r.frame, bytes_of("frame 17"));
  EXPECT_EQ(registry.read_capture_frame("cam", "3.17").kind, Kind::Unchanged);
  // Tags are compared whole; one that merely begins with the current tag counts as stale.
  EXPECT_EQ(registry.read_capture_frame("cam", "3.170").kind, Kind::Frame);

  h.slot->put_frame(bytes_of("frame 18"));
  r = registry.read_capture_frame("cam", "3.17");
  ASSERT_EQ(r.kind, Kind::Frame);
  EXPECT_EQ(r.tag, "3.18");
  // A reader that held the previous frame still has it whole.
  FrameRead older = registry.read_capture_frame("cam", std::nullopt);
  // Storing swaps in a new buffer and leaves the old one alone, so the pointer in older still
  // shows frame 18.
  h.slot->put_frame(bytes_of("frame 19"));
  EXPECT_EQ(*older.frame, bytes_of("frame 18"));
}

TEST_F(Registry, ReRegisteringStopsTheOldProducerAndStartsAFreshSlot) {
  CaptureHandle first = registry.register_capture("cam");
  first.slot->put_frame(bytes_of("old"));
  CaptureHandle second = registry.register_capture("cam");
  EXPECT_TRUE(first.stop_requested());
  EXPECT_FALSE(second.stop_requested());
  EXPECT_NE(first.slot, second.slot);
  EXPECT_EQ(registry.read_capture_frame("cam", std::nullopt).kind, Kind::NoFrame);
  second.slot->put_frame(bytes_of("new"));
  // Generation 2 from the second registration, and count 1 because the fresh slot counts from
  // zero.
  EXPECT_EQ(registry.read_capture_frame("cam", std::nullopt).tag, "2.1");
  // The old producer's slot lives on with its handle but is read by nobody.
  first.slot->put_frame(bytes_of("late"));
  EXPECT_EQ(*registry.read_capture_frame("cam", std::nullopt).frame, bytes_of("new"));

  // Generations follow each other whatever the ids.
  registry.register_capture("other");
  // The id other took generation 3, so this registration gets 4.
  registry.register_capture("cam").slot->put_frame(bytes_of("x"));
  EXPECT_EQ(registry.read_capture_frame("cam", std::nullopt).tag, "4.1");

  registry.stop_capture("cam");
  EXPECT_FALSE(registry.capture_is_registered("cam"));
  EXPECT_TRUE(registry.capture_is_registered("other"));
  EXPECT_EQ(registry.read_capture_frame("cam", std::nullopt).kind, Kind::NoSuchCapture);
  registry.stop_capture("never");  // changes nothing
  EXPECT_TRUE(registry.capture_is_registered("other"));
}

TEST_F(Registry, EmptyAndRepeatedFrames) {
  CaptureHandle h = registry.register_capture("cam");
  EXPECT_FALSE(h.slot->put_frame_if_changed({}));  // equal to the empty start
  h.slot->put_frame({});
  // put_frame counts even an empty frame, while the refused put_frame_if_changed above did not.
  EXPECT_EQ(h.slot->snapshot().first, 1u);
  EXPECT_EQ(registry.read_capture_frame("cam", std::nullopt).kind, Kind::NoFrame);

  EXPECT_TRUE(h.slot->put_frame_if_changed(bytes_of("abc")));
  EXPECT_FALSE(h.slot->put_frame_if_changed(bytes_of("abc")));
  EXPECT_TRUE(h.slot->put_frame_if_changed(bytes_of("abd")));
  EXPECT_TRUE(h.slot->put_frame_if_changed(bytes_of("abdd")));
  // The empty frame made the count 1, then abc, abd and abdd made it 4; the repeated abc added
  // nothing.
  EXPECT_EQ(registry.read_capture_frame("cam", std::nullopt).tag, "1.4");
}

TEST_F(Registry, ProducersSeeWhetherSomebodyWatches) {
  CaptureHandle h = registry.register_capture("cam");
  const uint64_t t0 = registry.now_ms();
  // Registration stamps the read time, and the window includes its last millisecond: 2000 passes,
  // 2001 does not.
  EXPECT_TRUE(h.watched(t0 + 2000));  // a fresh capture has the full window
  EXPECT_FALSE(h.watched(t0 + 2001));
  // The stamp is then later than now, and unread_for_ms answers 0 instead of wrapping round to a
  // huge number.
  EXPECT_TRUE(h.watched(t0 - 5000));  // a clock stepped back counts as just read
  EXPECT_TRUE(h.watched(t0 + 1999, 1999));
  EXPECT_FALSE(h.watched(t0 + 2000, 1999));
  clock->advance_ms(10'000);
  registry.read_capture_frame("cam", std::nullopt);
  // The read after ten seconds renewed the stamp, although it answered NoFrame.
  EXPECT_TRUE(h.watched(registry.now_ms() + 2000));

  // A negative time becomes 0 before the cast to unsigned.
  clock->set_unix_ms(-5);  // before 1970
  EXPECT_EQ(registry.now_ms(), 0u);
}

struct Size {
  int width = 0, height = 0, subsampling = -1;
};
// Reads only the header. If that fails, both sizes are 0, which no expected size of an encoded
// case matches.
Size jpeg_size(const Bytes& jpeg) {
  Size s;
  int colorspace = 0;
  tjhandle h = tjInitDecompress();
  if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &s.width, &s.height, &s.subsampling, &colorspace) != 0)
    s = {};
  tjDestroy(h);
  return s;
}

// Rows `stride` apart (a stride shorter than a row overlaps them), padding 0xEE.
Bytes picture(size_t stride, uint32_t width, uint32_t height, uint8_t seed) {
  // The extra row at the end leaves room for the last row even when the stride is shorter than a
  // row.
  Bytes px(stride * height + size_t{width} * 4, 0xEE);
  // All four bytes of a pixel hold seed + column + row modulo 256, so another seed changes every
  // pixel.
  for (uint32_t y = 0; y < height; ++y)
    for (size_t x = 0; x < size_t{width} * 4; ++x) px[y * stride + x] = static_cast<uint8_t>(seed + x / 4 + y);
  return px;
}

TEST(EncodeFrameJpeg, SizesAndStrides) {
  using EK = EncodeOutcome::Kind;
  struct Case {
    const char* what;
    size_t stride;
    uint32_t width, height;
    // At 64 by 8 with a stride of 256 the need is 256 + 256 * 7 = 2048 bytes, so -1 supplies 2047
    // and is refused.
    long length_delta;  // against width*4 + stride*(height-1)
    EK kind;
    int jpeg_width, jpeg_height;
  };
  // The widths 2879 and 2880 sit on either side of the halving limit. The row without a height
  // supplies 256 bytes, so it is refused for its height and not for missing pixels.
  const Case cases[] = {
      {"2880 wide is halved", 2880 * 4, 2880, 4, 0, EK::Encoded, 1440, 2},
      {"2879 wide is kept", 2879 * 4, 2879, 2, 0, EK::Encoded, 2879, 2},
      {"padded rows are packed", 64 * 4 + 12, 64, 8, 0, EK::Encoded, 64, 8},
      {"stride one byte short", 64 * 4 - 1, 64, 8, 0, EK::Invalid, 0, 0},
      {"pixels one byte short", 64 * 4, 64, 8, -1, EK::Invalid, 0, 0},
      {"2880x1 halves to nothing", 2880 * 4, 2880, 1, 0, EK::Invalid, 0, 0},
      {"no width", 0, 0, 8, 0, EK::Invalid, 0, 0},
      {"no height", 256, 64, 0, 256, EK::Invalid, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The last row needs no padding after it. Without the check for zero, height - 1 would wrap
    // round.
    const size_t need = c.height ? size_t{c.width} * 4 + c.stride * (c.height - 1) : 0;
    Bytes px = picture(c.stride, c.width, std::max(c.height, 1u), 3);
    px.resize(static_cast<size_t>(static_cast<long>(need) + c.length_delta));
    Bytes previous;
    EncodeOutcome out = encode_frame_jpeg(px, c.stride, c.width, c.height, false, 70, previous);
    ASSERT_EQ(out.kind, c.kind);
    if (c.kind != EK::Encoded) {
      // These refusals come before the caller's buffer is touched, so a bad picture is not
      // remembered as the last one.
      EXPECT_TRUE(previous.empty());
      continue;
    }
    Size s = jpeg_size(out.jpeg);
    EXPECT_EQ(s.width, c.jpeg_width);
    EXPECT_EQ(s.height, c.jpeg_height);
  }
}

TEST(EncodeFrameJpeg, SkipsAStillPictureWhateverItsStride) {
  Bytes previous;
  Bytes tight = picture(32 * 4, 32, 16, 1);
  EXPECT_EQ(encode_frame_jpeg(tight, 32 * 4, 32, 16, true, 70, previous).kind, EncodeOutcome::Kind::Encoded);
  // The helper's buffer is one row longer than the picture; only the 2048 bytes of the picture
  // itself are compared and remembered.
  const size_t packed = 32 * 4 * 16;
  EXPECT_EQ(previous, Bytes(tight.begin(), tight.begin() + packed));
  EXPECT_EQ(encode_frame_jpeg(tight, 32 * 4, 32, 16, true, 70, previous).kind, EncodeOutcome::Kind::Unchanged);
  // The same pixels in padded rows pack to the same picture.
  Bytes padded = picture(32 * 4 + 8, 32, 16, 1);
  EXPECT_EQ(encode_frame_jpeg(padded, 32 * 4 + 8, 32, 16, true, 70, previous).kind,
            EncodeOutcome::Kind::Unchanged);
  // Seed 2 instead of 1 changes the pixels but not the size, so only the content can cause the new
  // encoding.
  Bytes moved = picture(32 * 4, 32, 16, 2);
  EXPECT_EQ(encode_frame_jpeg(moved, 32 * 4, 32, 16, true, 70, previous).kind, EncodeOutcome::Kind::Encoded);
  EXPECT_EQ(previous, Bytes(moved.begin(), moved.begin() + packed));
}

// Quality 70 must give chroma halved in both directions (4:2:0), and quality 90 chroma at full
// resolution (4:4:4).
TEST(EncodeFrameJpeg, FfprobeReadsTheChromaLayoutOfEachQuality) {
  vantora::testing::TempFolder folder("capture");
  struct Case {
    uint8_t quality;
    const char* pix_fmt;
  };
  for (const Case& c : {Case{70, "yuvj420p"}, Case{90, "yuvj444p"}}) {
    Bytes previous;
    Bytes px = picture(96 * 4, 96, 64, 9);
    EncodeOutcome out = encode_frame_jpeg(px, 96 * 4, 96, 64, false, c.quality, previous);
    ASSERT_EQ(out.kind, EncodeOutcome::Kind::Encoded);
    const auto file = folder.path() / ("q" + std::to_string(c.quality) + ".jpg");
    // The stream is a temporary, so the file is flushed and closed before ffprobe opens it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(out.jpeg.data()),
                                               static_cast<std::streamsize>(out.jpeg.size()));
    auto probe = vantora::testing::run_process({"ffprobe", "-v", "error", "-show_entries",
                                                "stream=codec_name,pix_fmt,width,height", "-of", "csv=p=0",
                                                file.string()});
    ASSERT_EQ(probe.exit_code, 0) << probe.out;
    // ffprobe prints the fields in its own order, not in the order they were asked for.
    EXPECT_EQ(probe.out, std::string("mjpeg,96,64,") + c.pix_fmt + "\n");
  }
}

}  // namespace
}  // namespace vantora::capture
