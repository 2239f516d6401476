// The frame area as the camera drivers see it: the header, the counter
// protocol, the byte order of the pixels, refusals that leave the area alone,
// and a reader in another process that keeps the reader contract.
#include "app/vcam/frame_area.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace vantora::vcam {
namespace {

// The process id and the label keep areas apart between test runs in parallel and between tests in
// one run.
std::string test_area_name(const char* what) {
  return "/vantora-area-test-" + std::to_string(::getpid()) + "-" + what;
}

uint32_t u32_at(const uint8_t* p, size_t at) {
  uint32_t v;
  std::memcpy(&v, p + at, 4);
  return v;
}
uint64_t u64_at(const uint8_t* p, size_t at) {
  uint64_t v;
  std::memcpy(&v, p + at, 8);
  return v;
}
void put_u64(uint8_t* p, size_t at, uint64_t v) { std::memcpy(p + at, &v, 8); }

// A fresh area (the name removed again when the test ends) whose writer's
// tick the test sets.
struct Area {
  explicit Area(const char* what) : name(test_area_name(what)) {
    // A section left under this name by an earlier run would bring its old header and counter
    // along, and the tests expect a zeroed area.
    platform::remove_shared_memory(name);
    // The lambda holds `this`, so the writer reads whatever tick the test has set last; the Area
    // must stay where it was built.
    auto made = create_frame_area(name, [this] { return tick.load(); });
    EXPECT_TRUE(made) << (made ? "" : made.error());
    area.emplace(std::move(*made));
  }
  ~Area() { platform::remove_shared_memory(name); }
  uint8_t* view() { return area->view(); }
  uint64_t sequence() { return u64_at(view(), OFFSET_SEQUENCE); }

  std::string name;
  std::atomic<uint64_t> tick{5000};
  std::optional<FrameArea> area;
};

std::vector<uint8_t> rgba(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  std::vector<uint8_t> px;
  for (uint32_t i = 0; i < w * h; ++i) px.insert(px.end(), {r, g, b, a});
  return px;
}

// Follows the counter through whole writes: 0 to 2 for the first frame, then from an odd value,
// then from an even one.
TEST(FrameArea, ANewAreaIsZeroAndTheFirstFrameWritesTheHeaderAndMovesTheCounterByTwo) {
  Area a("header");
  EXPECT_EQ(a.sequence(), 0u);
  // Without the magic a reader reports no frame, so an area that exists but was not yet written to
  // shows nothing.
  EXPECT_NE(std::memcmp(a.view(), "VNVC", 4), 0);
  a.tick = 123456;
  ASSERT_TRUE(a.area->write_frame(rgba(4, 2, 10, 20, 30, 40), 4, 2));
  EXPECT_EQ(std::memcmp(a.view(), "VNVC", 4), 0);
  EXPECT_EQ(u32_at(a.view(), OFFSET_VERSION), 1u);
  EXPECT_EQ(u32_at(a.view(), OFFSET_WIDTH), 4u);
  EXPECT_EQ(u32_at(a.view(), OFFSET_HEIGHT), 2u);
  EXPECT_EQ(u64_at(a.view(), OFFSET_WRITTEN_AT), 123456u);
  EXPECT_EQ(a.sequence(), 2u);
  // Found odd (a writer stopped mid-frame): made even first, so 7 ends at 10.
  put_u64(a.view(), OFFSET_SEQUENCE, 7);
  ASSERT_TRUE(a.area->write_frame(rgba(4, 2, 1, 2, 3, 4), 4, 2));
  EXPECT_EQ(a.sequence(), 10u);
  ASSERT_TRUE(a.area->write_frame(rgba(4, 2, 1, 2, 3, 4), 4, 2));
  EXPECT_EQ(a.sequence(), 12u);
}

TEST(FrameArea, PixelsArriveAsBgraAndOnlyTheFramesBytesChange) {
  Area a("pixels");
  uint8_t* px = a.view() + FRAME_HEADER_BYTES;
  // A marker byte over the whole pixel region makes any write beyond the frame's 16 bytes visible.
  std::memset(px, 0xAB, FRAME_AREA_SIZE - FRAME_HEADER_BYTES);
  std::vector<uint8_t> in = {10, 20, 30, 40, 1, 2, 3, 4, 5, 6, 7, 8, 200, 150, 100, 0};
  ASSERT_TRUE(a.area->write_frame(in, 2, 2));
  const std::vector<uint8_t> expected = {30, 20, 10, 40, 3, 2, 1, 4, 7, 6, 5, 8, 100, 150, 200, 0};
  EXPECT_EQ(std::vector<uint8_t>(px, px + 16), expected);
  for (size_t i = 16; i < FRAME_AREA_SIZE - FRAME_HEADER_BYTES; ++i) {
    ASSERT_EQ(px[i], 0xAB) << "byte " << i << " past the 2x2 frame changed";
  }
  // The largest frame fills the pixel region exactly.
  ASSERT_TRUE(a.area->write_frame(rgba(1920, 1080, 1, 2, 3, 4), 1920, 1080));
  // The last pixel of the region is B,G,R,A = 3,2,1,4, so its blue is four bytes from the end and
  // its alpha is the final byte.
  EXPECT_EQ(px[FRAME_AREA_SIZE - FRAME_HEADER_BYTES - 4], 3);
  EXPECT_EQ(px[FRAME_AREA_SIZE - FRAME_HEADER_BYTES - 1], 4);
}

TEST(FrameArea, RefusedFramesLeaveTheAreaAsItWas) {
  Area a("refused");
  ASSERT_TRUE(a.area->write_frame(rgba(2, 2, 9, 9, 9, 9), 2, 2));
  // The 32 header bytes and the first 32 pixel bytes, which take in the whole 2x2 frame.
  std::vector<uint8_t> before(a.view(), a.view() + 64);
  // Larger than each case needs, so the spans below stay inside it and the oversized cases are
  // refused for their dimensions, not for missing bytes.
  const auto big = rgba(1921, 1081, 1, 1, 1, 1);
  const struct {
    uint32_t w, h;
    size_t bytes;
  } cases[] = {
      {1921, 1080, 1921u * 1080 * 4}, {1920, 1081, 1920u * 1081 * 4}, {0, 10, 0},
      {10, 0, 0},                     {4, 4, 4 * 4 * 4 - 1},
  };
  for (const auto& c : cases) {
    // A refused frame that still stored its time would now differ from the snapshot.
    a.tick += 1;
    EXPECT_FALSE(a.area->write_frame(std::span(big.data(), c.bytes), c.w, c.h)) << c.w << "x" << c.h;
    EXPECT_EQ(std::vector<uint8_t>(a.view(), a.view() + 64), before) << c.w << "x" << c.h;
  }
}

TEST(RgbaRowsToBgra, KeepsRowsApartAndRefusesADestinationTooNarrow) {
  // 5 x 3 pixels: a width that is no multiple of the four pixels done at once.
  std::vector<uint8_t> src;
  // Pixel i is i, i + 100, i + 200, 7, so each colour byte tells both its pixel and its channel;
  // the largest, 214, still fits a byte.
  for (uint8_t i = 0; i < 15; ++i) src.insert(src.end(), {i, static_cast<uint8_t>(i + 100), static_cast<uint8_t>(i + 200), 7});
  // Two strides of 23 and a last row of 20 bytes: the smallest destination that is accepted for
  // this stride.
  std::vector<uint8_t> dst(23 * 2 + 20, 0xEE);
  EXPECT_FALSE(rgba_rows_to_bgra(src, 5, 3, dst, 19));
  EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 0xEE));
  // One byte short of the 60 that 5 x 3 pixels take.
  EXPECT_FALSE(rgba_rows_to_bgra(std::span(src).first(59), 5, 3, dst, 23));
  ASSERT_TRUE(rgba_rows_to_bgra(src, 5, 3, dst, 23));
  for (uint32_t r = 0; r < 3; ++r) {
    for (uint32_t x = 0; x < 5; ++x) {
      const uint8_t i = static_cast<uint8_t>(r * 5 + x);
      const uint8_t* p = dst.data() + r * 23 + x * 4;
      EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{static_cast<uint8_t>(i + 200),
                                                                      static_cast<uint8_t>(i + 100), i, 7}));
    }
    if (r < 2) {
      // Bytes 20 to 22 of a row are the gap before the next one and must keep the marker. The last
      // row has no gap, as the buffer ends with its pixels.
      for (size_t k = 20; k < 23; ++k) EXPECT_EQ(dst[r * 23 + k], 0xEE) << "row " << r << " byte " << k;
    }
  }
}

TEST(FrameArea, OpeningWithoutADriversAreaSaysNoAppHasTheCameraOpen) {
  const std::string name = test_area_name("absent");
  platform::remove_shared_memory(name);
  auto opened = open_frame_area(name);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "no app has the camera open yet");
  // Once a driver made it, the program opens it for writing.
  auto made = platform::create_shared_memory(name, FRAME_AREA_SIZE);
  ASSERT_TRUE(made);
  auto again = open_frame_area(name);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->write_frame(rgba(2, 2, 1, 2, 3, 4), 2, 2));
  // Written through one mapping and read through the other, which shows both are the same section;
  // 3 is the blue of the first pixel.
  EXPECT_EQ(made->data()[FRAME_HEADER_BYTES], 3);
  platform::remove_shared_memory(name);
}

// ---- the reader contract, as the drivers keep it ----------------------------

enum class Read { NoFrame, KeptLast, Accepted };

struct ContractReader {
  // An odd start value cannot equal the even counter of a finished frame, so the first one is not
  // taken for a repeat.
  uint64_t last_sequence = ~0ull;
  std::vector<uint8_t> accepted;

  // Returns Accepted only after a copy bracketed by two equal, even counter values. On the other
  // results `accepted` and `last_sequence` keep the previous frame, so a caller can go on showing
  // it after KeptLast.
  Read read(const uint8_t* view, uint64_t now) {
    if (std::memcmp(view, FRAME_MAGIC, 4) != 0) return Read::NoFrame;
    const uint64_t* seq_at = reinterpret_cast<const uint64_t*>(view + OFFSET_SEQUENCE);
    const uint64_t s = __atomic_load_n(seq_at, __ATOMIC_SEQ_CST);
    const uint32_t w = u32_at(view, OFFSET_WIDTH);
    const uint32_t h = u32_at(view, OFFSET_HEIGHT);
    const uint64_t written = u64_at(view, OFFSET_WRITTEN_AT);
    // Without the first comparison a written time later than `now` would wrap the unsigned
    // subtraction and look very old. Age is tested before the repeat check, so a frame already
    // accepted also turns into NoFrame once the writer stops.
    if (now >= written && now - written > FRAME_STALE_AFTER_MS) return Read::NoFrame;
    if ((s & 1) != 0 || s == last_sequence) return Read::KeptLast;
    // The size may come from a half-written header, so it is bounded before it sets how much is
    // allocated and copied; within these limits the copy stays inside the area.
    if (w == 0 || h == 0 || w > FRAME_MAX_WIDTH || h > FRAME_MAX_HEIGHT) return Read::NoFrame;
    std::vector<uint8_t>& copy = scratch;
    copy.resize(size_t{w} * h * 4);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    std::memcpy(copy.data(), view + FRAME_HEADER_BYTES, copy.size());
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    // A different counter means a write began during the copy, so the pixels may mix two frames
    // and are dropped.
    if (__atomic_load_n(seq_at, __ATOMIC_SEQ_CST) != s) return Read::KeptLast;
    // Swapping keeps both buffers' memory for later reads, and happens only once the copy has
    // proved whole.
    accepted.swap(copy);
    last_sequence = s;
    return Read::Accepted;
  }
  std::vector<uint8_t> scratch;
};

TEST(FrameAreaReader, AFrameTwoSecondsOldIsShownAndOneMillisecondMoreIsNot) {
  Area a("stale");
  a.tick = 10'000;
  ASSERT_TRUE(a.area->write_frame(rgba(2, 2, 1, 2, 3, 4), 2, 2));
  ContractReader fresh;
  // Age 12,000 - 10,000 = 2,000 does not exceed the limit; 12,001 gives 2,001, which does.
  EXPECT_EQ(fresh.read(a.view(), 12'000), Read::Accepted);
  EXPECT_EQ(fresh.read(a.view(), 12'000), Read::KeptLast);  // the same sequence is copied once
  ContractReader late;
  EXPECT_EQ(late.read(a.view(), 12'001), Read::NoFrame);
}

// Pixel (x, y) of frame k: every byte follows from k and the row, so a copy
// mixing two frames, or rows of one frame in the wrong place, shows.
uint8_t pattern(uint32_t k, uint32_t y, int channel) { return static_cast<uint8_t>(k * 7 + y * 13 + channel * 61); }

// The parent writes 10,000 patterned frames while a forked child reads without pause and checks
// each accepted copy pixel by pixel. One pipe tells the child that writing is over, the other
// brings back its two counts.
TEST(FrameAreaReader, AReaderInAnotherProcessNeverTakesATornFrame) {
  constexpr uint32_t W = 320, H = 240, FRAMES = 10'000;
  Area a("torn");
  // The child maps the same section read-only, as the DirectShow filter does.
  auto view = platform::open_shared_memory(a.name, FRAME_AREA_SIZE, false);
  ASSERT_TRUE(view);
  int results[2];
  ASSERT_EQ(::pipe(results), 0);
  int done[2];
  // Non-blocking, so the child can poll for the end between reads instead of waiting on the pipe.
  ASSERT_EQ(::pipe2(done, O_NONBLOCK), 0);
  std::vector<uint8_t> frame(size_t{W} * H * 4);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(results[0]);
    ::close(done[1]);
    ContractReader reader;
    // Reserved for a full frame up front, so the resize in each read needs no allocation.
    reader.scratch.reserve(frame.size());
    reader.accepted.reserve(frame.size());
    uint32_t accepted = 0, torn = 0;
    for (;;) {
      char c;
      // Asked before the read, not after: when the byte is there the last frame is complete, so
      // the pass that follows still gets to take it.
      bool writer_done = ::read(done[0], &c, 1) == 1;
      // With `now` at 0 and the frames stamped 5000, the age check does not reject any of them.
      if (reader.read(view->data(), 0) == Read::Accepted) {
        ++accepted;
        const uint8_t* p = reader.accepted.data();
        // B,G,R of the first pixel name the frame; every pixel must agree.
        uint32_t k = 0;
        while (k < 256 && pattern(k, 0, 0) != p[2]) ++k;
        bool whole = true;
        for (uint32_t y = 0; whole && y < H; ++y) {
          for (uint32_t x = 0; x < W; ++x) {
            const uint8_t* q = p + (size_t{y} * W + x) * 4;
            if (q[2] != pattern(k, y, 0) || q[1] != pattern(k, y, 1) || q[0] != pattern(k, y, 2)) {
              whole = false;
              break;
            }
          }
        }
        if (!whole) ++torn;
      }
      if (writer_done) break;
    }
    // Both counts go out in one small write, which the parent takes with one read. Leaving by
    // _exit skips destructors, so the child does not remove the area's name.
    uint32_t out[2] = {accepted, torn};
    (void)!::write(results[1], out, sizeof out);
    ::_exit(0);
  }
  ::close(results[1]);
  ::close(done[0]);
  for (uint32_t k = 0; k < FRAMES; ++k) {
    for (uint32_t y = 0; y < H; ++y) {
      uint8_t* row = frame.data() + size_t{y} * W * 4;
      for (uint32_t x = 0; x < W; ++x) {
        // Multiplying by the odd number 7 gives 256 different bytes for k from 0 to 255, so red in
        // row 0 identifies the frame; beyond that the pattern repeats.
        row[x * 4 + 0] = pattern(k % 256, y, 0);
        row[x * 4 + 1] = pattern(k % 256, y, 1);
        row[x * 4 + 2] = pattern(k % 256, y, 2);
        row[x * 4 + 3] = 255;
      }
    }
    ASSERT_TRUE(a.area->write_frame(frame, W, H));
  }
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  uint32_t got[2] = {0, 0};
  // Waits for the child's counts. The parent's own write end is closed by now, so a child that
  // died early gives end of file and a failed assertion, not a hang.
  ASSERT_EQ(::read(results[0], got, sizeof got), static_cast<ssize_t>(sizeof got));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(got[0], 0u) << "the reader never took a frame";
  EXPECT_EQ(got[1], 0u) << "torn frames taken: " << got[1] << " of " << got[0];
  // Two steps per frame from zero: 20,000 after 10,000 frames.
  EXPECT_EQ(a.sequence(), 2u * FRAMES);
  ::close(results[0]);
  ::close(done[1]);
}

}  // namespace
}  // namespace vantora::vcam
