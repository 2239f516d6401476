/*
 * Supplies the data-home tests with keys, small databases, file helpers and two ways to look from
 * outside. The schema helpers build on open_db and pass its optional key on, so the same tables
 * can be made plain or locked. Failures are reported by expectations inside the helpers, which
 * therefore belong in a running test. sqlite3_cli reads a database in a separate process, as a
 * program without the key would.
 */
#pragma once
// For the data-home tests: plain and locked home databases with a few rows,
// Debian's sqlite3 as the outside reader, and the diagnostic lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/data_home/data_home.h"
#include "app/history/db.h"
#include "app/history/test_fixture.h"
#include "app/shell/log.h"

// Declared at global scope so that it names the C library's variable; inside the namespace it
// would be a different one.
extern char** environ;

namespace vantora::data_home::testing {

using history::testing::TempFolder;

// key_of(1) begins 1, 8, 15, and values wrap at 256. Two different seeds give keys that differ in
// every byte.
inline DataKey key_of(uint8_t seed) {
  DataKey k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed + i * 7);
  return k;
}

// A home database with its own schema, opened plain or keyed.
inline db::Connection open_db(const std::filesystem::path& path, const std::optional<DataKey>& key = std::nullopt) {
  auto conn = key ? open_locked_db(path, *key) : db::Connection::open(path);
  EXPECT_TRUE(conn) << conn.error().message;
  return std::move(*conn);
}

// The schema step takes the connection over and hands it back in its result.
inline db::Connection transcriptions_db(const std::filesystem::path& path,
                                        const std::optional<DataKey>& key = std::nullopt) {
  auto conn = open_db(path, key);
  auto h = history::ensure_history_schema(std::move(conn));
  EXPECT_TRUE(h) << h.error().message;
  return std::move(h->conn);
}

// Besides its segments, each session gets one scripture and one generated text, so every call
// leaves rows in all the tables it names.
inline void add_session(db::Connection& c, const std::string& id, const std::vector<std::string>& segments) {
  ASSERT_TRUE(c.execute("INSERT INTO sessions (id, title, started_at) VALUES (?1, ?2, '2025-03-09T10:00:00Z')",
                        {id, "Sermon " + id}));
  for (const auto& text : segments) {
    ASSERT_TRUE(c.execute("INSERT INTO segments (session_id, text, timestamp, is_final, engine) VALUES "
                          "(?1, ?2, 1.5, 1, 'cloud')",
                          {id, text}));
    // Read before the next insert, which would change it. The index row and the word row both
    // refer to the segment by this number.
    const int64_t seg = c.last_insert_rowid();
    ASSERT_TRUE(c.execute("INSERT INTO segments_fts(rowid, text) VALUES (?1, ?2)", {seg, text}));
    ASSERT_TRUE(c.execute("INSERT INTO segment_words (segment_id, idx, text, start_ms, end_ms) VALUES (?1, 0, ?2, 0, "
                          "400)",
                          {seg, text}));
  }
  ASSERT_TRUE(c.execute("INSERT INTO session_scriptures (session_id, book, chapter, verse_start, translation, "
                        "detected_at) VALUES (?1, 'John', 3, 16, 'KJV', 2.0)",
                        {id}));
  ASSERT_TRUE(c.execute("INSERT INTO generated_content (session_id, content_type, content, generated_at) VALUES "
                        "(?1, 'summary', 'a summary', 1)",
                        {id}));
}

inline constexpr const char* NOTES_SCHEMA =
    "PRAGMA journal_mode = WAL; CREATE TABLE IF NOT EXISTS notes (id TEXT PRIMARY KEY, title TEXT, display_title "
    "TEXT, content TEXT, created_at TEXT, updated_at TEXT);";
inline constexpr const char* RECORDINGS_SCHEMA =
    "PRAGMA journal_mode = WAL; CREATE TABLE IF NOT EXISTS recordings (path TEXT PRIMARY KEY, started_at_ms "
    "INTEGER); CREATE TABLE IF NOT EXISTS recording_points (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT, ts_ms "
    "INTEGER, label TEXT);";

inline db::Connection notes_db(const std::filesystem::path& path, const std::optional<DataKey>& key = std::nullopt) {
  auto c = open_db(path, key);
  EXPECT_TRUE(c.execute_batch(NOTES_SCHEMA));
  return c;
}

inline db::Connection recordings_db(const std::filesystem::path& path,
                                    const std::optional<DataKey>& key = std::nullopt) {
  auto c = open_db(path, key);
  EXPECT_TRUE(c.execute_batch(RECORDINGS_SCHEMA));
  return c;
}

// A failed query gives -1, which no real count equals.
inline int64_t count(db::Connection& c, const std::string& sql) {
  auto v = c.query_value<int64_t>(sql);
  EXPECT_TRUE(v) << sql << ": " << v.error().message;
  return v ? *v : -1;
}

// The status stays -1 when the program could not be started or was ended by a signal.
struct CliAnswer {
  int status = -1;
  std::string output;
};

// Debian's own sqlite3, which knows nothing of keys.
inline CliAnswer sqlite3_cli(const std::filesystem::path& db, const std::string& sql) {
  const std::filesystem::path out = db.parent_path() / "cli-output.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Follows the redirection of standard output, since the actions run in the order they were
  // added. Error messages thus land in the same file, where the tests look for them.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::string prog = "/usr/bin/sqlite3", file = db.string(), query = sql;
  char* argv[] = {prog.data(), file.data(), query.data(), nullptr};
  pid_t pid = 0;
  CliAnswer a;
  if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ) == 0) {
    int st = 0;
    // The output is complete only once the process has ended.
    waitpid(pid, &st, 0);
    a.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  std::ifstream in(out);
  std::ostringstream text;
  text << in.rdbuf();
  a.output = text.str();
  std::filesystem::remove(out);
  return a;
}

inline bool logged(const std::string& part) {
  for (const auto& line : recent_diag_lines())
    if (line.msg.find(part) != std::string::npos) return true;
  return false;
}

inline void write_file(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  // The stream is a temporary, closed at the end of the statement, so the content is written out
  // before the caller goes on. An existing file is replaced.
  std::ofstream(p, std::ios::binary) << content;
}

// A missing file reads as an empty string, just like an empty one.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vantora::data_home::testing
