#include "app/base/base64.h"

#include <gtest/gtest.h>

namespace vantora::base {
namespace {

TEST(Base64Canonical, DecodesOnlyTheCanonicalForm) {
  struct Case {
    std::string in;
    std::optional<std::string> bytes;  // nothing: the error below
    std::string error;
  } cases[] = {
      {"AAAA", std::string(3, '\0'), ""},
      {"", std::string(), ""},
      {"aGk=", std::string("hi"), ""},
      {"aGlw", std::string("hip"), ""},
      {"YQ==", std::string("a"), ""},
      {"aGk", std::nullopt, "Invalid padding"},
      {"YQ=", std::nullopt, "Invalid padding"},
      {"YQ===", std::nullopt, "Invalid padding"},
      {"aGk==", std::nullopt, "Invalid padding"},
      {"AAAAA", std::nullopt, "Invalid input length: 5"},
      {"AA*A", std::nullopt, "Invalid symbol 42, offset 2."},
      {"AA=A", std::nullopt, "Invalid symbol 61, offset 2."},
      {"AAAA\n", std::nullopt, "Invalid symbol 10, offset 4."},
      {"YR==", std::nullopt, "Invalid last symbol 82, offset 1."},
      {"aGl=", std::nullopt, "Invalid last symbol 108, offset 2."},
  };
  for (const auto& c : cases) {
    auto got = base64_decode_canonical(c.in);
    if (c.bytes) {
      ASSERT_TRUE(got) << c.in << ": " << got.error();
      EXPECT_EQ(*got, *c.bytes) << c.in;
    } else {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error(), c.error) << c.in;
    }
  }
}

TEST(Base64Canonical, RoundTripsEveryLength) {
  std::string bytes;
  for (int n = 0; n < 40; ++n) {
    EXPECT_EQ(base64_decode_canonical(base64_encode(bytes)).value(), bytes);
    bytes += static_cast<char>(n * 37 + 200);
  }
}

}  // namespace
}  // namespace vantora::base
