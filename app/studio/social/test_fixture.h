#pragma once
// What the studio export tests share: an app data folder with a church
// profile in its settings.json, a cloud service on loopback that the state's
// client reaches through the folder's .env, and a collector of the trace
// channel.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/records/json.h"
#include "app/shell/test_folder.h"
#include "app/shell/trace.h"
#include "app/state/app_state.h"
#include "tests/fake_cloud/fake_cloud.h"

namespace vantora::studio::testing {

inline void write_bytes(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class StudioTest : public ::testing::Test {
 protected:
  StudioTest() {
    **state_.data_dir.lock() = data_;
    write_bytes(data_ / ".env", "VANTORA_API_URL=" + cloud_.base_url() + "\n");
    previous_ = set_trace_collector([this](TraceLevel level, std::string_view text) {
      std::lock_guard<std::mutex> l(m_);
      traces_.push_back((level == TraceLevel::Warn ? "warn: " : "other: ") + std::string(text));
    });
  }
  ~StudioTest() override { set_trace_collector(previous_); }

  void set_profile(const records::Json& profile) {
    write_bytes(data_ / "settings.json", records::write_json(records::Json{{"church_profile", profile}}));
  }
  std::vector<std::string> traces() {
    std::lock_guard<std::mutex> l(m_);
    return traces_;
  }

  vantora::testing::TempFolder folder_{"studio"};
  std::filesystem::path data_ = folder_ / "data";
  state::AppState state_;
  vantora::testing::FakeCloud cloud_;

 private:
  std::mutex m_;
  std::vector<std::string> traces_;
  TraceCollector previous_;
};

}  // namespace vantora::studio::testing
