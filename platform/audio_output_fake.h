/*
 * Plays the part of the audio layer without any sound hardware. The host hands out devices, each
 * with a copy of its script; a device builds a stream and registers it with the host by plain
 * pointer, and the stream takes itself off again when destroyed. The test finds the playing stream
 * through the host and drives its callbacks on the test's own thread. Host and stream each have a
 * mutex, and where both are held the host's is taken first. Devices and streams share ownership of
 * the host, so it outlives them.
 */
#pragma once
// An audio output host for tests: devices are plugged in and pulled out by
// the test, each step can be made to fail, building a stream can be held
// back, and the test asks a playing stream for buffers (as the layer's thread
// would) or fails it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_output.h"
#include "platform/fake_device_list.h"

namespace vantora::platform {

// A set build_error or play_error makes that step fail with its text, while an unset name or
// default_config makes the matching query fail.
struct FakeOutputScript {
  std::optional<std::string> name;  // none: the name cannot be read
  std::optional<StreamConfig> default_config = StreamConfig{2, 48000, SampleFormat::F32};
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
};

class FakeOutputHost;

class FakeOutputStream final : public OutputStream {
 public:
  FakeOutputStream(std::shared_ptr<FakeOutputHost> host, std::string device, StreamConfig config,
                   OutputDataCallback d, OutputErrorCallback e, std::optional<std::string> play_error)
      : host_(std::move(host)),
        device_(std::move(device)),
        config_(config),
        on_data_(std::move(d)),
        on_error_(std::move(e)),
        play_error_(std::move(play_error)) {}
  ~FakeOutputStream() override;
  std::expected<void, std::string> play() override;

  const std::string& device() const { return device_; }
  const StreamConfig& config() const { return config_; }
  // Asks the data callback for `frames` frames in the stream's format; T
  // must match it. Nothing while not playing.
  template <class T>
  std::vector<T> pull(size_t frames) {
    std::vector<T> out(frames * config_.channels);
    std::lock_guard l(m_);
    if (!playing_) return {};
    // The callback runs with m_ held, so a destructor on another thread waits for it to return. It
    // must not call back into this stream, since the mutex is not recursive. A request for 480
    // stereo frames hands over 960 samples.
    on_data_(OutputBuffer{config_.format, out.data(), out.size()});
    return out;
  }
  void fail(const std::string& text) {
    std::lock_guard l(m_);
    if (!playing_) return;
    // Cleared before the callback, so a second fail() does nothing unless play() has been called
    // again.
    playing_ = false;
    on_error_(text);
  }
  bool playing() const {
    std::lock_guard l(m_);
    return playing_;
  }

 private:
  std::shared_ptr<FakeOutputHost> host_;
  std::string device_;
  StreamConfig config_;
  OutputDataCallback on_data_;
  OutputErrorCallback on_error_;
  std::optional<std::string> play_error_;
  mutable std::mutex m_;
  bool playing_ = false;
};

class FakeOutputDevice final : public OutputDevice {
 public:
  FakeOutputDevice(std::shared_ptr<FakeOutputHost> host, FakeOutputScript script)
      : host_(std::move(host)), script_(std::move(script)) {}
  std::expected<std::string, std::string> name() const override { return scripted(script_.name, "the device has no name"); }
  std::expected<StreamConfig, std::string> default_output_config() const override {
    return scripted(script_.default_config, "no default output configuration");
  }
  std::expected<std::unique_ptr<OutputStream>, std::string> build_output_stream(const StreamConfig& config,
                                                                                OutputDataCallback on_data,
                                                                                OutputErrorCallback on_error) override;

 private:
  std::shared_ptr<FakeOutputHost> host_;
  FakeOutputScript script_;
};

class FakeOutputHost final : public AudioOutputHost,
                             public FakeDeviceList<FakeOutputScript, FakeOutputStream>,
                             public std::enable_shared_from_this<FakeOutputHost> {
 public:
  // The one way to make a host: shared_from_this() needs an object that a shared_ptr already owns,
  // hence the private constructor.
  static std::shared_ptr<FakeOutputHost> make() { return std::shared_ptr<FakeOutputHost>(new FakeOutputHost()); }

  void set_default(std::optional<std::string> name) {
    std::lock_guard l(m_);
    default_ = std::move(name);
  }
  // While held, building a stream waits until release_builds().
  void hold_builds() {
    std::lock_guard l(m_);
    held_ = true;
  }
  void release_builds() {
    {
      std::lock_guard l(m_);
      held_ = false;
    }
    // One condition variable serves both the held builds and wait_build_held(), so all waiters are
    // woken and each tests its own condition.
    cv_.notify_all();
  }
  // Waits (real time, bounded) until a build is waiting at the hold.
  bool wait_build_held(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, limit, [&] { return waiting_builds_ > 0; });
  }

  std::expected<std::vector<std::shared_ptr<OutputDevice>>, std::string> output_devices() override {
    auto list = scripts();
    if (!list) return std::unexpected(list.error());
    std::vector<std::shared_ptr<OutputDevice>> out;
    for (const auto& d : *list) out.push_back(std::make_shared<FakeOutputDevice>(shared_from_this(), d));
    return out;
  }
  std::shared_ptr<OutputDevice> default_output_device() override {
    std::lock_guard l(m_);
    // The test of default_ matters: two empty optionals compare equal, so with no default set a
    // device without a name would match.
    for (const auto& d : devices_)
      if (default_ && d.name == default_) return std::make_shared<FakeOutputDevice>(shared_from_this(), d);
    return nullptr;
  }

  // The newest stream that plays, or null.
  FakeOutputStream* playing() {
    // The pointer returned is not owned; it is good only while whoever built the stream keeps it.
    std::lock_guard l(m_);
    for (auto it = streams_.rbegin(); it != streams_.rend(); ++it)
      if ((*it)->playing()) return *it;
    return nullptr;
  }

 private:
  friend class FakeOutputStream;
  friend class FakeOutputDevice;
  FakeOutputHost() = default;
  void wait_hold() {
    std::unique_lock l(m_);
    // Without a hold the count rises and falls under one lock, so wait_build_held() sees only
    // builds that really wait.
    ++waiting_builds_;
    cv_.notify_all();
    cv_.wait(l, [&] { return !held_; });
    --waiting_builds_;
  }
  std::optional<std::string> default_;
  bool held_ = false;
  int waiting_builds_ = 0;
};

inline FakeOutputStream::~FakeOutputStream() {
  {
    std::lock_guard l(m_);
    playing_ = false;
  }
  // Called after m_ is released. The host's playing() takes the host's lock and then the stream's,
  // so nesting them the other way round here could deadlock.
  host_->remove_stream(this);
}

inline std::expected<void, std::string> FakeOutputStream::play() {
  if (play_error_) return std::unexpected(*play_error_);
  std::lock_guard l(m_);
  playing_ = true;
  return {};
}

inline std::expected<std::unique_ptr<OutputStream>, std::string> FakeOutputDevice::build_output_stream(
    const StreamConfig& config, OutputDataCallback on_data, OutputErrorCallback on_error) {
  // The hold comes before the scripted error, so a build that is going to fail can be held back
  // too.
  host_->wait_hold();
  if (script_.build_error) return std::unexpected(*script_.build_error);
  auto s = std::make_unique<FakeOutputStream>(host_, script_.name.value_or(""), config, std::move(on_data),
                                              std::move(on_error), script_.play_error);
  host_->add_stream(s.get());
  return s;
}

}  // namespace vantora::platform
