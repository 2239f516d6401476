/*
 * Puts dumps through load_sql_into_memory and parse_sql_dump_bible and checks what comes out:
 * verses and names where a dump must load, a refusal where it must not. The first function shows
 * the guarded run alone; the second adds the retry on rewritten MySQL text and the choice of a
 * verse table. Tests of the run limits swap in clocks that stand still or jump, so that the speed
 * of the machine does not decide them. The whole-Bible test also needs the sqlite3 program on the
 * machine.
 */
#include <gtest/gtest.h>

#include "app/bible/imported.h"
#include "app/bible/parsers/parsers.h"
#include "app/bible/test_fixture.h"
#include "app/shell/test_process.h"

namespace vantora::bible {
namespace {

constexpr const char* NOT_LOADED =
    "Could not load this .sql dump. It may use an unsupported SQL dialect. Try converting it to a .sqlite file or "
    "JSON.";

// A line is judged by its start and dropped whole, so an INSERT behind "SET a=1;" goes with it and
// COMMITTED falls with COMMIT. SET needs a space and something after it: a bare SET, SET with a
// tab and SETTING all stay. The odd letters pin Unicode case folding, where the long s counts as s
// and the st ligature as st.
TEST(SqlDumpLine, KeptAndDropped) {
  struct Case {
    const char* line;
    bool kept;
  } cases[] = {
      {"  set names utf8;", false}, {"ſet x", false}, {"ﬆart transaction", false}, {"commit", false},
      {"COMMITTED", false}, {"DELIMITER$$", false}, {"--", false}, {"-- c", false}, {"\t\tCOMMIT;", false},
      {"SET a=1; INSERT INTO t VALUES (1);", false}, {"LOCK TABLES `t` WRITE;", false}, {"unlock tables;", false},
      {"USE bible;", false},
      {"SET", true}, {"SET\tx", true}, {"SET   ", true}, {"SET\r", true}, {"USER x", true}, {"# c", true},
      {"INSERT INTO t VALUES ('SET x'); -- COMMIT", true}, {"", true}, {"SETTING", true},
  };
  for (const Case& c : cases) EXPECT_EQ(keep_sql_dump_line(c.line), c.kept) << c.line;
}

// The verse holds a comment and the word unsigned, both of which the MySQL patterns delete outside
// a literal.
const char* const PLAIN = "CREATE TABLE t_kjv (b INTEGER, c INTEGER, v INTEGER, t TEXT);\n"
                          "INSERT INTO t_kjv VALUES (1, 1, 1, 'In the /* beginning */ unsigned');\n";

TEST(SqlDump, ADumpSqliteTakesIsReadUnchanged) {
  auto r = parse_sql_dump_bible(PLAIN, "dump");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->source_format, "sql");
  // Both names come from the table: t_kjv loses its t_ and is put in capitals, and the full name
  // follows because it was still the default "dump".
  EXPECT_EQ(r->abbreviation, "KJV");
  EXPECT_EQ(r->full_name, "KJV");
  EXPECT_EQ(r->verses.at(0).text, "In the /* beginning */ unsigned");
}

TEST(SqlDump, AMySqlDumpIsCleanedOutsideItsLiterals) {
  // SQLite cannot parse SET NAMES, so the first load fails and the rewritten text is what gets
  // read. The verses repeat the very words that the rewrite removes elsewhere, which shows that
  // the literals were masked.
  const std::string dump =
      "\xEF\xBB\xBF-- Dumping data\n"
      "/*!40101 SET character_set_client = utf8 */;\n"
      "SET NAMES utf8mb4;\n"
      "  set foreign_key_checks=0;\n"
      "DROP TABLE IF EXISTS t_kjv;\n"
      "CREATE TABLE `t_kjv` (\n"
      "  `id` int(11) unsigned NOT NULL AUTO_INCREMENT,\n"
      "  `b` int(11) NOT NULL, `c` int(11) NOT NULL, `v` int(11) NOT NULL,\n"
      "  `t` text COLLATE utf8mb4_unicode_ci NOT NULL,\n"
      "  PRIMARY KEY (`id`)\n"
      ") ENGINE=InnoDB AUTO_INCREMENT=31103 DEFAULT CHARSET=utf8mb4;\n"
      "LOCK TABLES t_kjv WRITE;\n"
      "INSERT INTO `t_kjv` VALUES (1,1,1,1,'It\\'s unsigned; /* kept */ COLLATE x -- DROP TABLE y;'),"
      "(2,1,1,2,'a line\\nSET x = 1;\\nnext'),(3,1,1,3,'the LORD''S \\\\ ENGINE=x;');\n"
      "UNLOCK TABLES;\n";
  auto r = parse_sql_dump_bible(dump, "dump");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  ASSERT_EQ(r->verses.size(), 3u);
  EXPECT_EQ(r->verses[0].text, "It's unsigned; /* kept */ COLLATE x -- DROP TABLE y;");
  // The backslash and n become a real line feed only in unmask, after the line filter has run;
  // otherwise "SET x = 1;" would be a line of its own and vanish. Whitespace collapsing then turns
  // each line feed into a space.
  EXPECT_EQ(r->verses[1].text, "a line SET x = 1; next");
  EXPECT_EQ(r->verses[2].text, "the LORD'S \\ ENGINE=x;");
  EXPECT_EQ(r->abbreviation, "KJV");
}

// The first two rows fail in both readings, since no rewrite removes a KEY clause inside CREATE
// TABLE. The last two load and are refused by read_sqlite_bible: one table has no chapter column,
// the other's only row has book 0, outside 1 to 66.
TEST(SqlDump, DumpsThatDoNotLoad) {
  struct Case {
    const char* sql;
    const char* error;
  } cases[] = {
      {"CREATE TABLE x (b INT, c INT, v INT, t TEXT, KEY idx (b) );", NOT_LOADED},
      {"this is not SQL at all", NOT_LOADED},
      {"CREATE TABLE x (a, b); INSERT INTO x VALUES (1, 2);",
       "No Bible verse table found (expected columns like Book/Chapter/Verse/Text)."},
      {"CREATE TABLE x (b, c, v, t); INSERT INTO x VALUES (0, 1, 1, 'a');", "The verse table had no readable verses."},
  };
  for (const Case& c : cases) {
    auto r = parse_sql_dump_bible(c.sql, "d");
    ASSERT_FALSE(r.has_value()) << c.sql;
    EXPECT_EQ(r.error().message, c.error) << c.sql;
  }
}

TEST(SqlDump, OnlyTablesIndexesInsertsAndReadsMayRun) {
  testing::TempDir dir("sql-dump");
  const std::string target = (dir.path() / "written.db").string();
  // Each dump but the first opens with a complete verse table, so a refusal can only come from the
  // statement after it.
  const std::string table = "CREATE TABLE x (b, c, v, t); INSERT INTO x VALUES (1, 1, 1, 'a');";
  // The final BEGIN is not stopped by the authorizer, which allows transactions, but by the
  // autocommit check after the run.
  const std::string hostile[] = {
      "ATTACH DATABASE '" + target + "' AS w; CREATE TABLE w.x (b, c, v, t); INSERT INTO w.x VALUES (1,1,1,'a');",
      table + "VACUUM INTO '" + target + "';",
      table + "PRAGMA writable_schema = 1;",
      table + "CREATE TRIGGER tr AFTER INSERT ON x BEGIN SELECT 1; END;",
      table + "CREATE VIEW vw AS SELECT * FROM x;",
      table + "CREATE TEMP TABLE tt (a);",
      table + "SELECT load_extension('" + target + "');",
      table + "DELETE FROM x;",
      table + "UPDATE x SET t = 'b';",
      table + "CREATE VIRTUAL TABLE f USING fts5(a);",
      table + "BEGIN;",
  };
  for (const std::string& sql : hostile) {
    EXPECT_FALSE(load_sql_into_memory(sql).has_value()) << sql;
    // This path tries the rewritten text as well, so a statement must be refused in both runs.
    EXPECT_FALSE(parse_sql_dump_bible(sql, "d").has_value()) << sql;
    EXPECT_FALSE(std::filesystem::exists(target)) << sql;
  }
  // The lone ";" at the end prepares to no statement at all and must be skipped, not taken for an
  // error.
  const std::string allowed =
      table + "CREATE INDEX i ON x (b); BEGIN; INSERT INTO x SELECT b, c, v + 1, t FROM x; COMMIT; ;";
  auto conn = load_sql_into_memory(allowed);
  ASSERT_TRUE(conn.has_value());
  // COUNT is a function call, which the authorizer would deny. It works here because the loader
  // removes the authorizer before it hands the connection over.
  EXPECT_EQ(conn->query_value<int64_t>("SELECT COUNT(*) FROM x").value(), 2);
}

TEST(SqlDump, RunBudgetAndSizeCap) {
  base::ManualClock clock;
  const std::string table = "CREATE TABLE x (b, c, v, t); INSERT INTO x VALUES (1, 1, 1, 'a');";
  // A clock that stands still never ends the run; one that moves 10 ms at
  // every look runs out of the budget part way.
  SqlDumpLimits budget{std::chrono::milliseconds(1000), int64_t{1} << 30, &clock};
  std::string doubling = table;
  // Fourteen doublings turn one row into 2^14 = 16,384, enough work for the progress handler to
  // look at the clock many times.
  for (int i = 0; i < 14; ++i) doubling += "INSERT INTO x SELECT b, c, v, t FROM x;";
  EXPECT_TRUE(load_sql_into_memory(doubling, budget).has_value());

  struct LateClock final : base::Clock {
    mutable int64_t t = 0;
    // The first look returns 10 and sets the deadline at 1010. Later looks return 20, 30 and so
    // on, so the 101st check reads 1020 and stops the run.
    int64_t monotonic_ms() const override { return t += 10; }
    int64_t unix_ms() const override { return 0; }
  } late;
  SqlDumpLimits tight{std::chrono::milliseconds(1000), int64_t{1} << 30, &late};
  EXPECT_FALSE(load_sql_into_memory(doubling, tight).has_value());

  // 64 KiB makes 16 pages of 4096 bytes, too few for one row of 200,000 letters.
  SqlDumpLimits small{std::chrono::milliseconds(60'000), 64 * 1024, nullptr};
  std::string big = "CREATE TABLE x (b, c, v, t); INSERT INTO x VALUES (1, 1, 1, '" + std::string(200'000, 'a') + "');";
  EXPECT_FALSE(load_sql_into_memory(big, small).has_value());
  // The same dump loads when no limits are passed, so the refusal above is the doing of the small
  // cap.
  EXPECT_TRUE(load_sql_into_memory(big).has_value());
}

// A clock that never moves, so only the dump's own limits can end a run.
struct StandingClock final : base::Clock {
  // With the time fixed at 0, a deadline that lies ahead is not reached, however slow the machine.
  int64_t monotonic_ms() const override { return 0; }
  int64_t unix_ms() const override { return 0; }
};

// Forty lines that each double the table ask for a trillion rows: the dump is
// stopped by its step and size limits long before, and told as too large.
TEST(SqlDump, ASelfDoublingDumpIsStoppedAsTooMuchWork) {
  const StandingClock still;
  std::string dump = "CREATE TABLE x (b, c, v, t); INSERT INTO x VALUES (1, 1, 1, 'In the beginning');\n";
  // Each line doubles the rows and copies them with doubled text, so the stored text triples: 16
  // letters, then 48, then 144.
  for (int i = 0; i < 40; ++i) dump += "INSERT INTO x SELECT b, c, v + 1, t || t FROM x;\n";
  // Limits that follow the dump's size stay near their base here: eight database bytes for each
  // dump byte add less than 16 KiB to the 16 MiB.
  ASSERT_LT(dump.size(), 2048u);
  SqlDumpLimits limits;
  limits.clock = &still;
  auto loaded = load_sql_into_memory(dump, limits);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), SqlDumpRefusal::TooMuchWork);
  auto r = parse_sql_dump_bible(dump, "d", limits);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "Could not load this .sql dump: it is too large or too complex (it asks for far more work or room than a "
            "Bible needs). Try converting it to a .sqlite file or JSON.");

  // Wide rows are stopped by the size cap the same way.
  std::string wide = "CREATE TABLE x (b, c, v, t); INSERT INTO x VALUES (1, 1, 1, 'a');\n";
  // The longest text grows eightfold per line, reaching 8^8 = 16,777,216 letters in the eighth,
  // when the table has only 256 rows. Size runs out long before row count matters.
  for (int i = 0; i < 30; ++i) wide += "INSERT INTO x SELECT b, c, v, t || t || t || t || t || t || t || t FROM x;\n";
  auto w = load_sql_into_memory(wide, limits);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error(), SqlDumpRefusal::TooMuchWork);
}

// What Debian's sqlite3 writes for a whole Bible (31,102 verses, with an
// AUTOINCREMENT key, an index and statistics) loads within the same limits.
TEST(SqlDump, TheSqliteCommandLinesDumpOfAWholeBibleLoads) {
  testing::TempDir dir("sql-cli-dump");
  const std::string file = (dir.path() / "bible.db").string();
  // The numbers stay within what the reader accepts: 31102 / 500 is 62, so the last book is 63,
  // with chapters 1 to 25 and verses 1 to 20. No reference occurs twice.
  std::string script =
      "CREATE TABLE t_kjv (id INTEGER PRIMARY KEY AUTOINCREMENT, b INTEGER, c INTEGER, v INTEGER, t TEXT);\n"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 31102) "
      "INSERT INTO t_kjv (b, c, v, t) SELECT 1 + i / 500, 1 + (i / 20) % 25, 1 + i % 20, "
      "'And it came to pass, that verse ' || i || ' was written, and it''s long enough to be a verse.' FROM n;\n"
      "CREATE INDEX by_ref ON t_kjv (b, c, v);\nANALYZE;\n";
  auto made = vantora::testing::run_process({"sqlite3", file}, script);
  ASSERT_EQ(made.exit_code, 0) << made.out;
  auto dumped = vantora::testing::run_process({"sqlite3", file, ".dump"});
  ASSERT_EQ(dumped.exit_code, 0) << dumped.out;
  ASSERT_TRUE(dumped.out.starts_with("PRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;\n")) << dumped.out.substr(0, 200);
  ASSERT_NE(dumped.out.find("DELETE FROM sqlite_sequence;"), std::string::npos);

  const StandingClock still;
  SqlDumpLimits limits;
  limits.clock = &still;
  auto r = parse_sql_dump_bible(dumped.out, "dump", limits);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->verses.size(), 31102u);
  EXPECT_EQ(r->abbreviation, "KJV");

  // What is unsafe stays refused when it comes in the same dress.
  for (const char* extra : {"PRAGMA writable_schema=ON;\n", "DELETE FROM t_kjv;\n", "PRAGMA journal_mode=OFF;\n"}) {
    std::string dump = dumped.out;
    // Placed before the last COMMIT, the extra statement runs inside the dump's own transaction,
    // after all its tables exist.
    dump.insert(dump.rfind("COMMIT;"), extra);
    EXPECT_FALSE(load_sql_into_memory(dump, limits).has_value()) << extra;
  }
}

}  // namespace
}  // namespace vantora::bible
