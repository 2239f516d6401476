#pragma once
// Peers of the RTMP tests and benchmarks, all on loopback and started by
// them: nginx with its RTMP module recording what is published, stunnel
// taking TLS in front of it with a certificate of a test CA made by openssl,
// and the FLV reader and ffprobe call that look at what nginx wrote.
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

#include "app/base/runtime.h"
#include "app/broadcast/rtmp/destinations.h"
#include "app/broadcast/rtmp/intake.h"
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
  // How much of nginx's log has been read so far, and a wait for `text` in
  // what comes after `from` (reading the log on, so nginx never blocks on it).
  size_t log_size() const { return child_ ? child_->output().size() : 0; }
  bool wait_for_log(size_t from, const std::string& text, std::chrono::milliseconds timeout) {
    return child_ && child_->wait_for_line_after(from, text, timeout);
  }
  fs::path recording(const std::string& key) const { return dir_ / "rec" / (key + ".flv"); }

 public:
  static uint16_t free_port() { return e2e::free_loopback_port(); }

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

// Runs a tool to its end: "" when it succeeded, else its output.
inline std::string run_tool(const std::vector<std::string>& args) {
  auto c = e2e::Child::start(args, {}, true);
  if (!c) return c.error();
  const auto code = c->wait(std::chrono::seconds(60));
  return code == 0 ? std::string() : c->output();
}

// A test CA (and another one), a certificate for localhost and 127.0.0.1
// from the first, and stunnel taking TLS on a loopback port in front of
// `backend`.
class TlsFront {
 public:
  TlsFront(const fs::path& dir, uint16_t backend) : dir_(dir) {
    fs::create_directories(dir_);
    const std::string d = dir_.string();
    for (const char* ca : {"ca", "other-ca"}) {
      why_ += run_tool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        std::string("/CN=Vantora test ") + ca, "-keyout", d + "/" + ca + ".key", "-out",
                        d + "/" + ca + ".pem"});
    }
    std::ofstream(dir_ / "ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    why_ += run_tool({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
                      d + "/server.key", "-out", d + "/server.csr"});
    why_ += run_tool({"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey",
                      d + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile", d + "/ext.cnf", "-out",
                      d + "/server.pem"});
    if (!why_.empty()) return;
    port_ = NginxRtmp::free_port();
    std::ofstream(dir_ / "stunnel.conf") << "foreground = yes\npid =\ndebug = 5\n[rtmps]\naccept = 127.0.0.1:"
                                         << port_ << "\nconnect = 127.0.0.1:" << backend << "\ncert = " << d
                                         << "/server.pem\nkey = " << d << "/server.key\n";
    auto child = e2e::Child::start({"stunnel4", (dir_ / "stunnel.conf").string()}, {}, true);
    if (!child) {
      why_ = child.error();
      return;
    }
    child_.emplace(std::move(*child));
    if (!child_->wait_for_line("Configuration successful", std::chrono::seconds(20)))
      why_ = "stunnel did not start:\n" + child_->output();
  }
  ~TlsFront() {
    if (child_) child_->terminate(std::chrono::seconds(10));
  }
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;
  const std::string& why() const { return why_; }
  uint16_t port() const { return port_; }
  fs::path file(const std::string& name) const { return dir_ / name; }

 private:
  fs::path dir_;
  std::string why_;
  uint16_t port_ = 0;
  std::optional<e2e::Child> child_;
};

// A piece as the page's encoders hand it to stream_send.
struct SourcePiece {
  std::string kind;  // "vcfg", "acfg", "v", "a"
  uint32_t ts = 0;
  bool key = false;
  Bytes data;
  bool config() const { return kind == "vcfg" || kind == "acfg"; }
};

// The FLV tags as stream_send pieces: sequence headers become the
// configuration records, the rest access units and AAC frames.
inline std::vector<SourcePiece> pieces_of(const std::vector<FlvTag>& tags) {
  std::vector<SourcePiece> out;
  for (const auto& t : tags) {
    if (t.type == 9 && t.body.size() > 5) {
      const bool config = t.body[1] == 0;
      out.push_back(
          {config ? "vcfg" : "v", t.timestamp, (t.body[0] >> 4) == 1, Bytes(t.body.begin() + 5, t.body.end())});
    } else if (t.type == 8 && t.body.size() > 2) {
      out.push_back({t.body[1] == 0 ? "acfg" : "a", t.timestamp, false, Bytes(t.body.begin() + 2, t.body.end())});
    }
  }
  return out;
}

// One piece through stream_send on the process runtime, as the page's
// command does.
inline Result<void> send_piece(StreamRegistry& registry, const SourcePiece& p) {
  const std::string ts = std::to_string(p.ts);
  auto piece = read_media_piece({p.kind, ts, std::nullopt, p.key ? std::optional<std::string_view>("1") : std::nullopt},
                                &p.data);
  if (!piece) return fail(piece.error());
  auto& rt = base::global_runtime();
  auto h = rt.spawn(stream_send(rt, registry, std::move(*piece)));
  auto r = h.join();
  if (!r) return fail(AppError::msg(r.error().message()));
  return *r;
}

}  // namespace vantora::broadcast_rtmp::e2e_peers
