#include "app/transcription/cloud_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "app/shell/log.h"
#include "app/transcription/start.h"

namespace vantora::transcription {

namespace {

using net::WsEvent;
using net::WsFrame;

std::string credential_failure_text(const CredentialFailure& f) {
  return f.message.value_or(credential_failure_shown(f.kind));
}

CloudProvider provider_of(const SttCredential& c) {
  return c.provider == SttCredential::Provider::Deepgram ? CloudProvider::Deepgram : CloudProvider::AssemblyAI;
}

void emit_cloud_status(const Ports& p, std::string mode, std::string message) {
  emit_stt_status(p, SttStatus{std::move(mode), "cloud", std::move(message), std::nullopt});
}

float level_of(const AudioChunk& b) {
  int peak = 0;
  for (int16_t s : b) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return std::min(static_cast<float>(std::sqrt(static_cast<double>(peak) / 32767.0) * 1.7), 1.0f);
}

}  // namespace

uint32_t reconnect_delay_ms(uint32_t attempt) {
  if (attempt <= 1) return 500;
  if (attempt <= 4) return 500u << (attempt - 1);
  if (attempt <= 16) return 5000;
  return 15000;
}

bool emit_reconnecting_status(const Ports& p, std::atomic<bool>& running, uint32_t attempt) {
  emit_cloud_status(p, "enhanced",
                    attempt <= 6 ? fmt::format("Reconnecting… (attempt {})", attempt)
                                 : "No connection. Transcription carries on by itself when it is back.");
  const uint32_t delay = reconnect_delay_ms(attempt);
  // Counted in steps, not read from a clock, so a jumping clock cannot
  // shorten or stretch it.
  for (uint32_t waited = 0; waited < delay; waited += 100) {
    if (!running.load()) return false;
    p.waits->wait_ms(100, nullptr);
  }
  return running.load();
}

// ---- one connected phase ----

ConnectionEnd stream_connection(const StreamInputs& in) {
  const Ports p = in.ports ? *in.ports : ports(*in.state);
  const base::Clock& clock = *p.clock->clock();
  net::WsConnection& conn = *in.connection;
  const std::optional<int64_t> limit = SEND_LIMIT_MS;
  const bool assembly = in.provider == CloudProvider::AssemblyAI;
  const std::string name(provider_name(in.provider));

  ReaderState reader = assembly ? ReaderState(AssemblyAiTurnState{}) : ReaderState(DeepgramReader{});
  LinearResampler resampler(in.input_rate, in.session_rate);
  AudioChunk resampled;
  resampled.reserve(4096);
  std::string frame;
  frame.reserve(8192);
  const size_t threshold = 2 * static_cast<size_t>(in.session_rate / 10);
  uint64_t samples_sent = 0;
  int64_t next_tick = clock.monotonic_ms();
  int64_t last_message = clock.unix_ms();
  bool pongs_seen = false, pings_logged = false;
  int64_t last_level = clock.monotonic_ms();
  int64_t last_summary = clock.monotonic_ms();
  *in.item_seen = false;
  std::minstd_rand order(static_cast<uint32_t>(clock.monotonic_ms()) ^ 0x5eed);

  auto sent_ms = [&] { return samples_sent * 1000 / std::max<uint32_t>(in.session_rate, 1); };
  auto now_unix = [&] { return static_cast<uint64_t>(std::max<int64_t>(clock.unix_ms(), 0)); };
  auto publish_and_count = [&](ProviderItem item, uint64_t sent, uint64_t now) {
    *in.item_seen = true;
    // The run's own value: items read after a Stop stay the stopped run's.
    const uint64_t generation = in.generation.value_or(p.session_generation->load());
    if (auto text = publish_transcript_item(*in.state, std::move(item), generation, ItemTiming::from_cloud(sent, now))) {
      in.stats->finals += 1;
      in.stats->words += count_words(*text);
    }
  };
  auto send = [&](WsFrame::Kind kind, std::string_view data) { return conn.send(kind, data, limit); };

  auto on_tick = [&]() -> std::optional<ConnectionEnd> {
    next_tick = clock.monotonic_ms() + TICK_MS;
    if (!send(WsFrame::Kind::Text, R"({"type":"KeepAlive"})")) return ConnectionEnd{};
    if (pongs_seen && clock.unix_ms() - last_message >= SILENT_PROVIDER_MS) {
      write_diag_log("sidecar", "The transcription service has stopped answering", "warn");
      return ConnectionEnd{};
    }
    if (!send(WsFrame::Kind::Ping, "")) return ConnectionEnd{};
    if (clock.monotonic_ms() - last_summary >= 300'000) {
      last_summary = clock.monotonic_ms();
      write_diag_log("stt", log_latency_summary(*in.stats, "so far"), "info");
    }
    return std::nullopt;
  };

  auto on_audio = [&](AudioChunk block) -> std::optional<ConnectionEnd> {
    const int64_t mono = clock.monotonic_ms();
    if (mono - last_level >= 50) {
      emit_audio_level(p, level_of(block));
      last_level = mono;
    }
    if (in.paused->load()) return std::nullopt;
    if (in.recent) push_recent_audio(*in.recent, block, mono);
    const AudioChunk* samples = &block;
    if (!resampler.passes_through()) {
      resampled.clear();
      resampler.resample_into(block, resampled);
      samples = &resampled;
    }
    for (int16_t s : *samples) {
      const auto u = static_cast<uint16_t>(s);
      frame.push_back(static_cast<char>(u & 0xff));
      frame.push_back(static_cast<char>(u >> 8));
    }
    if (frame.size() >= threshold && threshold > 0) {
      std::string out = std::move(frame);
      frame = std::string();
      frame.reserve(8192);
      if (!send(WsFrame::Kind::Binary, out)) return ConnectionEnd{};
      const uint64_t n = out.size() / 2;
      samples_sent += n;
      in.stats->audio_ms += n * 1000 / std::max<uint32_t>(in.session_rate, 1);
    }
    return std::nullopt;
  };

  auto on_text = [&](const std::string& text) -> std::optional<ConnectionEnd> {
    ProviderMessage m = parse_deepgram_message(reader, text);
    const bool has_final = std::any_of(m.items.begin(), m.items.end(), [](const auto& i) { return i.is_final; });
    if (has_final && in.recent) trim_recent_audio(*in.recent);
    const uint64_t sent = sent_ms(), now = now_unix();
    if (m.audio_end_ms && *m.audio_end_ms > in.stats->last_audio_end_ms) {
      in.stats->last_audio_end_ms = *m.audio_end_ms;
      const uint64_t lag = sent > *m.audio_end_ms ? sent - *m.audio_end_ms : 0;
      in.stats->lag_samples.push_back(static_cast<uint32_t>(std::min<uint64_t>(lag, 60000)));
    }
    for (auto& item : m.items) publish_and_count(std::move(item), sent, now);
    if (!m.notice) return std::nullopt;
    if (m.notice->reconnect) {
      write_diag_log("sidecar", m.notice->text, "warn");
      return ConnectionEnd{};
    }
    return ConnectionEnd{ConnectionEndKind::ProviderEnded, m.notice->text};
  };

  auto on_event = [&](WsEvent e) -> std::optional<ConnectionEnd> {
    if (e.kind != WsEvent::Kind::Frame) return ConnectionEnd{};
    last_message = clock.unix_ms();
    switch (e.frame.kind) {
      case WsFrame::Kind::Pong:
        pongs_seen = true;
        if (!pings_logged) {
          pings_logged = true;
          write_diag_log("stt", fmt::format("{} answers pings", name), "info");
        }
        return std::nullopt;
      case WsFrame::Kind::Text: return on_text(e.frame.data);
      case WsFrame::Kind::Close:
        if (assembly) {
          ProviderNotice n = assemblyai_close_text(e.frame.close_code, e.frame.close_reason);
          if (n.reconnect) {
            write_diag_log("sidecar", n.text, "warn");
            return ConnectionEnd{};
          }
          return ConnectionEnd{ConnectionEndKind::ProviderEnded, n.text};
        }
        return ConnectionEnd{};
      default: return std::nullopt;
    }
  };

  std::optional<ConnectionEnd> end;
  while (!end) {
    if (!in.running->load()) {
      end = ConnectionEnd{ConnectionEndKind::Stopped, {}};
      break;
    }
    // The three sources are looked at from a different one each turn, so a
    // busy one cannot starve the others.
    const int first = static_cast<int>(order() % 3);
    bool handled = false;
    for (int k = 0; k < 3 && !handled && !end; ++k) {
      switch ((first + k) % 3) {
        case 0:
          if (clock.monotonic_ms() >= next_tick) {
            handled = true;
            end = on_tick();
          }
          break;
        case 1: {
          std::optional<AudioChunk> block;
          if (!in.replay->empty()) {
            block = std::move(in.replay->front());
            in.replay->pop_front();
          } else {
            block = in.audio->try_recv();
            if (!block && in.audio->channel().is_closed()) {
              block = in.audio->try_recv();
              if (!block) {
                handled = true;
                end = ConnectionEnd{ConnectionEndKind::AudioEnded, {}};
                break;
              }
            }
          }
          if (block) {
            handled = true;
            end = on_audio(std::move(*block));
          }
          break;
        }
        case 2:
          if (auto e = conn.try_next()) {
            handled = true;
            end = on_event(std::move(*e));
          }
          break;
      }
    }
    if (!handled) p.stream_idle(conn, std::clamp<int64_t>(next_tick - clock.monotonic_ms(), 0, 10));
  }

  const std::string_view closing = assembly ? R"({"type":"Terminate"})" : R"({"type":"CloseStream"})";
  const bool orderly = end->kind == ConnectionEndKind::Stopped || end->kind == ConnectionEndKind::AudioEnded;
  if (orderly) {
    // Flush what is still in the frame buffer, then ask the provider to
    // finish: its last final (the words spoken just before the Stop) comes
    // after the closing message, and is read before the connection goes.
    if (!frame.empty() && send(WsFrame::Kind::Binary, frame)) {
      const uint64_t n = frame.size() / 2;
      samples_sent += n;
      in.stats->audio_ms += n * 1000 / std::max<uint32_t>(in.session_rate, 1);
    }
    if (send(WsFrame::Kind::Text, closing)) {
      const int64_t deadline = clock.monotonic_ms() + CLOSING_READ_MS;
      bool over = false;
      while (!over && clock.monotonic_ms() < deadline) {
        auto e = conn.try_next();
        if (!e) {
          p.stream_idle(conn, std::clamp<int64_t>(deadline - clock.monotonic_ms(), 0, 10));
          continue;
        }
        if (e->kind != WsEvent::Kind::Frame || e->frame.kind == WsFrame::Kind::Close) break;
        if (e->frame.kind != WsFrame::Kind::Text) continue;
        ProviderMessage m = parse_deepgram_message(reader, e->frame.data);
        for (auto& item : m.items) publish_and_count(std::move(item), sent_ms(), now_unix());
        over = m.notice.has_value();  // AssemblyAI's Termination
      }
    }
  }
  if (auto* a = std::get_if<AssemblyAiTurnState>(&reader)) {
    if (auto item = finish_assemblyai_turns(*a)) publish_and_count(std::move(*item), sent_ms(), now_unix());
  }
  if (!orderly) conn.send(WsFrame::Kind::Text, closing, limit);
  conn.close();
  return *end;
}

// ---- the session ----

namespace {

enum class RenewalState { Ok, Failed, Refused };

class CloudSession {
 public:
  explicit CloudSession(CloudSessionInputs in)
      : in_(std::move(in)), p_(ports(*in_.state)), clock_(*p_.clock->clock()),
        session_rate_(std::min<uint32_t>(in_.input_rate, 16000)), session_start_(clock_.monotonic_ms()),
        outage_base_(in_.audio_since) {
    stats_.provider = provider_of(in_.credential);
    if (in_.session_generation) {
      auto emit = std::move(p_.emit);
      p_.emit = [emit, gen = in_.session_generation, mine = in_.generation](const std::string& e, const std::string& j) {
        if (gen->load() == mine) emit(e, j);
      };
    }
    attempt_ = (in_.resumed && !in_.fresh_credential) ? 1 : 0;
    if (in_.fallback || in_.resumed) recent_.emplace(in_.input_rate);
  }

  ~CloudSession() { cloud_session_drop(stats_); }

  CloudSessionResult run() {
    write_diag_log("sidecar",
                   fmt::format("Cloud STT audio: device {} Hz -> {} Hz mono", in_.input_rate, session_rate_), "info");
    if (in_.fallback) fallback_ready_ = fallback_check();
    for (;;) {
      std::optional<Next> next = turn();
      if (!next) continue;
      switch (*next) {
        case Next::EndInOrder:
          in_.running->store(false);
          emit_transcription_status(p_, "stopped");
          return end();
        case Next::EndQuietly: return end();
        case Next::HandOver: {
          CloudSessionResult r;
          r.hand_over = build_hand_over(recent_ ? &*recent_ : nullptr, backlog_, backlog_last_push_, in_.audio_since,
                                        session_start_);
          r.audio = std::move(in_.audio);
          return r;
        }
      }
    }
  }

 private:
  enum class Next { EndInOrder, EndQuietly, HandOver };

  RecentAudio* recent() { return recent_ ? &*recent_ : nullptr; }
  bool running() const { return in_.running->load(); }
  CloudProvider provider() const { return provider_of(in_.credential); }
  std::string provider_text() const { return std::string(provider_name(provider())); }

  CloudSessionResult end() {
    CloudSessionResult r;
    if (in_.audio) in_.audio->channel().close();
    in_.audio.reset();
    return r;
  }

  bool fallback_check() {
    return !p_.crash_note_stage(in_.fallback->model_path) && speech_flags(*in_.state).local_engine_proven.load();
  }

  Next stop_with(std::string text) {
    // The run is over before the page hears so: a Start pressed on the
    // "stopped" notice must not be refused as a second one.
    in_.running->store(false);
    emit_transcription_status(p_, "error");
    emit_cloud_status(p_, "stopped", std::move(text));
    return Next::EndQuietly;
  }

  // nullopt: start the next turn.
  std::optional<Next> back_off_or_end() {
    if (emit_reconnecting_status(p_, *in_.running, attempt_)) return std::nullopt;
    return Next::EndQuietly;
  }

  std::optional<Next> turn() {
    if (!running()) return Next::EndInOrder;
    if (in_.resumed) attempt_ = std::min<uint32_t>(attempt_, 5);
    const int64_t now = clock_.monotonic_ms();
    if (attempt_ > 0) {
      const int64_t since = outage_base_.value_or(session_start_);
      if (drain_audio_backlog(*in_.audio, backlog_, recent(), in_.input_rate,
                              static_cast<float>(now - since) / 1000.0f, now))
        backlog_last_push_ = clock_.monotonic_ms();
    }
    bool renew = attempt_ > 0;
    if (in_.fallback && attempt_ > 0) {
      fallback_ready_ = renewal_ != RenewalState::Refused && fallback_check();
      if (fallback_ready_) {
        if (!p_.cloud->probe_backend(3)) return Next::HandOver;
        const bool keep_trying_assembly = provider() == CloudProvider::AssemblyAI && avoid_assemblyai_ &&
                                          renewal_ != RenewalState::Failed;
        if (attempt_ >= 2 && !keep_trying_assembly) return Next::HandOver;
      }
    }
    if (renew) {
      if (auto n = renew_credential(); n.second) return n.first;
    }
    return connect();
  }

  // {result, true} ends the turn with that result; {_, false} goes on to connect.
  std::pair<std::optional<Next>, bool> renew_credential() {
    auto answer = p_.cloud->fetch_stt_credential(true, avoid_assemblyai_);
    if (answer) {
      in_.credential = std::move(*answer);
      renewal_ = RenewalState::Ok;
      return {std::nullopt, false};
    }
    const CredentialFailure& f = answer.error();
    const bool transient = f.kind == CredentialFailureKind::Network || f.kind == CredentialFailureKind::ServerError;
    renewal_ = (transient && renewal_ != RenewalState::Refused) ? RenewalState::Failed : RenewalState::Refused;
    if (!transient) last_refusal_text_ = credential_failure_text(f);
    const std::string kind(credential_failure_name(f.kind));
    if (provider() == CloudProvider::Deepgram) {
      if (!in_.resumed && attempt_ <= 6)
        write_diag_log("sidecar", "Could not renew the transcription credential; retrying with the existing one", "warn");
      return {std::nullopt, false};
    }
    if (!transient) {
      write_diag_log("sidecar", fmt::format("Cloud STT stopped: no new credential ({})", kind), "error");
      return {stop_with(credential_failure_text(f)), true};
    }
    if (!in_.resumed && attempt_ <= 6)
      write_diag_log("sidecar", fmt::format("No new transcription credential ({}); asking again", kind), "warn");
    attempt_ += 1;
    return {back_off_or_end(), true};
  }

  std::optional<Next> connect() {
    const CloudProvider prov = provider();
    if (prov != stats_.provider) {
      if (stats_.audio_ms > 0) write_diag_log("stt", log_latency_summary(stats_, "until it was left"), "info");
      stats_ = CloudLatencyStats{};
      stats_.provider = prov;
    }
    net::WsRequest req;
    if (prov == CloudProvider::AssemblyAI) {
      req.url = assemblyai_socket_url(session_rate_, in_.credential.token, p_.provider_hosts);
    } else {
      req.url = deepgram_socket_url(session_rate_, in_.options, !in_.credential.allow_training, p_.provider_hosts);
      const std::string auth = "Bearer " + in_.credential.token;
      if (net::valid_header_value(auth)) req.headers.emplace_back("Authorization", auth);
    }
    if (!net::parse_ws_url(req.url)) {
      emit_transcription_status(p_, "error");
      in_.running->store(false);
      return Next::EndQuietly;
    }
    if (fallback_ready_ || in_.resumed) req.open_limit_ms = 8000;
    auto opened = p_.ws_client->connect(req);
    if (!opened) return connect_failure(opened.error());
    return connected(std::move(*opened));
  }

  std::optional<Next> connected(std::unique_ptr<net::WsConnection> conn) {
    const CloudProvider prov = provider();
    if (prov == CloudProvider::Deepgram) attempt_ = 0;
    write_diag_log("sidecar", fmt::format("Cloud STT connected ({})", provider_text()), "info");
    failure_logged_ = false;
    if (p_.note_live_engine) p_.note_live_engine(provider_text());
    emit_transcription_status(p_, "running");
    emit_cloud_status(p_, "enhanced", "Listening");
    stats_.last_audio_end_ms = 0;
    speech_flags(*in_.state).run_epoch.fetch_add(1);
    AudioQueue replay = prepare_replay(backlog_, backlog_last_push_, *in_.audio, recent(), in_.input_rate, outage_base_,
                                       clock_.monotonic_ms());
    bool item_seen = false;
    StreamInputs s{in_.state, conn.get(), prov, in_.input_rate, session_rate_, &replay, in_.audio.get(),
                   in_.paused.get(), in_.running.get(), recent(), &stats_, &item_seen, &p_, std::nullopt};
    if (in_.session_generation) s.generation = in_.generation;
    const ConnectionEnd r = stream_connection(s);
    conn.reset();
    // After a connection.
    outage_base_ = clock_.monotonic_ms();
    retire_replay(replay, recent(), clock_.monotonic_ms());
    if (prov == CloudProvider::Deepgram || item_seen) attempt_ = 0;
    wordless_ = item_seen ? 0 : wordless_ + 1;
    switch (r.kind) {
      case ConnectionEndKind::Dropped: {
        if (!running()) return Next::EndInOrder;
        if (wordless_ >= 2 && prov == CloudProvider::AssemblyAI && !avoid_assemblyai_) {
          switch_to_deepgram("two connections in a row ended without a word");
        }
        attempt_ += 1;
        if (attempt_ <= 6 && !in_.resumed)
          write_diag_log("sidecar", fmt::format("Cloud STT dropped; reconnecting (attempt {})", attempt_), "warn");
        return back_off_or_end();
      }
      case ConnectionEndKind::ProviderEnded:
        if (prov == CloudProvider::Deepgram || avoid_assemblyai_) {
          write_diag_log("sidecar", fmt::format("Cloud STT stopped: {}", r.text), "error");
          return stop_with("The transcription service ended the session. Start again in a moment");
        }
        switch_to_deepgram(r.text);
        attempt_ = std::max<uint32_t>(attempt_, 1);
        return std::nullopt;
      case ConnectionEndKind::Stopped:
      case ConnectionEndKind::AudioEnded: return Next::EndInOrder;
    }
    return Next::EndInOrder;
  }

  void switch_to_deepgram(const std::string& reason) {
    write_diag_log("stt", fmt::format("AssemblyAI unavailable ({}); continuing this session with Deepgram", reason),
                   "warn");
    avoid_assemblyai_ = true;
  }

  std::string refusal_text(std::optional<int> status) const {
    if (last_refusal_text_) return *last_refusal_text_;
    if (status && *status >= 400 && *status <= 499) return status_text(*status);
    return "Couldn't reach the transcription service. Check your internet";
  }
  static std::string status_text(int s) {
    if (s == 401 || s == 403) return "Transcription session expired. Sign in and try again";
    return fmt::format("Transcription service rejected the connection (HTTP {})", s);
  }

  std::optional<Next> connect_failure(const net::WsConnectError& e) {
    const CloudProvider prov = provider();
    if ((!in_.resumed && attempt_ < 6) || !failure_logged_) {
      write_diag_log("sidecar", fmt::format("Cloud STT connect failed ({}): {}", provider_text(), e.message), "error");
      failure_logged_ = true;
    }
    attempt_ += 1;
    if (prov == CloudProvider::AssemblyAI && !avoid_assemblyai_) {
      switch_to_deepgram(e.message);
      return std::nullopt;
    }
    const bool refused = renewal_ == RenewalState::Refused;
    const bool may_fall_back = fallback_ready_ && in_.audio_since.has_value() && !in_.resumed;
    const std::optional<int> s = e.http_status;
    const bool client_error = s && *s >= 400 && *s <= 499;
    if (refused) return stop_with(refusal_text(s));
    bool retry;
    if (client_error && (*s == 401 || *s == 403)) retry = renewal_ == RenewalState::Failed || may_fall_back;
    else if (client_error && (*s == 402 || *s == 429)) retry = true;
    else if (client_error) retry = may_fall_back;
    else {
      if (!running()) return stop_with("Couldn't reach the transcription service. Check your internet");
      retry = true;
    }
    if (!retry) return stop_with(status_text(*s));
    return back_off_or_end();
  }

  CloudSessionInputs in_;
  Ports p_;
  const base::Clock& clock_;
  uint32_t session_rate_;
  int64_t session_start_;
  uint32_t attempt_ = 0;
  uint32_t wordless_ = 0;
  bool avoid_assemblyai_ = false;
  RenewalState renewal_ = RenewalState::Ok;
  std::optional<std::string> last_refusal_text_;
  bool fallback_ready_ = false;
  std::optional<int64_t> outage_base_;
  AudioQueue backlog_;
  std::optional<int64_t> backlog_last_push_;
  std::optional<RecentAudio> recent_;
  CloudLatencyStats stats_;
  bool failure_logged_ = false;
};

}  // namespace

CloudSessionResult run_cloud_session(CloudSessionInputs in) {
  CloudSession s(std::move(in));
  return s.run();
}

}  // namespace vantora::transcription
