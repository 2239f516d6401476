// Which hosts an rtmps destination can check a certificate against.
#include "app/broadcast/rtmp/transport.h"

#include <gtest/gtest.h>

namespace vantora::broadcast_rtmp {
namespace {

TEST(TlsServerName, NamesAndAddressesPassAnythingElseIsRefused) {
  const std::pair<const char*, bool> cases[] = {
      {"live-api-s.facebook.com", true}, {"localhost", true},      {"127.0.0.1", true},
      {"::1", true},                     {"a.rtmp.youtube.com.", true},
      {"", false},                       {"bad host", false},      {"-leading.example", false},
      {"trailing-.example", false},      {"two..dots", false},     {"under@sign.example", false},
      {"[::1]", false},
  };
  for (const auto& [host, ok] : cases) EXPECT_EQ(valid_tls_server_name(host), ok) << host;
  EXPECT_FALSE(valid_tls_server_name(std::string(64, 'a') + ".example"));
}

TEST(TlsServerName, TheBuiltInBaselineHoldsRoots) {
  EXPECT_EQ(built_in_baseline().name, "built-in");
  EXPECT_NE(built_in_baseline().pem.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
}

}  // namespace
}  // namespace vantora::broadcast_rtmp
