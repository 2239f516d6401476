#include <gtest/gtest.h>

#include <cstring>

#include "camera/com/dshow.h"
#include "camera/com/system.h"

namespace vantora::com {
namespace {

TEST(ComGuid, TextRoundTripAndRefusals) {
  constexpr GUID g = make_guid(0x0C16CAB9, 0x3EBF, 0x4CCE, 0xA0, 0x05, 0xEA, 0x2F, 0xBB, 0xF5, 0xE5, 0xE4);
  EXPECT_EQ(guid_to_text(g), "{0C16CAB9-3EBF-4CCE-A005-EA2FBBF5E5E4}");
  EXPECT_EQ(guid_from_text("{0c16cab9-3ebf-4cce-a005-ea2fbbf5e5e4}"), g);
  EXPECT_EQ(guid_from_text("0C16CAB9-3EBF-4CCE-A005-EA2FBBF5E5E4"), g);
  EXPECT_EQ(guid_to_text(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
  for (const char* bad : {"", "{0C16CAB9-3EBF-4CCE-A005-EA2FBBF5E5E4", "{0C16CAB9-3EBF-4CCE-A005EEA2FBBF5E5E4}",
                          "{0C16CAB9-3EBF-4CCE-A005-EA2FBBF5E5EG}", "(0C16CAB9-3EBF-4CCE-A005-EA2FBBF5E5E4)"}) {
    EXPECT_FALSE(guid_from_text(bad).has_value()) << bad;
  }
}

TEST(ComMediaType, CopiesAreDeepAndCompareByFormatBytes) {
  VIDEOINFOHEADER vih{};
  vih.bmiHeader.biWidth = 1280;
  AM_MEDIA_TYPE src{};
  src.majortype = MEDIATYPE_Video;
  src.subtype = MEDIASUBTYPE_RGB24;
  src.formattype = FORMAT_VideoInfo;
  src.cbFormat = sizeof vih;
  src.pbFormat = reinterpret_cast<BYTE*>(&vih);
  MediaType copy;
  ASSERT_EQ(copy_media_type(copy.get(), src), S_OK);
  EXPECT_NE(copy->pbFormat, src.pbFormat);
  EXPECT_TRUE(media_types_equal(copy.get(), src));
  vih.bmiHeader.biWidth = 1920;
  EXPECT_FALSE(media_types_equal(copy.get(), src));
  AM_MEDIA_TYPE* heap = create_media_type(copy.get());
  ASSERT_NE(heap, nullptr);
  EXPECT_TRUE(media_types_equal(*heap, copy.get()));
  delete_media_type(heap);
}

TEST(ComSystem, VirtualTimeMovesOnlyWhenWaited) {
  VirtualSystem vs(5000);
  SystemGuard guard(vs);
  EXPECT_EQ(system().tick_count_ms(), 5000u);
  system().sleep_ms(40);
  EXPECT_EQ(system().performance_counter(), 400'000);
  EXPECT_EQ(system().tick_count_ms(), 5040u);
  auto timer = system().create_timer(true);
  ASSERT_TRUE(timer);
  ASSERT_TRUE(timer->set_relative(333'333));
  EXPECT_TRUE(timer->wait(100));
  EXPECT_EQ(system().performance_counter(), 733'333);
  // Not armed again: the wait runs out its time-out.
  EXPECT_FALSE(timer->wait(5));
  EXPECT_EQ(system().performance_counter(), 783'333);
  vs.set_timers_available(false);
  EXPECT_EQ(system().create_timer(true), nullptr);
  vs.set_tick_ms(10'000);
  EXPECT_EQ(system().tick_count_ms(), 10'000u);
}

TEST(ComSystem, RealTimerFiresOnceAndClocksRun) {
  auto& s = real_system();
  EXPECT_EQ(s.performance_frequency(), 10'000'000);
  auto timer = s.create_timer(true);
  ASSERT_TRUE(timer);
  const int64_t before = s.performance_counter();
  ASSERT_TRUE(timer->set_relative(20'000));  // 2 ms
  EXPECT_TRUE(timer->wait(5000));
  EXPECT_GE(s.performance_counter() - before, 20'000);
  EXPECT_FALSE(timer->wait(0));
  EXPECT_GT(s.tick_count_ms(), 0u);
}

TEST(ComSystem, ObjectNamesKeepOneLeadingSlash) {
  VirtualSystem vs;
  EXPECT_EQ(vs.object_name("/VantoraVirtualCamera.Frames"), "/VantoraVirtualCamera.Frames");
  vs.set_object_prefix("/t-1");
  EXPECT_EQ(vs.object_name("/VantoraVirtualCamera.Frames"), "/t-1.VantoraVirtualCamera.Frames");
}

}  // namespace
}  // namespace vantora::com
