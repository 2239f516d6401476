#include "app/transcription/monitor.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/base/thread.h"
#include "app/settings/store.h"
#include "app/shell/log.h"
#include "app/state/app_state.h"
#include "app/transcription/devices.h"
#include "app/transcription/engine.h"

namespace vantora::transcription {

using platform::InputBuffer;
using platform::SampleFormat;

namespace {

constexpr const char* TARGET = "audio-monitor";

struct MonitorHandle {
  std::shared_ptr<StopSignal> stop;
  base::JoinHandle thread;
};

struct MonitorSlot {
  std::mutex m;
  std::optional<MonitorHandle> handle;
  // A monitor still running when the state goes is stopped, not left behind.
  ~MonitorSlot() {
    if (!handle) return;
    handle->stop->raise();
    if (handle->thread.joinable()) handle->thread.join();
  }
};

template <class T, class F>
float peak_of(std::span<const T> s, unsigned channels, F as_float) {
  const size_t c = std::max(1u, channels);
  if (s.size() < c) return 0.0f;
  std::vector<float> means;
  means.reserve((s.size() + c - 1) / c);
  for (size_t i = 0; i < s.size(); i += c) {
    float sum = 0.0f;
    for (size_t j = i; j < std::min(s.size(), i + c); ++j) sum += as_float(s[j]);
    means.push_back(sum / static_cast<float>(c));
  }
  // Summed in double so that a constant signal meters exactly 0.
  double total = 0.0;
  for (float m : means) total += m;
  const float block_mean = static_cast<float>(total / static_cast<double>(s.size() / c));
  float peak = 0.0f;
  for (float m : means) peak = std::max(peak, std::fabs(m - block_mean));
  return peak;
}

void monitor_thread(Ports p, std::optional<int64_t> index, std::shared_ptr<CaptureGain> gain,
                    std::shared_ptr<StopSignal> stop) {
  auto now = [&] { return p.clock->clock()->monotonic_ms(); };
  auto device = input_device_by_index(*p.audio_host, index);
  if (!device) {
    write_diag_log(TARGET, "start: no device for index " + index_text(index), "warn");
    emit_audio_level(p, 0.0f);
    return;
  }
  auto named = device->name();
  const std::string name = named ? *named : "<unnamed>";
  auto config = device->default_input_config();
  if (!config) {
    write_diag_log(TARGET, fmt::format("start: '{}' has no input config", name), "warn");
    emit_audio_level(p, 0.0f);
    return;
  }
  write_diag_log(TARGET,
                 fmt::format("start: requested index {} \u2192 '{}' ({}ch {} @ {}Hz)", index_text(index), name,
                             config->channels, platform::sample_format_name(config->format), config->sample_rate),
                 "info");
  auto meter = std::make_shared<MonitorMeter>(p, gain, now());
  std::unique_ptr<platform::InputStream> stream;
  {
    std::string error;
    switch (config->format) {
      case SampleFormat::I16:
      case SampleFormat::U16:
      case SampleFormat::F32: {
        const unsigned channels = config->channels;
        auto built = device->build_input_stream(
            *config, [meter, channels](const InputBuffer& b) { meter->on_buffer(b, channels); },
            [](const std::string& e) { write_diag_log(TARGET, "stream error: " + e, "warn"); });
        if (built) stream = std::move(*built);
        else error = built.error();
        break;
      }
      default: error = fmt::format("unsupported sample format: {}", platform::sample_format_name(config->format));
    }
    if (!stream) {
      write_diag_log(TARGET, fmt::format("start: build_stream failed on '{}': {}", name, error), "warn");
      emit_audio_level(p, 0.0f);
      return;
    }
  }
  if (auto played = stream->play(); !played) {
    write_diag_log(TARGET, fmt::format("start: play() failed on '{}': {}", name, played.error()), "warn");
    emit_audio_level(p, 0.0f);
    return;
  }

  int64_t status_timer = now();
  bool logged_stalled = false;
  bool first_line = true;
  while (!stop->raised()) {
    p.waits->wait_ms(MONITOR_PASS_MS, stop.get());
    if (stop->raised()) break;
    const int64_t t = now();
    const bool stalled = t - meter->last_callback_ms() > MONITOR_STALL_MS;
    if (stalled) emit_audio_level(p, 0.0f);
    const int64_t since = t - status_timer;
    if (since < 1000) continue;
    if (stalled != logged_stalled || first_line || since / 1000 >= 30) {
      const MonitorStats stats = meter->take_stats();
      const float g = gain->get();
      const double elapsed = std::max(0.001, static_cast<double>(since) / 1000.0);
      const float gated = gated_level(std::min(1.0f, std::max(0.0f, stats.peak * g)));
      write_diag_log(TARGET,
                     fmt::format("'{}': {:.0f} callbacks/s, raw_peak={:.4f}, gain={:.2f}, gated_level={:.2f}{}", name,
                                 static_cast<double>(stats.callbacks) / elapsed, stats.peak, g, gated,
                                 stalled ? " [STALLED \u2192 forcing 0]" : ""),
                     "info");
      status_timer = t;
      logged_stalled = stalled;
    }
    first_line = false;
  }
  stream.reset();
  write_diag_log(TARGET, fmt::format("stopped: '{}'", name), "info");
  emit_audio_level(p, 0.0f);
}

}  // namespace

std::string index_text(std::optional<int64_t> index) {
  return index ? fmt::format("Some({})", *index) : std::string("None");
}

float gated_level(float v) {
  const float lifted = std::min(std::sqrt(std::max(0.0f, v)) * 1.7f, 1.0f);
  return std::clamp((lifted - 0.08f) / 0.92f, 0.0f, 1.0f);
}

float monitor_peak(const InputBuffer& b, unsigned channels) {
  switch (b.format) {
    case SampleFormat::F32: return peak_of(b.as<float>(), channels, [](float s) { return s; });
    case SampleFormat::I16:
      return peak_of(b.as<int16_t>(), channels, [](int16_t s) { return static_cast<float>(s) / 32767.0f; });
    case SampleFormat::U16:
      return peak_of(b.as<uint16_t>(), channels,
                     [](uint16_t s) { return static_cast<float>(static_cast<int>(s) - 32768) / 32767.0f; });
    default: return 0.0f;
  }
}

MonitorMeter::MonitorMeter(Ports ports, std::shared_ptr<CaptureGain> gain, int64_t now_ms)
    : ports_(std::move(ports)), gain_(std::move(gain)), last_emit_ms_(now_ms), last_callback_ms_(now_ms) {}

void MonitorMeter::on_buffer(const InputBuffer& buffer, unsigned channels) {
  const float x = monitor_peak(buffer, channels) * gain_->get();
  update_audio_level(std::isnan(x) ? x : std::clamp(x, 0.0f, 1.0f));
}

void MonitorMeter::update_audio_level(float x) {
  const int64_t now = ports_.clock->clock()->monotonic_ms();
  {
    std::lock_guard l(callback_m_);
    last_callback_ms_ = now;
  }
  {
    std::lock_guard l(stats_m_);
    ++stats_.callbacks;
    if (!std::isnan(x)) stats_.peak = std::max(stats_.peak, x);
  }
  std::lock_guard l(emit_m_);
  if (now - last_emit_ms_ >= MONITOR_EMIT_EVERY_MS) {
    emit_audio_level(ports_, std::isnan(x) ? 0.0f : gated_level(x));
    last_emit_ms_ = now;
  }
}

int64_t MonitorMeter::last_callback_ms() {
  std::lock_guard l(callback_m_);
  return last_callback_ms_;
}

MonitorStats MonitorMeter::take_stats() {
  std::lock_guard l(stats_m_);
  return std::exchange(stats_, MonitorStats{});
}

void audio_monitor_stop(state::AppState& state) {
  auto& slot = state.part<MonitorSlot>();
  std::lock_guard l(slot.m);
  if (!slot.handle) return;
  MonitorHandle h = std::move(*slot.handle);
  slot.handle.reset();
  h.stop->raise();
  if (h.thread.joinable()) h.thread.join();
}

void audio_monitor_start(state::AppState& state) {
  std::optional<int64_t> index;
  std::optional<int64_t> volume;
  if (auto path = state::settings_path(state)) {
    if (auto s = settings::load_settings(*path)) {
      index = chosen_device_index(*ports(state).audio_host, s->mic_device_index, s->mic_device_id);
      volume = s->mic_volume;
    }
  }
  std::shared_ptr<CaptureGain> gain;
  if (auto engine = lock_transcription_engine(state)) {
    if (volume) set_capture_gain(**engine, static_cast<double>(*volume));
    gain = (*engine)->gain;
  } else {
    write_diag_log(TARGET, "engine lock poisoned; metering with its last gain", "warn");
    gain = state.sub_state<TranscriptionEngine>().lock_ignoring_poison()->gain;
  }
  write_diag_log(TARGET,
                 fmt::format("monitor-start requested (settings mic_device_index = {}, mic_volume = {})",
                             index_text(index), index_text(volume)),
                 "info");
  audio_monitor_stop(state);
  auto stop = std::make_shared<StopSignal>();
  auto thread = base::spawn_named_thread(
      "", [p = ports(state), index, gain, stop]() mutable { monitor_thread(std::move(p), index, gain, stop); });
  if (!thread) {
    write_diag_log(TARGET, "start: the monitor thread could not be started", "warn");
    return;
  }
  // Two Starts racing: the later one's monitor stays, the other is stopped.
  std::optional<MonitorHandle> other;
  {
    auto& slot = state.part<MonitorSlot>();
    std::lock_guard l(slot.m);
    other = std::exchange(slot.handle, MonitorHandle{stop, std::move(*thread)});
  }
  if (other) {
    other->stop->raise();
    if (other->thread.joinable()) other->thread.join();
  }
}

}  // namespace vantora::transcription
