#pragma once
// For the camera's tests: its log lines as they are written, and a fake
// system installed for one test.
#include <memory>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/log.h"
#include "app/shell/test_folder.h"
#include "app/vcam/platform_fake.h"

namespace vantora::vcam::testing {

// "<level> <text>" of every "vcam" line written while it lives.
class VcamLog {
 public:
  VcamLog() {
    set_diag_event_sink([this](const DiagLine& l) {
      if (l.tag != "vcam") return;
      std::lock_guard g(m_);
      lines_.push_back(l.level + " " + l.msg);
    });
  }
  ~VcamLog() { set_diag_event_sink(nullptr); }
  std::vector<std::string> lines() const {
    std::lock_guard g(m_);
    return lines_;
  }
  size_t count(const std::string& line) const {
    std::lock_guard g(m_);
    size_t n = 0;
    for (const auto& l : lines_) n += l == line;
    return n;
  }
  void clear() {
    std::lock_guard g(m_);
    lines_.clear();
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

// A fake system with the program in <folder>/bin, installed for the test.
struct FakeSystem {
  FakeSystem() : platform(std::make_shared<FakeVcamPlatform>(folder.path())) {
    platform->set_executable(folder.path() / "bin" / "vantora");
    set_vcam_platform(platform);
  }
  ~FakeSystem() { set_vcam_platform(nullptr); }
  std::filesystem::path install_ds_driver() {
    auto dll = folder.path() / "bin" / "camera" / DS_DRIVER_FILE;
    std::filesystem::create_directories(dll.parent_path());
    std::ofstream(dll) << "driver";
    return dll;
  }
  vantora::testing::TempFolder folder{"vcam"};
  std::shared_ptr<FakeVcamPlatform> platform;
};

}  // namespace vantora::vcam::testing
