#pragma once
// Registration of the engine's compute back-ends (once per process), the
// device listing and the two text forms of a device.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/base/mutex.h"
#include "app/transcription/local/engine/transcribe.h"

namespace vantora::transcription_local {

// Where this subsystem's lines go: (level, message). The default writes to
// the diagnostic log under "sidecar".
using LogSink = std::function<void(const std::string& level, const std::string& message)>;
LogSink sidecar_log();

struct ComputeDevice {
  std::optional<uint32_t> index;
  std::string name;
  std::string description;
  std::string backend;
  std::optional<std::string> id;
  uint64_t memory = 0;
  uint64_t memory_2 = 0;
  transcribe_device* handle = nullptr;
  uint8_t kind = 0;  // 1: dedicated graphics card
};

// "<name> (<description>)"
std::string device_label(const ComputeDevice& d);
// The same with " [dedicated]" for a dedicated card.
std::string device_label_marked(const ComputeDevice& d);

// The library's devices in its order; empty when it cannot be loaded.
std::vector<ComputeDevice> list_devices();

// Which step of an engine start is under way.
class LoadStage {
 public:
  void set(std::string text);
  std::string current() const;

 private:
  mutable base::Mutex<std::string> text_{"load stage", "loading"};
};
void set_load_stage(LoadStage& stage, std::string text);
std::string current_load_stage(const LoadStage& stage);

// Set by the registration: whether the graphics back-end may be in use.
extern std::atomic<bool> CARD_BACKEND_ALLOWED;

// The library's back-end registration from one folder.
std::optional<std::string> init_backends(const std::filesystem::path& folder);

// The registration proper: the program folder, then (card allowed and a
// "vulkan" folder there) the graphics folder. None on success, else the
// error text. `program_folder` none: the library's default registration.
std::optional<std::string> init_backends_with_card(LoadStage& stage, bool card_allowed,
                                                   const std::optional<std::filesystem::path>& program_folder,
                                                   const LogSink& log);

// Runs the registration and answers the devices text ("A (X), B (Y)" or
// "nothing"). Only through backends_ready().
std::string register_local_backends(LoadStage& stage, bool card_allowed,
                                    const std::optional<std::filesystem::path>& program_folder, const LogSink& log);

// The start-once cell: the first caller runs the registration, every
// concurrent caller waits for it, later callers get its devices text.
std::string backends_ready(LoadStage& stage, bool card_allowed, const LogSink& log = sidecar_log());
// Whether the registration has run to its end (without waiting).
bool backends_registered();

}  // namespace vantora::transcription_local
