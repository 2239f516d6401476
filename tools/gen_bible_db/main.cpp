// Builds the shipped bible.db from the public-domain SWORD modules that
// Debian packages (sword-text-kjv, sword-text-web), read through libsword's
// mod2imp. Run by the build (target bible_db); it takes a few seconds.
//
//   gen_bible_db --out <bible.db> --translation CODE=MODULE=Full name [...]
//                [--imp CODE=<dump file>]
//
// The first translation fixes the verse positions (its versification); a
// verse another module numbers beyond them is joined to the last verse of
// its chapter that exists, so no text is lost and no position is invented.
#include <sqlite3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/scripture/book_names.h"
#include "tools/gen_bible_db/osis_text.h"

extern char** environ;

namespace {

using vantora::gen_bible_db::ImpEntry;

struct Translation {
  std::string code;
  std::string module;
  std::string full_name;
  std::string dump_file;  // read instead of running mod2imp (tests)
};

using Position = std::tuple<int64_t, int64_t, int64_t>;  // book, chapter, verse

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "gen_bible_db: %s\n", message.c_str());
  std::exit(1);
}

std::string run_mod2imp(const std::string& module) {
  int fds[2];
  if (pipe(fds) != 0) die("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::string prog = "mod2imp";
  std::vector<char*> argv = {prog.data(), const_cast<char*>(module.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "mod2imp", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) die("cannot start mod2imp (install libsword-utils)");
  std::string out;
  char buf[1 << 16];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("mod2imp " + module + " failed (is the module installed? sword-text-kjv, sword-text-web)");
  if (out.find("$$$") == std::string::npos)
    die("module " + module + " is not installed (install sword-text-kjv and sword-text-web)");
  return out;
}

std::string read_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) die("cannot read " + path);
  std::string out;
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// Verse texts of one module by position, 66 books only, headings skipped.
std::map<Position, std::string> load_texts(const Translation& t) {
  std::string dump = t.dump_file.empty() ? run_mod2imp(t.module) : read_file(t.dump_file);
  std::map<Position, std::string> texts;
  for (const ImpEntry& e : vantora::gen_bible_db::parse_imp(dump)) {
    auto book = vantora::gen_bible_db::sword_book_number(e.book);
    if (!book || e.chapter < 1 || e.verse < 1) continue;
    std::string text = vantora::gen_bible_db::osis_to_plain(e.body);
    if (text.empty()) continue;
    texts[{*book, e.chapter, e.verse}] = std::move(text);
  }
  return texts;
}

class Db {
 public:
  explicit Db(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      die("cannot create " + path);
  }
  ~Db() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string m = err ? err : "unknown error";
      sqlite3_free(err);
      die(m + " in: " + sql);
    }
  }
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db_));
    return s;
  }
  void step_done(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) die(sqlite3_errmsg(db_));
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string quoted(const std::string& ident) { return "\"" + ident + "\""; }

void usage() {
  die("usage: gen_bible_db --out <bible.db> --translation CODE=MODULE=Full name [...] [--imp CODE=<file>]");
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_path;
  std::vector<Translation> translations;
  std::map<std::string, std::string> dumps;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) usage();
    std::string value = argv[++i];
    if (arg == "--out") {
      out_path = value;
    } else if (arg == "--translation") {
      size_t a = value.find('='), b = value.find('=', a == std::string::npos ? a : a + 1);
      if (a == std::string::npos || b == std::string::npos) usage();
      Translation t{value.substr(0, a), value.substr(a + 1, b - a - 1), value.substr(b + 1), {}};
      // Codes become column names; keep them to plain letters and digits.
      if (t.code.empty() || !std::all_of(t.code.begin(), t.code.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
          }))
        die("translation code must be upper-case letters and digits: " + t.code);
      translations.push_back(std::move(t));
    } else if (arg == "--imp") {
      size_t a = value.find('=');
      if (a == std::string::npos) usage();
      dumps[value.substr(0, a)] = value.substr(a + 1);
    } else {
      usage();
    }
  }
  if (out_path.empty() || translations.empty()) usage();
  for (Translation& t : translations)
    if (auto it = dumps.find(t.code); it != dumps.end()) t.dump_file = it->second;

  std::vector<std::map<Position, std::string>> texts;
  for (const Translation& t : translations) texts.push_back(load_texts(t));

  // Positions come from the first translation; extra verses of the others are
  // appended to the last existing verse of the same chapter.
  const auto& base = texts[0];
  if (base.empty()) die("no verses read from " + translations[0].module);
  std::vector<std::map<Position, std::string>> placed(texts.size());
  placed[0] = base;
  for (size_t t = 1; t < texts.size(); ++t) {
    for (auto& [pos, text] : texts[t]) {
      auto target = base.upper_bound(pos);
      if (base.contains(pos)) {
        target = base.find(pos);
      } else {
        if (target == base.begin()) continue;
        --target;
        if (std::get<0>(target->first) != std::get<0>(pos) || std::get<1>(target->first) != std::get<1>(pos)) {
          std::fprintf(stderr, "gen_bible_db: %s %lld:%lld:%lld has no place; left out\n", translations[t].code.c_str(),
                       static_cast<long long>(std::get<0>(pos)), static_cast<long long>(std::get<1>(pos)),
                       static_cast<long long>(std::get<2>(pos)));
          continue;
        }
      }
      std::string& slot = placed[t][target->first];
      if (!slot.empty()) slot += ' ';
      slot += text;
    }
  }

  std::filesystem::path out(out_path);
  std::filesystem::create_directories(out.parent_path().empty() ? "." : out.parent_path());
  std::filesystem::path tmp = out;
  tmp += ".tmp";
  std::filesystem::remove(tmp);
  {
    Db db(tmp.string());
    db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA page_size=4096;");
    db.exec("BEGIN");
    db.exec(
        "CREATE TABLE books (book_number INTEGER PRIMARY KEY, long_name TEXT NOT NULL UNIQUE);"
        "CREATE TABLE translations (code TEXT PRIMARY KEY, full_name TEXT NOT NULL, api_bible_id TEXT,"
        " is_bundled INTEGER NOT NULL, is_cached INTEGER NOT NULL, sort_order INTEGER NOT NULL);");
    std::string columns, fts_columns;
    for (const Translation& t : translations) {
      columns += ", " + quoted(lower(t.code) + "_text") + " TEXT";
      fts_columns += quoted(lower(t.code) + "_text") + ", ";
    }
    db.exec("CREATE TABLE verses (id INTEGER PRIMARY KEY, book_number INTEGER NOT NULL,"
            " chapter_number INTEGER NOT NULL, verse_number INTEGER NOT NULL" +
            columns + ", UNIQUE (book_number, chapter_number, verse_number));");
    // Search reads its last word as a prefix ("lord*"); a prefix the index
    // keeps is one lookup, any other is every term that starts so, merged.
    // Four letters covers the common words of the texts ("lord", "king").
    db.exec("CREATE VIRTUAL TABLE verses_fts USING fts5(" + fts_columns +
            "content='verses', content_rowid='id', prefix='2 3 4');");

    sqlite3_stmt* book = db.prepare("INSERT INTO books (book_number, long_name) VALUES (?1, ?2)");
    for (size_t i = 0; i < vantora::scripture::BOOK_NAMES.size(); ++i) {
      sqlite3_bind_int64(book, 1, static_cast<int64_t>(i + 1));
      auto name = vantora::scripture::BOOK_NAMES[i];
      sqlite3_bind_text(book, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      db.step_done(book);
    }
    sqlite3_finalize(book);

    sqlite3_stmt* tr = db.prepare(
        "INSERT INTO translations (code, full_name, api_bible_id, is_bundled, is_cached, sort_order)"
        " VALUES (?1, ?2, NULL, 1, 1, ?3)");
    for (size_t i = 0; i < translations.size(); ++i) {
      sqlite3_bind_text(tr, 1, translations[i].code.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(tr, 2, translations[i].full_name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(tr, 3, static_cast<int64_t>(i + 1));
      db.step_done(tr);
    }
    sqlite3_finalize(tr);

    std::string placeholders;
    for (size_t i = 0; i < translations.size(); ++i) placeholders += ", ?" + std::to_string(i + 5);
    std::string names;
    for (const Translation& t : translations) names += ", " + quoted(lower(t.code) + "_text");
    sqlite3_stmt* verse = db.prepare("INSERT INTO verses (id, book_number, chapter_number, verse_number" + names +
                                     ") VALUES (?1, ?2, ?3, ?4" + placeholders + ")");
    int64_t id = 0;
    for (const auto& [pos, text] : base) {
      sqlite3_bind_int64(verse, 1, ++id);
      sqlite3_bind_int64(verse, 2, std::get<0>(pos));
      sqlite3_bind_int64(verse, 3, std::get<1>(pos));
      sqlite3_bind_int64(verse, 4, std::get<2>(pos));
      for (size_t t = 0; t < placed.size(); ++t) {
        auto it = placed[t].find(pos);
        if (it == placed[t].end()) sqlite3_bind_null(verse, static_cast<int>(t + 5));
        else sqlite3_bind_text(verse, static_cast<int>(t + 5), it->second.c_str(), -1, SQLITE_STATIC);
      }
      db.step_done(verse);
    }
    sqlite3_finalize(verse);
    // What the program checks the file against when it opens it: a damaged
    // copy must not pass for the real thing.
    std::string counts = "CREATE TABLE shipped_counts (name TEXT PRIMARY KEY, row_count INTEGER NOT NULL);"
                         "INSERT INTO shipped_counts SELECT 'books', COUNT(*) FROM books;"
                         "INSERT INTO shipped_counts SELECT 'translations', COUNT(*) FROM translations;"
                         "INSERT INTO shipped_counts SELECT 'verses', COUNT(*) FROM verses;";
    for (const Translation& t : translations) {
      const std::string column = quoted(lower(t.code) + "_text");
      counts += "INSERT INTO shipped_counts SELECT '" + lower(t.code) + "_text', COUNT(*) FROM verses WHERE " + column +
                " IS NOT NULL AND " + column + " <> '';";
    }
    db.exec(counts);
    db.exec("INSERT INTO verses_fts(verses_fts) VALUES('rebuild');");
    db.exec("INSERT INTO verses_fts(verses_fts) VALUES('optimize');");
    db.exec("COMMIT");
    db.exec("ANALYZE; VACUUM;");
  }
  // Replace the old file only once the new one is complete.
  std::filesystem::rename(tmp, out);
  return 0;
}
