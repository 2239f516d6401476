/*
 * Reads songs and their lyrics out of an EasyWorship data folder. easyworship_read searches below
 * the chosen folder for the one that holds both databases, loads the lyrics into a map, joins each
 * song row to its lyric by id and sorts the result by title. Both databases go through
 * open_easyworship_db, which picks a way of opening from the file's journal mode and sets up the
 * connection before handing it out. Failures travel back as Result errors that carry a readable
 * message.
 */
#include "app/songs/easyworship.h"

#include <sqlite3.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <vector>

#include "app/shell/text.h"
#include "app/songs/unicode.h"
#include "app/user_db/user_db.h"

namespace vantora::songs {

namespace fs = std::filesystem;

namespace {

// Bytes that are not valid UTF-8 are replaced, so the text serves for messages and name comparison
// only; files are opened through the fs::path itself.
std::string path_text(const fs::path& p) { return utf8_lossy(p.string()); }

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string_view t = trim_unicode(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Lower-cased entry names of a folder; nothing when it cannot be listed.
std::optional<std::vector<std::string>> lower_names(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(unicode_lower(path_text(it->path().filename())));
  }
  return out;
}

// An outside file decides what its schema holds: the two tables we read must
// be plain tables, so no view or virtual table of the file runs on our query.
Result<void> require_real_table(db::Connection& c, std::string_view table, const std::string& lead) {
  // NOCASE matches SQLite's own rule for table names, so a table created as "Word" is found as
  // "word". The result has two layers: a failed query, and an empty optional when no row has that
  // name.
  auto type = c.query_optional("SELECT type FROM sqlite_master WHERE name = ?1 COLLATE NOCASE", {table},
                               [](const db::Row& r) { return r.get<std::string>(0); });
  if (!type) return fail(AppError::database(lead + type.error().message));
  if (!*type) return fail(AppError::database(lead + "no such table: " + std::string(table)));
  if (**type != "table") return fail(AppError::database(lead + std::string(table) + " is not a table"));
  return {};
}

}  // namespace

// Orders by the bytes of the lower-cased texts and reduces the result to -1, 0 or 1, so "Amen" and
// "AMEN" are equal. It uses no locale.
int compare_utf8_u_ci(std::string_view a, std::string_view b) {
  std::string la = unicode_lower(a), lb = unicode_lower(b);
  int c = la.compare(lb);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Only the entry's name is lower-cased, so `lower_name` must already be in lower case. The
// returned path keeps the spelling on disk, which a case-sensitive file system needs for opening.
std::optional<fs::path> find_file_case_insensitive(const fs::path& folder, std::string_view lower_name) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    if (unicode_lower(path_text(it->path().filename())) == lower_name) return it->path();
  }
  return std::nullopt;
}

// Searches level by level, so the match nearest to `start` wins. `start` is itself the first
// level: a limit of 3 would cover it, its children and its grandchildren. Both files must lie in
// the same folder.
std::optional<fs::path> find_easyworship_data_folder(const fs::path& start) {
  std::vector<fs::path> level{start};
  int looked_at = 0;
  for (int depth = 0; depth < EASYWORSHIP_SEARCH_LEVELS; ++depth) {
    std::vector<fs::path> next;
    for (const auto& folder : level) {
      // The budget counts folders over all levels, including those that cannot be listed, and
      // running out ends the whole search. Together with the depth limit it also bounds a walk
      // through links that lead back up, since is_directory follows links.
      if (++looked_at > EASYWORSHIP_SEARCH_FOLDERS) return std::nullopt;
      auto names = lower_names(folder);
      if (!names) continue;
      bool songs = std::find(names->begin(), names->end(), "songs.db") != names->end();
      bool words = std::find(names->begin(), names->end(), "songwords.db") != names->end();
      if (songs && words) return folder;
      std::error_code ec;
      fs::directory_iterator it(folder, ec);
      if (ec) continue;
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code kind;
        if (fs::is_directory(it->path(), kind) && !kind) next.push_back(it->path());
      }
    }
    if (next.empty()) return std::nullopt;
    level = std::move(next);
  }
  return std::nullopt;
}

// SQLite opens a file only at its first statement, so each attempt reads
// the schema at once: a failure then falls to the next way of opening.
Result<db::Connection> opened_and_read(Result<db::Connection> c) {
  if (!c) return c;
  if (auto r = c->query_value<int64_t>("SELECT count(*) FROM sqlite_master"); !r) return fail(r.error());
  return c;
}

// The file's header names WAL mode (read and write versions 2).
bool in_wal_mode(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file too short for these 20 bytes, or unreadable, counts as not being in WAL mode and is
  // then tried as an ordinary database.
  char header[20] = {};
  if (!in.read(header, sizeof header)) return false;
  return header[18] == 2 && header[19] == 2;
}

bool has_pending_wal(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(fs::path(file.string() + "-wal"), ec);
  // A missing log sets ec and so counts as nothing pending, just like an empty one.
  return !ec && size > 0;
}

// EasyWorship's own folder is never written to: a WAL database whose log
// still holds changes is read from a private copy of the pair (SQLite
// replays the log there), taken into memory, and the copy removed.
Result<db::Connection> open_private_copy(const fs::path& file) {
  std::string pattern = (fs::temp_directory_path() / "vantora-easyworship-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so `pattern` holds the real path afterwards. It creates
  // the folder with access for the owner only.
  if (mkdtemp(pattern.data()) == nullptr)
    return fail(AppError::io("could not make a private folder to read " + path_text(file) + " in"));
  const fs::path dir(pattern);
  // Removes the folder on every way out of the function. It is declared before the connections, so
  // `copy` is destroyed, and its files closed, before they are deleted.
  struct Remove {
    fs::path dir;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } remove{dir};
  std::error_code ec;
  fs::copy_file(file, dir / "copy.db", ec);
  // SQLite finds a log by the database's name plus "-wal", so the second copy must be named after
  // the first. The -shm file is not needed, as SQLite rebuilds it from the log.
  if (!ec) fs::copy_file(fs::path(file.string() + "-wal"), dir / "copy.db-wal", ec);
  if (ec) return fail(AppError::io("could not copy " + path_text(file) + " to read it: " + ec.message()));
  auto copy = TRY(opened_and_read(db::Connection::open(dir / "copy.db")));
  auto memory = TRY(db::Connection::open_in_memory());
  // SQLite leaves the error of a failed init on the destination connection, so the message is
  // taken from `memory`, not `copy`.
  sqlite3_backup* b = sqlite3_backup_init(memory.raw(), "main", copy.raw(), "main");
  if (b == nullptr) return fail(AppError::database(std::string("could not read ") + path_text(file) + ": " +
                                                   sqlite3_errmsg(memory.raw())));
  // -1 copies all remaining pages in one step, so anything but SQLITE_DONE is a failure. The
  // backup is finished before rc is tested, which frees it on either outcome.
  const int rc = sqlite3_backup_step(b, -1);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE)
    return fail(AppError::database("could not read " + path_text(file) + ": " + sqlite3_errstr(rc)));
  return memory;
}

Result<db::Connection> open_easyworship_db(const fs::path& file) {
  auto opts = db::Connection::read_only_options();
  std::optional<db::Connection> conn;
  if (in_wal_mode(file)) {
    // Even a read-only reader of a WAL database makes -shm and -wal files
    // beside it; immutable reads nothing but the main file, which is whole
    // when the log is empty.
    auto opened = has_pending_wal(file)
                      ? open_private_copy(file)
                      : opened_and_read(db::Connection::open_uri(user_db::sqlite_file_uri(file, true), opts));
    if (!opened) return fail(AppError::database("could not open " + path_text(file) + ": " + opened.error().message));
    conn.emplace(std::move(*opened));
  } else if (auto first = opened_and_read(db::Connection::open_uri(user_db::sqlite_file_uri(file, false), opts))) {
    conn.emplace(std::move(*first));
  } else {
    // A file in a folder we may not write to (or locked by EasyWorship) can
    // still be read as immutable.
    auto second = opened_and_read(db::Connection::open_uri(user_db::sqlite_file_uri(file, true), opts));
    if (!second)
      return fail(AppError::database("could not open " + path_text(file) + ": " + first.error().message +
                                     " (and immutable retry: " + second.error().message + ")"));
    conn.emplace(std::move(*second));
  }
  sqlite3* raw = conn->raw();
  // Defensive mode blocks SQL that could damage the database file on purpose, and with the trusted
  // schema off, the file's schema may not call functions that are not marked harmless.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // Registered before the connection is handed out, because SQLite refuses a statement that needs
  // a collation it does not know.
  if (auto r = conn->create_collation("UTF8_U_CI", compare_utf8_u_ci); !r)
    return fail(AppError::database("registering UTF8_U_CI failed: " + r.error().message));
  return std::move(*conn);
}

Result<EasyWorshipFolder> easyworship_read(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return fail(AppError::invalid_input(path_text(path) + " is not a folder."));
  auto folder = find_easyworship_data_folder(path);
  if (!folder)
    return fail(AppError::invalid_input(
        "Couldn't find Songs.db and SongWords.db in that folder. In EasyWorship they live in "
        "Documents/Softouch/Easyworship/Default/v6.1/Databases/Data."));
  // Looks the files up again to get their spelling on disk. The search has already seen both
  // names, so a miss here means the folder changed or could not be listed this time.
  auto songs_file = find_file_case_insensitive(*folder, "songs.db");
  if (!songs_file) return fail(AppError::invalid_input("Songs.db is missing from that folder."));
  auto words_file = find_file_case_insensitive(*folder, "songwords.db");
  if (!words_file)
    return fail(AppError::invalid_input(
        "SongWords.db is missing from that folder. It holds the lyrics; Songs.db alone only has titles."));

  // Lyrics by song_id, which is matched with the rowid of the song table below. They are loaded
  // first so that one pass over the songs can join them; the block closes this database before the
  // other is opened.
  std::map<int64_t, std::string> words;
  {
    auto c = TRY(open_easyworship_db(*words_file));
    const std::string lead = "SongWords.db has no readable `word` table: ";
    TRY(require_real_table(c, "word", lead));
    auto stmt = c.prepare("SELECT song_id, words FROM word");
    if (!stmt) return fail(AppError::database(lead + stmt.error().message));
    TRY(stmt->for_each({}, [&](const db::Row& r) -> Result<void> {
      auto id = TRY(r.get<std::optional<int64_t>>(0));
      auto text = TRY(r.get<std::optional<std::string>>(1));
      // Rows without an id or with blank text are left out, so their songs count as skipped later.
      // Should an id repeat, the row read last replaces the earlier one.
      if (!id || !text || trim_unicode(*text).empty()) return {};
      words[*id] = std::move(*text);
      return {};
    }));
  }

  EasyWorshipFolder out;
  out.folder = path_text(*folder);
  {
    auto c = TRY(open_easyworship_db(*songs_file));
    const std::string lead = "Songs.db has no readable `song` table: ";
    TRY(require_real_table(c, "song", lead));
    auto stmt = c.prepare("SELECT rowid, title, author, copyright, reference_number FROM song");
    if (!stmt) return fail(AppError::database(lead + stmt.error().message));
    TRY(stmt->for_each({}, [&](const db::Row& r) -> Result<void> {
      int64_t id = TRY(r.get<int64_t>(0));
      auto title = TRY(r.get<std::optional<std::string>>(1));
      auto author = TRY(r.get<std::optional<std::string>>(2));
      auto copyright = TRY(r.get<std::optional<std::string>>(3));
      auto ccli = TRY(r.get<std::optional<std::string>>(4));
      auto found = words.find(id);
      if (found == words.end()) {
        // A song without lyrics is counted, not treated as an error. Lyrics without a song are
        // simply left over in the map.
        ++out.skipped;
        return {};
      }
      EasyWorshipSong s;
      s.id = id;
      s.title = title ? std::string(trim_unicode(*title)) : std::string();
      s.author = trimmed_or_none(author);
      s.copyright = trimmed_or_none(copyright);
      s.ccli = trimmed_or_none(ccli);
      // The text is moved on exactly as stored; only the test for blank lyrics trims it.
      s.rtf = std::move(found->second);
      words.erase(found);  // each lyric is used at most once
      out.songs.push_back(std::move(s));
      return {};
    }));
  }
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(out.songs.size());
  // Each title is lower-cased once here, not again in every comparison, and carries its index.
  // Titles "b" and "A" give ("b", 0) and ("a", 1), which sort to A, b.
  for (size_t i = 0; i < out.songs.size(); ++i) keys.emplace_back(unicode_lower(out.songs[i].title), i);
  // Only the title is compared, and the sort is stable, so songs with equal titles keep the order
  // in which they were read. Songs without a title come first.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<EasyWorshipSong> sorted;
  sorted.reserve(keys.size());
  // Every index occurs once among the keys, so no song is moved from twice.
  for (auto& k : keys) sorted.push_back(std::move(out.songs[k.second]));
  out.songs = std::move(sorted);
  return out;
}

}  // namespace vantora::songs
