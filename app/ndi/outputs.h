#pragma once
// The two NDI outputs of the program picture and sound, "present" and
// "external", at most one at a time. Each running output has one sending
// thread that hands the newest frame and the queued sound to the runtime;
// frames for "external" also feed the virtual camera.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ndi/sdk.h"
#include "app/records/record.h"
#include "app/shell/error.h"

namespace vantora::ndi {

using SharedPixels = std::shared_ptr<const std::vector<uint8_t>>;

// A copy of a frame's bytes in a buffer that goes back to a small pool when
// its last holder lets go: a frame a sixtieth of a second is otherwise a new
// 8 MB allocation each time, and the fresh pages' faults cost more than the
// copy itself.
SharedPixels pooled_pixels(const uint8_t* data, size_t size);

struct NdiSendFunctions {
  sdk::SendCreateFn create = nullptr;
  sdk::SendDestroyFn destroy = nullptr;
  sdk::SendVideoFn video = nullptr;
  sdk::SendAudioFn audio = nullptr;  // older runtimes have none
};

struct NdiAudioBlock {
  std::vector<float> samples;  // planar: channel by channel
  uint32_t rate = 0;
  uint32_t channels = 0;
  uint32_t samples_per_channel = 0;
};

struct NdiStartAnswer {
  bool ok = false;
  std::optional<std::string> reason;
  std::optional<std::string> other;
};
VANTORA_RECORD(NdiStartAnswer);

inline constexpr size_t AUDIO_QUEUE_BLOCKS = 32;

// "present" when absent; "unknown NDI output id '<id>'" for anything but
// the two ids.
Result<std::string> read_output_id(const std::optional<std::string>& id);

// The sender name and rate: the arguments, else the settings' `ndi_name` and
// `ndi_fps`, else "Vantora" at 30 when the settings cannot be read.
struct OutputSettings {
  std::string name;
  uint64_t fps = 30;
};
OutputSettings resolve_output_settings(const std::optional<std::string>& name, const std::optional<uint64_t>& fps,
                                       const std::function<Result<OutputSettings>()>& from_settings);

struct OutputDeps {
  // The send calls of the loaded runtime; null: looked up in the process's runtime.
  std::function<std::optional<NdiSendFunctions>()> find_sends;
  std::function<void(bool on)> keep_awake;                            // null: the shell's, reason 3
  std::function<void(SharedPixels, uint32_t, uint32_t)> to_camera;   // null: the virtual camera
  std::chrono::milliseconds idle_resend{500};
};

class NdiOutputs {
 public:
  explicit NdiOutputs(OutputDeps deps = {});
  ~NdiOutputs();
  NdiOutputs(const NdiOutputs&) = delete;
  NdiOutputs& operator=(const NdiOutputs&) = delete;

  // `id` is already "present" or "external".
  NdiStartAnswer start(const std::string& id, const std::string& name, uint64_t fps);
  void stop(const std::string& id);
  bool status(const std::string& id);
  // One copy of the frame, shared read-only with the virtual camera.
  void push_frame(const std::string& id, SharedPixels rgba, uint32_t width, uint32_t height);
  void push_audio(const std::string& id, NdiAudioBlock block);
  // At exit: every output ends and its thread is joined.
  void stop_all();

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::deque<NdiAudioBlock> audio_queue;
    SharedPixels frame;
    uint32_t width = 0;
    uint32_t height = 0;
    bool fresh = false;
    bool running = true;
  };
  struct Handle {
    std::shared_ptr<State> state;
    std::thread thread;
  };
  static void shutdown(Handle& h);
  static void send_loop(std::string id, NdiSendFunctions fns, sdk::Sender sender, std::shared_ptr<State> state,
                        uint64_t fps, std::chrono::milliseconds idle);
  std::optional<NdiSendFunctions> sends();
  void keep_awake(bool on);

  OutputDeps deps_;
  std::mutex sends_m_;
  std::optional<NdiSendFunctions> sends_;
  std::mutex outputs_m_;
  std::map<std::string, Handle> outputs_;
};

NdiOutputs& ndi_outputs();
void ndi_output_stop_all();

}  // namespace vantora::ndi
