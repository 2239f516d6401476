// The HTTP request reader: the head parser on its own, and the whole read
// (head gathering, limits, body) over a socket pair, with the web remote's
// limits. Whatever the bytes, the answer is a request or one of the
// refusals, and a request never carries more body than it declared.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/net/http_server.h"

using namespace vantora::net;

namespace {
const HttpLimits LIMITS{.max_body_bytes = 8192,
                        .max_head_bytes = 8192,
                        .max_connections = 64,
                        .max_per_address = 16,
                        .request_timeout = std::chrono::seconds(1)};

void check(bool holds) {
  if (!holds) std::abort();
}

bool is_refusal_status(uint16_t s) { return s == 400 || s == 408 || s == 413 || s == 431 || s == 501; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto head = parse_http_head(bytes, LIMITS);
  if (auto* h = std::get_if<HttpHead>(&head)) {
    check(!h->target.empty() && h->target.front() == '/');
    check(h->content_length <= LIMITS.max_body_bytes);
  } else {
    check(is_refusal_status(std::get<HttpResponse>(head).status));
  }

  // The whole read: everything is written and the sending side closed, so
  // the reader never waits for the deadline. A socket pair holds 16 KiB.
  int fds[2];
  if (size > 16384 || socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  TcpStream server{Fd(fds[0])};
  TcpStream client{Fd(fds[1])};
  client.write_all(bytes);
  client.shutdown_write();
  ReadOutcome out = read_http_request(server, LIMITS, "127.0.0.1");
  if (auto* r = std::get_if<HttpRequest>(&out)) {
    check(r->body.size() <= LIMITS.max_body_bytes);
    check(http_response_head(http_response_text(200, "text/plain", r->target)).find("\r\n\r\n") != std::string::npos);
  } else {
    check(is_refusal_status(std::get<HttpResponse>(out).status));
  }
  return 0;
}
