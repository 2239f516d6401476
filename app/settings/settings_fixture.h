#pragma once
// A settings folder of its own per test, with a manual clock, the in-memory
// keychain and file operations whose renames can be made to fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/settings/store.h"
#include "app/shell/log.h"
#include "platform/keychain_fake.h"

namespace vantora::settings::testing {

namespace fs = std::filesystem;

class ScriptedFileOps final : public FileOps {
 public:
  // Renames fail while this answers an error for (from, to).
  std::function<std::error_code(const fs::path&, const fs::path&)> fail_rename;
  std::vector<int> sleeps;
  int renames = 0;

  std::error_code rename(const fs::path& from, const fs::path& to) override {
    ++renames;
    if (fail_rename)
      if (auto ec = fail_rename(from, to)) return ec;
    return FileOps::rename(from, to);
  }
  void sleep_ms(int ms) override { sleeps.push_back(ms); }
};

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void spit(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class SettingsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    dir_ = fs::temp_directory_path() /
           ("vantora-settings-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = settings_path_in(dir_);
    deps_.files = &files_;
    deps_.clock = &clock_;
    deps_.keychain = keychain_;
    // Nothing here may reach the developer's own keyring.
    platform::install_process_keychain(keychain_);
    detail::reset_provider_key_notice_for_tests();
    mark_logs();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Moves the folder to memory (/dev/shm) when there is one. For the tests
  // that write thousands of times: they check locking and the atomic rename,
  // and a disk flush per write would make them take a minute.
  void use_memory_folder() {
    fs::path shm = "/dev/shm";
    std::error_code ec;
    if (!fs::is_directory(shm, ec)) return;
    fs::path moved = shm / dir_.filename();
    fs::create_directories(moved, ec);
    if (ec) return;
    fs::remove_all(dir_);
    dir_ = moved;
    path_ = settings_path_in(dir_);
  }

  // Settings log lines written since the last mark_logs().
  void mark_logs() {
    static std::atomic<int> marks{0};
    marker_ = "mark-" + std::to_string(++marks);
    write_diag_log("test-marker", marker_, "info");
  }
  std::vector<std::string> settings_logs() const {
    std::vector<std::string> out;
    bool after = false;
    for (const auto& l : recent_diag_lines()) {
      if (l.tag == "test-marker" && l.msg == marker_) {
        after = true;
        out.clear();
      }
      else if (after && l.tag == "settings") out.push_back(l.msg);
    }
    return out;
  }

  Json file_json() const {
    auto v = records::parse_json(slurp(path_));
    EXPECT_TRUE(v) << slurp(path_);
    return v ? *v : Json();
  }

  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  fs::path path_;
  ScriptedFileOps files_;
  base::ManualClock clock_{0, 1'765'000'000'123};
  std::shared_ptr<platform::FakeKeychain> keychain_ = std::make_shared<platform::FakeKeychain>();
  StoreDeps deps_;
  std::string marker_;
};

}  // namespace vantora::settings::testing
