// Diagnostic log cost per line (plain and sealed), and file digest
// throughput against the system's sha256sum on the same 256 MiB file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/shell/digest.h"
#include "app/shell/log.h"
#include "app/shell/test_process.h"

namespace {
namespace fs = std::filesystem;

// 256u << 20 is 268,435,456 bytes, which still fits an unsigned int.
constexpr size_t kFileBytes = 256u << 20;

// Holds the path that main() passes to the benchmark, which takes no arguments of its own. It is
// empty until main() assigns it, so that has to happen before the benchmarks run.
fs::path& big_file() {
  static fs::path path;
  return path;
}

// The fixed seed gives the same bytes on every run. One random 1 MiB block is written 256 times,
// far cheaper than drawing 256 MiB of random numbers.
void make_big_file(const fs::path& path) {
  std::vector<char> block(1 << 20);
  std::mt19937_64 rng(42);
  for (auto& c : block) c = static_cast<char>(rng());
  std::ofstream out(path, std::ios::binary);
  for (size_t written = 0; written < kFileBytes; written += block.size()) {
    // The block index runs from 0 to 255, so it just fits one byte; a file over 256 MiB would
    // start repeating blocks.
    block[0] = static_cast<char>(written >> 20);  // no two blocks alike
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

const std::string kMessage = "transcript segment 42 final: and the Lord said unto Moses, go down (0.93)";

void BM_WriteDiagLogPlain(benchmark::State& state) {
  for (auto _ : state) vantora::write_diag_log("pipeline", kMessage, "info");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteDiagLogPlain);

void BM_WriteDiagLogSealed(benchmark::State& state) {
  for (auto _ : state) vantora::write_diag_log("scripture", kMessage, "info");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteDiagLogSealed);

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration hashes the file once with ours and once with sha256sum;
// the ratio above 1 means ours is faster.
void BM_FileSha256VersusSha256sum(benchmark::State& state) {
  const fs::path& path = big_file();
  (void)vantora::file_sha256_hex(path);  // both then read from the page cache
  double ours = 0;
  double peer = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto digest = vantora::file_sha256_hex(path);
    double t = seconds_since(start);
    ours += t;
    // With UseManualTime this is the only time the library reports, so the peer's time shows up in
    // the counters alone.
    state.SetIterationTime(t);
    start = std::chrono::steady_clock::now();
    // The peer's time includes starting the process and collecting its output.
    auto r = vantora::testing::run_process({"sha256sum", path.string()});
    peer += seconds_since(start);
    // sha256sum prints 64 hex digits and then the file name, so only the first 64 characters are
    // compared.
    if (!digest || r.out.substr(0, 64) != *digest) state.SkipWithError("digests differ");
  }
  // Three iterations give 256 × 3 = 768 MiB, divided below by each side's summed seconds.
  double mib = static_cast<double>(kFileBytes) / (1 << 20) * static_cast<double>(state.iterations());
  state.counters["ours_MiB_per_s"] = mib / ours;
  state.counters["sha256sum_MiB_per_s"] = mib / peer;
  state.counters["ratio"] = peer / ours;
  state.SetBytesProcessed(static_cast<int64_t>(kFileBytes) * state.iterations());
}
BENCHMARK(BM_FileSha256VersusSha256sum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = fs::temp_directory_path() / ("vantora-shell-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Has to come before RunSpecifiedBenchmarks(), which reads the path through big_file().
  big_file() = dir / "digest-input.bin";
  make_big_file(big_file());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(dir);
  return 0;
}
