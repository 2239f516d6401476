/*
 * Records sound for each source id into a pending buffer that is emptied by polling. Samples
 * arrive from a device stream's callback or through `feed`, are turned into interleaved stereo
 * floats and pass through `Pending::came`, which counts, stamps and trims them. `take_stamped`
 * hands the buffer over and works out when its first frame was recorded from the running frame
 * count and the `CaptureClock`. The map of captures is guarded by `m_` and each buffer by its own
 * mutex, so a device's data callback needs only the second. Where both are held, `m_` is taken
 * first.
 */
#include "app/capture/sound_input.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>

#include "platform/hardware_path.h"

namespace vantora::capture {
namespace {

using platform::SampleFormat;
using platform::StreamConfig;

const std::string NONE_FOUND =
    "No microphone or line input was found on this computer. Plug one in, then press Try again.";
const std::string GONE = "That sound source is not connected to this computer any more. Plug it in, then press Try again.";

std::string taken_away(const std::string& name) {
  return "\u201c" + name +
         "\u201d was taken away while live: it was unplugged, switched off or the sound system stopped. "
         "Plug it back in, then press Try again.";
}

// An empty id takes the host's default input, or the first one listed when there is no default. An
// id that is not listed gives GONE and never falls back to another device, so a source cannot
// silently record something else.
std::shared_ptr<platform::InputDevice> find_device(platform::AudioHost& host, const std::string& device_id,
                                                   std::string& why) {
  auto devices = host.input_devices();
  if (!devices || devices->empty()) {
    why = NONE_FOUND;
    return nullptr;
  }
  if (device_id.empty()) {
    if (auto d = host.default_input_device()) return d;
    return devices->front();
  }
  for (auto& d : *devices)
    if (d->id() == device_id) return d;
  why = GONE;
  return nullptr;
}

// Reads whatever is not F32 as I16, so the caller must have ruled other formats out, as
// `append_stereo` does. Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5; 32767 stays just
// below 1.
float sample_at(const platform::InputBuffer& b, size_t i) {
  if (b.format == SampleFormat::F32) return static_cast<const float*>(b.data)[i];
  return static_cast<float>(static_cast<const int16_t*>(b.data)[i]) / 32768.0f;
}

}  // namespace

int64_t steady_now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void CaptureClock::note(uint64_t frames_end, int64_t now_us) {
  // When frame 0 was recorded if this hand-over was not held up at all: 480 frames in all at
  // 1,000,000 us put it at 990,000 us.
  const double origin = static_cast<double>(now_us) - static_cast<double>(frames_end) * 1e6 / SOUND_RATE;
  // A later hand-over that says frame 0 was earlier makes the ones before it useless.
  while (!seen_.empty() && seen_.back().second >= origin) seen_.pop_back();
  // Dropping the origins not below the new one keeps the deque rising, so its front is the least
  // in the window without a scan. The newest entry never expires, so `time_of` has an answer from
  // the first note on.
  seen_.emplace_back(now_us, origin);
  while (seen_.size() > 1 && now_us - seen_.front().first > WINDOW_US) seen_.pop_front();
}

int64_t CaptureClock::time_of(uint64_t frame) const {
  if (seen_.empty()) return 0;
  return static_cast<int64_t>(std::llround(seen_.front().second + static_cast<double>(frame) * 1e6 / SOUND_RATE));
}

template <class Add>
void SoundCaptures::Pending::came(Add&& add) {
  const size_t before = samples.size();
  add(samples);
  // Measured by how much the vector grew, so `add` may only append; if it trimmed the front
  // itself, the count would be wrong.
  const uint64_t added = (samples.size() - before) / 2;
  if (added == 0) return;
  frames_in += added;
  clock.note(frames_in, steady_now_us());
  // Trimming leaves `frames_in` alone: the buffer still ends at that count, which is how a take
  // finds the number of its first frame.
  if (samples.size() > SOUND_PENDING_FRAMES * 2)
    samples.erase(samples.begin(), samples.end() - static_cast<std::ptrdiff_t>(SOUND_PENDING_FRAMES * 2));
}

std::vector<uint8_t> take_reply(const SoundCaptures::Taken& taken, int64_t now_us) {
  static_assert(std::endian::native == std::endian::little, "the page reads little-endian numbers");
  std::vector<uint8_t> bytes(TAKE_REPLY_HEADER + taken.samples.size() * sizeof(float));
  const double times[2] = {static_cast<double>(now_us), static_cast<double>(taken.first_us)};
  std::memcpy(bytes.data(), times, sizeof(times));
  if (!taken.samples.empty())
    std::memcpy(bytes.data() + TAKE_REPLY_HEADER, taken.samples.data(), taken.samples.size() * sizeof(float));
  return bytes;
}

std::shared_ptr<platform::InputDevice> own_microphone_of(const std::string& camera_device_path,
                                                         platform::AudioHost& host) {
  if (camera_device_path.empty()) return nullptr;
  auto devices = host.input_devices();
  if (!devices) return nullptr;
  for (auto& d : *devices)
    if (!d->is_monitor() && platform::same_physical_device(camera_device_path, d->device_path())) return d;
  return nullptr;
}

void append_stereo(std::vector<float>& out, const platform::InputBuffer& buffer, uint16_t channels,
                   size_t max_frames) {
  if (channels == 0 || (buffer.format != SampleFormat::F32 && buffer.format != SampleFormat::I16)) return;
  // Whole frames only: 7 samples of 2 channels give 3 frames and the odd sample is dropped. The
  // zero check above also keeps this division defined.
  const size_t frames = buffer.samples / channels;
  out.reserve(out.size() + frames * 2);
  for (size_t f = 0; f < frames; ++f) {
    const float left = sample_at(buffer, f * channels);
    out.push_back(left);
    out.push_back(channels > 1 ? sample_at(buffer, f * channels + 1) : left);
  }
  if (out.size() > max_frames * 2) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(max_frames * 2));
}

std::expected<SoundSourceInfo, std::string> SoundCaptures::start(const std::string& source_id,
                                                                 const std::string& device_id,
                                                                 platform::AudioHost& host, SoundEnded on_ended,
                                                                 std::shared_ptr<void> keep) {
  // Stopped before the device is looked up, so a failed start leaves the source with no capture at
  // all.
  stop(source_id);
  std::string why;
  auto device = find_device(host, device_id, why);
  if (!device) return std::unexpected(why);
  SoundSourceInfo info;
  info.name = device->name().value_or(device->id());
  // Shared by the callbacks and the map entry, so it can collect samples before the entry is
  // stored.
  auto pending = std::make_shared<Pending>();
  // The sound server converts to any of these; a bare ALSA device may take
  // only some.
  constexpr std::array<StreamConfig, 4> WANTED = {StreamConfig{2, SOUND_RATE, SampleFormat::F32},
                                                  StreamConfig{2, SOUND_RATE, SampleFormat::I16},
                                                  StreamConfig{1, SOUND_RATE, SampleFormat::I16},
                                                  StreamConfig{1, SOUND_RATE, SampleFormat::F32}};
  for (const StreamConfig& config : WANTED) {
    auto on_data = [pending, channels = config.channels](const platform::InputBuffer& b) {
      std::lock_guard l(pending->m);
      // The limit is so large that `append_stereo` never trims here, as `came` needs; a quarter of
      // SIZE_MAX still doubles without overflow.
      pending->came([&](std::vector<float>& out) { append_stereo(out, b, channels, SIZE_MAX / 4); });
    };
    auto on_error = [pending, on_ended, source_id, name = info.name](const std::string&) {
      {
        std::lock_guard l(pending->m);
        // Only the first error is reported. The lock is let go before `on_ended` runs, so the hook
        // does not hold the buffer's mutex while it works.
        if (pending->ended) return;
        pending->ended = true;
      }
      if (on_ended) on_ended(source_id, taken_away(name));
    };
    auto stream = device->build_input_stream(config, on_data, on_error);
    // The layer's own words are not for the operator; the next form is tried.
    if (!stream || !(*stream)->play()) continue;
    std::lock_guard l(m_);
    captures_[source_id] = Capture{std::move(keep), pending, std::move(*stream), {}, info.name, on_ended};
    return info;
  }
  return std::unexpected("\u201c" + info.name +
                         "\u201d could not be recorded: another program may hold it, or it does not record at "
                         "48000 Hz. Close that program, then press Try again.");
}

std::vector<float> SoundCaptures::take(std::string_view source_id) { return take_stamped(source_id).samples; }

SoundCaptures::Taken SoundCaptures::take_stamped(std::string_view source_id) {
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard l(m_);
    auto it = captures_.find(source_id);
    if (it == captures_.end()) return {};
    pending = it->second.pending;
  }
  std::lock_guard l(pending->m);
  Taken t;
  const uint64_t frames = pending->samples.size() / 2;
  // With 290,400 frames in and 240,000 kept, the first one left is frame 50,400. With nothing
  // pending, `first_us` stays 0.
  if (frames > 0) t.first_us = pending->clock.time_of(pending->frames_in - frames);
  t.samples = std::exchange(pending->samples, {});
  return t;
}

SoundSourceInfo SoundCaptures::start_feed(const std::string& source_id, const std::string& capture_id,
                                          std::string name, SoundEnded on_ended) {
  stop(source_id);
  SoundSourceInfo info;
  info.name = name;
  std::lock_guard l(m_);
  // No stream and no `keep`: `capture_id`, stored in `of`, is what marks a fed source and what
  // `feed` finds it by.
  captures_[source_id] = Capture{nullptr, std::make_shared<Pending>(), nullptr, capture_id, std::move(name), std::move(on_ended)};
  return info;
}

void SoundCaptures::feed(std::string_view capture_id, const float* planar, uint16_t channels, size_t frames,
                         size_t stride, uint32_t rate) {
  if (!planar || channels == 0 || frames == 0 || stride < frames) return;
  std::lock_guard l(m_);
  for (auto& [id, c] : captures_) {
    if (c.of.empty() || c.of != capture_id) continue;
    std::lock_guard p(c.pending->m);
    if (c.pending->ended) continue;
    if (rate != SOUND_RATE) {
      c.pending->ended = true;
      if (c.on_ended)
        c.on_ended(id, "\u201c" + c.name + "\u201d sends its sound at " + std::to_string(rate) +
                           " Hz; Vantora mixes sound at 48000 Hz only, so its sound is left out.");
      continue;
    }
    c.pending->came([&](std::vector<float>& out) {
      out.reserve(out.size() + frames * 2);
      for (size_t f = 0; f < frames; ++f) {
        const float left = planar[f];
        out.push_back(left);
        out.push_back(channels > 1 ? planar[stride + f] : left);
      }
    });
  }
}

bool SoundCaptures::stop(std::string_view source_id) {
  Capture gone;
  {
    std::lock_guard l(m_);
    auto it = captures_.find(source_id);
    if (it == captures_.end()) return false;
    // Once erased, the source is unknown to `take` and `running`. One that had already ended is
    // still found here, so stopping it answers true.
    gone = std::move(it->second);
    captures_.erase(it);
  }
  // Destroyed outside the lock: the stream waits for its callback to end.
  gone.stream.reset();
  gone.keep.reset();
  return true;
}

bool SoundCaptures::running(std::string_view source_id) {
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard l(m_);
    auto it = captures_.find(source_id);
    if (it == captures_.end()) return false;
    pending = it->second.pending;
  }
  std::lock_guard l(pending->m);
  return !pending->ended;
}

SoundCaptures& sound_captures() {
  static SoundCaptures* captures = new SoundCaptures();  // lives to the end of the process
  return *captures;
}

}  // namespace vantora::capture
