// Bible import, side by side with its peers on the KJV of the built bible.db:
// - BM_XmlRead5MB: parse_xml_bible against pugixml alone parsing the same
//   text into a tree (the reader's whole work against its parser's share);
// - BM_Commit31102Verses: insert_imported_translation against the raw SQLite
//   interface inserting the same rows with one prepared statement in one
//   transaction, each into a fresh file;
// - BM_CollapseWhitespaceKjv: collapse_whitespace over every KJV verse
//   against memcpy of the same texts.
#include <pugixml.hpp>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>

#include "app/bible/bible_db.h"
#include "app/bible/imported.h"
#include "app/bible/parsers/parsers.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"

namespace vb = vantora::bench;
using namespace vantora;
using namespace vantora::bible;

namespace {

const std::vector<ParsedVerse>& kjv() {
  static const std::vector<ParsedVerse> verses = [] {
    std::vector<ParsedVerse> out;
    auto path = bible_db_path(std::filesystem::path(VANTORA_BINARY_DIR));
    if (!path) return out;
    auto db = open_bible_db(*path);
    if (!db) return out;
    auto rows = db->conn.query_map(
        "SELECT book_number, chapter_number, verse_number, kjv_text FROM verses WHERE kjv_text IS NOT NULL"
        " ORDER BY book_number, chapter_number, verse_number",
        {}, [](const db::Row& r) -> Result<ParsedVerse> {
          return ParsedVerse{TRY(r.get<int64_t>(0)), TRY(r.get<int64_t>(1)), TRY(r.get<int64_t>(2)),
                             TRY(r.get<std::string>(3))};
        });
    if (rows) out = std::move(*rows);
    return out;
  }();
  return verses;
}

// Zefania XML of consecutive KJV verses from `first` until `bytes`, with the
// markup such files carry (notes, styles, references, line breaks).
std::string xml_from(size_t first, size_t bytes, size_t& count) {
  const auto& v = kjv();
  std::string xml = "<?xml version=\"1.0\"?><XMLBIBLE biblename=\"KJV\"><INFORMATION><title>KJV</title>"
                    "</INFORMATION>\n";
  count = 0;
  int64_t book = 0, chapter = 0;
  for (size_t i = first; xml.size() < bytes; i = (i + 1) % v.size()) {
    const ParsedVerse& p = v[i];
    if (p.book != book || p.chapter != chapter) {
      if (book != 0) xml += "</CHAPTER></BIBLEBOOK>\n";
      xml += "<BIBLEBOOK bnumber=\"" + std::to_string(p.book) + "\"><CHAPTER cnumber=\"" +
             std::to_string(p.chapter) + "\">";
      book = p.book;
      chapter = p.chapter;
    }
    xml += "<VERS vnumber=\"" + std::to_string(p.verse) + "\">";
    if (i % 7 == 0) xml += "<STYLE css=\"font-style:italic\">";
    xml += p.text;
    if (i % 7 == 0) xml += "</STYLE>";
    if (i % 11 == 0) xml += "<NOTE>see also &amp; compare&#160;verse</NOTE><BR/>";
    xml += "</VERS>\n";
    ++count;
  }
  xml += "</CHAPTER></BIBLEBOOK></XMLBIBLE>\n";
  return xml;
}

void BM_XmlRead5MB(benchmark::State& state) {
  if (kjv().size() != 31102) return state.SkipWithError("bible.db's KJV is missing");
  // Five starting points through the canon: prose, poetry, gospels, letters.
  std::vector<std::pair<std::string, size_t>> inputs;
  for (size_t start : {0u, 12000u, 17000u, 23200u, 28000u}) {
    size_t count = 0;
    std::string text = xml_from(start, 5u << 20, count);
    inputs.emplace_back(std::move(text), count);
  }
  for (auto _ : state) {
    size_t k = 0;
    bool ok = true;
    auto pairs = vb::interleaved_pairs(
        20,
        [&] {
          const auto& [text, count] = inputs[k % inputs.size()];
          double s = vb::seconds_of([&] {
            auto r = parse_xml_bible(text, "KJV");
            ok = ok && r && r->verses.size() == count;
          });
          return s;
        },
        [&] {
          const auto& [text, count] = inputs[k++ % inputs.size()];
          return vb::seconds_of([&] {
            pugi::xml_document doc;
            auto r = doc.load_buffer(text.data(), text.size());
            ok = ok && r && doc.child("XMLBIBLE");
          });
        });
    if (!ok) return state.SkipWithError("a read lost verses or the peer failed");
    vb::set_spread(state, "ratio_to_pugixml", vb::time_ratios(pairs));
  }
}
BENCHMARK(BM_XmlRead5MB)->Iterations(1)->Unit(benchmark::kMillisecond);

int64_t raw_insert(const std::filesystem::path& file, const std::vector<ParsedVerse>& verses) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return -1;
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL;"
               "CREATE TABLE imported_verses (translation TEXT NOT NULL, book_number INTEGER NOT NULL,"
               " chapter_number INTEGER NOT NULL, verse_number INTEGER NOT NULL, text TEXT NOT NULL,"
               " PRIMARY KEY (translation, book_number, chapter_number, verse_number)) WITHOUT ROWID;"
               "BEGIN;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO imported_verses VALUES (?1, ?2, ?3, ?4, ?5)", -1, &st, nullptr);
  for (const ParsedVerse& v : verses) {
    sqlite3_bind_text(st, 1, "IMP_KJV", -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 2, v.book);
    sqlite3_bind_int64(st, 3, v.chapter);
    sqlite3_bind_int64(st, 4, v.verse);
    sqlite3_bind_text(st, 5, v.text.data(), static_cast<int>(v.text.size()), SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  int64_t n = -1;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM imported_verses", -1, &st, nullptr);
  if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

void BM_Commit31102Verses(benchmark::State& state) {
  if (kjv().size() != 31102) return state.SkipWithError("bible.db's KJV is missing");
  ParsedBible bible{"King James Version", "KJV", "en", std::nullopt, "xml", kjv()};
  const auto dir = std::filesystem::temp_directory_path() / ("vantora-bench-commit-" + std::to_string(getpid()));
  for (auto _ : state) {
    bool ok = true;
    int turn = 0;
    auto fresh = [&](const char* side) {
      auto sub = dir / (std::string(side) + std::to_string(turn));
      std::filesystem::remove_all(sub);
      std::filesystem::create_directories(sub);
      return sub / "imported-bibles.db";
    };
    auto pairs = vb::interleaved_pairs(
        8,
        [&] {
          auto file = fresh("p");
          auto conn = open_imported_bibles_db(file);
          if (!conn) {
            ok = false;
            return 0.0;
          }
          double s = vb::seconds_of([&] {
            auto t = insert_imported_translation(*conn, bible, 1, 1);
            ok = ok && t && t->verse_count == 31102;
          });
          return s;
        },
        [&] {
          auto file = fresh("r");
          ++turn;
          double s = 0;
          s = vb::seconds_of([&] { ok = ok && raw_insert(file, bible.verses) == 31102; });
          return s;
        });
    std::filesystem::remove_all(dir);
    if (!ok) return state.SkipWithError("a commit stored another number of verses");
    vb::set_spread(state, "ratio_to_raw_sqlite", vb::time_ratios(pairs));
  }
}
BENCHMARK(BM_Commit31102Verses)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CollapseWhitespaceKjv(benchmark::State& state) {
  const auto& v = kjv();
  if (v.size() != 31102) return state.SkipWithError("bible.db's KJV is missing");
  // The texts as files bring them: some with runs of spaces, tabs and line
  // breaks, some with no-break spaces.
  std::vector<std::string> texts;
  size_t total = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    std::string t = v[i].text;
    if (i % 5 == 0) t = "  " + t + "\r\n";
    if (i % 9 == 0) t += "\xC2\xA0\tAmen";
    total += t.size();
    texts.push_back(std::move(t));
  }
  std::vector<char> sink(total);
  for (auto _ : state) {
    bool ok = true;
    auto pairs = vb::interleaved_pairs(
        20,
        [&] {
          size_t out = 0;
          double s = vb::seconds_of([&] {
            for (const std::string& t : texts) out += collapse_whitespace(t).size();
          });
          ok = ok && out > total / 2;
          return s;
        },
        [&] {
          size_t at = 0;
          double s = vb::seconds_of([&] {
            for (const std::string& t : texts) {
              std::memcpy(sink.data() + at, t.data(), t.size());
              at += t.size();
            }
            benchmark::DoNotOptimize(sink.data());
          });
          ok = ok && at == total;
          return s;
        });
    if (!ok) return state.SkipWithError("a pass lost text");
    vb::set_spread(state, "ratio_to_memcpy", vb::time_ratios(pairs));
  }
}
BENCHMARK(BM_CollapseWhitespaceKjv)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

VANTORA_BENCH_MAIN();
