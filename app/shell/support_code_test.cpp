#include "app/shell/support_code.h"

#include <gtest/gtest.h>

#include "app/shell/test_process.h"
#include "app/shell/time_text.h"

namespace vantora {
namespace {

constexpr std::string_view kMachine = "3f2a9c1e7b8d4e0fa1b2c3d4e5f60718";
constexpr int64_t kDay = 86'400'000;
// 2026-03-01T12:00:00Z
constexpr int64_t kNoon = 20513 * kDay + kDay / 2;

std::string openssl_upper8(const std::vector<std::string>& args, const std::string& input) {
  auto r = testing::run_process(args, input);
  EXPECT_EQ(r.exit_code, 0);
  // "SHA2-256(stdin)= <hex>" or "(stdin)= <hex>"
  std::string hex = r.out.substr(r.out.rfind(' ') + 1, 8);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

TEST(SupportCode, ValuesMatchTheOpensslCommandLine) {
  std::string id = support_id_for(kMachine);
  EXPECT_EQ(id, openssl_upper8({"openssl", "dgst", "-sha256"}, std::string(kMachine)));
  std::string key = support_key();
  ASSERT_EQ(key.size(), 64u);
  // The key is used as its 64 characters, not as the bytes they spell.
  EXPECT_EQ(support_code_for(key, id, "2026-03-01"),
            openssl_upper8({"openssl", "dgst", "-sha256", "-hmac", key}, id + ":2026-03-01"));
  EXPECT_NE(support_code_for(key, id, "2026-03-01"),
            openssl_upper8({"openssl", "dgst", "-sha256", "-mac", "HMAC", "-macopt", "hexkey:" + key}, id + ":2026-03-01"));
}

TEST(SupportCode, DisplayAndNormalisation) {
  EXPECT_EQ(display_support_id("AB12CD34"), "AB12-CD34");
  EXPECT_EQ(display_support_id("ABC"), "ABC");
  const std::pair<const char*, const char*> cases[] = {
      {"ab12-cd34", "AB12CD34"}, {" AB12 cd34 ", "AB12CD34"}, {"ab12\xC3\xA9" "cd34!", "AB12CD34"}, {"", ""}};
  for (const auto& [typed, normal] : cases) EXPECT_EQ(normalize_support_code(typed), normal) << typed;
}

TEST(SupportCode, AcceptsYesterdayTodayAndTomorrowOnly) {
  std::string key = support_key();
  std::string id = support_id_for(kMachine);
  auto code_for_day = [&](int64_t offset) { return support_code_for(key, id, date_text_from_days(20513 + offset)); };
  for (int64_t offset : {-1, 0, 1}) {
    std::string code = code_for_day(offset);
    EXPECT_TRUE(verify_support_code(code, kMachine, kNoon, key)) << offset;
    std::string typed = code.substr(0, 4) + "-" + code.substr(4);
    for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(verify_support_code(typed, kMachine, kNoon, key)) << typed;
  }
  for (int64_t offset : {-2, 2}) EXPECT_FALSE(verify_support_code(code_for_day(offset), kMachine, kNoon, key));
  EXPECT_FALSE(verify_support_code(code_for_day(0) + "0", kMachine, kNoon, key));
  EXPECT_FALSE(verify_support_code(code_for_day(0), "another-machine", kNoon, key));
  // At 23:59:59.999 UTC the day after tomorrow is still refused; a millisecond later it counts.
  int64_t last_ms = 20514 * kDay - 1;
  EXPECT_FALSE(verify_support_code(code_for_day(2), kMachine, last_ms, key));
  EXPECT_TRUE(verify_support_code(code_for_day(2), kMachine, last_ms + 1, key));
}

}  // namespace
}  // namespace vantora
