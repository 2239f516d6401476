// The Bible importers fed a file's bytes: Zefania XML, the JSON shapes, a SQL
// dump (SQLite's dialect or MySQL's) and a SQLite module, whose schema is
// not trusted. The first byte picks the reader; the module is built by
// running the rest as SQL in memory, so any schema at all reaches the
// module reader; a first byte from 128 up reads the rest as a text file in
// its declared encoding. Whatever the bytes, the answer is a Bible with
// verses of real books (or UTF-8 text) or an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/bible/parsers/parsers.h"
#include "app/shell/text.h"

using namespace vantora;

namespace {
void check(bool holds) {
  if (!holds) std::abort();
}

// Small budgets: an input that builds a huge table or runs a slow query is
// refused quickly instead of stalling the run.
bible::SqlDumpLimits limits() {
  bible::SqlDumpLimits l;
  l.run_budget = std::chrono::milliseconds(2000);
  l.max_database_bytes = int64_t{64} << 20;
  return l;
}

void check_parsed(const Result<bible::ParsedBible>& parsed) {
  if (!parsed) return;
  check(!parsed->verses.empty());
  for (const auto& v : parsed->verses) check(v.book >= 1 && v.book <= 66);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A text file's bytes in the encoding they declare: whatever they say,
  // what is read is UTF-8, or the file is refused.
  if (data[0] >= 128) {
    static constexpr std::string_view EXTENSIONS[] = {"xml", "json", "sql"};
    auto read = bible::bible_text_to_utf8(std::string(text), EXTENSIONS[data[0] % 3]);
    if (read) check(is_valid_utf8(*read));
    return 0;
  }
  switch (data[0] % 4) {
    case 0:
      check_parsed(bible::parse_xml_bible(text, "Fuzz"));
      (void)bible::clean_xml_text(text);
      break;
    case 1:
      check_parsed(bible::parse_json_bible(text, "Fuzz"));
      break;
    case 2:
      (void)bible::rewrite_mysql_dump(text);
      check_parsed(bible::parse_sql_dump_bible(text, "Fuzz", limits()));
      break;
    case 3:
      if (auto module = bible::load_sql_into_memory(text, limits())) {
        check_parsed(bible::read_sqlite_bible(*module, "sqlite", "Fuzz"));
      }
      (void)bible::clean_sqlite_verse_text(text);
      break;
  }
  return 0;
}
