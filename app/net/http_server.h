#pragma once
// The small HTTP/1.1 server of the program's local-network services: one
// request and one answer per connection, bounded heads, bodies, time and
// connection counts, one thread per admitted connection. It knows nothing of
// the services; each brings its port, limits and handler.
//
// When the server is full, connections that have not finished sending their
// request, and answered ones waiting for the client to close, give their
// place to the newcomer: slow clients cannot keep a quick one out, and a
// client that closes and connects again at once always finds its place.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/base/file.h"
#include "app/base/thread.h"
#include "app/net/tcp.h"

namespace vantora::net {

struct HttpLimits {
  uint64_t max_body_bytes = 0;
  uint64_t max_head_bytes = 8192;
  uint64_t max_connections = 64;
  uint64_t max_per_address = 16;
  std::chrono::nanoseconds request_timeout = std::chrono::seconds(5);
};

// Header names lower-cased, values trimmed, in the order sent.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // as sent
  std::string target;  // path and query as sent, not decoded
  std::string body;    // exactly Content-Length bytes
  std::string peer;    // client IP address, without port
  HttpHeaders headers;
  bool followed = false;  // more bytes came after it (dropped: no pipelining)
};

// The first value of the header `lower_name`, or nothing.
std::optional<std::string_view> http_header(const HttpRequest& request, std::string_view lower_name);

// A body sent from an open file while the answer is written, so a large
// file never sits in memory; the file stays open until then.
struct HttpFileBody {
  std::shared_ptr<const base::RegularFile> file;
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct HttpResponse {
  uint16_t status = 200;
  std::string content_type;
  std::string body;
  std::optional<HttpFileBody> file;  // sent in place of `body` when set
  // Names are fixed texts of the program; values may come from anywhere and
  // are dropped when they carry CR or LF.
  std::vector<std::pair<std::string, std::string>> headers;
};

// Called from many connection threads at once; `stop` turns true when the
// server is being stopped, so a waiting handler can end early.
using HttpHandler = std::shared_ptr<const std::function<HttpResponse(const HttpRequest&, const std::atomic<bool>& stop)>>;

HttpHandler make_http_handler(std::function<HttpResponse(const HttpRequest&, const std::atomic<bool>& stop)> fn);

struct ServerShared;  // bookkeeping shared by the accept and connection threads

struct HttpServerHandle {
  std::shared_ptr<std::atomic<bool>> stop;
  uint16_t port = 0;
  std::shared_ptr<ServerShared> shared;

  // Admitted connections whose thread has not finished (for tests and
  // benchmarks watching for leaks).
  uint64_t active_connections() const;
};

struct ServeOptions {
  std::string bind_address = "0.0.0.0";  // tests bind loopback only
  // Closing drain after each answer; the services keep the default.
  std::chrono::milliseconds linger = std::chrono::milliseconds(500);
};

std::expected<HttpServerHandle, SocketError> mini_http_serve(uint16_t port, HttpLimits limits, HttpHandler handler,
                                                             ServeOptions options = {});

// Sets the stop flag and waits until no thread waits for clients any more,
// then closes the listener. Connections already admitted finish on their own.
void stop_http_server(HttpServerHandle handle);

HttpResponse http_response_new(uint16_t status, std::string content_type, std::string body);
HttpResponse http_response_text(uint16_t status, std::string content_type, std::string_view text);
// The whole file as the body.
HttpResponse http_response_file(uint16_t status, std::string content_type,
                                std::shared_ptr<const base::RegularFile> file);
HttpResponse& http_response_header(HttpResponse& response, std::string name, std::string value);
HttpResponse http_response_header(HttpResponse&& response, std::string name, std::string value);

// A request, or the refusal to answer in its place.
using ReadOutcome = std::variant<HttpRequest, HttpResponse>;

ReadOutcome read_http_request(TcpStream& stream, const HttpLimits& limits, const std::string& peer);

// The request line and headers of one head (CR LF CR LF excluded), or the
// refusal to send in its place.
struct HttpHead {
  std::string method;
  std::string target;
  uint64_t content_length = 0;
  HttpHeaders headers;
};
std::variant<HttpHead, HttpResponse> parse_http_head(std::string_view head, const HttpLimits& limits);

// The whole answer as bytes: status line, standard headers, the extra
// headers without CR/LF in their values, a blank line, the body.
std::string http_response_head(const HttpResponse& response);
// `before_last_byte` runs when all but the answer's last byte is written: the
// client cannot have the whole answer before it has run. `closing`: the
// caller shuts the sending side down next, which sends the last byte.
void write_http_response(TcpStream& stream, const HttpResponse& response,
                         const std::function<void()>& before_last_byte = {}, bool closing = false);

void close_gracefully(TcpStream stream, std::chrono::milliseconds linger);

std::string_view http_reason_phrase(uint16_t status);

}  // namespace vantora::net
