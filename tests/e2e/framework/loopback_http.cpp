/*
 * Accepts connections on one thread and answers each on a thread of its own, reading one request,
 * sending one response and closing. The page map is not changed after construction and is read
 * without a lock; the reports and the callback are shared with the test's thread under the mutex.
 * The destructor stops the accepting thread first and then waits for the connection threads.
 */
#include "tests/e2e/framework/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace vantora::e2e {

LoopbackHttp::LoopbackHttp(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free one, read back below.
  a.sin_port = 0;
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listen_fd_, 16);
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Started last: the socket already listens and the port is known, so url() can be used as soon
  // as the constructor returns.
  thread_ = std::thread([this] { accept_loop(); });
}

LoopbackHttp::~LoopbackHttp() {
  // Connection threads look at this flag too, at least every 200 ms while they wait for a request,
  // so a silent connection does not hold up the joins below.
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  // No connection thread starts once the accepting one has ended.
  for (auto& c : connections_) c.thread.join();
  ::close(listen_fd_);
}

std::string LoopbackHttp::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Gives a copy, because connection threads may add to the list at any time.
std::vector<std::string> LoopbackHttp::reports() const {
  std::lock_guard<std::mutex> l(m_);
  return reports_;
}

void LoopbackHttp::on_report(std::function<void(const std::string&)> fn) {
  std::lock_guard<std::mutex> l(m_);
  on_report_ = std::move(fn);
}

void LoopbackHttp::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // Those that have answered are joined as the next one comes.
    connections_.remove_if([](Connection& done) {
      // Only threads that have finished serving are joined here, so accepting is not held up by a
      // slow one.
      if (!done.done) return false;
      done.thread.join();
      return true;
    });
    // The thread keeps a reference to its entry, which a list leaves in place when others are
    // added or removed.
    Connection& added = connections_.emplace_back();
    added.thread = std::thread([this, c, &added] {
      serve(c);
      added.done = true;
    });
  }
}

void LoopbackHttp::serve(int c) {
  // Long enough for a loaded machine's browser to send a request it began.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string req;
  char buf[4096];
  // Reads up to the blank line that ends the headers; a body is not waited for.
  while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536 && !stop_ &&
         std::chrono::steady_clock::now() < until) {
    pollfd q{c, POLLIN, 0};
    const int ready = ::poll(&q, 1, 200);
    if (ready < 0) break;
    if (ready == 0) continue;
    ssize_t n = ::read(c, buf, sizeof buf);
    if (n <= 0) break;
    req.append(buf, static_cast<size_t>(n));
  }
  const auto sp1 = req.find(' ');
  const auto sp2 = sp1 == std::string::npos ? sp1 : req.find(' ', sp1 + 1);
  if (req.find("\r\n\r\n") == std::string::npos || sp2 == std::string::npos) {
    ::close(c);
    return;
  }
  // For "GET /report?refused HTTP/1.1" the spaces are at 3 and 19, so the target is
  // "/report?refused", the path "/report" and the query "refused". The method is not looked at.
  const std::string target = req.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string path = target.substr(0, target.find('?'));
  std::string response;
  if (path == "/report") {
    std::string query = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
    std::function<void(const std::string&)> cb;
    {
      std::lock_guard<std::mutex> l(m_);
      reports_.push_back(query);
      cb = on_report_;
    }
    // Called on a copy after the lock is released, so the callback may call reports(), which takes
    // the same mutex.
    if (cb) cb(query);
    response = "HTTP/1.0 204 No Content\r\nAccess-Control-Allow-Origin: *\r\n\r\n";
  } else if (auto it = pages_.find(path); it != pages_.end()) {
    // A sound for a page to play; everything else is a page.
    const std::string type = path.ends_with(".wav") ? "audio/wav" : "text/html; charset=utf-8";
    response = "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
               std::to_string(it->second.size()) + "\r\n\r\n" + it->second;
  } else {
    response = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  }
  // Nothing is kept: every request reaches the server, and no browser
  // writes a cache entry into the test's folder after the test removed it.
  response.insert(response.find("\r\n") + 2, "Cache-Control: no-store\r\n");
  size_t done = 0;
  while (done < response.size()) {
    // send() may take only a part, hence the loop. MSG_NOSIGNAL turns a connection the browser has
    // closed into an error here instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(c, response.data() + done, response.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(c);
}

}  // namespace vantora::e2e
