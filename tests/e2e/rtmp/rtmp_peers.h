#pragma once
// Peers of the RTMP tests, all on loopback and started by the test: nginx
// with its RTMP module recording what is published, and the FLV reader and
// ffprobe call that look at what it wrote.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/framework/child.h"

namespace vantora::broadcast_rtmp::e2e_peers {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
constexpr const char* RTMP_MODULE = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

// nginx with the RTMP module, as our child, on a loopback port that was free
// a moment before. nginx binds its sockets before it writes its start-up
// lines, so once they are out a connect finds it listening.
class NginxRtmp {
 public:
  explicit NginxRtmp(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_ / "rec");
    port_ = free_port();
    if (port_ == 0) return;
    const std::string d = dir_.string();
    std::ofstream(dir_ / "nginx.conf") << "load_module " << RTMP_MODULE << ";\n"
                                       << "daemon off; master_process off; pid " << d << "/nginx.pid;\n"
                                       << "error_log stderr info;\n"
                                       << "events { worker_connections 16; }\n"
                                       << "rtmp { server { listen 127.0.0.1:" << port_ << "; chunk_size 4096;\n"
                                       << "  application live { live on; record all; record_path " << d
                                       << "/rec; record_unique off; } } }\n";
    auto child = e2e::Child::start({"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf", "-e", "stderr"}, {}, true);
    if (!child) {
      why_ = child.error();
      return;
    }
    child_.emplace(std::move(*child));
    if (!child_->wait_for_line("getrlimit", std::chrono::seconds(20))) why_ = "nginx did not start:\n" + log();
  }
  ~NginxRtmp() { stop(); }
  void stop() {
    if (!child_) return;
    stop_log_ = child_->output();
    child_->terminate(std::chrono::seconds(10));
    child_.reset();
  }
  uint16_t port() const { return port_; }
  bool started() const { return child_ && why_.empty(); }
  const std::string& why() const { return why_; }
  std::string log() const { return child_ ? child_->output() : stop_log_ + why_; }
  fs::path recording(const std::string& key) const { return dir_ / "rec" / (key + ".flv"); }

 public:
  static uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
  }

 private:
  fs::path dir_;
  uint16_t port_ = 0;
  std::optional<e2e::Child> child_;
  std::string why_;
  std::string stop_log_;
};

struct FlvTag {
  uint8_t type;
  uint32_t timestamp;
  Bytes body;
};

inline std::optional<std::vector<FlvTag>> read_flv(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (f.size() < 13 || f[0] != 'F') return std::nullopt;
  std::vector<FlvTag> tags;
  size_t at = 9 + 4;
  while (at + 11 <= f.size()) {
    const uint32_t size = uint32_t{f[at + 1]} << 16 | uint32_t{f[at + 2]} << 8 | f[at + 3];
    const uint32_t ts = (uint32_t{f[at + 7]} << 24) | uint32_t{f[at + 4]} << 16 | uint32_t{f[at + 5]} << 8 | f[at + 6];
    if (at + 11 + size > f.size()) break;
    tags.push_back({f[at], ts, Bytes(f.begin() + at + 11, f.begin() + at + 11 + size)});
    at += 11 + size + 4;
  }
  return tags;
}

// ffprobe's answer for `entries` (its -show_entries text) as CSV lines.
inline std::string probe(const fs::path& file, const std::string& entries = "stream=codec_name,width,height",
                         const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args{"ffprobe", "-v", "error"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"-show_entries", entries, "-of", "csv=p=0", file.string()});
  auto p = e2e::Child::start(args, {}, true);
  if (!p) return p.error();
  p->wait(std::chrono::seconds(30));
  return p->output();
}

}  // namespace vantora::broadcast_rtmp::e2e_peers
