// A phone as a camera: 30 pictures a second of about 200 KB for 60 s from a
// camera app on loopback, taken through the whole session (phone_connect,
// the first message, the reader, the freshness test, put_frame into the
// capture's slot, read there at once as the page would), against a bare
// Boost.Beast read loop taking the same stream from the same camera app.
//
// Figures, in interleaved pairs:
//  - processor time of the receiving side (the process's, less the camera
//    app's thread and the thread that waits for or reads the pictures),
//    ours ÷ bare;
//  - p99 of the time from the camera app starting to write a picture to the
//    picture being in the capture's slot (ours: put_frame done) or read
//    (bare), ours ÷ bare.
// The camera app sets TCP_NODELAY, so neither side waits out its delayed
// acknowledgements. Every turn checks that the pictures arrived: ours, every
// one stored (the slot's frame count), each one read equal to what was sent,
// and at least half of them timed (the reader may fall behind on a busy
// machine; a picture it finds replaced counts as stored, not timed); bare,
// every message and every byte.
//
// `--stream_seconds=N` runs shorter turns (the figures are then rougher).
#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/capture/registry.h"
#include "app/phone/fake_phone.h"
#include "app/phone/registry.h"
#include "app/phone/session.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"
#include "platform/keychain_fake.h"

namespace {

using namespace vantora;
using Clock = std::chrono::steady_clock;

int stream_seconds = 60;
constexpr int FPS = 30;
constexpr int PAIRS = 3;
constexpr int DISTINCT_PICTURES = 30;
// Where the camera app writes the picture's number and the moment its write
// began: a comment segment right after the JPEG's start marker.
constexpr size_t SEQ_AT = 7;
constexpr size_t STAMP_AT = 15;

int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

uint64_t read_u64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Phone messages of type 1: a JPEG of 180–220 KB (no two alike), laid out as
// the camera app's: start marker, a comment segment holding the number and
// the stamp, entropy-coded bytes, end marker.
std::vector<std::string> pictures() {
  std::mt19937 rng(20);
  std::uniform_int_distribution<size_t> size(180'000, 220'000);
  std::vector<std::string> out;
  for (int i = 0; i < DISTINCT_PICTURES; ++i) {
    std::string m(1 + size(rng), '\0');
    const unsigned char head[] = {0x01, 0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x12};
    std::memcpy(m.data(), head, sizeof head);
    for (size_t k = STAMP_AT + 8; k + 2 < m.size(); ++k) m[k] = static_cast<char>(rng());
    m[m.size() - 2] = static_cast<char>(0xFF);
    m[m.size() - 1] = static_cast<char>(0xD9);
    out.push_back(std::move(m));
  }
  return out;
}

// What the camera app did in one turn: when each picture's write began, and
// the processor time of its thread.
struct Sent {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int64_t> began_ns;
  double cpu_s = 0;
  bool done = false;
  // Set by the receiving side once it has the last picture: the camera app
  // closes only then (or after 2 s), since the session's end removes the
  // capture and a reader that fell behind would miss the last one.
  bool all_seen = false;
};

phone::testing::FakePhone::Script camera_app(std::vector<std::string>& frames, int count, Sent& sent) {
  return [&frames, count, &sent](phone::testing::FakePhone& p) {
    const double cpu0 = bench::thread_cpu_s();
    (void)p.read();  // the first message
    p.no_delay();
    p.text(R"({"auth":true,"deviceName":"Bench"})");
    auto next = Clock::now();
    for (int k = 0; k < count; ++k) {
      std::this_thread::sleep_until(next);
      next += std::chrono::microseconds(1'000'000 / FPS);
      std::string& f = frames[static_cast<size_t>(k) % frames.size()];
      const uint64_t seq = static_cast<uint64_t>(k);
      const int64_t began = now_ns();
      std::memcpy(f.data() + SEQ_AT, &seq, sizeof seq);
      std::memcpy(f.data() + STAMP_AT, &began, sizeof began);
      {
        std::lock_guard l(sent.m);
        sent.began_ns.push_back(began);
      }
      sent.cv.notify_all();
      p.binary(f);
    }
    {
      std::unique_lock l(sent.m);
      sent.cv.wait_for(l, std::chrono::seconds(2), [&] { return sent.all_seen; });
    }
    p.close();
    std::lock_guard l(sent.m);
    sent.cpu_s = bench::thread_cpu_s() - cpu0;
    sent.done = true;
    sent.cv.notify_all();
  };
}

void saw_everything(Sent& sent) {
  {
    std::lock_guard l(sent.m);
    sent.all_seen = true;
  }
  sent.cv.notify_all();
}

struct Turn {
  double receiver_cpu_s = 0;
  double p50_us = 0;
  double p99_us = 0;
  size_t timed = 0;
  bool whole = false;
};

// Ours: phone_connect to the camera app; this thread then reads the capture
// as the page does, and for each picture waits until the slot holds it.
Turn through_the_session(std::vector<std::string>& frames, int count) {
  Sent sent;
  phone::testing::FakePhone app(camera_app(frames, count, sent));
  base::Runtime& rt = phone::phone_runtime();
  const double cpu0 = bench::process_cpu_s();
  const double mine0 = bench::thread_cpu_s();
  auto h = rt.spawn(phone::phone_connect("bench", app.url(), "t", false));
  const std::string capture_id = h.join().value_or("");
  std::vector<double> latency_us;
  std::string have;
  uint64_t stored = 0;  // put_frame calls, from the frame tag
  size_t missed = 0;
  bool equal = true;
  // For each picture: wait until the camera app begins writing it, then read
  // the capture until the slot holds it (or a later one, when this thread
  // fell behind: those pictures count as stored, not as timed).
  // A broken path stops waiting after a few pictures that never come.
  for (int k = 0; k < count && capture_id == "phone-bench" && missed < 3;) {
    int64_t began;
    {
      std::unique_lock l(sent.m);
      sent.cv.wait(l, [&] { return sent.began_ns.size() > static_cast<size_t>(k); });
      began = sent.began_ns[static_cast<size_t>(k)];
    }
    const auto give_up = Clock::now() + std::chrono::seconds(2);
    for (;;) {
      auto r = capture::read_capture_frame(capture_id, have);
      if (r.kind == capture::FrameRead::Kind::Frame) {
        have = r.tag;
        stored = std::stoull(have.substr(have.find('.') + 1));
        const capture::Bytes& b = *r.frame;
        const uint64_t seq = b.size() > STAMP_AT + 8 ? read_u64(b.data() + SEQ_AT - 1) : 0;
        const std::string& f = frames[seq % frames.size()];
        equal = equal && b.size() + 1 == f.size() && std::memcmp(b.data(), f.data() + 1, b.size()) == 0;
        if (seq == static_cast<uint64_t>(k)) latency_us.push_back(static_cast<double>(now_ns() - began) / 1e3);
        if (seq >= static_cast<uint64_t>(k)) {
          k = static_cast<int>(seq) + 1;
          if (k == count) saw_everything(sent);
          break;
        }
      }
      // Read often, yet not so often that the slot's lock is always taken.
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      if (Clock::now() > give_up) {
        ++missed;
        ++k;
        break;
      }
    }
  }
  {
    std::unique_lock l(sent.m);
    sent.cv.wait(l, [&] { return sent.done; });
  }
  while (phone::phone_task_alive("bench")) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  Turn t;
  t.receiver_cpu_s = bench::process_cpu_s() - cpu0 - (bench::thread_cpu_s() - mine0) - sent.cpu_s;
  t.p50_us = bench::quantile(latency_us, 0.5);
  t.p99_us = bench::quantile(latency_us, 0.99);
  // Every picture stored, each one read whole, and at least half timed.
  t.whole = capture_id == "phone-bench" && missed == 0 && equal && stored == static_cast<uint64_t>(count) &&
            latency_us.size() * 2 >= static_cast<size_t>(count);
  t.timed = latency_us.size();
  return t;
}

// The peer: a bare Beast read loop on its own thread, sending the same first
// message and reading every message to the close.
Turn bare_read_loop(std::vector<std::string>& frames, int count) {
  namespace beast = boost::beast;
  namespace websocket = beast::websocket;
  using tcp = boost::asio::ip::tcp;
  Sent sent;
  phone::testing::FakePhone app(camera_app(frames, count, sent));
  const double cpu0 = bench::process_cpu_s();
  const double mine0 = bench::thread_cpu_s();
  std::vector<double> latency_us;
  size_t messages = 0, bytes = 0, expected_bytes = 0;
  for (int k = 0; k < count; ++k) expected_bytes += frames[static_cast<size_t>(k) % frames.size()].size();
  std::thread reader([&] {
    boost::asio::io_context ioc;
    websocket::stream<tcp::socket> ws(ioc);
    beast::error_code ec;
    ws.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), app.port()), ec);
    if (ec) return;
    ws.read_message_max(phone::PHONE_MESSAGE_LIMIT_BYTES);
    ws.handshake("127.0.0.1:" + std::to_string(app.port()), "/", ec);
    if (ec) return;
    ws.text(true);
    ws.write(boost::asio::buffer(phone::phone_auth_message("t", "", "Studio", false, false)), ec);
    beast::flat_buffer buffer;
    ws.read(buffer, ec);  // the answer
    buffer.consume(buffer.size());
    for (;;) {
      ws.read(buffer, ec);
      if (ec) break;
      const auto* p = static_cast<const uint8_t*>(buffer.data().data());
      if (buffer.size() > STAMP_AT + 8 && p[0] == 1)
        latency_us.push_back(static_cast<double>(now_ns() - static_cast<int64_t>(read_u64(p + STAMP_AT))) / 1e3);
      ++messages;
      bytes += buffer.size();
      buffer.consume(buffer.size());
      if (messages == static_cast<size_t>(count)) saw_everything(sent);
    }
  });
  reader.join();
  {
    std::unique_lock l(sent.m);
    sent.cv.wait(l, [&] { return sent.done; });
  }
  Turn t;
  t.receiver_cpu_s = bench::process_cpu_s() - cpu0 - (bench::thread_cpu_s() - mine0) - sent.cpu_s;
  t.p50_us = bench::quantile(latency_us, 0.5);
  t.p99_us = bench::quantile(latency_us, 0.99);
  t.whole = messages == static_cast<size_t>(count) && bytes == expected_bytes &&
            latency_us.size() == static_cast<size_t>(count);
  return t;
}

void BM_JpegStream30FpsAgainstBareBeastLoop(benchmark::State& state) {
  // Loopback phones make the session look for adb: none here.
  const auto no_programs = std::filesystem::temp_directory_path() / ("vantora-bench-phone-" + std::to_string(::getpid()));
  std::filesystem::create_directories(no_programs);
  ::setenv("PATH", no_programs.c_str(), 1);
  for (const char* v : {"ANDROID_HOME", "ANDROID_SDK_ROOT"}) ::unsetenv(v);
  platform::install_process_keychain(std::make_shared<platform::FakeKeychain>());
  base::Runtime rt(base::RuntimeOptions{"bench-phone", 2, 16, nullptr});
  phone::SessionEnvironment env;
  env.runtime = &rt;
  env.desktop_name = [] { return std::string("Studio"); };
  phone::phone_session_configure(env);

  auto frames = pictures();
  const int count = stream_seconds * FPS;
  bench::Checks checks;
  std::vector<Turn> ours, bare;
  std::vector<bench::PairTimes> pairs;
  for (auto _ : state) {
    pairs = bench::interleaved_pairs(
        PAIRS,
        [&] {
          ours.push_back(through_the_session(frames, count));
          checks.expect(ours.back().whole);
          return ours.back().receiver_cpu_s;
        },
        [&] {
          bare.push_back(bare_read_loop(frames, count));
          checks.expect(bare.back().whole);
          return bare.back().receiver_cpu_s;
        });
  }
  phone::phone_session_configure({});
  platform::install_process_keychain(nullptr);
  std::filesystem::remove_all(no_programs);
  if (!checks.report(state)) return;

  std::vector<double> p99_ratio, ours_cpu_pct, bare_cpu_pct, ours_p99, bare_p99, ours_p50, bare_p50;
  for (size_t i = 0; i < ours.size() && i < bare.size(); ++i) {
    p99_ratio.push_back(ours[i].p99_us / bare[i].p99_us);
    ours_cpu_pct.push_back(100 * ours[i].receiver_cpu_s / stream_seconds);
    bare_cpu_pct.push_back(100 * bare[i].receiver_cpu_s / stream_seconds);
    ours_p99.push_back(ours[i].p99_us);
    bare_p99.push_back(bare[i].p99_us);
    ours_p50.push_back(ours[i].p50_us);
    bare_p50.push_back(bare[i].p50_us);
  }
  bench::set_spread(state, "cpu_ours_over_bare", bench::time_ratios(pairs));
  bench::set_spread(state, "p99_ours_over_bare", bench::spread_of(p99_ratio));
  state.counters["ours_cpu_pct_of_a_core"] = bench::spread_of(ours_cpu_pct).median;
  state.counters["bare_cpu_pct_of_a_core"] = bench::spread_of(bare_cpu_pct).median;
  state.counters["ours_p99_us"] = bench::spread_of(ours_p99).median;
  state.counters["bare_p99_us"] = bench::spread_of(bare_p99).median;
  state.counters["ours_p50_us"] = bench::spread_of(ours_p50).median;
  state.counters["bare_p50_us"] = bench::spread_of(bare_p50).median;
  state.counters["frames_per_turn"] = count;
  state.SetLabel(std::to_string(stream_seconds) + " s turns at " + std::to_string(FPS) + " fps");
}
BENCHMARK(BM_JpegStream30FpsAgainstBareBeastLoop)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  return vantora::bench::bench_main_with_flags(argc, argv, [](std::string_view a) {
    if (!a.starts_with("--stream_seconds=")) return false;
    stream_seconds = std::max(1, std::atoi(a.data() + a.find('=') + 1));
    return true;
  });
}
