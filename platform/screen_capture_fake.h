#pragma once
// An in-memory screen-capture layer: the test sets the targets, whether
// capture is supported, a build error, and the steps each capturer plays.
// A step may move the test's clock first and may run a hook after it (to
// close a window while the capture waits); a capturer whose steps have run
// out ends its stream.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "app/base/clock.h"
#include "platform/screen_capture.h"

namespace vantora::platform {

struct FakeScreenStep {
  int64_t advance_ms = 0;  // the clock moves this much before the step
  FrameWait wait;
  std::function<void()> then;

  static FakeScreenStep frame(int32_t w, int32_t h, uint8_t value = 90, int64_t advance_ms = 33) {
    FrameWait f{FrameWait::Kind::Frame, {w, h, ScreenPixelFormat::Bgra, std::vector<uint8_t>(size_t(w) * h * 4, value)}};
    return {advance_ms, std::move(f), {}};
  }
};

class FakeScreenCapture final : public ScreenCaptureLayer, public std::enable_shared_from_this<FakeScreenCapture> {
 public:
  explicit FakeScreenCapture(std::shared_ptr<base::ManualClock> clock = nullptr) : clock_(std::move(clock)) {}

  void set_supported(bool on) {
    std::lock_guard l(m_);
    supported_ = on;
  }
  void set_targets(std::vector<CaptureTarget> targets) {
    std::lock_guard l(m_);
    targets_ = std::move(targets);
  }
  void set_build_error(std::optional<std::string> text) {
    std::lock_guard l(m_);
    build_error_ = std::move(text);
  }
  // The steps of the next capturer built (one call per capturer, in order).
  void script(std::deque<FakeScreenStep> steps) {
    std::lock_guard l(m_);
    scripts_.push_back(std::move(steps));
  }
  std::vector<ScreenCaptureOptions> builds() {
    std::lock_guard l(m_);
    return builds_;
  }
  int listings() {
    std::lock_guard l(m_);
    return listings_;
  }
  int stops() {
    std::lock_guard l(m_);
    return stops_;
  }

  bool supported() override {
    std::lock_guard l(m_);
    return supported_;
  }
  std::vector<CaptureTarget> list_targets() override {
    std::lock_guard l(m_);
    ++listings_;
    return targets_;
  }
  Result<std::unique_ptr<ScreenCapturer>> build(const ScreenCaptureOptions& options) override {
    std::lock_guard l(m_);
    builds_.push_back(options);
    if (build_error_) return std::unexpected(AppError::msg(*build_error_));
    std::deque<FakeScreenStep> steps;
    if (!scripts_.empty()) {
      steps = std::move(scripts_.front());
      scripts_.pop_front();
    }
    return std::unique_ptr<ScreenCapturer>(std::make_unique<Capturer>(shared_from_this(), std::move(steps)));
  }

 private:
  class Capturer final : public ScreenCapturer {
   public:
    Capturer(std::shared_ptr<FakeScreenCapture> layer, std::deque<FakeScreenStep> steps)
        : layer_(std::move(layer)), steps_(std::move(steps)) {}
    Result<void> start() override { return {}; }
    FrameWait next_frame() override {
      if (steps_.empty()) return {FrameWait::Kind::Ended, {}};
      FakeScreenStep step = std::move(steps_.front());
      steps_.pop_front();
      if (step.advance_ms && layer_->clock_) layer_->clock_->advance_ms(step.advance_ms);
      if (step.then) step.then();
      return std::move(step.wait);
    }
    void stop() override {
      std::lock_guard l(layer_->m_);
      ++layer_->stops_;
    }

   private:
    std::shared_ptr<FakeScreenCapture> layer_;
    std::deque<FakeScreenStep> steps_;
  };

  std::shared_ptr<base::ManualClock> clock_;
  std::mutex m_;
  bool supported_ = true;
  std::vector<CaptureTarget> targets_;
  std::optional<std::string> build_error_;
  std::deque<std::deque<FakeScreenStep>> scripts_;
  std::vector<ScreenCaptureOptions> builds_;
  int listings_ = 0;
  int stops_ = 0;
};

}  // namespace vantora::platform
