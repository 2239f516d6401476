// Container recording throughput:
//  - BM_Append16KiBBlocks: a 64 MiB recording sent as 16 KiB blocks through
//    the recording_append command (dispatcher, task route, registry lock,
//    1 MiB buffer), against plain 16 KiB write(2) calls on a file in the same
//    folder; each side's file must hold every byte.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/broadcast/container.h"
#include "app/commands/dispatcher.h"
#include "app/commands/registry.h"
#include "app/data_home/data_home.h"
#include "app/records/json.h"
#include "app/state/app_state.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"

namespace {

namespace fs = std::filesystem;
namespace vb = vantora::bench;
namespace vc = vantora::commands;

constexpr size_t BLOCK_BYTES = 16 * 1024;
constexpr size_t BLOCKS = 4096;  // 64 MiB

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark failed: %s\n", what);
    std::exit(1);
  }
}

vc::Answer invoke(vc::Dispatcher& d, vc::InvokeRequest request) {
  std::mutex m;
  std::condition_variable cv;
  std::optional<vc::Answer> got;
  vc::Invocation inv;
  inv.request = std::move(request);
  inv.responder = vc::Responder([&](vc::Answer a) {
    std::lock_guard<std::mutex> l(m);
    got = std::move(a);
    cv.notify_all();
  });
  must(d.invoke_handler(std::move(inv)), "command not found");
  std::unique_lock<std::mutex> l(m);
  cv.wait(l, [&] { return got.has_value(); });
  return *got;
}

vc::Answer invoke_json(vc::Dispatcher& d, const std::string& name, const vantora::records::Json& args) {
  vc::InvokeRequest r;
  r.command = name;
  r.body = args;
  return invoke(d, std::move(r));
}

void BM_Append16KiBBlocks(benchmark::State& state) {
  const fs::path root = fs::path(VANTORA_BINARY_DIR) / "bench-scratch" / ("broadcast-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "app data");
  vantora::data_home::set_plain_data_folder(root / "home");
  vantora::state::AppState app_state;
  **app_state.data_dir.lock() = root / "app data";
  vc::Registry registry;
  vc::register_recording_commands(registry);
  vc::WorkerPool pool(2, "bench");
  vc::Dispatcher dispatcher(vc::Services{nullptr, &app_state}, pool, std::move(registry));
  const fs::path folder = root / "recordings";
  must(invoke_json(dispatcher, "recordings_set_folder", {{"path", folder.string()}}).ok, "set folder");

  std::vector<uint8_t> block(BLOCK_BYTES);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 13);

  auto ours = [&] {
    auto started = invoke_json(dispatcher, "recording_start", {{"ext", "webm"}});
    must(started.ok, "recording_start");
    const auto answer = *vantora::records::parse_json(started.json);
    const std::string id = answer["id"];
    const fs::path path = answer["path"].get<std::string>();
    const double s = vb::seconds_of([&] {
      for (size_t i = 0; i < BLOCKS; ++i) {
        vc::InvokeRequest r;
        r.command = "recording_append";
        r.body = vc::RawBody(block);
        r.headers.add("x-recording-id", id);
        must(invoke(dispatcher, std::move(r)).ok, "recording_append");
      }
      must(invoke_json(dispatcher, "recording_finish", {{"id", id}}).ok, "recording_finish");
    });
    must(fs::file_size(path) == BLOCK_BYTES * BLOCKS, "recording holds every byte");
    fs::remove(path);
    return s;
  };
  auto peer = [&] {
    const fs::path path = folder / "peer.bin";
    const double s = vb::seconds_of([&] {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      must(fd >= 0, "peer open");
      for (size_t i = 0; i < BLOCKS; ++i)
        must(::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size()), "peer write");
      ::close(fd);
    });
    must(fs::file_size(path) == BLOCK_BYTES * BLOCKS, "peer file holds every byte");
    fs::remove(path);
    return s;
  };
  for (auto _ : state) {
    const auto pairs = vb::interleaved_pairs(10, ours, peer);
    // Throughput of ours over the peer's (above 1: ours is faster).
    vb::set_spread(state, "throughput_ours_over_write", vb::speed_ratios(pairs));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 10 * BLOCK_BYTES * BLOCKS));
  fs::remove_all(root);
}
BENCHMARK(BM_Append16KiBBlocks)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

VANTORA_BENCH_MAIN()
