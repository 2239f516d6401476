/*
 * Reads, searches and writes songs across two SQLite databases, the user's own and an optional
 * shipped one that is only read. List, search and key reads walk the sides, user first, and pass
 * each database's outcome through take, which hands on the rows, fails the call, or drops the
 * shipped database and ends the walk. That drop changes the SongsDb itself, so later calls on it
 * see the user's side alone. Saves check text sizes before their first statement and, like
 * deletes, touch db.user only.
 */
#include "app/songs/store.h"

#include <functional>

#include <fmt/format.h>

#include "app/shell/log.h"
#include "app/shell/size_text.h"
#include "app/shell/text.h"
#include "app/songs/unicode.h"

namespace vantora::songs {

using db::Connection;
using db::Row;
using user_db::SongsDb;

namespace {

// The order here fixes the indexes that map_song_row reads: id is 0, is_public_domain 7, and
// source_url, being optional, has to come last as 8. The search join passes "s." as the prefix,
// giving "s.id, s.title, ...", because songs_fts can carry columns of the same names.
std::string song_columns(std::string_view prefix, bool with_source_url) {
  std::string out;
  for (const char* c : {"id", "title", "author", "year", "lyrics", "ccli", "copyright", "is_public_domain"}) {
    if (!out.empty()) out += ", ";
    out += prefix;
    out += c;
  }
  if (with_source_url) {
    out += ", ";
    out += prefix;
    out += "source_url";
  }
  return out;
}

Result<Song> map_song_row(const Row& r, const char* source) {
  Song s;
  s.id = TRY(r.get<int64_t>(0));
  s.source = source;
  s.title = TRY(r.get<std::string>(1));
  s.author = TRY(r.get<std::optional<std::string>>(2));
  s.year = TRY(r.get<std::optional<int64_t>>(3));
  s.lyrics = TRY(r.get<std::string>(4));
  s.ccli = TRY(r.get<std::optional<std::string>>(5));
  s.copyright = TRY(r.get<std::optional<std::string>>(6));
  s.is_public_domain = TRY(r.get<int64_t>(7)) != 0;
  if (r.column_count() > 8) s.source_url = TRY(r.get<std::optional<std::string>>(8));
  return s;
}

// The select list of one database: the shipped file is always read without
// source_url.
struct Side {
  // Borrowed from the SongsDb. let_shipped_go destroys the shipped connection, so after it this
  // reference must not be used and a loop over the sides has to break.
  Connection& conn;
  const char* source;
  bool source_url;
};

// The shipped side goes last: results then start with the user's songs, and ending the loop when
// that file fails skips no other side.
std::vector<Side> sides(SongsDb& db) {
  std::vector<Side> out{{db.user, SOURCE_USER, db.has_source_url}};
  if (db.shipped) out.push_back({*db.shipped, SOURCE_BUNDLED, false});
  return out;
}

bool is_shipped(const Side& side) { return side.source == std::string_view(SOURCE_BUNDLED); }

// The songs that come with the program are an extra: when their file is
// damaged the user's own songs are answered without them. The damage is
// logged once, and the file is let go so it is not met again.
void let_shipped_go(SongsDb& db, const AppError& e) {
  write_diag_log("songs",
                 "The songs that come with Vantora could not be read (data/songs.db: " + e.message +
                     "); your own songs are listed and searched without them. Reinstalling Vantora restores them.",
                 "warn");
  // From here sides returns the user's side alone, which keeps the message above from being logged
  // again for this SongsDb.
  db.shipped.reset();
}

// A shipped side's failure lets that file go and ends the sides (it is the
// last); the user's side fails the call.
template <class T>
Result<bool> take(SongsDb& db, const Side& side, Result<T> got, const std::function<void(T&&)>& use) {
  if (got) {
    use(std::move(*got));
    return true;
  }
  if (!is_shipped(side)) return fail(got.error());
  let_shipped_go(db, got.error());
  return false;
}

Result<std::vector<Song>> query_songs(Connection& c, const char* source, const std::string& sql, db::Params params) {
  return c.query_map(sql, params, [&](const Row& r) { return map_song_row(r, source); });
}

void append(std::vector<Song>& out, std::vector<Song>&& more) {
  for (auto& s : more) out.push_back(std::move(s));
}

// Each side is queried with the full limit, so 40 could bring 40 user and 10 shipped songs; the
// cut to 40 drops from the end, where the shipped ones are. A negative limit cuts nothing, as
// SQLite also reads a negative LIMIT as no bound.
void cut(std::vector<Song>& songs, int64_t limit) {
  if (limit >= 0 && songs.size() > static_cast<size_t>(limit)) songs.resize(static_cast<size_t>(limit));
}

struct SongTexts {
  std::string_view title;
  const std::optional<std::string>& author;
  std::string_view lyrics;
  const std::optional<std::string>& ccli;
  const std::optional<std::string>& copyright;
  const std::optional<std::string>& source_url;
};

Result<void> check_song_size(const SongTexts& s) {
  const std::string name = "\u201C" + truncate_chars(trim_unicode(s.title), 60) + "\u201D";
  if (s.lyrics.size() > SONG_LYRICS_MAX_BYTES)
    return fail(AppError::invalid_input("The words of " + name + " come to " + size_text(s.lyrics.size()) +
                                        "; a song can hold at most " + size_text(SONG_LYRICS_MAX_BYTES) +
                                        " of words. Nothing was saved."));
  const std::pair<const char*, std::string_view> fields[] = {
      {"title", s.title},
      {"writers", s.author ? std::string_view(*s.author) : std::string_view()},
      {"CCLI number", s.ccli ? std::string_view(*s.ccli) : std::string_view()},
      {"copyright", s.copyright ? std::string_view(*s.copyright) : std::string_view()},
      {"web address", s.source_url ? std::string_view(*s.source_url) : std::string_view()},
  };
  // Sizes are bytes, and exactly 4096 still passes. An absent field is an empty view of size 0.
  for (const auto& [what, text] : fields)
    if (text.size() > SONG_FIELD_MAX_BYTES)
      return fail(AppError::invalid_input("The " + std::string(what) + " of " + name + " is " + size_text(text.size()) +
                                          " long; it can be at most " + size_text(SONG_FIELD_MAX_BYTES) +
                                          ". Nothing was saved."));
  return {};
}

}  // namespace

std::string build_song_match_query(std::string_view query) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < query.size();) {
    size_t start = i;
    // utf8_next moves i past the character it reads, which is the loop's only step, so start to i
    // covers that character's bytes and they are copied unchanged.
    char32_t c = utf8_next(query, i);
    // Anything but a letter, a digit or "_" separates words, so no quote or
    // operator ever reaches the expression.
    bool keep = (c == U'_' || is_alphanumeric(c)) && c != 0xFFFD;
    if (keep) {
      word.append(query.substr(start, i - start));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  std::string expr;
  for (size_t k = 0; k < words.size(); ++k) {
    if (k) expr += ' ';
    expr += '"';
    expr += words[k];
    expr += '"';
    // The star goes outside the quotes, where FTS5 takes it as a prefix mark: amaz becomes "amaz"*
    // and finds Amazing. Words side by side must all occur, so it's becomes "it" "s"* and needs
    // both.
    if (k + 1 == words.size()) expr += '*';
  }
  return expr;
}

Result<std::vector<Song>> list_songs(SongsDb& db, int64_t n) {
  std::vector<Song> out;
  for (auto& side : sides(db)) {
    const char* order = side.source == std::string_view(SOURCE_USER) ? "id DESC" : "title COLLATE NOCASE ASC";
    std::string sql = "SELECT " + song_columns("", side.source_url) + " FROM songs ORDER BY " + order + " LIMIT ?1";
    auto add = [&](std::vector<Song>&& more) { append(out, std::move(more)); };
    if (!TRY(take<std::vector<Song>>(db, side, query_songs(side.conn, side.source, sql, {n}), add))) break;
  }
  return out;
}

Result<std::vector<Song>> search_songs(SongsDb& db, std::string_view query, int64_t limit) {
  // A character takes at least one byte, so a query of no more than SEARCH_MAX_CHARS bytes passes
  // without being counted.
  if (query.size() > SEARCH_MAX_CHARS && utf8_length(query) > SEARCH_MAX_CHARS)
    return fail(AppError::invalid_input(fmt::format(
        "A song search can be at most {} characters long (this one has {}); search for the title or one line.",
        SEARCH_MAX_CHARS, utf8_length(query))));
  std::vector<Song> out;
  std::string expr = build_song_match_query(query);
  if (!expr.empty()) {
    for (auto& side : sides(db)) {
      std::string sql = "SELECT " + song_columns("s.", side.source_url) +
                        " FROM songs_fts f JOIN songs s ON s.id = f.rowid WHERE songs_fts MATCH ?1"
                        " ORDER BY bm25(songs_fts) LIMIT ?2";
      // A shipped file without the index adds nothing rather than failing.
      auto stmt = side.conn.prepare_cached(sql);
      if (!stmt) {
        // No index is no hit; a shipped file that cannot be read at all is let go.
        if (is_shipped(side) && !side.conn.query_value<int64_t>("SELECT count(*) FROM sqlite_master")) {
          let_shipped_go(db, stmt.error());
          break;
        }
        // The user's side comes through here too: its prepare error is not returned, and when no
        // side has a hit the LIKE stage reads that database again and reports its own error.
        continue;
      }
      auto add = [&](std::vector<Song>&& more) { append(out, std::move(more)); };
      auto rows = stmt->map({expr, limit}, [&](const Row& r) { return map_song_row(r, side.source); });
      if (!TRY(take<std::vector<Song>>(db, side, std::move(rows), add))) break;
    }
    // One hit from either database is enough to skip the LIKE stage, so substring matches are
    // never mixed with ranked ones.
    if (!out.empty()) {
      cut(out, limit);
      return out;
    }
  }
  std::string text(trim_unicode(query));
  // A typed % would act as a wildcard, so 100% becomes the pattern %100%. A query of only % or
  // blanks leaves %%, which matches every title and so returns the first rows up to the limit.
  std::erase(text, '%');
  std::string pattern = "%" + text + "%";
  for (auto& side : sides(db)) {
    std::string sql = "SELECT " + song_columns("", side.source_url) +
                      " FROM songs WHERE title LIKE ?1 OR author LIKE ?1 OR lyrics LIKE ?1 LIMIT ?2";
    auto add = [&](std::vector<Song>&& more) { append(out, std::move(more)); };
    if (!TRY(take<std::vector<Song>>(db, side, query_songs(side.conn, side.source, sql, {pattern, limit}), add))) break;
  }
  cut(out, limit);
  return out;
}

Result<std::optional<Song>> get_song(SongsDb& db, std::string_view source, int64_t id) {
  bool user = source == SOURCE_USER;
  // No shipped database counts as song not found, not as an error, and this check must precede the
  // dereference of db.shipped below.
  if (!user && !db.shipped) return std::optional<Song>{};
  Side side = user ? Side{db.user, SOURCE_USER, db.has_source_url} : Side{*db.shipped, SOURCE_BUNDLED, false};
  std::string sql = "SELECT " + song_columns("", side.source_url) + " FROM songs WHERE id = ?1 LIMIT 1";
  return side.conn.query_optional(sql, {id}, [&](const Row& r) { return map_song_row(r, side.source); });
}

Result<Song> upsert_song(SongsDb& db, const SongInput& in) {
  TRY(check_song_size({in.title, in.author, in.lyrics, in.ccli, in.copyright, in.source_url}));
  Connection& c = db.user;
  // An id of the shipped collection is not a user song's id: saving it makes
  // a new user song.
  std::optional<int64_t> id = in.id;
  if (in.source && *in.source != SOURCE_USER) id.reset();
  const bool update = id.has_value();
  int64_t row = 0;
  if (update) {
    // Columns left out here, source_url, is_public_domain and created_at, keep their stored
    // values. An id with no row is no error to SQLite, it just changes nothing; the get_song below
    // then finds no song and the call fails.
    TRY(c.execute("UPDATE songs SET title=?1, author=?2, year=?3, lyrics=?4, ccli=?5, copyright=?6 WHERE id=?7",
                  {in.title, in.author, in.year, in.lyrics, in.ccli, in.copyright, *id}));
    row = *id;
  } else {
    TRY(c.execute("INSERT INTO songs (title, author, year, lyrics, ccli, copyright, source, is_public_domain,"
                  " created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'user', 0, datetime('now'))",
                  {in.title, in.author, in.year, in.lyrics, in.ccli, in.copyright}));
    row = c.last_insert_rowid();
  }
  // An absent source_url leaves the stored one alone; it does not clear it.
  if (db.has_source_url && in.source_url)
    TRY(c.execute("UPDATE songs SET source_url=?1 WHERE id=?2", {*in.source_url, row}));
  auto stored = TRY(get_song(db, SOURCE_USER, row));
  if (!stored) return fail(AppError::msg(update ? "song not found after update" : "song not found after insert"));
  return std::move(*stored);
}

Result<int64_t> insert_songs(SongsDb& db, const std::vector<SongImportInput>& items) {
  if (items.empty()) return 0;
  // All items are checked before the transaction opens, so one oversized song at the end of the
  // list leaves no write to undo.
  for (const auto& it : items) TRY(check_song_size({it.title, it.author, it.lyrics, it.ccli, it.copyright, it.source_url}));
  const bool with_url = db.has_source_url;
  return db.user.transaction([&](Connection& c) -> Result<int64_t> {
    // Prepared once and run per item. with_url picks both the SQL and the bindings below, seven
    // values or six, and the two choices have to agree.
    auto stmt = TRY(c.prepare_cached(
        with_url ? "INSERT INTO songs (title, author, year, lyrics, ccli, copyright, source, is_public_domain,"
                   " created_at, source_url) VALUES (?1, ?2, NULL, ?3, ?4, ?5, 'user', ?6, datetime('now'), ?7)"
                 : "INSERT INTO songs (title, author, year, lyrics, ccli, copyright, source, is_public_domain,"
                   " created_at) VALUES (?1, ?2, NULL, ?3, ?4, ?5, 'user', ?6, datetime('now'))"));
    for (const auto& it : items) {
      if (with_url) {
        TRY(stmt.execute({it.title, it.author, it.lyrics, it.ccli, it.copyright, it.is_public_domain, it.source_url}));
      } else {
        TRY(stmt.execute({it.title, it.author, it.lyrics, it.ccli, it.copyright, it.is_public_domain}));
      }
    }
    return static_cast<int64_t>(items.size());
  });
}

Result<std::vector<TitleAuthor>> song_title_author_keys(SongsDb& db) {
  std::vector<TitleAuthor> out;
  for (auto& side : sides(db)) {
    auto rows = side.conn.query_map("SELECT title, author FROM songs", {}, [](const Row& r) -> Result<TitleAuthor> {
      return TitleAuthor{TRY(r.get<std::string>(0)), TRY(r.get<std::optional<std::string>>(1))};
    });
    auto add = [&](std::vector<TitleAuthor>&& more) {
      for (auto& r : more) out.push_back(std::move(r));
    };
    if (!TRY(take<std::vector<TitleAuthor>>(db, side, std::move(rows), add))) break;
  }
  return out;
}

Result<void> delete_song(SongsDb& db, int64_t id, const std::optional<std::string>& source) {
  if (source && *source != SOURCE_USER) return {};
  // An id with no row deletes nothing and still succeeds.
  TRY(db.user.execute("DELETE FROM songs WHERE id = ?1", {id}));
  return {};
}

}  // namespace vantora::songs
