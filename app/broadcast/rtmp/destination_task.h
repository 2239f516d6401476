#pragma once
// The task of one destination: connects (TCP, TLS for rtmps), runs one
// publish session per connection, reconnects after 2, 4, 8, then 16 s,
// explains in `notice` why a server keeps refusing, gives up after ten
// counted failures, and ends through end_destination.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/base/runtime.h"
#include "app/broadcast/rtmp/destinations.h"
#include "app/broadcast/rtmp/session.h"

namespace vantora::broadcast_rtmp {

inline constexpr int64_t CONNECT_LIMIT_MS = 10'000;
inline constexpr uint32_t FAILURES_ALLOWED = 10;
inline constexpr int64_t QUICK_CLOSE_MS = 8'000;

inline constexpr const char* KEEPS_CLOSING_TEXT =
    "The server keeps closing the connection before accepting the stream. If a broadcast has just ended it may still "
    "hold this stream key; retrying for a minute.";
inline constexpr const char* REFUSED_KEY_TEXT =
    "The server has refused this stream key on every attempt: it is probably no longer valid. In Facebook Live "
    "Producer (or your platform's studio) create a new stream key, tick \"persistent stream key\" so it stays valid "
    "between broadcasts, paste it into this destination, and go live again.";
inline constexpr const char* UNREACHABLE_TEXT =
    "can't be reached right now. Vantora keeps trying until you stop the stream.";

using ConnectDone = std::function<void(Result<std::shared_ptr<RtmpConnection>>)>;
using LogLine = std::function<void(std::string message, std::string_view level)>;

// An operation in progress that the task may abandon.
class PendingConnect {
 public:
  virtual ~PendingConnect() = default;
  virtual void cancel() = 0;
};

// How a destination reaches its server; the program's uses Asio and OpenSSL,
// tests script it.
class Connector {
 public:
  virtual ~Connector() = default;
  // TCP to host:port, Nagle's algorithm off; done once, with the connection
  // or "connect failed: <system text>".
  virtual std::unique_ptr<PendingConnect> connect(const std::string& host, uint16_t port, ConnectDone done) = 0;
  // TLS over a connection `connect` gave ("bad TLS hostname", "TLS
  // handshake failed: <text>"); the trust store's line goes to `log`.
  virtual std::unique_ptr<PendingConnect> secure(std::shared_ptr<RtmpConnection> tcp, const std::string& host,
                                                 const LogLine& log, ConnectDone done) = 0;
};

// 2000, 4000, 8000, then 16000 ms.
int64_t reconnect_delay_ms(uint32_t attempt);

base::Task<void> run_rtmp_destination(base::Runtime& rt, DestinationTask task, std::shared_ptr<Connector> connector);

// The program's launcher: run_rtmp_destination, detached, on the process
// runtime with the Asio connector.
void launch_rtmp_destination(DestinationTask task);

}  // namespace vantora::broadcast_rtmp
