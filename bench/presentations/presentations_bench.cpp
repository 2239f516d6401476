// Presentation and note timings, each side by side with the raw SQLite
// interface doing the same work on a file of the same kind:
//  - BM_SaveDeck20MB: saving a 20 MB deck (pictures inside the JSON) through
//    the user database slot, against a bare prepared upsert of the same
//    compact text; both sides must leave the whole text stored;
//  - BM_ListNotes2000: notes_list over 2,000 notes (open, schema check,
//    legacy check, read, previews), against a bare open and SELECT of the
//    same rows; both sides must answer 2,000 rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/data_home/data_home.h"
#include "app/notes/store.h"
#include "app/presentations/store.h"
#include "app/state/app_state.h"
#include "app/user_db/user_db.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"

namespace {

namespace fs = std::filesystem;
namespace vb = vantora::bench;
using vantora::records::Json;

// Each benchmark fills a scratch folder, points the application state at its data subfolder, and
// then times the program's call and the raw SQLite work as a pair in every iteration, flipping the
// order flag each turn. Set-up failures end the process at once, whereas failures inside the timed
// work collect in one flag that turns the result into an error. The process id in the folder name
// keeps simultaneous runs apart, and the folder is cleared both before use and when its owner goes
// out of scope.
struct Folder {
  fs::path path;
  explicit Folder(const std::string& what) {
    path = fs::path(VANTORA_BINARY_DIR) / "bench-scratch" / (what + "-" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path / "data");
  }
  ~Folder() { fs::remove_all(path); }
};

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
    std::exit(1);
  }
}

// The caller owns the handle and must close it. It also serves to inspect the database the program
// wrote.
sqlite3* open_raw(const fs::path& file) {
  sqlite3* db = nullptr;
  must(sqlite3_open(file.c_str(), &db) == SQLITE_OK, "raw open");
  sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  return db;
}

// A deck of 40 slides whose pictures are long base64 texts, about 20 MB.
Json big_deck() {
  Json slides = Json::array();
  std::string picture(512 * 1024, 'A');
  for (int i = 0; i < 40; ++i) {
    // The change accumulates, since the same string is reused: slide 0 starts with one B, slide 2
    // with three. No two pictures are equal, and the 40 × 524,288 characters give about 21 MB.
    picture[i] = 'B';
    slides.push_back(Json{{"image", "data:image/jpeg;base64," + picture}, {"text", "Slide " + std::to_string(i)}});
  }
  return Json{{"slides", slides}, {"theme", "dark"}};
}

void BM_SaveDeck20MB(benchmark::State& state) {
  // Declared before the application state, so it is destroyed after it and the files outlive their
  // user.
  Folder dir("presentations-save");
  vantora::state::AppState app;
  **app.data_dir.lock() = dir.path / "data";
  const Json deck = big_deck();
  const std::string text = vantora::records::write_json(deck);
  vantora::presentations::PresentationSave save{"deck-1", "Easter", std::nullopt, deck};
  // This untimed save comes before the loop, so one-time work on a new database stays out of the
  // timed turns.
  must(vantora::presentations::songs_db_presentation_save(app, save).has_value(), "first save");

  sqlite3* raw = open_raw(dir.path / "raw.db");
  sqlite3_exec(raw,
               "CREATE TABLE presentations (id TEXT PRIMARY KEY, name TEXT NOT NULL, created_at TEXT NOT NULL, "
               "updated_at TEXT NOT NULL, slide_count INTEGER NOT NULL DEFAULT 0, thumb TEXT, deck_json TEXT NOT NULL)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* upsert = nullptr;
  sqlite3_prepare_v2(raw,
                     "INSERT INTO presentations (id, name, created_at, updated_at, slide_count, thumb, deck_json) "
                     "VALUES ('deck-1', 'Easter', ?1, ?1, 40, NULL, ?2) ON CONFLICT(id) DO UPDATE SET "
                     "updated_at = excluded.updated_at, deck_json = excluded.deck_json",
                     -1, &upsert, nullptr);
  // SQLite's length counts characters, not bytes. It can be compared with the byte size of the
  // text only because the deck is pure ASCII. A missing row gives -1, which matches no size.
  auto stored_length = [](sqlite3* db) {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT length(deck_json) FROM presentations WHERE id = 'deck-1'", -1, &q, nullptr);
    int64_t n = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int64(q, 0) : -1;
    sqlite3_finalize(q);
    return n;
  };
  std::vector<vb::PairTimes> pairs;
  size_t turns = 0;
  // Once this turns false, the short-circuit in both lambdas skips further saves and steps, so the
  // later times mean nothing and the run is reported as an error.
  bool ok = true;
  for (auto _ : state) {
    pairs.push_back(vb::timed_pair(
        turns % 2 == 0,
        [&] {
          // The program writes the deck text itself, as a save from the editor does.
          return vb::seconds_of([&] { ok = ok && vantora::presentations::songs_db_presentation_save(app, save); });
        },
        [&] {
          return vb::seconds_of([&] {
            // Serialising again inside the clock matches the program's side, which is handed the
            // deck as a value and not as text.
            const std::string copy = vantora::records::write_json(deck);
            sqlite3_bind_text(upsert, 1, "2026-12-17T10:00:00.000Z", -1, SQLITE_STATIC);
            // SQLITE_STATIC means SQLite keeps the pointer without copying, so the string has to
            // live until the step is done. The reset afterwards is needed before the next turn may
            // bind again.
            sqlite3_bind_text(upsert, 2, copy.data(), static_cast<int>(copy.size()), SQLITE_STATIC);
            ok = ok && sqlite3_step(upsert) == SQLITE_DONE;
            sqlite3_reset(upsert);
          });
        }));
    ++turns;
  }
  // The statement goes first, because sqlite3_close refuses a connection that still has
  // unfinalized statements.
  sqlite3_finalize(upsert);
  ok = ok && stored_length(raw) == static_cast<int64_t>(text.size());
  sqlite3_close(raw);
  // The program's result is read straight from its own database file, independently of the code
  // being timed.
  sqlite3* check = open_raw(dir.path / "data" / vantora::user_db::USER_DB_FILE);
  ok = ok && stored_length(check) == static_cast<int64_t>(text.size());
  sqlite3_close(check);
  if (!ok) state.SkipWithError("a side did not store the whole deck");
  state.counters["deck_mb"] = static_cast<double>(text.size()) / 1e6;
  vb::set_spread(state, "program_over_raw_sqlite", vb::time_ratios(pairs));
}
// Sixteen iterations give eight pairs in each order.
BENCHMARK(BM_SaveDeck20MB)->Iterations(16)->Unit(benchmark::kMillisecond);

void BM_ListNotes2000(benchmark::State& state) {
  Folder dir("notes-list");
  vantora::state::AppState app;
  **app.data_dir.lock() = dir.path / "data";
  vantora::data_home::set_plain_data_folder(dir.path / "data");
  vantora::data_home::store_data_home(std::nullopt);
  {
    auto home = vantora::data_home::current_data_home();
    must(home.has_value(), "home");
    auto conn = vantora::notes::open_notes_db(dir.path / "data", *home);
    must(conn.has_value(), "notes.db");
    // One transaction covers all the inserts; otherwise each of the 2,000 would commit by itself.
    must(conn->execute_batch("BEGIN").has_value(), "begin");
    for (int i = 0; i < 2000; ++i) {
      const std::string body = "# Point " + std::to_string(i) + "\n**Grace** and truth, " + std::string(400, 'w');
      // No columns are named, so the six values depend on the table's column order. Both time
      // columns take the loop index through ?4, which makes the order by update time unambiguous:
      // note-1999 comes first.
      must(conn->execute("INSERT INTO notes VALUES (?1, ?2, '', ?3, ?4, ?4)",
                         {"note-" + std::to_string(i), "Sermon " + std::to_string(i), body, int64_t{i}})
               .has_value(),
           "insert");
    }
    must(conn->execute_batch("COMMIT").has_value(), "commit");
  }
  const fs::path file = dir.path / "data" / "notes.db";
  std::vector<vb::PairTimes> pairs;
  size_t turns = 0;
  bool ok = true;
  for (auto _ : state) {
    pairs.push_back(vb::timed_pair(
        turns % 2 == 0,
        [&] {
          return vb::seconds_of([&] {
            auto list = vantora::notes::notes_list(app);
            ok = ok && list && list->size() == 2000;
          });
        },
        [&] {
          return vb::seconds_of([&] {
            // Opening and closing stay inside the clock because the listing call is charged for
            // its own opening too.
            sqlite3* db = open_raw(file);
            sqlite3_stmt* q = nullptr;
            sqlite3_prepare_v2(db, "SELECT id, title, content, created_at, updated_at FROM notes ORDER BY updated_at DESC",
                               -1, &q, nullptr);
            size_t rows = 0;
            std::string keep;
            while (sqlite3_step(q) == SQLITE_ROW) {
              // Exactly 120 bytes are copied whatever the text's length, so each body must be at
              // least that long; the 400 trailing letters ensure it. The copy is taken now because
              // SQLite's pointer is good only until the next step.
              keep.assign(reinterpret_cast<const char*>(sqlite3_column_text(q, 2)), 120);
              ++rows;
            }
            sqlite3_finalize(q);
            sqlite3_close(db);
            ok = ok && rows == 2000;
          });
        }));
    ++turns;
  }
  if (!ok) state.SkipWithError("a side did not list 2,000 notes");
  vb::set_spread(state, "program_over_raw_sqlite", vb::time_ratios(pairs));
}
BENCHMARK(BM_ListNotes2000)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

VANTORA_BENCH_MAIN()
