#include "app/db/connection.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/install_list/program_map.h"

namespace vantora::db {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder under the build tree's temp area.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("vantora-db-test-" + std::to_string(::getpid())) /
           (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_.parent_path()); }
  fs::path dir_;
};

std::array<uint8_t, 32> test_key(uint8_t first = 0) {
  std::array<uint8_t, 32> k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(first + i * 7);
  return k;
}

// Runs a program with an argument vector (no shell) and collects its output.
std::string run_program(const std::vector<std::string>& argv, int* status) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(pid, status, 0);
  return out;
}

Connection open_ok(const fs::path& p, const OpenOptions& o = {}) {
  auto c = Connection::open(p, o);
  if (!c) throw std::runtime_error(c.error().message);
  return std::move(*c);
}

// ---------------------------------------------------------------------------
// The vendored engine

TEST_F(DbTest, VendoredEngineIsSqlCipherFourWithRecentSqlite) {
  auto c = Connection::open_in_memory();
  ASSERT_TRUE(c.has_value());
  auto cipher = c->pragma_get<std::string>("cipher_version");
  ASSERT_TRUE(cipher.has_value()) << cipher.error().message;
  EXPECT_EQ(cipher->rfind("4.14.", 0), 0u) << *cipher;
  EXPECT_EQ(sqlite_version().rfind("3.51.", 0), 0u) << sqlite_version();
  // The provider is only answered once a key is set.
  ASSERT_TRUE(c->apply_raw_key(test_key()).has_value());
  auto provider = c->pragma_get<std::string>("cipher_provider");
  ASSERT_TRUE(provider.has_value());
  EXPECT_EQ(*provider, "openssl");
}

TEST_F(DbTest, EnabledExtensionsAndModernSqlRun) {
  struct Case {
    const char* what;
    const char* setup;
    const char* query;
    const char* expected;
  };
  const Case cases[] = {
      {"fts5 match", "CREATE VIRTUAL TABLE v USING fts5(text); INSERT INTO v VALUES ('in the beginning'), ('the word');",
       "SELECT group_concat(rowid) FROM v WHERE v MATCH 'the'", "1,2"},
      {"fts5vocab", "CREATE VIRTUAL TABLE v USING fts5(text); INSERT INTO v VALUES ('grace and grace'), ('grace');"
                    "CREATE VIRTUAL TABLE w USING fts5vocab(v, 'row');",
       "SELECT doc || '/' || cnt FROM w WHERE term = 'grace'", "2/3"},
      {"fts4", "CREATE VIRTUAL TABLE f USING fts4(text); INSERT INTO f VALUES ('light (and) dark');",
       "SELECT count(*) FROM f WHERE f MATCH '(light OR night) dark'", "1"},
      {"rtree", "CREATE VIRTUAL TABLE r USING rtree(id, x0, x1, y0, y1);"
                "INSERT INTO r VALUES (1, 0, 10, 0, 10), (2, 20, 30, 20, 30);",
       "SELECT group_concat(id) FROM r WHERE x0 <= 5 AND x1 >= 5", "1"},
      {"window function", "CREATE TABLE s(v INTEGER); INSERT INTO s VALUES (1), (2), (3);",
       "SELECT group_concat(t) FROM (SELECT sum(v) OVER (ORDER BY v) AS t FROM s)", "1,3,6"},
      {"upsert", "CREATE TABLE u(id INTEGER PRIMARY KEY, n INTEGER); INSERT INTO u VALUES (1, 1);"
                 "INSERT INTO u VALUES (1, 5) ON CONFLICT(id) DO UPDATE SET n = n + excluded.n;",
       "SELECT n FROM u", "6"},
  };
  for (const auto& tc : cases) {
    auto c = Connection::open_in_memory();
    ASSERT_TRUE(c.has_value());
    auto setup = c->execute_batch(tc.setup);
    ASSERT_TRUE(setup.has_value()) << tc.what << ": " << setup.error().message;
    auto v = c->query_row(tc.query, {}, [](const Row& r) { return r.value(0); });
    ASSERT_TRUE(v.has_value()) << tc.what << ": " << v.error().message;
    std::string text = std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v)
                       : std::holds_alternative<int64_t>(*v)   ? std::to_string(std::get<int64_t>(*v))
                                                               : "?";
    EXPECT_EQ(text, tc.expected) << tc.what;
  }
}

// ---------------------------------------------------------------------------
// Keys, attachments and export

TEST_F(DbTest, RawKeyedDatabaseNeedsItsKey) {
  const fs::path p = dir_ / "locked notes.db";
  const auto key = test_key();
  {
    auto c = open_ok(p);
    ASSERT_TRUE(c.apply_raw_key(key).has_value());
    ASSERT_TRUE(c.execute_batch("CREATE TABLE t(x TEXT); INSERT INTO t VALUES ('amazing grace');").has_value());
  }
  {
    auto c = open_ok(p);
    ASSERT_TRUE(c.apply_raw_key(key).has_value());
    auto v = c.query_value<std::string>("SELECT x FROM t");
    ASSERT_TRUE(v.has_value()) << v.error().message;
    EXPECT_EQ(*v, "amazing grace");
  }
  {
    auto c = open_ok(p);
    auto r = c.check_readable();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), AppError::database("file is not a database"));
  }
  {
    auto c = open_ok(p);
    ASSERT_TRUE(c.apply_raw_key(test_key(1)).has_value());
    auto r = c.query_value<std::string>("SELECT x FROM t");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "file is not a database");
  }
  // The file carries no plain text.
  std::ifstream in(p, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find("amazing grace"), std::string::npos);
  EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);

  // Debian's own sqlite3 (which knows no codec) cannot read it either.
  ASSERT_TRUE(fs::exists("/usr/bin/sqlite3")) << install_list::install_hint("sqlite3");
  int status = 0;
  std::string out = run_program({"/usr/bin/sqlite3", p.string(), "SELECT count(*) FROM sqlite_master;"}, &status);
  EXPECT_NE(out.find("file is not a database"), std::string::npos) << out;
  EXPECT_NE(WEXITSTATUS(status), 0);
}

TEST_F(DbTest, RawKeyTextIsSixtyFourLowerHexDigits) {
  std::array<uint8_t, 32> k{};
  k[0] = 0x0a;
  k[31] = 0xF0;
  auto t = raw_key_text(k);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t, "x'0a" + std::string(60, '0') + "f0'");
  std::array<uint8_t, 16> short_key{};
  auto bad = raw_key_text(short_key);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, ErrorKind::InvalidInput);
  auto c = Connection::open_in_memory();
  EXPECT_FALSE(c->apply_raw_key(short_key).has_value());
}

TEST_F(DbTest, ExportCopiesPlainDatabaseIntoKeyedOne) {
  const fs::path plain = dir_ / "transcriptions.db";
  const fs::path locked = dir_ / "account #1 100% ?" / "transcriptions.db.locking";
  fs::create_directories(locked.parent_path());
  const auto key = test_key(3);
  auto src = open_ok(plain);
  ASSERT_TRUE(src.execute_batch("PRAGMA journal_mode = WAL;"
                                "CREATE TABLE sessions(id TEXT PRIMARY KEY, title TEXT);"
                                "CREATE VIRTUAL TABLE segments_fts USING fts5(text);"
                                "INSERT INTO sessions VALUES ('a', 'Morning'), ('b', 'Evening');"
                                "INSERT INTO segments_fts VALUES ('for god so loved');")
                  .has_value());
  ASSERT_TRUE(src.attach_keyed(locked.string(), "locked", key).has_value());
  ASSERT_TRUE(src.sqlcipher_export("locked").has_value());
  ASSERT_TRUE(src.detach("locked").has_value());
  EXPECT_EQ(src.query_value<int64_t>("SELECT count(*) FROM sessions").value(), 2);

  auto dst = open_ok(locked);
  ASSERT_TRUE(dst.apply_raw_key(key).has_value());
  EXPECT_EQ(dst.query_value<int64_t>("SELECT count(*) FROM sessions").value(), 2);
  EXPECT_EQ(dst.query_value<int64_t>("SELECT count(*) FROM segments_fts WHERE segments_fts MATCH 'loved'").value(),
            1);
  auto unkeyed = open_ok(locked);
  EXPECT_FALSE(unkeyed.check_readable().has_value());
}

TEST_F(DbTest, PlainAttachmentIntoKeyedDatabaseMergesInOneTransaction) {
  const fs::path plain = dir_ / "notes.db";
  const fs::path locked = dir_ / "locked.db";
  const auto key = test_key(9);
  {
    auto p = open_ok(plain);
    ASSERT_TRUE(p.execute_batch("CREATE TABLE notes(id TEXT PRIMARY KEY, body TEXT);"
                                "INSERT INTO notes VALUES ('n1', 'plain one'), ('n2', 'plain two');")
                    .has_value());
  }
  auto l = open_ok(locked);
  ASSERT_TRUE(l.apply_raw_key(key).has_value());
  ASSERT_TRUE(l.execute_batch("CREATE TABLE notes(id TEXT PRIMARY KEY, body TEXT);"
                              "INSERT INTO notes VALUES ('n1', 'locked one');")
                  .has_value());
  // attach_plain uses the empty key; a bare ATTACH would lend the main key
  // and fail to read the plain file.
  ASSERT_FALSE(l.attach(plain.string(), "plain").has_value());
  ASSERT_TRUE(l.attach_plain(plain.string(), "plain").has_value());
  auto merged = l.transaction([](Connection& c) -> Result<int64_t> {
    return c.execute("INSERT INTO main.notes SELECT id, body FROM plain.notes WHERE true ON CONFLICT(id) DO NOTHING");
  });
  ASSERT_TRUE(merged.has_value()) << merged.error().message;
  EXPECT_EQ(*merged, 1);
  ASSERT_TRUE(l.detach("plain").has_value());
  auto bodies = l.query_map("SELECT body FROM notes ORDER BY id", {}, [](const Row& r) { return r.get<std::string>(0); });
  ASSERT_TRUE(bodies.has_value());
  EXPECT_EQ(*bodies, (std::vector<std::string>{"locked one", "plain two"}));
}

// ---------------------------------------------------------------------------
// Opening

TEST_F(DbTest, PathsWithUriCharactersOpenAsPlainFileNames) {
  const char* names[] = {"with space.db", "100%.db", "what?.db", "hash#1.db", "file:looks-like-uri.db",
                         "%20encoded.db", "caf\xC3\xA9.db"};
  for (const char* name : names) {
    const fs::path p = dir_ / name;
    {
      auto c = Connection::open(p);
      ASSERT_TRUE(c.has_value()) << name << ": " << c.error().message;
      ASSERT_TRUE(c->execute_batch("CREATE TABLE t(x); INSERT INTO t VALUES (1);").has_value()) << name;
      EXPECT_EQ(fs::path(c->file_name()).filename().string(), name);
    }
    EXPECT_TRUE(fs::exists(p)) << name;
    // The same file read back through a read-only URI.
    auto ro = Connection::open_uri(file_uri(p, {{"immutable", "1"}}));
    ASSERT_TRUE(ro.has_value()) << name << ": " << ro.error().message;
    EXPECT_EQ(ro->query_value<int64_t>("SELECT x FROM t").value(), 1) << name;
    auto write = ro->execute("INSERT INTO t VALUES (2)");
    ASSERT_FALSE(write.has_value()) << name;
    EXPECT_EQ(write.error().message, "attempt to write a readonly database");
  }
  std::vector<std::string> on_disk;
  for (const auto& e : fs::directory_iterator(dir_)) on_disk.push_back(e.path().filename().string());
  EXPECT_EQ(on_disk.size(), std::size(names)) << "stray files were created";
}

TEST_F(DbTest, OpenFailuresCarryTheEngineMessage) {
  auto missing = Connection::open(dir_ / "absent" / "x.db");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), AppError::database("unable to open database file"));
  EXPECT_EQ(fmt_app_error(missing.error()), "database error: unable to open database file");

  OpenOptions no_create;
  no_create.create = false;
  EXPECT_FALSE(Connection::open(dir_ / "never.db", no_create).has_value());
  EXPECT_FALSE(fs::exists(dir_ / "never.db"));

  EXPECT_FALSE(Connection::open_uri(file_uri(dir_ / "never.db")).has_value());

  auto nul = Connection::open(std::string("a\0b.db", 6));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().kind, ErrorKind::Database);

  // A text file is not a database: noticed at the first read.
  std::ofstream(dir_ / "text.db") << "this is not sqlite, just some words that fill a page of text";
  auto c = Connection::open(dir_ / "text.db");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->check_readable().error().message, "file is not a database");
}

TEST(FileUriTest, EncodesEverythingSqliteWouldInterpret) {
  struct Case {
    const char* path;
    std::initializer_list<std::pair<std::string_view, std::string_view>> query;
    const char* uri;
  };
  const Case cases[] = {
      {"/data/bible.db", {{"immutable", "1"}}, "file:///data/bible.db?immutable=1"},
      {"/a b/100%/q?#.db", {}, "file:///a%20b/100%25/q%3F%23.db"},
      {"/x.db", {{"mode", "ro"}, {"immutable", "1"}}, "file:///x.db?mode=ro&immutable=1"},
      {"/caf\xC3\xA9.db", {}, "file:///caf%C3%A9.db"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_uri(c.path, c.query), c.uri) << c.path;
  }
  EXPECT_EQ(file_uri("rel.db").rfind("file:///", 0), 0u);
}

TEST_F(DbTest, BusyTimeoutZeroFailsAtOnceWhileAnotherWriterHoldsTheLock) {
  const fs::path p = dir_ / "busy.db";
  auto a = open_ok(p);
  ASSERT_TRUE(a.execute_batch("CREATE TABLE t(x)").has_value());
  OpenOptions quick;
  quick.busy_timeout = std::chrono::milliseconds(0);
  auto b = open_ok(p, quick);
  auto tx = a.begin(TxMode::Immediate);
  ASSERT_TRUE(tx.has_value());
  auto r = b.execute("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "database is locked");
  ASSERT_TRUE(tx->commit().has_value());
  EXPECT_TRUE(b.execute("INSERT INTO t VALUES (1)").has_value());
}

TEST_F(DbTest, NoCheckpointOnCloseLeavesTheWalInPlace) {
  for (bool keep : {true, false}) {
    const fs::path p = dir_ / (keep ? "keep.db" : "ckpt.db");
    const fs::path wal = p.string() + "-wal";
    {
      auto c = open_ok(p);
      ASSERT_TRUE(c.execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);")
                      .has_value());
      if (keep) {
        ASSERT_TRUE(c.set_no_checkpoint_on_close(true).has_value());
      }
      auto before = fs::file_size(wal);
      EXPECT_GT(before, 0u);
      ASSERT_TRUE(c.close().has_value());
    }
    if (keep) {
      ASSERT_TRUE(fs::exists(wal));
      EXPECT_GT(fs::file_size(wal), 0u);
    } else {
      EXPECT_FALSE(fs::exists(wal));
    }
    EXPECT_EQ(open_ok(p).query_value<int64_t>("SELECT count(*) FROM t").value(), 1);
  }
}

// ---------------------------------------------------------------------------
// Statements, binding and reading

TEST_F(DbTest, CachedStatementIsReusedWithoutPreparingAgain) {
  auto c = Connection::open_in_memory();
  ASSERT_TRUE(c->execute_batch("CREATE TABLE t(x INTEGER)").has_value());
  const std::string_view sql = "INSERT INTO t VALUES (?1)";
  sqlite3_stmt* first = nullptr;
  {
    auto s = c->prepare_cached(sql);
    ASSERT_TRUE(s.has_value());
    first = s->raw();
    ASSERT_TRUE(s->execute({1}).has_value());
  }
  EXPECT_EQ(c->cached_statement_count(), 1u);
  {
    auto s = c->prepare_cached(sql);
    EXPECT_EQ(s->raw(), first);
    // Bindings were cleared when it went back to the cache.
    ASSERT_TRUE(s->execute({2}).has_value());
  }
  // A statement taken out twice at once is two statements; both run.
  {
    auto s1 = c->prepare_cached("SELECT x FROM t ORDER BY x");
    auto s2 = c->prepare_cached("SELECT x FROM t ORDER BY x");
    EXPECT_NE(s1->raw(), s2->raw());
    EXPECT_TRUE(s1->step().value());
    EXPECT_TRUE(s2->step().value());
  }
  EXPECT_EQ(c->cached_statement_count(), 2u);
  c->set_statement_cache_capacity(1);
  EXPECT_EQ(c->cached_statement_count(), 1u);
  EXPECT_EQ(c->query_value<int64_t>("SELECT sum(x) FROM t").value(), 3);
}

TEST_F(DbTest, ValuesRoundTripByTypeAndByName) {
  auto c = Connection::open_in_memory();
  ASSERT_TRUE(c->execute_batch("CREATE TABLE v(t, i, r, b, n)").has_value());
  const std::string text("nul\0inside \xE2\x80\x9Cquoted\xE2\x80\x9D", 20);
  const Blob blob{0, 1, 0, 255};
  std::optional<std::string> none;
  ASSERT_TRUE(c->execute("INSERT INTO v VALUES (?1, ?2, ?3, ?4, ?5)", {text, INT64_MIN, 2.5, blob, none}).has_value());
  const char* no_text = nullptr;
  ASSERT_TRUE(c->execute("INSERT INTO v VALUES (?1, ?2, ?3, ?4, ?5)", {"", INT64_MAX, -0.0, Blob{}, no_text}).has_value());
  struct Out {
    std::string t;
    int64_t i;
    double r;
    Blob b;
    std::optional<int64_t> n;
  };
  auto rows = c->query_map("SELECT t, i, r, b, n FROM v ORDER BY rowid", {}, [](const Row& r) -> Result<Out> {
    return Out{TRY(r.get<std::string>("t")), TRY(r.get<int64_t>(1)), TRY(r.get<double>("R")), TRY(r.get<Blob>(3)),
               TRY(r.get<std::optional<int64_t>>("n"))};
  });
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].t, text);
  EXPECT_EQ((*rows)[0].i, INT64_MIN);
  EXPECT_EQ((*rows)[0].r, 2.5);
  EXPECT_EQ((*rows)[0].b, blob);
  EXPECT_FALSE((*rows)[0].n.has_value());
  EXPECT_EQ((*rows)[1].t, "");
  EXPECT_EQ((*rows)[1].i, INT64_MAX);
  EXPECT_TRUE((*rows)[1].b.empty());
}

TEST_F(DbTest, MismatchedReadsAndBindsAreErrorsNotGuesses) {
  auto c = Connection::open_in_memory();
  ASSERT_TRUE(c->execute_batch("CREATE TABLE v(code, n); INSERT INTO v VALUES (7, NULL);").has_value());
  struct Case {
    const char* what;
    Result<Value> got;
    const char* message;
  };
  auto read = [&](auto reader) -> Result<Value> {
    return c->query_row("SELECT code, n FROM v", {}, [&](const Row& r) -> Result<Value> {
      return reader(r);
    });
  };
  const Case cases[] = {
      {"integer as text", read([](const Row& r) -> Result<Value> { return Value(TRY(r.get<std::string>(0))); }),
       "Invalid column type Integer at index: 0, name: code"},
      {"null as integer", read([](const Row& r) -> Result<Value> { return Value(TRY(r.get<int64_t>("n"))); }),
       "Invalid column type Null at index: 1, name: n"},
      {"missing column", read([](const Row& r) -> Result<Value> { return Value(TRY(r.get<int64_t>("nope"))); }),
       "Invalid column name: nope"},
      {"index past the end", read([](const Row& r) -> Result<Value> { return Value(TRY(r.get<int64_t>(5))); }),
       "Invalid column index: 5"},
      {"narrow integer out of range", c->query_row("SELECT 300", {}, [](const Row& r) -> Result<Value> {
         return Value(int64_t{TRY(r.get<uint8_t>(0))});
       }),
       "Integer 300 out of range at index 0"},
      {"too few parameters", c->query_row("SELECT ?1 + ?2", {1}, [](const Row& r) { return r.value(0); }),
       "Wrong number of parameters passed to query. Got 1, needed 2"},
      {"unsigned too large", c->query_row("SELECT ?1", {uint64_t{1} << 63}, [](const Row& r) { return r.value(0); }),
       "Integer 9223372036854775808 too large to store at parameter 1"},
      {"no rows", c->query_row("SELECT 1 WHERE 0", {}, [](const Row& r) { return r.value(0); }),
       "Query returned no rows"},
      {"syntax", c->query_row("SELEC 1", {}, [](const Row& r) { return r.value(0); }), "near \"SELEC\": syntax error"},
      {"two statements", c->query_row("SELECT 1; SELECT 2", {}, [](const Row& r) { return r.value(0); }),
       "Multiple statements provided"},
  };
  for (const auto& tc : cases) {
    ASSERT_FALSE(tc.got.has_value()) << tc.what;
    EXPECT_EQ(tc.got.error(), AppError::database(tc.message)) << tc.what;
  }
  // A NULL read as optional and an integer read as a double are fine.
  EXPECT_EQ(c->query_value<std::optional<std::string>>("SELECT n FROM v").value(), std::nullopt);
  EXPECT_EQ(c->query_value<double>("SELECT code FROM v").value(), 7.0);
  EXPECT_EQ(c->query_optional("SELECT 1 WHERE 0", {}, [](const Row&) { return 1; }).value(), std::nullopt);
}

TEST_F(DbTest, ParameterListsBuiltAtRunTime) {
  auto c = Connection::open_in_memory();
  ASSERT_TRUE(c->execute_batch("CREATE TABLE b(code TEXT); INSERT INTO b VALUES ('KJV'), ('WEB'), ('BSB'), ('ASV');")
                  .has_value());
  const std::vector<std::string> wanted = {"WEB", "ASV", "it's"};
  std::string sql = "SELECT count(*) FROM b WHERE code IN (";
  std::vector<Param> params;
  for (size_t i = 0; i < wanted.size(); ++i) {
    sql += (i ? ", ?" : "?") + std::to_string(i + 1);
    params.emplace_back(wanted[i]);
  }
  sql += ")";
  auto s = c->prepare_cached(sql);
  ASSERT_TRUE(s.has_value());
  ASSERT_TRUE(s->bind_all(params).has_value());
  ASSERT_TRUE(s->step().value());
  EXPECT_EQ(s->row().get<int64_t>(0).value(), 2);
  params.pop_back();
  EXPECT_EQ(s->bind_all(params).error().message, "Wrong number of parameters passed to query. Got 2, needed 3");
}

TEST_F(DbTest, ConstraintFailuresAndChangeCounts) {
  auto c = Connection::open_in_memory();
  ASSERT_TRUE(c->execute_batch("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT UNIQUE)").has_value());
  EXPECT_EQ(c->execute("INSERT INTO t(name) VALUES (?1), (?2)", {"a", "b"}).value(), 2);
  EXPECT_EQ(c->last_insert_rowid(), 2);
  auto dup = c->execute("INSERT INTO t(name) VALUES (?1)", {"a"});
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().message, "UNIQUE constraint failed: t.name");
  // An UPDATE that matches nothing is no error.
  EXPECT_EQ(c->execute("UPDATE t SET name = 'z' WHERE id = ?1", {99}).value(), 0);
  // The failed statement left the cached copy usable.
  EXPECT_EQ(c->execute("INSERT INTO t(name) VALUES (?1)", {"c"}).value(), 1);
}

TEST_F(DbTest, IdentifiersWithQuotesAreQuotedNotInjected) {
  auto c = Connection::open_in_memory();
  const std::string table = "odd \"name\"; DROP TABLE keep; --";
  ASSERT_TRUE(c->execute_batch("CREATE TABLE keep(x)").has_value());
  ASSERT_TRUE(c->execute_batch("CREATE TABLE " + quote_identifier(table) + "(x)").has_value());
  ASSERT_TRUE(c->execute("INSERT INTO " + quote_identifier(table) + " VALUES (1), (2)").has_value());
  EXPECT_EQ(c->query_value<int64_t>("SELECT count(*) FROM " + quote_identifier(table)).value(), 2);
  EXPECT_TRUE(c->table_exists("keep").value());
  EXPECT_TRUE(c->table_exists(table).value());
  EXPECT_FALSE(c->table_exists("gone").value());
  EXPECT_TRUE(c->has_column(table, "x").value());
  EXPECT_FALSE(c->has_column(table, "engine").value());
  EXPECT_EQ(quote_literal("it's"), "'it''s'");
  // Pragma values are written as literals, names must be plain.
  EXPECT_TRUE(c->pragma_set("user_version", 42).has_value());
  EXPECT_EQ(c->pragma_get<int64_t>("user_version").value(), 42);
  EXPECT_FALSE(c->pragma_set("user_version; DROP TABLE keep", 1).has_value());
  EXPECT_TRUE(c->table_exists("keep").value());
}

TEST_F(DbTest, FtsPhraseMakesOperatorsInert) {
  auto c = Connection::open_in_memory();
  ASSERT_TRUE(c->execute_batch("CREATE VIRTUAL TABLE v USING fts5(text);"
                               "INSERT INTO v VALUES ('love is patient'), ('NOT love');")
                  .has_value());
  const char* queries[] = {"love NOT", "text:love", "\"love", "love*)", "NEAR(love"};
  for (const char* q : queries) {
    auto n = c->query_value<int64_t>("SELECT count(*) FROM v WHERE v MATCH ?1", {fts_phrase(q)});
    EXPECT_TRUE(n.has_value()) << q << ": " << n.error().message;
  }
  EXPECT_EQ(c->query_value<int64_t>("SELECT count(*) FROM v WHERE v MATCH ?1", {fts_phrase("love is")}).value(), 1);
}

// ---------------------------------------------------------------------------
// Transactions

TEST_F(DbTest, TransactionsRollBackOnErrorThrowAndDrop) {
  auto c = Connection::open_in_memory();
  ASSERT_TRUE(c->execute_batch("CREATE TABLE t(x INTEGER UNIQUE)").has_value());
  auto count = [&] { return c->query_value<int64_t>("SELECT count(*) FROM t").value(); };

  auto failed = c->transaction([](Connection& db) -> Result<void> {
    TRY(db.execute("INSERT INTO t VALUES (1)"));
    TRY(db.execute("INSERT INTO t VALUES (1)"));  // fails: unique
    return {};
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "UNIQUE constraint failed: t.x");
  EXPECT_EQ(count(), 0);
  EXPECT_TRUE(c->is_autocommit());

  EXPECT_THROW(c->transaction([](Connection& db) -> Result<void> {
    (void)db.execute("INSERT INTO t VALUES (2)");
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_EQ(count(), 0);
  EXPECT_TRUE(c->is_autocommit());

  {
    auto tx = c->begin();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(c->execute("INSERT INTO t VALUES (3)").has_value());
  }
  EXPECT_EQ(count(), 0);

  auto ok = c->transaction([](Connection& db) -> Result<int64_t> { return db.execute("INSERT INTO t VALUES (4)"); },
                           TxMode::Immediate);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(count(), 1);

  // A savepoint inside a transaction undoes only its own part.
  auto tx = c->begin();
  ASSERT_TRUE(c->execute("INSERT INTO t VALUES (5)").has_value());
  {
    auto sp = c->savepoint();
    ASSERT_TRUE(sp.has_value());
    ASSERT_TRUE(c->execute("INSERT INTO t VALUES (6)").has_value());
  }
  ASSERT_TRUE(tx->commit().has_value());
  EXPECT_EQ(c->query_map("SELECT x FROM t ORDER BY x", {}, [](const Row& r) { return r.get<int64_t>(0); }).value(),
            (std::vector<int64_t>{4, 5}));
}

// ---------------------------------------------------------------------------
// Collations and functions

TEST_F(DbTest, CustomCollationAndFunctions) {
  auto c = Connection::open_in_memory();
  // Case-insensitive for ASCII, like a collation a song import registers.
  ASSERT_TRUE(c->create_collation("ASCII_CI", [](std::string_view a, std::string_view b) {
                 for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
                   int x = std::tolower(static_cast<unsigned char>(a[i]));
                   int y = std::tolower(static_cast<unsigned char>(b[i]));
                   if (x != y) return x < y ? -1 : 1;
                 }
                 return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
               }).has_value());
  ASSERT_TRUE(c->execute_batch("CREATE TABLE s(t TEXT COLLATE ASCII_CI); INSERT INTO s VALUES ('b'), ('A'), ('a'), ('C');")
                  .has_value());
  EXPECT_EQ(c->query_value<std::string>("SELECT group_concat(t, '') FROM (SELECT t FROM s ORDER BY t, rowid)").value(),
            "AabC");
  EXPECT_EQ(c->query_value<int64_t>("SELECT count(*) FROM s WHERE t = 'a'").value(), 2);

  ASSERT_TRUE(c->create_scalar_function("word_count", 1, [](std::span<const Value> args) -> Result<Value> {
                 if (!std::holds_alternative<std::string>(args[0]))
                   return std::unexpected(AppError::database("word_count wants text"));
                 const auto& s = std::get<std::string>(args[0]);
                 int64_t n = 0;
                 bool in = false;
                 for (char ch : s) {
                   bool sp = ch == ' ';
                   if (!sp && !in) ++n;
                   in = !sp;
                 }
                 return Value(n);
               }).has_value());
  EXPECT_EQ(c->query_value<int64_t>("SELECT word_count(?1)", {"in the  beginning"}).value(), 3);
  auto bad = c->query_value<int64_t>("SELECT word_count(5)");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), AppError::database("word_count wants text"));
  ASSERT_TRUE(c->create_scalar_function("explode", 0, [](std::span<const Value>) -> Result<Value> {
                 throw std::runtime_error("exploded");
               }).has_value());
  EXPECT_EQ(c->query_value<int64_t>("SELECT explode()").error().message, "exploded");
  // A wrong argument count is the engine's error.
  EXPECT_FALSE(c->query_value<int64_t>("SELECT word_count()").has_value());
}

TEST_F(DbTest, StatementOutlivingItsConnectionStaysSafe) {
  std::optional<Statement> s;
  {
    auto c = Connection::open_in_memory();
    ASSERT_TRUE(c->execute_batch("CREATE TABLE t(x); INSERT INTO t VALUES (1);").has_value());
    s = c->prepare_cached("SELECT x FROM t").value();
  }
  EXPECT_TRUE(s->step().value());
  EXPECT_EQ(s->row().get<int64_t>(0).value(), 1);
  s.reset();
}

// In a home locked to an account "not a database" may be a key that does
// not fit: never taken for damage there.
TEST(DamagedFile, WhatCountsAsDamage) {
  struct Case {
    const char* message;
    bool keyed, damaged;
  } cases[] = {
      {"database disk image is malformed", false, true},
      {"database disk image is malformed", true, true},
      {"file is not a database", false, true},
      {"file is not a database", true, false},
      {"database is locked", false, false},
      {"disk I/O error", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_damaged_file_error(AppError::database(c.message), c.keyed), c.damaged) << c.message;
}

}  // namespace
}  // namespace vantora::db
