/*
 * Brings the current home in line with the sign-in in cycles: compare the two homes, copy the
 * plain databases while others may still write them, take the connection holders, then finish the
 * move and store the new home inside the home switch. One process-wide cell holds the shared
 * state, with separate mutexes for the state, the ports, the thread count and the pass. A caller
 * that finds the pass taken leaves the rerun flag and returns, and the running pass picks it up. A
 * cycle that may not switch yet sets pending_switch, which run_pending_data_switch consumes.
 */
#include "app/data_home/securing.h"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <iterator>
#include <system_error>
#include <thread>
#include <vector>

#include "app/data_home/data_home.h"
#include "app/data_home/locked_copy.h"
#include "app/shell/log.h"

namespace vantora::data_home {

namespace fs = std::filesystem;

namespace {

struct PassCell {
  std::mutex state_m;
  SecuringState state = SecuringState::Idle;
  std::mutex pass;  // only ever tried
  std::atomic<bool> rerun{false};
  std::atomic<bool> pending_switch{false};
  std::mutex ports_m;
  SecuringPorts ports;
  std::mutex threads_m;
  std::condition_variable threads_cv;
  int threads = 0;
};

PassCell& cell() {
  static PassCell c;
  return c;
}

// Hands out a copy so that the callbacks run without ports_m held, and one of them may itself set
// new ports.
SecuringPorts ports() {
  std::lock_guard l(cell().ports_m);
  return cell().ports;
}

// The state is stored and its lock released before the event goes out, so a listener that asks
// data_securing_state at once gets an answer no older than its event. The payload is a JSON
// string, quotes included.
void emit_state(SecuringState state) {
  {
    std::lock_guard l(cell().state_m);
    cell().state = state;
  }
  auto p = ports();
  if (p.emit) p.emit("\"" + std::string(securing_state_name(state)) + "\"");
}

bool same_home(const DataHome& a, const DataHome& b) { return a.folder == b.folder && a.key == b.key; }

// For text of white space alone the first erase empties it; the second search then gives npos, and
// npos + 1 wraps to 0, so the erase is harmless.
std::string trimmed(std::string s) {
  const char* ws = " \t\r\n\f\v";
  s.erase(0, s.find_first_not_of(ws));
  s.erase(s.find_last_not_of(ws) + 1);
  return s;
}

enum class Owner { Ours, Another, Unknown };

// Only a missing marker counts as this account's: one that exists but cannot
// be read may name another account.
Owner plain_data_owner(const fs::path& plain, const std::string& user) {
  const fs::path marker = plain / OWNER_MARKER;
  std::error_code ec;
  auto status = fs::symlink_status(marker, ec);
  // A missing file may be reported together with an error code, so the type is checked before the
  // error counts as Unknown. The link itself is examined, so a symlink as marker is Unknown too.
  if (ec && status.type() != fs::file_type::not_found) return Owner::Unknown;
  if (status.type() == fs::file_type::not_found) return Owner::Ours;
  if (status.type() != fs::file_type::regular) return Owner::Unknown;
  std::ifstream in(marker, std::ios::binary);
  if (!in) return Owner::Unknown;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Owner::Unknown;
  return trimmed(std::move(text)) == account_digest(user) ? Owner::Ours : Owner::Another;
}

void write_marker_once(const fs::path& plain, const std::string& user) {
  const fs::path marker = plain / OWNER_MARKER;
  std::error_code ec;
  if (fs::exists(marker, ec) || ec) return;  // an existing marker is never overwritten
  std::ofstream out(marker, std::ios::binary);
  out << account_digest(user);
}

struct Source {
  fs::path plain;
  DataKey key;
};

// First phase, run before the connection holders are taken: it copies each database to a temporary
// name beside its target and returns those that succeeded. A leftover temporary file goes first,
// and a database that already exists in the home is not copied here.
std::vector<ExportedCopy> export_first(const Source& source, const DataHome& home) {
  std::vector<ExportedCopy> exported;
  std::error_code ec;
  fs::create_directories(home.folder, ec);
  if (ec || !fs::is_directory(home.folder, ec)) return exported;
  for (const char* name : HOME_DATABASES) {
    const fs::path src = source.plain / name;
    const fs::path dst = home.folder / name;
    fs::path tmp = dst;
    tmp += LOCKING_SUFFIX;
    fs::remove(tmp, ec);
    std::error_code kind;
    if (!fs::is_regular_file(src, kind) || fs::exists(dst, kind)) continue;
    auto conn = open_plain_db(src);
    if (!conn) continue;
    (void)conn->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);");
    // Taken after the checkpoint and before the copy, so a write made during or after the copy
    // leaves the file with other stamps than the ones recorded.
    Stamps stamps = database_file_stamps(src);
    (void)conn->close();
    if (export_locked_copy(src, tmp, source.key)) {
      exported.push_back({name, std::move(stamps)});
    } else {
      fs::remove(tmp, ec);  // the second phase copies it again under the locks
    }
  }
  return exported;
}

// One cycle; answers false when the pass lock was held elsewhere.
bool run_cycle(bool busy) {
  std::unique_lock pass(cell().pass, std::try_to_lock);
  if (!pass.owns_lock()) {
    cell().rerun.store(true);
    return false;
  }
  // Cleared before the sign-in is read: requests made up to here are served by this cycle, later
  // ones set the flag again.
  cell().rerun.store(false);
  auto home = account_data_home();
  if (!home) return true;
  auto current = current_data_home();
  // An equal home is not enough. Until one has been stored, the cycle goes on, so the first pass
  // of a run still moves or marks the plain data.
  if (current && same_home(*current, *home) && stored_data_home()) return true;
  if (busy) {
    cell().pending_switch.store(true);
    return true;
  }
  const auto plain = plain_data_folder();
  const auto user = signed_in_user_id();
  std::optional<Source> source;
  // Without a source nothing is copied or moved, but the home is still switched below.
  if (plain && user && home->key) {
    switch (plain_data_owner(*plain, *user)) {
      case Owner::Ours: source = Source{*plain, *home->key}; break;
      case Owner::Another:
        write_diag_log("app", "data: what is kept unlocked here is another account's; left for it", "info");
        break;
      case Owner::Unknown:
        write_diag_log("app", "data: the owner of what is kept unlocked here cannot be read; left as it is", "warn");
        break;
    }
  }
  bool present = false;
  std::vector<ExportedCopy> exported;
  if (source) {
    present = has_home_files(source->plain);
    if (present) emit_state(SecuringState::Running);
    exported = export_first(*source, *home);
  }
  const SecuringPorts p = ports();
  std::unique_ptr<HeldConnection> history = p.hold_history ? p.hold_history() : nullptr;
  const bool in_use = (history && history->session_live()) || (p.recording_active && p.recording_active());
  // The check follows the hold on the history. When the data is in use, the copies of this cycle
  // are thrown away and the next one makes its own.
  if (in_use) {
    history.reset();
    for (const auto& e : exported) {
      std::error_code ec;
      fs::path tmp = home->folder / e.name;
      tmp += LOCKING_SUFFIX;
      fs::remove(tmp, ec);
    }
    cell().pending_switch.store(true);
    if (present) emit_state(SecuringState::Waiting);
    return true;
  }
  std::unique_ptr<HeldConnection> recordings = p.hold_recordings ? p.hold_recordings() : nullptr;
  bool complete = true;
  {
    HomeSwitch sw = switch_data_home(p.before_home_wait);
    // The old connections are dropped before the files under them are moved.
    if (history) history->drop();
    if (recordings) recordings->drop();
    if (source) {
      complete = migrate_plain_data(source->plain, home->folder, source->key, exported);
      // The marker goes only with the last home file; after an incomplete move it stays with the
      // data it describes.
      if (!has_home_files(source->plain)) {
        std::error_code ec;
        fs::remove(source->plain / OWNER_MARKER, ec);
      }
    } else if (plain && user && !home->key) {
      write_marker_once(*plain, *user);
    }
    write_diag_log("app", home->key ? "data: locked to this account" : "data: unlocked (no account key)", "info");
    // Stored even when the move was incomplete; the databases left behind stay in the plain
    // folder.
    sw.store(*home);
  }
  cell().pending_switch.store(false);
  // Released after the switch has ended, so whoever waited for a holder finds the new home stored.
  recordings.reset();
  history.reset();
  if (present) emit_state(complete ? SecuringState::Done : SecuringState::Incomplete);
  return true;
}

}  // namespace

std::string_view securing_state_name(SecuringState state) {
  switch (state) {
    case SecuringState::Idle: return "idle";
    case SecuringState::Running: return "running";
    case SecuringState::Waiting: return "waiting";
    case SecuringState::Done: return "done";
    case SecuringState::Incomplete: return "incomplete";
  }
  return "idle";
}

SecuringState data_securing_state() {
  std::lock_guard l(cell().state_m);
  return cell().state;
}

void set_securing_ports(SecuringPorts p) {
  std::lock_guard l(cell().ports_m);
  cell().ports = std::move(p);
}

// Three requests during one cycle set the same flag and lead to one further cycle, not three.
void secure_data_home(bool busy) {
  for (;;) {
    if (!run_cycle(busy)) return;
    if (!cell().rerun.exchange(false)) return;
    busy = false;  // the further cycle serves the requests that came meanwhile
  }
}

void start_data_securing(bool busy) {
  if (!busy) {
    auto home = account_data_home();
    auto plain = plain_data_folder();
    if (home && home->key && plain && has_home_files(*plain)) {
      {
        // Counted before the thread exists, so finish_data_securing called right after this
        // function cannot see zero and return too early.
        std::lock_guard l(cell().threads_m);
        ++cell().threads;
      }
      try {
        std::thread([] {
          secure_data_home(false);
          std::lock_guard l(cell().threads_m);
          --cell().threads;
          cell().threads_cv.notify_all();
        }).detach();
        return;
      } catch (const std::system_error&) {
        std::lock_guard l(cell().threads_m);
        --cell().threads;  // no thread: the pass runs here instead
      }
    }
  }
  secure_data_home(busy);
}

void finish_data_securing() {
  std::unique_lock l(cell().threads_m);
  cell().threads_cv.wait(l, [] { return cell().threads == 0; });
}

bool data_switch_pending() { return cell().pending_switch.load(); }

void run_pending_data_switch() {
  // The exchange lets one of several callers start the switch. If the data is still in use, the
  // cycle sets the flag again.
  if (cell().pending_switch.exchange(false)) start_data_securing(false);
}

}  // namespace vantora::data_home
