// Bible library timings on the shipped bible.db:
//  - chapter_verses, p95 over many chapters;
//  - search_text over the fixed list of 200 queries in bench/bible/queries.txt,
//    p95, side by side with the raw SQLite interface running the very
//    statements search_text ran for that query (captured through the engine's
//    statement trace, the bound values read back from the expanded text), on
//    its own connection to the same file, in the same process; both sides read
//    every row into records, and their rows must agree;
//  - a live lookup on the main Bible slot while a two-second search holds the
//    search slot (p95), which must not wait for the search.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "app/bible/queries.h"
#include "app/bible/search.h"
#include "app/scripture/book_names.h"
#include "app/state/app_state.h"
#include "app/state/bible_slots.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantora::bible::BibleDb;
using vantora::bible::BibleVerse;
namespace vb = vantora::bench;

std::filesystem::path bible_path() { return std::filesystem::path(VANTORA_BINARY_DIR) / "data" / "bible.db"; }

BibleDb& shared_db() {
  static BibleDb db = std::move(*vantora::bible::open_bible_db(bible_path()));
  return db;
}

template <class F>
double micros(F&& f) {
  return vb::seconds_of(std::forward<F>(f)) * 1e6;
}

void BM_ChapterVerses(benchmark::State& state) {
  BibleDb& db = shared_db();
  std::vector<double> samples;
  size_t i = 0, verses = 0;
  for (auto _ : state) {
    auto book = vantora::scripture::BOOK_NAMES[i % 66];
    int64_t chapter = static_cast<int64_t>(i / 66 % 3) + 1;
    samples.push_back(micros([&] {
      auto v = vantora::bible::chapter_verses(db, book, chapter, "KJV");
      if (v) verses += v->size();
    }));
    ++i;
  }
  if (verses == 0) state.SkipWithError("chapter_verses read no verse");
  state.counters["p95_us"] = vb::quantile(samples, 0.95);
  state.counters["verses_read"] = static_cast<double>(verses);
}
BENCHMARK(BM_ChapterVerses)->Iterations(2000);

// ---------------------------------------------------------------- search

std::vector<std::string> fixed_queries() {
  std::ifstream in(std::filesystem::path(VANTORA_SOURCE_DIR) / "bench" / "bible" / "queries.txt");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line.rfind("# ", 0) != 0) out.push_back(line);
  return out;
}

// One statement as the program ran it: its SQL and the values it was bound to
// (texts; nothing else is bound by the search).
struct RanStatement {
  std::string sql;
  std::vector<std::optional<std::string>> params;  // ?1, ?2, ...; nullopt binds NULL
};

// Reads the literal the engine wrote for one parameter at e[j...]: a quoted
// text, NULL or a number.
std::optional<std::optional<std::string>> read_literal(std::string_view e, size_t& j) {
  if (j < e.size() && e[j] == '\'') {
    std::string out;
    for (++j; j < e.size(); ++j) {
      if (e[j] == '\'') {
        if (j + 1 < e.size() && e[j + 1] == '\'') {
          out += '\'';
          ++j;
          continue;
        }
        ++j;
        return std::optional<std::string>(out);
      }
      out += e[j];
    }
    return std::nullopt;
  }
  if (e.substr(j, 4) == "NULL") {
    j += 4;
    return std::optional<std::optional<std::string>>(std::optional<std::string>{});
  }
  size_t start = j;
  while (j < e.size() && (std::isdigit(static_cast<unsigned char>(e[j])) || e[j] == '-' || e[j] == '.')) ++j;
  if (j == start) return std::nullopt;
  return std::optional<std::string>(std::string(e.substr(start, j - start)));
}

// The bound values of a statement, found by walking its SQL beside the text
// with the values put in.
std::optional<RanStatement> split_expanded(std::string_view sql, std::string_view expanded) {
  RanStatement out{std::string(sql), {}};
  size_t i = 0, j = 0;
  while (i < sql.size()) {
    if (sql[i] == '?') {
      size_t k = i + 1;
      size_t n = 0;
      while (k < sql.size() && std::isdigit(static_cast<unsigned char>(sql[k]))) n = n * 10 + static_cast<size_t>(sql[k++] - '0');
      if (n == 0) return std::nullopt;
      auto value = read_literal(expanded, j);
      if (!value) return std::nullopt;
      if (out.params.size() < n) out.params.resize(n);
      out.params[n - 1] = *value;
      i = k;
      continue;
    }
    if (j >= expanded.size() || sql[i] != expanded[j]) return std::nullopt;
    ++i;
    ++j;
  }
  return out;
}

struct Capture {
  sqlite3* db = nullptr;
  sqlite3_stmt* outer = nullptr;  // the program's statement seen last
  std::vector<RanStatement> ran;
  bool failed = false;
};

bool still_prepared(sqlite3* db, sqlite3_stmt* stmt) {
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s))
    if (s == stmt) return true;
  return false;
}

int trace_statement(unsigned, void* ctx, void* p, void*) {
  auto* capture = static_cast<Capture*>(ctx);
  auto* stmt = static_cast<sqlite3_stmt*>(p);
  // The full-text index runs statements of its own while the program's is
  // stepping; they are part of that statement's work, not ones to replay.
  if (capture->outer && capture->outer != stmt && still_prepared(capture->db, capture->outer) &&
      sqlite3_stmt_busy(capture->outer))
    return 0;
  capture->outer = stmt;
  char* expanded = sqlite3_expanded_sql(stmt);
  auto ran = expanded ? split_expanded(sqlite3_sql(stmt), expanded) : std::nullopt;
  sqlite3_free(expanded);
  if (ran)
    capture->ran.push_back(std::move(*ran));
  else
    capture->failed = true;
  return 0;
}

// The hit as both sides keep it.
struct Hit {
  std::string book;
  int64_t chapter = 0, verse = 0;
  std::string text;
  bool operator==(const Hit&) const = default;
};

// The raw interface: its own connection, opened as the program opens the
// file, and a statement kept per SQL text as any careful caller would.
class RawSqlite {
 public:
  explicit RawSqlite(const std::filesystem::path& path) {
    std::string uri = vantora::db::file_uri(path, {{"immutable", "1"}});
    if (sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK)
      return;
    sqlite3_exec(db_, "PRAGMA mmap_size=268435456", nullptr, nullptr, nullptr);
    ok_ = true;
  }
  ~RawSqlite() {
    for (auto& [sql, s] : statements_) sqlite3_finalize(s.stmt);
    sqlite3_close(db_);
  }
  bool ok() const { return ok_; }

  // Runs the statements in order; answers the rows of the last one, or
  // nothing when one failed.
  std::optional<std::vector<Hit>> run(const std::vector<RanStatement>& list) {
    std::vector<Hit> hits;
    for (const auto& r : list) {
      Prepared* p = prepared(r.sql);
      if (!p) return std::nullopt;
      for (size_t i = 0; i < r.params.size(); ++i) {
        const auto& v = r.params[i];
        int rc = v ? sqlite3_bind_text(p->stmt, static_cast<int>(i + 1), v->data(), static_cast<int>(v->size()),
                                       SQLITE_TRANSIENT)
                   : sqlite3_bind_null(p->stmt, static_cast<int>(i + 1));
        if (rc != SQLITE_OK) return std::nullopt;
      }
      hits.clear();
      int rc;
      while ((rc = sqlite3_step(p->stmt)) == SQLITE_ROW) {
        Hit h;
        h.chapter = sqlite3_column_int64(p->stmt, p->chapter);
        h.verse = sqlite3_column_int64(p->stmt, p->verse);
        h.text = text_of(p->stmt, p->text);
        h.book = text_of(p->stmt, p->book);
        hits.push_back(std::move(h));
      }
      sqlite3_reset(p->stmt);
      sqlite3_clear_bindings(p->stmt);
      if (rc != SQLITE_DONE) return std::nullopt;
    }
    return hits;
  }

 private:
  struct Prepared {
    sqlite3_stmt* stmt = nullptr;
    int chapter = -1, verse = -1, text = -1, book = -1;
  };
  static std::string text_of(sqlite3_stmt* s, int i) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(s, i))) : std::string();
  }
  Prepared* prepared(const std::string& sql) {
    if (auto it = statements_.find(sql); it != statements_.end()) return &it->second;
    Prepared p;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &p.stmt,
                           nullptr) != SQLITE_OK)
      return nullptr;
    for (int i = 0; i < sqlite3_column_count(p.stmt); ++i) {
      std::string_view name = sqlite3_column_name(p.stmt, i);
      if (name == "chapter_number" || name == "chapter") p.chapter = i;
      if (name == "verse_number" || name == "verse") p.verse = i;
      if (name == "text") p.text = i;
      if (name == "bookName") p.book = i;
    }
    if (p.chapter < 0 || p.verse < 0 || p.text < 0 || p.book < 0) {
      sqlite3_finalize(p.stmt);
      return nullptr;
    }
    return &statements_.emplace(sql, p).first->second;
  }

  sqlite3* db_ = nullptr;
  bool ok_ = false;
  std::map<std::string, Prepared> statements_;
};

std::vector<Hit> hits_of(const std::vector<BibleVerse>& verses) {
  std::vector<Hit> out;
  for (const auto& v : verses) out.push_back({v.book_name, v.chapter, v.verse, v.text});
  return out;
}

constexpr int SEARCH_ROUNDS = 5;

void BM_SearchTextFixedList(benchmark::State& state) {
  BibleDb& db = shared_db();
  const auto queries = fixed_queries();
  if (queries.size() < 200) {
    state.SkipWithError("bench/bible/queries.txt holds fewer than 200 queries");
    return;
  }
  RawSqlite raw(bible_path());
  if (!raw.ok()) {
    state.SkipWithError("the raw interface could not open bible.db");
    return;
  }
  // What each query runs, captured once (the trace is off while timing).
  std::vector<std::vector<RanStatement>> statements;
  std::vector<std::vector<Hit>> expected;
  size_t with_hits = 0, statements_run = 0;
  // A first pass lets the engine load what it loads once (the index's
  // configuration), which the trace would otherwise take for the program's.
  for (const auto& q : queries) (void)vantora::bible::search_text(db, q, "KJV");
  for (const auto& q : queries) {
    Capture capture;
    capture.db = db.conn.raw();
    sqlite3_trace_v2(db.conn.raw(), SQLITE_TRACE_STMT, trace_statement, &capture);
    auto found = vantora::bible::search_text(db, q, "KJV");
    sqlite3_trace_v2(db.conn.raw(), 0, nullptr, nullptr);
    if (!found || capture.failed) {
      state.SkipWithError(("search_text or its capture failed on: " + q).c_str());
      return;
    }
    auto peer = raw.run(capture.ran);
    if (!peer || *peer != hits_of(*found)) {
      state.SkipWithError(("the raw interface disagrees with search_text on: " + q).c_str());
      return;
    }
    with_hits += !found->empty();
    statements_run += capture.ran.size();
    statements.push_back(std::move(capture.ran));
    expected.push_back(hits_of(*found));
  }
  std::vector<double> ours_us, peer_us;
  std::vector<vb::PairTimes> pairs;
  size_t mismatches = 0;
  for (auto _ : state) {
    for (int round = 0; round < SEARCH_ROUNDS; ++round) {
      for (size_t i = 0; i < queries.size(); ++i) {
        auto program = [&] {
          std::optional<std::vector<BibleVerse>> got;
          double s = vb::seconds_of([&] {
            auto r = vantora::bible::search_text(db, queries[i], "KJV");
            if (r) got = std::move(*r);
          });
          if (!got || hits_of(*got) != expected[i]) ++mismatches;
          return s;
        };
        auto peer = [&] {
          std::optional<std::vector<Hit>> got;
          double s = vb::seconds_of([&] { got = raw.run(statements[i]); });
          if (!got || *got != expected[i]) ++mismatches;
          return s;
        };
        // Who goes first alternates from one query to the next and from one
        // round to the next.
        auto pair = vb::timed_pair((i + static_cast<size_t>(round)) % 2 == 0, program, peer);
        ours_us.push_back(pair.program_s * 1e6);
        peer_us.push_back(pair.peer_s * 1e6);
        pairs.push_back(pair);
      }
    }
  }
  if (mismatches) {
    state.SkipWithError("a timed search answered other rows than at capture");
    return;
  }
  // The slowest queries (median over the rounds), which is where a p95 over
  // the target comes from.
  std::vector<std::pair<double, size_t>> per_query;
  for (size_t i = 0; i < queries.size(); ++i) {
    std::vector<double> t;
    for (int round = 0; round < SEARCH_ROUNDS; ++round) t.push_back(ours_us[static_cast<size_t>(round) * queries.size() + i]);
    per_query.emplace_back(vb::quantile(t, 0.5), i);
  }
  std::sort(per_query.rbegin(), per_query.rend());
  for (size_t k = 0; k < 12 && k < per_query.size(); ++k)
    std::fprintf(stderr, "bench_bible: slow query %2zu: %8.0f us  \"%s\" (%zu statements)\n", k + 1, per_query[k].first,
                 queries[per_query[k].second].c_str(), statements[per_query[k].second].size());
  const double p95 = vb::quantile(ours_us, 0.95);
  const auto ratio = vb::time_ratios(pairs);
  state.counters["queries"] = static_cast<double>(queries.size());
  state.counters["with_hits"] = static_cast<double>(with_hits);
  state.counters["statements"] = static_cast<double>(statements_run);
  state.counters["p50_us"] = vb::quantile(ours_us, 0.50);
  state.counters["p95_us"] = p95;
  state.counters["raw_p95_us"] = vb::quantile(peer_us, 0.95);
  vb::set_spread(state, "ratio_to_raw", ratio);
  vb::set_target(state, "p95 <= 2000 us and <= 1.1x raw SQLite", p95 <= 2000 && ratio.median <= 1.1);
}
BENCHMARK(BM_SearchTextFixedList)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LiveLookupDuringLongSearch(benchmark::State& state) {
  vantora::state::AppState app;
  **app.resource_dir.lock() = std::filesystem::path(VANTORA_BINARY_DIR);
  if (!vantora::state::bible_db_ready(app)) {
    state.SkipWithError("bible.db missing");
    return;
  }
  std::atomic<bool> searching{false};
  std::vector<double> samples;
  size_t answered = 0;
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
        auto text = vantora::state::with_bible_db(app, [&](BibleDb& db) {
          auto last = vantora::bible::last_verse_number(db, book, 1);
          return vantora::bible::verse_text(db, book, 1, last.value_or(1), "KJV");
        });
        if (text && *text) ++answered;
      }));
      ++n;
    }
    state.PauseTiming();
    searcher.join();
    state.ResumeTiming();
  }
  if (answered != samples.size()) state.SkipWithError("a live lookup found no text");
  state.counters["p95_us"] = vb::quantile(samples, 0.95);
  state.counters["lookups"] = static_cast<double>(samples.size());
}
BENCHMARK(BM_LiveLookupDuringLongSearch)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

VANTORA_BENCH_MAIN()
