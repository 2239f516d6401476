/*
 * Drives the shared frame reader through a whole generator and judges it by the colour of rendered
 * pixels. The fixture plays the writer: it makes the area, writes solid frames, pokes single
 * header fields and moves a clock by hand, so ages and retry delays are exact. A frame's own
 * colour means it was drawn, and the card background means the reader refused it. The last test
 * swaps the scripted writer for a real thread.
 */
#include "camera/common/frame_reader.h"

#include <gtest/gtest.h>

#include <thread>

#include "camera/common/frame_generator.h"
#include "camera/common/test_support.h"

namespace vantora::camera {
namespace {

using testing::AreaFixture;
using testing::CARD_BACKGROUND;
using testing::Rgb;

constexpr Rgb RED{200, 10, 20}, GREEN{10, 200, 30}, BLUE{20, 30, 210};

// The reader seen through a generator without a placeholder: the card's
// background means the reader drew nothing.
class Reader : public ::testing::Test {
 protected:
  Reader() : gen(FrameAreaAccess::OpenLocalReadOnly, testing::no_resources()) { size(64, 36); }
  void size(uint32_t w, uint32_t h) {
    gen.width = w;
    gen.height = h;
    gen.ReleaseTarget();
  }
  // EXPECT is used because ASSERT needs a function returning void; without data the pixel is not
  // read at all.
  Rgb render(uint32_t x = 0, uint32_t y = 0) {
    RenderedFrame f;
    EXPECT_EQ(gen.RenderFrame(f), com::S_OK);
    return f.data ? testing::pixel(f, x, y) : Rgb{};
  }
  // Declared before gen, so the area is built first and outlives the generator.
  AreaFixture area;
  FrameGenerator gen;
};

TEST_F(Reader, MissingAreaIsTriedAtMostOnceASecond) {
  EXPECT_EQ(render(), CARD_BACKGROUND);
  area.make_area();
  ASSERT_TRUE(area.has_area());
  ASSERT_TRUE(area.write(64, 36, RED));
  // 10,000 units of 100 ns make 1 ms. The failed attempt set the next one 1,000 ms later, so 999
  // ms is still too early and one more is just enough.
  area.system().advance_100ns(999 * 10'000);
  EXPECT_EQ(render(), CARD_BACKGROUND) << "opened again within 1,000 ms";
  area.system().advance_100ns(1 * 10'000);
  ASSERT_TRUE(area.write(64, 36, RED));
  EXPECT_EQ(render(), RED);
  EXPECT_TRUE(gen.reader().is_open());
}

TEST_F(Reader, FramesOlderThanTwoSecondsOrFromTheFutureCountAsAbsent) {
  area.make_area();
  ASSERT_TRUE(area.write(64, 36, RED));
  area.system().advance_100ns(2000 * 10'000);
  EXPECT_EQ(render(), RED) << "2,000 ms old is still drawn";
  area.system().advance_100ns(1 * 10'000);
  EXPECT_EQ(render(), CARD_BACKGROUND) << "2,001 ms old, although the bitmap is held";

  ASSERT_TRUE(area.write(64, 36, GREEN));
  EXPECT_EQ(render(), GREEN);
  // The age becomes -1, which as an unsigned 64-bit number is 2^64 - 1 and far over the limit.
  area.poke<uint64_t>(vcam::OFFSET_WRITTEN_AT, area.system().tick_count_ms() + 1);
  EXPECT_EQ(render(), CARD_BACKGROUND) << "a write time ahead of the clock";
}

TEST_F(Reader, BadSizesAreRefusedAndTheOldFrameIsNotDrawn) {
  area.make_area();
  struct Case {
    uint32_t w, h;
  };
  for (Case c : {Case{1921, 1080}, Case{1920, 1081}, Case{0, 36}, Case{64, 0}}) {
    ASSERT_TRUE(area.write(64, 36, RED));
    ASSERT_EQ(render(), RED);
    // A new finished frame whose header carries the bad size.
    area.poke<uint32_t>(vcam::OFFSET_WIDTH, c.w);
    area.poke<uint32_t>(vcam::OFFSET_HEIGHT, c.h);
    // Adding 2 keeps the number even, so the reader takes this for a new finished frame and
    // reaches the size check.
    area.poke<uint64_t>(vcam::OFFSET_SEQUENCE, area.sequence() + 2);
    EXPECT_EQ(render(), CARD_BACKGROUND) << c.w << " x " << c.h;
    EXPECT_EQ(render(), CARD_BACKGROUND) << "checked again on the next call";
  }
}

TEST_F(Reader, VersionAndMagic) {
  area.make_area();
  ASSERT_TRUE(area.write(64, 36, RED));
  area.poke<uint32_t>(vcam::OFFSET_VERSION, 77);
  EXPECT_EQ(render(), RED) << "the version plays no part";
  area.view()[0] = 'X';
  EXPECT_EQ(render(), CARD_BACKGROUND);
}

// From an even number n, the steps are n + 1 (odd, nothing held), n + 2 (even, RED is copied) and
// n + 3 (odd, the GREEN pixels are left alone).
TEST_F(Reader, OddSequenceDrawsTheFrameHeldOrNothing) {
  area.make_area();
  ASSERT_TRUE(area.write(64, 36, RED));
  area.poke<uint64_t>(vcam::OFFSET_SEQUENCE, area.sequence() + 1);
  EXPECT_EQ(render(), CARD_BACKGROUND) << "no frame held yet";
  area.poke<uint64_t>(vcam::OFFSET_SEQUENCE, area.sequence() + 1);
  EXPECT_EQ(render(), RED);
  // A write under way: the pixels are half new, the frame held stays.
  area.poke<uint64_t>(vcam::OFFSET_SEQUENCE, area.sequence() + 1);
  area.poke_pixels(64, 36, GREEN);
  EXPECT_EQ(render(), RED);
}

TEST_F(Reader, ASequenceIsCopiedOnceUntilTheTargetIsReleased) {
  area.make_area();
  ASSERT_TRUE(area.write(64, 36, RED));
  EXPECT_EQ(render(), RED);
  // Same sequence, other pixels: nothing is copied again.
  area.poke_pixels(64, 36, GREEN);
  EXPECT_EQ(render(), RED);
  // Releasing the target makes the reader forget the sequence it saw, so the unchanged number
  // counts as new.
  gen.ReleaseTarget();
  EXPECT_EQ(render(), GREEN) << "a new target copies the current frame again";
}

TEST_F(Reader, SmallerFramesFillTheWholeOutput) {
  size(1920, 1080);
  area.make_area();
  ASSERT_TRUE(area.write(1280, 720, BLUE));
  EXPECT_EQ(render(0, 0), BLUE);
  // At a scale of 1.5 this pixel's centre, 1919.5, maps to 1279.67, beyond the last source centre
  // at 1279.5. The filter reads past the edge there, and padding keeps it BLUE.
  EXPECT_EQ(render(1919, 1079), BLUE);
  EXPECT_EQ(render(960, 540), BLUE);
}

TEST_F(Reader, AWriterRacingTheReaderNeverShowsATornFrame) {
  area.make_area();
  ASSERT_TRUE(area.write(64, 36, RED));
  // A frame held first: from then on every picture is one whole frame (a
  // torn copy keeps the one held).
  ASSERT_EQ(render(), RED);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The colour changes with every write, so a copy that straddles two of them would show both.
    for (int i = 0; i < 10'000; ++i) area.write(64, 36, i % 2 ? RED : BLUE);
    done = true;
  });
  int renders = 0, mixed = 0;
  // Goes on to 100 renders even if the writer finishes early.
  while (!done.load() || renders < 100) {
    RenderedFrame f;
    ASSERT_EQ(gen.RenderFrame(f), com::S_OK);
    const Rgb first = testing::pixel(f, 0, 0);
    if (first != RED && first != BLUE) ++mixed;
    for (uint32_t y = 0; y < 36; ++y) {
      for (uint32_t x = 0; x < 64; ++x) {
        if (testing::pixel(f, x, y) != first) {
          ++mixed;
          // Ends the outer loop as well, since break leaves just the inner one.
          y = 36;
          break;
        }
      }
    }
    ++renders;
  }
  writer.join();
  EXPECT_EQ(mixed, 0) << "of " << renders << " renders";
}

}  // namespace
}  // namespace vantora::camera
