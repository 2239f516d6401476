#pragma once
// Keeping the machine awake: one sleep-and-idle block held while the program
// is live. On Linux this is a systemd-logind inhibitor ("sleep:idle", mode
// "block"): logind hands back a file descriptor, and the block lasts until
// that descriptor is closed.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vantora::platform {

enum class InhibitStage {
  Connect,  // the bus or the service could not be reached
  Request,  // the service refused the block
};

struct InhibitError {
  InhibitStage stage = InhibitStage::Connect;
  std::string message;
};

// A held block; destroying it releases the block.
class SleepInhibit {
 public:
  virtual ~SleepInhibit() = default;
};

class KeepAwakeBackend {
 public:
  virtual ~KeepAwakeBackend() = default;
  // `who` names the program, `why` is shown by the system's power tools.
  virtual std::expected<std::unique_ptr<SleepInhibit>, InhibitError> inhibit(std::string_view who,
                                                                             std::string_view why) = 0;
};

// logind on the system bus, or on the bus at `bus_address` when given.
std::shared_ptr<KeepAwakeBackend> logind_keep_awake(std::string bus_address = {});

}  // namespace vantora::platform
