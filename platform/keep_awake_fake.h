#pragma once
// A keep-awake backend for tests: records every block taken and released and
// can be told to fail.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/keep_awake.h"

namespace vantora::platform {

class RecordingKeepAwake final : public KeepAwakeBackend, public std::enable_shared_from_this<RecordingKeepAwake> {
 public:
  std::expected<std::unique_ptr<SleepInhibit>, InhibitError> inhibit(std::string_view who,
                                                                     std::string_view why) override {
    std::lock_guard<std::mutex> l(m_);
    if (fail_) {
      events_.push_back(fail_->stage == InhibitStage::Connect ? "connect failed" : "request refused");
      return std::unexpected(*fail_);
    }
    events_.push_back("inhibit " + std::string(who) + ": " + std::string(why));
    ++held_;
    return std::make_unique<Held>(shared_from_this());
  }

  // Later calls fail at `stage` until clear_failure().
  void fail_with(InhibitStage stage) {
    std::lock_guard<std::mutex> l(m_);
    fail_ = InhibitError{stage, "test failure"};
  }
  void clear_failure() {
    std::lock_guard<std::mutex> l(m_);
    fail_.reset();
  }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> l(m_);
    return events_;
  }
  int held() const {
    std::lock_guard<std::mutex> l(m_);
    return held_;
  }

 private:
  struct Held final : SleepInhibit {
    explicit Held(std::shared_ptr<RecordingKeepAwake> owner) : owner(std::move(owner)) {}
    ~Held() override {
      std::lock_guard<std::mutex> l(owner->m_);
      owner->events_.push_back("release");
      --owner->held_;
    }
    std::shared_ptr<RecordingKeepAwake> owner;
  };

  mutable std::mutex m_;
  std::optional<InhibitError> fail_;
  std::vector<std::string> events_;
  int held_ = 0;
};

}  // namespace vantora::platform
