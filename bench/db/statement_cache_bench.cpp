// Cached statement re-execution against preparing the same SQL every time.
// BM_CacheRatio runs both in one run and reports "reprepare_over_cached":
// how many times slower re-preparing is (the cache is worth it above 1).
#include <benchmark/benchmark.h>

#include <chrono>

#include "app/db/connection.h"

namespace vantora::db {
namespace {

// Both sides run this one text, so they differ only in how the statement is obtained.
constexpr const char* kLookup =
    "SELECT v.text FROM verses v JOIN books b ON b.book_number = v.book "
    "WHERE b.long_name = ?1 AND v.chapter = ?2 AND v.verse = ?3";

// Numbers 1 to 3000 become verses: i = 32 gives 32 % 3 = 2, so John, chapter 32 / 30 + 1 = 2,
// verse 3. Chapter and verse together are different for each i, which keeps the primary key
// unique.
Connection make_db() {
  auto c = Connection::open_in_memory();
  if (!c) std::abort();
  auto ok = c->execute_batch(
      "CREATE TABLE books(book_number INTEGER PRIMARY KEY, long_name TEXT UNIQUE);"
      "CREATE TABLE verses(book INTEGER, chapter INTEGER, verse INTEGER, text TEXT,"
      "  PRIMARY KEY(book, chapter, verse));"
      "INSERT INTO books VALUES (1, 'Genesis'), (2, 'Exodus'), (43, 'John');"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
      "INSERT INTO verses SELECT CASE i % 3 WHEN 0 THEN 1 WHEN 1 THEN 2 ELSE 43 END,"
      "  i / 30 + 1, i % 30 + 1, 'verse text ' || i FROM n;");
  if (!ok) std::abort();
  return std::move(*c);
}

Result<std::string> lookup_cached(Connection& c, int64_t i) {
  return c.query_value<std::string>(kLookup, {"John", i % 90 + 1, i % 30 + 1});
}

// Preparing, binding, stepping and dropping the statement all fall inside the measured call.
// Finding no row is a normal outcome: i = 0 asks for John 1:1, a place the data gives to Genesis,
// and the answer is an empty string.
Result<std::string> lookup_prepared(Connection& c, int64_t i) {
  auto s = c.prepare(kLookup);
  if (!s) return std::unexpected(s.error());
  TRY(s->bind_all({"John", i % 90 + 1, i % 30 + 1}));
  if (!TRY(s->step())) return std::string();
  return s->row().get<std::string>(0);
}

void BM_CachedReexecution(benchmark::State& state) {
  auto c = make_db();
  int64_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(lookup_cached(c, i++));
}
BENCHMARK(BM_CachedReexecution);

void BM_Reprepare(benchmark::State& state) {
  auto c = make_db();
  int64_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(lookup_prepared(c, i++));
}
BENCHMARK(BM_Reprepare);

void BM_CacheRatio(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  auto c = make_db();
  clock::duration cached{}, prepared{};
  int64_t i = 0;
  // Each iteration times a block of 64 lookups per side, so two clock readings are spread over
  // many calls and slow drift of the machine touches both sides. The counter moves on only after
  // both blocks, so they ask for the same keys.
  for (auto _ : state) {
    auto t0 = clock::now();
    for (int k = 0; k < 64; ++k) benchmark::DoNotOptimize(lookup_cached(c, i + k));
    auto t1 = clock::now();
    for (int k = 0; k < 64; ++k) benchmark::DoNotOptimize(lookup_prepared(c, i + k));
    auto t2 = clock::now();
    cached += t1 - t0;
    prepared += t2 - t1;
    i += 64;
  }
  // The ratio is taken from the summed times of the run, and is 0 when the clock saw no time pass
  // on the cached side.
  state.counters["reprepare_over_cached"] =
      cached.count() > 0 ? static_cast<double>(prepared.count()) / static_cast<double>(cached.count()) : 0.0;
}
BENCHMARK(BM_CacheRatio);

}  // namespace
}  // namespace vantora::db

BENCHMARK_MAIN();
