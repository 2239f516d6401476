#pragma once
// A tiny HTTP/1.0 server on 127.0.0.1 for pages of another origin: serves
// fixed pages and records the query of every request under /report. Each
// connection is served on its own thread, so one a browser opened ahead and
// left silent holds up no other; it is closed unanswered (an answer to a
// request never read would be taken as the answer to the next one sent on it).
#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantora::e2e {

class LoopbackHttp {
 public:
  explicit LoopbackHttp(std::map<std::string, std::string> pages);
  ~LoopbackHttp();
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  std::vector<std::string> reports() const;
  // Called (on the server thread) with each report's query.
  void on_report(std::function<void(const std::string&)> fn);

 private:
  void accept_loop();
  void serve(int fd);
  std::map<std::string, std::string> pages_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex m_;
  std::vector<std::string> reports_;
  std::function<void(const std::string&)> on_report_;
  struct Connection {
    std::atomic<bool> done{false};
    std::thread thread;
  };
  std::list<Connection> connections_;  // the accepting thread's own
  std::thread thread_;
};

}  // namespace vantora::e2e
