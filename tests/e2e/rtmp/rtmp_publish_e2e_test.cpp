// Publishes an ffmpeg-made H.264 + AAC stream through our RTMP client to
// nginx's RTMP module on loopback (recording everything), over a small
// blocking socket loop, and reads the recording back with ffprobe.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "app/broadcast/rtmp/client.h"
#include "app/broadcast/rtmp/handshake.h"
#include "app/broadcast/rtmp/messages.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/rtmp/rtmp_peers.h"

namespace vantora::broadcast_rtmp {
namespace {

using namespace e2e_peers;

// The test's socket loop: blocking writes, reads with a deadline.
class Wire {
 public:
  explicit Wire(uint16_t port) {
    // The close-on-exec flag keeps this socket out of the programs the test starts later, such as
    // ffprobe, which would otherwise hold the connection open after close().
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    int one = 1;
    // Sends small messages at once rather than holding them back until earlier data is
    // acknowledged, which matters in the back and forth before publishing.
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  // The source is left at -1, so just one of the two destructors closes the socket. connect_within
  // relies on this when it returns its Wire inside an optional.
  Wire(Wire&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;
  ~Wire() { close(); }
  // May be called more than once: the first call sets fd_ to -1, so the destructor finds nothing
  // to do after a test has closed the connection itself.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool ok() const { return fd_ >= 0; }
  bool write(const Bytes& b) {
    size_t at = 0;
    while (at < b.size()) {
      // send may take only part of the buffer: if 4096 of 10000 bytes go out, the next pass starts
      // at offset 4096 with 5904 left. MSG_NOSIGNAL turns a connection closed by the peer into a
      // false return instead of a SIGPIPE that would end the test process.
      ssize_t n = ::send(fd_, b.data() + at, b.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }
  // Bytes that arrive within `wait_ms`; empty when none did; nothing when closed.
  std::optional<Bytes> read(int wait_ms) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout and a failed poll both come back as empty bytes. With a wait of 0 this only looks
    // whether something is already there.
    if (::poll(&p, 1, wait_ms) <= 0) return Bytes{};
    Bytes buf(4096);
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    // Zero means the peer closed in an orderly way and a negative value is an error; callers see
    // both as closed. One call returns at most 4096 bytes, and the rest stays in the socket for
    // the next one.
    if (n <= 0) return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return buf;
  }

 private:
  int fd_ = -1;
};

// Connects to a peer on loopback, gives up after `deadline_s` of refusals
// (a listener that is still starting).
std::optional<Wire> connect_within(uint16_t port, int deadline_s) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(deadline_s);
  for (;;) {
    // A fresh socket for each attempt. The deadline is checked after the attempt, so even a
    // deadline of 0 tries once.
    Wire w(port);
    if (w.ok()) return w;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::yield();
  }
}

class RtmpPublishE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps parallel runs apart; the directory is cleared first in case an earlier
    // process with the same id left one behind.
    dir_ = fs::temp_directory_path() / ("vantora-rtmp-e2e-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Ten seconds of 320x240 H.264 and mono AAC, the way the page's encoders make them.
    const fs::path media = dir_ / "source.flv";
    auto made = e2e::Child::start({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30",
                                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "10", "-c:v",
                                   "libx264", "-preset", "ultrafast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a",
                                   "aac", "-ac", "1", "-b:a", "64k", "-f", "flv", media.string()},
                                  {}, true);
    // Failures here are only noted in why_; SetUp then fails each test with that text, so none
    // runs without media.
    if (!made) {
      why_ = made.error();
      return;
    }
    if (made->wait(std::chrono::seconds(120)) != 0) {
      why_ = "ffmpeg could not make the test media: " + made->output();
      return;
    }
    auto tags = read_flv(media);
    if (!tags || tags->size() < 100) {
      why_ = "the test media has too few tags";
      return;
    }
    tags_ = std::move(*tags);
  }
  static void TearDownTestSuite() {
    // With an error code, a failed cleanup is ignored instead of throwing.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void SetUp() override { ASSERT_TRUE(why_.empty()) << why_; }

  // Publishes the media as `key` to the application "live" over `wire`, the
  // way the publishing session does; `peer_log` explains a failure.
  void publish(Wire& wire, uint16_t port, const std::string& key, const std::function<std::string()>& peer_log) {
    ClientHandshake hs(system_random());
    ASSERT_TRUE(wire.write(hs.first_bytes()));
    Bytes left_over;
    // Reads can split the handshake anywhere, so each chunk is fed in as it comes until it
    // completes. The left_over of the last pass is what arrived behind the handshake and already
    // belongs to the session.
    for (bool done = false; !done;) {
      auto got = wire.read(5000);
      ASSERT_TRUE(got && !got->empty()) << "server closed or silent during the handshake\n" << peer_log();
      auto p = hs.process(*got);
      ASSERT_TRUE(p) << p.error().message;
      ASSERT_TRUE(p->to_send.empty() || wire.write(p->to_send));
      done = p->completed;
      left_over = p->left_over;
    }

    const std::string tc_url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live";
    auto made_session = ClientSession::create(ClientConfig{.tc_url = tc_url});
    ASSERT_TRUE(made_session);
    ClientSession session = std::move(made_session->first);
    bool live = false;
    // Writes packets, follows the publishing steps, notes events.
    auto handle = [&](std::vector<ClientResult> results) {
      for (size_t i = 0; i < results.size(); ++i) {
        if (auto* p = std::get_if<OutboundPacket>(&results[i])) {
          ASSERT_TRUE(wire.write(p->bytes));
        } else if (auto* e = std::get_if<ClientEvent>(&results[i])) {
          if (e->kind == ClientEventKind::ConnectionAccepted) {
            // These two are written directly, so they reach the peer before the publish request,
            // which is appended to results and written when the loop gets to it.
            ASSERT_TRUE(wire.write(amf0_command_message("releaseStream", 20, key)));
            ASSERT_TRUE(wire.write(amf0_command_message("FCPublish", 21, key)));
            auto req = session.request_publishing(key, PublishMode::Live);
            ASSERT_TRUE(req) << req.error().message;
            results.push_back(std::move(*req));
          }
          if (e->kind == ClientEventKind::PublishAccepted) live = true;
          ASSERT_NE(e->kind, ClientEventKind::ConnectionRejected) << e->text;
          ASSERT_NE(e->kind, ClientEventKind::UnhandledStatusCode) << e->text;
        }
      }
    };
    // What the peer said after the handshake, kept when asked for (the fuzz
    // target's seeds come from it).
    Bytes heard = left_over;
    // An ASSERT in a lambda leaves only the lambda, so the loops that call pump check
    // HasFatalFailure afterwards. Silence is no failure here, a closed connection is.
    auto pump = [&](int wait_ms) {
      auto got = wire.read(wait_ms);
      ASSERT_TRUE(got) << "the peer closed the connection:\n" << peer_log();
      if (got->empty()) return;
      heard.insert(heard.end(), got->begin(), got->end());
      auto r = session.handle_input(*got);
      ASSERT_TRUE(r) << r.error().message;
      handle(std::move(*r));
    };
    // Must come before any further read: the session parses one continuous byte stream and would
    // lose its place if these bytes were skipped or came late.
    if (!left_over.empty()) {
      auto r = session.handle_input(left_over);
      ASSERT_TRUE(r);
      handle(std::move(*r));
    }
    auto connect = session.request_connection("live");
    ASSERT_TRUE(connect);
    handle({std::move(*connect)});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!live && std::chrono::steady_clock::now() < deadline) {
      pump(500);
      if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(live) << "publish never accepted:\n" << peer_log();

    auto meta = session.publish_metadata(publishing_metadata(320, 240));
    ASSERT_TRUE(meta);
    handle({std::move(*meta)});
    size_t sent = 0;
    for (const auto& tag : tags_) {
      // Only audio (8) and video (9) tags are sent; the file's script tag is passed over, since
      // the metadata has gone out just above. Bodies go unchanged, sequence headers included,
      // because RTMP carries them in the same layout as FLV.
      if (tag.type != 8 && tag.type != 9) continue;
      auto packet = tag.type == 9 ? session.publish_video_data(tag.body, tag.timestamp, false)
                                  : session.publish_audio_data(tag.body, tag.timestamp, false);
      ASSERT_TRUE(packet) << packet.error().message;
      handle({std::move(*packet)});
      if (HasFatalFailure()) return;
      pump(0);  // acknowledgements and the like, without waiting
      if (HasFatalFailure()) return;
      ++sent;
    }
    // This message is built outside the session, so it needs the session's current chunk size to
    // be split the way the peer now expects.
    ASSERT_TRUE(wire.write(amf0_command_message("FCUnpublish", 22, key, session.outbound_chunk_size())));
    // Ten seconds at 30 frames give 300 video tags, and 48000 samples a second in AAC frames of
    // 1024 give about 469 audio tags: some 770 in all, so 700 leaves a margin.
    EXPECT_GT(sent, 700u);
    if (const char* keep = std::getenv("VANTORA_RTMP_SERVER_BYTES"))
      std::ofstream(keep, std::ios::binary).write(reinterpret_cast<const char*>(heard.data()),
                                                   static_cast<std::streamsize>(heard.size()));
  }

  static inline fs::path dir_;
  // Empty means the media in tags_ is ready. The three fields are static because the media is made
  // once and shared by all tests of the suite.
  static inline std::string why_;
  static inline std::vector<FlvTag> tags_;
};

TEST_F(RtmpPublishE2e, NginxRecordsWhatWePublish) {
  ASSERT_TRUE(fs::exists(RTMP_MODULE)) << "nginx's RTMP module is missing: apt-get install libnginx-mod-rtmp";
  NginxRtmp nginx(dir_ / "nginx");
  ASSERT_TRUE(nginx.started()) << nginx.why();
  Wire wire(nginx.port());
  ASSERT_TRUE(wire.ok());
  publish(wire, nginx.port(), "vantora-e2e-key", [&] { return nginx.log(); });
  // An ASSERT inside publish returns only from publish, so the test has to stop itself here.
  if (HasFatalFailure()) return;
  // Gives nginx up to 200 ms to answer the last message; the result is ignored, so silence and a
  // close are both accepted.
  wire.read(200);
  // Gone from the ingest and nginx stopped: the recording is complete.
  wire.close();
  nginx.stop();
  const std::string seen = probe(nginx.recording("vantora-e2e-key"));
  EXPECT_NE(seen.find("h264,320,240"), std::string::npos) << seen;
  EXPECT_NE(seen.find("aac"), std::string::npos) << seen;
}

// ffmpeg as the server: it takes one publisher and copies what arrives.
TEST_F(RtmpPublishE2e, FfmpegListeningTakesWhatWePublish) {
  const uint16_t port = NginxRtmp::free_port();
  ASSERT_NE(port, 0);
  const fs::path out = dir_ / "ffmpeg-listen.flv";
  auto ffmpeg = e2e::Child::start({"ffmpeg", "-v", "error", "-listen", "1", "-i",
                                   "rtmp://127.0.0.1:" + std::to_string(port) + "/live/ffkey", "-c", "copy", "-f",
                                   "flv", "-y", out.string()},
                                  {}, true);
  ASSERT_TRUE(ffmpeg) << ffmpeg.error();
  // The connection that succeeds is the one published over. A separate trial connection would use
  // up the single publisher ffmpeg accepts.
  auto wire = connect_within(port, 20);
  ASSERT_TRUE(wire) << "ffmpeg never listened: " << ffmpeg->output();
  publish(*wire, port, "ffkey", [&] { return ffmpeg->output(); });
  if (HasFatalFailure()) return;
  wire->close();
  // Closing the connection ends ffmpeg's input, so it finishes the file and exits. The wait has to
  // come before the probe, which would otherwise read a file still being written.
  EXPECT_EQ(ffmpeg->wait(std::chrono::seconds(60)), 0) << ffmpeg->output();
  const std::string seen = probe(out);
  EXPECT_NE(seen.find("h264,320,240"), std::string::npos) << seen;
  EXPECT_NE(seen.find("aac"), std::string::npos) << seen;
}

}  // namespace
}  // namespace vantora::broadcast_rtmp
