#pragma once
// The securing pass: brings the current data home in line with the stored
// sign-in. With an account key it moves the plain home files into the
// account folder, locked, and makes that folder the home; without one the
// plain folder is the home and notes which account its data belongs to.
// One pass at a time; a request during a pass makes it run once more.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vantora::data_home {

enum class SecuringState { Idle = 0, Running = 1, Waiting = 2, Done = 3, Incomplete = 4 };
inline constexpr const char* DATA_SECURING_EVENT = "data_securing";

// "idle", "running", "waiting", "done", "incomplete".
std::string_view securing_state_name(SecuringState state);
// The last state set ("idle" before the first): the command's answer.
SecuringState data_securing_state();

// A home database's connection holder, taken (waiting for its lock) by the
// pass and kept until the new home is stored.
class HeldConnection {
 public:
  virtual ~HeldConnection() = default;
  // A transcription session is being written through it.
  virtual bool session_live() const { return false; }
  // Closes the connection so that its next use opens the new home.
  virtual void drop() = 0;
};

// What the pass needs of the rest of the program; the assembly fills it.
// Unset members do nothing.
struct SecuringPorts {
  std::function<std::unique_ptr<HeldConnection>()> hold_history;
  std::function<std::unique_ptr<HeldConnection>()> hold_recordings;
  std::function<bool()> recording_active;                       // a recording is being written
  std::function<void(std::string_view state_json)> emit;        // the event, once the app handle is stored
  std::function<void()> before_home_wait;                       // a notes or Studio operation holds the home
};
void set_securing_ports(SecuringPorts ports);

// The callers' entry: with busy set (a service is live) the pass only
// serves a pass already running; otherwise it moves plain data on a
// background thread when there is some to lock, else runs inline.
void start_data_securing(bool busy);
// One or more cycles of the pass on the calling thread.
void secure_data_home(bool busy);
// Waits for passes started in the background (tests, shut-down).
void finish_data_securing();

// A switch the pass could not make because the data was in use (a live
// session or recording, e.g. after a sign-out during a service). The end of
// the service runs it, so the old home is never kept open until a restart.
bool data_switch_pending();
void run_pending_data_switch();

}  // namespace vantora::data_home
