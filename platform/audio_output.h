#pragma once
// Audio output: the output devices by name, the system's default one, each
// device's own format, and playback streams that ask a data callback for
// whole interleaved frames on the layer's own thread. On Linux this is
// PulseAudio (audio_output_pulse.cpp); audio_output_fake.h is the stand-in
// for tests.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/audio_format.h"

namespace vantora::platform {

// The texts a failed playback stream reports.
inline constexpr const char* OUTPUT_DEVICE_GONE =
    "The requested device is no longer available. For example, it has been unplugged.";
inline constexpr const char* OUTPUT_BACKEND_ERROR_PREFIX = "A backend-specific error has occurred: ";

// Room for whole frames of interleaved samples in the stream's format, to be
// filled completely by the data callback.
struct OutputBuffer {
  SampleFormat format = SampleFormat::F32;
  void* data = nullptr;
  size_t samples = 0;  // all channels together; a whole number of frames

  template <class T>
  std::span<T> as() const {
    return {static_cast<T*>(data), samples};
  }
};

using OutputDataCallback = std::function<void(const OutputBuffer&)>;
// The stream has failed (OUTPUT_DEVICE_GONE, or the backend prefix and the
// system's description); it asks for no more data.
using OutputErrorCallback = std::function<void(const std::string& text)>;

// A built stream. Destroying it stops playback: once the destructor has
// returned, neither callback runs again.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual std::expected<void, std::string> play() = 0;
};

class OutputDevice {
 public:
  virtual ~OutputDevice() = default;
  virtual std::expected<std::string, std::string> name() const = 0;
  // The device's own channel count, rate and sample format.
  virtual std::expected<StreamConfig, std::string> default_output_config() const = 0;
  // A stream of the layer's default buffer size (a few tens of milliseconds).
  virtual std::expected<std::unique_ptr<OutputStream>, std::string> build_output_stream(
      const StreamConfig& config, OutputDataCallback on_data, OutputErrorCallback on_error) = 0;
};

class AudioOutputHost {
 public:
  virtual ~AudioOutputHost() = default;
  // The devices that play, in the layer's order.
  virtual std::expected<std::vector<std::shared_ptr<OutputDevice>>, std::string> output_devices() = 0;
  // Null when there is none (or no sound server).
  virtual std::shared_ptr<OutputDevice> default_output_device() = 0;
};

// The PulseAudio server the environment names (PULSE_SERVER, the runtime
// folder); never starts one. Devices are sinks, named by their descriptions.
std::shared_ptr<AudioOutputHost> pulse_audio_output_host();

// ---- pieces of the PulseAudio host, exposed for tests ----

// The sample format that stands for a sink's own format: 16-bit → I16,
// float → F32, the 32- and 24-bit forms → I32, 8-bit → U8; none for the
// companded forms. `pa_format` is a pa_sample_format_t.
std::expected<SampleFormat, std::string> pulse_sample_format(int pa_format);

}  // namespace vantora::platform
