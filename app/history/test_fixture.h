/*
 * Gives each history test its own database file in a temporary folder. SetUp fixes the time zone,
 * opens the file, lays down the schema and then swaps in the manual clock; the tests work through
 * h() and move time with at() and advance(), which reach the database because both hold the same
 * clock object.
 */
#pragma once
// For the history tests: a fresh transcriptions.db in a folder of its own,
// on a clock that moves only when told, in the UTC time zone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "app/base/clock.h"
#include "app/history/db.h"

namespace vantora::history::testing {

// 2025-03-09T10:00:00Z, a Sunday.
inline constexpr int64_t SUNDAY_10AM_MS = 1'741'514'400'000;

class TempFolder {
 public:
  explicit TempFolder(const std::string& tag) {
    static int counter = 0;
    // Process id plus counter keeps folders apart across parallel runs and within one; a leftover
    // under a reused process id is cleared before use.
    path_ = std::filesystem::temp_directory_path() /
            ("vantora-history-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
  }
  ~TempFolder() {
    // The error_code form does not throw on a failed delete, which in a destructor would end the
    // test run.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void use_utc() {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_utc();
    auto conn = open_history_db({folder_.path(), false, std::nullopt}, HISTORY_DB_FILE);
    ASSERT_TRUE(conn) << conn.error().message;
    auto db = ensure_history_schema(std::move(*conn));
    ASSERT_TRUE(db) << db.error().message;
    db_.emplace(std::move(*db));
    db_->clock = clock_;
  }

  HistoryDb& h() { return *db_; }
  int64_t count(const std::string& sql) { return *h().conn.query_value<int64_t>(sql); }
  void at(int64_t unix_ms) { clock_->set_unix_ms(unix_ms); }
  void advance(int64_t ms) { clock_->advance_ms(ms); }

  // Declared before db_ so that it is destroyed after it: the database closes before its folder is
  // deleted.
  TempFolder folder_{"store"};
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(0, SUNDAY_10AM_MS);
  std::optional<HistoryDb> db_;
};

}  // namespace vantora::history::testing
