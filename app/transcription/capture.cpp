#include "app/transcription/capture.h"

#include <fmt/format.h>

#include "app/shell/log.h"
#include "app/transcription/devices.h"

namespace vantora::transcription {

using platform::InputBuffer;
using platform::SampleFormat;

CaptureCallback::CaptureCallback(unsigned channels, uint32_t device_rate, uint32_t session_rate,
                                 std::shared_ptr<CaptureGain> gain, SharedVoiceActivity voice,
                                 std::shared_ptr<AudioSender> sender, std::shared_ptr<ProcessClock> clock)
    : channels_(channels),
      gain_(std::move(gain)),
      voice_(std::move(voice)),
      sender_(std::move(sender)),
      clock_(std::move(clock)),
      resampler_(device_rate, session_rate) {}

void CaptureCallback::on_buffer(const InputBuffer& buffer) {
  const float g = gain_->get();
  AudioChunk mono;
  switch (buffer.format) {
    case SampleFormat::F32: mono = downmix_f32_to_mono(buffer.as<float>(), channels_, g); break;
    case SampleFormat::I16: mono = downmix_i16_to_mono(buffer.as<int16_t>(), channels_, g); break;
    case SampleFormat::U16: mono = downmix_u16_to_mono(buffer.as<uint16_t>(), channels_, g); break;
    default: return;  // refused before the stream was built
  }
  // One try only: the audio thread never waits for the silence watch.
  if (auto guard = voice_->try_lock()) meter_block(**guard, mono, clock_->now_ms());
  sender_->send(resampler_.resample_block(std::move(mono)));
}

namespace {

struct OpenStream {
  std::unique_ptr<platform::InputStream> stream;
  std::shared_ptr<std::atomic<bool>> failed;
  uint32_t device_rate = 0;
};

std::expected<OpenStream, std::string> open_and_play(const CaptureInputs& in) {
  auto device = input_device_by_index(*in.ports.audio_host, in.device_index);
  if (!device) return std::unexpected(std::string("no input device"));
  auto config = device->default_input_config();
  if (!config) return std::unexpected(std::string("no input device"));
  switch (config->format) {
    case SampleFormat::I16:
    case SampleFormat::U16:
    case SampleFormat::F32: break;
    default: return std::unexpected(fmt::format("unsupported sample format: {}", platform::sample_format_name(config->format)));
  }
  auto failed = std::make_shared<std::atomic<bool>>(false);
  auto callback = std::make_shared<CaptureCallback>(config->channels, config->sample_rate, in.session_rate, in.gain,
                                                    in.voice, in.sender, in.ports.clock);
  auto trace = in.ports.trace;
  auto stream = device->build_input_stream(
      *config, [callback](const InputBuffer& b) { callback->on_buffer(b); },
      [failed, trace](const std::string& description) {
        trace("[transcription] stream error: " + description);
        failed->store(true);
      });
  if (!stream) return std::unexpected(stream.error());
  if (auto played = (*stream)->play(); !played) return std::unexpected(played.error());
  return OpenStream{std::move(*stream), std::move(failed), config->sample_rate};
}

}  // namespace

std::expected<void, std::string> run_capture(const CaptureInputs& in) {
  bool first_attempt = true;
  bool loss_reported = false;
  uint32_t last_rate = in.session_rate;
  auto live = [&] { return in.running->load() && !in.run_stop->raised(); };
  for (;;) {
    if (!live()) return {};
    std::expected<OpenStream, std::string> opened;
    if (in.adopted && in.adopted->stream) {
      opened = OpenStream{std::move(in.adopted->stream), in.adopted->failed, in.adopted->device_rate};
    } else {
      opened = open_and_play(in);
    }
    if (!opened) {
      if (first_attempt) return std::unexpected(opened.error());
      if (!loss_reported) {
        emit_mic_status(in.ports, false);
        loss_reported = true;
      }
      in.ports.waits->wait_ms(CAPTURE_RETRY_MS, in.run_stop.get());
      first_attempt = false;
      continue;
    }
    if (opened->device_rate != last_rate) {
      last_rate = opened->device_rate;
      write_diag_log("sidecar",
                     fmt::format("The microphone runs at {} Hz; the session runs at {} Hz, so its audio is converted",
                                 opened->device_rate, in.session_rate),
                     "info");
    }
    if (loss_reported) emit_mic_status(in.ports, true);
    while (live() && !opened->failed->load()) in.ports.waits->wait_ms(CAPTURE_POLL_MS, in.run_stop.get());
    opened->stream.reset();  // its callbacks stop here
    loss_reported = false;
    first_attempt = false;
  }
}

void capture_thread_main(CaptureInputs in) {
  in.ports.keep_awake(true);
  struct Release {
    std::function<void(bool)> keep_awake;
    ~Release() { keep_awake(false); }  // also when the thread unwinds
  } release{in.ports.keep_awake};
  auto done = run_capture(in);
  if (!done) {
    in.ports.trace("[transcription] capture error: " + done.error());
    // A capture of a run already stopped leaves the next run's flag alone.
    if (!in.run_stop->raised()) in.running->store(false);
  }
  in.sender.reset();
}

}  // namespace vantora::transcription
