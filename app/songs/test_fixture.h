#pragma once
// Song databases for tests: a user-songs.db opened through the real opener
// and, when asked, a small shipped songs.db written beside it.
#include <filesystem>
#include <string>
#include <vector>

#include "app/bible/test_fixture.h"
#include "app/db/connection.h"
#include "app/user_db/user_db.h"

namespace vantora::songs::testing {

using bible::testing::TempDir;

struct ShippedSong {
  std::string title;
  std::string author;
  std::string lyrics;
};

// The shipped file's shape: songs and, unless left out, songs_fts over it.
inline void write_shipped_songs(const std::filesystem::path& path, const std::vector<ShippedSong>& songs,
                                bool with_fts = true) {
  std::filesystem::create_directories(path.parent_path());
  auto c = db::Connection::open(path).value();
  c.execute_batch(
       "CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT NOT NULL, author TEXT, year INTEGER,"
       " lyrics TEXT NOT NULL, ccli TEXT, copyright TEXT, is_public_domain INTEGER NOT NULL DEFAULT 1)")
      .value();
  for (const auto& s : songs)
    c.execute("INSERT INTO songs (title, author, lyrics) VALUES (?1, ?2, ?3)", {s.title, s.author, s.lyrics}).value();
  if (with_fts)
    c.execute_batch(
         "CREATE VIRTUAL TABLE songs_fts USING fts5(title, author, lyrics, content='songs', content_rowid='id');"
         "INSERT INTO songs_fts(songs_fts) VALUES('rebuild');")
        .value();
  c.close().value();
}

}  // namespace vantora::songs::testing
