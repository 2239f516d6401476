#pragma once
// A trash for tests: remembers what it was given, can be told to fail.
#include <mutex>
#include <optional>
#include <vector>

#include "platform/trash.h"

namespace vantora::platform {

class FakeTrash final : public Trash {
 public:
  std::expected<void, TrashError> move_to_trash(const std::filesystem::path& file) override {
    std::lock_guard<std::mutex> l(m_);
    if (fail_) return std::unexpected(*fail_);
    moved_.push_back(file);
    return {};
  }
  void fail_with(TrashError e) {
    std::lock_guard<std::mutex> l(m_);
    fail_ = std::move(e);
  }
  std::vector<std::filesystem::path> moved() const {
    std::lock_guard<std::mutex> l(m_);
    return moved_;
  }

 private:
  mutable std::mutex m_;
  std::optional<TrashError> fail_;
  std::vector<std::filesystem::path> moved_;
};

}  // namespace vantora::platform
