#pragma once
// One RTMP publishing attempt over a connection the destination task has
// opened (TCP, or TLS over TCP): handshake, connect, releaseStream, FCPublish,
// publish live, then the metadata, the stored configuration records and the
// queued pieces until a stop, a closed queue, the server's end or an error.
// The session never retries; the destination task decides.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/base/runtime.h"
#include "app/broadcast/rtmp/destinations.h"
#include "app/broadcast/rtmp/handshake.h"
#include "app/shell/error.h"

namespace vantora::broadcast_rtmp {

inline constexpr size_t SESSION_READ_BUFFER = 4096;
inline constexpr int64_t PUBLISH_DEADLINE_MS = 20'000;
inline constexpr int64_t SESSION_TICK_MS = 200;
// The handshake and the set-up before the connect request.
inline constexpr int64_t SETUP_LIMIT_MS = 10'000;
inline constexpr int64_t STOP_POLL_MS = 100;
// A write still pending this long after a stop request is abandoned.
inline constexpr int64_t STOPPED_WRITE_GRACE_MS = 1'000;

inline constexpr const char* NEVER_ACCEPTED_TEXT =
    "server never accepted the publish (check the server URL and stream key)";

// A connected byte stream. Completions may come on any thread; the
// session has at most one read and one write in flight.
class RtmpConnection {
 public:
  using ReadDone = std::function<void(Result<size_t>)>;  // bytes read, 0 when the peer closed
  using WriteDone = std::function<void(Result<void>)>;
  virtual ~RtmpConnection() = default;
  // Reads at most into.size() bytes; `into` stays valid until done runs.
  virtual void start_read(std::span<uint8_t> into, ReadDone done) = 0;
  // Writes every byte (and flushes, on TLS).
  virtual void start_write(std::shared_ptr<const std::vector<uint8_t>> bytes, WriteDone done) = 0;
  // Ends the connection; pending operations complete with an error.
  virtual void close() = 0;
};

struct PublishSession {
  base::Runtime* runtime = nullptr;
  StreamRegistry* registry = nullptr;  // dimensions, configuration records, target bit rate, clock
  std::shared_ptr<RtmpConnection> connection;
  std::string app;
  std::string key;
  std::string tc_url;
  ChunkReceiver* chunks = nullptr;
  std::shared_ptr<DestinationStats> stats;
  SharedFlag stop;
  RandomFill random;  // null: the system's generator
};

// Success when it ended because of the stop flag or a closed queue; every
// other end is a plain-message error.
base::Task<Result<void>> rtmp_publish_session(PublishSession session);

// Microseconds on the runtime's monotonic clock (write timing, health).
int64_t monotonic_us(const base::Clock& clock);

}  // namespace vantora::broadcast_rtmp
