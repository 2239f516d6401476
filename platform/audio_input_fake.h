/*
 * Plays the audio layer from scripts: the host keeps one script for each device, wraps a copy of
 * it in a FakeInputDevice when asked, and that device builds a FakeInputStream and registers it
 * with the host. Devices and streams share ownership of the host, while the host holds plain
 * pointers to its streams, which a stream's destructor has it drop. The host and each stream have
 * a lock of their own; playing() and wait_playing() take the host's first and then a stream's. A
 * test waits until a stream plays, picks it from playing(), and drives it with deliver() or
 * fail().
 */
#pragma once
// A scripted audio host for tests: devices are plugged in and pulled out by
// the test, each step of a device can be made to fail, and the test hands
// buffers to (or fails) the streams that are playing, on its own thread.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_input.h"
#include "platform/fake_device_list.h"

namespace vantora::platform {

struct FakeDeviceScript {
  std::string id;
  std::optional<std::string> name;  // none: the name cannot be read
  std::optional<StreamConfig> default_config = StreamConfig{2, 48000, SampleFormat::I16};
  std::optional<std::vector<SupportedInputConfig>> supported;  // none: cannot be read
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
  bool monitor = false;
  bool shared = false;  // as the sound server's sources are
  std::string device_path;

  // Sets just the id and the name, so the device keeps the default of 2 channels at 48000 Hz in
  // I16, has no scripted errors, and lists no supported configurations until the test fills them
  // in.
  static FakeDeviceScript named(std::string id, std::optional<std::string> name) {
    FakeDeviceScript d;
    d.id = std::move(id);
    d.name = std::move(name);
    return d;
  }
};

// Declared ahead because streams and devices hold the host, while the host's inline bodies need
// both as complete types. The bodies that call into the host therefore stand after it.
class FakeAudioHost;

class FakeInputStream final : public InputStream {
 public:
  FakeInputStream(std::shared_ptr<FakeAudioHost> host, std::string device, StreamConfig config, DataCallback d,
                  ErrorCallback e, std::optional<std::string> play_error)
      : host_(std::move(host)),
        device_(std::move(device)),
        config_(config),
        on_data_(std::move(d)),
        on_error_(std::move(e)),
        play_error_(std::move(play_error)) {}
  ~FakeInputStream() override;

  std::expected<void, std::string> play() override;

  const std::string& device() const { return device_; }
  const StreamConfig& config() const { return config_; }
  bool playing() const {
    std::lock_guard l(m_);
    return playing_;
  }
  // Calls the data callback with these samples, as the layer's thread would.
  template <class T>
  void deliver(const std::vector<T>& samples) {
    // Held through the callback, so the destructor, which takes the same lock, waits for a running
    // callback to end. The lock is not recursive: the callback must not call playing() on this
    // stream or destroy it.
    std::lock_guard l(m_);
    if (!playing_) return;
    // The buffer points into the caller's vector and is labelled with the configured format,
    // whatever T is; T has to match that format. The count covers all channels, so 960 samples in
    // stereo are 480 frames.
    on_data_(InputBuffer{config_.format, samples.data(), samples.size()});
  }
  void fail(const std::string& description) {
    std::lock_guard l(m_);
    if (!playing_) return;
    // Cleared before the error is reported, so a second fail() or a later deliver() does nothing
    // unless play() is called again.
    playing_ = false;
    on_error_(description);
  }

 private:
  std::shared_ptr<FakeAudioHost> host_;
  std::string device_;
  StreamConfig config_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  std::optional<std::string> play_error_;
  mutable std::mutex m_;
  bool playing_ = false;
};

class FakeInputDevice final : public InputDevice {
 public:
  FakeInputDevice(std::shared_ptr<FakeAudioHost> host, FakeDeviceScript script)
      : host_(std::move(host)), script_(std::move(script)) {}
  std::string id() const override { return script_.id; }
  std::expected<std::string, std::string> name() const override {
    return scripted(script_.name, "the device has no name");
  }
  bool is_monitor() const override { return script_.monitor; }
  bool shared() const override { return script_.shared; }
  std::string device_path() const override { return script_.device_path; }
  std::expected<StreamConfig, std::string> default_input_config() const override {
    return scripted(script_.default_config, "no default input configuration");
  }
  std::expected<std::vector<SupportedInputConfig>, std::string> supported_input_configs() const override {
    return scripted(script_.supported, "the configurations cannot be read");
  }
  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const StreamConfig& config,
                                                                              DataCallback on_data,
                                                                              ErrorCallback on_error) override;

 private:
  std::shared_ptr<FakeAudioHost> host_;
  // A copy taken when the device was handed out: later changes to the host's list, unplugging
  // included, do not alter what this object answers or builds.
  FakeDeviceScript script_;
};

class FakeAudioHost final : public AudioHost,
                            public FakeDeviceList<FakeDeviceScript, FakeInputStream>,
                            public std::enable_shared_from_this<FakeAudioHost> {
 public:
  // The constructor is private, which rules out make_shared. The host must be owned by a
  // shared_ptr, since shared_from_this() is called whenever a device is handed out.
  static std::shared_ptr<FakeAudioHost> make() { return std::shared_ptr<FakeAudioHost>(new FakeAudioHost()); }

  void unplug(const std::string& id) {
    std::lock_guard l(m_);
    std::erase_if(devices_, [&](const FakeDeviceScript& d) { return d.id == id; });
  }
  // The default device by id; empty: none.
  void set_default(std::string id) {
    std::lock_guard l(m_);
    default_id_ = std::move(id);
  }
  std::expected<std::vector<std::shared_ptr<InputDevice>>, std::string> input_devices() override {
    auto list = scripts();
    if (!list) return std::unexpected(list.error());
    std::vector<std::shared_ptr<InputDevice>> out;
    for (const auto& d : *list) out.push_back(std::make_shared<FakeInputDevice>(shared_from_this(), d));
    return out;
  }
  std::shared_ptr<InputDevice> default_input_device() override {
    std::lock_guard l(m_);
    // An unplugged default leaves default_id_ as it was, so the answer is null for as long as no
    // listed device carries that id.
    for (const auto& d : devices_)
      if (!default_id_.empty() && d.id == default_id_) return std::make_shared<FakeInputDevice>(shared_from_this(), d);
    return nullptr;
  }

  // The streams that are playing now, oldest first.
  std::vector<FakeInputStream*> playing() {
    std::lock_guard l(m_);
    std::vector<FakeInputStream*> out;
    for (auto* s : streams_)
      if (s->playing()) out.push_back(s);
    return out;
  }
  // Waits (real time, bounded) until `n` streams play; false at the limit.
  bool wait_playing(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, limit, [&] {
      size_t k = 0;
      for (auto* s : streams_) k += s->playing();
      return k >= n;
    });
  }
  // Counts the streams built, whether or not they ever played; destroying one does not lower the
  // count.
  int opens() {
    std::lock_guard l(m_);
    return opens_;
  }

 private:
  friend class FakeInputStream;
  friend class FakeInputDevice;
  FakeAudioHost() = default;
  void add(FakeInputStream* s) {
    add_stream(s);
    std::lock_guard l(m_);
    ++opens_;
  }
  void remove(FakeInputStream* s) { remove_stream(s); }
  void changed() {
    // Taking the lock here keeps a wake-up from being lost between a waiter's check of the streams
    // and its going to sleep.
    std::lock_guard l(m_);
    cv_.notify_all();
  }

  std::string default_id_;
  int opens_ = 0;
};

inline FakeInputStream::~FakeInputStream() {
  {
    // Waits out a callback in progress and stops later ones. The inner scope releases this lock
    // before the host is called, as in play().
    std::lock_guard l(m_);
    playing_ = false;
  }
  host_->remove(this);
}

inline std::expected<void, std::string> FakeInputStream::play() {
  // A scripted play error leaves the stream built and counted in opens(), but not playing.
  if (play_error_) return std::unexpected(*play_error_);
  {
    std::lock_guard l(m_);
    playing_ = true;
  }
  // Called after the stream's lock is released: the host locks itself and then the stream when it
  // looks for playing streams, so the opposite order here could deadlock.
  host_->changed();
  return {};
}

inline std::expected<std::unique_ptr<InputStream>, std::string> FakeInputDevice::build_input_stream(
    const StreamConfig& config, DataCallback on_data, ErrorCallback on_error) {
  // Returns before a stream exists, so a scripted build error does not count as an open.
  if (script_.build_error) return std::unexpected(*script_.build_error);
  auto s = std::make_unique<FakeInputStream>(host_, script_.id, config, std::move(on_data), std::move(on_error),
                                             script_.play_error);
  host_->add(s.get());
  return s;
}

}  // namespace vantora::platform
