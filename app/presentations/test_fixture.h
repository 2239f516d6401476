#pragma once
// The presentations' tests: an application state over a scratch data folder
// (user-songs.db opens there on first use) and editor windows that record
// what was asked of them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "app/presentations/designer.h"
#include "app/presentations/editor.h"
#include "app/state/app_state.h"

namespace vantora::presentations::test {

namespace fs = std::filesystem;

class ScratchState : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> n{0};
    dir_ = fs::path(VANTORA_BINARY_DIR) / "test-scratch" /
           ("presentations-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    **state_.data_dir.lock() = dir_ / "data";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  state::AppState state_;
};

// Records every window step as a word: "front", "emit <event>", "create",
// "destroy", "close main".
class FakeEditorWindows final : public EditorWindows {
 public:
  bool exists = false;
  std::vector<std::string> steps;
  bool editor_exists() override { return exists; }
  void bring_editor_to_front() override { steps.push_back("front"); }
  void emit_to_editor(const std::string& event, const records::Json& payload) override {
    steps.push_back("emit " + event + (payload.is_null() ? "" : " " + payload.get<std::string>()));
  }
  Result<void> create_editor() override {
    steps.push_back("create");
    exists = true;
    return {};
  }
  void destroy_editor() override {
    steps.push_back("destroy");
    exists = false;
  }
  void close_main() override { steps.push_back("close main"); }
  std::vector<std::string> take() { return std::exchange(steps, {}); }
};

class FakeDesignerWindows final : public DesignerWindows {
 public:
  std::atomic<bool> present{false};
  std::atomic<int> creates{0}, hides{0}, destroys{0}, shows{0};
  // A destroyed window lingers this many checks before it is gone.
  std::atomic<int> linger{0};
  bool exists() override {
    if (!present && linger > 0) {
      --linger;
      return true;
    }
    return present;
  }
  void show() override { ++shows; }
  void focus() override {}
  void hide() override { ++hides; }
  void destroy() override {
    ++destroys;
    present = false;
  }
  Result<void> create() override {
    ++creates;
    present = true;
    return {};
  }
};

}  // namespace vantora::presentations::test
