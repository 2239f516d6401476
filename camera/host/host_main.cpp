// vantora-camera-host: a DirectShow client of the camera driver, for the
// two-process check. Finds the filter through the program's registration
// (--registry, the HKEY_CURRENT_USER folder of the registry stand-in) or
// takes --driver, connects its "Capture" pin at --size, runs it in real
// time for --samples pictures and writes every --every-th one to --dump as
// "sample-NNNN.bgr" (bottom-up B,G,R rows), printing one line per sample.
//
//   vantora-camera-host --registry /tmp/reg/HKEY_CURRENT_USER --size 1280x720 --samples 180 --every 15 --dump /tmp/s
//   ffmpeg -f rawvideo -pix_fmt bgr24 -s 1280x720 -i /tmp/s/sample-0030.bgr -vf vflip sample-0030.png
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "camera/com/system.h"
#include "camera/host/driver.h"
#include "camera/host/media_types.h"

using namespace vantora;
using namespace vantora::camera_host;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: vantora-camera-host (--registry HKCU_DIR | --driver FILE) [--area NAME] [--size WxH]\n"
               "                           [--frame-time 100NS] [--samples N] [--every K] [--dump DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string registry, driver_file, area, dump;
  LONG w = 1280, h = 720;
  long long frame_time = 333'333;
  int samples = 90, every = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    const char* v = argv[++i];
    if (a == "--registry") registry = v;
    else if (a == "--driver") driver_file = v;
    else if (a == "--area") area = v;
    else if (a == "--dump") dump = v;
    else if (a == "--size") {
      if (std::sscanf(v, "%dx%d", &w, &h) != 2) return usage();
    } else if (a == "--frame-time") frame_time = std::atoll(v);
    else if (a == "--samples") samples = std::atoi(v);
    else if (a == "--every") every = std::atoi(v);
    else return usage();
  }
  if (registry.empty() == driver_file.empty() || samples < 1) return usage();

  std::filesystem::path file = driver_file;
  if (!registry.empty()) {
    auto cam = registered_video_input(registry);
    if (!cam) {
      std::fprintf(stderr, "%s\n", cam.error().c_str());
      return 1;
    }
    std::printf("found \"%s\" %s in %s (ThreadingModel %s)\n", cam->friendly_name.c_str(),
                guid_to_text(cam->clsid).c_str(), cam->file.c_str(), cam->threading_model.c_str());
    file = cam->file;
  }
  RenamedSystem system(real_system(), area);
  SystemGuard guard(system);
  auto driver = Driver::load(file);
  if (!driver) {
    std::fprintf(stderr, "%s\n", driver.error().c_str());
    return 1;
  }
  if (!dump.empty()) std::filesystem::create_directories(dump);
  RecordingPin::Options options;
  options.limit = samples;
  options.keep_data = true;
  const int64_t began = real_system().performance_counter();
  options.on_sample = [&](const ReceivedSample& s, int index) {
    const double at = (real_system().performance_counter() - began) / 1e7;
    std::printf("sample %d at %.3f s (tick %llu): start %lld end %lld length %d%s\n", index, at,
                static_cast<unsigned long long>(real_system().tick_count_ms()),
                static_cast<long long>(s.start), static_cast<long long>(s.end), s.length,
                s.discontinuity ? " discontinuity" : "");
    if (!dump.empty() && every > 0 && index % every == 0) {
      char name[32];
      std::snprintf(name, sizeof name, "sample-%04d.bgr", index);
      std::ofstream(std::filesystem::path(dump) / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(s.data.data()), static_cast<std::streamsize>(s.data.size()));
    }
    std::fflush(stdout);
  };
  {
    MediaType mt = rgb24(w, h, frame_time);
    auto session = open_session(*driver, std::move(options), true, &mt.get());
    if (!session) {
      std::fprintf(stderr, "%s\n", session.error().c_str());
      return 1;
    }
    if (session->connected != S_OK) {
      std::fprintf(stderr, "the pin did not connect: %s\n", hresult_text(session->connected).c_str());
      return 1;
    }
    session->filter->Run(0);
    session->sink->wait_for_samples(static_cast<size_t>(samples), 24 * 3600 * 1000);
    session->filter->Stop();
    if (session->sink->end_of_streams() > 0) {
      std::fprintf(stderr, "the stream ended early\n");
      return 1;
    }
  }
  return 0;
}
