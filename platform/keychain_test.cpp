#include "platform/keychain.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/keychain_fake.h"

namespace vantora::platform {
namespace {

std::string repeat(std::string_view unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(KeychainUtf16, CountsCodeUnitsAndRefusesBrokenUtf8) {
  struct Case {
    std::string text;
    std::optional<size_t> units;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9", 1},                // é
      {"\xE2\x82\xAC", 1},            // €
      {"\xF0\x9F\x99\x8F", 2},        // a supplementary-plane character needs a surrogate pair
      {"\xC3", std::nullopt},         // cut short
      {"\xC0\xAF", std::nullopt},     // overlong "/"
      {"\xED\xA0\x80", std::nullopt},  // a lone surrogate
      {"\xF4\x90\x80\x80", std::nullopt},  // past U+10FFFF
      {"\xFF", std::nullopt},
      {"a\x80", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_units(c.text), c.units) << c.text;
}

TEST(KeychainEntryOpen, RefusesNamesTheKeychainCannotHold) {
  auto fake = std::make_shared<FakeKeychain>();
  struct Case {
    std::string service, account, error;
  };
  const Case cases[] = {
      {"", "deepgram", "Attribute service is invalid: empty"},
      {"Vantora", "", "Attribute account is invalid: empty"},
      {"Vantora", "a\xFF", "Attribute account is invalid: not valid UTF-8"},
      {"Vantora", repeat("a", KEYCHAIN_ACCOUNT_LIMIT + 1),
       "Attribute 'account' is longer than platform limit of 512 chars"},
  };
  for (const auto& c : cases) {
    auto e = KeychainEntry::open(c.service, c.account, fake);
    ASSERT_FALSE(e) << c.error;
    EXPECT_EQ(e.error().message, c.error);
  }
  // A NUL inside a name (D-Bus strings cannot carry one).
  auto nul = KeychainEntry::open(std::string("Van\0tora", 8), "x", fake);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message, "Attribute service is invalid: contains a NUL character");

  EXPECT_TRUE(KeychainEntry::open("Vantora", repeat("a", KEYCHAIN_ACCOUNT_LIMIT), fake));
  EXPECT_TRUE(fake->calls().empty());
}

TEST(KeychainEntrySecret, KeepsTheLimitCountedInUtf16Bytes) {
  auto fake = std::make_shared<FakeKeychain>();
  auto entry = KeychainEntry::open("Vantora", "deepgram", fake).value();
  struct Case {
    std::string secret;
    bool fits;
  };
  const Case cases[] = {
      {repeat("a", 1280), true},                   // 2560 bytes exactly
      {repeat("a", 1281), false},
      {repeat("\xC3\xA9", 1280), true},            // 2 UTF-8 bytes, still one unit each
      {repeat("\xF0\x9F\x99\x8F", 640), true},     // surrogate pairs: 1280 units
      {repeat("\xF0\x9F\x99\x8F", 640) + "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fits_keychain_secret(c.secret), c.fits) << c.secret.size();
    auto r = entry.set_secret(c.secret);
    EXPECT_EQ(r.has_value(), c.fits) << c.secret.size();
    if (!c.fits) {
      EXPECT_EQ(r.error().kind, KeychainErrorKind::TooLong);
      EXPECT_EQ(r.error().message, "Attribute 'password' is longer than platform limit of 2560 chars");
    }
  }
  // A refused secret never reaches the backend, and the stored one is the last that fitted.
  EXPECT_EQ(fake->calls().size(), 3u);
  EXPECT_EQ(fake->secret_of("Vantora", "deepgram"), repeat("\xF0\x9F\x99\x8F", 640));
}

TEST(KeychainEntrySecret, RoundTripsAndReportsMissingAndBrokenEntries) {
  auto fake = std::make_shared<FakeKeychain>();
  auto entry = KeychainEntry::open("Vantora", "gladia", fake).value();

  EXPECT_EQ(entry.get_secret().error().message, "No matching entry found in secure storage");
  EXPECT_EQ(entry.delete_credential().error().kind, KeychainErrorKind::NoEntry);

  ASSERT_TRUE(entry.set_secret("k-1"));
  ASSERT_TRUE(entry.set_secret("k-2"));  // replaces
  EXPECT_EQ(entry.get_secret().value(), "k-2");
  EXPECT_EQ(fake->size(), 1u);

  EXPECT_EQ(entry.set_secret("bad\xFF").error().message, "Data is not UTF-8 encoded");
  fake->put_raw("Vantora", "gladia", "bad\xFF");
  EXPECT_EQ(entry.get_secret().error().kind, KeychainErrorKind::BadEncoding);

  ASSERT_TRUE(entry.delete_credential());
  EXPECT_EQ(fake->size(), 0u);
}

TEST(KeychainProcessSlot, InstalledKeychainIsTheOneEntriesUse) {
  auto fake = std::make_shared<FakeKeychain>();
  install_process_keychain(fake);
  auto entry = KeychainEntry::open("Vantora", "bible").value();
  ASSERT_TRUE(entry.set_secret("b"));
  EXPECT_EQ(fake->secret_of("Vantora", "bible"), "b");
  install_process_keychain(nullptr);  // back to the Secret Service on next use
  EXPECT_NE(process_keychain(), fake);
}

}  // namespace
}  // namespace vantora::platform
