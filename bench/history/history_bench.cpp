// Transcript history timings, each side by side with a peer on the same work:
//  - BM_AddSegment20Words: history_add_segment of a final item with 20 word
//    timings (through the slot, its lock and the data home), against the raw
//    SQLite interface running the same statements in one transaction on a
//    file with the same schema;
//  - BM_Search100kSegments: history_search_segments over 100,000 segments,
//    against Debian's sqlite3 command line running the same statement with
//    the same MATCH expression on the same file (one line a turn); both
//    sides must find as many hits of as many words.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/data_home/data_home.h"
#include "app/history/access.h"
#include "app/history/db.h"
#include "bench/common/paired.h"
#include "bench/common/peer_process.h"
#include "bench/common/program_main.h"

namespace {

namespace fs = std::filesystem;
namespace vb = vantora::bench;
namespace vh = vantora::history;

// Words of a sermon, common and rare, so that searches hit a few rows or many.
const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = {
      "the", "and", "of", "to", "in", "that", "he", "is", "for", "we", "god", "lord", "jesus", "grace", "faith",
      "love", "hope", "peace", "mercy", "spirit", "church", "prayer", "pray", "gospel", "word", "kingdom", "heaven",
      "earth", "light", "darkness", "shepherd", "sheep", "bread", "water", "wine", "cross", "resurrection", "sin",
      "forgiveness", "righteousness", "glory", "praise", "worship", "holy", "blessed", "servant", "disciples",
      "apostle", "paul", "peter", "moses", "abraham", "david", "israel", "jerusalem", "galilee", "temple", "law",
      "prophets", "covenant", "promise", "salvation", "redemption", "eternal", "life", "death", "truth", "way",
      "wisdom", "knowledge", "patience", "kindness", "gentleness", "joy", "suffering", "trial", "strength",
      "weakness", "graceful", "gracious", "faithful", "faithfulness", "loving", "hopeful", "mountain", "valley",
      "river", "storm", "harvest", "seed", "sower", "vineyard", "talents", "lamp", "oil", "wedding", "feast",
      "prodigal", "son", "father", "mother", "brother", "neighbor", "samaritan", "widow", "orphan", "stranger",
      "turn", "with", "me", "chapter", "verse", "reading", "says", "tells", "us", "today", "morning", "amen",
  };
  return words;
}

// Gives 8 to 25 words joined by single spaces, with none at either end. The search benchmark
// relies on this when it counts words as spaces plus one.
std::string sentence(std::mt19937& rng) {
  const auto& v = vocabulary();
  std::uniform_int_distribution<size_t> len(8, 25), pick(0, v.size() - 1);
  std::string out;
  for (size_t i = 0, n = len(rng); i < n; ++i) {
    if (i) out += ' ';
    out += v[pick(rng)];
  }
  return out;
}

// The process id in the name keeps runs at the same time apart, and leftovers under that name are
// removed first, so each benchmark starts on an empty folder.
struct Folder {
  fs::path path = fs::temp_directory_path() / ("vantora-bench-history-" + std::to_string(::getpid()));
  Folder() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
};

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_history: %s\n", what);
    std::exit(1);
  }
}

// ---------------------------------------------------------------- add segment

// The same statements the store runs, straight on the C interface.
class RawSegmentWriter {
 public:
  // The store's own code creates the schema, so both sides write to the same tables and indexes.
  // The inner block closes that connection before the raw one opens the file.
  explicit RawSegmentWriter(const fs::path& file) {
    {
      auto conn = vh::open_history_db({file.parent_path(), false, std::nullopt}, file.filename().string());
      must(conn && vh::ensure_history_schema(std::move(*conn)).has_value(), "peer schema");
    }
    must(sqlite3_open(file.c_str(), &db_) == SQLITE_OK, "peer open");
    // Synchronous and foreign_keys belong to a connection, not to the file, so they have to be set
    // here again. The 'peer' session is the one that each added segment names.
    exec("PRAGMA journal_mode = 'WAL'; PRAGMA synchronous = 'NORMAL'; PRAGMA foreign_keys = 'ON';"
         "INSERT INTO sessions (id, title, started_at) VALUES ('peer', 'peer', '2025-03-09T10:00:00+00:00');");
    // Prepared once and reused for each item, so the cost of preparing stays out of the timed
    // turns.
    segment_ = prepare("INSERT INTO segments (session_id, text, timestamp, is_final, engine) VALUES (?1, ?2, ?3, 1, ?4)");
    fts_ = prepare("INSERT INTO segments_fts(rowid, text) VALUES (?1, ?2)");
    word_ = prepare("INSERT INTO segment_words (segment_id, idx, text, start_ms, end_ms) VALUES (?1, ?2, ?3, ?4, ?5)");
  }
  ~RawSegmentWriter() {
    // The statements go first: sqlite3_close refuses to close a connection that still has any.
    // Finalizing a null one does nothing.
    for (auto* s : {segment_, fts_, word_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  // Writes one item in one transaction: the segment, its full-text row, then its words. The item
  // must have at least one word, since the segment's time is that of the first. Times are stored
  // relative to start_ms, so a word at start_ms + 6300 is stored as 6300. SQLITE_STATIC makes
  // SQLite keep the pointers without copying, which works because the item outlives each step.
  void add(const vh::HistoryItem& item, int64_t start_ms) {
    exec("BEGIN");
    sqlite3_bind_text(segment_, 1, "peer", -1, SQLITE_STATIC);
    sqlite3_bind_text(segment_, 2, item.text.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_double(segment_, 3, static_cast<double>(item.words.front().start_ms - start_ms));
    sqlite3_bind_text(segment_, 4, item.source.c_str(), -1, SQLITE_STATIC);
    step(segment_);
    // Read this before the next insert replaces it; the id links the full-text row and the words
    // to their segment.
    const int64_t id = sqlite3_last_insert_rowid(db_);
    sqlite3_bind_int64(fts_, 1, id);
    sqlite3_bind_text(fts_, 2, item.text.c_str(), -1, SQLITE_STATIC);
    step(fts_);
    for (size_t i = 0; i < item.words.size(); ++i) {
      const auto& w = item.words[i];
      sqlite3_bind_int64(word_, 1, id);
      sqlite3_bind_int64(word_, 2, static_cast<int64_t>(i));
      sqlite3_bind_text(word_, 3, w.text.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_double(word_, 4, static_cast<double>(w.start_ms - start_ms));
      sqlite3_bind_double(word_, 5, static_cast<double>(w.end_ms - start_ms));
      step(word_);
    }
    exec("COMMIT");
  }
  // Answers -1 when no row comes back, a value that can never equal an expected count.
  int64_t count(const char* sql) {
    sqlite3_stmt* s = prepare(sql);
    int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    return n;
  }

 private:
  void exec(const char* sql) { must(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    must(sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) == SQLITE_OK, sql);
    return s;
  }
  // A statement must be reset before it can be bound again. Reset alone keeps the old bindings, so
  // they are cleared as well and no pointer into a finished item stays behind.
  void step(sqlite3_stmt* s) {
    must(sqlite3_step(s) == SQLITE_DONE, "peer insert");
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* segment_ = nullptr;
  sqlite3_stmt* fts_ = nullptr;
  sqlite3_stmt* word_ = nullptr;
};

// Twenty words start 300 ms apart and last 250 ms each, so the last runs from 5700 to 5950 ms
// after at_ms. The caller spaces items 6000 ms apart, so they do not overlap.
vh::HistoryItem final_item(std::mt19937& rng, int64_t at_ms) {
  vh::HistoryItem item;
  item.is_final = true;
  item.source = "cloud";
  item.timestamp_ms = at_ms;
  const auto& v = vocabulary();
  std::uniform_int_distribution<size_t> pick(0, v.size() - 1);
  for (int i = 0; i < 20; ++i) {
    const std::string& w = v[pick(rng)];
    item.words.push_back({w, at_ms + i * 300, at_ms + i * 300 + 250});
    if (i) item.text += ' ';
    item.text += w;
  }
  return item;
}

void BM_AddSegment20Words(benchmark::State& state) {
  Folder folder;
  fs::create_directories(folder.path / "program");
  // The folder has to be set before the session is created, as the store finds its file through
  // it.
  vantora::data_home::set_plain_data_folder(folder.path / "program");
  const int64_t start = vantora::base::system_clock()->unix_ms();
  must(vh::history_create_session("enhanced").has_value(), "program session");
  RawSegmentWriter peer(folder.path / "peer.db");
  std::mt19937 rng(7);
  std::vector<vb::PairTimes> pairs;
  size_t turns = 0;
  for (auto _ : state) {
    // The item is made outside the timed part and given to both sides, so they store the same
    // words.
    const vh::HistoryItem item = final_item(rng, start + static_cast<int64_t>(turns) * 6000);
    // Even and odd turns swap who goes first, so neither side always gains from what the other has
    // just warmed up.
    pairs.push_back(vb::timed_pair(
        turns % 2 == 0,
        [&] { return vb::seconds_of([&] { must(vh::history_add_segment(item).has_value(), "program insert"); }); },
        [&] { return vb::seconds_of([&] { peer.add(item, start); }); }));
    ++turns;
  }
  auto stored = vh::history_slot().with([](vh::HistoryDb& h) {
    return h.conn.query_value<int64_t>("SELECT count(*) FROM segment_words");
  });
  // A side that dropped work would look fast, so both must hold 20 words per turn: 40,000 after
  // 2000 turns.
  if (!stored || *stored != static_cast<int64_t>(turns * 20) ||
      peer.count("SELECT count(*) FROM segment_words") != static_cast<int64_t>(turns * 20))
    state.SkipWithError("a side did not store every word");
  (void)vh::history_end_session();
  vb::set_spread(state, "program_over_raw_sqlite", vb::time_ratios(pairs));
}
BENCHMARK(BM_AddSegment20Words)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------- search

const std::vector<std::string>& search_queries() {
  // Besides plain words there are cut-off ones, a word found in no sentence ("mustard"), and
  // pieces of FTS5 syntax such as an open quote or a lone AND. There are 30, so 600 turns go
  // through the list 20 times.
  static const std::vector<std::string> q = {
      "grace", "grac", "faith hope", "love", "shepherd sheep", "prodigal son", "the", "righteousness",
      "good samaritan", "wedding feast", "jerusalem temple", "turn with me", "forgiv", "eternal life", "moses law",
      "bread and wine", "light darkness", "gracious", "holy spirit", "kingdom of heaven", "mustard", "amen",
      "faith*", "\"covenant", "peace AND", "NEAR(storm", "talents lamp oil", "widow orphan stranger", "v", "x",
  };
  return q;
}

// Doubles each single quote, so it's becomes 'it''s'. The peer gets its statement as plain text,
// with no parameters to bind; double quotes pass through unchanged.
std::string sql_literal(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

void BM_Search100kSegments(benchmark::State& state) {
  Folder folder;
  vantora::data_home::set_plain_data_folder(folder.path);
  // The slot is shared by the benchmarks of this process and may have served another folder
  // before, so it is told to forget ahead of its first use here.
  vh::history_slot().forget();
  {
    auto made = vh::history_slot().with([](vh::HistoryDb& h) -> vantora::Result<void> {
      std::mt19937 rng(42);
      // One transaction covers all the rows, which spares a commit for each insert. Any failing
      // statement leaves the lambda early with its error, and the check below ends the program.
      auto tx = TRY(h.conn.begin());
      for (int s = 0; s < 200; ++s)
        TRY(h.conn.execute("INSERT INTO sessions (id, title, started_at) VALUES (?1, ?2, ?3)",
                           {"s" + std::to_string(s), "Service " + std::to_string(s),
                            "2024-01-01T10:00:00+00:00"}));
      // Segments go round the sessions in turn, 500 to each of the 200.
      for (int i = 0; i < 100'000; ++i) {
        const std::string text = sentence(rng);
        TRY(h.conn.execute("INSERT INTO segments (session_id, text, timestamp, engine) VALUES (?1, ?2, ?3, 'cloud')",
                           {"s" + std::to_string(i % 200), text, static_cast<double>(i * 4000)}));
        // The full-text row takes the rowid of the segment just inserted, because the search joins
        // the two tables on it.
        TRY(h.conn.execute("INSERT INTO segments_fts(rowid, text) VALUES (?1, ?2)", {h.conn.last_insert_rowid(), text}));
      }
      return tx.commit();
    });
    must(made.has_value(), "building 100k segments");
  }
  // Started once, after the file is complete and before the loop, so its start-up is in no timed
  // turn.
  auto peer = vb::PeerProcess::start({"sqlite3", "-batch", (folder.path / vh::HISTORY_DB_FILE).string()});
  if (!peer) {
    state.SkipWithError("sqlite3 (Debian package sqlite3) could not be started");
    return;
  }
  std::vector<vb::PairTimes> pairs;
  size_t turns = 0, hits = 0;
  for (auto _ : state) {
    const std::string& query = search_queries()[turns % search_queries().size()];
    std::string program_answer, peer_answer;
    // The peer answers with a single line, so the found rows are folded into "hits words".
    // Removing the spaces shortens "grace and peace" from 15 to 13 characters, and 15 - 13 + 1
    // gives 3 words. A sum over no rows is NULL, which COALESCE turns into 0, so an empty result
    // reads "0 0" on both sides.
    const std::string line =
        "SELECT count(*) || ' ' || COALESCE(sum(length(text) - length(replace(text, ' ', '')) + 1), 0) FROM (SELECT seg.session_id, s.title, seg.text, "
        "seg.timestamp FROM segments_fts fts JOIN segments seg ON seg.id = fts.rowid JOIN sessions s ON s.id = "
        "seg.session_id WHERE segments_fts MATCH " +
        sql_literal(vh::fts_match_expression(query)) + " ORDER BY rank LIMIT 20);";
    pairs.push_back(vb::timed_pair(
        turns % 2 == 0,
        [&] {
          return vb::seconds_of([&] {
            // No limit is passed here, so the store's default has to match the LIMIT 20 of the
            // peer's statement, or the answers differ for common words.
            auto found = vh::history_search_segments(query, std::nullopt);
            must(found.has_value(), "program search");
            // Rows of equal rank may come in either order at the cut, and
            // equal rank means equal length in words: compare word counts.
            size_t words = 0;
            for (const auto& h : *found) words += static_cast<size_t>(std::count(h.text.begin(), h.text.end(), ' ')) + 1;
            program_answer = std::to_string(found->size()) + " " + std::to_string(words);
            hits += found->size();
          });
        },
        [&] { return vb::seconds_of([&] { peer_answer = peer->ask(line).value_or("no answer"); }); }));
    // A peer that has ended lands here too, since its "no answer" matches no pair of counts.
    if (program_answer != peer_answer) {
      state.SkipWithError(("the two sides disagree on \"" + query + "\": " + program_answer + " / " + peer_answer).c_str());
      return;
    }
    ++turns;
  }
  // Two sides that both find nothing agree on every turn, so agreement alone does not show that
  // the searches did any work.
  if (hits == 0) state.SkipWithError("no search found anything");
  state.counters["hits"] = static_cast<double>(hits);
  vb::set_spread(state, "program_over_sqlite3", vb::time_ratios(pairs));
}
BENCHMARK(BM_Search100kSegments)->Iterations(600)->Unit(benchmark::kMicrosecond);

}  // namespace

VANTORA_BENCH_MAIN()
