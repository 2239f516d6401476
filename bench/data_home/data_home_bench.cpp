// The securing pass's first phase against the history's own work:
//  - BM_HistoryQueriesDuringFirstPhase: a varied batch of history queries
//    (list, search, load) on a 200 MB plain transcriptions.db while the
//    first phase makes its locked copy of that file on another thread,
//    against the same batches with no pass running. Pairs alternate who
//    goes first; the figure is the median of (mean batch during the copy ÷
//    mean idle batch) per pair.
//    Every turn checks the answers against the idle ones, and every copy
//    must be complete (its row counts are checked by the copy itself).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/data_home/data_home.h"
#include "app/data_home/locked_copy.h"
#include "app/history/access.h"
#include "app/history/db.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"

namespace {

namespace fs = std::filesystem;
namespace vb = vantora::bench;
namespace vh = vantora::history;
namespace dh = vantora::data_home;

constexpr uint64_t TARGET_BYTES = 200ull * 1024 * 1024;

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_data_home: %s\n", what);
    std::exit(1);
  }
}

const std::vector<std::string>& words() {
  static const std::vector<std::string> w = {
      "grace", "faith", "hope", "love", "shepherd", "sheep", "bread", "wine", "cross", "kingdom", "heaven", "light",
      "darkness", "mercy", "peace", "covenant", "promise", "salvation", "spirit", "prayer", "the", "and", "of",
      "to", "in", "that", "we", "lord", "jesus", "god", "church", "word", "truth", "life", "joy", "river", "storm",
      "harvest", "seed", "vineyard", "lamp", "oil", "wedding", "feast", "prodigal", "son", "father", "neighbor"};
  return w;
}

// Sessions of a few hundred segments each with their word timings, written
// until the file holds 200 MB; the full-text index is built at the end.
void fill(const fs::path& folder) {
  auto conn = vh::open_history_db({folder, false, std::nullopt}, vh::HISTORY_DB_FILE);
  must(conn.has_value(), "open");
  auto h = vh::ensure_history_schema(std::move(*conn));
  must(h.has_value(), "schema");
  auto& c = h->conn;
  std::mt19937 rng(11);
  std::uniform_int_distribution<size_t> pick(0, words().size() - 1), len(10, 30);
  for (int s = 0;; ++s) {
    must(c.execute_batch("BEGIN").has_value(), "begin");
    const std::string id = "session-" + std::to_string(s);
    must(c.execute("INSERT INTO sessions (id, title, started_at) VALUES (?1, ?2, ?3)",
                   {id, "Sunday sermon " + std::to_string(s), "2025-03-" + std::to_string(10 + s % 18) + "T10:00:00Z"})
             .has_value(),
         "session");
    for (int k = 0; k < 400; ++k) {
      std::string text;
      std::vector<std::string> ws;
      for (size_t i = 0, n = len(rng); i < n; ++i) {
        ws.push_back(words()[pick(rng)]);
        text += (i ? " " : "") + ws.back();
      }
      must(c.execute("INSERT INTO segments (session_id, text, timestamp, is_final) VALUES (?1, ?2, ?3, 1)",
                     {id, text, k * 3.0})
               .has_value(),
           "segment");
      const int64_t seg = c.last_insert_rowid();
      for (size_t i = 0; i < ws.size(); ++i)
        must(c.execute("INSERT INTO segment_words (segment_id, idx, text, start_ms, end_ms) VALUES (?1, ?2, ?3, ?4, ?5)",
                       {seg, static_cast<int64_t>(i), ws[i], i * 300.0, i * 300.0 + 250})
                 .has_value(),
             "word");
    }
    must(c.execute_batch("COMMIT").has_value(), "commit");
    if (s % 20 == 19 && fs::file_size(folder / vh::HISTORY_DB_FILE) >= TARGET_BYTES) break;
  }
  must(c.execute_batch("INSERT INTO segments_fts(segments_fts) VALUES ('rebuild'); PRAGMA wal_checkpoint(TRUNCATE);")
           .has_value(),
       "index");
}

// One batch of history work as the History page asks for it; answers a
// digest of what came back so both sides can be compared.
std::string query_batch(size_t turn) {
  static const std::vector<std::string> searches = {"grace", "shepherd sheep", "prodigal son", "wedding feast",
                                                    "harv", "covenant promise", "lamp oil", "storm"};
  std::string digest;
  auto listed = vh::history_list_sessions(50, static_cast<int64_t>(turn % 7) * 10);
  must(listed.has_value(), "list");
  digest += std::to_string(listed->size()) + ",";
  for (size_t i = 0; i < 3; ++i) {
    auto hits = vh::history_search_segments(searches[(turn + i) % searches.size()], 20);
    must(hits.has_value(), "search");
    digest += std::to_string(hits->size()) + ",";
  }
  auto loaded = vh::history_load_session("session-" + std::to_string(turn % 40));
  must(loaded.has_value() && loaded->has_value(), "load");
  digest += std::to_string((*loaded)->segments.size());
  return digest;
}

void BM_HistoryQueriesDuringFirstPhase(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / ("vantora-bench-data-home-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "account");
  fill(folder);
  const uint64_t bytes = fs::file_size(folder / vh::HISTORY_DB_FILE);
  dh::set_plain_data_folder(folder);
  dh::DataKey key{};
  key.fill(0x5a);
  const fs::path target = folder / "account" / "transcriptions.db.locking";

  std::vector<vb::PairTimes> pairs;
  std::vector<double> during_batch_s, idle_batch_s, copy_s;
  size_t turns = 0, copies = 0;
  for (auto _ : state) {
    const std::string want = query_batch(turns);  // warms the connection and fixes the answer
    // A turn's time is the mean batch: during the copy, batches for as long
    // as it runs; idle, as many batches as the last copy overlapped.
    size_t overlapped = 4;
    auto during = [&] {
      fs::remove(target);
      std::atomic<bool> copying{true};
      bool copied = false;
      std::thread pass([&] {
        copy_s.push_back(vb::seconds_of([&] {
          copied = dh::export_locked_copy(folder / vh::HISTORY_DB_FILE, target, key).has_value();
        }));
        copying.store(false);
      });
      double total = 0;
      size_t n = 0;
      while (copying.load()) {
        const double s = vb::seconds_of([&] { must(query_batch(turns) == want, "same answers during the copy"); });
        if (!copying.load()) break;  // finished after the copy: not a batch during it
        during_batch_s.push_back(s);
        total += s;
        ++n;
      }
      pass.join();
      must(copied, "the locked copy");
      ++copies;
      if (n == 0) return 0.0;
      overlapped = n;
      return total / static_cast<double>(n);
    };
    auto idle = [&] {
      double total = 0;
      for (size_t i = 0; i < overlapped; ++i) {
        const double s = vb::seconds_of([&] { must(query_batch(turns) == want, "same answers"); });
        idle_batch_s.push_back(s);
        total += s;
      }
      return total / static_cast<double>(overlapped);
    };
    pairs.push_back(vb::timed_pair(turns % 2 == 0, during, idle));
    ++turns;
  }
  fs::remove_all(folder);
  bool overlapped_all = copies == turns;
  for (const auto& p : pairs) overlapped_all = overlapped_all && p.program_s > 0;
  if (!overlapped_all) state.SkipWithError("a copy did not overlap the queries");
  const vb::Spread ratio = vb::time_ratios(pairs);
  vb::set_spread(state, "during_copy_over_idle", ratio);
  state.counters["db_mb"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["batch_ms_p50_during"] = vb::quantile(during_batch_s, 0.5) * 1000.0;
  state.counters["batch_ms_p50_idle"] = vb::quantile(idle_batch_s, 0.5) * 1000.0;
  state.counters["batch_ms_p99_during"] = vb::quantile(during_batch_s, 0.99) * 1000.0;
  state.counters["batch_ms_p99_idle"] = vb::quantile(idle_batch_s, 0.99) * 1000.0;
  state.counters["batches_during"] = static_cast<double>(during_batch_s.size());
  // Blocked would mean a batch waiting for the copy to end (seconds, the
  // copy's own time): the slowest batches during the copy are held against
  // the slowest idle ones.
  state.counters["copy_s_median"] = vb::quantile(copy_s, 0.5);
  vb::set_target(state, "no history batch waits for the copy (p99 batch during it <= 2x p99 idle)",
                 vb::quantile(during_batch_s, 0.99) <= 2.0 * vb::quantile(idle_batch_s, 0.99));
}
BENCHMARK(BM_HistoryQueriesDuringFirstPhase)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

VANTORA_BENCH_MAIN()
