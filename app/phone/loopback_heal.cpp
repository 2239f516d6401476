/*
 * Asks adb to forward the given port, trying each known adb in turn until one reports success and
 * falling back to the adb found on PATH. The coroutine returns nothing; its outcome goes into
 * process-wide flags. Those flags decide whether a line is logged, so repeated sessions in the
 * same state stay quiet.
 */
#include "app/phone/loopback_heal.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "app/phone/adb.h"
#include "app/phone/child_process.h"
#include "app/shell/log.h"

namespace vantora::phone {

namespace {

// Sessions may overlap, so the flags are atomic, and a log line hangs on the result of an
// exchange: only the caller that flips the flag writes it.
struct HealReports {
  std::atomic<bool> adb_missing_warned{false};
  std::atomic<bool> failure_reported{false};
  std::atomic<bool> established{false};
};

HealReports& reports() {
  static HealReports r;
  return r;
}

}  // namespace

void reset_loopback_heal_reports() {
  reports().adb_missing_warned = false;
  reports().failure_reported = false;
  reports().established = false;
}

base::Task<void> heal_loopback_forward(base::Runtime& rt, uint16_t port) {
  const std::vector<std::filesystem::path> candidates = adb_path();
  bool ok = false;
  std::optional<std::string> detail;
  for (const auto& adb : candidates) {
    auto h = adb_forward_fixed(rt, adb, port);
    auto r = co_await std::move(h);
    if (!r) {
      detail = r.error().text;
      continue;
    }
    // Noted as soon as this adb gave an answer, even when the answer was a refusal.
    note_adb_used(adb);
    if (r->ok) {
      ok = true;
      break;
    }
    detail = r->detail;
  }
  if (!ok) {
    std::string plain = find_on_path("adb");
    if (plain.empty() && candidates.empty()) {
      if (!reports().adb_missing_warned.exchange(true))
        write_diag_log("broadcast",
                       "usb: phone address is loopback but adb was not found \u2014 the forward cannot self-heal "
                       "(install platform-tools, or connect via USB tethering instead)",
                       "warn");
      co_return;
    }
    // A reason given by an earlier candidate is kept; the system's text for ENOENT fills in only
    // when there is none.
    if (plain.empty()) {
      if (!detail) detail = std::string(std::strerror(ENOENT));
    } else {
      auto h = adb_forward_fixed(rt, plain, port);
      auto r = co_await std::move(h);
      if (!r) {
        if (!detail) detail = r.error().text;
      } else if (r->ok) {
        ok = true;
      } else {
        detail = r->detail;
      }
    }
  }
  // For the outcomes ok, fail, fail, ok the log gets: established; could not establish, then lost;
  // nothing; established again.
  auto& flags = reports();
  if (ok) {
    flags.failure_reported.store(false);
    if (!flags.established.exchange(true))
      write_diag_log("broadcast", "usb: adb forward tcp:" + std::to_string(port) + " \u2192 phone:17998 established",
                     "info");
    co_return;
  }
  if (!flags.failure_reported.exchange(true)) {
    std::string shown = detail && !detail->empty() ? *detail : "no detail from adb";
    write_diag_log("broadcast", "usb: adb could not establish the forward (" + shown + ")", "warn");
  }
  if (flags.established.exchange(false))
    write_diag_log("broadcast",
                   "usb: adb forward tcp:" + std::to_string(port) +
                       " lost and could not be re-established (cable unplugged?)",
                   "warn");
}

}  // namespace vantora::phone
