/*
 * Checks what a capture callback receives from a clip microphone, using a small WAV written to a
 * temporary folder. write_clip makes the file, heard plays it and collects the first buffers under
 * a mutex, and the test compares those after the clip's end with what each mode should give.
 */
#include "tools/vantora_invoke/clip_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

namespace vantora::tools {
namespace {

namespace fs = std::filesystem;

// A mono 16-bit WAV of `samples` samples, none of them silent.
fs::path write_clip(const fs::path& path, uint32_t rate, size_t samples) {
  std::ofstream w(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { w.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { w.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<uint32_t>(samples * 2);
  w.write("RIFF", 4);
  // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the format chunk and
  // 8 for the data header make 36. For 800 samples that is 36 + 1600 = 1636.
  u32(36 + bytes);
  w.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  w.write("data", 4);
  u32(bytes);
  for (size_t i = 0; i < samples; ++i) {
    // Values run from 1 to 1000 and do not repeat within 800 samples, so a buffer from the wrong
    // place cannot match.
    const auto s = static_cast<int16_t>(1 + i % 1000);
    w.write(reinterpret_cast<const char*>(&s), 2);
  }
  return path;
}

// The clip's first buffers as the capture path gets them.
std::vector<std::vector<int16_t>> heard(const fs::path& wav, bool loop, size_t buffers) {
  std::string error;
  auto host = clip_audio_host(wav, 64, error, nullptr, loop);
  EXPECT_TRUE(host) << error;
  if (!host) return {};
  auto device = host->default_input_device();
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<int16_t>> got;
  auto stream = device->build_input_stream(*device->default_input_config(), [&](const platform::InputBuffer& b) {
    auto s = b.as<int16_t>();
    std::lock_guard l(m);
    // The stream keeps calling until it is destroyed; buffers beyond the number asked for are
    // dropped.
    if (got.size() < buffers) got.emplace_back(s.begin(), s.end());
    cv.notify_all();
  }, [](const std::string&) {});
  EXPECT_TRUE(stream);
  if (!stream) return {};
  EXPECT_TRUE((*stream)->play());
  std::unique_lock l(m);
  EXPECT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return got.size() >= buffers; }))
      << "only " << got.size() << " buffers came";
  auto out = got;
  // Destroying the stream joins its thread, which may be waiting for this mutex in the callback;
  // holding the lock here would deadlock.
  l.unlock();
  stream->reset();
  return out;
}

// A clip of five 10 ms buffers: after its end, silence as a quiet room, or,
// looped, the clip again from its first sample, pass after pass.
TEST(ClipMicrophone, AfterItsEndIsSilentOrStartsAgainWhenLooped) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("clip-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // At 16000 Hz a 10 ms buffer holds 160 samples, so 800 samples fill exactly five.
  const fs::path wav = write_clip(dir / "clip.wav", 16000, 800);
  for (bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "looped" : "once");
    auto got = heard(wav, loop, 15);
    ASSERT_EQ(got.size(), 15u);
    for (size_t i = 5; i < got.size(); ++i) {
      if (loop) {
        // Buffers 5 to 14 cover two further passes: buffer 7 must equal buffer 2, and buffer 14
        // buffer 4.
        EXPECT_EQ(got[i], got[i % 5]) << "buffer " << i;
      } else {
        EXPECT_EQ(got[i], std::vector<int16_t>(160, 0)) << "buffer " << i;
      }
    }
    EXPECT_EQ(got[0].front(), 1);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vantora::tools
