#pragma once
// For tests only: a scripted stand-in for Apple's USB multiplexing service
// on a loopback TCP port. Each accepted connection runs the next step of the
// script; a step reads requests and writes replies in the service's packet
// form, or turns the connection into the phone's end of a tunnel.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/base/channel.h"
#include "app/net/tcp.h"

namespace vantora::phone::testing {

// One request as the service received it: the 16 header bytes and the XML.
struct ReceivedPacket {
  std::string header;
  std::string payload;
};

inline bool read_exact(net::TcpStream& s, std::string& into, size_t n) {
  into.clear();
  while (into.size() < n) {
    char buf[4096];
    auto r = s.read_some(buf, std::min(sizeof buf, n - into.size()));
    if (r.status != net::ReadStatus::Data) return false;
    into.append(buf, r.bytes);
  }
  return true;
}

inline std::optional<ReceivedPacket> read_packet(net::TcpStream& s) {
  ReceivedPacket p;
  if (!read_exact(s, p.header, 16)) return std::nullopt;
  const auto* h = reinterpret_cast<const unsigned char*>(p.header.data());
  uint32_t length = h[0] | h[1] << 8 | h[2] << 16 | static_cast<uint32_t>(h[3]) << 24;
  if (length < 16 || !read_exact(s, p.payload, length - 16)) return std::nullopt;
  return p;
}

// A reply packet whose header announces `length` (the true length when 0).
inline std::string reply_packet(const std::string& payload, uint32_t length = 0) {
  if (length == 0) length = static_cast<uint32_t>(payload.size() + 16);
  std::string out;
  for (uint32_t v : {length, 1u, 8u, 1u})
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out + payload;
}

inline std::string plist_xml(const std::string& dict_body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict>" +
         dict_body + "</dict></plist>\n";
}

inline std::string result_reply(const std::string& number_xml) {
  return plist_xml("<key>MessageType</key><string>Result</string>" + number_xml);
}

// An entry of a DeviceList.
inline std::string device_entry(const std::string& serial, uint64_t id, const std::string& type = "USB") {
  return "<dict><key>DeviceID</key><integer>" + std::to_string(id) +
         "</integer><key>MessageType</key><string>Attached</string><key>Properties</key><dict>"
         "<key>ConnectionType</key><string>" +
         type + "</string><key>SerialNumber</key><string>" + serial + "</string></dict></dict>";
}

inline std::string device_list_reply(const std::string& entries) {
  return plist_xml("<key>DeviceList</key><array>" + entries + "</array>");
}

// A loopback port that refuses every connection for as long as this lives:
// bound but not listening, so no other program on the machine can take it
// (a port that was merely free a moment ago can be, by a test next door).
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A loopback listener that never accepts, its queue (backlog 0: one
// connection) already full: a further connection neither succeeds nor
// fails.
class FullListener {
 public:
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 0) == 0;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ok_ = ok_ && ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~FullListener() {
    ::close(filler_);
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  int filler_ = -1;
  bool ok_ = false;
  uint16_t port_ = 0;
};

using Step = std::function<void(net::TcpStream&)>;

class FakeUsbmuxService {
 public:
  FakeUsbmuxService() {
    auto l = net::TcpListener::bind("127.0.0.1", 0);
    listener_ = std::move(*l);
    port_ = listener_.port();
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeUsbmuxService() {
    stop_ = true;
    // Wakes the accept.
    (void)net::tcp_connect("127.0.0.1", port_);
    thread_.join();
    for (auto& t : workers_) t.join();
  }
  uint16_t port() const { return port_; }
  // The step of the next connection not yet scripted; connections beyond
  // the script are closed at once.
  void then(Step step) {
    std::lock_guard g(m_);
    script_.push_back(std::move(step));
  }
  // Every request the steps read, in order.
  base::Channel<ReceivedPacket> requests;

  // Replies to one request with `payload` (its header announcing `length`).
  Step answer(std::string payload, uint32_t length = 0) {
    return [this, payload, length](net::TcpStream& s) {
      if (auto p = read_packet(s)) requests.send(*p);
      s.write_all(reply_packet(payload, length));
    };
  }
  // Reads the request and says nothing until the client goes.
  Step silent() {
    return [this](net::TcpStream& s) {
      if (auto p = read_packet(s)) requests.send(*p);
      char buf[64];
      while (s.read_some(buf, sizeof buf).status == net::ReadStatus::Data) {
      }
    };
  }
  // Answers Connect with Number 0, then echoes what arrives, upper-casing
  // nothing: the phone's end of the tunnel.
  Step tunnel_to_echo() {
    return [this](net::TcpStream& s) {
      if (auto p = read_packet(s)) requests.send(*p);
      s.write_all(reply_packet(result_reply("<key>Number</key><integer>0</integer>")));
      char buf[8192];
      for (;;) {
        auto r = s.read_some(buf, sizeof buf);
        if (r.status != net::ReadStatus::Data) break;
        if (!s.write_all(std::string_view(buf, r.bytes))) break;
      }
      // The client's half-close reaches the phone; the phone closes too.
      s.shutdown_write();
      tunnel_ended.send(1);
    };
  }
  base::Channel<int> tunnel_ended;

 private:
  void serve() {
    size_t next = 0;
    for (;;) {
      auto a = listener_.accept();
      if (stop_) return;
      if (!a) continue;
      Step step;
      {
        std::lock_guard g(m_);
        if (next >= script_.size()) continue;  // dropped: closes at once
        step = script_[next++];
      }
      workers_.emplace_back([step, s = std::make_shared<net::TcpStream>(std::move(a->stream))] { step(*s); });
    }
  }
  std::mutex m_;
  std::vector<Step> script_;
  net::TcpListener listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;
};

}  // namespace vantora::phone::testing
