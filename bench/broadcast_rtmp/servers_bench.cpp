// Streaming to real servers on loopback, started here as the end-to-end tests
// start them: nginx with its RTMP module, and stunnel in front of it for
// rtmps with a certificate of a test CA made by openssl (the CA is the
// system store: SSL_CERT_FILE, SSL_CERT_DIR unset).
// - BM_StartToLiveAgainstFfmpeg/tls:0 and /tls:1: from stream_start until
//   nginx logs the publish of the key, against ffmpeg publishing the same
//   clip to the same server (`ffmpeg -re -i clip.flv -c copy -f flv`, for
//   rtmps with the test CA and verification on) from its start until the
//   same line; time ratio per pair (`ours_over_ffmpeg`). ffmpeg's time holds
//   its process start and its read of the clip's head, so both go through a
//   relay in front of the server that notes when their TCP connection
//   arrives: the time from there to the publish is the second ratio
//   (`from_connection_ours_over_ffmpeg`), the protocol's part alone.
// - BM_CpuSixMbitTlsAgainstPlain: the same 6 Mbit/s of H.264 and AAC handed
//   to stream_send in real time, published over rtmps and over rtmp:
//   processor time of this process while it goes out, TLS ÷ plain per pair.
// - BM_PublishCpuAgainstFfmpegCopy: a clip of about 6 Mbit/s of H.264 and
//   AAC whose pictures change in kind (a noisy test card, a fractal, cells
//   growing) published over rtmp for --publish_seconds=N (8 unless told), by
//   us through stream_send in real time and by `ffmpeg -re -i clip.flv -c
//   copy -f flv` to the same nginx: processor time of this process for the
//   whole turn (start, connection and stop included) against ffmpeg's own
//   (its process start and its read of the file included), ours ÷ ffmpeg per
//   pair; and the same from nginx's line of the publish to the end, which
//   leaves ffmpeg's start and both connections out
//   (`after_publish_cpu_ours_over_ffmpeg`). nginx's recording of each turn
//   holds every frame of the clip (ours from the first key picture on) before
//   ours is stopped or once ffmpeg has ended; that look is not counted.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/base/runtime.h"
#include "app/broadcast/rtmp/destinations.h"
#include "app/broadcast/rtmp/intake.h"
#include "bench/common/paired.h"
#include "bench/common/peer_process.h"
#include "bench/common/program_main.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/rtmp/rtmp_peers.h"

namespace {

namespace vb = vantora::bench;
namespace rtmp = vantora::broadcast_rtmp;
namespace peers = vantora::broadcast_rtmp::e2e_peers;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t START_PAIRS = 10;
constexpr size_t CPU_PAIRS = 8;
constexpr size_t PUBLISH_PAIRS = 6;
int publish_seconds = 8;  // --publish_seconds=N

double process_cpu_s() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

template <class Pred>
bool within(std::chrono::milliseconds limit, Pred pred) {
  const auto until = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::optional<rtmp::StreamStatsItem> stats_of(const std::string& id) {
  for (auto& s : rtmp::stream_stats(rtmp::stream_registry()))
    if (s.id == id) return s;
  return std::nullopt;
}

bool stop_stream(const std::string& id) {
  auto& rt = vantora::base::global_runtime();
  auto h = rt.spawn(rtmp::stream_stop(rt, rtmp::stream_registry(), id));
  return h.join().has_value() && !stats_of(id);
}

// A relay on loopback in front of a server: it notes when each connection
// arrives and copies the bytes both ways untouched (TLS passes through), so
// both publishers' connections are timed at the same place.
class Relay {
 public:
  explicit Relay(uint16_t backend) : backend_(backend) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    if (::pipe2(stop_, O_CLOEXEC) != 0) return;
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~Relay() {
    if (stop_[1] >= 0) (void)::write(stop_[1], "x", 1);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : pumps_) t.join();
    for (int fd : {listener_, stop_[0], stop_[1]})
      if (fd >= 0) ::close(fd);
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  uint16_t port() const { return port_; }
  // When the latest connection arrived.
  Clock::time_point last_accept() {
    std::lock_guard<std::mutex> l(m_);
    return last_accept_;
  }

 private:
  static sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
  }
  void accept_loop() {
    for (;;) {
      pollfd p[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents) return;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      {
        std::lock_guard<std::mutex> l(m_);
        last_accept_ = Clock::now();
      }
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in b = loopback(backend_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      int one = 1;
      ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      pumps_.emplace_back([this, client, server] { pump(client, server); });
    }
  }
  // Copies until either side ends, then closes both.
  void pump(int a, int b) {
    char buf[65536];
    for (bool open = true; open;) {
      pollfd p[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(p, 3, -1) < 0) continue;
      if (p[2].revents) break;
      for (int i = 0; i < 2 && open; ++i) {
        if (!p[i].revents) continue;
        const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
        open = n > 0 && write_all(p[1 - i].fd, buf, static_cast<size_t>(n));
      }
    }
    ::close(a);
    ::close(b);
  }
  static bool write_all(int fd, const char* data, size_t n) {
    while (n > 0) {
      const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      data += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  uint16_t backend_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> pumps_;
  std::mutex m_;
  Clock::time_point last_accept_{};
};

// The media an FLV file carries: its H.264 access units and AAC frames and
// their bytes, and whether both configuration records are there. A
// publisher's own additions (the script data, ffmpeg's end of sequence) are
// left out: what is compared is the stream itself. `from_key` counts from
// the first key picture on, as our stream begins (nothing is placed before
// it; the clip's first AAC frame comes just ahead of it).
struct TagTally {
  size_t video = 0, audio = 0, bytes = 0;
  bool configured = false;
  bool operator==(const TagTally&) const = default;
};
TagTally tally_of(const std::vector<peers::FlvTag>& tags, bool from_key = false) {
  TagTally t;
  bool video_config = false, audio_config = false, started = !from_key;
  for (const auto& tag : tags) {
    if ((tag.type != 8 && tag.type != 9) || tag.body.size() < 2) continue;
    const bool video = tag.type == 9;
    if (tag.body[1] == 0) {
      (video ? video_config : audio_config) = true;
      continue;
    }
    started = started || (video && tag.body[1] == 1 && (tag.body[0] >> 4) == 1);
    if (tag.body[1] != 1 || !started) continue;
    ++(video ? t.video : t.audio);
    t.bytes += tag.body.size();
  }
  t.configured = video_config && audio_config;
  return t;
}

// The servers and the media, made once for the whole run.
struct Rig {
  fs::path dir;
  std::optional<peers::NginxRtmp> nginx;
  std::optional<peers::TlsFront> tls;
  std::optional<Relay> plain_relay, tls_relay;  // in front of nginx and of stunnel
  fs::path start_media;                     // a short clip, for going live
  std::vector<peers::SourcePiece> start_pieces;
  std::vector<peers::SourcePiece> six_mbit;  // 6 Mbit/s, for the processor time
  size_t six_mbit_bytes = 0;
  uint32_t six_mbit_ms = 0;
  fs::path publish_clip;  // varied pictures, for the publishing processor time
  std::vector<peers::SourcePiece> publish_pieces;
  TagTally publish_tally, publish_tally_from_key;
  std::string why;

  Rig() {
    dir = fs::temp_directory_path() / ("vantora-rtmp-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (!fs::exists(peers::RTMP_MODULE)) {
      why = "nginx's RTMP module is missing: apt-get install libnginx-mod-rtmp";
      return;
    }
    nginx.emplace(dir / "nginx");
    if (!nginx->started()) {
      why = nginx->why();
      return;
    }
    tls.emplace(dir / "tls", nginx->port());
    if (!tls->why().empty()) {
      why = tls->why();
      return;
    }
    plain_relay.emplace(nginx->port());
    tls_relay.emplace(tls->port());
    if (plain_relay->port() == 0 || tls_relay->port() == 0) {
      why = "the relay could not listen";
      return;
    }
    ::setenv("SSL_CERT_FILE", tls->file("ca.pem").c_str(), 1);
    ::unsetenv("SSL_CERT_DIR");
    start_media = dir / "start.flv";
    why = make_media(start_media, 3, {"-b:v", "3000k"});
    if (why.empty()) why = read_pieces(start_media, start_pieces);
    // Noise keeps x264 at its rate (it overshoots a little): about 6 Mbit/s
    // with the sound.
    const fs::path six = dir / "six.flv";
    if (why.empty())
      why = make_media(six, 8, {"-vf", "noise=alls=30:allf=t", "-b:v", "5600k", "-maxrate", "5600k", "-bufsize",
                                "5600k", "-b:a", "128k"});
    if (why.empty()) why = read_pieces(six, six_mbit);
    for (const auto& p : six_mbit) {
      six_mbit_bytes += p.data.size();
      six_mbit_ms = std::max(six_mbit_ms, p.ts);
    }
    publish_clip = dir / "publish.flv";
    if (why.empty()) why = make_varied_media(publish_clip, publish_seconds);
    if (why.empty()) why = read_pieces(publish_clip, publish_pieces);
    if (why.empty()) {
      const auto tags = peers::read_flv(publish_clip);
      publish_tally = tally_of(*tags);
      publish_tally_from_key = tally_of(*tags, true);
    }
  }
  ~Rig() {
    plain_relay.reset();
    tls_relay.reset();
    tls.reset();
    nginx.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  static std::string make_media(const fs::path& out, int seconds, const std::vector<std::string>& extra) {
    std::vector<std::string> args{"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30",
                                  "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
                                  std::to_string(seconds), "-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g",
                                  "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-f", "flv", out.string()});
    return peers::run_tool(args);
  }
  // Three kinds of picture in turn, each a third of the clip: a test card
  // under moving noise (every frame new), a fractal (fine detail, little
  // motion) and cells growing (sparse, fast change); a tone that steps each
  // second. x264 held at about 6 Mbit/s with the sound, so frame sizes swing
  // between the kinds as a service's camera and slides do.
  static std::string make_varied_media(const fs::path& out, int seconds) {
    const std::string third = std::to_string(seconds / 3.0);
    const std::string each = ",trim=duration=" + third + ",format=yuv420p,setsar=1";
    const std::string video = "testsrc2=size=1280x720:rate=30,noise=alls=30:allf=t" + each +
                              "[a];mandelbrot=size=1280x720:rate=30" + each +
                              "[b];life=size=1280x720:rate=30:mold=10:ratio=0.5:death_color=#203040:life_color=#f0c020" +
                              each + "[c];[a][b][c]concat=n=3:v=1:a=0";
    return peers::run_tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", video, "-f", "lavfi", "-i",
                            "aevalsrc=0.3*sin(2*PI*(220+110*floor(t))*t)|0.3*sin(2*PI*330*t):s=48000", "-t",
                            std::to_string(seconds), "-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g", "60",
                            "-pix_fmt", "yuv420p", "-b:v", "5800k", "-maxrate", "5800k", "-bufsize", "5800k", "-c:a",
                            "aac", "-ac", "2", "-b:a", "128k", "-f", "flv", out.string()});
  }
  static std::string read_pieces(const fs::path& flv, std::vector<peers::SourcePiece>& into) {
    auto tags = peers::read_flv(flv);
    if (!tags) return "the benchmark media could not be read";
    into = peers::pieces_of(*tags);
    return into.empty() ? "the benchmark media holds nothing" : "";
  }

  std::string url(bool over_tls) const { return url_to(over_tls ? tls->port() : nginx->port(), over_tls); }
  // The same server through its relay.
  std::string relayed_url(bool over_tls) const {
    return url_to(over_tls ? tls_relay->port() : plain_relay->port(), over_tls);
  }
  Relay& relay(bool over_tls) { return over_tls ? *tls_relay : *plain_relay; }
  static std::string url_to(uint16_t port, bool over_tls) {
    return (over_tls ? "rtmps://localhost:" : "rtmp://127.0.0.1:") + std::to_string(port) + "/live";
  }
  bool send_configs(const std::vector<peers::SourcePiece>& pieces) {
    for (const auto& p : pieces)
      if (p.config() && !peers::send_piece(rtmp::stream_registry(), p)) return false;
    return true;
  }
};

Rig& rig() {
  static Rig r;
  return r;
}

int turn_number = 0;
std::string next_key(const char* what) {
  return std::string(what) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++turn_number);
}
std::string publish_line(const std::string& key) { return "publish: name='" + key + "'"; }

// What one turn took: from its start, and from its TCP connection's arrival
// at the relay, to nginx's line.
struct LiveTimes {
  double from_start_s = 0;
  double from_connection_s = 0;
};
LiveTimes live_times(Relay& relay, Clock::time_point t0) {
  const auto seen = Clock::now();
  return {std::chrono::duration<double>(seen - t0).count(),
          std::chrono::duration<double>(seen - relay.last_accept()).count()};
}

// One turn of the program: stream_start, the configuration records as the
// page sends them, and nginx's line; then the task must report itself live.
LiveTimes program_start_to_live(bool over_tls, vb::Checks& checks) {
  Rig& r = rig();
  const std::string key = next_key("ours"), id = "bench-" + key;
  const size_t mark = r.nginx->log_size();
  const auto t0 = Clock::now();
  bool ok = static_cast<bool>(
      rtmp::stream_start(rtmp::stream_registry(), {id, r.relayed_url(over_tls), key, 1280, 720, 3000}));
  ok = ok && r.send_configs(r.start_pieces);
  ok = ok && r.nginx->wait_for_log(mark, publish_line(key), std::chrono::seconds(20));
  const LiveTimes t = live_times(r.relay(over_tls), t0);
  ok = ok && t.from_connection_s < t.from_start_s && within(std::chrono::seconds(10), [&] {
         auto st = stats_of(id);
         return st && st->connected;
       });
  checks.expect(stop_stream(id) && ok);
  return t;
}

// One turn of ffmpeg publishing the same clip to the same server.
LiveTimes ffmpeg_start_to_live(bool over_tls, vb::Checks& checks) {
  Rig& r = rig();
  const std::string key = next_key("ffmpeg");
  std::vector<std::string> args{"ffmpeg", "-v", "error", "-re", "-i", r.start_media.string(), "-c", "copy"};
  if (over_tls) args.insert(args.end(), {"-tls_verify", "1", "-ca_file", r.tls->file("ca.pem").string()});
  args.insert(args.end(), {"-f", "flv", r.relayed_url(over_tls) + "/" + key});
  const size_t mark = r.nginx->log_size();
  const auto t0 = Clock::now();
  auto child = vantora::e2e::Child::start(args, {}, true);
  bool ok = child.has_value() && r.nginx->wait_for_log(mark, publish_line(key), std::chrono::seconds(20));
  const LiveTimes t = live_times(r.relay(over_tls), t0);
  ok = ok && t.from_connection_s < t.from_start_s;
  if (child) {
    child->signal(SIGINT);
    ok = child->wait(std::chrono::seconds(10)).has_value() && ok;
  }
  checks.expect(ok);
  return t;
}

void BM_StartToLiveAgainstFfmpeg(benchmark::State& state) {
  Rig& r = rig();
  if (!r.why.empty()) return state.SkipWithError(r.why.c_str());
  const bool over_tls = state.range(0) == 1;
  vb::Checks checks;
  std::vector<LiveTimes> ours, theirs;
  for (auto _ : state) {
    ours.clear();
    theirs.clear();
    auto pairs = vb::interleaved_pairs(
        START_PAIRS,
        [&] {
          ours.push_back(program_start_to_live(over_tls, checks));
          return ours.back().from_start_s;
        },
        [&] {
          theirs.push_back(ffmpeg_start_to_live(over_tls, checks));
          return theirs.back().from_start_s;
        });
    vb::set_spread(state, "ours_over_ffmpeg", vb::time_ratios(pairs));
  }
  if (!checks.report(state)) return;
  std::vector<double> from_connection, ours_ms, theirs_ms, ours_conn_ms, theirs_conn_ms;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
    from_connection.push_back(ours[i].from_connection_s / theirs[i].from_connection_s);
    ours_ms.push_back(ours[i].from_start_s * 1e3);
    theirs_ms.push_back(theirs[i].from_start_s * 1e3);
    ours_conn_ms.push_back(ours[i].from_connection_s * 1e3);
    theirs_conn_ms.push_back(theirs[i].from_connection_s * 1e3);
  }
  vb::set_spread(state, "from_connection_ours_over_ffmpeg", vb::spread_of(from_connection));
  state.counters["ours_ms"] = vb::quantile(ours_ms, 0.5);
  state.counters["ffmpeg_ms"] = vb::quantile(theirs_ms, 0.5);
  state.counters["ours_from_connection_ms"] = vb::quantile(ours_conn_ms, 0.5);
  state.counters["ffmpeg_from_connection_ms"] = vb::quantile(theirs_conn_ms, 0.5);
  state.SetLabel(over_tls ? "rtmps through stunnel" : "rtmp");
}
BENCHMARK(BM_StartToLiveAgainstFfmpeg)->ArgName("tls")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime();

bool wait_connected(const std::string& id) {
  return within(std::chrono::seconds(20), [&] {
    auto st = stats_of(id);
    return st && st->connected;
  });
}

// The pieces (configuration records left out) handed to stream_send at
// their times from now, then everything written out (the packets are the
// pieces and their headers) with nothing dropped.
bool send_in_real_time(const std::string& id, const std::vector<peers::SourcePiece>& pieces, size_t bytes) {
  bool ok = true;
  const auto start = Clock::now();
  for (const auto& p : pieces) {
    if (!ok) break;
    if (p.config()) continue;
    std::this_thread::sleep_until(start + std::chrono::milliseconds(p.ts));
    ok = static_cast<bool>(peers::send_piece(rtmp::stream_registry(), p));
  }
  ok = ok && within(std::chrono::seconds(10), [&] {
         auto st = stats_of(id);
         return st && st->bytes_sent >= bytes;
       });
  const auto st = stats_of(id);
  return ok && st && st->frames_dropped == 0;
}

// One turn: live first (not counted), then the clip in real time through
// stream_send; the processor time of this process until the server has it.
double cpu_of_six_mbit(bool over_tls, vb::Checks& checks) {
  Rig& r = rig();
  const std::string key = next_key(over_tls ? "cpu-tls" : "cpu-plain"), id = "bench-" + key;
  bool ok = static_cast<bool>(rtmp::stream_start(rtmp::stream_registry(), {id, r.url(over_tls), key, 1280, 720, 6000}));
  ok = ok && r.send_configs(r.six_mbit) && wait_connected(id);
  const double cpu0 = process_cpu_s();
  ok = ok && send_in_real_time(id, r.six_mbit, r.six_mbit_bytes);
  const double cpu = process_cpu_s() - cpu0;
  ok = stop_stream(id) && ok;
  // nginx has recorded it all once it has seen the end of the publish.
  std::error_code ec;
  ok = ok && within(std::chrono::seconds(10),
                    [&] { return fs::file_size(r.nginx->recording(key), ec) >= r.six_mbit_bytes && !ec; });
  fs::remove(r.nginx->recording(key), ec);
  checks.expect(ok);
  return cpu;
}

void BM_CpuSixMbitTlsAgainstPlain(benchmark::State& state) {
  Rig& r = rig();
  if (!r.why.empty()) return state.SkipWithError(r.why.c_str());
  vb::Checks checks;
  std::vector<double> tls_ms, plain_ms;
  const double seconds = r.six_mbit_ms / 1000.0;
  for (auto _ : state) {
    auto pairs = vb::interleaved_pairs(
        CPU_PAIRS, [&] { return cpu_of_six_mbit(true, checks); }, [&] { return cpu_of_six_mbit(false, checks); });
    for (const auto& p : pairs) {
      tls_ms.push_back(p.program_s * 1e3 / seconds);
      plain_ms.push_back(p.peer_s * 1e3 / seconds);
    }
    vb::set_spread(state, "cpu_tls_over_plain", vb::time_ratios(pairs));
  }
  if (!checks.report(state)) return;
  state.counters["tls_cpu_ms_per_s"] = vb::quantile(tls_ms, 0.5);
  state.counters["plain_cpu_ms_per_s"] = vb::quantile(plain_ms, 0.5);
  state.counters["mbit_per_s"] = static_cast<double>(r.six_mbit_bytes) * 8 / 1e6 / seconds;
}
BENCHMARK(BM_CpuSixMbitTlsAgainstPlain)->Iterations(1)->UseRealTime();

// nginx's recording of the turn holds every frame that was `expected`; a
// look every 20 ms (the file is read whole each time).
bool recorded_whole(const std::string& key, const TagTally& expected) {
  Rig& r = rig();
  const fs::path rec = r.nginx->recording(key);
  TagTally got;
  const auto until = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto tags = peers::read_flv(rec);
    got = tags ? tally_of(*tags) : TagTally{};
    if (got == expected) return true;
    if (Clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::fprintf(stderr, "%s: nginx recorded %zu video and %zu audio frames (%zu bytes), not %zu, %zu (%zu)\n",
               key.c_str(), got.video, got.audio, got.bytes, expected.video, expected.audio, expected.bytes);
  return false;
}

struct PublishTurn {
  double cpu_s = 0;       // the whole turn
  double after_publish_cpu_s = 0;  // from nginx's line of the publish to the end
  double wall_s = 0;
};

// Our turn: stream_start, the configuration records, the clip handed to
// stream_send in real time once the connection is up, until every byte is
// out, and the stop; this process's processor time over all of it but the
// look at nginx's recording before the stop.
PublishTurn ours_publishing(vb::Checks& checks) {
  Rig& r = rig();
  const std::string key = next_key("publish-ours"), id = "bench-" + key;
  size_t bytes = 0;
  for (const auto& p : r.publish_pieces) bytes += p.data.size();
  const size_t mark = r.nginx->log_size();
  const double cpu0 = process_cpu_s();
  const auto t0 = Clock::now();
  bool ok = static_cast<bool>(rtmp::stream_start(rtmp::stream_registry(), {id, r.url(false), key, 1280, 720, 6000}));
  ok = ok && r.send_configs(r.publish_pieces) &&
       r.nginx->wait_for_log(mark, publish_line(key), std::chrono::seconds(20)) && wait_connected(id);
  const double cpu_published = process_cpu_s();
  ok = ok && send_in_real_time(id, r.publish_pieces, bytes);
  const double cpu_sent = process_cpu_s();
  // Every frame is at the server before the stop; the look is not ours.
  const bool recorded = ok && recorded_whole(key, r.publish_tally_from_key);
  const double cpu_stopping = process_cpu_s();
  ok = stop_stream(id) && ok;
  const double stop_cpu = process_cpu_s() - cpu_stopping;
  const PublishTurn t{cpu_sent - cpu0 + stop_cpu, cpu_sent - cpu_published + stop_cpu,
                      std::chrono::duration<double>(Clock::now() - t0).count()};
  std::error_code ec;
  fs::remove(r.nginx->recording(key), ec);
  checks.expect(recorded && ok);
  return t;
}

// ffmpeg's turn: the same clip at its own pace, copied to the same server;
// its processor time so far read when nginx logs the publish.
PublishTurn ffmpeg_publishing(vb::Checks& checks) {
  Rig& r = rig();
  const std::string key = next_key("publish-ffmpeg");
  const size_t mark = r.nginx->log_size();
  auto p = vb::TimedProgram::start({"ffmpeg", "-nostdin", "-v", "error", "-re", "-i", r.publish_clip.string(), "-c",
                                    "copy", "-f", "flv", r.url(false) + "/" + key});
  if (!p) {
    checks.expect(false);
    return {};
  }
  const bool published = r.nginx->wait_for_log(mark, publish_line(key), std::chrono::seconds(20));
  const double cpu_published = p->cpu_so_far_s();
  const auto run = p->finish();
  if (!run.ok()) std::fprintf(stderr, "ffmpeg failed: %s\n", run.output.c_str());
  checks.expect(run.ok() && published && cpu_published >= 0 && recorded_whole(key, r.publish_tally));
  std::error_code ec;
  fs::remove(r.nginx->recording(key), ec);
  return {run.cpu_s, run.cpu_s - cpu_published, run.wall_s};
}

void BM_PublishCpuAgainstFfmpegCopy(benchmark::State& state) {
  Rig& r = rig();
  if (!r.why.empty()) return state.SkipWithError(r.why.c_str());
  vb::Checks checks;
  std::vector<PublishTurn> ours, theirs;
  std::vector<vb::PairTimes> pairs;
  for (auto _ : state) {
    ours.clear();
    theirs.clear();
    pairs = vb::interleaved_pairs(
        PUBLISH_PAIRS,
        [&] {
          ours.push_back(ours_publishing(checks));
          return ours.back().cpu_s;
        },
        [&] {
          theirs.push_back(ffmpeg_publishing(checks));
          return theirs.back().cpu_s;
        });
  }
  if (!checks.report(state)) return;
  vb::set_spread(state, "cpu_ours_over_ffmpeg", vb::time_ratios(pairs));
  std::vector<double> after_publish, ours_ms, ffmpeg_ms, ours_after_ms, ffmpeg_after_ms, ours_wall, ffmpeg_wall;
  const double seconds = publish_seconds;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
    after_publish.push_back(ours[i].after_publish_cpu_s / theirs[i].after_publish_cpu_s);
    ours_ms.push_back(ours[i].cpu_s * 1e3 / seconds);
    ffmpeg_ms.push_back(theirs[i].cpu_s * 1e3 / seconds);
    ours_after_ms.push_back(ours[i].after_publish_cpu_s * 1e3 / seconds);
    ffmpeg_after_ms.push_back(theirs[i].after_publish_cpu_s * 1e3 / seconds);
    ours_wall.push_back(ours[i].wall_s);
    ffmpeg_wall.push_back(theirs[i].wall_s);
  }
  vb::set_spread(state, "after_publish_cpu_ours_over_ffmpeg", vb::spread_of(after_publish));
  state.counters["ours_cpu_ms_per_s"] = vb::quantile(ours_ms, 0.5);
  state.counters["ffmpeg_cpu_ms_per_s"] = vb::quantile(ffmpeg_ms, 0.5);
  state.counters["ours_after_publish_cpu_ms_per_s"] = vb::quantile(ours_after_ms, 0.5);
  state.counters["ffmpeg_after_publish_cpu_ms_per_s"] = vb::quantile(ffmpeg_after_ms, 0.5);
  state.counters["ours_wall_s"] = vb::quantile(ours_wall, 0.5);
  state.counters["ffmpeg_wall_s"] = vb::quantile(ffmpeg_wall, 0.5);
  state.counters["mbit_per_s"] = static_cast<double>(r.publish_tally.bytes) * 8 / 1e6 / seconds;
  state.counters["tags"] = static_cast<double>(r.publish_tally.video + r.publish_tally.audio);
  state.SetLabel("rtmp, " + std::to_string(publish_seconds) + " s a turn");
}
BENCHMARK(BM_PublishCpuAgainstFfmpegCopy)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  vb::take_count_flag(argc, argv, "--publish_seconds", publish_seconds);
  return vb::run_benchmarks(argc, argv);
}
