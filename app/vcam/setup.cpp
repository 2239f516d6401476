#include "app/vcam/setup.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "app/base/mutex.h"
#include "app/base/thread.h"
#include "app/shell/log.h"
#include "app/vcam/registration.h"

namespace vantora::vcam {

namespace fs = std::filesystem;

namespace {

constexpr const char* TARGET = "vcam";

// True once the camera was set up, or found set up, in this run. Held for the
// whole of a set-up so two never interleave.
base::Mutex<bool>& setup_done() {
  static base::Mutex<bool> m("virtual camera set-up", false);
  return m;
}

// ASCII letters compared without regard to case, as the system compares paths.
bool same_path_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out;
}

std::expected<void, std::string> set_up_windows_10(VcamPlatform& p, const fs::path& dll) {
  const std::string path = dll.string();
  auto registered = registered_ds_dll_path(p);
  if (ds_instance_registered(p) && registered && same_path_ignoring_ascii_case(*registered, path)) return {};
  if (auto r = register_ds_filter(p, path); !r) return r;
  write_diag_log(TARGET, "Vantora Virtual Camera set up for this user (" + path + ")", "info");
  return {};
}

std::expected<void, std::string> set_up_windows_11(VcamPlatform& p) {
  bool present = false;
  auto names = p.capture_device_names();
  if (!names) {
    write_diag_log(TARGET, "could not read the camera list: " + names.error(), "warn");
    present = setup_marker_present(p);
  } else {
    present = std::any_of(names->begin(), names->end(), is_vantora_camera_name);
    if (!present) write_diag_log(TARGET, "cameras listed (Vantora's not among them): " + joined(*names), "info");
  }
  if (present) return {};
  if (auto started = p.start_system_camera(); !started) return started;
  if (auto marked = write_setup_marker(p); !marked) return marked;
  write_diag_log(TARGET, "Vantora Virtual Camera set up for this user", "info");
  return {};
}

}  // namespace

// Called when another platform is installed: its set-up is not this run's.
void forget_setup_for_new_platform() {
  {
    auto guard = setup_done().lock_ignoring_poison();
    *guard = false;
  }
  setup_done().clear_poison();
}

WindowsClass classify_build(uint32_t build) {
  if (build < 10240) return WindowsClass::Unsupported;
  if (build <= 21999) return WindowsClass::Windows10;
  return WindowsClass::Windows11;
}

std::optional<fs::path> ds_camera_dll_path(VcamPlatform& p) {
  auto exe = p.executable_path();
  if (!exe) return std::nullopt;
  fs::path dll = exe->parent_path() / "camera" / DS_DRIVER_FILE;
  std::error_code ec;
  if (!fs::is_regular_file(dll, ec)) return std::nullopt;
  return dll;
}

bool camera_installed(VcamPlatform& p) {
  switch (classify_build(windows_build_number(p))) {
    case WindowsClass::Unsupported:
      return false;
    case WindowsClass::Windows10:
      return ds_camera_dll_path(p).has_value();
    case WindowsClass::Windows11:
      return mf_camera_installed(p);
  }
  return false;
}

std::expected<void, std::string> set_up_virtual_camera() {
  auto platform = vcam_platform();
  VcamPlatform& p = *platform;
  const WindowsClass cls = classify_build(windows_build_number(p));
  std::optional<fs::path> dll;
  if (cls == WindowsClass::Windows10) dll = ds_camera_dll_path(p);
  if (cls == WindowsClass::Unsupported || (cls == WindowsClass::Windows10 && !dll) ||
      (cls == WindowsClass::Windows11 && !mf_camera_installed(p))) {
    return std::unexpected(std::string(NOT_INSTALLED));
  }
  auto guard = setup_done().lock();
  if (!guard) return std::unexpected(guard.error().message);
  if (**guard) return {};
  auto done = cls == WindowsClass::Windows10 ? set_up_windows_10(p, *dll) : set_up_windows_11(p);
  if (done) **guard = true;
  return done;
}

std::expected<void, std::string> remove_virtual_camera() {
  auto platform = vcam_platform();
  VcamPlatform& p = *platform;
  std::expected<void, std::string> result;
  if (classify_build(windows_build_number(p)) == WindowsClass::Windows11) result = p.remove_system_camera();
  remove_setup_marker(p);
  unregister_ds_filter(p);
  write_removal_mark(p);
  // A holder that panicked leaves the flag to be cleared all the same.
  auto guard = setup_done().lock_ignoring_poison();
  *guard = false;
  return result;
}

void remove_virtual_camera_logged() {
  if (auto r = remove_virtual_camera(); r) {
    write_diag_log(TARGET, "Vantora Virtual Camera removed for this user", "info");
  } else {
    write_diag_log(TARGET, "Vantora Virtual Camera removal: " + r.error(), "warn");
  }
}

void check_virtual_camera_at_start() {
  auto platform = vcam_platform();
  VcamPlatform& p = *platform;
  if (!p.registry_wanted_at_start()) return;
  if (classify_build(windows_build_number(p)) == WindowsClass::Windows11 && registered_ds_dll_path(p)) {
    unregister_ds_filter(p);
    write_diag_log(TARGET, "removed a leftover Windows 10 camera registration", "info");
  }
  // Removed by the user: it stays removed until the camera is started again.
  if (removal_mark_present(p)) return;
  if (auto r = set_up_virtual_camera(); !r && camera_installed(p)) {
    write_diag_log(TARGET, "Vantora Virtual Camera could not be set up: " + r.error(), "warn");
  }
}

void run_virtual_camera_check_later(const std::function<bool(std::chrono::milliseconds)>& wait) {
  if (wait(CHECK_DELAY)) check_virtual_camera_at_start();
}

namespace {

struct CheckThread {
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  base::JoinHandle thread;
};
CheckThread& check_thread() {
  static CheckThread c;
  return c;
}

}  // namespace

bool start_virtual_camera_check_thread() {
  CheckThread& c = check_thread();
  std::lock_guard l(c.m);
  if (c.thread.joinable()) return true;
  auto t = base::spawn_named_thread("vcam-check", [] {
    run_virtual_camera_check_later([](std::chrono::milliseconds delay) {
      CheckThread& c = check_thread();
      std::unique_lock l(c.m);
      return !c.cv.wait_for(l, delay, [&] { return c.stop; });
    });
  });
  if (!t) return false;
  c.thread = std::move(*t);
  return true;
}

void stop_virtual_camera_check_thread() {
  CheckThread& c = check_thread();
  base::JoinHandle t;
  {
    std::lock_guard l(c.m);
    c.stop = true;
    t = std::move(c.thread);
  }
  c.cv.notify_all();
  if (t.joinable()) t.join();
  // A later run in this process (a script driver's) may check again.
  std::lock_guard l(c.m);
  c.stop = false;
}

namespace {

CameraModeOutcome check_outlets_for_user(VcamPlatform& p) {
  CameraModeOutcome out;
  std::string missing;
  bool any = false;
  for (const OutletCheck& c : p.check_outlets()) {
    if (!c.missing) {
      any = true;
      out.report += "Ready: while the camera is started in Vantora, other programs find \"" +
                    std::string(platform::CAMERA_OUTLET_NAME) + "\" as " +
                    (c.kind == OutletKind::PipeWire ? std::string("a PipeWire camera") : c.name) + ".\n";
    } else {
      out.report += "Not available: " + *c.missing + ".\n";
      missing += (missing.empty() ? "" : "; ") + *c.missing;
    }
  }
  if (!any) {
    out.error = "no outlet other programs can open: " + missing;
    out.report += "The virtual camera is not set up: other programs on this computer cannot open it yet.\n";
  }
  return out;
}

}  // namespace

CameraModeOutcome virtual_camera_mode(bool remove) {
  auto platform = vcam_platform();
  if (!platform->outlet_kinds().empty()) {
    if (remove) {
      CameraModeOutcome out;
      if (auto r = remove_virtual_camera(); !r) out.error = r.error();
      out.report =
          "Removed: the check at start no longer sets the camera up for this user. The PipeWire camera exists only "
          "while the camera is started in Vantora; a v4l2loopback device stays until its module is unloaded "
          "(sudo modprobe -r v4l2loopback).\n";
      return out;
    }
    auto out = check_outlets_for_user(*platform);
    if (!out.error) clear_removal_mark(*platform);
    return out;
  }
  auto r = remove ? remove_virtual_camera() : set_up_virtual_camera();
  if (!r) {
    return {r.error(), std::string("The virtual camera could not be ") + (remove ? "removed" : "set up") + ": " +
                           r.error() + ".\n"};
  }
  if (!remove) clear_removal_mark(*platform);
  return {std::nullopt, std::string("The virtual camera is ") + (remove ? "removed" : "set up") + " for this user.\n"};
}

}  // namespace vantora::vcam
