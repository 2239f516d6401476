#pragma once
// Audio input: the input devices in a stable order, the default input
// device, what each device can deliver, and input streams that hand their
// buffers to a data callback on the layer's own thread. On Linux this is
// the sound server's sources (audio_input_pulse.cpp) while one answers, and
// ALSA's capture devices (audio_input_linux.cpp) when none runs;
// audio_input_fake.h is the scripted stand-in for tests.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_format.h"

namespace vantora::platform {

// One configuration a device accepts: a channel count and format over a
// range of rates.
struct SupportedInputConfig {
  uint16_t channels = 0;
  uint32_t min_rate = 0;
  uint32_t max_rate = 0;
  SampleFormat format = SampleFormat::I16;
};

// One buffer of interleaved samples in the stream's format.
struct InputBuffer {
  SampleFormat format = SampleFormat::I16;
  const void* data = nullptr;
  size_t samples = 0;  // all channels together

  template <class T>
  std::span<const T> as() const {
    return {static_cast<const T*>(data), samples};
  }
};

using DataCallback = std::function<void(const InputBuffer&)>;
// The stream has failed; no more buffers will come from it.
using ErrorCallback = std::function<void(const std::string& description)>;

// A built stream. Destroying it stops it: once the destructor has returned,
// neither callback runs again.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual std::expected<void, std::string> play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  // Stays the same for the same device from one listing to the next, and
  // differs between two devices even when their names are equal.
  virtual std::string id() const = 0;
  virtual std::expected<std::string, std::string> name() const = 0;
  // Records what an output device plays (the sound server's "Monitor of …").
  virtual bool is_monitor() const { return false; }
  // Other programs may record from it at the same time (a sound server's
  // source), so keeping it open takes it from no one.
  virtual bool shared() const { return false; }
  // The kernel's path of the sound card it is on (under /sys), or empty.
  virtual std::string device_path() const { return {}; }
  virtual std::expected<StreamConfig, std::string> default_input_config() const = 0;
  virtual std::expected<std::vector<SupportedInputConfig>, std::string> supported_input_configs() const = 0;
  virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const StreamConfig& config,
                                                                                      DataCallback on_data,
                                                                                      ErrorCallback on_error) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // The devices that accept input, in the layer's order.
  virtual std::expected<std::vector<std::shared_ptr<InputDevice>>, std::string> input_devices() = 0;
  // Null when the system has none.
  virtual std::shared_ptr<InputDevice> default_input_device() = 0;
};

// ALSA, with the configuration ALSA itself finds (ALSA_CONFIG_PATH, the
// system files, ~/.asoundrc).
std::shared_ptr<AudioHost> alsa_audio_host();
// The sound server's sources (PulseAudio, or PipeWire's PulseAudio service)
// by their descriptions: the server's default first, then the other
// microphones, then the monitors of output devices. Errors when no server
// answers.
std::shared_ptr<AudioHost> pulse_audio_input_host();
// What the program listens through: the sound server while one answers,
// asked afresh at every listing, else ALSA.
std::shared_ptr<AudioHost> system_audio_input_host();

// One source of the sound server, as a listing reads it.
struct PulseSource {
  std::string name;         // the server's stable name, e.g. "alsa_input.usb-…"
  std::string description;  // "USB Microphone", "Monitor of Room"
  bool monitor = false;
  uint8_t channels = 0;
  uint32_t rate = 0;
  std::string device_path;  // the server's "sysfs.path", e.g. "/devices/…/sound/card1"
};
// The order the operator sees: the default source, the other microphones in
// the server's order, then the monitors in the server's order.
std::vector<PulseSource> order_pulse_sources(std::vector<PulseSource> sources, const std::string& default_source);

// ---- pieces of the ALSA host, exposed for tests ----

// One entry of ALSA's device hints.
struct AlsaHint {
  std::string name;         // the PCM name, e.g. "sysdefault:CARD=Device"
  std::string description;  // may be empty; lines separated by '\n'
  std::string ioid;         // "Input", "Output" or empty (both)
};

// The hints that stand for input devices, one per sound card (its
// "sysdefault" entry, else its first capture entry) plus every PCM of its
// own name ("default", a PCM of the user's configuration), in hint order.
// Output-only entries, the "null" PCM, the converters and the ways into a
// sound server ("pulse", "jack", "oss", "pipewire", a "default" that leads
// to one) are left out: with no server running they capture nothing, and
// with one running its sources are listed instead.
std::vector<AlsaHint> choose_input_hints(const std::vector<AlsaHint>& hints);

// The name shown for a hint: the first line of its description, trimmed, or
// the PCM name when there is none.
std::string alsa_display_name(const AlsaHint& hint);

}  // namespace vantora::platform
