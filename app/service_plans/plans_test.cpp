// Service plans on a real user-songs.db: the local plans' checks and limits,
// and the Naveport cache refreshed through the cloud client against a fake
// cloud on loopback.
#include "app/service_plans/plans.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "app/api/client.h"
#include "app/api/requests.h"
#include "app/shell/log.h"
#include "app/state/app_state.h"
#include "app/user_db/user_db.h"
#include "platform/keychain_fake.h"
#include "tests/fake_cloud/fake_cloud.h"

namespace vantora::service_plans {
namespace {

namespace fs = std::filesystem;
using records::Json;
using testing::CloudAnswer;

// Gives each test its own data directory and a clock set to a known time, so that stamps can be
// compared as exact text.
class Plans : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes apart and the counter keeps tests within one
    // process apart. A leftover directory from an earlier process with the same id is removed
    // before use.
    static std::atomic<int> n{0};
    dir_ = fs::path(VANTORA_BINARY_DIR) / "test-scratch" /
           ("plans-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    **state_.data_dir.lock() = dir_ / "data";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Passes the test clock explicitly, since the default argument is the system clock.
  Result<ServicePlanRecord> save(const Json& plan) { return local_service_plan_save(state_, plan, clock_); }
  // Success becomes empty text, which lets the case table below hold accepted and refused plans in
  // one column.
  std::string error_of(const Result<ServicePlanRecord>& r) { return r ? "" : fmt_app_error(r.error()); }

  fs::path dir_;
  state::AppState state_;
  base::ManualClock clock_{0, 1797508800000};  // 2026-12-17T12:00:00Z
};

TEST_F(Plans, LocalPlanChecksAndBounds) {
  // With "local-" this makes 70 characters, the longest id allowed. One more "a" makes 71 and is
  // refused.
  const std::string hex64(64, 'a');
  struct Case {
    Json plan;
    std::string error;
  };
  const std::string NOT_HERE = "invalid input: not a service planned here";
  const std::string NO_DATE = "invalid input: the service needs a date";
  // The id is checked before the date, so an array or a plan without a uuid reports the id error.
  // "local-1" has 7 characters, the shortest id allowed, which leaves the date as the reason for
  // the refusals further down.
  const std::vector<Case> cases = {
      {Json{{"uuid", "local-" + hex64}, {"service_date", "2026-12-20"}}, ""},
      {Json{{"uuid", "local-" + hex64 + "a"}, {"service_date", "2026-12-20"}}, NOT_HERE},
      {Json{{"uuid", "local-"}, {"service_date", "2026-12-20"}}, NOT_HERE},
      {Json{{"uuid", "local-0g"}, {"service_date", "2026-12-20"}}, NOT_HERE},
      {Json{{"uuid", "LOCAL-01"}, {"service_date", "2026-12-20"}}, NOT_HERE},
      {Json{{"uuid", "abc"}, {"service_date", "2026-12-20"}}, NOT_HERE},
      {Json{{"uuid", 7}, {"service_date", "2026-12-20"}}, NOT_HERE},
      {Json{{"service_date", "2026-12-20"}}, NOT_HERE},
      {Json::array(), NOT_HERE},
      {Json{{"uuid", "local-1"}, {"service_date", "2026-2-20"}}, NO_DATE},
      {Json{{"uuid", "local-1"}, {"service_date", "2026-02-30"}}, NO_DATE},
      {Json{{"uuid", "local-1"}, {"service_date", "2026-12-20T10:00"}}, NO_DATE},
      {Json{{"uuid", "local-1"}}, NO_DATE},
      {Json{{"uuid", "local-1"}, {"service_date", "2028-02-29"}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(save(c.plan)), c.error) << c.plan.dump();

  // {"pad":"<n>","service_date":"2026-12-20","uuid":"local-2"} is n + 55 bytes.
  Json big{{"uuid", "local-2"}, {"service_date", "2026-12-20"}, {"pad", std::string(MAX_LOCAL_PLAN_BYTES - 55, 'x')}};
  // Confirms the byte count first, so that the next two checks really stand on either side of the
  // limit.
  ASSERT_EQ(records::write_json(big).size(), MAX_LOCAL_PLAN_BYTES);
  // Exactly 524288 bytes is accepted, even though the save then adds updated_at to the plan.
  EXPECT_EQ(error_of(save(big)), "");
  // One byte more, 524289, is refused.
  big["pad"] = std::string(MAX_LOCAL_PLAN_BYTES - 54, 'x');
  EXPECT_EQ(error_of(save(big)), "invalid input: that service is too large to save");

  EXPECT_EQ(fmt_app_error(local_service_plan_delete(state_, "abc").error()), NOT_HERE);
  // No plan with this id was saved. A well-formed id is enough for the delete to succeed.
  EXPECT_TRUE(local_service_plan_delete(state_, "local-99"));
}

// Also checks that a save overwrites the caller's updated_at and that saving an id again replaces
// its row.
TEST_F(Plans, LocalPlansListInDateThenSaveOrder) {
  auto a = save(Json{{"uuid", "local-a"}, {"service_date", "2026-12-20"}, {"updated_at", "old"}, {"x", 1}}).value();
  EXPECT_EQ(a.updated_at, "2026-12-17T12:00:00+00:00");
  EXPECT_EQ(a.fetched_at, a.updated_at);
  EXPECT_EQ(a.plan["updated_at"], a.updated_at);
  // local-b and local-c are both saved at 12:00:01.5, later than local-a at 12:00:00.
  clock_.advance_ms(1500);
  save(Json{{"uuid", "local-b"}, {"service_date", "2026-12-20"}}).value();
  save(Json{{"uuid", "local-c"}, {"service_date", "2026-12-19"}}).value();
  clock_.advance_ms(1);
  auto again = save(Json{{"uuid", "local-c"}, {"service_date", "2026-12-19"}, {"x", 2}}).value();
  EXPECT_EQ(again.updated_at, "2026-12-17T12:00:01.501+00:00");
  std::vector<std::string> order;
  const auto listed = local_service_plans_list(state_).value();
  for (const auto& p : listed) order.push_back(p.uuid);
  // local-c comes first for its earlier date although it was saved last. The other two share a
  // date, so the save time decides. Three ids after four saves show that the second local-c added
  // no row.
  EXPECT_EQ(order, (std::vector<std::string>{"local-c", "local-a", "local-b"}));
  EXPECT_EQ(local_service_plans_list(state_).value().front().plan["x"], 2);
}

// Adds a fake cloud and a signed-in client. The get_ function does the same as the one from
// program_naveport_get, but with a client aimed at the fake.
class PlanCache : public Plans {
 protected:
  void SetUp() override {
    Plans::SetUp();
    // The fake keychain takes the place of the platform's, so the test tokens are not stored in a
    // real one.
    auto ctx = std::make_shared<api::CloudContext>(std::make_shared<platform::FakeKeychain>());
    ctx->sign_in.save_sign_in_tokens("a1", "r1");
    client_ = std::make_shared<api::ApiClient>(api::api_client_for(cloud_.base_url(), ctx));
    get_ = [client = client_](const std::string& path) { return api::naveport_get(*client, path); };
  }
  static std::string list_path() { return "/api/v1/naveport/service-plans"; }
  static std::string detail(const std::string& uuid) { return list_path() + "/" + uuid; }
  void list_answers(Json summaries) {
    // The body carries just "data". The "ok" that service_plans_fetch insists on is added by
    // api::naveport_get.
    cloud_.on("GET", list_path(), CloudAnswer::json(200, Json{{"data", std::move(summaries)}}.dump()));
  }
  void detail_answers(const std::string& uuid, const std::string& date, const std::string& stamp, int v = 1) {
    // The body holds no uuid, because the record takes its uuid from the summary. The number v
    // tells one version of a plan from another.
    cloud_.on("GET", detail(uuid),
              CloudAnswer::json(200, Json{{"data", {{"service_date", date}, {"updated_at", stamp}, {"v", v}}}}.dump()));
  }
  // The default window is the whole of December 2026. A rejected Result fails the test here, so
  // callers can look at the envelope alone.
  Json fetch(const std::string& from = "2026-12-01", const std::string& to = "2026-12-31") {
    auto r = service_plans_fetch(state_, get_, from, to, clock_);
    EXPECT_TRUE(r) << fmt_app_error(r.error());
    return r.value_or(Json());
  }
  static std::vector<std::string> uuids(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& r : answer["data"]) out.push_back(r["uuid"]);
    return out;
  }
  // The default bounds are not real dates, but as text they enclose every dated plan in these
  // tests.
  std::vector<ServicePlanRecord> cached(const std::string& from = "0000", const std::string& to = "9999") {
    return service_plans_cached(state_, from, to).value();
  }

  testing::FakeCloud cloud_;
  std::shared_ptr<api::ApiClient> client_;
  NaveportGet get_;
};

TEST_F(PlanCache, UnchangedPlansCostNoDetailRequest) {
  // The stamp "s2" is no time at all: stamps are compared as text and never parsed. p3 has none.
  list_answers(Json::array({{{"uuid", "p1"}, {"updated_at", "2026-12-01T00:00:00Z"}, {"service_date", "2026-12-20"}},
                            {{"uuid", "p2"}, {"updated_at", "s2"}},
                            {{"uuid", "p3"}}}));
  detail_answers("p1", "2026-12-20", "2026-12-01T00:00:00Z");
  detail_answers("p2", "2026-12-21", "s2");
  detail_answers("p3", "2026-12-22", "");
  auto first = fetch();
  EXPECT_EQ(first["ok"], true);
  EXPECT_EQ(first["partial"], false);
  EXPECT_EQ(uuids(first), (std::vector<std::string>{"p1", "p2", "p3"}));
  // Compares the whole text to fix the outer key names and to show that the plan is stored as the
  // detail sent it.
  EXPECT_EQ(first["data"][0].dump(),
            R"({"fetchedAt":"2026-12-17T12:00:00+00:00","plan":{"service_date":"2026-12-20",)"
            R"("updated_at":"2026-12-01T00:00:00Z","v":1},"serviceDate":"2026-12-20",)"
            R"("updatedAt":"2026-12-01T00:00:00Z","uuid":"p1"})");

  // Same stamps again: only p3 (no stamp) is asked for; a stamp written
  // differently counts as a change.
  list_answers(Json::array({{{"uuid", "p1"}, {"updated_at", "2026-12-01T00:00:00Z"}, {"service_date", "2026-12-25"}},
                            {{"uuid", "p2"}, {"updated_at", "s2"}},
                            {{"uuid", "p3"}}}));
  // One minute later, so a renewed fetchedAt can be told from the first one.
  clock_.advance_ms(60'000);
  auto second = fetch();
  // The counts cover both refreshes: p1 and p2 were asked for in the first alone, p3 in each.
  EXPECT_EQ(cloud_.count(detail("p1")), 1u);
  EXPECT_EQ(cloud_.count(detail("p2")), 1u);
  EXPECT_EQ(cloud_.count(detail("p3")), 2u);
  EXPECT_EQ(second["data"][0]["serviceDate"], "2026-12-20");  // kept from the cache
  EXPECT_EQ(second["data"][0]["fetchedAt"], "2026-12-17T12:01:00+00:00");

  // The same instant written with "+00:00" in place of "Z". The texts differ, so p1 is fetched a
  // second time.
  list_answers(Json::array({{{"uuid", "p1"}, {"updated_at", "2026-12-01T00:00:00+00:00"}}}));
  fetch();
  EXPECT_EQ(cloud_.count(detail("p1")), 2u);
}

TEST_F(PlanCache, AFailedDetailKeepsTheOldRowAndMakesTheRefreshPartial) {
  list_answers(Json::array({{{"uuid", "a"}, {"updated_at", "1"}}, {{"uuid", "b"}, {"updated_at", "1"}}}));
  detail_answers("a", "2026-12-20", "1");
  detail_answers("b", "2026-12-21", "1", 1);
  fetch();
  // Of these five, a alone can be stored: b's detail fails, 5 is no string, "../x" cannot go into
  // a path and c's detail is a list. One record against five summaries makes the refresh partial.
  list_answers(Json::array({{{"uuid", "a"}, {"updated_at", "2"}},
                            {{"uuid", "b"}, {"updated_at", "2"}},
                            {{"uuid", 5}},
                            {{"uuid", "../x"}},
                            {{"uuid", "c"}, {"updated_at", "1"}}}));
  detail_answers("a", "2026-12-20", "2", 2);
  cloud_.on("GET", detail("b"), CloudAnswer::json(500, R"({"error":"down"})"));
  cloud_.on("GET", detail("c"), CloudAnswer::json(200, R"({"data":[1]})"));
  auto r = fetch();
  EXPECT_EQ(r["partial"], true);
  // b is still there because a partial refresh deletes nothing from the window, and c never had a
  // row to keep.
  EXPECT_EQ(uuids(r), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r["data"][0]["plan"]["v"], 2);
  EXPECT_EQ(r["data"][1]["plan"]["v"], 1);  // the older copy stays
  const auto lines = recent_diag_lines();
  auto logged = [&](const std::string& msg) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const DiagLine& l) { return l.tag == "service-plan" && l.msg == msg; });
  };
  EXPECT_TRUE(logged("plan b could not be fetched in full"));
  EXPECT_TRUE(logged("plan c answered without a body"));
  EXPECT_EQ(cloud_.count("/api/v1/naveport/service-plans/../x"), 0u);  // never put into a path
}

TEST_F(PlanCache, ACompleteRefreshReplacesTheWindowAndPrunesOldPlans) {
  list_answers(Json::array({{{"uuid", "old"}, {"updated_at", "1"}},
                            {{"uuid", "edge"}, {"updated_at", "1"}},
                            {{"uuid", "gone"}, {"updated_at", "1"}},
                            {{"uuid", "undated"}, {"updated_at", "1"}}}));
  // One day before the cutoff of 2026-12-03, so it is written and then pruned within the same
  // refresh.
  detail_answers("old", "2026-12-02", "1");
  detail_answers("edge", "2026-12-03", "1");  // exactly 14 days before 2026-12-17
  detail_answers("gone", "2026-12-10", "1");
  // Neither this body nor the summary has a date, so the plan is stored under an empty one, which
  // sorts before the cutoff.
  cloud_.on("GET", detail("undated"), CloudAnswer::json(200, R"({"data":{"updated_at":"1"}})"));
  auto r = fetch();
  // All four details arrived, so the refresh is complete. The two missing plans were removed by
  // the pruning, not by a failed request.
  EXPECT_EQ(uuids(r), (std::vector<std::string>{"edge", "gone"}));
  EXPECT_EQ(cached().size(), 2u);

  // A successful empty list is a complete answer, so the window is emptied rather than kept as it
  // was.
  list_answers(Json::array());
  auto empty = fetch();
  EXPECT_EQ(empty["partial"], false);
  EXPECT_TRUE(empty["data"].empty());
  EXPECT_TRUE(cached().empty());
  // Reversed bounds match no row and are not an error.
  EXPECT_TRUE(service_plans_cached(state_, "2026-12-31", "2026-12-01").value().empty());
}

TEST_F(PlanCache, FailuresAreAnsweredNotRejected) {
  cloud_.on("GET", list_path(), CloudAnswer::json(401, "{}"));
  // The token refresh is refused as well, so the client cannot renew the sign-in and retry the
  // list.
  cloud_.on("POST", "/api/v1/auth/refresh", CloudAnswer::json(401, "{}"));
  auto r = fetch();
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["code"], "NOT_SIGNED_IN");
  // Only the client's envelope has a status here, which shows that it was passed on whole.
  EXPECT_EQ(r["status"], 401);

  // An answer with status 200 whose data is not a list is turned into an error envelope with no
  // status.
  cloud_.on("GET", list_path(), CloudAnswer::json(200, R"({"data":{"not":"a list"}})"));
  EXPECT_EQ(fetch().dump(), R"({"code":"NAVEPORT_ERROR","error":"Naveport answered without a list of plans","ok":false})");
  // The hyphens in the dates pass through percent_encode unchanged.
  EXPECT_EQ(cloud_.requests_to(list_path()).back().query, "from=2026-12-01&to=2026-12-31");
}

}  // namespace
}  // namespace vantora::service_plans
