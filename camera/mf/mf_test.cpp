#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camera/com/event_trace.h"
#include "camera/mf/failure_log.h"
#include "camera/mf/guid_names.h"
#include "camera/mf/nv12.h"

namespace vantora::mf {
namespace {

using com::guid_from_text;


TEST(GuidToText, NamesAndBracedText) {
  EXPECT_EQ(guid_name_count(), 75u);
  const GUID vcam = *guid_from_text("{FA989F98-CBFC-4380-A3F0-D8A49A426784}");
  EXPECT_EQ(GuidToText(vcam, true), u"CLSID_VCam");
  EXPECT_EQ(GuidToText(vcam, false), u"{FA989F98-CBFC-4380-A3F0-D8A49A426784}");
  EXPECT_EQ(GuidToText(com::GUID_NULL, true), u"GUID_NULL");
  EXPECT_EQ(GuidToText(com::GUID_NULL, false), u"{00000000-0000-0000-0000-000000000000}");
  const GUID unknown = *guid_from_text("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_EQ(GuidToText(unknown, true), u"{01234567-89AB-CDEF-0123-456789ABCDEF}");
  // The capture pin category has the value of the video-capture pin name.
  EXPECT_EQ(GuidToText(*guid_from_text("{FB6C4281-0353-11D1-905F-0000C0CC16BA}"), true), u"PINNAME_VIDEO_CAPTURE");
  EXPECT_EQ(GuidToText(*guid_from_text("{FBB03414-D13B-4786-8319-5AC51FC0A136}"), true), u"IMFMediaSource2");
  EXPECT_EQ(GuidToText(*guid_from_text("{2CD2D921-C447-44A7-A13C-4ADABFC247E3}"), true), u"IMFAttributes");
}

TEST(FailureLog, OneErrorEventPerReportWhileRegistered) {
  std::vector<com::TraceEvent> events;
  com::install_trace_sink(FAILURE_LOG_PROVIDER, [&](const com::TraceEvent& e) { events.push_back(e); });
  EXPECT_EQ(VCAM_FAIL(com::E_INVALIDARG), com::E_INVALIDARG) << "nothing registered: the answer stands";
  EXPECT_TRUE(events.empty());
  failure_log_attach();
  const GUID iid = *guid_from_text("{FBB03414-D13B-4786-8319-5AC51FC0A136}");
  EXPECT_EQ(VCAM_FAIL(com::E_NOINTERFACE, u"Activator::ActivateObject failed on IID " + GuidToText(iid, true)),
            com::E_NOINTERFACE);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, com::TRACE_LEVEL_ERROR);
  EXPECT_EQ(events[0].keyword, 0u);
  EXPECT_EQ(events[0].provider, FAILURE_LOG_PROVIDER);
  const std::string text = com::utf16_to_utf8(events[0].text);
  EXPECT_NE(text.find("mf_test.cpp("), std::string::npos) << text;
  EXPECT_NE(text.find("hr=0x80004002"), std::string::npos) << text;
  EXPECT_NE(text.find("Activator::ActivateObject failed on IID IMFMediaSource2"), std::string::npos) << text;
  // A long message is cut to the report's size.
  VCAM_FAIL(com::E_FAIL, std::u16string(5000, u'x'));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].text.size(), FAILURE_TEXT_MAX - 1);
  failure_log_detach();
  VCAM_FAIL(com::E_FAIL);
  EXPECT_EQ(events.size(), 2u);
  com::install_trace_sink(FAILURE_LOG_PROVIDER, nullptr);
}

struct Yuv {
  int y, u, v;
};

// One 2 x 2 block: pixels top-left, top-right, bottom-left, bottom-right.
std::vector<uint8_t> nv12_of(const uint8_t (&bgr)[4][3]) {
  std::vector<uint8_t> src(16, 255);
  for (int i = 0; i < 4; ++i) std::memcpy(src.data() + i * 4, bgr[i], 3);
  std::vector<uint8_t> out(6, 0);
  EXPECT_EQ(ConvertBgraToNv12(src.data(), 8, out.data(), 2, 2, 2, out.size(), src.size()), com::S_OK);
  return out;
}

TEST(Nv12, Bt601LimitedRangeWithChromaFromTheLowerLeftPixel) {
  struct Case {
    uint8_t b, g, r;
    Yuv want;
    const char* what;
  };
  const Case cases[] = {
      {0, 0, 255, {82, 90, 240}, "red"},     {255, 255, 255, {235, 128, 128}, "white"},
      {0, 0, 0, {16, 128, 128}, "black"},    {255, 0, 0, {41, 240, 110}, "blue"},
      {0, 255, 0, {144, 54, 34}, "green"},
  };
  for (const auto& c : cases) {
    const uint8_t px[4][3] = {{c.b, c.g, c.r}, {c.b, c.g, c.r}, {c.b, c.g, c.r}, {c.b, c.g, c.r}};
    auto out = nv12_of(px);
    EXPECT_EQ(out[0], c.want.y) << c.what;
    EXPECT_EQ(out[4], c.want.u) << c.what;
    EXPECT_EQ(out[5], c.want.v) << c.what;
  }
  // Lower-left white, the rest black: its chroma, its luma only there.
  const uint8_t mixed[4][3] = {{0, 0, 0}, {0, 0, 0}, {255, 255, 255}, {0, 0, 0}};
  auto out = nv12_of(mixed);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{16, 16, 235, 16}));
  EXPECT_EQ(out[4], 128);
  EXPECT_EQ(out[5], 128);
  const uint8_t red_under_white[4][3] = {{255, 255, 255}, {255, 255, 255}, {0, 0, 255}, {255, 255, 255}};
  out = nv12_of(red_under_white);
  EXPECT_EQ(out[4], 90);
  EXPECT_EQ(out[5], 240);
}

TEST(Nv12, SizesAndRefusals) {
  std::vector<uint8_t> src(size_t{1920} * 1080 * 4, 0);
  std::vector<uint8_t> dst(3'110'400);
  EXPECT_EQ(check_fill(true, 1920, 1080, 7680, src.size(), 0, 1920, 3'110'400), com::S_OK);
  EXPECT_EQ(check_fill(true, 1920, 1080, 7680, src.size(), 0, 1920, 3'110'399), MF_E_BUFFERTOOSMALL);
  EXPECT_EQ(check_fill(true, 1919, 1080, 7680, src.size(), 0, 1920, 3'110'400), MF_E_BUFFERTOOSMALL);
  EXPECT_EQ(check_fill(true, 1920, 1079, 7680, src.size(), 0, 1920, 3'110'400), MF_E_BUFFERTOOSMALL);
  EXPECT_EQ(check_fill(true, 1920, 1080, 7680, src.size(), 0, 0, 3'110'400), MF_E_BUFFERTOOSMALL);
  EXPECT_EQ(check_fill(true, 1920, 1080, 7680, src.size() - 1, 0, 1920, 3'110'400), MF_E_BUFFERTOOSMALL)
      << "a picture short of its last row";
  // RGB32 bottom-up: lines inside the buffer are taken, one before its start is not.
  const size_t rgb = size_t{1280} * 720 * 4;
  EXPECT_EQ(check_fill(false, 1280, 720, 5120, rgb, int64_t{5120} * 719, -5120, rgb), com::S_OK);
  EXPECT_EQ(check_fill(false, 1280, 720, 5120, rgb, int64_t{5120} * 718, -5120, rgb), MF_E_BUFFERTOOSMALL);
  EXPECT_EQ(ConvertBgraToNv12(nullptr, 7680, dst.data(), 1920, 1920, 1080, dst.size(), src.size()), com::E_INVALIDARG);
  EXPECT_EQ(ConvertBgraToNv12(src.data(), 7680, nullptr, 1920, 1920, 1080, dst.size(), src.size()), com::E_INVALIDARG);
  EXPECT_EQ(ConvertBgraToNv12(src.data(), 7680, dst.data(), 1920, 1920, 1080, dst.size() - 1, src.size()),
            com::E_UNEXPECTED);
  EXPECT_EQ(ConvertBgraToNv12(src.data(), 7680, dst.data(), 1920, 1920, 1080, dst.size(), src.size() - 1),
            com::E_UNEXPECTED);
}

TEST(Rgb32, NegativePitchPlacesEachRow) {
  const uint32_t w = 3, h = 4;
  std::vector<uint8_t> src(size_t{w} * 4 * h);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> dst(src.size(), 0xEE);
  const ptrdiff_t pitch = -static_cast<ptrdiff_t>(w * 4);
  copy_rgb32(src.data(), w * 4, dst.data() + (h - 1) * w * 4, pitch, w, h);
  for (uint32_t r = 0; r < h; ++r)
    EXPECT_EQ(0, std::memcmp(dst.data() + (h - 1 - r) * w * 4, src.data() + r * w * 4, w * 4)) << r;
}

}  // namespace
}  // namespace vantora::mf

#include <unistd.h>

#include <filesystem>

#include "camera/com/system.h"
#include "camera/com/text.h"
#include "camera/mf/registration.h"
#include "platform/registry_store.h"

namespace vantora::mf {
namespace {

namespace fs = std::filesystem;

std::string reg_text(const platform::RegValue& v) {
  std::u16string u;
  for (size_t i = 0; i + 1 < v.data.size(); i += 2) u.push_back(static_cast<char16_t>(v.data[i] | v.data[i + 1] << 8));
  return com::utf16_to_utf8(u);
}

TEST(Registration, OnlyInprocServer32AndUnregisteringTwice) {
  const fs::path root = fs::temp_directory_path() / ("vantora-mf-reg-" + std::to_string(::getpid()));
  fs::remove_all(root);
  com::VirtualSystem vs;
  vs.set_registry_root(root.string());
  com::SystemGuard guard(vs);
  const std::string path = this_module_path();
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(register_server("/opt/vantora/bin/camera/Vantorä Virtual Camera.so"), com::S_OK);
  ASSERT_EQ(register_server(path), com::S_OK) << "again: the value replaced";
  platform::RegistryStore hklm(root / "HKEY_LOCAL_MACHINE");
  EXPECT_EQ(hklm.subkeys(VCAM_CLASS_KEY), (std::vector<std::string>{"inprocserver32"}));
  EXPECT_FALSE(hklm.get_value(VCAM_CLASS_KEY, "").has_value()) << "no friendly name on the class key";
  const std::string server = std::string(VCAM_CLASS_KEY) + "\\InprocServer32";
  auto file = hklm.get_value(server, "");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->type, platform::RegType::Sz);
  EXPECT_EQ(reg_text(*file), path + std::string(1, '\0'));
  auto model = hklm.get_value(server, "ThreadingModel");
  ASSERT_TRUE(model);
  EXPECT_EQ(reg_text(*model), std::string("Both") + '\0');
  EXPECT_EQ(unregister_server(), com::S_OK);
  EXPECT_FALSE(hklm.key_exists(VCAM_CLASS_KEY));
  EXPECT_EQ(unregister_server(), com::hr(0x80070002));
  if (::geteuid() != 0) {
    fs::create_directories(root / "HKEY_LOCAL_MACHINE");
    fs::permissions(root / "HKEY_LOCAL_MACHINE", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(register_server(path), com::hr(0x80070005)) << "a store this user may not write";
    fs::permissions(root / "HKEY_LOCAL_MACHINE", fs::perms::owner_all);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace vantora::mf
