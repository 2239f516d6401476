// Commands of recording and streaming.
#include <cstdint>
#include <string>

#include "app/commands/registry.h"
#include "app/overlay/remote.h"
#include "app/recordings/current.h"

namespace vantora::commands {

void register_recording_commands(Registry& r) {
  // Starting the web remote binds a port and reads the keychain: blocking
  // work on a worker of the task that runs this command.
  r.set("remote_start", wrap([](Call&) -> Result<std::string> {
          auto started = blocking_work([] { return overlay::start_remote_server(); });
          if (!started) return fail(AppError::msg("remote start failed: the worker ended without a result"));
          return std::move(*started);
        }));
  // A point of the current recording; none running stores nothing. The
  // database write runs on a worker of this task.
  r.set("recording_marker", wrap([](Call&, int64_t ts_ms, std::string label) -> Result<void> {
          if (!blocking_work([&] { recordings::add_recording_point(ts_ms, label); }))
            return fail(AppError::msg("marker write failed: the worker ended without a result"));
          return {};
        }, {"tsMs", "label"}));
}

}  // namespace vantora::commands
