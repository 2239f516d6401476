/*
 * Keeps a scripted list of cameras behind one mutex and hands out devices that hold just an id and
 * a shared pointer to the library. A device looks its camera up again for each stream start and
 * frame wait, so replacing the list also affects devices already open. Frames leave a camera's
 * queue in the order they were pushed. The library must be owned by a shared_ptr before open is
 * called, because open uses shared_from_this.
 */
#pragma once
// An in-memory camera library: the test lists devices (and reorders them),
// makes opening or streaming fail, and queues the frames a device delivers.
// A device with nothing queued answers every frame wait with a time-out.
#include <deque>
#include <mutex>

#include "platform/camera.h"

namespace vantora::platform {

struct FakeCamera {
  std::string id;
  std::string name;
  std::optional<std::string> open_error;
  std::optional<std::string> stream_error;
  std::deque<CameraFrame> frames;
};

struct FakeCameraOpen {
  std::optional<std::string> asked_id;
  uint32_t asked_index = 0;
  std::string opened;  // id of the device opened, empty when none was
};

class FakeCameraLibrary final : public CameraLibrary, public std::enable_shared_from_this<FakeCameraLibrary> {
 public:
  // Frames still queued in the old list are dropped with it; the record of opens and the count of
  // open devices carry on.
  void set_devices(std::vector<FakeCamera> devices) {
    std::lock_guard l(m_);
    devices_ = std::move(devices);
  }
  void push_frame(const std::string& id, CameraFrame frame) {
    std::lock_guard l(m_);
    for (auto& d : devices_)
      if (d.id == id) d.frames.push_back(std::move(frame));
  }
  std::vector<FakeCameraOpen> opens() {
    std::lock_guard l(m_);
    return opens_;
  }
  int open_devices() {
    std::lock_guard l(m_);
    return open_devices_;
  }

  std::vector<CameraDeviceInfo> devices() override {
    std::lock_guard l(m_);
    std::vector<CameraDeviceInfo> out;
    for (auto& d : devices_) out.push_back({d.id, d.name, static_cast<uint32_t>(out.size())});
    return out;
  }

  Result<std::unique_ptr<CameraDevice>> open(const std::optional<std::string>& id, uint32_t index) override {
    std::lock_guard l(m_);
    // Recorded before the lookup, so a failed attempt also leaves an entry, with `opened` empty.
    opens_.push_back({id, index, {}});
    const FakeCamera* found = nullptr;
    // A non-empty id that matches nothing ends in not-found; it does not fall back to the index.
    if (id && !id->empty()) {
      for (auto& d : devices_)
        if (d.id == *id) found = &d;
    } else if (index < devices_.size()) {
      found = &devices_[index];
    }
    if (!found) return std::unexpected(AppError::not_found("no such camera"));
    if (found->open_error) return std::unexpected(AppError::msg(*found->open_error));
    opens_.back().opened = found->id;
    ++open_devices_;
    return std::unique_ptr<CameraDevice>(std::make_unique<Device>(shared_from_this(), found->id));
  }

 private:
  class Device final : public CameraDevice {
   public:
    Device(std::shared_ptr<FakeCameraLibrary> lib, std::string id) : lib_(std::move(lib)), id_(std::move(id)) {}
    ~Device() override {
      // The guard is released at the end of this body, before lib_ is, so the mutex is unlocked
      // even if this device holds the last reference to the library.
      std::lock_guard l(lib_->m_);
      --lib_->open_devices_;
    }
    std::string id() const override { return id_; }
    Result<void> open_stream() override {
      std::lock_guard l(lib_->m_);
      // A camera no longer in the list still starts its stream; the next frame wait is what fails.
      if (auto* d = lib_->find(id_); d && d->stream_error) return std::unexpected(AppError::msg(*d->stream_error));
      return {};
    }
    Result<CameraFrame> next_frame() override {
      std::lock_guard l(lib_->m_);
      auto* d = lib_->find(id_);
      if (!d || d->frames.empty()) return std::unexpected(AppError::msg("no frame"));
      CameraFrame f = std::move(d->frames.front());
      d->frames.pop_front();
      return f;
    }
    void stop_stream() override {}

   private:
    std::shared_ptr<FakeCameraLibrary> lib_;
    std::string id_;
  };

  // Call with m_ held; it does not lock, since the mutex is not recursive. The pointer is good
  // only until set_devices replaces the list.
  FakeCamera* find(const std::string& id) {
    for (auto& d : devices_)
      if (d.id == id) return &d;
    return nullptr;
  }

  std::mutex m_;
  std::vector<FakeCamera> devices_;
  std::vector<FakeCameraOpen> opens_;
  int open_devices_ = 0;
};

}  // namespace vantora::platform
