#pragma once
// Test helpers: one raw HTTP exchange with a server on loopback, and the
// answer taken apart.
#include <string>
#include <utility>
#include <vector>

#include "app/net/http_server.h"
#include "app/net/tcp.h"

namespace vantora::overlay::testing {

struct Answer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // after the standard ones
  std::string content_type;
  std::string body;
  std::string raw;

  std::string header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return {};
  }
  std::vector<std::string> extra_names() const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers)
      if (n != "Content-Type" && n != "Content-Length" && n != "Connection") out.push_back(n);
    return out;
  }
};

inline Answer parse_answer(std::string raw) {
  Answer a;
  a.raw = raw;
  size_t end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || end == std::string::npos) return a;
  a.status = std::stoi(raw.substr(9, 3));
  a.body = raw.substr(end + 4);
  size_t pos = raw.find("\r\n") + 2;
  while (pos < end) {
    size_t eol = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, eol - pos);
    size_t colon = line.find(": ");
    a.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    pos = eol + 2;
  }
  a.content_type = a.header("Content-Type");
  return a;
}

// A response's body, read from its file when it has one.
inline std::string body_of(const net::HttpResponse& r) {
  if (!r.file) return r.body;
  std::string bytes(r.file->length, '\0');
  auto got = r.file->file->read_at(r.file->offset, bytes.data(), bytes.size());
  bytes.resize(got ? *got : 0);
  return bytes;
}

inline Answer http(uint16_t port, const std::string& method, const std::string& target, const std::string& body = {},
                   const std::string& from = "127.0.0.1") {
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: x\r\n";
  if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  auto raw = net::tcp_exchange("127.0.0.1", port, req, from);
  return parse_answer(raw ? *raw : std::string());
}

}  // namespace vantora::overlay::testing
