#pragma once
// The cloud speech session: one run on Deepgram or AssemblyAI from its first
// connection to its end, with reconnects after a back-off, credential
// renewal, the switch from AssemblyAI to Deepgram, the audio of outages, and
// the hand-over to the on-device engine. Blocking: it runs on a worker of
// the blocking pool and ends through the run's `running` flag, the closing
// of its audio channel or a stop condition of its own.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/net/websocket.h"
#include "app/transcription/outage.h"
#include "app/transcription/publish.h"
#include "app/transcription/services.h"

namespace vantora::transcription {

struct CloudSessionInputs {
  state::AppState* state = nullptr;
  TranscriptionOptions options;
  SttCredential credential;
  std::optional<LocalParams> fallback;
  std::optional<int64_t> audio_since;  // monotonic ms on the ports' clock
  std::unique_ptr<AudioReceiver> audio;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<std::atomic<bool>> running;
  uint32_t input_rate = 16000;
  bool resumed = false;
  bool fresh_credential = false;
  // The run's generation: once the counter moves on (a Stop or a new
  // Start), the session's events go quiet, as if its task were gone.
  std::atomic<uint64_t>* session_generation = nullptr;
  uint64_t generation = 0;
};

struct CloudSessionResult {
  // Set when the run goes on on this computer; the receiver then comes back
  // unclosed. Otherwise the statuses are out and the receiver is closed.
  std::optional<CloudHandOver> hand_over;
  std::unique_ptr<AudioReceiver> audio;
};

CloudSessionResult run_cloud_session(CloudSessionInputs in);

// 500 ms for attempts 0 and 1, doubled per attempt up to 4000, then 5000
// up to attempt 16 and 15000 beyond.
uint32_t reconnect_delay_ms(uint32_t attempt);
// Shows the attempt and waits its back-off in 100 ms steps; false as soon
// as the run is seen stopped.
bool emit_reconnecting_status(const Ports& p, std::atomic<bool>& running, uint32_t attempt);

enum class ConnectionEndKind { Stopped, AudioEnded, Dropped, ProviderEnded };
struct ConnectionEnd {
  ConnectionEndKind kind = ConnectionEndKind::Dropped;
  std::string text;  // ProviderEnded
};

// Every send of a connection, audio, KeepAlive and ping alike, is bounded
// by this, so a connection that stops taking data is given up on.
inline constexpr int64_t SEND_LIMIT_MS = 5000;
inline constexpr int64_t SILENT_PROVIDER_MS = 15000;
inline constexpr int64_t TICK_MS = 5000;
// After an orderly end the provider is given this long to send its last
// results for the audio it already has, and to close.
inline constexpr int64_t CLOSING_READ_MS = 3000;

struct StreamInputs {
  state::AppState* state = nullptr;
  net::WsConnection* connection = nullptr;
  CloudProvider provider = CloudProvider::Deepgram;
  uint32_t input_rate = 16000;
  uint32_t session_rate = 16000;
  AudioQueue* replay = nullptr;
  AudioReceiver* audio = nullptr;
  std::atomic<bool>* paused = nullptr;
  std::atomic<bool>* running = nullptr;
  RecentAudio* recent = nullptr;
  CloudLatencyStats* stats = nullptr;
  bool* item_seen = nullptr;
  const Ports* ports = nullptr;  // unset: the state's
  // The run's generation, carried by every item; unset: the counter's value
  // at publication.
  std::optional<uint64_t> generation;
};

// One connected phase; it has sent the closing message when it returns.
ConnectionEnd stream_connection(const StreamInputs& in);

}  // namespace vantora::transcription
