#include "app/api/profile.h"

#include <gtest/gtest.h>

#include "app/api/test_fixture.h"

namespace vantora::api {
namespace {

using testing::CloudAnswer;

std::optional<std::string> written(const char* answer) {
  auto p = parse_account_profile(records::parse_json(answer).value());
  if (!p) return std::nullopt;
  return records::to_json(*p);
}

TEST(AccountProfile, ParseTable) {
  struct Case {
    const char* answer;
    std::optional<std::string> profile;
  };
  const Case cases[] = {
      {R"({"church":{}})", std::nullopt},
      {R"({"user":null})",
       R"({"id":"","email":"","name":"","avatarUrl":null,"titleRole":null,"onboarded":false,"church":null,"role":"owner","managedBy":null})"},
      {R"({"user":{"id":"u1","email":"a@b.c","name":"Ann","role":"","onboarded":"yes","branch":{"name":"x","setUp":true}},"church":null})",
       R"({"id":"u1","email":"a@b.c","name":"Ann","avatarUrl":null,"titleRole":null,"onboarded":false,"church":null,"role":"","managedBy":null})"},
      {R"({"user":{"id":"u1","role":7,"avatar_url":"https://p","title_role":"Pastor","managedBy":"hq"},"church":{},"branch":"main"})",
       R"({"id":"u1","email":"","name":"","avatarUrl":"https://p","titleRole":"Pastor","onboarded":false,"church":{"id":"","name":"","abbreviation":null,"logoUrl":null,"branchName":null,"email":null,"country":null,"phone":null},"role":"owner","managedBy":"hq"})"},
      {R"({"user":{"id":"u1","onboarded":true,"warning":{"reason":"r","told":"t","contact":"c"}},"church":{"id":"c1","name":"Grace","logo_url":"https://l","branch_name":"East","country":"GH","abbreviation":5},"branch":{"name":7,"setUp":true}})",
       R"({"id":"u1","email":"","name":"","avatarUrl":null,"titleRole":null,"onboarded":true,"church":{"id":"c1","name":"Grace","abbreviation":null,"logoUrl":"https://l","branchName":"East","email":null,"country":"GH","phone":null},"role":"owner","branch":{"name":null,"setUp":true},"managedBy":null,"warning":{"reason":"r","told":"t","message":null,"deadline":null,"contact":"c"}})"},
      {R"({"user":{"id":"u1","warning":{"reason":"r","told":"t"}}})",
       R"({"id":"u1","email":"","name":"","avatarUrl":null,"titleRole":null,"onboarded":false,"church":null,"role":"owner","managedBy":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(written(c.answer), c.profile);
  }
}

TEST(AccountProfile, TheWrittenFormReadsBackAndTakesNoServiceAliases) {
  UserProfile p;
  p.id = "u";
  p.church = ChurchInfo{"c", "Grace", {}, "https://l", {}, {}, {}, {}};
  p.warning = AccountWarning{"r", "t", std::nullopt, "2025-01-01", "c@x"};
  auto back = records::from_json_text<UserProfile>(records::to_json(p));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
  EXPECT_FALSE(records::from_json_text<ChurchInfo>(R"({"id":"c","name":"n","logo_url":"x","id":"d"})"));
  auto role_missing = records::from_json_text<UserProfile>(R"({"id":"u","email":"","name":"","onboarded":false})");
  ASSERT_TRUE(role_missing);
  EXPECT_EQ(role_missing->role, "owner");
}

TEST_F(CloudTest, FetchOutcomes) {
  sign_in();
  struct Case {
    CloudAnswer answer;
    int outcome;  // 0 loaded, 1 refused, 2 failed
  };
  const Case cases[] = {
      {CloudAnswer::json(200, R"({"user":{"id":"u"}})"), 0}, {CloudAnswer::json(200, R"({"church":{}})"), 2},
      {CloudAnswer::text(200, "text/html", "<p>"), 2},      {CloudAnswer::json(403, "{}"), 1},
      {CloudAnswer::json(404, "{}"), 2},                     {CloudAnswer::json(429, "{}"), 2},
      {CloudAnswer::json(500, "{}"), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.status);
    cloud_.on("GET", PROFILE_PATH, c.answer);
    EXPECT_EQ(static_cast<int>(fetch_account_profile(client_).index()), c.outcome);
  }
  // A 401 that the refresh cannot mend is a refusal.
  cloud_.on("GET", PROFILE_PATH, CloudAnswer::json(401, "{}"));
  cloud_.on("POST", REFRESH_PATH, CloudAnswer::json(401, "{}"));
  EXPECT_TRUE(std::holds_alternative<ProfileRefused>(fetch_account_profile(client_)));
}

}  // namespace
}  // namespace vantora::api
