// Song library timings, each side by side with a peer doing the same work:
//  - songs_search over 10,000 user songs and 10,000 shipped songs, p95 over
//    200 varied queries, against SQLite's own FTS5 query run on the same two
//    files through the raw interface with the same match expression (both
//    read every row into records, and their counts must agree);
//  - importing 5,000 songs in one call, against a bare prepared-insert loop
//    in one transaction into a file with the same schema and triggers;
//  - reading the song out of a 2 MiB page, against one plain pass over the
//    page (tags stripped, a lower-cased copy made) on the same pages.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/songs/page_text.h"
#include "app/songs/store.h"
#include "app/user_db/user_db.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"

namespace {

namespace fs = std::filesystem;
namespace vb = vantora::bench;
using namespace vantora;

// With only 50 words, and at least 40 drawn for any song's lyrics, a given word turns up in more
// than half of the songs. One-word queries therefore make FTS5 rank thousands of matches.
const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = {
      "grace",  "glory", "holy",   "lord",    "praise",  "heaven", "light",  "love",   "mercy",  "king",
      "savior", "cross", "blood",  "peace",   "joy",     "soul",   "heart",  "faith",  "hope",   "spirit",
      "morning", "night", "river", "fountain", "rock",   "ages",   "throne", "crown",  "angels", "sing",
      "wonder", "power", "name",   "sweet",   "sound",   "lost",   "found",  "blind",  "see",    "home",
      "shepherd", "lamb", "mountain", "valley", "shadow", "strength", "refuge", "fortress", "mighty", "eternal"};
  return words;
}

// Takes the generator by reference, so each call moves the caller's sequence on; adding or
// reordering calls changes all the data drawn after them.
std::string random_line(std::mt19937& rng, int words) {
  const auto& v = vocabulary();
  std::string out;
  for (int i = 0; i < words; ++i) {
    if (i) out += ' ';
    out += v[rng() % v.size()];
  }
  return out;
}

// Makes 2 to 4 stanzas of 4 lines with 5 to 8 words each, so 40 to 128 words, with a blank line
// between stanzas.
std::string random_lyrics(std::mt19937& rng) {
  std::string out;
  int stanzas = 2 + static_cast<int>(rng() % 3);
  for (int s = 0; s < stanzas; ++s) {
    if (s) out += "\n\n";
    for (int l = 0; l < 4; ++l) {
      if (l) out += '\n';
      out += random_line(rng, 5 + static_cast<int>(rng() % 4));
    }
  }
  return out;
}

// The open database together with the directory its files live in, so that RawSearch can open the
// same files by path.
struct Library {
  fs::path dir;
  user_db::SongsDb db;
};

Library& library() {
  // Built once, on the first call, and kept for the whole process; the 20,000 inserts stay out of
  // the timed lambdas.
  static Library lib = [] {
    fs::path dir = fs::temp_directory_path() / ("vantora-songs-bench-" + std::to_string(::getpid()));
    // A directory left by an earlier process with the same id would already hold the tables, and
    // CREATE TABLE would fail.
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    std::mt19937 rng(7);
    {
      // The shipped file, in the shape the build writes.
      sqlite3* s = nullptr;
      sqlite3_open((dir / "data" / "songs.db").c_str(), &s);
      // BEGIN here and COMMIT after the rebuild put the whole load in one transaction; otherwise
      // every insert would commit by itself.
      sqlite3_exec(s,
                   "BEGIN; CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT NOT NULL, author TEXT, year INTEGER,"
                   " lyrics TEXT NOT NULL, ccli TEXT, copyright TEXT, is_public_domain INTEGER NOT NULL DEFAULT 1);"
                   "CREATE VIRTUAL TABLE songs_fts USING fts5(title, author, lyrics, content='songs', content_rowid='id');",
                   nullptr, nullptr, nullptr);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(s, "INSERT INTO songs (title, author, lyrics) VALUES (?1, ?2, ?3)", -1, &st, nullptr);
      for (int i = 0; i < 10000; ++i) {
        std::string t = random_line(rng, 3), a = random_line(rng, 2), l = random_lyrics(rng);
        // SQLITE_TRANSIENT makes SQLite take its own copy, as these strings end with the loop body
        // while the statement lives on.
        sqlite3_bind_text(st, 1, t.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, a.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, l.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
      }
      sqlite3_finalize(st);
      // An fts5 table with content='songs' does not follow inserts into songs by itself, and no
      // triggers are made here. The rebuild reads every row and fills the index; without it no
      // shipped song would match.
      sqlite3_exec(s, "INSERT INTO songs_fts(songs_fts) VALUES('rebuild'); COMMIT;", nullptr, nullptr, nullptr);
      sqlite3_close(s);
    }
    // The path from shipped_songs_db_path() has to name the data/songs.db written above, because
    // RawSearch opens that file directly and the counts are compared.
    auto db = user_db::open_songs_db(user_db::shipped_songs_db_path(dir), dir / "user-songs.db").value();
    std::vector<songs::SongImportInput> items(10000);
    for (auto& it : items) {
      it.title = random_line(rng, 3);
      it.author = random_line(rng, 2);
      it.lyrics = random_lyrics(rng);
    }
    (void)songs::insert_songs(db, items).value();
    return Library{dir, std::move(db)};
  }();
  return lib;
}

// The peer's side of a search: the same FTS5 statement on its own
// connections, prepared once, every row read.
struct RawSearch {
  sqlite3* user = nullptr;
  sqlite3* shipped = nullptr;
  sqlite3_stmt* su = nullptr;
  sqlite3_stmt* ss = nullptr;
  explicit RawSearch(const fs::path& dir) {
    // Opens the file that the program's own connection also has open, read-only so that the peer
    // can't change it.
    sqlite3_open_v2((dir / "user-songs.db").c_str(), &user, SQLITE_OPEN_READONLY, nullptr);
    // immutable=1 tells SQLite that the file cannot change, so it skips locking and change checks.
    // The parameter is only understood with SQLITE_OPEN_URI; without that flag the whole string
    // would be taken as a file name.
    sqlite3_open_v2(("file://" + (dir / "data" / "songs.db").string() + "?immutable=1").c_str(), &shipped,
                    SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // bm25() gives better matches lower values, so ascending order puts the best first. run()
    // reads the columns by position, so their order here matters.
    const char* sql =
        "SELECT s.id, s.title, s.author, s.year, s.lyrics, s.ccli, s.copyright, s.is_public_domain FROM songs_fts f"
        " JOIN songs s ON s.id = f.rowid WHERE songs_fts MATCH ?1 ORDER BY bm25(songs_fts) LIMIT 40";
    sqlite3_prepare_v2(user, sql, -1, &su, nullptr);
    sqlite3_prepare_v2(shipped, sql, -1, &ss, nullptr);
  }
  // Statements go before their connections, since sqlite3_close refuses while one is still open.
  // Null handles are harmless to both calls.
  ~RawSearch() {
    sqlite3_finalize(su);
    sqlite3_finalize(ss);
    sqlite3_close(user);
    sqlite3_close(shipped);
  }
  // Returns the number of rows over both files, at most 40 together: if the user file gives 30, no
  // more than 10 are kept from the shipped one.
  size_t run(const std::string& expr) {
    std::vector<songs::Song> rows;
    for (sqlite3_stmt* st : {su, ss}) {
      sqlite3_bind_text(st, 1, expr.c_str(), -1, SQLITE_TRANSIENT);
      // The step comes before the size test, so the shipped query still does its matching and
      // sorting when the user file has already filled the 40.
      while (sqlite3_step(st) == SQLITE_ROW && rows.size() < 40) {
        songs::Song s;
        s.id = sqlite3_column_int64(st, 0);
        s.title = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        // The author may be NULL, and building a string from a null pointer is undefined. Title
        // and lyrics are declared NOT NULL in the shipped table and are read without a test.
        if (auto a = sqlite3_column_text(st, 2)) s.author = reinterpret_cast<const char*>(a);
        s.lyrics = reinterpret_cast<const char*>(sqlite3_column_text(st, 4));
        rows.push_back(std::move(s));
      }
      // The loop can stop before SQLITE_DONE, and binding to a statement that is still running
      // fails, so the reset is needed before the next query.
      sqlite3_reset(st);
    }
    return rows.size();
  }
};

// The fixed seed gives the same 200 queries every run, 40 of each of the five shapes.
std::vector<std::string> queries() {
  std::mt19937 rng(11);
  std::vector<std::string> out;
  const auto& v = vocabulary();
  for (int i = 0; i < 200; ++i) {
    switch (i % 5) {
      case 0: out.push_back(v[rng() % v.size()]); break;                          // one word
      case 1: out.push_back(v[rng() % v.size()].substr(0, 3)); break;             // a prefix being typed
      case 2: out.push_back(random_line(rng, 2)); break;                          // two words
      case 3: out.push_back(random_line(rng, 3) + "!"); break;                    // three, with punctuation
      // An opening quote that is never closed, an apostrophe and a two-letter prefix, such as
      // "lord's gr: raw FTS5 syntax would reject it, so it exercises build_song_match_query().
      default: out.push_back("\"" + v[rng() % v.size()] + "'s " + v[rng() % v.size()].substr(0, 2)); break;
    }
  }
  return out;
}

void BM_SearchTenThousandEach(benchmark::State& state) {
  Library& lib = library();
  // Opened after library() has returned, because both files must exist by then.
  RawSearch raw(lib.dir);
  auto qs = queries();
  std::vector<double> program_us;
  std::vector<vb::PairTimes> pairs;
  size_t mismatched = 0, rows = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < qs.size(); ++k) {
      // Built outside both timed lambdas, so the peer gets its match expression ready made.
      const std::string expr = songs::build_song_match_query(qs[k]);
      size_t mine = 0, theirs = 0;
      auto p = vb::timed_pair(
          k % 2 == 0, [&] { return vb::seconds_of([&] { mine = songs::search_songs(lib.db, qs[k]).value().size(); }); },
          [&] { return vb::seconds_of([&] { theirs = std::min<size_t>(raw.run(expr), 40); }); });
      program_us.push_back(p.program_s * 1e6);
      pairs.push_back(p);
      rows += mine;
      // Queries for which the raw statement finds nothing are left out of the comparison.
      if (theirs > 0 && mine != theirs) ++mismatched;
    }
  }
  // Without this check, a run where both sides found nothing would pass as agreement.
  if (rows == 0) state.SkipWithError("no query found a song");
  if (mismatched) state.SkipWithError("the program and SQLite found different numbers of songs");
  // Taken over 600 times: 200 queries in each of 3 iterations.
  state.counters["p95_us"] = vb::quantile(program_us, 0.95);
  vb::set_spread(state, "time_vs_sqlite_fts", vb::time_ratios(pairs));
}
BENCHMARK(BM_SearchTenThousandEach)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ImportFiveThousand(benchmark::State& state) {
  std::mt19937 rng(5);
  std::vector<songs::SongImportInput> items(5000);
  for (auto& it : items) {
    it.title = random_line(rng, 3);
    it.lyrics = random_lyrics(rng);
    it.source_url = "https://songs.example/" + std::to_string(rng());
  }
  fs::path dir = fs::temp_directory_path() / ("vantora-songs-import-" + std::to_string(::getpid()));
  std::vector<vb::PairTimes> pairs;
  int64_t stored = 0;
  size_t round = 0;
  for (auto _ : state) {
    // Both files start empty in every round, so later rounds don't pay for a larger index. This
    // and the opening below are outside the timed lambdas.
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto db = user_db::open_songs_db(std::nullopt, dir / "mine.db").value();
    // The peer's file: the same schema and triggers, made by the same opener.
    auto peer_db = user_db::open_songs_db(std::nullopt, dir / "peer.db").value();
    (void)peer_db.user.close();
    // A plain connection to the file just prepared, opened once the opener's own user connection
    // has been closed.
    sqlite3* peer = nullptr;
    sqlite3_open((dir / "peer.db").c_str(), &peer);
    pairs.push_back(vb::timed_pair(
        round++ % 2 == 0, [&] { return vb::seconds_of([&] { stored += songs::insert_songs(db, items).value(); }); },
        [&] {
          return vb::seconds_of([&] {
            // BEGIN, the prepare and COMMIT are all inside the timed part, so the peer pays for
            // its commit as well.
            sqlite3_exec(peer, "BEGIN", nullptr, nullptr, nullptr);
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(peer,
                               "INSERT INTO songs (title, author, year, lyrics, ccli, copyright, source, "
                               "is_public_domain, created_at, source_url) VALUES (?1, NULL, NULL, ?2, NULL, NULL, "
                               "'user', 0, datetime('now'), ?3)",
                               -1, &st, nullptr);
            for (const auto& it : items) {
              // SQLITE_STATIC makes no copy; items outlives the statement and isn't changed while
              // it runs.
              sqlite3_bind_text(st, 1, it.title.c_str(), -1, SQLITE_STATIC);
              sqlite3_bind_text(st, 2, it.lyrics.c_str(), -1, SQLITE_STATIC);
              sqlite3_bind_text(st, 3, it.source_url->c_str(), -1, SQLITE_STATIC);
              sqlite3_step(st);
              sqlite3_reset(st);
            }
            sqlite3_finalize(st);
            sqlite3_exec(peer, "COMMIT", nullptr, nullptr, nullptr);
          });
        }));
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(peer, "SELECT count(*) FROM songs", -1, &count, nullptr);
    sqlite3_step(count);
    // The insert loop ignores SQLite's return codes, so this count is what reveals a failed
    // insert.
    if (sqlite3_column_int64(count, 0) != 5000) state.SkipWithError("the peer did not store 5,000 songs");
    sqlite3_finalize(count);
    sqlite3_close(peer);
  }
  fs::remove_all(dir);
  // Over 8 iterations the total has to be 40,000.
  if (stored != static_cast<int64_t>(5000 * state.iterations())) state.SkipWithError("the import lost songs");
  std::vector<double> ms;
  for (const auto& p : pairs) ms.push_back(p.program_s * 1e3);
  state.counters["median_ms"] = vb::quantile(ms, 0.5);
  vb::set_spread(state, "time_vs_insert_loop", vb::time_ratios(pairs));
}
BENCHMARK(BM_ImportFiveThousand)->Iterations(8)->Unit(benchmark::kMillisecond);

// Pages of 2 MiB in the shapes lyrics sites have: the words in a marked
// element among long runs of other markup, structured data, or <pre>.
std::vector<std::string> pages() {
  std::mt19937 rng(3);
  // Adds whole cards until the size is reached, so the result can run over by up to one card.
  auto filler = [&](size_t bytes) {
    std::string out;
    while (out.size() < bytes)
      out += "<div class=\"card\"><a href=\"/s/" + std::to_string(rng()) + "\">" + random_line(rng, 4) +
             "</a><span>" + random_line(rng, 6) + "</span></div>\n<script>var x" + std::to_string(rng() % 100) +
             " = {a: 1};</script>\n";
    return out;
  };
  auto lyric_html = [&] {
    std::string l = random_lyrics(rng), out;
    // A stanza break is two newlines and so becomes two <br> in a row.
    for (char c : l) out += c == '\n' ? std::string("<br>") : std::string(1, c);
    return out;
  };
  std::vector<std::string> out;
  for (int shape = 0; shape < 3; ++shape) {
    std::string head = "<html><head><title>" + random_line(rng, 3) + " | Hymns</title>";
    std::string body;
    if (shape == 0) body = "<div class=\"lyrics\"><p>" + lyric_html() + "</p></div>";
    if (shape == 1)
      head += "<script type=\"application/ld+json\">{\"name\":\"Hymn\",\"lyrics\":{\"text\":\"" +
              std::string([&] {
                std::string l = random_lyrics(rng), e;
                // A raw newline is not allowed inside a JSON string, so each one becomes a
                // backslash and an n.
                for (char c : l) e += c == '\n' ? std::string("\\n") : std::string(1, c);
                return e;
              }()) +
              "\"}}</script>";
    if (shape == 2) body = "<pre>" + random_lyrics(rng) + "</pre>";
    // At least 1 MiB of other markup lies between the head and the body's words, so in shapes 0
    // and 2 the reader has to get through it first.
    std::string page = head + "</head><body>" + filler(1 << 20) + body;
    // The 14 is the length of the closing tags. The subtraction is unsigned, so the page must
    // still be shorter than PAGE_MAX_BYTES by at least that much.
    page += filler(songs::PAGE_MAX_BYTES - page.size() - 14) + "</body></html>";
    // Brings every page to exactly PAGE_MAX_BYTES. What the filler ran over is cut from the end,
    // well past the words of the song.
    page.resize(songs::PAGE_MAX_BYTES, ' ');
    out.push_back(std::move(page));
  }
  return out;
}

// One plain pass: tags dropped, a lower-cased copy made.
size_t plain_pass(const std::string& page) {
  std::string text, lower(page.size(), '\0');
  text.reserve(page.size());
  bool in_tag = false;
  for (size_t i = 0; i < page.size(); ++i) {
    char c = page[i];
    // Only ASCII letters change: 'A' is 65 and 'a' is 97, hence the 32.
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    if (c == '<') in_tag = true;
    else if (c == '>') in_tag = false;
    else if (!in_tag) text += c;
  }
  // The result depends on both copies, so neither is made for nothing. The <pre> page has no
  // "lyrics" in it; find() then gives npos, and the unsigned sum wraps to text.size() - 1, still
  // not zero.
  return text.size() + lower.find("lyrics");
}

void BM_ExtractTwoMebibytePage(benchmark::State& state) {
  auto ps = pages();
  std::vector<vb::PairTimes> pairs;
  std::vector<double> ms;
  size_t found = 0, peer_bytes = 0, round = 0;
  for (auto _ : state) {
    for (const auto& p : ps) {
      // Counting rounds across iterations matters with three pages: the first page gets rounds 0,
      // 3, 6 and so on, so its flag alternates too.
      auto t = vb::timed_pair(
          round++ % 2 == 0,
          [&] { return vb::seconds_of([&] { found += songs::extract_song_from_html(p, "https://songs.example/").has_value(); }); },
          [&] { return vb::seconds_of([&] { peer_bytes += plain_pass(p); }); });
      pairs.push_back(t);
      ms.push_back(t.program_s * 1e3);
    }
  }
  // Every page must give a song every time: 3 pages over 5 iterations make 15.
  if (found != ps.size() * state.iterations()) state.SkipWithError("a page gave no song");
  if (peer_bytes == 0) state.SkipWithError("the plain pass read nothing");
  state.counters["median_ms"] = vb::quantile(ms, 0.5);
  vb::set_spread(state, "time_vs_plain_pass", vb::time_ratios(pairs));
}
BENCHMARK(BM_ExtractTwoMebibytePage)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

VANTORA_BENCH_MAIN()
