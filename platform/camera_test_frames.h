/*
 * Runs ffmpeg for a synthetic frame and caches the bytes by width, height and encoding for the
 * life of the process.
 */
#pragma once
// For tests and benchmarks only: camera frames made by ffmpeg's testsrc2
// (one frame, as YUYV rawvideo or as an MJPEG picture), kept once made.
#include <linux/videodev2.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "app/shell/test_process.h"

namespace vantora::testing {

// The lock is held while ffmpeg runs, so two threads asking for the same frame start it once.
// Callers get a copy they may change.
inline std::vector<uint8_t> ffmpeg_camera_frame(uint32_t width, uint32_t height, bool mjpeg) {
  static std::mutex m;
  static std::map<std::tuple<uint32_t, uint32_t, bool>, std::vector<uint8_t>> made;
  std::lock_guard l(m);
  auto key = std::make_tuple(width, height, mjpeg);
  if (auto it = made.find(key); it != made.end()) return it->second;
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-f", "lavfi",
                                   "-i", "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=1",
                                   "-frames:v", "1"};
  if (mjpeg) {
    for (const char* a : {"-pix_fmt", "yuvj420p", "-c:v", "mjpeg", "-f", "mjpeg", "-"}) argv.push_back(a);
  } else {
    for (const char* a : {"-pix_fmt", "yuyv422", "-f", "rawvideo", "-"}) argv.push_back(a);
  }
  auto r = run_process(argv);
  std::vector<uint8_t> bytes;
  // A failed run leaves the bytes empty, and that is cached too: later calls return empty without
  // trying again.
  if (r.exit_code == 0) bytes.assign(r.out.begin(), r.out.end());
  made[key] = bytes;
  return bytes;
}

inline uint32_t camera_frame_fourcc(bool mjpeg) { return mjpeg ? V4L2_PIX_FMT_MJPEG : V4L2_PIX_FMT_YUYV; }

}  // namespace vantora::testing
