// vantora-camera-feed: the program's frame writer fed from standard input,
// for the two-process check. Reads raw R,G,B,A frames of the given size
// (for example from ffmpeg), sets the camera up as the program does (the
// filter's registration under --registry, the driver file in the "camera"
// folder beside --program), starts the writer and hands it every frame.
//
//   ffmpeg -re -f lavfi -i smptebars=size=1280x720:rate=30 -t 3 -f rawvideo -pix_fmt rgba - |
//     vantora-camera-feed --program build/app/main/vantora --registry /tmp/reg --size 1280x720
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/vcam/control.h"
#include "app/vcam/platform.h"
#include "app/vcam/setup.h"

using namespace vantora;

namespace {

// The Linux platform, with the program's file and the area's name given.
class FeedPlatform final : public vcam::VcamPlatform {
 public:
  FeedPlatform(std::shared_ptr<vcam::VcamPlatform> inner, std::filesystem::path program, std::string area)
      : inner_(std::move(inner)), program_(std::move(program)), area_(std::move(area)) {}
  std::optional<std::string> build_number_text() override { return inner_->build_number_text(); }
  platform::RegistryStore& registry(vcam::Hive hive) override { return inner_->registry(hive); }
  std::optional<std::filesystem::path> executable_path() override { return program_; }
  std::expected<std::vector<std::string>, std::string> capture_device_names() override {
    return inner_->capture_device_names();
  }
  std::expected<void, std::string> start_system_camera() override { return inner_->start_system_camera(); }
  std::expected<void, std::string> remove_system_camera() override { return inner_->remove_system_camera(); }
  std::string frame_area_name() override { return area_.empty() ? inner_->frame_area_name() : area_; }
  uint64_t tick_ms() override { return inner_->tick_ms(); }

 private:
  std::shared_ptr<vcam::VcamPlatform> inner_;
  std::filesystem::path program_;
  std::string area_;
};

int usage() {
  std::fprintf(stderr,
               "usage: vantora-camera-feed --program FILE --registry DIR --size WxH [--area NAME] [--fps N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program, registry, area;
  unsigned w = 0, h = 0, fps = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    if (a == "--program") program = argv[++i];
    else if (a == "--registry") registry = argv[++i];
    else if (a == "--area") area = argv[++i];
    else if (a == "--fps") fps = static_cast<unsigned>(std::atoi(argv[++i]));
    else if (a == "--size") {
      if (std::sscanf(argv[++i], "%ux%u", &w, &h) != 2) return usage();
    } else return usage();
  }
  if (program.empty() || registry.empty() || w == 0 || h == 0 || w > 3840 || h > 2160) return usage();

  vcam::set_vcam_platform(
      std::make_shared<FeedPlatform>(vcam::linux_vcam_platform(registry), program, area));
  // As the program does at start: the camera set up for the user first, so
  // clients find it before the first picture.
  if (auto set_up = vcam::set_up_virtual_camera(); !set_up) {
    std::fprintf(stderr, "the camera could not be set up: %s\n", set_up.error().c_str());
    return 1;
  }
  if (auto refused = vcam::vcam_start()) {
    std::fprintf(stderr, "the camera did not start: %s\n", vcam::vcam_status().message.value_or("?").c_str());
    (void)refused;
    return 1;
  }
  std::printf("the camera is set up\n");
  std::fflush(stdout);
  const size_t bytes = size_t{w} * h * 4;
  uint64_t frames = 0;
  // With --fps, frames are handed over at that pace (input read ahead of it
  // waits), as a running program would.
  struct timespec due{};
  ::clock_gettime(CLOCK_MONOTONIC, &due);
  for (;;) {
    auto frame = std::make_shared<std::vector<uint8_t>>(bytes);
    size_t got = 0;
    while (got < bytes) {
      ssize_t n = ::read(0, frame->data() + got, bytes - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got < bytes) break;
    if (fps > 0) {
      due.tv_nsec += 1'000'000'000L / fps;
      if (due.tv_nsec >= 1'000'000'000L) {
        due.tv_nsec -= 1'000'000'000L;
        ++due.tv_sec;
      }
      while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
      }
    }
    vcam::vcam_push_frame(frame, w, h);
    ++frames;
  }
  const uint64_t handed_at = vcam::boot_tick_ms();
  vcam::vcam_stop();
  std::printf("%llu frames handed over, the last at tick %llu; the writer stopped at tick %llu\n",
              static_cast<unsigned long long>(frames), static_cast<unsigned long long>(handed_at),
              static_cast<unsigned long long>(vcam::boot_tick_ms()));
  return 0;
}
