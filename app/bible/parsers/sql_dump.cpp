// SQL dump Bibles. A dump is a program from outside: it runs in a fresh
// in-memory database that may attach nothing and whose authorizer allows only
// what a dump of tables needs (creating tables and indexes, inserting into
// and reading its own tables, transactions), under a run-time budget and a
// size cap. A MySQL dump that SQLite refuses is cleaned of its MySQL-only
// syntax outside its quoted literals and run once more.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "app/bible/imported.h"
#include "app/bible/parsers/parsers.h"

namespace vantora::bible {

namespace {

constexpr const char* NOT_LOADED =
    "Could not load this .sql dump. It may use an unsupported SQL dialect. Try converting it to a .sqlite file or "
    "JSON.";
constexpr const char* TOO_MUCH_WORK =
    "Could not load this .sql dump: it is too large or too complex (it asks for far more work or room than a Bible "
    "needs). Try converting it to a .sqlite file or JSON.";

// The limits that follow a dump's size. A Bible's dump builds a database no
// larger than its own text and takes a few hundred steps per verse line.
constexpr int64_t BASE_DATABASE_BYTES = int64_t{16} << 20;
constexpr int64_t DATABASE_BYTES_PER_DUMP_BYTE = 8;
constexpr int64_t MAX_DATABASE_BYTES = int64_t{1} << 30;
constexpr int64_t BASE_STEPS = 20'000'000;
constexpr int64_t STEPS_PER_DUMP_BYTE = 200;
constexpr int STEPS_PER_CHECK = 1000;

// ---------------------------------------------------------------------------
// Patterns (Perl syntax, Unicode classes).

class Pattern {
 public:
  explicit Pattern(const char* pattern) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &err,
                          &offset, nullptr);
    if (code_ != nullptr) (void)pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
  }
  ~Pattern() { pcre2_code_free(code_); }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Every match replaced by `with`; nothing when the engine gives up.
  std::optional<std::string> replace_all(std::string_view subject, std::string_view with) const {
    if (code_ == nullptr) return std::nullopt;
    PCRE2_SIZE size = subject.size() + 64;
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::string out(size, '\0');
      PCRE2_SIZE out_len = size;
      int rc = pcre2_substitute(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                                PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH,
                                nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>(with.data()), with.size(),
                                reinterpret_cast<PCRE2_UCHAR*>(out.data()), &out_len);
      if (rc >= 0) {
        out.resize(out_len);
        return out;
      }
      if (rc != PCRE2_ERROR_NOMEMORY) return std::nullopt;
      size = out_len + 1;
    }
    return std::nullopt;
  }

  // Calls f(start, end) for every match, left to right; false when the
  // engine gives up.
  template <class F>
  bool each_match(std::string_view subject, F&& f) const {
    if (code_ == nullptr) return false;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
        pcre2_match_data_create_from_pattern(code_, nullptr), &pcre2_match_data_free);
    PCRE2_SIZE at = 0;
    while (at <= subject.size()) {
      int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), at, 0, md.get(),
                           nullptr);
      if (rc == PCRE2_ERROR_NOMATCH) return true;
      if (rc < 0) return false;
      PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
      f(ov[0], ov[1]);
      at = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
    }
    return true;
  }

 private:
  pcre2_code* code_ = nullptr;
};

const Pattern& pattern(const char* text) {
  // A handful of fixed patterns, each compiled once on first use.
  static std::mutex m;
  static std::vector<std::pair<const char*, std::unique_ptr<Pattern>>> compiled;
  std::lock_guard lock(m);
  for (auto& [t, p] : compiled)
    if (t == text) return *p;
  compiled.emplace_back(text, std::make_unique<Pattern>(text));
  return *compiled.back().second;
}

// ---------------------------------------------------------------------------
// Quoted literals are set aside behind markers while the rewrites run, so
// that no rewrite touches the text of a verse. The markers are Unicode
// noncharacters, which no text of a dump carries.

constexpr std::string_view OPEN_MARK = "\xEF\xB7\x90";   // U+FDD0
constexpr std::string_view CLOSE_MARK = "\xEF\xB7\x91";  // U+FDD1

struct Masked {
  std::string text;
  std::vector<std::string> literals;  // as written, quotes included
};

// MySQL's lexical rules: '...' and "..." with backslash escapes and doubled
// quotes; comments "-- ", "#" and "/* */" (whose quotes open nothing).
std::optional<Masked> mask_literals(std::string_view s) {
  if (s.find(OPEN_MARK) != std::string_view::npos || s.find(CLOSE_MARK) != std::string_view::npos)
    return std::nullopt;
  Masked m;
  m.text.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\'' || c == '"') {
      size_t j = i + 1;
      while (j < s.size()) {
        if (s[j] == '\\' && j + 1 < s.size()) {
          j += 2;
        } else if (s[j] == c) {
          if (j + 1 < s.size() && s[j + 1] == c) j += 2;
          else break;
        } else {
          ++j;
        }
      }
      if (j >= s.size()) return std::nullopt;  // an open literal: not a dump SQLite could load
      m.literals.emplace_back(s.substr(i, j + 1 - i));
      m.text += OPEN_MARK;
      m.text += std::to_string(m.literals.size() - 1);
      m.text += CLOSE_MARK;
      i = j + 1;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);
      end = end == std::string_view::npos ? s.size() : end + 2;
      m.text.append(s.substr(i, end - i));
      i = end;
    } else if ((c == '-' && i + 1 < s.size() && s[i + 1] == '-') || c == '#') {
      size_t end = s.find('\n', i);
      end = end == std::string_view::npos ? s.size() : end;
      m.text.append(s.substr(i, end - i));
      i = end;
    } else {
      m.text += c;
      ++i;
    }
  }
  return m;
}

// A MySQL single-quoted literal in SQLite's form: backslash escapes decoded,
// the quote doubled. Double-quoted ones stay as written (SQLite reads them
// as identifiers, or as strings where no identifier fits).
std::string sqlite_literal(std::string_view lit) {
  if (lit.empty() || lit[0] != '\'') return std::string(lit);
  std::string out = "'";
  for (size_t i = 1; i + 1 < lit.size(); ++i) {
    char c = lit[i];
    if (c == '\\' && i + 2 < lit.size()) {
      char e = lit[++i];
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'Z': out += '\x1A'; break;
        case '0': break;  // a NUL would cut the text short
        case '%': out += "\\%"; break;
        case '_': out += "\\_"; break;
        case '\'': out += "''"; break;
        default: out += e;
      }
    } else if (c == '\'') {
      out += "''";
      ++i;  // the doubled quote's partner
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::optional<std::string> unmask(std::string_view text, const std::vector<std::string>& literals) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  for (size_t at = text.find(OPEN_MARK); at != std::string_view::npos; at = text.find(OPEN_MARK, i)) {
    out.append(text.substr(i, at - i));
    size_t digits = at + OPEN_MARK.size();
    size_t close = text.find(CLOSE_MARK, digits);
    if (close == std::string_view::npos) return std::nullopt;
    size_t index = 0;
    for (size_t k = digits; k < close; ++k) index = index * 10 + static_cast<size_t>(text[k] - '0');
    if (index >= literals.size()) return std::nullopt;
    out += sqlite_literal(literals[index]);
    i = close + CLOSE_MARK.size();
  }
  out.append(text.substr(i));
  return out;
}

std::optional<std::string> filter_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  size_t i = 0;
  for (;;) {
    size_t nl = text.find('\n', i);
    std::string_view line = text.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i);
    if (keep_sql_dump_line(line)) {
      if (!first) out += '\n';
      out.append(line);
      first = false;
    }
    if (nl == std::string_view::npos) break;
    i = nl + 1;
  }
  return out;
}

std::optional<std::string> drop_create_table_charsets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t done = 0;
  bool ok = pattern("(?ism)^\\s*CREATE\\s+TABLE\\b[^;]*;").each_match(text, [&](size_t start, size_t end) {
    out.append(text.substr(done, start - done));
    auto cleaned = pattern("(?i)\\b(CHARACTER\\s+SET|CHARSET|COLLATE)\\s+\\w+")
                       .replace_all(text.substr(start, end - start), "");
    out += cleaned ? *cleaned : std::string(text.substr(start, end - start));
    done = end;
  });
  if (!ok) return std::nullopt;
  out.append(text.substr(done));
  return out;
}

// ---------------------------------------------------------------------------
// The guarded run.

struct Guard {
  const base::Clock* clock = nullptr;
  int64_t deadline_ms = 0;
  int64_t steps_left = 0;
  bool stopped = false;
};

int authorize(void*, int action, const char* a, const char*, const char* db_name, const char*) {
  const bool main_db = db_name != nullptr && std::string_view(db_name) == "main";
  switch (action) {
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_INDEX:
    case SQLITE_INSERT:
    case SQLITE_READ:
    case SQLITE_REINDEX:  // asked while a new index is filled
      return main_db ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_UPDATE:
      // Creating a table records it in the schema table; nothing else is
      // updated.
      return main_db && a != nullptr && std::string_view(a) == "sqlite_master" ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
    case SQLITE_SELECT:
      return SQLITE_OK;
    // The sqlite3 command line's dumps open with "PRAGMA foreign_keys=OFF;"
    // and carry their statistics and AUTOINCREMENT counters.
    case SQLITE_PRAGMA:
      return a != nullptr && std::string_view(a) == "foreign_keys" ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_ANALYZE:
      return main_db ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_DELETE:
      return main_db && a != nullptr && std::string_view(a) == "sqlite_sequence" ? SQLITE_OK : SQLITE_DENY;
    default:
      return SQLITE_DENY;
  }
}

int over_budget(void* data) {
  auto* g = static_cast<Guard*>(data);
  g->steps_left -= STEPS_PER_CHECK;
  if (g->steps_left < 0 || g->clock->monotonic_ms() > g->deadline_ms) g->stopped = true;
  return g->stopped ? 1 : 0;
}

int64_t limit_for(int64_t given, size_t dump_bytes, int64_t base, int64_t per_byte, int64_t most) {
  if (given > 0) return given;
  const auto bytes = static_cast<int64_t>(std::min<size_t>(dump_bytes, size_t{1} << 40));
  return std::min(most, base + per_byte * bytes);
}

}  // namespace

std::expected<db::Connection, SqlDumpRefusal> load_sql_into_memory(std::string_view sql,
                                                                   const SqlDumpLimits& limits) {
  const auto not_loaded = std::unexpected(SqlDumpRefusal::NotLoaded);
  auto conn = db::Connection::open_in_memory();
  if (!conn) return not_loaded;
  sqlite3* raw = conn->raw();
  sqlite3_limit(raw, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  const int64_t database_bytes = limit_for(limits.max_database_bytes, sql.size(), BASE_DATABASE_BYTES,
                                           DATABASE_BYTES_PER_DUMP_BYTE, MAX_DATABASE_BYTES);
  const int64_t pages = std::max<int64_t>(1, database_bytes / 4096);
  // Sorts and the copies that INSERT ... SELECT makes of its own table stay
  // in memory under the same cap as the database.
  if (!conn->execute_batch("PRAGMA page_size = 4096; PRAGMA max_page_count = " + std::to_string(pages) +
                           "; PRAGMA temp_store = MEMORY;"))
    return not_loaded;
  sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, static_cast<int>(std::min<int64_t>(database_bytes, INT32_MAX)));

  static const base::SystemClock system_clock;
  Guard guard{limits.clock != nullptr ? limits.clock : &system_clock, 0, 0, false};
  guard.deadline_ms = guard.clock->monotonic_ms() + limits.run_budget.count();
  guard.steps_left = limit_for(limits.max_steps, sql.size(), BASE_STEPS, STEPS_PER_DUMP_BYTE, INT64_MAX / 2);
  sqlite3_set_authorizer(raw, authorize, nullptr);
  sqlite3_progress_handler(raw, STEPS_PER_CHECK, over_budget, &guard);

  bool full = false;
  // SQLite copies the whole rest of a text that does not end in a NUL at
  // every statement (minutes for a Bible's 31,000 lines): the dump is
  // handed over with its NUL, once. A NUL inside is no SQL text.
  if (sql.find('\0') != std::string_view::npos || sql.size() >= static_cast<size_t>(INT32_MAX)) return not_loaded;
  const std::string text(sql);
  bool ok = true;
  const char* at = text.c_str();
  const char* end = text.c_str() + text.size();
  while (ok && at < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(raw, at, static_cast<int>(end - at + 1), &stmt, &tail) != SQLITE_OK) {
      ok = false;
      break;
    }
    if (tail == nullptr || tail <= at) tail = end;
    at = tail;
    if (stmt == nullptr) continue;  // only white space or comments, or a lone ";"
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) ok = false;
    if (rc == SQLITE_FULL || rc == SQLITE_TOOBIG || rc == SQLITE_NOMEM) full = true;
    sqlite3_finalize(stmt);
  }
  sqlite3_progress_handler(raw, 0, nullptr, nullptr);
  sqlite3_set_authorizer(raw, nullptr, nullptr);
  if (guard.stopped || full) return std::unexpected(SqlDumpRefusal::TooMuchWork);
  // A dump that left a transaction open is not a complete dump.
  if (!ok || sqlite3_get_autocommit(raw) == 0) return not_loaded;
  return std::move(*conn);
}

std::string rewrite_mysql_dump(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto masked = mask_literals(text);
  if (!masked) return std::string(text);
  std::optional<std::string> s = std::move(masked->text);
  s = pattern("(?s)/\\*!.*?\\*/").replace_all(*s, " ");
  if (s) s = pattern("(?s)/\\*.*?\\*/").replace_all(*s, " ");
  if (s) s = filter_lines(*s);
  if (s) s = pattern("(?im)^\\s*ALTER\\s+TABLE\\b[^;]*;").replace_all(*s, "");
  if (s) s = pattern("(?im)^\\s*DROP\\s+TABLE\\b[^;]*;").replace_all(*s, "");
  if (s) s = pattern("(?i)\\)\\s*ENGINE\\s*=[^;]*;").replace_all(*s, ");");
  if (s) s = pattern("(?i)\\)\\s*DEFAULT\\s+CHARSET[^;]*;").replace_all(*s, ");");
  if (s) s = pattern("(?i)\\bAUTO_INCREMENT\\b").replace_all(*s, "");
  if (s) s = drop_create_table_charsets(*s);
  if (s) s = pattern("(?i)\\b(UNSIGNED|ZEROFILL)\\b").replace_all(*s, "");
  if (s) s = unmask(*s, masked->literals);
  return s ? std::move(*s) : std::string(text);
}

Result<ParsedBible> parse_sql_dump_bible(std::string_view text, std::string_view default_name,
                                         const SqlDumpLimits& limits) {
  auto conn = load_sql_into_memory(text, limits);
  // A dump stopped for its cost is not tried again in the MySQL reading.
  if (!conn && conn.error() == SqlDumpRefusal::NotLoaded) conn = load_sql_into_memory(rewrite_mysql_dump(text), limits);
  if (!conn && conn.error() == SqlDumpRefusal::TooMuchWork) return fail(AppError::invalid_input(TOO_MUCH_WORK));
  if (!conn) return fail(AppError::invalid_input(NOT_LOADED));
  return read_sqlite_bible(*conn, "sql", default_name);
}

}  // namespace vantora::bible
