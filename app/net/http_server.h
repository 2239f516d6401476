#pragma once
// The small HTTP/1.1 server of the program's local-network services: one
// request and one answer per connection, bounded heads, bodies, time and
// connection counts, one thread per admitted connection. It knows nothing of
// the services; each brings its port, limits and handler.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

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

struct HttpRequest {
  std::string method;  // as sent
  std::string target;  // path and query as sent, not decoded
  std::string body;    // exactly Content-Length bytes
  std::string peer;    // client IP address, without port
};

struct HttpResponse {
  uint16_t status = 200;
  std::string content_type;
  std::string body;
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
  base::JoinHandle accept_thread;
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

// Sets the stop flag and waits for the accept thread. Connections already
// admitted finish on their own.
void stop_http_server(HttpServerHandle handle);

HttpResponse http_response_new(uint16_t status, std::string content_type, std::string body);
HttpResponse http_response_text(uint16_t status, std::string content_type, std::string_view text);
HttpResponse& http_response_header(HttpResponse& response, std::string name, std::string value);
HttpResponse http_response_header(HttpResponse&& response, std::string name, std::string value);

// A request, or the refusal to answer in its place.
using ReadOutcome = std::variant<HttpRequest, HttpResponse>;

ReadOutcome read_http_request(TcpStream& stream, const HttpLimits& limits, const std::string& peer);

// The whole answer as bytes: status line, standard headers, the extra
// headers without CR/LF in their values, a blank line, the body.
std::string http_response_head(const HttpResponse& response);
void write_http_response(TcpStream& stream, const HttpResponse& response);

void close_gracefully(TcpStream stream, std::chrono::milliseconds linger);

std::string_view http_reason_phrase(uint16_t status);

}  // namespace vantora::net
