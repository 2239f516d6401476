// Builds the shipped songs.db from data/songs/hymns.txt: the songs table the
// program reads and its full-text index. Run by the build (target songs_db).
//
//   gen_songs_db --in <hymns.txt> --out <songs.db>
//
// The database is written beside the target and moved into place only when
// it is whole, so a failed run never leaves a half-built file.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Song {
  std::string title;
  std::string author;
  std::optional<long long> year;
  bool public_domain = false;
  std::string lyrics;
  int line = 0;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "gen_songs_db: %s\n", message.c_str());
  std::exit(1);
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// Stanzas separated by one blank line, none at either end.
std::string tidy_lyrics(const std::vector<std::string>& lines) {
  std::string out;
  bool blank = false;
  for (const auto& raw : lines) {
    std::string l = trim(raw);
    if (l.empty()) {
      blank = !out.empty();
      continue;
    }
    if (!out.empty()) out += blank ? "\n\n" : "\n";
    blank = false;
    out += l;
  }
  return out;
}

std::vector<Song> read_songs(const std::string& path) {
  std::ifstream in(path);
  if (!in) die("cannot read " + path);
  std::vector<Song> songs;
  std::vector<std::string> words;
  bool in_words = false;
  auto finish = [&] {
    if (songs.empty()) return;
    songs.back().lyrics = tidy_lyrics(words);
    words.clear();
  };
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.rfind("== ", 0) == 0) {
      finish();
      songs.push_back({});
      songs.back().title = trim(line.substr(3));
      songs.back().line = n;
      in_words = false;
      continue;
    }
    if (songs.empty()) {
      if (!trim(line).empty() && line[0] != '#') die(path + ":" + std::to_string(n) + ": text before the first song");
      continue;
    }
    Song& s = songs.back();
    if (!in_words) {
      std::string t = trim(line);
      if (t.empty()) {
        in_words = true;
      } else if (t.rfind("author:", 0) == 0) {
        s.author = trim(t.substr(7));
      } else if (t.rfind("year:", 0) == 0) {
        try {
          s.year = std::stoll(trim(t.substr(5)));
        } catch (...) {
          die(path + ":" + std::to_string(n) + ": the year is not a number");
        }
      } else if (t.rfind("public-domain:", 0) == 0) {
        s.public_domain = trim(t.substr(14)) == "yes";
      } else {
        die(path + ":" + std::to_string(n) + ": unknown field: " + t);
      }
      continue;
    }
    words.push_back(line);
  }
  finish();
  for (const auto& s : songs) {
    if (s.title.empty() || s.lyrics.empty()) die(path + ":" + std::to_string(s.line) + ": a song needs a title and words");
    // Only texts free to copy are shipped.
    if (!s.public_domain) die(path + ":" + std::to_string(s.line) + ": " + s.title + " is not marked public domain");
  }
  if (songs.empty()) die(path + " holds no songs");
  return songs;
}

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string m = err ? err : "unknown error";
    sqlite3_free(err);
    die(m);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string in, out;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--in") in = argv[i + 1];
    else if (a == "--out") out = argv[i + 1];
    else die("unknown option " + a);
  }
  if (in.empty() || out.empty()) die("usage: gen_songs_db --in <hymns.txt> --out <songs.db>");
  auto songs = read_songs(in);

  std::filesystem::path target(out);
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::path temp = target;
  temp += ".partial";
  std::filesystem::remove(temp);
  sqlite3* db = nullptr;
  if (sqlite3_open(temp.c_str(), &db) != SQLITE_OK) die("cannot create " + temp.string());
  exec(db, "PRAGMA journal_mode=DELETE; BEGIN;"
           "CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT NOT NULL, author TEXT, year INTEGER,"
           " lyrics TEXT NOT NULL, ccli TEXT, copyright TEXT, is_public_domain INTEGER NOT NULL DEFAULT 0);"
           "CREATE INDEX idx_songs_title ON songs(title COLLATE NOCASE);"
           "CREATE VIRTUAL TABLE songs_fts USING fts5(title, author, lyrics, content='songs', content_rowid='id');");
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db,
                         "INSERT INTO songs (title, author, year, lyrics, copyright, is_public_domain)"
                         " VALUES (?1, ?2, ?3, ?4, 'Public domain', ?5)",
                         -1, &stmt, nullptr) != SQLITE_OK)
    die(sqlite3_errmsg(db));
  for (const auto& s : songs) {
    sqlite3_bind_text(stmt, 1, s.title.c_str(), -1, SQLITE_TRANSIENT);
    if (s.author.empty()) sqlite3_bind_null(stmt, 2);
    else sqlite3_bind_text(stmt, 2, s.author.c_str(), -1, SQLITE_TRANSIENT);
    if (s.year) sqlite3_bind_int64(stmt, 3, *s.year);
    else sqlite3_bind_null(stmt, 3);
    sqlite3_bind_text(stmt, 4, s.lyrics.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 5, s.public_domain ? 1 : 0);
    if (sqlite3_step(stmt) != SQLITE_DONE) die(sqlite3_errmsg(db));
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  exec(db, "INSERT INTO songs_fts(songs_fts) VALUES('rebuild'); COMMIT; VACUUM;");
  if (sqlite3_close(db) != SQLITE_OK) die("cannot close " + temp.string());
  std::filesystem::rename(temp, target);
  std::printf("gen_songs_db: %zu songs in %s\n", songs.size(), target.c_str());
  return 0;
}
