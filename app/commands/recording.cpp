// Commands of recording and streaming.
#include "app/commands/registry.h"
#include "app/overlay/remote.h"

namespace vantora::commands {

void register_recording_commands(Registry& r) {
  // Starting the web remote binds a port and reads the keychain: blocking
  // work on a worker of the task that runs this command.
  r.set("remote_start", wrap([](Call&) -> Result<std::string> {
          auto started = blocking_work([] { return overlay::start_remote_server(); });
          if (!started) return fail(AppError::msg("remote start failed: the worker ended without a result"));
          return std::move(*started);
        }));
}

}  // namespace vantora::commands
