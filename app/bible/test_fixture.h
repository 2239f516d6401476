#pragma once
// Small bible.db files for tests, in the layout the program reads: books,
// translations, verses with one text column per translation, and the FTS5
// index over those columns.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "app/db/connection.h"

namespace vantora::bible::testing {

struct FixtureVerse {
  int64_t book = 0;
  int64_t chapter = 0;
  int64_t verse = 0;
  std::vector<std::optional<std::string>> texts;  // one per column, in column order
};

struct FixtureTranslation {
  std::string code;
  std::string full_name;
  int64_t sort_order = 0;
  std::optional<std::string> api_bible_id;
};

struct BibleFixture {
  std::vector<std::string> columns = {"kjv_text", "web_text"};
  std::vector<FixtureTranslation> translations = {{"KJV", "King James Version", 1, std::nullopt},
                                                  {"WEB", "World English Bible", 2, std::nullopt}};
  std::vector<std::pair<int64_t, std::string>> books = {{1, "Genesis"}, {43, "John"}, {62, "1 John"},
                                                        {66, "Revelation of John"}};
  std::vector<FixtureVerse> verses;
  std::string fts_options;  // more options of the FTS5 table (", tokenize='porter'")
};

inline void write_bible_fixture(const std::filesystem::path& path, const BibleFixture& f) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::remove(path);
  auto conn = db::Connection::open(path).value();
  std::string cols, fts, names, marks;
  for (size_t i = 0; i < f.columns.size(); ++i) {
    std::string q = db::quote_identifier(f.columns[i]);
    cols += ", " + q + " TEXT";
    fts += q + ", ";
    names += ", " + q;
    marks += ", ?" + std::to_string(i + 5);
  }
  conn.execute_batch("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;").value();
  conn.execute_batch(
          "CREATE TABLE books (book_number INTEGER PRIMARY KEY, long_name TEXT NOT NULL);"
          "CREATE TABLE translations (code TEXT, full_name TEXT, api_bible_id TEXT, is_bundled INTEGER,"
          " is_cached INTEGER, sort_order INTEGER);"
          "CREATE TABLE verses (id INTEGER PRIMARY KEY, book_number INTEGER, chapter_number INTEGER,"
          " verse_number INTEGER" + cols + ");"
          "CREATE VIRTUAL TABLE verses_fts USING fts5(" + fts + "content='verses', content_rowid='id'" + f.fts_options + ");")
      .value();
  for (const auto& [n, name] : f.books)
    conn.execute("INSERT INTO books VALUES (?1, ?2)", {n, name}).value();
  for (const auto& t : f.translations)
    conn.execute("INSERT INTO translations VALUES (?1, ?2, ?3, 1, 1, ?4)",
                 {t.code, t.full_name, t.api_bible_id, t.sort_order})
        .value();
  int64_t id = 0;
  for (const auto& v : f.verses) {
    auto stmt = conn.prepare("INSERT INTO verses (id, book_number, chapter_number, verse_number" + names +
                             ") VALUES (?1, ?2, ?3, ?4" + marks + ")")
                    .value();
    stmt.bind(1, ++id).value();
    stmt.bind(2, v.book).value();
    stmt.bind(3, v.chapter).value();
    stmt.bind(4, v.verse).value();
    for (size_t i = 0; i < f.columns.size(); ++i)
      stmt.bind(static_cast<int>(i + 5), i < v.texts.size() ? db::Param(v.texts[i]) : db::Param(nullptr)).value();
    stmt.step().value();
  }
  conn.execute_batch("INSERT INTO verses_fts(verses_fts) VALUES('rebuild'); COMMIT;").value();
  conn.close().value();
}

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  explicit TempDir(const std::string& tag) {
    path_ = std::filesystem::temp_directory_path() /
            ("vantora-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path path_;
};

}  // namespace vantora::bible::testing
