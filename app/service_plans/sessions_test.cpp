// Saved service sessions: the first creation time kept, the plan optional,
// the list without snapshots, pruning to the newest few, and the argument
// reader's refusals.
#include "app/service_plans/sessions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/state/app_state.h"

namespace vantora::service_plans {
namespace {

namespace fs = std::filesystem;
using records::Json;

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's database.
    dir_ = fs::path(VANTORA_BINARY_DIR) / "test-scratch" / ("sessions-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left, so each test starts with
    // no saved sessions.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    **state_.data_dir.lock() = dir_ / "data";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Varies only the id and the two times. The -1 for readings checks that a negative count
  // survives the round trip.
  static ServiceSessionRow row(std::string id, std::string saved, std::string created = "c1") {
    return ServiceSessionRow{std::move(id), "Morning", std::nullopt, std::move(created), std::move(saved), 3, -1, 2,
                             Json{{"songs", Json::array({1, 2, 3})}}};
  }
  fs::path dir_;
  state::AppState state_;
};

TEST_F(Sessions, SaveGetListDeleteAndPrune) {
  ASSERT_TRUE(songs_db_service_session_save(state_, row("s1", "2026-12-17T09:00")));
  // Same id as the first save: name, plan, snapshot and saved time are replaced, but the new
  // creation time "c2" is dropped and "c1" stays.
  auto second = row("s1", "2026-12-17T10:00", "c2");
  second.plan_uuid = "local-1";
  second.name = "Evening";
  // A null snapshot is a value of its own: it is written as "snapshot":null, not left out.
  second.snapshot = nullptr;
  ASSERT_TRUE(songs_db_service_session_save(state_, second));
  auto got = songs_db_service_session_get(state_, "s1").value();
  ASSERT_TRUE(got);
  EXPECT_EQ(records::to_json(*got),
            R"({"id":"s1","name":"Evening","planUuid":"local-1","createdAt":"c1","savedAt":"2026-12-17T10:00",)"
            R"("songs":3,"readings":-1,"overlays":2,"snapshot":null})");

  ASSERT_TRUE(songs_db_service_session_save(state_, row("s2", "2026-12-17T11:00")));
  // Saved last but with the earliest saved time, so the order expected below (11:00, 10:00, 08:00)
  // can't come from the order of insertion.
  ASSERT_TRUE(songs_db_service_session_save(state_, row("s3", "2026-12-17T08:00")));
  auto list = songs_db_service_sessions_list(state_).value();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "s2");
  EXPECT_EQ(records::to_json(list[1]),
            R"({"id":"s1","name":"Evening","planUuid":"local-1","createdAt":"c1","savedAt":"2026-12-17T10:00",)"
            R"("songs":3,"readings":-1,"overlays":2})");
  EXPECT_EQ(records::to_json(list[0]).find("snapshot"), std::string::npos);

  // Three rows, keep 2: s3 with its 08:00 goes and the count is 1. The second call finds nothing
  // beyond the two and answers 0.
  EXPECT_EQ(songs_db_service_sessions_prune(state_, 2).value(), 1);
  EXPECT_EQ(songs_db_service_sessions_prune(state_, 2).value(), 0);
  EXPECT_EQ(songs_db_service_session_get(state_, "s3").value(), std::nullopt);
  // The largest uint64_t doesn't fit a signed 64-bit integer; it still has to mean "keep
  // everything", not wrap to a negative limit.
  EXPECT_EQ(songs_db_service_sessions_prune(state_, UINT64_MAX).value(), 0);
  EXPECT_EQ(songs_db_service_session_delete(state_, "never").value(), 0);
  // Keeping 0 empties the table: s1 and s2 are the two rows removed.
  EXPECT_EQ(songs_db_service_sessions_prune(state_, 0).value(), 2);
}

TEST(SessionRecords, ReaderRefusals) {
  const std::string full =
      R"({"id":"s","name":"n","createdAt":"c","savedAt":"s","songs":1,"readings":2,"overlays":3,"snapshot":{}})";
  auto ok = records::from_json<ServiceSessionRow>(Json::parse(full));
  ASSERT_TRUE(ok);
  // planUuid isn't in the JSON above, and its absence reads as an empty optional, not as a missing
  // field.
  EXPECT_EQ(ok->plan_uuid, std::nullopt);
  struct Case {
    std::string json, error;
  };
  // One fault per case, with the exact error text: an absent snapshot, a fraction where an integer
  // belongs, and a number sent as a string. Neither of the last two is converted.
  for (const auto& c : std::vector<Case>{
           {R"({"id":"s","name":"n","createdAt":"c","savedAt":"s","songs":1,"readings":2,"overlays":3})",
            "missing field `snapshot`"},
           {R"({"id":"s","name":"n","createdAt":"c","savedAt":"s","songs":1.5,"readings":2,"overlays":3,"snapshot":1})",
            "invalid type: floating point `1.5`, expected i64"},
           {R"({"id":"s","name":"n","createdAt":"c","savedAt":"s","songs":"3","readings":2,"overlays":3,"snapshot":1})",
            "invalid type: string \"3\", expected i64"},
       }) {
    auto r = records::from_json<ServiceSessionRow>(Json::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace vantora::service_plans
