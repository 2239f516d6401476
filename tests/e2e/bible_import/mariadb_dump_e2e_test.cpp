// A genuine mariadb-dump of the KJV imports: a MariaDB server is started on a
// socket in a temporary folder (no network), the KJV of the built bible.db is
// loaded into it, dumped with mariadb-dump, and the dump is read back.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "app/bible/bible_db.h"
#include "app/bible/parsers/parsers.h"
#include "app/bible/test_fixture.h"
#include "app/shell/test_process.h"

// POSIX leaves this declaration to the program; it hands mariadbd the test's own environment at
// spawn.
extern char** environ;

namespace vantora::bible {
namespace {

// Walks PATH entry by entry. On the last entry find gives npos, so substr takes the rest and the
// loop then ends on an empty view. An unset PATH falls back to the two usual folders; one that is
// set but empty finds nothing.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(0, colon)) / program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  return false;
}

// Builds a SQL string literal: Lord's becomes 'Lord\'s'. This relies on the server reading
// backslash as an escape, its default mode. Other bytes pass unchanged, so UTF-8 text needs the
// client to load it as utf8mb4.
std::string mysql_quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Owns one server process for the life of the object. The constructor reports failure through
// error() instead of throwing, so the caller must see an empty error() before using client().
class MariaDbServer {
 public:
  explicit MariaDbServer(const std::filesystem::path& dir) : dir_(dir), socket_((dir / "mysqld.sock").string()) {
    auto data = (dir / "data").string();
    // Normal authentication gives root an empty password, which is what lets client() log in as
    // root whatever system user runs the test.
    auto installed = vantora::testing::run_process({"mariadb-install-db", "--no-defaults", "--datadir=" + data,
                                           "--user=" + user(), "--auth-root-authentication-method=normal",
                                           "--skip-test-db"});
    if (installed.exit_code != 0) {
      error_ = "mariadb-install-db failed: " + installed.out;
      return;
    }
    std::vector<std::string> argv = {"mariadbd",          "--no-defaults",
                                     "--datadir=" + data, "--socket=" + socket_,
                                     "--skip-networking", "--pid-file=" + (dir / "mysqld.pid").string(),
                                     "--log-error=" + (dir / "error.log").string(), "--user=" + user(),
                                     "--innodb-buffer-pool-size=64M"};
    // The spawn call wants a null-terminated array of mutable pointers. They point into the
    // strings of argv, so argv must not change or go away before the call returns.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) {
      error_ = "mariadbd could not be started";
      // A failed spawn leaves the pid unspecified; -1 keeps the destructor from signalling some
      // unrelated process.
      pid_ = -1;
      return;
    }
    // The client waits for the server itself (and retries), so the test
    // does not poll.
    auto up = client("mariadb-admin", {"--wait=60", "--connect-timeout=60", "ping"});
    // pid_ stays set here, so a server that started but never answered is still stopped by the
    // destructor.
    if (up.exit_code != 0) error_ = "the server did not come up: " + up.out;
  }
  ~MariaDbServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      // Waiting reaps the child and makes sure the server has finished with its data files before
      // the test's TempDir, declared earlier and so destroyed later, goes away.
      waitpid(pid_, &status, 0);
    }
  }
  const std::string& error() const { return error_; }

  vantora::testing::ProcessResult client(const std::string& program, std::vector<std::string> args,
                                const std::string& input = {}) {
    // MariaDB programs accept --no-defaults only as the first option, so the caller's arguments
    // are appended after these.
    std::vector<std::string> argv = {program, "--no-defaults", "--socket=" + socket_, "--user=root"};
    argv.insert(argv.end(), args.begin(), args.end());
    return vantora::testing::run_process(argv, input);
  }

 private:
  static std::string user() {
    // id ends its output with a newline, which would otherwise become part of the --user option.
    auto out = vantora::testing::run_process({"id", "-un"}).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  std::filesystem::path dir_;
  std::string socket_;
  pid_t pid_ = -1;
  std::string error_;
};

TEST(MariaDbDump, TheKjvImports) {
  for (const char* program : {"mariadbd", "mariadb-install-db", "mariadb-admin", "mariadb", "mariadb-dump"}) {
    if (!on_path(program)) GTEST_SKIP() << program << " is not installed (Debian: mariadb-server, mariadb-client)";
  }
  auto path = bible_db_path(std::filesystem::path(VANTORA_BINARY_DIR));
  ASSERT_TRUE(path.has_value());
  auto db = open_bible_db(*path);
  ASSERT_TRUE(db.has_value());
  // The order matters: rows are inserted in this sequence, get ascending ids, and are compared by
  // position at the end.
  auto kjv = db->conn.query_map(
      "SELECT book_number, chapter_number, verse_number, kjv_text FROM verses WHERE kjv_text IS NOT NULL"
      " ORDER BY book_number, chapter_number, verse_number",
      {}, [](const db::Row& r) -> Result<ParsedVerse> {
        return ParsedVerse{TRY(r.get<int64_t>(0)), TRY(r.get<int64_t>(1)), TRY(r.get<int64_t>(2)),
                           TRY(r.get<std::string>(3))};
      });
  ASSERT_TRUE(kjv.has_value());
  ASSERT_EQ(kjv->size(), 31102u);

  testing::TempDir dir("mariadb");
  MariaDbServer server(dir.path());
  ASSERT_EQ(server.error(), "");

  std::string load =
      "CREATE DATABASE bible CHARACTER SET utf8mb4;\nUSE bible;\n"
      "CREATE TABLE t_kjv (id int(11) unsigned NOT NULL AUTO_INCREMENT, b int(11) NOT NULL, c int(11) NOT NULL,"
      " v int(11) NOT NULL, t text COLLATE utf8mb4_unicode_ci NOT NULL, PRIMARY KEY (id))"
      " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n";
  // Each INSERT carries up to 500 rows, which bounds the statement size. With 31102 verses that
  // makes 63 statements; the last starts at 31000 and holds 102 rows.
  for (size_t i = 0; i < kjv->size(); i += 500) {
    load += "INSERT INTO t_kjv (b, c, v, t) VALUES ";
    for (size_t k = i; k < std::min(kjv->size(), i + 500); ++k) {
      const ParsedVerse& v = (*kjv)[k];
      if (k > i) load += ",";
      load += "(" + std::to_string(v.book) + "," + std::to_string(v.chapter) + "," + std::to_string(v.verse) + "," +
              mysql_quoted(v.text) + ")";
    }
    load += ";\n";
  }
  auto loaded = server.client("mariadb", {"--default-character-set=utf8mb4"}, load);
  ASSERT_EQ(loaded.exit_code, 0) << loaded.out;
  auto dumped = server.client("mariadb-dump", {"--default-character-set=utf8mb4", "bible"});
  ASSERT_EQ(dumped.exit_code, 0) << dumped.out;
  ASSERT_NE(dumped.out.find("ENGINE=InnoDB"), std::string::npos);

  auto file = dir.path() / "kjv.sql";
  // The temporary stream is closed at the end of this statement, so the whole dump is on disk
  // before the parser opens it.
  std::ofstream(file, std::ios::binary) << dumped.out;
  auto parsed = parse_bible_file(file);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  EXPECT_EQ(parsed->source_format, "sql");
  EXPECT_EQ(parsed->abbreviation, "KJV");
  EXPECT_EQ(parsed->full_name, "KJV");
  ASSERT_EQ(parsed->verses.size(), 31102u);
  // The dump is read as a module is: its one bracketed word is markup there.
  std::vector<ParsedVerse> expected = *kjv;
  for (ParsedVerse& v : expected) v.text = clean_sqlite_verse_text(v.text);
  // Compares every verse with its numbers and its position, so a lost escape or a reordered row
  // fails here.
  EXPECT_TRUE(parsed->verses == expected);
}

}  // namespace
}  // namespace vantora::bible
