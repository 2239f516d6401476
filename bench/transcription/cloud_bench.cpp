// The cloud session against a provider on loopback (TLS, the test CA):
//  - BM_CpuPerMinuteOfStreamedAudio: processor time the session spends per
//    minute of audio it streams (resampling, framing, levels, KeepAlive,
//    reading), beside a bare WebSocket loop sending the same minute as
//    100 ms frames through the same client. Speech-like and noise inputs
//    at 48 kHz (resampled) and 16 kHz (passed through).
//  - BM_ReconnectBeyondTheBackOff: from the provider dropping a connection
//    to the next handshake arriving, with the back-off itself taken out
//    (waits that return at once), beside a bare connect of the same client.
//    Drops by a closed socket and by a close frame.
// Every turn checks the provider got the whole minute, or the new handshake.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "app/net/websocket.h"
#include "app/net/ws_fake_server.h"
#include "app/state/app_state.h"
#include "app/transcription/cloud_session.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"

namespace {

using namespace vantora;
using namespace vantora::transcription;
using net::testing::FakePeer;
using net::testing::FakeWsServer;
using net::testing::TestCa;

const TestCa& ca() {
  static const TestCa c = TestCa::make();
  return c;
}


// One minute of 10 ms capture blocks: a voice-like signal (a pitched tone
// with a syllable envelope) or noise.
std::vector<AudioChunk> minute(uint32_t rate, bool speech) {
  std::vector<AudioChunk> out;
  std::mt19937 rng(rate + speech);
  std::normal_distribution<double> noise(0, 3000);
  const size_t block = rate / 100;
  for (size_t b = 0; b < 6000; ++b) {
    AudioChunk c(block);
    for (size_t i = 0; i < block; ++i) {
      const double t = static_cast<double>(b * block + i) / rate;
      const double v = speech ? 9000 * std::sin(2 * M_PI * 180 * t) * std::max(0.0, std::sin(2 * M_PI * 4 * t))
                              : noise(rng);
      c[i] = static_cast<int16_t>(std::clamp(v, -32767.0, 32767.0));
    }
    out.push_back(std::move(c));
  }
  return out;
}

// The provider: takes binary frames and counts their bytes; closes at the
// closing message. The CPU its thread used is kept, so each side can take
// it out of the process figure.
struct Counter {
  std::mutex m;
  std::condition_variable cv;
  size_t bytes = 0;
  double server_cpu_s = 0;
  bool done = false;
};

FakeWsServer::Script counting(Counter& c) {
  return [&c](FakePeer& p, int) {
    const double cpu0 = vantora::bench::thread_cpu_s();
    size_t bytes = 0;
    if (p.read_request() && p.accept()) {
      while (auto f = p.read()) {
        if (!f->text) bytes += f->data.size();
        else if (f->data == R"({"type":"CloseStream"})") break;
      }
      p.close(1000, "");
    }
    std::lock_guard l(c.m);
    c.bytes += bytes;
    c.server_cpu_s += vantora::bench::thread_cpu_s() - cpu0;
    c.done = true;
    c.cv.notify_all();
  };
}

void wait_done(Counter& c) {
  std::unique_lock l(c.m);
  c.cv.wait_for(l, std::chrono::seconds(30), [&] { return c.done; });
}

class NoCloud final : public CloudAccess {
 public:
  bool probe_backend(uint32_t) override { return true; }
  std::expected<SttCredential, CredentialFailure> fetch_stt_credential(bool, bool) override {
    return SttCredential{SttCredential::Provider::Deepgram, "renewed", false};
  }
};

class InstantWaits final : public Waits {
 public:
  void wait_ms(int64_t, StopSignal*) override {}
};

void install(state::AppState& state, const FakeWsServer& server, std::shared_ptr<net::WsClient> client) {
  TranscriptionPorts p;
  p.cloud = std::make_shared<NoCloud>();
  p.waits = std::make_shared<InstantWaits>();
  p.ws_client = std::move(client);
  p.provider_hosts = ProviderHosts{server.host(), server.host()};
  set_transcription_ports(state, std::move(p));
}

CloudSessionInputs session_inputs(state::AppState& state, const std::vector<AudioChunk>& audio, uint32_t rate,
                                  std::shared_ptr<std::atomic<bool>> running) {
  AudioPipe pipe = make_audio_pipe();
  for (const auto& b : audio) pipe.sender->send(b);
  pipe.sender.reset();  // the capture ends with the minute
  CloudSessionInputs in;
  in.state = &state;
  in.credential = SttCredential{SttCredential::Provider::Deepgram, "token", false};
  in.audio = std::move(pipe.receiver);
  in.paused = std::make_shared<std::atomic<bool>>(false);
  in.running = std::move(running);
  in.input_rate = rate;
  in.fresh_credential = true;
  return in;
}

void BM_CpuPerMinuteOfStreamedAudio(benchmark::State& st) {
  const uint32_t rate = static_cast<uint32_t>(st.range(0));
  const bool speech = st.range(1) != 0;
  const auto audio = minute(rate, speech);
  auto client = net::beast_ws_client(net::WsTlsOptions{ca().ca_pem});
  const size_t expected_bytes = 60 * 16000 * 2;
  std::vector<double> program_cpu;
  for (auto _ : st) {
    auto pairs = vantora::bench::interleaved_pairs(
        6,
        [&] {
          Counter c;
          FakeWsServer server(ca(), counting(c));
          state::AppState state;
          install(state, server, client);
          auto in = session_inputs(state, audio, rate, std::make_shared<std::atomic<bool>>(true));
          const double cpu0 = vantora::bench::process_cpu_s();
          run_cloud_session(std::move(in));
          wait_done(c);
          const double cpu = vantora::bench::process_cpu_s() - cpu0 - c.server_cpu_s;
          // The resampler runs one sample behind; a frame is about 100 ms.
          if (c.bytes + 3200 * 2 < expected_bytes || c.bytes > expected_bytes + 64)
            st.SkipWithError("the provider did not get the whole minute");
          server.stop();
          program_cpu.push_back(cpu);
          return cpu;
        },
        [&] {
          // The same minute at 16 kHz, as 100 ms frames, through the same client.
          Counter c;
          FakeWsServer server(ca(), counting(c));
          std::vector<std::string> frames;
          std::string frame;
          const size_t step = rate / 16000;
          for (const auto& b : audio)
            for (size_t i = 0; i < b.size(); i += step) {
              const auto u = static_cast<uint16_t>(b[i]);
              frame.push_back(static_cast<char>(u & 0xff));
              frame.push_back(static_cast<char>(u >> 8));
              if (frame.size() >= 3200) frames.push_back(std::exchange(frame, {}));
            }
          const double cpu0 = vantora::bench::process_cpu_s();
          auto conn = client->connect({"wss://" + server.host() + "/v1/listen", {}, std::nullopt});
          if (!conn) {
            st.SkipWithError("the bare client could not connect");
            return 1.0;
          }
          for (const auto& f : frames) (*conn)->send(net::WsFrame::Kind::Binary, f, SEND_LIMIT_MS);
          (*conn)->send(net::WsFrame::Kind::Text, R"({"type":"CloseStream"})", SEND_LIMIT_MS);
          wait_done(c);
          (*conn)->close();
          const double cpu = vantora::bench::process_cpu_s() - cpu0 - c.server_cpu_s;
          server.stop();
          return cpu;
        });
    vantora::bench::set_spread(st, "cpu_vs_bare_socket", vantora::bench::time_ratios(pairs));
  }
  const auto s = vantora::bench::spread_of(program_cpu);
  st.counters["cpu_ms_per_min"] = s.median * 1000;
  st.counters["cpu_ms_per_min_low"] = s.low * 1000;
  st.counters["cpu_ms_per_min_high"] = s.high * 1000;
  st.counters["cpu_ms_per_min_pairs"] = static_cast<double>(s.n);
  st.SetLabel(fmt::format("{} Hz {}", rate, speech ? "speech" : "noise"));
}
BENCHMARK(BM_CpuPerMinuteOfStreamedAudio)->Args({48000, 1})->Args({48000, 0})->Args({16000, 1})->Args({16000, 0})
    ->Iterations(1)->Unit(benchmark::kMillisecond);

// The provider drops the first connection after one frame (socket closed or
// a close frame) and notes when; the second connection's handshake is the
// reconnect.
void BM_ReconnectBeyondTheBackOff(benchmark::State& st) {
  const bool close_frame = st.range(0) != 0;
  auto client = net::beast_ws_client(net::WsTlsOptions{ca().ca_pem});
  using Clock = std::chrono::steady_clock;
  for (auto _ : st) {
    auto pairs = vantora::bench::interleaved_pairs(
        10,
        [&] {
          std::mutex m;
          std::condition_variable cv;
          std::optional<Clock::time_point> dropped, reconnected;
          auto running = std::make_shared<std::atomic<bool>>(true);
          FakeWsServer server(ca(), [&](FakePeer& p, int index) {
            if (!p.read_request()) return;
            if (index == 0) {
              if (!p.accept() || !p.read()) return;
              {
                std::lock_guard l(m);
                dropped = Clock::now();
              }
              if (close_frame) p.close(1011, "going away");
              else p.drop();
              return;
            }
            {
              std::lock_guard l(m);
              reconnected = Clock::now();
              cv.notify_all();
            }
            running->store(false);
            p.refuse(503);
          });
          state::AppState state;
          install(state, server, client);
          std::vector<AudioChunk> some(50, AudioChunk(1600, 100));
          AudioPipe pipe = make_audio_pipe();
          for (const auto& b : some) pipe.sender->send(b);
          CloudSessionInputs in = session_inputs(state, {}, 16000, running);
          in.audio = std::move(pipe.receiver);
          std::thread t([&] { run_cloud_session(std::move(in)); });
          {
            std::unique_lock l(m);
            cv.wait_for(l, std::chrono::seconds(20), [&] { return reconnected.has_value(); });
          }
          running->store(false);
          pipe.sender.reset();
          t.join();
          server.stop();
          if (!dropped || !reconnected) {
            st.SkipWithError("no reconnect");
            return 1.0;
          }
          return std::chrono::duration<double>(*reconnected - *dropped).count();
        },
        [&] {
          std::mutex m;
          std::condition_variable cv;
          std::optional<Clock::time_point> arrived;
          FakeWsServer server(ca(), [&](FakePeer& p, int) {
            if (!p.read_request()) return;
            std::lock_guard l(m);
            arrived = Clock::now();
            cv.notify_all();
            p.refuse(503);
          });
          const auto t0 = Clock::now();
          (void)client->connect({"wss://" + server.host() + "/v1/listen", {}, std::nullopt});
          std::unique_lock l(m);
          cv.wait_for(l, std::chrono::seconds(20), [&] { return arrived.has_value(); });
          l.unlock();
          server.stop();
          if (!arrived) {
            st.SkipWithError("the bare connect did not arrive");
            return 1.0;
          }
          return std::chrono::duration<double>(*arrived - t0).count();
        });
    std::vector<double> program;
    for (const auto& p : pairs) program.push_back(p.program_s * 1000);
    const auto s = vantora::bench::spread_of(program);
    st.counters["reconnect_ms"] = s.median;
    st.counters["reconnect_ms_low"] = s.low;
    st.counters["reconnect_ms_high"] = s.high;
    st.counters["reconnect_ms_pairs"] = static_cast<double>(s.n);
    vantora::bench::set_spread(st, "vs_bare_connect", vantora::bench::time_ratios(pairs));
  }
  st.SetLabel(close_frame ? "dropped by a close frame" : "dropped by a closed socket");
}
BENCHMARK(BM_ReconnectBeyondTheBackOff)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

VANTORA_BENCH_MAIN()
