// Commands of the virtual camera. Each body is blocking work (registry,
// the system's camera list, waiting for the writer) on a worker of its task.
#include "app/commands/registry.h"
#include "app/records/answers.h"
#include "app/vcam/control.h"
#include "app/vcam/setup.h"

namespace vantora::commands {

void register_vcam_commands(Registry& r) {
  using records::VirtualCameraState;
  r.set("vcam_start", wrap([](Call&) -> records::VcamStartAnswer {
          auto state = blocking_work([] { return vcam::vcam_start(); });
          if (!state) return {false, VirtualCameraState::Failed};
          return {!state->has_value(), *state};
        }),
        records::Json{{"ok", false}, {"state", "failed"}});
  r.set("vcam_stop", wrap([](Call&) { (void)blocking_work([] { vcam::vcam_stop(); }); }));
  r.set("vcam_status", wrap([](Call&) -> records::VirtualCameraStatus {
          auto status = blocking_work([] { return vcam::vcam_status(); });
          if (!status) return {VirtualCameraState::Failed, false, std::string("could not ask the system"), 0};
          return *status;
        }));
  // Whatever the removal's outcome, the page gets null; the log says how it went.
  r.set("vcam_remove", wrap([](Call&) {
          (void)blocking_work([] {
            vcam::vcam_stop();
            vcam::remove_virtual_camera_logged();
          });
        }));
}

}  // namespace vantora::commands
