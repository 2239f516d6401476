/*
 * Runs FillSample on samples with hand-sized buffers and checks the returned code, the bytes
 * written and that the buffer ends up unlocked. Each test sets up an AreaFixture, gives a
 * FrameGenerator a size and passes in a sample; where bytes matter, they are read back through a
 * second reference to the same buffer. Lengths, offsets and pitches are worked out from width and
 * height, so a changed picture size means changing those numbers too. A successful call hands back
 * a reference that the test has to release.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camera/com/mf_media_type.h"
#include "camera/common/test_support.h"
#include "camera/mf/fill_sample.h"
#include "camera/mf/nv12.h"

namespace vantora::mf {

using namespace vantora::com;
using camera::FrameAreaAccess;
using camera::FrameGenerator;
using camera::RenderedFrame;
using camera::testing::AreaFixture;

namespace {

// A sample with one two-dimensional buffer, its bytes set to 0xAB.
ComPtr<IMFSample> sample_with(DWORD length, DWORD first_line_offset, LONG pitch, ComPtr<IMFMediaBuffer>* keep) {
  // The sample takes its own reference to the buffer; keep, when given, receives another, so a
  // test can look at the memory after the fill.
  ComPtr<IMFSample> s;
  EXPECT_EQ(MFCreateSample(s.put()), S_OK);
  ComPtr<IMFMediaBuffer> b;
  EXPECT_EQ(create_2d_buffer(length, first_line_offset, pitch, b.put()), S_OK);
  BYTE* p = nullptr;
  b->Lock(&p, nullptr, nullptr);
  std::memset(p, 0xAB, length);
  b->Unlock();
  s->AddBuffer(b.get());
  if (keep) *keep = b;
  return s;
}

// Copies the full capacity of the buffer, not its current length, so bytes the fill left alone can
// be checked as well.
std::vector<BYTE> bytes_of(IMFMediaBuffer* b) {
  BYTE* p = nullptr;
  DWORD max = 0;
  b->Lock(&p, &max, nullptr);
  std::vector<BYTE> v(p, p + max);
  b->Unlock();
  return v;
}

// The buffer is unlocked: one more unlock is refused.
bool unlocked(IMFMediaBuffer* b) {
  ComPtr<IMF2DBuffer> b2;
  b->QueryInterface(IID_IMF2DBuffer, b2.put_void());
  return b2->Unlock2D() == MF_E_INVALIDREQUEST;
}

TEST(FillSample, NullsBuffersAndTheRenderersFailurePassThrough) {
  AreaFixture area;
  FrameGenerator gen(FrameAreaAccess::CreateGlobal);
  // A non-null starting value, never dereferenced, so that the null check further down proves that
  // FillSample cleared it on failure.
  IMFSample* out = reinterpret_cast<IMFSample*>(&gen);
  ComPtr<IMFSample> s = sample_with(16, 0, 4, nullptr);
  EXPECT_EQ(FillSample(gen, nullptr, MFVideoFormat_NV12, &out), E_POINTER);
  EXPECT_EQ(FillSample(gen, s.get(), MFVideoFormat_NV12, nullptr), E_POINTER);
  // Width 0: RenderFrame's answer, unchanged.
  EXPECT_EQ(FillSample(gen, s.get(), MFVideoFormat_NV12, &out), E_UNEXPECTED);
  EXPECT_EQ(out, nullptr);

  // With a valid size the renderer succeeds, and the next failures come from the sample itself:
  // first it has no buffer 0, then its buffer has no two-dimensional interface.
  gen.width = 2;
  gen.height = 2;
  ComPtr<IMFSample> empty;
  MFCreateSample(empty.put());
  EXPECT_EQ(FillSample(gen, empty.get(), MFVideoFormat_NV12, &out), E_INVALIDARG);
  ComPtr<IMFMediaBuffer> plain;
  MFCreateMemoryBuffer(16, plain.put());
  empty->AddBuffer(plain.get());
  EXPECT_EQ(FillSample(gen, empty.get(), MFVideoFormat_NV12, &out), E_NOINTERFACE);
}

TEST(FillSample, RedProgramFrameBecomesNv12OfTheTable) {
  AreaFixture area;
  area.make_area();
  ASSERT_TRUE(area.has_area());
  ASSERT_TRUE(area.write(1280, 720, {255, 0, 0}));
  FrameGenerator gen(FrameAreaAccess::CreateGlobal);
  gen.width = 1280;
  gen.height = 720;
  ComPtr<IMFMediaBuffer> b;
  // NV12 needs 1280 * 720 = 921,600 luma bytes and half as many for the interleaved chroma,
  // 1,382,400 in all, with a pitch equal to the width.
  ComPtr<IMFSample> s = sample_with(1280 * 720 * 3 / 2, 0, 1280, &b);
  IMFSample* out = nullptr;
  ASSERT_EQ(FillSample(gen, s.get(), MFVideoFormat_NV12, &out), S_OK);
  EXPECT_EQ(out, s.get());
  out->Release();
  EXPECT_TRUE(unlocked(b.get()));
  const std::vector<BYTE> v = bytes_of(b.get());
  // Mismatches are counted and checked once per plane; a check per byte could print hundreds of
  // thousands of failures. Pure red is Y 82, U 90, V 240.
  size_t wrong_y = 0, wrong_uv = 0;
  for (size_t i = 0; i < 1280u * 720; ++i) wrong_y += v[i] != 82;
  for (size_t i = 1280u * 720; i < v.size(); i += 2) wrong_uv += v[i] != 90 || v[i + 1] != 240;
  EXPECT_EQ(wrong_y, 0u);
  EXPECT_EQ(wrong_uv, 0u);
}

TEST(FillSample, Rgb32IsThePictureUnchangedFourthBytesIncluded) {
  AreaFixture area;  // no area: the placeholder
  FrameGenerator gen(FrameAreaAccess::CreateGlobal);
  gen.width = 1280;
  gen.height = 720;
  ComPtr<IMFMediaBuffer> b;
  // Four bytes a pixel give a pitch of 1280 * 4 = 5120 and a length of 5120 * 720 = 3,686,400.
  ComPtr<IMFSample> s = sample_with(3'686'400, 0, 5120, &b);
  IMFSample* out = nullptr;
  ASSERT_EQ(FillSample(gen, s.get(), MFVideoFormat_RGB32, &out), S_OK);
  out->Release();
  RenderedFrame f;
  ASSERT_EQ(gen.RenderFrame(f), S_OK);
  // One memcmp over the whole picture works only if neither side has padding between lines.
  ASSERT_EQ(f.stride, 5120u);
  const std::vector<BYTE> v = bytes_of(b.get());
  EXPECT_EQ(std::memcmp(v.data(), f.data, 3'686'400), 0);
}

TEST(FillSample, BottomUpRgb32AndTheSizeChecks) {
  AreaFixture area;
  area.make_area();
  std::vector<uint8_t> rgba(4 * 4 * 4);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      uint8_t* p = &rgba[(y * 4 + x) * 4];
      p[0] = static_cast<uint8_t>(y * 60);  // red by row
      p[1] = static_cast<uint8_t>(x * 60);
      p[2] = 7;
      p[3] = 255;
    }
  ASSERT_TRUE(area.write_rgba(rgba, 4, 4));
  FrameGenerator gen(FrameAreaAccess::CreateGlobal);
  gen.width = 4;
  gen.height = 4;
  IMFSample* out = nullptr;
  {
    // Bottom-up: the first scan line is the last in memory.
    ComPtr<IMFMediaBuffer> b;
    // Lines are 16 bytes. Starting at 48 with pitch -16, rows 0 to 3 lie at 48, 32, 16 and 0,
    // which just fits.
    ComPtr<IMFSample> s = sample_with(64, 48, -16, &b);
    ASSERT_EQ(FillSample(gen, s.get(), MFVideoFormat_RGB32, &out), S_OK);
    out->Release();
    const std::vector<BYTE> v = bytes_of(b.get());
    for (uint32_t r = 0; r < 4; ++r) {
      const BYTE* line = v.data() + 48 - 16 * r;
      // RGB32 stores blue, green, red, so byte 2 is red, and byte 5 is the green of the second
      // pixel, x * 60 = 60.
      EXPECT_EQ(line[2], r * 60) << r;  // R of rendered row r
      EXPECT_EQ(line[4 + 1], 60) << r;
    }
  }
  {
    // Its last line would fall before the start: refused, nothing written.
    ComPtr<IMFMediaBuffer> b;
    // Starting at 32, the rows would lie at 32, 16, 0 and -16.
    ComPtr<IMFSample> s = sample_with(64, 32, -16, &b);
    EXPECT_EQ(FillSample(gen, s.get(), MFVideoFormat_RGB32, &out), MF_E_BUFFERTOOSMALL);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(unlocked(b.get()));
    for (BYTE x : bytes_of(b.get())) ASSERT_EQ(x, 0xAB);
  }
  {
    // NV12 with a pitch of 0.
    ComPtr<IMFSample> s = sample_with(64, 0, 0, nullptr);
    EXPECT_EQ(FillSample(gen, s.get(), MFVideoFormat_NV12, &out), MF_E_BUFFERTOOSMALL);
  }
  gen.width = 1920;
  gen.height = 1080;
  gen.ReleaseTarget();  // as the stream does when its size changes
  // 1920 * 1080 * 3 / 2 is 3,110,400, so the exact length passes and one byte less is refused.
  for (DWORD length : {3'110'400u, 3'110'399u}) {
    ComPtr<IMFMediaBuffer> b;
    ComPtr<IMFSample> s = sample_with(length, 0, 1920, &b);
    EXPECT_EQ(FillSample(gen, s.get(), MFVideoFormat_NV12, &out), length == 3'110'400u ? S_OK : MF_E_BUFFERTOOSMALL)
        << length;
    if (out) out->Release();
    out = nullptr;
    EXPECT_TRUE(unlocked(b.get()));
  }
}

}  // namespace
}  // namespace vantora::mf
