/*
 * Plays queued blocks of room sound at the output's own rate. room_sound_fill_output moves the
 * waiting blocks into a ring of stereo frames, stays silent until enough are buffered, then
 * resamples them, bending the speed slightly to hold the fill near its target. The state in
 * RoomSoundPlayback carries over from call to call, and the integer fillers run the same path
 * through a scratch buffer.
 */
#include "app/capture/room_sound/playback.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vantora::room_sound {

// Senders share a mutex, while the receiver is kept in step through head_ and tail_ alone. Both
// only count up, so their difference is the fill. A refused block stays unmoved with its caller.
bool BlockQueue::try_send(RoomSoundBlock&& block) {
  std::lock_guard l(send_m_);
  if (closed_.load()) return false;
  const size_t t = tail_.load(std::memory_order_relaxed);
  if (t - head_.load(std::memory_order_acquire) >= CAPACITY) return false;
  slots_[t % CAPACITY] = std::move(block);
  tail_.store(t + 1, std::memory_order_release);
  return true;
}

// Takes no lock, so only one thread may receive. The slot is emptied before head_ moves on;
// otherwise a sender could write into it during the move.
std::optional<RoomSoundBlock> BlockQueue::try_recv() {
  const size_t h = head_.load(std::memory_order_relaxed);
  if (h == tail_.load(std::memory_order_acquire)) return std::nullopt;
  std::optional<RoomSoundBlock> out(std::move(slots_[h % CAPACITY]));
  head_.store(h + 1, std::memory_order_release);
  return out;
}

void FrameRing::push_back(StereoFrame f) {
  if (size_ == buf_.size()) {
    std::vector<StereoFrame> bigger(std::max<size_t>(buf_.size() * 2, 16));
    // Unrolls the ring so that the oldest frame lands at index 0, where head_ then restarts.
    for (size_t i = 0; i < size_; ++i) bigger[i] = (*this)[i];
    buf_ = std::move(bigger);
    head_ = 0;
  }
  buf_[(head_ + size_) % buf_.size()] = f;
  ++size_;
}

void FrameRing::drop_front(size_t n) {
  n = std::min(n, size_);
  // Also keeps the modulo below from dividing by zero while buf_ has no storage yet.
  if (n == 0) return;
  head_ = (head_ + n) % buf_.size();
  size_ -= n;
}

uint32_t room_sound_target(uint32_t delay_ms, uint32_t input_rate) {
  delay_ms = std::min(delay_ms, MAX_DELAY_MS);
  // With no delay at 48000 Hz this is 100 * 48000 / 1000 = 4800 frames.
  return static_cast<uint32_t>((uint64_t{delay_ms} + 100) * input_rate / 1000);
}

uint32_t room_sound_prime_threshold(uint32_t delay_ms, uint32_t input_rate) {
  const uint32_t target = room_sound_target(delay_ms, input_rate);
  // At least the four frames that the interpolation reads.
  return target < 5 ? 4 : target;
}

uint32_t room_sound_skip_threshold(uint32_t delay_ms, uint32_t input_rate) {
  return room_sound_target(delay_ms, input_rate) + input_rate / 5;
}

namespace {

// Down to `target` frames, dropping the oldest; the read position restarts.
void trim_to(RoomSoundPlayback& p, size_t target) {
  if (p.buffer.size() > target) p.buffer.drop_front(p.buffer.size() - target);
  p.frac = 0;
}

void take_blocks(RoomSoundPlayback& p) {
  if (!p.queue) return;
  while (auto block = p.queue->try_recv()) {
    const RoomSoundBlock& b = *block;
    if (b.channels < 1 || b.frames < 1 || b.samples.size() < size_t{b.channels} * b.frames) continue;
    // The ring holds frames of a single rate, so a change drops what is buffered and primes anew.
    if (b.rate != p.input_rate) {
      p.input_rate = b.rate;
      p.buffer.clear();
      p.frac = 0;
      p.primed = false;
    }
    // Samples lie channel after channel, not interleaved. Mono feeds both sides, and channels past
    // the second are ignored.
    const float* left = b.samples.data();
    const float* right = b.channels > 1 ? left + b.frames : left;
    for (uint32_t i = 0; i < b.frames; ++i) p.buffer.push_back({left[i], right[i]});
    if (p.buffer.size() > room_sound_skip_threshold(p.delay_ms, p.input_rate)) {
      const uint32_t target = room_sound_target(p.delay_ms, p.input_rate);
      trim_to(p, target);
      p.smoothed_fill = target;
      // Fading in from silence covers the jump in the sound.
      p.gain = 0;
      ++p.skipped_ahead;
    }
  }  // each drained block is freed here
}

// A cubic curve from p1 at t = 0 to p2 at t = 1; the outer points only shape its slopes.
inline float catmull_rom(float p0, float p1, float p2, float p3, float t) {
  return p1 + t * (p2 - p0) / 2 + t * t * (p0 - 2.5f * p1 + 2 * p2 - 0.5f * p3) +
         t * t * t * (1.5f * (p1 - p2) + 0.5f * (p3 - p0));
}

}  // namespace

void room_sound_fill_output(RoomSoundPlayback& p, std::span<float> out, uint32_t channels, uint32_t rate) {
  // 1. A new delay: a shorter one drops audio now, a longer one waits
  // silently until the buffer has grown to it.
  const uint32_t d = std::min(p.shared ? p.shared->delay_ms.load(std::memory_order_relaxed) : p.delay_ms, MAX_DELAY_MS);
  if (d != p.delay_ms) {
    const bool shorter = d < p.delay_ms;
    p.delay_ms = d;
    if (p.primed && shorter) {
      const uint32_t target = room_sound_target(d, p.input_rate);
      if (p.buffer.size() > target) {
        trim_to(p, target);
        p.smoothed_fill = target;
        p.gain = 0;
      }
    } else if (p.primed) {
      p.primed = false;
    }
  }

  // Comes after the delay change, so the skip threshold uses the new delay, and before the format
  // check, so the queue drains even when the output has no channels or rate.
  take_blocks(p);

  if (channels == 0 || rate == 0) {
    std::fill(out.begin(), out.end(), 0.0f);
  } else {
    const uint32_t target = room_sound_target(p.delay_ms, p.input_rate);
    const uint32_t prime = room_sound_prime_threshold(p.delay_ms, p.input_rate);
    if (p.primed) {
      const double whole_frames = static_cast<double>(out.size() / channels);
      // An output of 480 frames at 48000 Hz gives k = 0.005, so the jumps from arriving blocks
      // hardly move the smoothed fill.
      const double k = std::min(1.0, whole_frames / rate * 0.5);
      p.smoothed_fill += (static_cast<double>(p.buffer.size()) - p.smoothed_fill) * k;
    }
    // A fill 960 frames over target at 48000 Hz gives 0.02 * 0.05 = 0.001, so playback runs 0.1%
    // faster; 40 ms off target reaches the 0.2% limit.
    const double drift =
        p.input_rate == 0
            ? 1.0
            : 1.0 + std::clamp((p.smoothed_fill - target) / p.input_rate * 0.05, -0.002, 0.002);
    const double step = static_cast<double>(p.input_rate) / rate * drift;
    const double fade_span = std::max(step, 0.01) * 240;
    constexpr float GAIN_STEP = 1.0f / 240;

    for (size_t pos = 0; pos < out.size(); pos += channels) {
      const size_t len = std::min<size_t>(channels, out.size() - pos);
      float* o = out.data() + pos;
      if (!p.primed) {
        if (p.buffer.size() < prime) {
          std::fill(o, o + len, 0.0f);
          continue;
        }
        if (p.buffer.size() > target) trim_to(p, target);
        p.primed = true;
        p.smoothed_fill = static_cast<double>(p.buffer.size());
        p.gain = 0;
      }
      if (p.buffer.size() < 4) {
        p.primed = false;
        ++p.ran_dry;
        p.gain = 0;
        std::fill(o, o + len, 0.0f);
        continue;
      }
      const StereoFrame& a = p.buffer[0];
      const StereoFrame& b = p.buffer[1];
      const StereoFrame& c = p.buffer[2];
      const StereoFrame& e = p.buffer[3];
      // What can be played before fewer than four frames remain. With a step of 1, 123 frames
      // leave 120 of a span of 240, so the goal is 0.5 and the sound fades as the ring empties.
      const double ahead = std::max(0.0, static_cast<double>(p.buffer.size()) - 3 - p.frac);
      const float goal = static_cast<float>(std::min(1.0, ahead / fade_span));
      if (p.gain < goal) p.gain = std::min(goal, p.gain + GAIN_STEP);
      else if (p.gain > goal) p.gain = std::max(goal, p.gain - GAIN_STEP);
      const float t = static_cast<float>(p.frac);
      const float left = catmull_rom(a.left, b.left, c.left, e.left, t) * p.gain;
      const float right = catmull_rom(a.right, b.right, c.right, e.right, t) * p.gain;
      if (channels == 1) {
        o[0] = (left + right) / 2;
      } else {
        o[0] = left;
        if (len > 1) o[1] = right;
        std::fill(o + std::min<size_t>(2, len), o + len, 0.0f);
      }
      p.frac += step;
      // A step above 1, as from 48000 to 44100 Hz, can pass two frames at once.
      while (p.frac >= 1 && p.buffer.size() > 0) {
        p.buffer.drop_front(1);
        p.frac -= 1;
      }
    }
  }

  if (p.shared) {
    p.shared->ran_dry.store(p.ran_dry, std::memory_order_relaxed);
    p.shared->skipped_ahead.store(p.skipped_ahead, std::memory_order_relaxed);
    p.shared->queued_ms.store(
        static_cast<uint32_t>(uint64_t{p.buffer.size()} * 1000 / std::max<uint32_t>(p.input_rate, 1)),
        std::memory_order_relaxed);
  }
}

// Full scale is symmetric: -1 gives -32767, and -32768 is never produced.
int16_t room_sound_to_i16(float x) { return static_cast<int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f); }

uint16_t room_sound_to_u16(float x) {
  return static_cast<uint16_t>((std::clamp(x, -1.0f, 1.0f) * 0.5f + 0.5f) * 65535.0f);
}

namespace {
std::span<float> scratch_for(RoomSoundPlayback& p, size_t n) {
  // Only grows, so steady sizes allocate once. Old samples may remain, because
  // room_sound_fill_output writes every sample of the span.
  if (p.scratch.size() < n) p.scratch.resize(n, 0.0f);
  return {p.scratch.data(), n};
}
}  // namespace

void room_sound_fill_i16(RoomSoundPlayback& p, std::span<int16_t> out, uint32_t channels, uint32_t rate) {
  auto f = scratch_for(p, out.size());
  room_sound_fill_output(p, f, channels, rate);
  for (size_t i = 0; i < out.size(); ++i) out[i] = room_sound_to_i16(f[i]);
}

void room_sound_fill_u16(RoomSoundPlayback& p, std::span<uint16_t> out, uint32_t channels, uint32_t rate) {
  auto f = scratch_for(p, out.size());
  room_sound_fill_output(p, f, channels, rate);
  for (size_t i = 0; i < out.size(); ++i) out[i] = room_sound_to_u16(f[i]);
}

}  // namespace vantora::room_sound
