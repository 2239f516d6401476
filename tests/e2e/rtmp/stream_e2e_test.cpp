// The program's streaming path end to end: stream_start, then ten seconds of
// H.264 and AAC handed over piece by piece through stream_send, published by
// the destination task to nginx's RTMP module on loopback, read back with
// ffprobe; and the same over rtmps through stunnel in front of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/base/runtime.h"
#include "app/broadcast/rtmp/destination_task.h"
#include "app/broadcast/rtmp/destinations.h"
#include "app/broadcast/rtmp/intake.h"
#include "app/broadcast/rtmp/transport.h"
#include "app/shell/log.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/rtmp/rtmp_peers.h"

namespace vantora::broadcast_rtmp {
namespace {

using namespace e2e_peers;

// A piece as the page's encoders hand it over.
struct Piece {
  std::string kind;
  uint32_t ts = 0;
  bool key = false;
  Bytes data;
};

// The FLV tags as stream_send pieces: sequence headers become the
// configuration records, the rest access units and AAC frames.
std::vector<Piece> pieces_of(const std::vector<FlvTag>& tags) {
  std::vector<Piece> out;
  for (const auto& t : tags) {
    if (t.type == 9 && t.body.size() > 5) {
      const bool config = t.body[1] == 0;
      out.push_back({config ? "vcfg" : "v", t.timestamp, (t.body[0] >> 4) == 1, Bytes(t.body.begin() + 5, t.body.end())});
    } else if (t.type == 8 && t.body.size() > 2) {
      out.push_back({t.body[1] == 0 ? "acfg" : "a", t.timestamp, false, Bytes(t.body.begin() + 2, t.body.end())});
    }
  }
  return out;
}

Result<void> send(StreamRegistry& registry, const Piece& p) {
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

template <class Pred>
bool within(std::chrono::seconds limit, Pred pred) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool connected(StreamRegistry& registry, const std::string& id) {
  for (const auto& s : stream_stats(registry))
    if (s.id == id && s.connected) return true;
  return false;
}

// Every destination of a registry stopped before the registry goes, however
// the test ends.
struct StopAll {
  StreamRegistry& registry;
  ~StopAll() { stop_all_streams(registry, std::chrono::seconds(10)); }
};

std::string run(const std::vector<std::string>& args) {
  auto c = e2e::Child::start(args, {}, true);
  if (!c) return c.error();
  const auto code = c->wait(std::chrono::seconds(60));
  return code == 0 ? std::string() : c->output();
}

class StreamE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("vantora-stream-e2e-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path media = dir_ / "source.flv";
    // What the page's encoders make: H.264 without B-frames, mono AAC.
    why_ = run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=1280x720:rate=30", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000", "-t", "10", "-c:v", "libx264", "-preset", "ultrafast", "-bf",
                "0", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "1", "-b:a", "64k", "-f", "flv",
                media.string()});
    if (!why_.empty()) return;
    auto tags = read_flv(media);
    if (!tags) why_ = "the test media could not be read";
    else pieces_ = pieces_of(*tags);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void SetUp() override {
    ASSERT_TRUE(why_.empty()) << why_;
    ASSERT_TRUE(fs::exists(RTMP_MODULE)) << "nginx's RTMP module is missing: apt-get install libnginx-mod-rtmp";
  }

  // Configuration records first, then the media at twice real time, the way
  // a live encoder hands them over (a queue of 256 takes no faster burst).
  void publish(StreamRegistry& registry, const std::string& id) {
    for (const auto& p : pieces_)
      if (p.kind == "vcfg" || p.kind == "acfg") ASSERT_TRUE(send(registry, p));
    ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return connected(registry, id); }))
        << "never live; broadcast log:\n" << log_text();
    const auto start = std::chrono::steady_clock::now();
    for (const auto& p : pieces_) {
      if (p.kind == "vcfg" || p.kind == "acfg") continue;
      std::this_thread::sleep_until(start + std::chrono::milliseconds(p.ts / 2));
      ASSERT_TRUE(send(registry, p));
    }
  }
  static std::string log_text() {
    std::string out;
    for (const auto& l : recent_diag_lines())
      if (l.tag == "broadcast") out += l.level + " " + l.msg + "\n";
    return out;
  }
  // h264 1280×720 and aac, the first video packet a key frame at pts 0.
  static void expect_recording(const fs::path& flv) {
    const std::string streams = probe(flv);
    EXPECT_NE(streams.find("h264,1280,720"), std::string::npos) << streams;
    EXPECT_NE(streams.find("aac"), std::string::npos) << streams;
    const std::string first = probe(flv, "packet=pts,flags", {"-select_streams", "v", "-read_intervals", "%+#1"});
    EXPECT_EQ(first.substr(0, 4), "0,K_") << first;
  }

  static inline fs::path dir_;
  static inline std::string why_;
  static inline std::vector<Piece> pieces_;
};

TEST_F(StreamE2e, StreamSendReachesNginxAndFfprobeReadsIt) {
  NginxRtmp nginx(dir_ / "nginx");
  ASSERT_TRUE(nginx.started()) << nginx.why();
  StreamRegistry& registry = stream_registry();
  StopAll stop_all{registry};
  const std::string key = "e2e-" + std::to_string(::getpid()) + "-q8w7e6";
  ASSERT_TRUE(stream_start(registry, {"e2e", "rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live", key, 1280,
                                      720, 3000}));
  publish(registry, "e2e");
  if (HasFatalFailure()) return;
  const auto stats = stream_stats(registry);
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_GT(stats[0].bytes_sent, 100'000u);
  EXPECT_EQ(stats[0].frames_dropped, 0u);

  const auto asked = std::chrono::steady_clock::now();
  auto& rt = base::global_runtime();
  auto stop = rt.spawn(stream_stop(rt, registry, std::string("e2e")));
  ASSERT_TRUE(stop.join());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
  EXPECT_TRUE(registry.active.lock_ignoring_poison()->empty());
  nginx.stop();
  expect_recording(nginx.recording(key));
  const std::string log = log_text();
  EXPECT_EQ(log.find(key), std::string::npos) << log;
  EXPECT_NE(log.find("RTMP publish accepted"), std::string::npos) << log;
  EXPECT_NE(log.find("stream stopped"), std::string::npos) << log;
}

// A test CA, a certificate for localhost from it, and stunnel taking TLS on
// a loopback port in front of nginx.
class TlsFront {
 public:
  TlsFront(const fs::path& dir, uint16_t backend) : dir_(dir) {
    fs::create_directories(dir_);
    const std::string d = dir_.string();
    for (const char* ca : {"ca", "other-ca"}) {
      why_ += run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                   std::string("/CN=Vantora test ") + ca, "-keyout", d + "/" + ca + ".key", "-out", d + "/" + ca + ".pem"});
    }
    std::ofstream(dir_ / "ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    why_ += run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
                 d + "/server.key", "-out", d + "/server.csr"});
    why_ += run({"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
                 "-CAcreateserial", "-days", "2", "-extfile", d + "/ext.cnf", "-out", d + "/server.pem"});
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
  const std::string& why() const { return why_; }
  uint16_t port() const { return port_; }
  fs::path file(const std::string& name) const { return dir_ / name; }

 private:
  fs::path dir_;
  std::string why_;
  uint16_t port_ = 0;
  std::optional<e2e::Child> child_;
};

// SSL_CERT_FILE for one test, with SSL_CERT_DIR out of the way.
class CertFile {
 public:
  explicit CertFile(const fs::path& p) {
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"})
      if (const char* old = std::getenv(name)) old_.emplace_back(name, old);
    ::unsetenv("SSL_CERT_DIR");
    ::setenv("SSL_CERT_FILE", p.c_str(), 1);
  }
  ~CertFile() {
    ::unsetenv("SSL_CERT_FILE");
    for (const auto& [name, value] : old_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> old_;
};

// Lines of the broadcast log that start with `prefix` after the label.
std::vector<DiagLine> lines_with(const std::string& fragment) {
  std::vector<DiagLine> out;
  for (const auto& l : recent_diag_lines())
    if (l.tag == "broadcast" && l.msg.find(fragment) != std::string::npos) out.push_back(l);
  return out;
}

TEST_F(StreamE2e, RtmpsThroughStunnelWithTheTrustStoreOfTheEnvironment) {
  NginxRtmp nginx(dir_ / "nginx-tls");
  ASSERT_TRUE(nginx.started()) << nginx.why();
  TlsFront tls(dir_ / "tls", nginx.port());
  ASSERT_TRUE(tls.why().empty()) << tls.why();
  StreamRegistry& registry = stream_registry();
  StopAll stop_all{registry};
  const std::string url = "rtmps://localhost:" + std::to_string(tls.port()) + "/live";

  {
    // The test CA as the system store: live, and nginx records what arrives.
    CertFile ca(tls.file("ca.pem"));
    const size_t before = lines_with("RTMPS trust store: 1 OS roots + built-in baseline (0 native errors)").size();
    ASSERT_TRUE(stream_start(registry, {"tls", url, "tls-key-5t6y7u", 1280, 720, 3000}));
    publish(registry, "tls");
    if (HasFatalFailure()) return;
    EXPECT_EQ(lines_with("RTMPS trust store: 1 OS roots + built-in baseline (0 native errors)").size(), before + 1);
    auto& rt = base::global_runtime();
    auto stop = rt.spawn(stream_stop(rt, registry, std::string("tls")));
    ASSERT_TRUE(stop.join());
  }
  {
    // A store that does not know the server's CA: the handshake fails with OpenSSL's reason.
    CertFile other(tls.file("other-ca.pem"));
    ASSERT_TRUE(stream_start(registry, {"tls-other", url, "tls-key-5t6y7u", 1280, 720, 3000}));
    ASSERT_TRUE(within(std::chrono::seconds(20), [] { return !lines_with("stream dropped (TLS handshake failed: ").empty(); }))
        << log_text();
    EXPECT_NE(lines_with("stream dropped (TLS handshake failed: ")[0].msg.find("certificate verify failed"),
              std::string::npos);
    auto& rt = base::global_runtime();
    auto stop = rt.spawn(stream_stop(rt, registry, std::string("tls-other")));
    ASSERT_TRUE(stop.join());
    EXPECT_TRUE(registry.active.lock_ignoring_poison()->empty());
  }
  nginx.stop();
  expect_recording(nginx.recording("tls-key-5t6y7u"));
}

TEST_F(StreamE2e, AnUnreadableSystemStoreWarnsAndTheBaselineStillConnects) {
  NginxRtmp nginx(dir_ / "nginx-baseline");
  ASSERT_TRUE(nginx.started()) << nginx.why();
  TlsFront tls(dir_ / "tls-baseline", nginx.port());
  ASSERT_TRUE(tls.why().empty()) << tls.why();
  std::ofstream(dir_ / "garbage.pem") << "this is no certificate bundle\n";
  CertFile garbage(dir_ / "garbage.pem");
  std::ifstream in(tls.file("ca.pem"));
  const std::string ca_pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // A registry of the test's own whose tasks trust a baseline of the test CA.
  auto& rt = base::global_runtime();
  StreamRegistry registry(base::system_clock(), [&rt, ca_pem](DestinationTask t) {
    (void)rt.spawn(run_rtmp_destination(rt, std::move(t), asio_connector(rt, TrustBaseline{"test", ca_pem})));
  });
  StopAll stop_all{registry};
  ASSERT_TRUE(stream_start(registry, {"base", "rtmps://127.0.0.1:" + std::to_string(tls.port()) + "/live",
                                      "base-key-1q2w3e", 1280, 720, 3000}));
  publish(registry, "base");
  if (HasFatalFailure()) return;
  const auto warned = lines_with("RTMPS trust store: 0 OS roots + test baseline (1 native errors)");
  ASSERT_FALSE(warned.empty()) << log_text();
  EXPECT_EQ(warned.back().level, "warn");
  auto stop = rt.spawn(stream_stop(rt, registry, std::string("base")));
  ASSERT_TRUE(stop.join());
  nginx.stop();
  expect_recording(nginx.recording("base-key-1q2w3e"));
}

}  // namespace
}  // namespace vantora::broadcast_rtmp
