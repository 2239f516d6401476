#pragma once
// Keep-awake: the holders that need the screen on and the machine awake
// (streaming or recording, each transcription capture, the projector, the
// main NDI feed) share one system block, held while any of them is active.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "app/base/mutex.h"
#include "platform/keep_awake.h"

namespace vantora {

enum class KeepAwakeReason : uint8_t {
  StreamingOrRecording = 0,  // on/off
  TranscriptionCapture = 1,  // counted
  Projector = 2,             // on/off
  NdiFeed = 3,               // on/off
};

// The reason's words in the log ("streaming or recording", "transcription", …).
std::string_view keep_awake_label(KeepAwakeReason reason);

class KeepAwake {
 public:
  explicit KeepAwake(std::shared_ptr<platform::KeepAwakeBackend> backend);

  void set(KeepAwakeReason reason, bool on);
  // Clears every holder and the block, without a log line (shut-down).
  void release();
  // Whether streaming or recording holds the machine awake.
  bool keep_awake_switch();
  // Whether the program counts as live: streaming or recording, or a transcription.
  bool is_kept_awake();
  // The last on/off of StreamingOrRecording, read without the lock.
  bool broadcast_live() const { return broadcast_live_.load(); }
  // Whether the system block is held now.
  bool holds_request();

 private:
  struct State {
    uint32_t transcription_holders = 0;
    bool streaming_or_recording = false;
    bool projector = false;
    bool ndi_feed = false;
    std::unique_ptr<platform::SleepInhibit> request;
    bool active() const { return streaming_or_recording || transcription_holders > 0 || projector || ndi_feed; }
  };

  std::shared_ptr<platform::KeepAwakeBackend> backend_;
  base::Mutex<State> state_;
  std::atomic<bool> broadcast_live_{false};
};

// The process-wide record over logind.
KeepAwake& process_keep_awake();

void set_keep_awake(KeepAwakeReason reason, bool on);
void release_keep_awake();
bool keep_awake_switch();
bool is_kept_awake();
bool broadcast_live();

}  // namespace vantora
