// The settings store on a 6 KB settings.json against doing the same with
// nlohmann alone: a load (read, parse) and an update (read, parse, change one
// key, write pretty through a temporary file, flush and rename, so both sides
// pay the same disk cost). Each benchmark runs ours and the peer alternately
// and reports the p50 and p99 of both, in microseconds, and the p99 ratio
// ("p99_vs_nlohmann", lower is better).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/settings/store.h"
#include "app/settings/update.h"
#include "platform/keychain_fake.h"

namespace vantora::settings::bench {
namespace {

namespace fs = std::filesystem;

// A well-used settings file of about 6 KB.
AppSettings busy_settings() {
  AppSettings s;
  for (int i = 0; i < 40; ++i) s.local_stt_asked.push_back("account-" + std::to_string(100000 + i));
  s.pinned_translations = {"KJV", "WEB", "ASV", "YLT", "DARBY", "BBE"};
  s.church_profile.church_name = "Grace Community Church of the Hills";
  s.church_profile.church_abbreviation = "GCCH";
  s.church_profile.pastor_name = "Samuel Okafor";
  s.church_profile.church_logo = "/home/media/Pictures/church/logo-2026-final.png";
  s.church_profile.website = "https://gracehills.example.org";
  s.church_profile.social_facebook = "https://facebook.example/gracehills";
  s.church_profile.tagline = "A place to belong, a people to become";
  // Filler that brings the file up to a realistic size: 1100 bytes of one letter, which JSON
  // writes without escapes.
  s.church_profile.devotional_template = std::string(1100, 't');
  DisplayBackground bg{"image", "#101010", "#000000", "#222222", 90, "/home/media/Pictures/backgrounds/song.jpg"};
  s.display_theme.song_background = bg;
  s.display_theme.note_background = bg;
  s.accepted_legal_version = "2026-03";
  s.accepted_legal_at = 1760000000000;
  return s;
}

// The process id in the name keeps two runs at the same time out of each other's files. A folder
// that already exists is accepted as it is.
fs::path bench_folder() {
  fs::path dir = fs::temp_directory_path() / ("vantora-settings-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  return dir;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void peer_write(const fs::path& path, const std::string& text) {
  // The temporary file sits beside its target, so the rename stays within one file system and can
  // replace the old file in one step.
  fs::path tmp = path;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  (void)!::write(fd, text.data(), text.size());
  ::fsync(fd);
  ::close(fd);
  fs::rename(tmp, path);
}

// Takes the samples by value because sorting reorders them. The rank is q times the count, rounded
// down and held to the last index: 300 samples at 0.99 give index 297, the third largest. No
// samples give 0.
double percentile_us(std::vector<double> ns, double q) {
  if (ns.empty()) return 0;
  std::sort(ns.begin(), ns.end());
  size_t i = std::min(ns.size() - 1, static_cast<size_t>(q * static_cast<double>(ns.size())));
  return ns[i] / 1000.0;
}

// Runs `ours` and `peer` alternately, once per benchmark iteration each.
void run_pair(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& peer) {
  std::vector<double> ours_ns, peer_ns;
  for (auto _ : state) {
    // The two sides alternate within one iteration so that a drift in machine load falls on both.
    // The middle clock reading ends the first and starts the second. The library's own time per
    // iteration covers both together, so only the counters tell them apart.
    auto t0 = std::chrono::steady_clock::now();
    ours();
    auto t1 = std::chrono::steady_clock::now();
    peer();
    auto t2 = std::chrono::steady_clock::now();
    ours_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    peer_ns.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
  }
  double ours99 = percentile_us(ours_ns, 0.99), peer99 = percentile_us(peer_ns, 0.99);
  state.counters["ours_p50_us"] = percentile_us(ours_ns, 0.50);
  state.counters["ours_p99_us"] = ours99;
  state.counters["nlohmann_p50_us"] = percentile_us(peer_ns, 0.50);
  state.counters["nlohmann_p99_us"] = peer99;
  state.counters["p99_vs_nlohmann"] = peer99 > 0 ? ours99 / peer99 : 0;
}

// Both files start with the same bytes, and the folder goes when the benchmark function returns.
// Members are initialised in declaration order, so the folder must stay ahead of the two paths
// built from it.
struct Files {
  fs::path dir = bench_folder();
  fs::path ours = settings_path_in(dir);
  fs::path peer = dir / "peer.json";
  StoreDeps deps;
  Files() {
    deps.keychain = std::make_shared<platform::FakeKeychain>();
    std::string text = records::write_json_pretty(records::to_value(busy_settings()));
    // Each stream is a temporary that closes at the end of its statement, so the text is written
    // out before anything reads the file.
    std::ofstream(ours, std::ios::binary) << text;
    std::ofstream(peer, std::ios::binary) << text;
  }
  ~Files() { fs::remove_all(dir); }
};

void BM_LoadSettings(benchmark::State& state) {
  Files f;
  state.SetLabel(std::to_string(fs::file_size(f.ours)) + " bytes");
  run_pair(
      state, [&] { benchmark::DoNotOptimize(load_settings(f.ours, f.deps)); },
      [&] { benchmark::DoNotOptimize(nlohmann::json::parse(slurp(f.peer))); });
}
BENCHMARK(BM_LoadSettings)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_UpdateSettings(benchmark::State& state) {
  Files f;
  // Shared by both lambdas: ours increments it and the peer only reads it, so the two write the
  // same value as long as ours runs first. The value cycles 1, 2, ... 99, 0, so consecutive
  // updates always differ.
  int64_t n = 0;
  run_pair(
      state,
      [&] { benchmark::DoNotOptimize(update_settings(f.ours, Json{{"mic_volume", ++n % 100}}, f.deps)); },
      [&] {
        auto j = nlohmann::json::parse(slurp(f.peer));
        j["mic_volume"] = n % 100;
        peer_write(f.peer, j.dump(2));
      });
}
BENCHMARK(BM_UpdateSettings)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
}  // namespace vantora::settings::bench

BENCHMARK_MAIN();
