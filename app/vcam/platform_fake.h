/*
 * Stands in for the system in tests by answering platform calls from values the test sets and
 * counting what the camera asks for. Setters and queries meet in fields guarded by one mutex,
 * while the tick is atomic and the registry stores are handed out by reference, outside that lock.
 * An opened outlet writes its counts and last picture back into the platform's record for its
 * kind, so the platform must outlive the outlets it opened.
 */
#pragma once
// A system for the camera's tests: registry hives in a folder of the test's,
// a build number, program file, device list and system-camera answers set by
// the test, a frame-area name of its own and a tick that moves when told.
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>

#include "app/vcam/platform.h"

namespace vantora::vcam {

class FakeVcamPlatform final : public VcamPlatform {
 public:
  // The folder's last component goes into the area name next to the process id, so fakes in one
  // process need differently named folders to get separate areas.
  explicit FakeVcamPlatform(const std::filesystem::path& folder)
      : hklm_(folder / "HKLM"), hkcu_(folder / "HKCU"),
        area_name_("/vantora-vcam-test-" + std::to_string(::getpid()) + "-" + folder.filename().string()) {}

  std::optional<std::string> build_number_text() override {
    std::lock_guard l(m_);
    return build_;
  }
  platform::RegistryStore& registry(Hive hive) override { return hive == Hive::LocalMachine ? hklm_ : hkcu_; }
  std::optional<std::filesystem::path> executable_path() override {
    std::lock_guard l(m_);
    return exe_;
  }
  std::expected<std::vector<std::string>, std::string> capture_device_names() override {
    std::lock_guard l(m_);
    // Counted whether the scripted answer is a list or an error, as are the starts and removals
    // below.
    ++device_lists_;
    return devices_;
  }
  std::expected<void, std::string> start_system_camera() override {
    std::lock_guard l(m_);
    ++system_starts_;
    return start_result_;
  }
  std::expected<void, std::string> remove_system_camera() override {
    std::lock_guard l(m_);
    ++system_removals_;
    return remove_result_;
  }
  std::string frame_area_name() override { return area_name_; }
  uint64_t tick_ms() override { return tick_.load(); }

  // Outlets as the test sets them: what the check says, whether opening
  // works, and what every write does; each outlet's pictures are counted.
  struct Outlet {
    OutletKind kind = OutletKind::PipeWire;
    std::string name;
    std::optional<std::string> missing;     // the check's answer and the opening's error
    std::optional<std::string> write_error;  // writes fail with it
  };
  struct OutletRecord {
    int opens = 0;
    int writes = 0;
    uint64_t delivered = 0;  // what a reader took, as the test says
    platform::OutletFormat format;
    std::vector<uint8_t> last;
  };
  // Replaces the list but leaves the records alone, so counts carry over. Outlets already open
  // keep their name and format, yet take write errors from the new list.
  void set_outlets(std::vector<Outlet> outlets) {
    std::lock_guard l(m_);
    outlets_ = std::move(outlets);
  }
  // Returns a copy, so a test can look at it while writes go on; a kind without a record gives
  // zero counts.
  OutletRecord outlet_record(OutletKind kind) const {
    std::lock_guard l(m_);
    auto it = records_.find(kind);
    return it == records_.end() ? OutletRecord{} : it->second;
  }
  std::vector<OutletKind> outlet_kinds() override {
    std::lock_guard l(m_);
    std::vector<OutletKind> kinds;
    for (const auto& o : outlets_) kinds.push_back(o.kind);
    return kinds;
  }
  std::vector<OutletCheck> check_outlets() override {
    std::lock_guard l(m_);
    std::vector<OutletCheck> checks;
    for (const auto& o : outlets_) checks.push_back({o.kind, o.name, o.missing});
    return checks;
  }
  // The first outlet of the kind decides. One marked missing returns its text as the error and is
  // not counted as opened.
  std::expected<std::unique_ptr<platform::CameraOutlet>, std::string> open_outlet(
      OutletKind kind, const platform::OutletFormat& format) override {
    std::lock_guard l(m_);
    for (const auto& o : outlets_) {
      if (o.kind != kind) continue;
      if (o.missing) return std::unexpected(*o.missing);
      ++records_[kind].opens;
      // Opening the same kind again overwrites the format but keeps the counts, so `opens` covers
      // all successful openings.
      records_[kind].format = format;
      return std::make_unique<RecordingOutlet>(*this, o, format);
    }
    return std::unexpected(std::string("no such outlet"));
  }

  void set_build(std::optional<std::string> text) {
    std::lock_guard l(m_);
    build_ = std::move(text);
  }
  void set_executable(std::optional<std::filesystem::path> exe) {
    std::lock_guard l(m_);
    exe_ = std::move(exe);
  }
  void set_devices(std::expected<std::vector<std::string>, std::string> d) {
    std::lock_guard l(m_);
    devices_ = std::move(d);
  }
  void set_start_result(std::expected<void, std::string> r) {
    std::lock_guard l(m_);
    start_result_ = std::move(r);
  }
  void set_remove_result(std::expected<void, std::string> r) {
    std::lock_guard l(m_);
    remove_result_ = std::move(r);
  }
  // Moves the tick forward by `ms`: from the initial 1,000,000, advancing 2,001 gives 1,002,001.
  void advance_ms(uint64_t ms) { tick_ += ms; }
  // A reader of that outlet has taken `n` pictures in all.
  void set_delivered(OutletKind kind, uint64_t n) {
    std::lock_guard l(m_);
    // Sets the total, not an increment: 3 and then 5 leaves 5.
    records_[kind].delivered = n;
  }
  int system_starts() const {
    std::lock_guard l(m_);
    return system_starts_;
  }
  int system_removals() const {
    std::lock_guard l(m_);
    return system_removals_;
  }
  int device_lists() const {
    std::lock_guard l(m_);
    return device_lists_;
  }

 private:
  // Records what is written to it. As a nested class it can reach the platform's private mutex,
  // list and records, which it locks itself, so its methods must not be called with that mutex
  // held.
  class RecordingOutlet final : public platform::CameraOutlet {
   public:
    RecordingOutlet(FakeVcamPlatform& p, Outlet o, platform::OutletFormat f) : p_(p), o_(std::move(o)), f_(f) {}
    std::string name() const override { return o_.name; }
    platform::OutletFormat format() const override { return f_; }
    uint64_t delivered() const override {
      std::lock_guard l(p_.m_);
      return p_.records_[o_.kind].delivered;
    }
    bool knows_readers() const override { return o_.kind == OutletKind::PipeWire; }
    std::expected<void, std::string> write(std::span<const uint8_t> rgba) override {
      std::lock_guard l(p_.m_);
      // Looks in the current list instead of the copy taken at opening, so a test can make an open
      // outlet start or stop failing. If the kind is gone from the list, the write succeeds.
      for (const auto& now : p_.outlets_) {
        if (now.kind == o_.kind && now.write_error) return std::unexpected(*now.write_error);
      }
      auto& r = p_.records_[o_.kind];
      ++r.writes;
      // The span's pixels belong to the caller, so they are copied. A failed write returns earlier
      // and leaves both the count and the last picture unchanged.
      r.last.assign(rgba.begin(), rgba.end());
      return {};
    }

   private:
    FakeVcamPlatform& p_;
    Outlet o_;
    platform::OutletFormat f_;
  };

  // Mutable so that the const queries can lock it. It is not recursive: a method holding it must
  // not call another one that locks.
  mutable std::mutex m_;
  std::vector<Outlet> outlets_;
  std::map<OutletKind, OutletRecord> records_;
  platform::RegistryStore hklm_;
  platform::RegistryStore hkcu_;
  std::string area_name_;
  std::optional<std::string> build_ = std::string("19045");
  // Empty until set_executable is called, which callers see as a program file that cannot be read.
  std::optional<std::filesystem::path> exe_;
  std::expected<std::vector<std::string>, std::string> devices_ = std::vector<std::string>{};
  // A default-constructed expected<void> holds success, so starting and removing work until a test
  // sets an error.
  std::expected<void, std::string> start_result_;
  std::expected<void, std::string> remove_result_;
  std::atomic<uint64_t> tick_{1'000'000};
  int system_starts_ = 0;
  int system_removals_ = 0;
  int device_lists_ = 0;
};

}  // namespace vantora::vcam
