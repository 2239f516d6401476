// The program's frame writer in one process, the Media Foundation driver in
// another: ffmpeg makes colour bars, vantora-camera-feed (app/vcam's writer)
// writes them into the frame area; this process registers the driver file
// (DllRegisterServer) in the registry stand-in, finds it where the program
// looks, plays the frame server in real time (class object, activator,
// source, allocator, start, RequestSample after RequestSample), has ffmpeg
// turn NV12 samples into PNG pictures, checks them, and sees the placeholder
// come back 2 s after the writer's last frame.
#include <gtest/gtest.h>

#include <cairo.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/shell/test_process.h"
#include "app/vcam/frame_area.h"
#include "app/vcam/registration.h"
#include "camera/com/mf_presentation.h"
#include "camera/com/system.h"
#include "camera/com/text.h"
#include "camera/host/driver.h"
#include "camera/host/frame_server.h"
#include "platform/registry_store.h"
#include "platform/shared_memory.h"

namespace vantora::camera_host {
namespace {

namespace fs = std::filesystem;
using testing::run_process;

// The same size is spelled out as 1280x720 in the ffmpeg and feed arguments; change them together.
constexpr int W = 1280, H = 720;
constexpr CLSID CLSID_VCam = make_guid(0xFA989F98, 0xCBFC, 0x4380, 0xA3, 0xF0, 0xD8, 0xA4, 0x9A, 0x42, 0x67, 0x84);
constexpr MediaEventType MENewStream = 205;

struct Rgb {
  int r, g, b;
};
// The upper bars of smptebars from left to right, at 75% intensity: 0.75 * 255 is about 191.
constexpr Rgb BARS[7] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                         {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
// The default tolerance allows for the loss in going from RGB to NV12 and back, with rounding and
// shared chroma.
bool near(int a, int b, int tolerance = 24) { return std::abs(a - b) <= tolerance; }

// The real system with the frame area under the test's name and the
// registry stand-in in the test's folder.
class E2eSystem final : public SystemServices {
 public:
  E2eSystem(std::string area, fs::path registry) : area_(std::move(area)), registry_(std::move(registry)) {}
  int64_t performance_counter() override { return real_system().performance_counter(); }
  int64_t performance_frequency() override { return real_system().performance_frequency(); }
  uint64_t tick_count_ms() override { return real_system().tick_count_ms(); }
  void sleep_ms(uint32_t ms) override { real_system().sleep_ms(ms); }
  std::unique_ptr<WaitableTimer> create_timer(bool high) override { return real_system().create_timer(high); }
  // Whatever name is asked for, the answer is the test's area, the same one the feed gets through
  // --area; that is how both processes meet.
  std::string object_name(std::string_view) override { return area_; }
  // Each hive is a subfolder, so what the driver registers can be read back below from
  // registry/HKEY_LOCAL_MACHINE.
  std::string registry_hive(std::string_view hive) override { return (registry_ / std::string(hive)).string(); }

 private:
  std::string area_;
  fs::path registry_;
};

// The bars' luma at row 100 of an NV12 sample.
bool shows_bars(const std::vector<uint8_t>& s) {
  // NV12 holds one luma byte per pixel plus half as much chroma: 1280 * 720 * 3 / 2 = 1382400
  // bytes.
  if (s.size() < size_t{W} * H * 3 / 2) return false;
  for (int i = 0; i < 7; ++i) {
    // The centre of bar i, well away from the blurred edges: x is 91 for the first bar and 1188
    // for the last.
    const int x = (2 * i + 1) * W / 14;
    const Rgb c = BARS[i];
    // Integer BT.601 luma in limited range. The white bar gives (220 * 191 + 128) >> 8 = 164, plus
    // 16 is 180; the blue one gives 19 + 16 = 35.
    const int y = ((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16;
    if (!near(s[size_t(100) * W + x], y, 12)) return false;
  }
  return true;
}

// Pipes the raw sample through ffmpeg and reads back the seven bar centres. Raw video has no
// header, so format and size must be given. Returns nothing if ffmpeg fails or the picture cannot
// be read at the expected width.
std::optional<std::vector<Rgb>> png_row_100(const std::vector<uint8_t>& sample, const fs::path& png) {
  auto made = run_process({"ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "nv12", "-s",
                           "1280x720", "-i", "-", png.string()},
                          std::string(sample.begin(), sample.end()));
  if (made.exit_code != 0) return std::nullopt;
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  std::optional<std::vector<Rgb>> row;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_width(s) == W) {
    row.emplace();
    const uint8_t* d = cairo_image_surface_get_data(s) + size_t(100) * cairo_image_surface_get_stride(s);
    for (int i = 0; i < 7; ++i) {
      const uint8_t* p = d + size_t((2 * i + 1) * W / 14) * 4;
      // Cairo keeps a pixel as a native 32-bit word, so on a little-endian machine the bytes are
      // blue, green, red.
      row->push_back({p[2], p[1], p[0]});
    }
  }
  // Cairo returns a surface object even on failure, so it is destroyed on both paths.
  cairo_surface_destroy(s);
  return row;
}

// Takes one event without waiting. 0 means that the queue is empty or the call failed, which lets
// callers drain the queue in a loop.
MediaEventType next(IMFMediaEventGenerator* g, ComPtr<IUnknown>* value = nullptr) {
  ComPtr<IMFMediaEvent> e;
  if (FAILED(g->GetEvent(MF_EVENT_FLAG_NO_WAIT, e.put()))) return 0;
  MediaEventType t = 0;
  e->GetType(&t);
  PROPVARIANT v;
  PropVariantInit(&v);
  e->GetValue(&v);
  // The object must be taken over before PropVariantClear drops the variant's reference to it.
  if (value) *value = v.vt == VT_UNKNOWN ? ComPtr<IUnknown>(v.punkVal) : nullptr;
  PropVariantClear(&v);
  return t;
}

std::vector<uint8_t> bytes_of(IMFSample* s) {
  ComPtr<IMFMediaBuffer> b;
  if (FAILED(s->GetBufferByIndex(0, b.put()))) return {};
  BYTE* p = nullptr;
  DWORD n = 0;
  b->Lock(&p, &n, nullptr);
  // The pointer is valid only while the buffer is locked, so the bytes are copied out before
  // Unlock.
  std::vector<uint8_t> out(p, p + n);
  b->Unlock();
  return out;
}

TEST(MfCameraTwoProcesses, Nv12BarsFromTheWriterThenThePlaceholderTwoSecondsAfterItStops) {
  const fs::path dir = fs::temp_directory_path() / ("vantora-mf-camera-e2e-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The process id keeps runs at the same time apart, both in this shared memory name and in the
  // folder.
  const std::string area = "/vantora-mf-camera-e2e-" + std::to_string(::getpid());
  const std::vector<std::string> feed = {VANTORA_CAMERA_FEED, "--program", std::string(VANTORA_PROGRAM_DIR) + "/vantora",
                                         "--registry", (dir / "registry").string(), "--size", "1280x720",
                                         "--area", area, "--fps", "15"};
  auto bars = run_process({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "smptebars=size=1280x720",
                           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
  ASSERT_EQ(bars.exit_code, 0) << bars.out;
  ASSERT_EQ(bars.out.size(), size_t{W} * H * 4);

  E2eSystem system(area, dir / "registry");
  // In place before the driver's registration runs, so that its registry writes land in the test's
  // folder.
  SystemGuard guard(system);
  // The installer's step: the driver registers itself machine-wide.
  {
    void* h = ::dlopen(VANTORA_MF_DRIVER, RTLD_NOW);
    ASSERT_NE(h, nullptr) << ::dlerror();
    auto reg = reinterpret_cast<HRESULT (*)()>(::dlsym(h, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);
    ::dlclose(h);
  }
  // Found where the program and the frame server look.
  platform::RegistryStore hklm(dir / "registry" / "HKEY_LOCAL_MACHINE");
  auto server = hklm.get_value(vcam::MF_SOURCE_SERVER_KEY, "");
  ASSERT_TRUE(server);
  // The registry value is UTF-16 in raw bytes, so there are half as many characters as bytes. The
  // path ends at the first NUL; without one, the whole value is used.
  std::u16string wide(server->data.size() / 2, u'\0');
  std::memcpy(wide.data(), server->data.data(), wide.size() * 2);
  const std::string file = utf16_to_utf8(wide.substr(0, wide.find(u'\0')));
  EXPECT_EQ(file, fs::canonical(VANTORA_MF_DRIVER).string());
  auto driver = Driver::load(file);
  ASSERT_TRUE(driver) << driver.error();

  ComPtr<IClassFactory> factory;
  ASSERT_EQ(driver->get_class_object(CLSID_VCam, IID_IClassFactory, factory.put_void()), S_OK);
  ComPtr<IMFActivate> activator;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IMFActivate, activator.put_void()), S_OK);
  ComPtr<IMFMediaSourceEx> source;
  ASSERT_EQ(activator->ActivateObject(IID_IMFMediaSourceEx, source.put_void()), S_OK);
  ComPtr<IMFSampleAllocatorControl> control;
  ASSERT_EQ(source->QueryInterface(IID_IMFSampleAllocatorControl, control.put_void()), S_OK);
  // adopt takes over the reference that new created; adding another would keep the allocator alive
  // for good.
  auto allocator = ComPtr<HostSampleAllocator>::adopt(new HostSampleAllocator);
  ASSERT_EQ(control->SetDefaultAllocator(0, static_cast<IMFVideoSampleAllocatorEx*>(allocator.get())), S_OK);
  ComPtr<IMFPresentationDescriptor> pd;
  ASSERT_EQ(source->CreatePresentationDescriptor(pd.put()), S_OK);
  // The stream is selected and the allocator set before Start, as Start acts on the descriptor's
  // selection.
  pd->SelectStream(0);
  PROPVARIANT pos;
  // An empty start position means starting from the current one, the usual choice for a live
  // source.
  PropVariantInit(&pos);
  ASSERT_EQ(source->Start(pd.get(), nullptr, &pos), S_OK);
  ComPtr<IUnknown> v;
  // The event's value is the stream object itself; samples are requested from it below.
  ASSERT_EQ(next(source.get(), &v), MENewStream);
  ComPtr<IMFMediaStream2> stream;
  ASSERT_EQ(v->QueryInterface(IID_IMFMediaStream2, stream.put_void()), S_OK);

  // Asks for one sample and reads events until it turns up, passing over others such as stream
  // state changes. As next() does not wait, the sample must be queued by the time RequestSample
  // returns; otherwise the result is empty.
  auto request = [&]() -> std::vector<uint8_t> {
    if (FAILED(stream->RequestSample(nullptr))) return {};
    for (MediaEventType t; (t = next(stream.get(), &v)) != 0;) {
      ComPtr<IMFSample> s;
      if (t == MEMediaSample && v && SUCCEEDED(v->QueryInterface(IID_IMFSample, s.put_void()))) return bytes_of(s.get());
    }
    return {};
  };
  // Nothing written yet: the placeholder, the reference for later.
  const std::vector<uint8_t> placeholder = request();
  ASSERT_EQ(placeholder.size(), size_t{W} * H * 3 / 2);

  std::string frames;
  // 30 frames at the feed's 15 a second make about two seconds of bars.
  for (int i = 0; i < 30; ++i) frames += bars.out;
  std::string feed_out;
  // The thread fills feed_out, so it may be read only after the join.
  std::thread writer([&] { feed_out = run_process(feed, frames).out; });
  struct Seen {
    uint64_t tick;
    bool bars, placeholder;
  };
  std::vector<Seen> seen;
  std::vector<uint8_t> bars_sample;
  const uint64_t until = real_system().tick_count_ms() + 60'000;
  bool any_bars = false;
  while (real_system().tick_count_ms() < until) {
    std::vector<uint8_t> s = request();
    ASSERT_FALSE(s.empty());
    // The tick is taken once the sample has arrived. The placeholder is matched byte for byte, the
    // bars by luma within a tolerance.
    Seen x{real_system().tick_count_ms(), shows_bars(s), s == placeholder};
    if (x.bars && bars_sample.empty()) bars_sample = s;
    any_bars = any_bars || x.bars;
    seen.push_back(x);
    // Placeholders seen before the first bars do not count: the feed needs time to start.
    if (any_bars && x.placeholder) break;
  }
  writer.join();
  EXPECT_EQ(source->Stop(), S_OK);
  EXPECT_EQ(source->Shutdown(), S_OK);
  // The driver agrees to unload once its objects are gone, so these references are dropped before
  // it is asked.
  stream.reset();
  control.reset();
  source.reset();
  activator.reset();
  factory.reset();
  EXPECT_EQ(driver->can_unload_now(), S_OK);

  // The time of the writer's last frame, still readable after its process has ended because the
  // area stays until it is removed by name.
  uint64_t last = 0;
  {
    auto view = platform::open_shared_memory(area, vcam::FRAME_AREA_SIZE, false);
    ASSERT_TRUE(view);
    std::memcpy(&last, view->data() + vcam::OFFSET_WRITTEN_AT, 8);
  }
  ASSERT_FALSE(bars_sample.empty()) << "no sample showed the bars\n" << feed_out;
  ASSERT_TRUE(seen.back().placeholder) << "the placeholder did not come back";
  // Both times are system ticks in milliseconds. If the last frame came at 10000, the placeholder
  // must arrive after 12000 and by 13500.
  EXPECT_GT(seen.back().tick, last + 2000);
  EXPECT_LE(seen.back().tick, last + 2000 + 1500) << "on a loaded machine a picture may come late";
  // About 30 samples a second while it ran.
  const double seconds = double(seen.back().tick - seen.front().tick) / 1000.0;
  // The limit leaves room for a slow machine: 120 samples in 4 s is 30 a second and passes, 80 is
  // exactly 20 and fails.
  EXPECT_GT(double(seen.size()) / seconds, 20.0);
  std::printf("%zu samples in %.2f s (%.1f a second); placeholder back %llu ms after the last frame\n", seen.size(),
              seconds, double(seen.size()) / seconds, static_cast<unsigned long long>(seen.back().tick - last));

  // ffmpeg reads the NV12 samples as the bars.
  auto row = png_row_100(bars_sample, dir / "bars.png");
  ASSERT_TRUE(row);
  for (int i = 0; i < 7; ++i) {
    EXPECT_TRUE(near((*row)[i].r, BARS[i].r) && near((*row)[i].g, BARS[i].g) && near((*row)[i].b, BARS[i].b))
        << "bar " << i << ": " << (*row)[i].r << "," << (*row)[i].g << "," << (*row)[i].b;
  }
  ASSERT_TRUE(png_row_100(placeholder, dir / "placeholder.png"));
  platform::remove_shared_memory(area);
  // Setting the variable to any value keeps the folder with both pictures for a look.
  if (!std::getenv("VANTORA_KEEP_CAMERA_PNG")) fs::remove_all(dir);
}

}  // namespace
}  // namespace vantora::camera_host
