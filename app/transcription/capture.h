#pragma once
// The capture thread of a run: opens the chosen microphone, mixes each
// buffer to mono with the operator's gain, meters it, brings it to the
// session rate and sends it as one chunk over the run's audio channel. It
// re-opens the device when its stream fails, and tells the windows once when
// the microphone is lost (`mic_status` false) and once when it is back.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/transcription/audio.h"
#include "app/transcription/services.h"

namespace vantora::transcription {

// A stream already playing that a run takes over (the microphone's standby).
struct AdoptedStream {
  std::unique_ptr<platform::InputStream> stream;
  std::shared_ptr<std::atomic<bool>> failed;  // set by the stream's error callback
  uint32_t device_rate = 0;
};

struct CaptureInputs {
  Ports ports;
  std::optional<int64_t> device_index;
  uint32_t session_rate = 0;
  std::shared_ptr<CaptureGain> gain;
  std::shared_ptr<AudioSender> sender;
  // The engine's flag, shared by every run, and this run's own stop: the
  // capture ends on either, so a quick Stop then Start never leaves the old
  // capture running beside the new one.
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<StopSignal> run_stop;
  SharedVoiceActivity voice;
  // The stream to listen to first, already delivering to this run; none:
  // the device is opened here.
  std::shared_ptr<AdoptedStream> adopted;
};

inline constexpr int64_t CAPTURE_POLL_MS = 100;
inline constexpr int64_t CAPTURE_RETRY_MS = 500;

// Success once the run is over; an error text only when the very first
// attempt to open and start the device fails.
std::expected<void, std::string> run_capture(const CaptureInputs& in);

// The body of the capture thread: holds the machine awake while it runs;
// a first attempt that fails clears the running flag.
void capture_thread_main(CaptureInputs in);

// The data callback's work on one buffer, for the benchmark and tests:
// downmix, meter (only when the meter's lock is free), resample, send.
class CaptureCallback {
 public:
  CaptureCallback(unsigned channels, uint32_t device_rate, uint32_t session_rate, std::shared_ptr<CaptureGain> gain,
                  SharedVoiceActivity voice, std::shared_ptr<AudioSender> sender, std::shared_ptr<ProcessClock> clock);
  void on_buffer(const platform::InputBuffer& buffer);

 private:
  unsigned channels_;
  std::shared_ptr<CaptureGain> gain_;
  SharedVoiceActivity voice_;
  std::shared_ptr<AudioSender> sender_;
  std::shared_ptr<ProcessClock> clock_;
  LinearResampler resampler_;
};

}  // namespace vantora::transcription
