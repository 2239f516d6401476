// Folder image listing, side by side with a peer on the same folder:
//  - BM_FolderImages5000: list_folder_images over a folder of 5,000 files
//    (images of six kinds in mixed case, text files, numbered names) with
//    an asset step into a scope like the web views' one, against the
//    process `ls -1v` listing the same folder (started, read to its end and
//    reaped each turn, as a picker that shelled out would); both sides must
//    see the folder's images.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/broadcast/support/desktop.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace vb = vantora::bench;

struct Folder {
  fs::path path;
  Folder() {
    path = fs::path(VANTORA_BINARY_DIR) / "bench-scratch" / ("folder-images-" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
};

// `ls -1v folder`: its output lines, or nothing when it could not run.
std::optional<std::vector<std::string>> ls_v(const fs::path& folder) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string dir = folder.string();
  char arg0[] = "ls", arg1[] = "-1v";
  char* argv[] = {arg0, arg1, dir.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "ls", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::vector<std::string> lines;
  for (size_t at = 0; at < out.size();) {
    size_t nl = out.find('\n', at);
    if (nl == std::string::npos) nl = out.size();
    lines.push_back(out.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

void BM_FolderImages5000(benchmark::State& state) {
  Folder folder;
  const char* const EXT[] = {"png", "JPG", "jpeg", "gif", "bmp", "WebP", "txt", "pptx", "mp4"};
  const char* const WORDS[] = {"slide", "Easter", "welcome", "Choir", "announcement", "photo"};
  std::mt19937 rng(11);
  size_t images = 0;
  for (size_t i = 0; i < 5000; ++i) {
    const size_t e = rng() % std::size(EXT);
    images += e < 6;
    std::ofstream(folder.path / (std::string(WORDS[rng() % std::size(WORDS)]) + std::to_string(i) + "." + EXT[e]))
        << "x";
  }
  std::set<std::string> scope;  // as the web views' scope keeps its files
  std::vector<vb::PairTimes> pairs;
  vb::Checks checks;
  size_t turns = 0;
  for (auto _ : state) {
    std::vector<std::string> ours;
    std::optional<std::vector<std::string>> theirs;
    pairs.push_back(vb::timed_pair(
        turns++ % 2 == 0,
        [&] {
          return vb::seconds_of([&] {
            auto r = vantora::broadcast_support::list_folder_images(
                folder.path.string(), [&](const std::string& p) { scope.insert(p); });
            if (r) ours = std::move(*r);
          });
        },
        [&] { return vb::seconds_of([&] { theirs = ls_v(folder.path); }); }));
    checks.expect(ours.size() == images && theirs && theirs->size() == 5000 && scope.size() == images);
  }
  if (!checks.report(state)) return;
  vb::set_spread(state, "program_over_ls_v", vb::time_ratios(pairs));
}
BENCHMARK(BM_FolderImages5000)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

VANTORA_BENCH_MAIN()
