#pragma once
// The WebSocket client: TLS connections (peer and host name checked, SNI
// sent) with extra request headers, text, binary, ping and close frames,
// and time limits on opening and on every send. One reader per connection
// collects what arrives; the owner takes it without waiting.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantora::net {

struct WsFrame {
  enum class Kind { Text, Binary, Ping, Pong, Close };
  Kind kind = Kind::Text;
  std::string data;
  uint16_t close_code = 1005;  // Close: 1005 when the frame carried none
  std::string close_reason;
};

struct WsEvent {
  enum class Kind { Frame, Error, End };
  Kind kind = Kind::Frame;
  WsFrame frame;
  std::string error;  // Error: what went wrong
};

class WsConnection {
 public:
  virtual ~WsConnection() = default;
  // Hands one frame to the socket and waits until it is written. False on
  // any error, or when `limit_ms` runs out first (the connection is then
  // unusable). Ping and Close frames take `data` as their payload / reason.
  virtual bool send(WsFrame::Kind kind, std::string_view data, std::optional<int64_t> limit_ms) = 0;
  // The oldest event that has arrived, without waiting.
  virtual std::optional<WsEvent> try_next() = 0;
  // Returns when an event is waiting, or after `ms` of real time.
  virtual void wait_event(int64_t ms) = 0;
  // Releases the socket at once; later sends fail.
  virtual void close() = 0;
  // Switches Nagle's algorithm off on the TCP connection beneath, so a small
  // message (a pong, a command) goes out at once instead of waiting for the
  // peer's acknowledgement. The error's text when that fails.
  virtual std::optional<std::string> set_no_delay() = 0;
};

struct WsRequest {
  std::string url;  // ws:// or wss://
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<int64_t> open_limit_ms;  // the whole opening, handshake included
};

struct WsConnectError {
  std::string message;            // never carries the address's query
  std::optional<int> http_status;  // the handshake's answer, when one came
};

class WsClient {
 public:
  virtual ~WsClient() = default;
  virtual std::expected<std::unique_ptr<WsConnection>, WsConnectError> connect(const WsRequest& request) = 0;
};

struct WsUrl {
  bool tls = true;
  std::string host;
  std::string port;
  std::string target;  // path and query
};
std::expected<WsUrl, std::string> parse_ws_url(std::string_view url);

// The address without its query and fragment: tokens travel in queries, so
// this is what goes into error texts and logs.
std::string url_without_query(std::string_view url);

// True when the text may stand as a header value (no control byte but tab).
bool valid_header_value(std::string_view value);

struct WsTlsOptions {
  // When set, only this CA (PEM) is trusted instead of the system's roots;
  // for tests with a CA of their own.
  std::optional<std::string> trusted_ca_pem;
  // Largest message accepted from the peer.
  size_t max_message_bytes = 4 * 1024 * 1024;
};

// The client over Boost.Beast and OpenSSL.
std::shared_ptr<WsClient> beast_ws_client(WsTlsOptions options = {});

}  // namespace vantora::net
