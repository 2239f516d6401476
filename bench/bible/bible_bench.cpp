// Bible library timings on the shipped bible.db:
//  - chapter_verses, p95 over many chapters;
//  - a three-word search_text, p95, against the sqlite3 command line running
//    the same FTS5 query on the same file (ratio, measured in this run);
//  - a live lookup on the main Bible slot while a two-second search holds the
//    search slot (p95), which must not wait for the search.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/bible/queries.h"
#include "app/bible/search.h"
#include "app/scripture/book_names.h"
#include "app/state/app_state.h"
#include "app/state/bible_slots.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using vantora::bible::BibleDb;

std::filesystem::path bible_path() { return std::filesystem::path(VANTORA_BINARY_DIR) / "data" / "bible.db"; }

BibleDb& shared_db() {
  static BibleDb db = std::move(*vantora::bible::open_bible_db(bible_path()));
  return db;
}

double p95_us(std::vector<double>& samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
}

template <class F>
double micros(F&& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

void BM_ChapterVerses(benchmark::State& state) {
  BibleDb& db = shared_db();
  std::vector<double> samples;
  size_t i = 0;
  for (auto _ : state) {
    auto book = vantora::scripture::BOOK_NAMES[i % 66];
    int64_t chapter = static_cast<int64_t>(i / 66 % 3) + 1;
    samples.push_back(micros([&] { benchmark::DoNotOptimize(vantora::bible::chapter_verses(db, book, chapter, "KJV")); }));
    ++i;
  }
  state.counters["p95_us"] = p95_us(samples);
}
BENCHMARK(BM_ChapterVerses)->Iterations(2000);

// The query answers at its proximity stage (no phrase, no substring match).
constexpr const char* THREE_WORDS = "loved world gave";
constexpr const char* CLI_QUERY =
    "SELECT v.chapter_number, v.verse_number, v.\"kjv_text\", b.long_name, bm25(verses_fts) AS rank"
    " FROM verses_fts f JOIN verses v ON v.id = f.rowid JOIN books b ON v.book_number = b.book_number"
    " WHERE verses_fts MATCH '\"kjv_text\" : NEAR(\"loved\" \"world\" \"gave\"*, 5)' AND v.\"kjv_text\" IS NOT NULL"
    " ORDER BY rank LIMIT 10;";

// Wall time of one sqlite3 run over a script of `repeats` copies of the query.
double cli_run_us(int repeats) {
  std::string script;
  for (int i = 0; i < repeats; ++i) script += CLI_QUERY;
  std::string db = bible_path().string();
  std::vector<char*> argv = {const_cast<char*>("sqlite3"), const_cast<char*>("-readonly"), db.data(), script.data(),
                             nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  double us = micros([&] {
    if (posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, nullptr, 0);
  });
  posix_spawn_file_actions_destroy(&actions);
  return us;
}

void BM_SearchTextThreeWords(benchmark::State& state) {
  BibleDb& db = shared_db();
  std::vector<double> samples;
  for (auto _ : state)
    samples.push_back(micros([&] { benchmark::DoNotOptimize(vantora::bible::search_text(db, THREE_WORDS, "KJV")); }));
  double ours = p95_us(samples);
  // The command line's cost per query: a run of 200 queries minus a run of
  // none (start-up and opening the file), best of three each.
  double with = 1e18, without = 1e18;
  for (int i = 0; i < 3; ++i) {
    with = std::min(with, cli_run_us(200));
    without = std::min(without, cli_run_us(0));
  }
  double cli = std::max(1.0, (with - without) / 200.0);
  state.counters["p95_us"] = ours;
  state.counters["sqlite3_cli_us"] = cli;
  state.counters["ratio_vs_cli"] = ours / cli;
}
BENCHMARK(BM_SearchTextThreeWords)->Iterations(300);

void BM_LiveLookupDuringLongSearch(benchmark::State& state) {
  vantora::state::AppState app;
  **app.resource_dir.lock() = std::filesystem::path(VANTORA_BINARY_DIR);
  if (!vantora::state::bible_db_ready(app)) {
    state.SkipWithError("bible.db missing");
    return;
  }
  std::atomic<bool> searching{false};
  std::vector<double> samples;
  for (auto _ : state) {
    state.PauseTiming();
    searching = false;
    std::thread searcher([&] {
      (void)vantora::state::with_search_bible_db(app, [&](BibleDb& db) {
        searching = true;
        auto until = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < until) benchmark::DoNotOptimize(vantora::bible::search_text(db, "the of and", "KJV"));
      });
    });
    while (!searching) std::this_thread::yield();
    state.ResumeTiming();
    // What live resolution does on the main slot: the chapter bound, then the text.
    auto t_end = Clock::now() + std::chrono::milliseconds(1500);
    size_t n = 0;
    while (Clock::now() < t_end) {
      auto book = vantora::scripture::BOOK_NAMES[n % 66];
      samples.push_back(micros([&] {
        benchmark::DoNotOptimize(vantora::state::with_bible_db(app, [&](BibleDb& db) {
          auto last = vantora::bible::last_verse_number(db, book, 1);
          return vantora::bible::verse_text(db, book, 1, last.value_or(1), "KJV");
        }));
      }));
      ++n;
    }
    state.PauseTiming();
    searcher.join();
    state.ResumeTiming();
  }
  state.counters["p95_us"] = p95_us(samples);
  state.counters["lookups"] = static_cast<double>(samples.size());
}
BENCHMARK(BM_LiveLookupDuringLongSearch)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
