#pragma once
// A stand-in for the cloud service, for tests and benchmarks: HTTP/1.1 with
// keep-alive on 127.0.0.1 (an ephemeral port), answering each request from
// a script. Routes match the method and the path (the query apart); a
// request without a route gets 404 {"error":"not found"}. Every request is
// recorded with the connection it came on.
//
//   FakeCloud cloud;
//   cloud.on("POST", "/api/v1/auth/refresh", CloudAnswer::json(200, R"({"accessToken":"a2","refreshToken":"r2"})"));
//   cloud.script("GET", "/api/v1/auth/me", {CloudAnswer::json(401, "{}"), CloudAnswer::json(200, me)});
//   auto client = api::api_client_for(cloud.base_url(), ctx);
//
// An answer can hold its head or its body until a Gate opens, or drop the
// connection unanswered; nothing here sleeps.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantora::testing {

// Opens once; every waiter goes on from then.
class Gate {
 public:
  void open();
  void wait();
  // False when the time ran out first.
  bool wait_for_ms(int64_t ms);
  bool is_open() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct CloudRequest {
  std::string method;
  std::string target;  // as sent
  std::string path;    // the target without its query
  std::string query;   // after "?", or empty
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  uint64_t connection = 0;  // 1 for the first connection accepted, and so on

  // The first header of that name (ASCII case ignored).
  std::optional<std::string> header(const std::string& name) const;
};

struct CloudAnswer {
  uint16_t status = 200;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool drop = false;                  // close the connection without answering
  std::shared_ptr<Gate> before_head;  // wait for it before anything is sent
  std::shared_ptr<Gate> before_body;  // send the head, then wait for it
  std::shared_ptr<Gate> head_sent;    // opened once the head is out
  // Sends the head and the first `hold_at` body bytes, then waits for it.
  std::shared_ptr<Gate> mid_body;
  size_t hold_at = 0;
  bool cut_at_hold = false;           // once mid_body opens, close instead of sending the rest
  bool close = false;                 // close after this answer
  bool unsized = false;               // no Content-Length: the body ends when the connection closes

  static CloudAnswer json(uint16_t status, std::string body);
  static CloudAnswer text(uint16_t status, std::string content_type, std::string body);
  CloudAnswer& with_header(std::string name, std::string value);
};

using CloudRoute = std::function<CloudAnswer(const CloudRequest&)>;

class FakeCloud {
 public:
  FakeCloud();
  ~FakeCloud();  // opens every gate, closes every connection, joins
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  uint16_t port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>"

  void on(const std::string& method, const std::string& path, CloudRoute route);
  void on(const std::string& method, const std::string& path, CloudAnswer answer);
  // Answers in turn; the last one repeats.
  void script(const std::string& method, const std::string& path, std::vector<CloudAnswer> answers);

  std::vector<CloudRequest> requests() const;
  std::vector<CloudRequest> requests_to(const std::string& path) const;
  size_t count(const std::string& path) const;
  uint64_t connections_accepted() const { return accepted_.load(); }
  // Waits until `n` requests in all have arrived; false after `ms`.
  bool wait_for_requests(size_t n, int64_t ms = 5000) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
  std::atomic<uint64_t> accepted_{0};
};

// One part of a multipart body as the service reads it.
struct ReadPart {
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::string bytes;
};

// The parts of a request sent as multipart/form-data, in order; empty when
// the body does not match its content type's boundary.
inline std::vector<ReadPart> read_multipart(const CloudRequest& r) {
  std::vector<ReadPart> out;
  auto type = r.header("Content-Type").value_or("");
  const std::string prefix = "multipart/form-data; boundary=";
  if (!type.starts_with(prefix)) return out;
  const std::string delim = "--" + type.substr(prefix.size());
  size_t at = 0;
  if (r.body.compare(0, delim.size() + 2, delim + "\r\n") != 0) return out;
  at = delim.size() + 2;
  for (;;) {
    const size_t head_end = r.body.find("\r\n\r\n", at);
    if (head_end == std::string::npos) return {};
    const std::string head = r.body.substr(at, head_end - at);
    const size_t next = r.body.find("\r\n" + delim, head_end + 4);
    if (next == std::string::npos) return {};
    ReadPart p;
    p.bytes = r.body.substr(head_end + 4, next - head_end - 4);
    auto quoted = [&](const std::string& key) -> std::optional<std::string> {
      auto k = head.find(key + "=\"");
      if (k == std::string::npos) return std::nullopt;
      k += key.size() + 2;
      return head.substr(k, head.find('"', k) - k);
    };
    p.name = quoted("name").value_or("");
    p.file_name = quoted("filename");
    if (auto c = head.find("Content-Type: "); c != std::string::npos) p.content_type = head.substr(c + 14);
    out.push_back(std::move(p));
    at = next + 2 + delim.size();
    if (r.body.compare(at, 4, "--\r\n") == 0) return out;
    if (r.body.compare(at, 2, "\r\n") != 0) return {};
    at += 2;
  }
}

inline std::vector<std::string> part_names(const std::vector<ReadPart>& parts) {
  std::vector<std::string> names;
  for (const auto& p : parts) names.push_back(p.name);
  return names;
}

}  // namespace vantora::testing
