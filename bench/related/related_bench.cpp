// A related-verses pass over 40 heard tokens on the shipped bible.db: the
// word counts of the new words, the extraction, the phrase and key-word
// searches and the merge, from a fresh engine each turn (so every word is
// counted anew). The peer is the raw SQLite interface on its own connection
// to the same file, running the very statements of that pass (the vocabulary
// look-ups, then each query's full-text statement with the same MATCH text)
// and reading every row. Pairs alternate who goes first; both sides must
// read the same number of hits.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/bible/bible_db.h"
#include "app/bible/search.h"
#include "app/related/engine.h"
#include "app/related/scoring.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"

namespace {

namespace vb = vantora::bench;
namespace rel = vantora::related;
using vantora::bible::BibleDb;

constexpr int64_t NOW = 1'700'000'000'000;

std::filesystem::path bible_path() { return std::filesystem::path(VANTORA_BINARY_DIR) / "data" / "bible.db"; }

// Sermon passages of 40 tokens each, as a preacher says them.
const std::vector<std::string>& passages() {
  // Built once, on the first call, and returned by reference, so later passes read the same
  // strings without building them again. A new passage has to tokenize to exactly 40 tokens, or
  // the benchmark stops with an error before it times anything.
  static const std::vector<std::string> p{
      "the lord is my shepherd and i shall not want he maketh me to lie down in green pastures he leadeth "
      "me beside the still waters and friends that is a picture of rest that only god can give and",
      "for god so loved the world that he gave his only begotten son and that means whosoever believeth in him should "
      "not perish but have everlasting life and church that promise is for you this morning and that is good",
      "paul tells the church at rome that all things work together for good to them that love god and who "
      "are the called according to his purpose so hold on to that when the storm comes tonight so hear it",
      "if ye have faith as a grain of mustard seed ye shall say unto this mountain remove hence to yonder place "
      "and it shall remove and nothing shall be impossible unto you that is what jesus said so hear it",
      "in the beginning was the word and the word was with god and the word was god and the same was in "
      "the beginning with god all things were made by him and without him nothing was made hear it",
      "blessed are the poor in spirit for theirs is the kingdom of heaven blessed are they that mourn for they shall "
      "be comforted and blessed are the meek for they shall inherit the earth amen so hear it again today",
      "trust in the lord with all thine heart and lean not unto thine own understanding in all thy ways acknowledge "
      "him and he shall direct thy paths that is the wisdom of proverbs for every one of us hear it",
      "the grace of our lord jesus christ and the love of god and the communion of the holy ghost be with "
      "you all and may that grace and mercy carry you through the whole week ahead of you church amen",
  };
  return p;
}

// Carries a pass over to the peer: RawPeer::run replays counted_words and request, and hits is the
// figure both sides must agree on. When a pass returns early, request keeps its default state,
// which the benchmark detects by its empty query list.
struct Turn {
  std::vector<std::string> counted_words;
  rel::RelatedSearchRequest request;
  size_t hits = 0;
};

// One whole pass as the related-verses thread runs it (without the locks).
Turn program_pass(BibleDb& db, const std::string& text) {
  // A local engine starts with no stored word counts, so nothing learned from one passage shortens
  // the work of the next.
  rel::RelatedEngine engine;
  Turn t;
  t.counted_words = rel::words_needing_counts(engine, text);
  auto counts = vantora::bible::verse_word_frequencies(db, t.counted_words, engine.translation);
  if (!counts) return t;
  // The verse total and the counts go into the engine before extraction, because extraction is
  // handed nothing but the engine and the text to work from.
  engine.verse_count = counts->verses_with_text;
  for (auto& [w, n] : counts->doc_counts) engine.word_counts[w] = n;
  auto request = rel::extract_related_candidates(engine, text, true, NOW, false);
  if (!request) return t;
  auto answer = rel::search_related_candidates(db, *request);
  for (const auto& r : answer.results) t.hits += r.hits.size();
  (void)rel::merge_related_candidates(engine, *request, answer.results, NOW, false);
  // Moved out only now, since the search and the merge above both still read the request.
  t.request = std::move(*request);
  return t;
}

// Holds one connection and three prepared statements for the whole benchmark, so opening the file
// and compiling the SQL stay outside the timed runs, which only bind, step and read.
class RawPeer {
 public:
  RawPeer() {
    // The immutable flag makes SQLite skip file locking and change checks, so the file must not be
    // written while this is open. It is honoured only because SQLITE_OPEN_URI is passed below.
    const std::string uri = "file:" + bible_path().string() + "?immutable=1";
    sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    // The temp schema accepts a new table even on a read-only connection. The 'col' form gives one
    // row per term and column, with doc as the number of rows holding the term in that column. It
    // must exist before the look-up on it can be prepared.
    sqlite3_exec(db_, "CREATE VIRTUAL TABLE IF NOT EXISTS temp.verses_vocab USING fts5vocab(main, verses_fts, 'col')",
                 nullptr, nullptr, nullptr);
    vocab_ = prepare("SELECT doc FROM temp.verses_vocab WHERE term = ?1 AND col = ?2");
    const std::string c = "\"kjv_text\"";
    // Phrase hits come in rowid order, and the NULL test applies before the limit, so verses
    // without this text do not use up any of the five places.
    phrase_ = prepare("SELECT v.chapter_number, v.verse_number, v." + c +
                      " AS text, b.long_name AS bookName FROM verses_fts f JOIN verses v ON v.id = f.rowid JOIN books "
                      "b ON v.book_number = b.book_number WHERE verses_fts MATCH ?1 AND v." + c +
                      " IS NOT NULL ORDER BY f.rowid LIMIT 5");
    // The inner query ranks and cuts to five before the joins, so only those rows are looked up.
    // Lower bm25 scores are better, hence the ascending order. The NULL test comes after the cut
    // and can leave fewer than five rows. The outer ORDER BY is needed because a join does not
    // promise to keep the inner order.
    near_ = prepare("SELECT v.chapter_number, v.verse_number, v." + c +
                    " AS text, b.long_name AS bookName FROM (SELECT rowid AS id, bm25(verses_fts) AS score FROM "
                    "verses_fts WHERE verses_fts MATCH ?1 ORDER BY score, rowid LIMIT 5) h JOIN verses v ON v.id = "
                    "h.id JOIN books b ON v.book_number = b.book_number WHERE v." + c +
                    " IS NOT NULL ORDER BY h.score, h.id");
  }
  ~RawPeer() {
    // Statements go before the connection, as sqlite3_close refuses to close while any are still
    // open. Finalizing a null statement does nothing.
    for (auto* s : {vocab_, phrase_, near_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }

  size_t run(const Turn& t) {
    uint64_t docs = 0;
    for (const auto& w : t.counted_words) {
      // A statement that has been stepped must be reset before it takes new bindings.
      sqlite3_reset(vocab_);
      sqlite3_bind_text(vocab_, 1, w.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(vocab_, 2, "kjv_text", -1, SQLITE_STATIC);
      // One step is enough, as a term has at most one row per column. A word absent from the index
      // gives no row and adds nothing.
      if (sqlite3_step(vocab_) == SQLITE_ROW) docs += static_cast<uint64_t>(sqlite3_column_int64(vocab_, 0));
    }
    benchmark::DoNotOptimize(docs);
    size_t hits = 0;
    for (const auto& q : t.request.queries) {
      std::string match;
      sqlite3_stmt* s = q.kind == rel::QueryKind::Near ? near_ : phrase_;
      if (q.kind == rel::QueryKind::Near) {
        match = vantora::bible::build_near_query("kjv_text", q.words, rel::RELATED_NEAR_DISTANCE);
      } else {
        std::string phrase;
        // Joins with single spaces and no leading one: "still" and "waters" become "still waters".
        for (size_t i = 0; i < q.words.size(); ++i) phrase += (i ? " " : "") + q.words[i];
        match = vantora::bible::fts_quote("kjv_text") + " : " + vantora::bible::fts_quote(phrase);
      }
      sqlite3_reset(s);
      sqlite3_bind_text(s, 1, match.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(s) == SQLITE_ROW) {
        // Copied at once, because SQLite's column pointers last only until the next step or reset.
        std::string book(reinterpret_cast<const char*>(sqlite3_column_text(s, 3)));
        std::string text(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)));
        benchmark::DoNotOptimize(sqlite3_column_int64(s, 0) + sqlite3_column_int64(s, 1) + book.size() + text.size());
        ++hits;
      }
    }
    return hits;
  }

 private:
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr);
    return s;
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* vocab_ = nullptr;
  sqlite3_stmt* phrase_ = nullptr;
  sqlite3_stmt* near_ = nullptr;
};

void BM_RelatedPassAgainstRawSqlite(benchmark::State& state) {
  auto opened = vantora::bible::open_bible_db(bible_path());
  if (!opened) {
    state.SkipWithError("bible.db could not be opened");
    return;
  }
  BibleDb& db = *opened;
  RawPeer peer;
  for (const auto& p : passages()) {
    // Checked up front so that every timed pass covers the same number of tokens.
    if (vantora::related::tokenize_related_text(p).size() != 40) {
      state.SkipWithError(("not 40 tokens: " + p).c_str());
      return;
    }
  }
  std::vector<vb::PairTimes> pairs;
  std::vector<double> pass_ms;
  size_t queries = 0;
  for (auto _ : state) {
    for (const auto& text : passages()) {
      Turn made = program_pass(db, text);  // the statements the peer replays
      if (made.request.queries.empty()) {
        state.SkipWithError("a pass asked no query");
        return;
      }
      queries += made.request.queries.size();
      size_t program_hits = 0, peer_hits = 0;
      auto more = vb::interleaved_pairs(
          2, [&] { return vb::seconds_of([&] { program_hits = program_pass(db, text).hits; }); },
          [&] { return vb::seconds_of([&] { peer_hits = peer.run(made); }); });
      // The timed program pass is also held against the untimed one, whose request the peer
      // replayed.
      if (program_hits != peer_hits || program_hits != made.hits) {
        state.SkipWithError("the two sides read different hits");
        return;
      }
      for (const auto& pt : more) pass_ms.push_back(pt.program_s * 1e3);
      pairs.insert(pairs.end(), more.begin(), more.end());
    }
  }
  vb::set_spread(state, "time_vs_raw_sqlite", vb::time_ratios(pairs));
  const double p95 = vb::quantile(pass_ms, 0.95);
  state.counters["pass_p95_ms"] = p95;
  state.counters["pass_median_ms"] = vb::quantile(pass_ms, 0.5);
  // Queries are counted from the untimed pass alone, so the divisor is iterations times passages:
  // 6 * 8 = 48.
  state.counters["queries_per_pass"] = static_cast<double>(queries) / static_cast<double>(state.iterations() * passages().size());
  vb::set_target(state, "pass p95 under the 750 ms slow-pass line", p95 < 750.0);
}
// The reported figures come from the pairs' own clocks. The library's time per iteration also
// includes the untimed passes and the peer.
BENCHMARK(BM_RelatedPassAgainstRawSqlite)->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace

VANTORA_BENCH_MAIN();
