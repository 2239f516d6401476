/*
 * Plays queued sound blocks on a chosen output device, with a thread of its own for each run,
 * until a stop or a stream error. start builds the queue, the shared values and the run's flag,
 * hands them to the thread and waits for its answer; only a player that opened its device goes
 * into the slot, where push, set_delay and stop find it. The thread opens the stream and then just
 * watches it for errors and changed counts, while the device callback drains the queue. A thread
 * that cannot be joined on the spot goes to a list, which the next start, stop or the destructor
 * joins.
 */
#include "app/capture/room_sound/player.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <thread>
#include <utility>

#include "app/base/channel.h"
#include "app/records/json.h"
#include "app/shell/log.h"

namespace vantora::room_sound {

using records::field;

// The quoted names belong to the record and need not match the members: is_default is listed as
// isDefault.
VANTORA_RECORD(OutputDeviceEntry) {
  static const records::RecordDesc<OutputDeviceEntry> d("OutputDeviceEntry", {
      field<&OutputDeviceEntry::name>("name"),
      field<&OutputDeviceEntry::is_default>("isDefault"),
      field<&OutputDeviceEntry::built_in>("builtIn"),
  });
  return d;
}

VANTORA_RECORD(ReasonAnswer) {
  static const records::RecordDesc<ReasonAnswer> d("ReasonAnswer", {
      field<&ReasonAnswer::ok>("ok"),
      field<&ReasonAnswer::reason>("reason"),
  });
  return d;
}

VANTORA_RECORD(RoomSoundEvent) {
  static const records::RecordDesc<RoomSoundEvent> d("RoomSoundEvent", {
      field<&RoomSoundEvent::state>("state"),
      field<&RoomSoundEvent::device>("device"),
      field<&RoomSoundEvent::reason>("reason"),
  });
  return d;
}

namespace {

constexpr const char* TARGET = "room-sound";

std::string in_quotes(const std::string& device) { return "\"" + device + "\""; }

// The first stream error, kept until the player thread reads it.
struct ErrorSlot {
  // offer comes from the stream's error callback and take from the player thread, so both go
  // through this lock. Later errors are dropped until take empties the slot, which keeps the first
  // cause rather than what followed from it.
  std::mutex m;
  std::optional<std::string> text;
  void offer(const std::string& t) {
    std::lock_guard l(m);
    if (!text) text = t;
  }
  std::optional<std::string> take() {
    std::lock_guard l(m);
    return std::exchange(text, std::nullopt);
  }
};

struct PlayerAnswer {
  bool opened = false;
  std::string text;  // the description, or the reason
};

struct OpenedStream {
  std::unique_ptr<platform::OutputStream> stream;
  platform::StreamConfig config;
};

// Finds the first device with exactly this name, picks the fill function for its default sample
// format and starts the stream. An empty name matches nothing and gives NOT_CONNECTED; it does not
// fall back to the default device. Each failure comes back as text for the operator.
std::expected<OpenedStream, std::string> open_stream(platform::AudioOutputHost& host, const std::string& name,
                                                     RoomSoundPlayback& playback, std::shared_ptr<ErrorSlot> errors) {
  auto devices = host.output_devices();
  if (!devices) return std::unexpected(devices.error());
  std::shared_ptr<platform::OutputDevice> device;
  if (!name.empty()) {
    for (const auto& d : *devices) {
      auto n = d->name();
      if (n && *n == name) {
        device = d;
        break;
      }
    }
  }
  if (!device) return std::unexpected(std::string(NOT_CONNECTED));
  auto config = device->default_output_config();
  if (!config) return std::unexpected(config.error());
  using F = platform::SampleFormat;
  if (config->format != F::I16 && config->format != F::U16 && config->format != F::F32)
    return std::unexpected("its sample format (" + std::string(platform::sample_format_name(config->format)) +
                           ") is not one this can play");
  const uint32_t channels = config->channels;
  const uint32_t rate = config->sample_rate;
  // The callback holds a bare pointer, so the playback must outlive the stream. If play fails
  // below, the stream ends with this function while the caller still owns the playback.
  RoomSoundPlayback* p = &playback;
  platform::OutputDataCallback on_data;
  switch (config->format) {
    case F::F32: on_data = [p, channels, rate](const platform::OutputBuffer& b) {
      room_sound_fill_output(*p, b.as<float>(), channels, rate);
    }; break;
    case F::I16: on_data = [p, channels, rate](const platform::OutputBuffer& b) {
      room_sound_fill_i16(*p, b.as<int16_t>(), channels, rate);
    }; break;
    // Only U16 is left here, as every other format was refused above.
    default: on_data = [p, channels, rate](const platform::OutputBuffer& b) {
      room_sound_fill_u16(*p, b.as<uint16_t>(), channels, rate);
    }; break;
  }
  auto stream = device->build_output_stream(*config, std::move(on_data),
                                            [errors](const std::string& text) { errors->offer(text); });
  if (!stream) return std::unexpected(stream.error());
  if (auto played = (*stream)->play(); !played) return std::unexpected(played.error());
  return OpenedStream{std::move(*stream), *config};
}

}  // namespace

std::vector<OutputDeviceEntry> room_sound_devices(platform::AudioOutputHost& host) {
  std::optional<std::string> default_name;
  if (auto d = host.default_output_device()) {
    if (auto n = d->name()) default_name = *n;
  }
  auto devices = host.output_devices();
  if (!devices) return {};
  std::vector<OutputDeviceEntry> out;
  std::set<std::string> seen;
  for (const auto& d : *devices) {
    auto n = d->name();
    // A device without a readable name is left out, and of several with one name the first stays,
    // which is also the one open_stream would pick.
    if (!n || !seen.insert(*n).second) continue;
    out.push_back({*n, default_name && *n == *default_name, false});
  }
  // Stable, so the others keep the host's order: A, B, A with B as the default gives B, A.
  std::stable_partition(out.begin(), out.end(), [](const OutputDeviceEntry& e) { return e.is_default; });
  return out;
}

// Both counts are running totals and the line gives their differences: from 5 to 9 blocks not
// taken reads as 4. A change in queued_ms alone gives no line.
std::optional<std::string> room_sound_report_line(const std::string& device, const RoomSoundCounts& before,
                                                  const RoomSoundCounts& now, uint32_t queued_ms) {
  if (now == before) return std::nullopt;
  return fmt::format("{}: ran dry {} time(s), skipped ahead {} time(s), {} block(s) not taken in the last 10 s; {} ms queued",
                     in_quotes(device), now.ran_dry - before.ran_dry, now.skipped_ahead - before.skipped_ahead,
                     now.blocks_not_taken - before.blocks_not_taken, queued_ms);
}

// Held through a shared pointer by both start and the thread, because a start that times out
// returns while the thread may still be inside its device call.
struct RoomSound::PlayerArgs {
  std::shared_ptr<BlockQueue> queue;
  std::shared_ptr<RoomSoundShared> shared;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<std::atomic<bool>> finished;
  std::shared_ptr<base::Channel<PlayerAnswer>> answers;
  std::shared_ptr<platform::AudioOutputHost> host;
  std::string device;
  uint32_t delay_ms = 0;
  EventSink emit;
};

RoomSound::RoomSound(RoomSoundOptions options) : options_(std::move(options)) {}

RoomSound::~RoomSound() {
  stop();
  std::vector<base::JoinHandle> rest;
  {
    // A player that lost its device may add its handle after stop has emptied the list, so the
    // list is taken once more.
    std::lock_guard l(leftovers_m_);
    rest.swap(leftovers_);
  }
  for (auto& t : rest) t.join();
}

std::shared_ptr<platform::AudioOutputHost> RoomSound::host() {
  std::lock_guard l(host_m_);
  // A host that could not be made is not remembered, so the next call tries again.
  if (!host_ && options_.host) host_ = options_.host();
  return host_;
}

std::vector<OutputDeviceEntry> RoomSound::devices() {
  auto h = host();
  return h ? room_sound_devices(*h) : std::vector<OutputDeviceEntry>{};
}

void RoomSound::keep_for_join(base::JoinHandle thread) {
  std::lock_guard l(leftovers_m_);
  leftovers_.push_back(std::move(thread));
}

void RoomSound::join_finished() {
  // Threads left behind (a lost device, an open that came too late) have
  // ended or end soon by themselves; wait for them here, never in their own
  // thread.
  std::vector<base::JoinHandle> rest;
  {
    // Swapped out under the lock and joined outside it, so that another thread can hand over a
    // handle without waiting for these joins.
    std::lock_guard l(leftovers_m_);
    rest.swap(leftovers_);
  }
  for (auto& t : rest) t.join();
}

// Lowers the flag and waits for the thread. The player looks at the flag once a pass, so this can
// take about one pass_interval. It must not be called with the slot locked.
void RoomSound::end_handle(std::optional<Handle> h) {
  if (!h) return;
  h->running->store(false);
  h->thread.join();
}

void RoomSound::stop() {
  std::optional<Handle> h;
  // The handle is moved out and the lock released before the join. A player that has just lost its
  // device locks the slot too, and would otherwise wait for this thread while this thread waits
  // for it.
  if (auto slot = slot_.lock()) h = std::exchange(**slot, std::nullopt);
  end_handle(std::move(h));
  join_finished();
}

bool RoomSound::running() {
  auto slot = slot_.lock();
  return slot && (*slot)->has_value();
}

std::shared_ptr<RoomSoundShared> RoomSound::shared() {
  auto slot = slot_.lock();
  if (!slot || !(*slot)->has_value()) return nullptr;
  return (**slot)->shared;
}

void RoomSound::set_delay(uint64_t delay_ms) {
  std::shared_ptr<RoomSoundShared> s = shared();
  // Clamped while still 64 bits wide: 4294967301 becomes 1000, whereas narrowing first would leave
  // 5.
  if (s) s->delay_ms.store(static_cast<uint32_t>(std::min<uint64_t>(delay_ms, MAX_DELAY_MS)));
}

void RoomSound::push(RoomSoundBlock block) {
  std::shared_ptr<BlockQueue> queue;
  std::shared_ptr<RoomSoundShared> s;
  {
    // The slot is locked only to copy the two pointers. They keep the queue and the counts alive
    // if the player is stopped before the send; a closed queue then refuses the block, which is
    // counted like one that found the queue full.
    auto slot = slot_.lock();
    if (!slot || !(*slot)->has_value()) return;
    queue = (**slot)->queue;
    s = (**slot)->shared;
  }
  if (!queue->try_send(std::move(block))) s->blocks_not_taken.fetch_add(1);
}

std::optional<std::string> RoomSound::start(const std::string& device, uint64_t delay_ms, EventSink emit) {
  // The old player ends before anything else is tried, so a start that fails leaves nothing
  // playing.
  stop();
  auto args = std::make_shared<PlayerArgs>();
  args->queue = std::make_shared<BlockQueue>();
  args->shared = std::make_shared<RoomSoundShared>();
  args->delay_ms = static_cast<uint32_t>(std::min<uint64_t>(delay_ms, MAX_DELAY_MS));
  // The delay is set twice: args->delay_ms sets up the playback, and the shared value is the one
  // set_delay changes later.
  args->shared->delay_ms.store(args->delay_ms);
  args->running = std::make_shared<std::atomic<bool>>(true);
  args->answers = std::make_shared<base::Channel<PlayerAnswer>>();
  args->host = host();
  args->device = device;
  args->emit = std::move(emit);
  if (!args->host) return std::string("no audio output is available");

  auto thread = base::spawn_named_thread("room-sound", [this, args] { player_main(args); });
  if (!thread) return thread.error().message;
  auto answer = args->answers->recv_for(options_.open_timeout);
  // With the flag down, a device that opens after the timeout finds the watch loop already over
  // and its stream is closed again. No join here, since that would wait for the very call that
  // took too long.
  if (!answer) {
    // The thread ends by itself once its device call returns.
    args->running->store(false);
    keep_for_join(std::move(*thread));
    return std::string(NOT_IN_TIME);
  }
  if (!answer->opened) {
    thread->join();
    return answer->text;
  }
  write_diag_log(TARGET, "playing on " + in_quotes(device) + " (" + answer->text + ")", "info");
  std::optional<Handle> raced;
  {
    Handle h{args->queue, args->shared, args->running, std::move(*thread)};
    auto slot = slot_.lock_ignoring_poison();
    // Two starts at once can both get past stop and both open. The later one to arrive here takes
    // the slot and ends the player it displaced.
    raced = std::exchange(*slot, std::move(h));
  }
  end_handle(std::move(raced));
  return std::nullopt;
}

void RoomSound::player_main(std::shared_ptr<PlayerArgs> a) {
  // Closing the answer channel tells a waiting start that no answer comes.
  struct CloseAnswers {
    base::Channel<PlayerAnswer>& c;
    ~CloseAnswers() { c.close(); }
  } close_answers{*a->answers};

  auto errors = std::make_shared<ErrorSlot>();
  // Declared before the stream so that it is destroyed after it; the callback writes into it
  // through a bare pointer.
  auto playback = std::make_unique<RoomSoundPlayback>(a->queue, a->shared, a->delay_ms);
  auto opened = open_stream(*a->host, a->device, *playback, errors);
  if (!opened) {
    a->queue->close();
    a->answers->send({false, opened.error()});
    return;
  }
  a->answers->send({true, fmt::format("{} channel(s), {} Hz, {}", opened->config.channels, opened->config.sample_rate,
                                      platform::sample_format_name(opened->config.format))});
  a->answers->close();

  RoomSoundCounts last;
  for (uint64_t pass = 1; a->running->load(); ++pass) {
    std::this_thread::sleep_for(options_.pass_interval);
    if (auto error = errors->take()) {
      // The slot is emptied first: whoever hears of the loss and asks finds
      // the player gone.
      std::optional<Handle> mine;
      {
        auto slot = slot_.lock_ignoring_poison();
        // Each start makes its own flag, so comparing the pointers tells whether the slot still
        // holds this run. A handle that a newer start put there is left alone.
        if (slot->has_value() && (*slot)->running == a->running) mine = std::exchange(*slot, std::nullopt);
      }
      // A thread cannot join itself, so its handle waits in the list.
      if (mine) keep_for_join(std::move(mine->thread));
      write_diag_log(TARGET, in_quotes(a->device) + " stopped: " + *error, "warn");
      // The sink runs on this thread, so it must not call start or stop directly: they join the
      // kept handles, this thread's among them.
      if (a->emit) a->emit(ROOM_SOUND_EVENT, records::to_json(RoomSoundEvent{"lost", a->device, *error}));
      break;
    }
    // At the default pause of 100 ms, 100 passes make the ten seconds the report line speaks of. A
    // different pass_interval changes that span but not the text.
    if (pass % 100 == 0) {
      const RoomSoundCounts now{a->shared->ran_dry.load(), a->shared->skipped_ahead.load(),
                                a->shared->blocks_not_taken.load()};
      if (auto line = room_sound_report_line(a->device, last, now, a->shared->queued_ms.load()))
        write_diag_log(TARGET, *line, "warn");
      last = now;
    }
  }
  // The stream goes first, so that no callback is left to read the queue or the playback; only
  // then is the queue closed to pushes that still hold it.
  opened->stream.reset();
  a->queue->close();
}

namespace {
// Set when room_sound() first makes the player. Stopping through this pointer does not create a
// player just to stop it.
std::atomic<RoomSound*> g_player{nullptr};
}

RoomSound& room_sound() {
  // Made once and never destroyed: the exit stops end its threads, and no
  // destructor runs after main.
  static RoomSound* player = [] {
    RoomSoundOptions o;
    o.host = [] { return platform::pulse_audio_output_host(); };
    auto* p = new RoomSound(std::move(o));
    g_player.store(p);
    return p;
  }();
  return *player;
}

void stop_room_sound() {
  if (RoomSound* p = g_player.load()) p->stop();
}

}  // namespace vantora::room_sound
