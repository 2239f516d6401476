/*
 * Runs the parser over a table of answer bodies and compares the whole notice, written back to
 * JSON, then checks that the slot returns what was last set until it is set to none.
 */
#include "app/api/notice.h"

#include <gtest/gtest.h>

#include "app/records/record.h"

namespace vantora::api {
namespace {

TEST(AccountNotice, ParseTable) {
  struct Case {
    const char* body;
    std::optional<std::string> written;  // the command's answer, or none
  };
  const std::string support = SUPPORT_CONTACT;
  // The first three bodies yield no notice: a lower-case code, no block key, a numeric code. A
  // null block or a wrongly cased kind still yields one, made of the defaults.
  const Case cases[] = {
      {R"({"code":"account_blocked","block":{}})", std::nullopt},
      {R"({"code":"ACCOUNT_BLOCKED"})", std::nullopt},
      {R"({"code":7,"block":{}})", std::nullopt},
      {R"({"code":"ACCOUNT_BLOCKED","block":null})",
       R"({"kind":"suspended","reason":"other","told":"","message":null,"since":null,"appealTo":")" + support + R"("})"},
      {R"({"code":"ACCOUNT_BLOCKED","block":{"kind":"Closed"}})",
       R"({"kind":"suspended","reason":"other","told":"","message":null,"since":null,"appealTo":")" + support + R"("})"},
      {R"({"code":"ACCOUNT_BLOCKED","block":{"kind":"closed","reason":"fraud","told":"was closed","message":"  \n ","since":"2024-01-02","appealTo":"a@b.example"}})",
       R"({"kind":"closed","reason":"fraud","told":"was closed","message":null,"since":"2024-01-02","appealTo":"a@b.example"})"},
      {R"({"code":"ACCOUNT_BLOCKED","block":{"message":"  see mail ","reason":5,"appealTo":null}})",
       R"({"kind":"suspended","reason":"other","told":"","message":"  see mail ","since":null,"appealTo":")" + support + R"("})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto notice = parse_account_notice(records::parse_json(c.body).value());
    // Stops here on a mismatch, so *c.written below is read only where the table holds an answer.
    ASSERT_EQ(notice.has_value(), c.written.has_value());
    if (notice) {
      EXPECT_EQ(records::to_json(*notice), *c.written);
    }
  }
  // An array is no object, so it is refused before any key is looked up.
  EXPECT_FALSE(parse_account_notice(records::Json::array()));
}

TEST(AccountNotice, SlotKeepsTheLatestUntilCleared) {
  NoticeSlot slot;
  EXPECT_FALSE(slot.get());
  slot.set(AccountNotice{"closed", "r", "", std::nullopt, std::nullopt, "x"});
  EXPECT_EQ(slot.get()->kind, "closed");
  EXPECT_EQ(slot.get()->kind, "closed");  // reading does not clear it
  slot.set(std::nullopt);
  EXPECT_FALSE(slot.get());
}

}  // namespace
}  // namespace vantora::api
