/*
 * Carries an update from the check to the restart, and makes it wait while a live service or
 * unsaved work would be interrupted. A run asks the guards before the download, before the install
 * and before the restart, since the answer can change while a step takes its time. A package
 * stopped before the install goes into a slot shared by the whole process, and the next run uses
 * it if its signature is still the one offered. To relaunch, a separate helper is started that
 * waits for the old process to end.
 */
#include "app/api/update.h"

#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "app/base/mutex.h"
#include "app/shell/log.h"

extern char** environ;

namespace vantora::api {

namespace fs = std::filesystem;
using records::field;

VANTORA_RECORD(UpdateCheck) {
  static const records::RecordDesc<UpdateCheck> d("UpdateCheck", {
      field<&UpdateCheck::available>("available"),
      field<&UpdateCheck::version>("version"),
      field<&UpdateCheck::notes>("notes"),
  });
  return d;
}

VANTORA_RECORD(UpdateProgress) {
  static const records::RecordDesc<UpdateProgress> d("UpdateProgress", {
      field<&UpdateProgress::downloaded>("downloaded"),
      field<&UpdateProgress::total>("total"),
      field<&UpdateProgress::percent>("percent"),
  });
  return d;
}

// A zero total needs no branch of its own, as floating-point division covers it: 0 of 0 is not a
// number and gives 0, while 5 of 0 is infinity and ends at UINT32_MAX. 1 of 200 is 0.5 and rounds
// up to 1.
uint32_t progress_percent(uint64_t downloaded, uint64_t total) {
  const double p = static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
  if (std::isnan(p) || p <= 0) return 0;
  const double r = std::round(p);  // half away from zero
  // Tested before the cast, because converting a double beyond the range of uint32_t is undefined
  // in C++.
  if (r >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(r);
}

// ---- block reasons ------------------------------------------------------------

namespace {

// Calling an empty std::function throws, so each guard is tested for being set before it is asked.
bool window_open(const UpdateGuards& g, std::string_view label) { return g.window_open && g.window_open(label); }
// A presentation counts as being edited only with its window open and changes unsaved; an open but
// saved one blocks nothing.
bool editing(const UpdateGuards& g) {
  return window_open(g, "presentation-editor") && g.presentation_unsaved && g.presentation_unsaved();
}
bool converting(const UpdateGuards& g) { return g.media_conversions_running && g.media_conversions_running() > 0; }
bool live(const UpdateGuards& g) {
  return (g.kept_awake && g.kept_awake()) || window_open(g, "display") ||
         (g.ndi_output_running && g.ndi_output_running("present"));
}

}  // namespace

// The designer blocks every stage and is reported before anything else. Being live or converting
// does not stop a download, which leaves the running program alone, but does stop the install and
// the restart.
std::optional<std::string> update_install_block_reason(const UpdateGuards& g, UpdateStage stage) {
  if (window_open(g, "designer")) {
    if (stage == UpdateStage::Restart)
      return "The update is installed. Save and close the overlay designer, then quit Vantora and open it again.";
    return "Save and close the overlay designer, then install the update.";
  }
  const bool is_editing = editing(g);
  const bool busy = live(g) || converting(g);
  switch (stage) {
    case UpdateStage::Download:
      if (is_editing) return "Save or close the presentation you are editing, then update.";
      return std::nullopt;
    case UpdateStage::Install:
      if (is_editing) return "Save or close the presentation you are editing, then update again.";
      if (busy)
        return "Downloaded, and waiting: Vantora restarts to install it, so not while you are live. When the service "
               "is over, press Install and restart again.";
      return std::nullopt;
    case UpdateStage::Restart:
      if (is_editing)
        return "The update is installed. Save or close the presentation you are editing, then quit Vantora and open "
               "it again.";
      if (busy)
        return "The update is installed. It starts the next time you open Vantora: quit and reopen it when you are not "
               "live.";
      return std::nullopt;
  }
  return std::nullopt;
}

// The order differs from the one for updates: unsaved editing comes before the designer, and a
// conversion has its own text ahead of the live one.
std::optional<std::string> restart_refusal(const UpdateGuards& g) {
  if (editing(g)) return "Save or close the presentation you are editing, then restart.";
  if (window_open(g, "designer")) return "Save and close the overlay designer, then restart.";
  if (converting(g)) return "A video is still converting. Wait for it to finish or cancel it, then restart.";
  if (live(g)) return "Not while you are live. Stop the stream, recording, transcription and display first, then restart.";
  return std::nullopt;
}

// ---- the held package -----------------------------------------------------------

namespace {

base::Mutex<std::optional<HeldUpdate>>& held_slot() {
  static base::Mutex<std::optional<HeldUpdate>> slot{"held update"};
  return slot;
}

// One update run at a time: a second would download and swap trees under the first.
std::atomic<bool>& run_under_way() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace

void hold_update(HeldUpdate held) {
  if (auto g = held_slot().lock()) **g = std::move(held);
}

// Empties the slot, so a package is handed out once. Moving from an optional leaves it engaged
// with a moved-from value, hence the reset.
std::optional<HeldUpdate> take_held_update() {
  auto g = held_slot().lock();
  if (!g) return std::nullopt;
  std::optional<HeldUpdate> out = std::move(**g);
  (*g)->reset();
  return out;
}

// ---- the commands ----------------------------------------------------------------

UpdateCheck app_update_check(const UpdatePorts& ports) {
  auto updater = ports.updater ? ports.updater() : std::unexpected(std::string("no updater"));
  if (!updater) {
    write_diag_log("app", "updater unavailable: " + updater.error(), "warn");
    return {};
  }
  auto offered = updater->check();
  if (!offered) {
    write_diag_log("app", "update check failed: " + offered.error(), "warn");
    return {};
  }
  if (!*offered) return {};
  return UpdateCheck{true, (*offered)->version, (*offered)->notes};
}

Result<void> app_update_run(const UpdatePorts& ports) {
  // exchange answers the earlier value, so of two callers only one sees false. Release is built
  // after that test, because a refused call must not clear the flag of the run that owns it.
  if (run_under_way().exchange(true)) return fail(AppError::msg(UPDATE_UNDER_WAY));
  struct Release {
    ~Release() { run_under_way() = false; }
  } release;

  auto held = [](const std::string& reason) { return fail(AppError::msg("held: " + reason)); };
  if (auto reason = update_install_block_reason(ports.guards, UpdateStage::Download)) return held(*reason);

  auto updater = ports.updater ? ports.updater() : std::unexpected(std::string("no updater"));
  if (!updater) return fail(AppError::msg("updater unavailable: " + updater.error()));
  auto checked = updater->check();
  if (!checked) return fail(AppError::msg("update check failed: " + checked.error()));
  if (!*checked) {
    write_diag_log("app", "update requested but none is available", "warn");
    return fail(AppError::msg(NO_UPDATE_TO_INSTALL));
  }
  const OfferedUpdate offered = **checked;
  // Recorded before the download, so a run that is held later has recorded it too, and the next
  // run records it again.
  if (ports.record_pending) ports.record_pending(offered.version, offered.notes);

  auto emit = [&](const UpdateProgress& p) {
    if (ports.emit_progress) ports.emit_progress(p);
  };
  std::string package;
  // Taking empties the slot even when the signature differs, which drops the package of another
  // offer. A match skips the download and reports a single event at 100 percent.
  if (auto kept = take_held_update(); kept && kept->signature == offered.signature) {
    package = std::move(kept->bytes);
    emit(UpdateProgress{package.size(), package.size(), 100});
  } else {
    uint64_t downloaded = 0;
    auto got = updater->download(offered, [&](size_t chunk, std::optional<uint64_t> total) {
      downloaded += chunk;
      if (total) emit(UpdateProgress{downloaded, *total, progress_percent(downloaded, *total)});
      else emit(UpdateProgress{downloaded, std::nullopt, std::nullopt});
    });
    if (!got) return fail(AppError::msg("update download failed: " + got.error()));
    package = std::move(*got);
  }

  // Asked again because the program may have gone live during the download. The package is kept
  // under the offer's signature, which the next run compares.
  if (auto reason = update_install_block_reason(ports.guards, UpdateStage::Install)) {
    hold_update(HeldUpdate{offered.signature, std::move(package)});
    write_diag_log("app", "Update downloaded; install held: " + *reason, "info");
    return held(*reason);
  }
  if (ports.adb_kill_server) ports.adb_kill_server();
  if (auto installed = updater->install(std::move(package)); !installed)
    return fail(AppError::msg("update install failed: " + installed.error()));
  // The new tree is in place by now and the package is spent, so nothing is held here; only the
  // restart is put off.
  if (auto reason = update_install_block_reason(ports.guards, UpdateStage::Restart)) {
    write_diag_log("app", "Update installed; restart held: " + *reason, "info");
    return held(*reason);
  }
  write_diag_log("app", "Update installed \u2014 restarting", "info");
  if (ports.restart) {
    if (auto restarted = ports.restart(); !restarted)
      return fail(AppError::msg("could not restart Vantora: " + restarted.error()));
  }
  return {};
}

// ---- relaunch ----------------------------------------------------------------------

std::vector<std::string> relaunch_arguments(const RelaunchPlan& plan) {
  return {plan.helper.string(), std::to_string(plan.pid), std::to_string(plan.wait_ms), std::to_string(plan.delay_ms),
          plan.program.string()};
}

std::expected<void, std::string> spawn_relaunch(const RelaunchPlan& plan) {
  // args must outlive the spawn, as argv only points into its strings.
  const auto args = relaunch_arguments(plan);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: the helper outlives this process and its terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  // posix_spawn returns the error number instead of setting errno, and takes argv[0] as a path
  // without searching PATH.
  const int rc = posix_spawn(&child, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  return {};
}

// relaunch is called only after the refusal and the program's path have both been checked, so a
// refused restart starts nothing.
Result<void> app_restart(const UpdateGuards& guards, const std::expected<fs::path, std::string>& program,
                         const std::function<std::expected<void, std::string>(const fs::path&)>& relaunch) {
  if (auto refusal = restart_refusal(guards)) return fail(AppError::msg(*refusal));
  if (!program) return fail(AppError::msg("cannot find Vantora to reopen it: " + program.error()));
  if (auto started = relaunch(*program); !started) return fail(AppError::msg("could not restart Vantora: " + started.error()));
  return {};
}

std::expected<fs::path, std::string> running_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return p;
}

}  // namespace vantora::api
