// Phones on the cable. The relay: 256 MiB written through the loopback port
// of an iPhone tunnel (a scripted usbmux service whose tunnel end counts the
// bytes) against the same bytes written straight to a loopback sink, in 8
// interleaved pairs of 32 MiB. The adb runner: one run through it (clean
// environment, pipes, its own process group, the time limit armed) against a
// bare posix_spawn and waitpid, both of /bin/true, in 20 pairs of 50 runs.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "app/net/tcp.h"
#include "app/phone/adb.h"
#include "app/phone/usbmux.h"
#include "app/phone/usbmux_test_service.h"
#include "bench/common/paired.h"

// The two benchmarks each build a pair of timing lambdas, hand them to the shared pairing helper
// and report the time ratios it yields. On the relay side both lambdas send through the same
// client routine and differ only in the port, so the counting end and the wait for its answer cost
// both sides alike. A failed exchange reaches the shared checks, and a failed check ends the
// benchmark before any figure is set. The declaration here gives the bare spawn the parent's
// environment.
extern char** environ;

namespace {

using namespace vantora;
using phone::testing::FakeUsbmuxService;

constexpr size_t TURN_BYTES = 32u << 20;
constexpr int RELAY_PAIRS = 8;

// The phone's end: counts what arrives until the desktop closes, then says
// how many bytes it saw.
void count_to_end(net::TcpStream& s) {
  std::vector<char> buf(1 << 16);
  uint64_t n = 0;
  for (;;) {
    auto r = s.read_some(buf.data(), buf.size());
    if (r.status != net::ReadStatus::Data) break;
    n += r.bytes;
  }
  s.write_all(std::to_string(n));
}

uint64_t send_and_count(uint16_t port, const std::string& chunk) {
  auto s = net::tcp_connect("127.0.0.1", port);
  if (!s) return 0;
  // The chunk size must divide the turn exactly, or the total would overshoot and fail the
  // comparison: 32 MiB in 64 KiB chunks is 512 writes.
  for (size_t sent = 0; sent < TURN_BYTES; sent += chunk.size())
    if (!s->write_all(chunk)) return 0;
  // Only the writing half closes; the other half must stay open to receive the count. Waiting for
  // that count makes the timing cover delivery, not just buffering.
  s->shutdown_write();
  std::string answer = net::read_to_end(*s, std::chrono::seconds(30));
  return answer.empty() ? 0 : std::stoull(answer);
}

void BM_RelayAgainstDirectCopy(benchmark::State& state) {
  base::Runtime rt(base::RuntimeOptions{"bench-usb", 2, 4, nullptr});
  FakeUsbmuxService service;
  phone::UsbmuxEndpoints e;
  e.unix_paths = {};
  e.tcp_port = service.port();
  phone::usbmux_configure(e);
  auto sink = net::TcpListener::bind("127.0.0.1", 0);
  if (!sink) {
    state.SkipWithError("no loopback listener");
    return;
  }
  std::atomic<bool> done{false};
  std::thread direct([&] {
    while (!done) {
      auto a = sink->accept();
      if (!a || done) continue;
      count_to_end(a->stream);
    }
  });
  const std::string chunk(1 << 16, 'v');
  bench::Checks checks;
  auto through_relay = [&] {
    // Both replies are queued before the relay starts: first the device list, then the tunnel.
    service.then(service.answer(phone::testing::device_list_reply(phone::testing::device_entry("BENCH", 1))));
    service.then([&](net::TcpStream& s) {
      (void)phone::testing::read_packet(s);
      s.write_all(phone::testing::reply_packet(phone::testing::result_reply("<key>Number</key><integer>0</integer>")));
      // The request packet was read off this stream first, so its bytes are not counted as
      // payload.
      count_to_end(s);
    });
    auto h = rt.spawn(phone::start_usbmux_relay(rt, "BENCH"));
    auto relay = h.join();
    if (!relay || !*relay) {
      checks.expect(false);
      return 0.0;
    }
    const uint16_t port = (*relay)->port;
    // Starting the relay stays outside the clock, while connecting to its port is inside, as on
    // the direct side.
    return bench::seconds_of([&] { checks.expect(send_and_count(port, chunk) == TURN_BYTES); });
  };
  auto straight = [&] {
    return bench::seconds_of([&] { checks.expect(send_and_count(sink->port(), chunk) == TURN_BYTES); });
  };
  auto pairs = bench::pairs_each_iteration(state, RELAY_PAIRS, through_relay, straight);
  // The flag must be set before the extra connection, which wakes the blocked accept so that the
  // thread sees the flag and can be joined.
  done = true;
  (void)net::tcp_connect("127.0.0.1", sink->port());
  direct.join();
  phone::usbmux_configure({});
  if (!checks.report(state)) return;
  bench::set_spread(state, "time_ratio_to_direct", bench::time_ratios(pairs));
  double ours = 0;
  for (const auto& p : pairs) ours += p.program_s;
  state.counters["relay_MiB_per_s"] = RELAY_PAIRS * (TURN_BYTES >> 20) / ours;
}
BENCHMARK(BM_RelayAgainstDirectCopy)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr int RUN_PAIRS = 20;
constexpr int RUNS_PER_TURN = 50;

void BM_AdbRunAgainstSpawn(benchmark::State& state) {
  base::Runtime rt(base::RuntimeOptions{"bench-adb", 2, 4, nullptr});
  bench::Checks checks;
  auto ours = [&] {
    return bench::seconds_of([&] {
      for (int i = 0; i < RUNS_PER_TURN; ++i) {
        auto h = rt.spawn(phone::run_adb_at(rt, "/bin/true", {"devices"}));
        auto r = h.join();
        checks.expect(r && r->kind == phone::AdbOutput::Kind::Succeeded);
      }
    });
  };
  auto bare = [&] {
    return bench::seconds_of([&] {
      for (int i = 0; i < RUNS_PER_TURN; ++i) {
        char program[] = "/bin/true";
        char arg[] = "devices";
        char* argv[] = {program, arg, nullptr};
        pid_t pid = -1;
        int status = 0;
        // The chain waits only for a child that was started, and reaps it before the next run.
        checks.expect(::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) == 0 &&
                      ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
      }
    });
  };
  auto pairs = bench::pairs_each_iteration(state, RUN_PAIRS, ours, bare);
  if (!checks.report(state)) return;
  bench::set_spread(state, "time_ratio_to_posix_spawn", bench::time_ratios(pairs));
  double total = 0;
  for (const auto& p : pairs) total += p.program_s;
  // The divisor is 20 × 50 = 1,000 runs, so a total of 2 seconds reads as 2,000 µs.
  state.counters["ours_us_per_run"] = total / (RUN_PAIRS * RUNS_PER_TURN) * 1e6;
}
BENCHMARK(BM_AdbRunAgainstSpawn)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
