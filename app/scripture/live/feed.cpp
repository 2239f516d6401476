#include "app/scripture/live/feed.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "app/base/runtime.h"
#include "app/base/thread.h"
#include "app/scripture/live/engine.h"
#include "app/scripture/live/holds.h"
#include "app/scripture/live/pipeline.h"
#include "app/shell/log.h"
#include "app/state/app_state.h"

namespace vantora::scripture {

namespace {

constexpr int64_t LAG_WARNING_MS = 3000;
constexpr int64_t LAG_WARNING_EVERY_MS = 10000;

struct FeedSlot {
  std::once_flag once;
  std::shared_ptr<TranscriptPipeline> channel;
  std::atomic<uint64_t> handled{0};
  std::atomic<uint64_t> sent{0};
  std::atomic<int64_t> releases_in_flight{0};
  std::shared_ptr<VirtualReleaseQueue> virtual_timer;
  std::mutex consumers_m;
  FeedConsumers consumers;
  // Held while messages are handled, on the detection thread or on a
  // sender's; the loop's state is used only under it, so items are handled
  // one at a time and in the order they came.
  std::mutex work_m;
  FeedLoop loop;
};

// A test's stand-in takes the item, else the history port.
void keep_in_history(LiveState& live, const FeedConsumers& consumers, const TranscriptItem& item, int64_t segment_ms) {
  if (consumers.history) write_history([history = consumers.history, item, segment_ms] { history(item, segment_ms); });
  else if (auto history = live.history()) write_history([history, item] { history->add_item(item); });
}

FeedConsumers consumers_of(state::AppState& state) {
  FeedSlot& slot = state.part<FeedSlot>();
  std::lock_guard l(slot.consumers_m);
  return slot.consumers;
}

base::Task<void> release_after(base::Runtime* rt, std::shared_ptr<TranscriptPipeline> channel, int64_t wait_ms,
                               ReleaseRequest marker) {
  co_await rt->sleep_for(std::chrono::milliseconds(wait_ms));
  channel->send(marker);  // a closed pipeline drops it
}

// Sleeps on the runtime, never on the detection thread.
class RuntimeReleaseTimer : public ReleaseTimer {
 public:
  RuntimeReleaseTimer(std::shared_ptr<TranscriptPipeline> channel, FeedSlot* slot)
      : channel_(std::move(channel)), slot_(slot) {}
  void schedule(int64_t wait_ms, uint64_t hold_number, uint64_t generation) override {
    slot_->releases_in_flight.fetch_add(1);
    base::Runtime& rt = base::global_runtime();
    rt.spawn(release_after(&rt, channel_, wait_ms, ReleaseRequest{hold_number, generation}));
  }

 private:
  std::shared_ptr<TranscriptPipeline> channel_;
  FeedSlot* slot_;
};

void handle_item(state::AppState& state, FeedLoop& loop, TranscriptItem item) {
  LiveState& live = live_state(state);
  if (!loop.pending.empty()) {
    if (const auto* next = std::get_if<TranscriptItem>(&loop.pending.front());
        next && !item.is_final && !next->is_final && next->speaker_quiet_ms == 0 &&
        next->generation == item.generation && next->run_epoch == item.run_epoch)
      return;  // a newer interim of the same run overtook it (a pause mark is no newer words)
  }
  const FeedConsumers consumers = consumers_of(state);
  // The segment's time: its first word's, else the moment it was published.
  const int64_t segment_ms = item.words.empty() ? static_cast<int64_t>(item.timestamp) : item.words.front().start_ms;
  if (item.generation != live.session_generation.load()) {
    // A final that was said before the Stop still belongs in that session's
    // history; it is never detected.
    if (item.is_final) keep_in_history(live, consumers, item, segment_ms);
    return;
  }
  live.detection_generation.store(item.generation);
  const int64_t now = std::max<int64_t>(0, live.clock()->unix_ms());
  const int64_t lag = now - static_cast<int64_t>(item.timestamp);
  if (lag >= LAG_WARNING_MS && (loop.last_lag_warning_ms == 0 || now - loop.last_lag_warning_ms >= LAG_WARNING_EVERY_MS)) {
    write_diag_log("pipeline", fmt::format("scripture detection is running {:.1f} s behind the transcript", lag / 1000.0),
                   "warn");
    loop.last_lag_warning_ms = now;
  }
  if (item.speaker_quiet_ms > 0) {
    live.engine_marks_pauses.store(true);
    if (!item.late) release_on_speaker_pause(state, item.speaker_quiet_ms);
    return;
  }
  // The history first: a detection in this item is timed by it (the writes
  // keep this order when they run after the item).
  keep_in_history(live, consumers, item, segment_ms);
  // A late item (worked through while this computer caught up) is kept, not shown.
  if (item.late) return;
  if (consumers.detect) consumers.detect(item);
  else process_live_utterance(state, item.text, item.is_final);
  if (auto related = live.related()) related->queue_text(item.text, item.is_final);
}

}  // namespace

bool feed_step(state::AppState& state, TranscriptPipeline& channel, FeedLoop& loop) {
  while (auto m = channel.try_recv()) loop.pending.push_back(std::move(*m));
  if (loop.pending.empty()) return false;
  PipelineMessage m = std::move(loop.pending.front());
  loop.pending.pop_front();
  // What the message leaves for the history is written once it is handled,
  // after its events are out; still before the message counts as handled.
  HistoryWritesAfter history_after;
  if (auto* item = std::get_if<TranscriptItem>(&m)) {
    handle_item(state, loop, std::move(*item));
  } else {
    const auto& r = std::get<ReleaseRequest>(m);
    if (r.generation == live_state(state).session_generation.load() || is_pending_final(state, r.hold_id))
      release_held_detection(state, r.hold_id);
  }
  return true;
}

void scripture_detection_loop(state::AppState& state, std::shared_ptr<TranscriptPipeline> channel) {
  // The state is touched only once something was sent: a short-lived state
  // may be gone before this thread first runs, and it may go as soon as the
  // last message counts as handled, so the count comes after the work lock
  // is let go and nothing of the state is touched after it.
  while (channel->wait_ready()) {
    for (;;) {
      FeedSlot& slot = state.part<FeedSlot>();
      bool release = false, more = false;
      {
        std::lock_guard l(slot.work_m);
        FeedLoop& loop = slot.loop;
        while (auto m = channel->try_recv()) loop.pending.push_back(std::move(*m));
        if (loop.pending.empty()) break;
        release = std::holds_alternative<ReleaseRequest>(loop.pending.front());
        feed_step(state, *channel, loop);
        more = !loop.pending.empty();
      }
      if (release) slot.releases_in_flight.fetch_sub(1);
      else slot.handled.fetch_add(1);
      if (!more && channel->size() == 0) break;
    }
  }
}

std::shared_ptr<TranscriptPipeline> start_scripture_detection_thread(state::AppState& state) {
  FeedSlot& slot = state.part<FeedSlot>();
  std::call_once(slot.once, [&] {
    slot.channel = std::make_shared<TranscriptPipeline>();
    LiveState& live = live_state(state);
    if (!live.release_timer()) live.set_release_timer(std::make_shared<RuntimeReleaseTimer>(slot.channel, &slot));
    auto thread = base::spawn_named_thread("scripture-detection",
                                           [&state, channel = slot.channel] { scripture_detection_loop(state, channel); });
    if (!thread) {
      write_diag_log("pipeline", fmt::format("scripture detection could not start its thread: {}", thread.error().message),
                     "error");
      return;
    }
    // Dropping the handle detaches it: the thread runs until the process ends.
  });
  return slot.channel;
}

void set_feed_consumers(state::AppState& state, FeedConsumers consumers) {
  FeedSlot& slot = state.part<FeedSlot>();
  std::lock_guard l(slot.consumers_m);
  slot.consumers = std::move(consumers);
}

bool pipeline_idle(state::AppState& state) {
  FeedSlot& slot = state.part<FeedSlot>();
  return slot.handled.load() >= slot.sent.load() && slot.releases_in_flight.load() <= 0;
}

void VirtualReleaseQueue::schedule(int64_t wait_ms, uint64_t hold_number, uint64_t generation) {
  if (in_flight_) in_flight_->fetch_add(1);
  std::lock_guard<std::mutex> l(m_);
  due_.push_back({clock_->monotonic_ms() + wait_ms, ReleaseRequest{hold_number, generation}});
}

std::vector<ReleaseRequest> VirtualReleaseQueue::take_due() {
  std::lock_guard<std::mutex> l(m_);
  std::stable_sort(due_.begin(), due_.end(), [](const Due& a, const Due& b) { return a.at < b.at; });
  std::vector<ReleaseRequest> out;
  while (!due_.empty() && due_.front().at <= clock_->monotonic_ms()) {
    out.push_back(due_.front().marker);
    due_.erase(due_.begin());
  }
  return out;
}

std::optional<int64_t> VirtualReleaseQueue::next_due() const {
  std::lock_guard<std::mutex> l(m_);
  std::optional<int64_t> next;
  for (const auto& d : due_) next = next ? std::min(*next, d.at) : d.at;
  return next;
}

size_t VirtualReleaseQueue::waiting() const {
  std::lock_guard<std::mutex> l(m_);
  return due_.size();
}

bool pipeline_caught_up(state::AppState& state) {
  FeedSlot& slot = state.part<FeedSlot>();
  return slot.handled.load() >= slot.sent.load();
}

void use_virtual_time(state::AppState& state, std::shared_ptr<base::ManualClock> clock) {
  FeedSlot& slot = state.part<FeedSlot>();
  LiveState& live = live_state(state);
  live.set_clock(clock);
  slot.virtual_timer = std::make_shared<VirtualReleaseQueue>(clock, &slot.releases_in_flight);
  live.set_release_timer(slot.virtual_timer);
  if (auto g = state.sub_state<ScriptureEngine>().lock()) (*g)->clock = clock;
}

void advance_virtual_time(state::AppState& state, int64_t ms, const std::function<void()>& after_step) {
  FeedSlot& slot = state.part<FeedSlot>();
  if (!slot.virtual_timer) return;
  auto channel = start_scripture_detection_thread(state);
  for (int64_t left = ms; left > 0;) {
    const int64_t step = std::min<int64_t>(left, 50);
    slot.virtual_timer->clock().advance_ms(step);
    left -= step;
    for (const auto& marker : slot.virtual_timer->take_due()) channel->send(marker);
    if (after_step) after_step();
  }
}

bool virtual_releases_handled(state::AppState& state) {
  FeedSlot& slot = state.part<FeedSlot>();
  return !slot.virtual_timer || slot.releases_in_flight.load() <= static_cast<int64_t>(slot.virtual_timer->waiting());
}

std::optional<int64_t> next_virtual_release_ms(state::AppState& state) {
  FeedSlot& slot = state.part<FeedSlot>();
  if (!slot.virtual_timer) return std::nullopt;
  return slot.virtual_timer->next_due();
}

void send_transcript_item(state::AppState& state, TranscriptItem item) {
  auto channel = start_scripture_detection_thread(state);
  FeedSlot& slot = state.part<FeedSlot>();
  slot.sent.fetch_add(1);
  // With nothing queued and nothing being handled, the item is handled here,
  // on the sender's thread: waking the detection thread for it would cost
  // more than the detection itself on a busy computer. Otherwise it waits
  // its turn behind the others.
  if (std::unique_lock l(slot.work_m, std::try_to_lock);
      l.owns_lock() && slot.loop.pending.empty() && channel->size() == 0 && !channel->is_closed()) {
    {
      HistoryWritesAfter history_after;
      handle_item(state, slot.loop, std::move(item));
    }
    l.unlock();
    slot.handled.fetch_add(1);
    return;
  }
  channel->send(std::move(item));
}

}  // namespace vantora::scripture
