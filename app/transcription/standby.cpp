#include "app/transcription/standby.h"

#include <algorithm>

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "app/state/app_state.h"
#include "app/transcription/devices.h"
#include "app/transcription/engine.h"
#include "app/transcription/start.h"

namespace vantora::transcription {

namespace {

using platform::InputBuffer;

// What the stream's callback writes into: held buffers between runs, the
// run's own callback once a run took the stream.
struct Feed {
  struct Held {
    uint64_t at_ms = 0;
    platform::SampleFormat format = platform::SampleFormat::I16;
    std::vector<uint8_t> bytes;
    size_t samples = 0;
  };
  std::mutex m;
  std::deque<Held> held;
  std::shared_ptr<CaptureCallback> run;
  uint64_t keep_from_ms = 0;  // a Start waits for its run: kept from here; 0: none
  std::shared_ptr<ProcessClock> clock;
  std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);

  void on_buffer(const InputBuffer& b) {
    std::lock_guard l(m);
    if (run) return run->on_buffer(b);
    const uint64_t now = clock->now_ms();
    Held h{now, b.format, {}, b.samples};
    const size_t n = b.samples * platform::sample_format_bytes(b.format);
    h.bytes.resize(n);
    if (n) std::memcpy(h.bytes.data(), b.data, n);
    held.push_back(std::move(h));
    const uint64_t keep_ms = STANDBY_KEEP_MS;
    const uint64_t floor = keep_from_ms != 0 ? keep_from_ms : (now > keep_ms ? now - keep_ms : 0);
    // A Start that never took its audio (its run went elsewhere) holds at
    // most half a minute.
    const uint64_t limit = now > 30'000 ? now - 30'000 : 0;
    while (!held.empty() && held.front().at_ms < std::max(floor, limit)) held.pop_front();
  }
};

struct Standby {
  std::mutex m;  // the fields below; the feed has its own lock
  std::shared_ptr<Feed> feed;
  std::unique_ptr<platform::InputStream> stream;
  std::string device_id;
  unsigned channels = 0;
  uint32_t rate = 0;
};

Standby& standby(state::AppState& state) { return state.part<Standby>(); }

// Takes the stream away; it is let go of by the caller, outside the lock.
std::unique_ptr<platform::InputStream> take_stream(Standby& s) {
  s.feed.reset();
  s.device_id.clear();
  return std::move(s.stream);
}

}  // namespace

void standby_note_start(state::AppState& state, uint64_t pressed_ms) {
  Standby& s = standby(state);
  std::lock_guard l(s.m);
  if (!s.feed) return;
  std::lock_guard f(s.feed->m);
  s.feed->keep_from_ms = std::max<uint64_t>(pressed_ms > STANDBY_PREROLL_MS ? pressed_ms - STANDBY_PREROLL_MS : 0, 1);
}

std::optional<AdoptedStream> standby_take(state::AppState& state, const std::string& device_id,
                                          const MakeCaptureCallback& make_callback) {
  Standby& s = standby(state);
  std::lock_guard l(s.m);
  if (!s.stream || !s.feed || s.device_id != device_id || s.feed->failed->load()) return std::nullopt;
  {
    std::lock_guard f(s.feed->m);
    auto callback = make_callback(s.channels, s.rate);
    // What was heard from just before the Start was pressed, in order,
    // before the stream's next buffer.
    if (s.feed->keep_from_ms != 0)
      for (const auto& h : s.feed->held)
        if (h.at_ms >= s.feed->keep_from_ms) callback->on_buffer(InputBuffer{h.format, h.bytes.data(), h.samples});
    s.feed->held.clear();
    s.feed->run = std::move(callback);
  }
  AdoptedStream out{nullptr, s.feed->failed, s.rate};
  out.stream = take_stream(s);
  return out;
}

std::optional<std::string> standby_device(state::AppState& state) {
  Standby& s = standby(state);
  std::lock_guard l(s.m);
  if (!s.stream) return std::nullopt;
  return s.device_id;
}

void standby_look(state::AppState& state) {
  const Ports p = ports(state);
  Standby& s = standby(state);
  bool busy = true, pending = false;
  if (auto engine = lock_transcription_engine(state)) {
    pending = (*engine)->pending_start != 0;
    busy = (*engine)->running->load() || pending;
  }
  // A Start on its way takes what is open.
  if (pending) return;
  std::shared_ptr<platform::InputDevice> device;
  if (!busy) {
    auto saved = load_saved_settings(state);
    const auto index = saved ? chosen_device_index(*p.audio_host, saved->mic_device_index, saved->mic_device_id)
                             : std::optional<int64_t>();
    device = input_device_by_index(*p.audio_host, index);
  }
  std::unique_ptr<platform::InputStream> old;
  {
    std::lock_guard l(s.m);
    const bool wanted = device && device->shared();
    const bool current = s.stream && s.feed && !s.feed->failed->load() && wanted && s.device_id == device->id();
    if (current) {
      // No Start waits: nothing is held for one.
      std::lock_guard f(s.feed->m);
      s.feed->keep_from_ms = 0;
      return;
    }
    old = take_stream(s);
    if (!wanted) return;
  }
  old.reset();  // its callbacks end here, outside the lock

  auto config = device->default_input_config();
  if (!config) return;
  auto feed = std::make_shared<Feed>();
  feed->clock = p.clock;
  auto stream = device->build_input_stream(
      *config, [feed](const InputBuffer& b) { feed->on_buffer(b); },
      [failed = feed->failed](const std::string&) { failed->store(true); });
  if (!stream || !(*stream)->play()) return;
  // A Start accepted meanwhile opens its own stream; this one is not needed.
  if (auto engine = lock_transcription_engine(state); !engine || (*engine)->running->load() || (*engine)->pending_start != 0)
    return;
  std::lock_guard l(s.m);
  if (s.stream) return;
  s.feed = std::move(feed);
  s.stream = std::move(*stream);
  s.device_id = device->id();
  s.channels = config->channels;
  s.rate = config->sample_rate;
}

namespace {

base::Task<void> standby_loop(state::AppState& state, std::shared_ptr<StateLife> life) {
  base::Runtime& rt = base::global_runtime();
  for (;;) {
    // The look asks the sound server: it runs on the pool. The handle is made
    // before the co_await (g++ 12 destroys a capturing lambda inside one twice).
    auto look = rt.spawn_blocking([&state, life]() -> bool {
      std::lock_guard l(life->m);
      if (!life->alive) return false;
      standby_look(state);
      return true;
    });
    auto going = co_await std::move(look);
    if (!going || !*going) co_return;
    co_await rt.sleep_for(std::chrono::milliseconds(STANDBY_LOOK_MS));
  }
}

}  // namespace

base::Task<void> microphone_standby_task(state::AppState& state) { return standby_loop(state, state_life(state)); }

}  // namespace vantora::transcription
