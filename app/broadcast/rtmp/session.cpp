/*
 * Drives one publishing attempt as a single coroutine: run() does the handshake, creates the
 * ClientSession, then takes turns between bytes from the server and chunks from the queue. Server
 * bytes become ClientResults that handle() works through in order; the publish acceptance among
 * them leads to go_live(), and until that has finished media_step() discards what it is given.
 * Connection callbacks may run on other threads, so they touch only small shared states and then
 * wake the coroutine, which checks those states again itself. A stop seen during a wait travels up
 * as an error with stopped_ set, and run() turns it into success.
 */
#include "app/broadcast/rtmp/session.h"

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "app/broadcast/rtmp/client.h"
#include "app/broadcast/rtmp/health.h"
#include "app/broadcast/rtmp/intake.h"
#include "app/broadcast/rtmp/messages.h"
#include "app/broadcast/rtmp/wakeup.h"

namespace vantora::broadcast_rtmp {

int64_t monotonic_us(const base::Clock& clock) {
  // Under a virtual clock the result must follow the simulated time, so it moves in steps of 1000;
  // mixing in steady_clock would make measured durations depend on the real machine.
  if (clock.is_virtual()) return clock.monotonic_ms() * 1000;
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

// The session builds these three commands itself with amf0_command_message instead of going
// through ClientSession, so it supplies their transaction numbers too.
constexpr double RELEASE_STREAM_TXN = 20;
constexpr double FC_PUBLISH_TXN = 21;
constexpr double FC_UNPUBLISH_TXN = 22;

// Ends a coroutine with the error of a failed Result.
#define SESSION_TRY(expr)                                            \
  do {                                                               \
    auto session_try_ = (expr);                                      \
    if (!session_try_) co_return std::unexpected(std::move(session_try_).error()); \
  } while (0)

// Shared between the session and the read callback, so the buffer outlives a session that ends
// with a read pending. The mutex guards in_flight and done, not buf: the connection owns buf while
// in_flight is set, and the session owns it from completion until its next start_read().
struct ReadState {
  std::mutex m;
  std::array<uint8_t, SESSION_READ_BUFFER> buf{};
  bool in_flight = false;
  std::optional<Result<size_t>> done;
};

// One per write, not one per session: when a write is abandoned after a stop, its late completion
// lands in its own state and can't be taken for the result of another write.
struct WriteState {
  std::mutex m;
  std::optional<Result<void>> done;
};

class Session {
 public:
  // in_ is declared before rt_ and stats_ and so is initialised first, which lets both references
  // be taken from it. The runtime and the stats must not be null.
  explicit Session(PublishSession in)
      : in_(std::move(in)), rt_(*in_.runtime), stats_(*in_.stats), read_(std::make_shared<ReadState>()) {}

  base::Task<Result<void>> run();

 private:
  int64_t now_ms() const { return rt_.clock().monotonic_ms(); }
  bool stop_requested() const { return in_.stop->load(); }
  void log(std::string message, std::string_view level = "info") const {
    log_stream_line(stats_.label, std::move(message), level);
  }

  // Can be called on every turn of the loop: it does nothing while a read is pending or a result
  // has not been taken. That keeps buf from being overwritten before the session has used it.
  void start_read() {
    {
      std::lock_guard<std::mutex> l(read_->m);
      if (read_->in_flight || read_->done) return;
      read_->in_flight = true;
    }
    // The lock is released by this point. A connection that completes inside start_read runs the
    // callback on this same thread, and the callback locks the same non-recursive mutex.
    auto state = read_;
    auto notify = wake_.notifier();
    in_.connection->start_read(std::span<uint8_t>(read_->buf), [state, notify](Result<size_t> got) {
      {
        std::lock_guard<std::mutex> l(state->m);
        state->in_flight = false;
        state->done = std::move(got);
      }
      notify();
    });
  }
  std::optional<Result<size_t>> take_read() {
    std::lock_guard<std::mutex> l(read_->m);
    // A plain move would leave the optional engaged; start_read() would then see an untaken result
    // and never read again.
    return std::exchange(read_->done, std::nullopt);
  }
  // The view is valid until the next start_read(), so the bytes have to be consumed before another
  // read is started.
  std::span<const uint8_t> read_bytes(size_t n) const { return {read_->buf.data(), n}; }

  // Keeps at most one queue callback outstanding. The flag is shared because the callback can fire
  // after the session is gone, and it is cleared before the wake-up so that the woken loop can arm
  // again.
  void arm_queue() {
    if (queue_armed_->exchange(true)) return;
    in_.chunks->when_ready([armed = queue_armed_, notify = wake_.notifier()] {
      armed->store(false);
      notify();
    });
  }

  base::Task<Result<void>> write(std::vector<uint8_t> bytes, bool timed);
  base::Task<Result<size_t>> setup_read();
  base::Task<Result<void>> handshake();
  base::Task<Result<void>> handle(std::vector<ClientResult> results);
  base::Task<Result<void>> go_live();
  base::Task<Result<void>> media_step(StreamChunk chunk);
  base::Task<Result<void>> finish_stopped();

  PublishSession in_;
  base::Runtime& rt_;
  DestinationStats& stats_;
  Wakeup wake_;
  std::shared_ptr<ReadState> read_;
  std::shared_ptr<std::atomic<bool>> queue_armed_ = std::make_shared<std::atomic<bool>>(false);
  // Empty until run() has finished the handshake; handle(), go_live() and media_step() use it
  // unchecked and may only run after that.
  std::optional<ClientSession> client_;
  // Bytes that arrived in the same read as the end of the handshake. They already belong to the
  // message stream, and run() feeds them to the client before anything read later.
  std::vector<uint8_t> left_over_;
  MediaClock media_;
  // The last records sent before media started, kept so that media_step() can recognise a repeat
  // of the same bytes.
  std::shared_ptr<const std::vector<uint8_t>> sent_video_config_;
  std::shared_ptr<const std::vector<uint8_t>> sent_audio_config_;
  std::optional<HealthMeter> health_;
  int64_t setup_deadline_ms_ = 0;
  // Set when a wait saw the stop flag: the error it returns is not shown,
  // the session ends with success.
  bool stopped_ = false;
  // Set once the connect request has been written; without it a stop sends no FCUnpublish.
  bool connect_requested_ = false;
};

// Starts the write and waits for its completion, so writes never overlap. A finished write is
// looked at before the stop flag, so its real result wins even when a stop came in meanwhile. With
// timed set, a successful write also reports its duration to the health meter.
base::Task<Result<void>> Session::write(std::vector<uint8_t> bytes, bool timed) {
  auto state = std::make_shared<WriteState>();
  auto notify = wake_.notifier();
  const int64_t began_us = monotonic_us(rt_.clock());
  in_.connection->start_write(std::make_shared<const std::vector<uint8_t>>(std::move(bytes)),
                              [state, notify](Result<void> r) {
                                {
                                  std::lock_guard<std::mutex> l(state->m);
                                  state->done = std::move(r);
                                }
                                notify();
                              });
  std::optional<int64_t> stop_seen_ms;
  for (;;) {
    {
      std::lock_guard<std::mutex> l(state->m);
      if (state->done) {
        if (timed && health_ && *state->done) health_->record_write(monotonic_us(rt_.clock()) - began_us);
        co_return std::move(*state->done);
      }
    }
    // A server that stopped reading must not hold a stop request forever.
    if (stop_requested()) {
      // The grace period runs from when this write first notices the stop, not from the request.
      // Noticed at 5000 ms, the connection is closed on the first wake-up at or after 6000 ms.
      if (!stop_seen_ms) stop_seen_ms = now_ms();
      if (now_ms() - *stop_seen_ms >= STOPPED_WRITE_GRACE_MS) {
        in_.connection->close();
        stopped_ = true;
        co_return fail(AppError::msg("the write did not finish after the stop request"));
      }
    }
    co_await wake_.wait_until(rt_, now_ms() + STOP_POLL_MS);
  }
}

// Returns the size of one read during set-up, or an error on a stop or at the deadline. Data that
// is already there is returned first, even if the deadline has just passed.
base::Task<Result<size_t>> Session::setup_read() {
  start_read();
  for (;;) {
    if (auto got = take_read()) co_return std::move(*got);
    if (stop_requested()) {
      stopped_ = true;
      co_return fail(AppError::msg("stopped"));
    }
    if (now_ms() >= setup_deadline_ms_) co_return fail(AppError::msg("handshake timed out"));
    // Capped at the deadline so the timeout isn't late by a poll interval: with 50 ms left the
    // wait is 50 ms, not 100.
    co_await wake_.wait_until(rt_, std::min(now_ms() + STOP_POLL_MS, setup_deadline_ms_));
  }
}

base::Task<Result<void>> Session::handshake() {
  ClientHandshake hs(in_.random ? in_.random : system_random());
  {
    auto w = write(hs.first_bytes(), false);
    SESSION_TRY(co_await std::move(w));
  }
  for (;;) {
    auto r = setup_read();
    Result<size_t> got = co_await std::move(r);
    if (!got) co_return std::unexpected(std::move(got).error());
    if (*got == 0) co_return fail(AppError::msg("server closed during handshake"));
    auto progress = hs.process(read_bytes(*got));
    if (!progress) co_return fail(AppError::msg("handshake: " + progress.error().message));
    if (!progress->to_send.empty()) {
      auto w = write(std::move(progress->to_send), false);
      SESSION_TRY(co_await std::move(w));
    }
    if (progress->completed) {
      left_over_ = std::move(progress->left_over);
      co_return Result<void>{};
    }
  }
}

base::Task<Result<void>> Session::handle(std::vector<ClientResult> results) {
  // Indexed on purpose: the ConnectionAccepted case appends to results while the loop runs, which
  // may reallocate the vector and would invalidate iterators. The appended entry is handled in
  // this same pass, after those already queued.
  for (size_t i = 0; i < results.size(); ++i) {
    if (auto* packet = std::get_if<OutboundPacket>(&results[i])) {
      auto w = write(std::move(packet->bytes), false);
      SESSION_TRY(co_await std::move(w));
      continue;
    }
    auto* e = std::get_if<ClientEvent>(&results[i]);
    if (e == nullptr) continue;  // a message the client cannot handle
    switch (e->kind) {
      case ClientEventKind::AcknowledgementReceived:
      case ClientEventKind::PingResponseReceived:
        break;
      case ClientEventKind::ConnectionAccepted: {
        stats_.connect_accepted.store(true);
        log("RTMP connection accepted; publishing\xE2\x80\xA6");
        // Still at the default chunk size: the server reads these before the
        // set-chunk-size packet that follows in this list.
        {
          auto w = write(amf0_command_message("releaseStream", RELEASE_STREAM_TXN, in_.key), false);
          SESSION_TRY(co_await std::move(w));
        }
        {
          auto w = write(amf0_command_message("FCPublish", FC_PUBLISH_TXN, in_.key), false);
          SESSION_TRY(co_await std::move(w));
        }
        auto req = client_->request_publishing(in_.key, PublishMode::Live);
        if (!req) co_return fail(AppError::msg("publish request: " + req.error().message));
        // Goes to the end of the list, so the publish request follows the packets the client
        // queued with the acceptance. The event pointer e may dangle from here on and must not be
        // used again.
        results.push_back(std::move(*req));
        break;
      }
      case ClientEventKind::ConnectionRejected:
        co_return fail(AppError::msg("connection rejected: " + e->text));
      case ClientEventKind::PublishAccepted: {
        auto live = go_live();
        SESSION_TRY(co_await std::move(live));
        break;
      }
      case ClientEventKind::UnhandledStatusCode:
        if (auto text = rtmp_status_message(e->text))
          co_return fail(AppError::msg(*text + " (server said " + e->text + ")"));
        log("rtmp status: " + e->text);
        break;
      case ClientEventKind::UnhandleableAmf0Command:
        log("rtmp command: " + e->text);
        break;
      default:
        log("rtmp event: " + e->render());
        break;
    }
  }
  co_return Result<void>{};
}

// Sends the metadata, then the stored video and audio records at timestamp 0, and marks the
// publish as accepted last. A failed write leaves early, so the stats never show a destination as
// live that did not get its records.
base::Task<Result<void>> Session::go_live() {
  log("RTMP publish accepted \xE2\x80\x94 LIVE");
  StreamRegistry& registry = *in_.registry;
  const StreamDimensions dims = *registry.dimensions.lock_ignoring_poison();
  if (auto meta = client_->publish_metadata(publishing_metadata(dims.width, dims.height))) {
    if (auto* p = std::get_if<OutboundPacket>(&*meta)) {
      auto w = write(std::move(p->bytes), false);
      SESSION_TRY(co_await std::move(w));
    }
  }
  ConfigRecords records;
  {
    // Copied in a scope of its own so the lock isn't held across the co_await of the writes below.
    auto guard = registry.config_records.lock_ignoring_poison();
    records = *guard;
  }
  const std::pair<const std::shared_ptr<const std::vector<uint8_t>>*, uint8_t> configs[] = {
      {&records.video, KIND_VIDEO_CONFIG}, {&records.audio, KIND_AUDIO_CONFIG}};
  for (const auto& [record, kind] : configs) {
    if (!*record) continue;
    (kind == KIND_VIDEO_CONFIG ? sent_video_config_ : sent_audio_config_) = *record;
    const std::vector<uint8_t> payload = media_payload(kind, false, **record);
    auto packet = kind == KIND_VIDEO_CONFIG ? client_->publish_video_data(payload, 0, false)
                                            : client_->publish_audio_data(payload, 0, false);
    if (!packet) continue;
    if (auto* p = std::get_if<OutboundPacket>(&*packet)) {
      auto w = write(std::move(p->bytes), false);
      SESSION_TRY(co_await std::move(w));
    }
  }
  mark_publish_accepted(stats_, registry.now_ms());
  co_return Result<void>{};
}

base::Task<Result<void>> Session::media_step(StreamChunk chunk) {
  // Chunks are still taken off the queue before the acceptance, but dropped, so the stream starts
  // with fresh media and not with a backlog.
  if (!stats_.connected.load()) co_return Result<void>{};
  std::optional<uint32_t> ts;
  const bool config = chunk.kind == KIND_VIDEO_CONFIG || chunk.kind == KIND_AUDIO_CONFIG;
  if (config && !media_.started()) {
    // A record that arrives after the publish went live but before the first
    // key frame is the only one the server would get when the store had none
    // (or an older one) at the acceptance: it goes out at 0 unless it is the
    // very record the live steps sent.
    auto& sent = chunk.kind == KIND_VIDEO_CONFIG ? sent_video_config_ : sent_audio_config_;
    // Compares the bytes, not the pointers, so an equal record held in another buffer is also
    // skipped.
    if (sent && *sent == *chunk.payload) co_return Result<void>{};
    sent = chunk.payload;
    ts = 0;
  } else {
    // Gives no value for a chunk that must not be sent, such as audio or a delta frame before the
    // first key frame. After a key frame at 5000, a frame at 5033 goes out at 33 and audio at 4990
    // at 0.
    ts = media_.place(chunk.kind, chunk.key_frame, chunk.timestamp_ms);
  }
  if (!ts) co_return Result<void>{};
  const std::vector<uint8_t> payload = media_payload(chunk.kind, chunk.key_frame, *chunk.payload);
  const bool droppable = chunk.kind == KIND_VIDEO && !chunk.key_frame;
  auto result = is_video_kind(chunk.kind) ? client_->publish_video_data(payload, *ts, droppable)
                                          : client_->publish_audio_data(payload, *ts, droppable);
  if (!result) {
    log("publish error: " + result.error().message, "warn");
    co_return Result<void>{};
  }
  if (auto* p = std::get_if<OutboundPacket>(&*result)) {
    // Counts queue media only; the metadata and records from go_live() are left out. The count
    // rises before the write completes.
    stats_.bytes_sent.fetch_add(p->bytes.size());
    auto w = write(std::move(p->bytes), true);
    SESSION_TRY(co_await std::move(w));
    co_return Result<void>{};
  }
  std::vector<ClientResult> one;
  one.push_back(std::move(*result));
  auto h = handle(std::move(one));
  co_return co_await std::move(h);
}

base::Task<Result<void>> Session::finish_stopped() {
  // After an abandoned write the connection is already closed, so nothing more is sent. A failure
  // to deliver here is logged and the stop still counts as success.
  if (connect_requested_ && !stopped_) {
    // Cut at the size announced to the server once it accepted the connection.
    auto w = write(amf0_command_message("FCUnpublish", FC_UNPUBLISH_TXN, in_.key, client_->outbound_chunk_size()),
                   false);
    auto sent = co_await std::move(w);
    if (!sent) log("FCUnpublish not delivered on stop: " + sent.error().message + " (usually benign)");
  }
  log("stream stopped");
  co_return Result<void>{};
}

base::Task<Result<void>> Session::run() {
  setup_deadline_ms_ = now_ms() + SETUP_LIMIT_MS;
  {
    auto hs = handshake();
    auto done = co_await std::move(hs);
    if (!done) {
      if (stopped_) {
        auto f = finish_stopped();
        co_return co_await std::move(f);
      }
      co_return std::unexpected(std::move(done).error());
    }
  }

  ClientConfig config;
  config.tc_url = in_.tc_url;
  auto created = ClientSession::create(std::move(config));
  if (!created) co_return fail(AppError::msg("session: " + created.error().message));
  client_.emplace(std::move(created->first));
  std::vector<ClientResult> initial;
  // Only packets are kept from the client's creation; they go out ahead of the connect request.
  for (auto& r : created->second)
    if (std::holds_alternative<OutboundPacket>(r)) initial.push_back(std::move(r));
  if (!left_over_.empty()) {
    auto more = client_->handle_input(left_over_);
    if (!more) co_return fail(AppError::msg("session: " + more.error().message));
    for (auto& r : *more) initial.push_back(std::move(r));
  }
  auto connect = client_->request_connection(in_.app);
  if (!connect) co_return fail(AppError::msg("connect: " + connect.error().message));
  initial.push_back(std::move(*connect));
  {
    auto h = handle(std::move(initial));
    auto handled = co_await std::move(h);
    if (!handled) {
      if (stopped_) {
        auto f = finish_stopped();
        co_return co_await std::move(f);
      }
      co_return handled;
    }
  }
  connect_requested_ = true;

  health_.emplace(monotonic_us(rt_.clock()));
  // Measured from after the connect request was written, so the handshake doesn't use up any of
  // it.
  const int64_t publish_deadline = now_ms() + PUBLISH_DEADLINE_MS;
  for (;;) {
    if (!stats_.connected.load() && now_ms() >= publish_deadline) co_return fail(AppError::msg(NEVER_ACCEPTED_TEXT));
    if (stop_requested()) {
      auto f = finish_stopped();
      co_return co_await std::move(f);
    }
    start_read();
    const int64_t wait_end = now_ms() + SESSION_TICK_MS;
    Result<void> step{};
    // Does at most one read or one chunk per turn, then leaves so that the deadline, the stop flag
    // and the health meter get their check. Server data goes first, so a busy queue can't hold
    // back replies. With nothing to do it ends after SESSION_TICK_MS with step still a success.
    for (;;) {
      if (auto got = take_read()) {
        if (!*got) {
          step = std::unexpected(std::move(*got).error());
        } else if (**got == 0) {
          step = fail(AppError::msg("server closed the connection"));
        } else if (auto results = client_->handle_input(read_bytes(**got)); !results) {
          step = fail(AppError::msg("session: " + results.error().message));
        } else {
          auto h = handle(std::move(*results));
          step = co_await std::move(h);
        }
        break;
      }
      if (auto chunk = in_.chunks->try_recv()) {
        auto m = media_step(std::move(*chunk));
        step = co_await std::move(m);
        break;
      }
      // Asked only once try_recv() has come back empty, so chunks that can still be received are
      // sent before a closed queue ends the session.
      if (in_.chunks->is_finished()) {
        log("stream stopped");
        co_return Result<void>{};
      }
      if (now_ms() >= wait_end) break;
      arm_queue();
      co_await wake_.wait_until(rt_, wait_end);
    }
    if (!step) {
      if (stopped_) {
        auto f = finish_stopped();
        co_return co_await std::move(f);
      }
      co_return step;
    }
    if (auto line = health_->step(monotonic_us(rt_.clock()), stats_.bytes_sent.load(), stats_.frames_dropped.load(),
                                  in_.registry->target_video_kbps.load()))
      log(std::move(line->text), line->congested ? "warn" : "info");
  }
}

}  // namespace

base::Task<Result<void>> rtmp_publish_session(PublishSession session) {
  // The connection is closed as the session ends, however it ends.
  struct CloseAtEnd {
    std::shared_ptr<RtmpConnection> c;
    ~CloseAtEnd() {
      if (c) c->close();
    }
  } closer{session.connection};
  auto s = std::make_unique<Session>(std::move(session));
  auto run = s->run();
  co_return co_await std::move(run);
}

}  // namespace vantora::broadcast_rtmp
