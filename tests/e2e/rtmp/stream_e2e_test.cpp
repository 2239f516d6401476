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

class StreamE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("vantora-stream-e2e-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path media = dir_ / "source.flv";
    // What the page's encoders make: H.264 without B-frames, mono AAC.
    why_ = run_tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=1280x720:rate=30", "-f", "lavfi", "-i",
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
    for (const auto& p : pieces_) {
      if (p.config()) {
        ASSERT_TRUE(send_piece(registry, p));
      }
    }
    ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return connected(registry, id); }))
        << "never live; broadcast log:\n" << log_text();
    const auto start = std::chrono::steady_clock::now();
    for (const auto& p : pieces_) {
      if (p.config()) continue;
      std::this_thread::sleep_until(start + std::chrono::milliseconds(p.ts / 2));
      ASSERT_TRUE(send_piece(registry, p));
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
  static inline std::vector<SourcePiece> pieces_;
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

  // Stopping waits for the task to end; how long it takes is the
  // benchmarks' to measure.
  auto& rt = base::global_runtime();
  auto stop = rt.spawn(stream_stop(rt, registry, std::string("e2e")));
  ASSERT_TRUE(stop.join());
  EXPECT_TRUE(registry.active.lock_ignoring_poison()->empty());
  nginx.stop();
  expect_recording(nginx.recording(key));
  const std::string log = log_text();
  EXPECT_EQ(log.find(key), std::string::npos) << log;
  EXPECT_NE(log.find("RTMP publish accepted"), std::string::npos) << log;
  EXPECT_NE(log.find("stream stopped"), std::string::npos) << log;
}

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
