// Blocking sockets, one thread per connection; Beast parses the requests.
// Stopping shuts every socket down, which wakes the threads blocked on them.
#include "tests/fake_cloud/fake_cloud.h"

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <thread>

namespace vantora::testing {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

bool iequal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // The cast keeps a byte above 0x7F from reaching tolower as a negative value, which would be
  // undefined behaviour.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string reason(uint16_t s) {
  switch (s) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

void Gate::open() {
  {
    // The flag changes under the mutex so that a waiter cannot test it, miss the notification and
    // then sleep for good.
    std::lock_guard<std::mutex> l(m_);
    open_ = true;
  }
  cv_.notify_all();
}
void Gate::wait() {
  std::unique_lock<std::mutex> l(m_);
  // The predicate lets a wait that begins after the opening return at once, and sends a spurious
  // wakeup back to sleep.
  cv_.wait(l, [&] { return open_; });
}
bool Gate::wait_for_ms(int64_t ms) {
  std::unique_lock<std::mutex> l(m_);
  return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return open_; });
}
bool Gate::is_open() const {
  std::lock_guard<std::mutex> l(m_);
  return open_;
}

std::optional<std::string> CloudRequest::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (iequal(n, name)) return v;
  return std::nullopt;
}

CloudAnswer CloudAnswer::json(uint16_t status, std::string body) {
  CloudAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}
CloudAnswer CloudAnswer::text(uint16_t status, std::string content_type, std::string body) {
  CloudAnswer a;
  a.status = status;
  a.content_type = std::move(content_type);
  a.body = std::move(body);
  return a;
}
// Returns the object itself, so calls can be chained; when the chain starts from a temporary, copy
// the result within the same expression. serve writes Content-Type and Content-Length on its own,
// so a header of either name added here goes out as well as that one.
CloudAnswer& CloudAnswer::with_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// The mutex m guards the routes, the log, the socket, thread and gate lists, and stopping. It is
// never held while a route runs, a gate is waited on or a socket is read or written, so one held
// answer does not block the other connections or the destructor.
struct FakeCloud::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread accept_thread;

  mutable std::mutex m;
  mutable std::condition_variable arrived;
  std::map<std::pair<std::string, std::string>, CloudRoute> routes;
  std::vector<CloudRequest> log;
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<Gate>> gates;
  bool stopping = false;

  CloudAnswer answer_for(const CloudRequest& r) {
    // The route is copied out and called unlocked, so a route may itself call on() or requests()
    // without deadlocking.
    CloudRoute route;
    {
      std::lock_guard<std::mutex> l(m);
      auto it = routes.find({r.method, r.path});
      if (it != routes.end()) route = it->second;
    }
    CloudAnswer a = route ? route(r) : CloudAnswer::json(404, R"({"error":"not found"})");
    std::lock_guard<std::mutex> l(m);
    if (a.before_head) gates.push_back(a.before_head);
    if (a.before_body) gates.push_back(a.before_body);
    if (a.mid_body) gates.push_back(a.mid_body);
    // Gates are listed and stopping is read under one lock. Either the destructor finds these
    // gates in the list, or it ran first and they are opened here; otherwise a connection thread
    // could wait forever and block the join. head_sent is left out because the server opens it and
    // never waits on it.
    if (stopping) {
      if (a.before_head) a.before_head->open();
      if (a.before_body) a.before_body->open();
      if (a.mid_body) a.mid_body->open();
    }
    return a;
  }

  void serve(std::shared_ptr<tcp::socket> socket, uint64_t connection) {
    // The buffer outlives each request because a read may take in bytes of the next one; the
    // parser serves a single message and is made anew each time.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // The limit is 64 MiB. A larger body makes the read fail, which ends the connection with no
      // answer and no log entry.
      parser.body_limit(64ull << 20);
      boost::system::error_code ec;
      http::read(*socket, buffer, parser, ec);
      if (ec) break;
      auto& req = parser.get();
      CloudRequest r;
      r.method = std::string(req.method_string());
      r.target = std::string(req.target());
      // "/a?x=1" gives path "/a" and query "x=1". Without a "?", q is npos and substr takes the
      // whole target as the path.
      auto q = r.target.find('?');
      r.path = r.target.substr(0, q);
      r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
      for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      r.body = req.body();
      r.connection = connection;
      const bool keep_alive = req.keep_alive();
      {
        std::lock_guard<std::mutex> l(m);
        // Logged before the answer is worked out, so wait_for_requests can return while that
        // answer is still held at a gate.
        log.push_back(r);
      }
      arrived.notify_all();
      CloudAnswer a = answer_for(r);
      if (a.drop) break;
      if (a.before_head) a.before_head->wait();
      std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
      if (!a.content_type.empty()) head += "Content-Type: " + a.content_type + "\r\n";
      for (const auto& [n, v] : a.headers) head += n + ": " + v + "\r\n";
      if (a.unsized) a.close = true;  // the body ends where the connection does
      else head += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
      if (a.close || !keep_alive) head += "Connection: close\r\n";
      head += "\r\n";
      if (a.mid_body) {
        // With a 10-byte body and hold_at 4, the head and 4 bytes go out, then the other 6 after
        // the gate. Content-Length still says 10, so cut_at_hold leaves the client with a short
        // body. A hold_at past the end is clamped to the body's size.
        const size_t first = std::min(a.hold_at, a.body.size());
        asio::write(*socket, asio::buffer(head + a.body.substr(0, first)), ec);
        if (ec) break;
        a.mid_body->wait();
        if (a.cut_at_hold) break;
        asio::write(*socket, asio::buffer(a.body.substr(first)), ec);
      } else if (!a.before_body && !a.head_sent) {
        // One write: a head and body sent apart would wait out the peer's delayed ACK.
        asio::write(*socket, asio::buffer(head + a.body), ec);
      } else {
        asio::write(*socket, asio::buffer(head), ec);
        // Opened before the error check, so a test waiting on it goes on even if the write failed.
        if (a.head_sent) a.head_sent->open();
        if (ec) break;
        if (a.before_body) a.before_body->wait();
        asio::write(*socket, asio::buffer(a.body), ec);
      }
      if (ec || a.close || !keep_alive) break;
    }
    boost::system::error_code ignored;
    // The sockets list still holds this socket, so dropping the local pointer would not close it;
    // the shutdown is what tells the peer the connection has ended.
    socket->shutdown(tcp::socket::shutdown_both, ignored);
  }

  void accept_loop(FakeCloud& owner) {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      boost::system::error_code ec;
      acceptor.accept(*socket, ec);
      // Taking the lock before testing stopping settles the race with the destructor: a connection
      // is either listed in time to be shut down there, or dropped here without starting a thread.
      std::lock_guard<std::mutex> l(m);
      if (stopping) return;
      if (ec) continue;
      const uint64_t id = ++owner.accepted_;
      socket->set_option(tcp::no_delay(true), ec);
      sockets.push_back(socket);
      threads.emplace_back([this, socket, id] { serve(socket, id); });
    }
  }
};

FakeCloud::FakeCloud() : impl_(std::make_unique<Impl>()) {
  // Port 0 lets the system pick a free port, read back once bound. The socket listens before the
  // constructor returns, so a client may connect even before the accept thread runs.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(*this); });
}

FakeCloud::~FakeCloud() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> l(impl_->m);
    impl_->stopping = true;
    for (auto& g : impl_->gates) g->open();
    for (auto& s : impl_->sockets) ::shutdown(s->native_handle(), SHUT_RDWR);
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  }
  // The accept thread is joined first, since it alone adds to threads; after that the list is
  // final.
  impl_->accept_thread.join();
  {
    std::lock_guard<std::mutex> l(impl_->m);
    threads = std::move(impl_->threads);
  }
  // Joined without the lock, because a connection thread may still need it to finish its request.
  for (auto& t : threads) t.join();
}

std::string FakeCloud::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeCloud::on(const std::string& method, const std::string& path, CloudRoute route) {
  std::lock_guard<std::mutex> l(impl_->m);
  // A second call for the same method and path replaces the earlier route.
  impl_->routes[{method, path}] = std::move(route);
}

void FakeCloud::on(const std::string& method, const std::string& path, CloudAnswer answer) {
  // Each request gets a copy of the answer, but the copies share their gates: once opened, a gate
  // no longer holds later requests.
  on(method, path, [answer](const CloudRequest&) { return answer; });
}

void FakeCloud::script(const std::string& method, const std::string& path, std::vector<CloudAnswer> answers) {
  auto list = std::make_shared<std::vector<CloudAnswer>>(std::move(answers));
  // The counter is shared because answer_for copies the route for each request; a counter held by
  // value would not advance across copies. With two answers, the indexes run 0, 1, 1 and so on.
  auto next = std::make_shared<std::atomic<size_t>>(0);
  on(method, path, [list, next](const CloudRequest&) {
    size_t i = next->fetch_add(1);
    return (*list)[std::min(i, list->size() - 1)];
  });
}

std::vector<CloudRequest> FakeCloud::requests() const {
  std::lock_guard<std::mutex> l(impl_->m);
  return impl_->log;
}

std::vector<CloudRequest> FakeCloud::requests_to(const std::string& path) const {
  std::vector<CloudRequest> out;
  for (auto& r : requests())
    if (r.path == path) out.push_back(r);
  return out;
}

size_t FakeCloud::count(const std::string& path) const { return requests_to(path).size(); }

bool FakeCloud::wait_for_requests(size_t n, int64_t ms) const {
  std::unique_lock<std::mutex> l(impl_->m);
  // Counts requests to any path since the start, including those that got 404 or were dropped.
  return impl_->arrived.wait_for(l, std::chrono::milliseconds(ms), [&] { return impl_->log.size() >= n; });
}

}  // namespace vantora::testing
