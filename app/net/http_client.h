#pragma once
// The HTTPS client over libcurl. One client holds one connection cache that
// every request made through it shares, so calls to one service reuse their
// connection whatever thread makes them. Every request is bounded: a connect
// time-out, and a stall limit that gives up on a transfer that stops moving,
// so a silent server never holds a caller for good. TLS checks the peer and
// the host name against the system's CA store.
//
// send() blocks its caller: call it from a worker, never the event loop.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::net {

// A host and port that connect to a fixed address instead of the one the
// name resolves to.
struct HostAddress {
  std::string host;
  uint16_t port = 443;
  std::string address;  // an IPv4 or IPv6 address
  bool operator==(const HostAddress&) const = default;
};

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  // A transfer that moves no byte for this long is abandoned (the head
  // counts: a server that never answers is a stalled one).
  std::chrono::milliseconds stall_limit{60'000};
  // Idle pooled connections older than this are closed rather than reused.
  std::chrono::seconds idle_close{30};
  bool follow_redirects = false;
  // Trust only this CA file (tests with their own CA); none: the system store.
  std::optional<std::string> ca_file;
  // Tests with servers of their own on loopback for outside host names;
  // the program never sets it. The name is still the one TLS checks.
  std::vector<HostAddress> resolve;
};

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};

struct ClientResponse;

struct ClientRequest {
  std::string method = "GET";  // an HTTP method token, as sent
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;
  // The whole exchange, body included.
  std::optional<std::chrono::milliseconds> timeout;
  // Only the head: the status and headers must arrive within this time; the
  // body may take longer.
  std::optional<std::chrono::milliseconds> head_timeout;
  // The same with the caller's own clock: asked about once a second while
  // the head has not come; true gives up.
  std::function<bool()> head_overdue;
  // Overrides the client's stall limit for this request.
  std::optional<std::chrono::milliseconds> stall_limit;
  // A longer body fails the request.
  uint64_t max_body_bytes = 64ull << 20;
  // Called on the sending thread as soon as the head of the final answer is in.
  std::function<void()> on_head;
  // Called on the sending thread for each piece of the final answer's body
  // as it arrives: its length, and the Content-Length when one was sent.
  std::function<void(size_t chunk_bytes, std::optional<uint64_t> total_bytes)> on_body_chunk;
  // Takes the final answer's body piece by piece instead of keeping it (the
  // answer's body stays empty and max_body_bytes does not apply). The first
  // call comes as soon as the head is in, with an empty piece; the head
  // (status and headers) is complete from then on. False stops the
  // transfer, which then fails as Refused.
  std::function<bool(std::string_view piece, const ClientResponse& head)> body_sink;
  // Asked about once a second once the head is in, with the caller's own
  // clock; true gives up on the body (Stalled).
  std::function<bool()> body_overdue;
  // Overrides the client's connect limit for this request.
  std::optional<std::chrono::milliseconds> connect_timeout;
};

struct ClientResponse {
  uint16_t status = 0;
  std::vector<HttpHeader> headers;  // of the final answer, in order, values as received
  std::string body;

  // The first header of that name (ASCII case ignored).
  std::optional<std::string_view> header(std::string_view name) const;
  // Content-Length when it is a plain decimal number.
  std::optional<uint64_t> content_length() const;
};

// Refused: the body sink turned the body down; Stalled: body_overdue gave up;
// Truncated: the connection ended before the body it announced was whole.
enum class HttpFailureKind { BadRequest, Connect, Tls, Timeout, TooLarge, Refused, Stalled, Truncated, Other };

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::Other;
  std::string message;  // the client's description, without the address
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  std::expected<ClientResponse, HttpFailure> send(const ClientRequest& request) const;

  // New connections opened so far (reused ones are not counted).
  uint64_t connections_opened() const;
  const HttpClientOptions& options() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True for a method token of RFC 9110 (visible ASCII without separators).
bool valid_method_token(std::string_view method);
// True for a header value that may be sent (no CR, LF or NUL).
bool valid_client_header_value(std::string_view value);

}  // namespace vantora::net
