// Commands of the output windows: the stage display, the program output and
// the monitor list.
#include <cstdint>
#include <optional>

#include "app/broadcast/outputs/outputs.h"
#include "app/commands/registry.h"
#include "app/display/display.h"

namespace vantora::commands {

namespace {

namespace outputs = broadcast_outputs;

Result<framework::AppHandle*> app_of(Call& call) {
  if (call.app() == nullptr) return fail(AppError::msg("no application handle for command `" + call.name() + "`"));
  return call.app();
}

// The program's own windows' browser arguments come with the display's hooks.
outputs::OutputPorts ports_of(Call& call) {
  outputs::OutputPorts ports = outputs::output_ports();
  if (call.state() != nullptr) {
    if (auto args = display::display_hooks(*call.state()).browser_args) ports.browser_args = args();
  }
  return ports;
}

}  // namespace

void register_output_window_commands(Registry& r) {
  r.set("stage_open", wrap([](Call& c, std::optional<int32_t> x, std::optional<int32_t> y) -> Result<void> {
          return outputs::stage_open(*TRY(app_of(c)), x, y, ports_of(c));
        }, {"monitorX", "monitorY"}, Inject::State));
  r.set("output_open", wrap([](Call& c, std::optional<bool> windowed) -> Result<void> {
          return outputs::output_open(*TRY(app_of(c)), windowed.value_or(false), ports_of(c));
        }, {"windowed"}, Inject::State));
  r.set("output_close", wrap([](Call& c) -> Result<void> {
          outputs::output_close(*TRY(app_of(c)));
          return {};
        }));
  r.set("stage_close", wrap([](Call& c) -> Result<void> {
          outputs::stage_close(*TRY(app_of(c)));
          return {};
        }));
  // Never fails: no application handle lists no monitor.
  r.set("monitor_list", wrap([](Call& c) {
          return c.app() ? outputs::monitor_list(*c.app()) : std::vector<outputs::MonitorEntry>{};
        }));
}

}  // namespace vantora::commands
