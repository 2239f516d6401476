#pragma once
// A frame area of the tests' own name on virtual time, written by the
// program's own writer, and pixel helpers.
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/vcam/frame_area.h"
#include "camera/com/system.h"
#include "camera/common/frame_generator.h"

namespace vantora::camera::testing {

using Rgb = std::array<uint8_t, 3>;

// A virtual system installed for the test, whose named objects are the
// test's own, and the area the program would make under that name.
class AreaFixture {
 public:
  AreaFixture() : guard_(vs_) {
    static std::atomic<int> n{0};
    vs_.set_object_prefix("/vantora-camera-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    name_ = vs_.object_name(vcam::FRAME_AREA_NAME);
    platform::remove_shared_memory(name_);
  }
  ~AreaFixture() { platform::remove_shared_memory(name_); }

  com::VirtualSystem& system() { return vs_; }
  void make_area() {
    auto a = vcam::create_frame_area(name_, [this] { return vs_.tick_count_ms(); });
    if (a) area_.emplace(std::move(*a));
  }
  bool has_area() const { return area_.has_value(); }
  uint8_t* view() { return area_->view(); }
  // One frame of a single colour through the program's writer.
  bool write(uint32_t w, uint32_t h, Rgb c) {
    std::vector<uint8_t> rgba(size_t{w} * h * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = c[0];
      rgba[i + 1] = c[1];
      rgba[i + 2] = c[2];
      rgba[i + 3] = 255;
    }
    return area_->write_frame(rgba, w, h);
  }
  bool write_rgba(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) { return area_->write_frame(rgba, w, h); }
  // Paints the area's pixels straight, leaving the header alone.
  void poke_pixels(uint32_t w, uint32_t h, Rgb c) {
    uint8_t* p = view() + vcam::FRAME_HEADER_BYTES;
    for (size_t i = 0; i < size_t{w} * h; ++i) {
      p[i * 4] = c[2];
      p[i * 4 + 1] = c[1];
      p[i * 4 + 2] = c[0];
    }
  }
  template <class T>
  void poke(size_t offset, T v) {
    std::memcpy(view() + offset, &v, sizeof v);
  }
  uint64_t sequence() {
    uint64_t s;
    std::memcpy(&s, view() + vcam::OFFSET_SEQUENCE, 8);
    return s;
  }

 private:
  com::VirtualSystem vs_;
  com::SystemGuard guard_;
  std::string name_;
  std::optional<vcam::FrameArea> area_;
};

inline Rgb pixel(const RenderedFrame& f, uint32_t x, uint32_t y) {
  const uint8_t* p = f.data + size_t{y} * f.stride + size_t{x} * 4;
  return {p[2], p[1], p[0]};
}

inline constexpr Rgb CARD_BACKGROUND{14, 17, 22};

inline const ModuleResources* no_resources() {
  static const ModuleResources none{};
  return &none;
}

}  // namespace vantora::camera::testing
