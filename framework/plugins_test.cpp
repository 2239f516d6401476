#include "framework/plugins.h"

#include <gtest/gtest.h>

namespace vantora::framework {
namespace {

TEST(UpdaterEndpoint, HttpsOrTheLoopbackHostOnly) {
  const struct {
    const char* url;
    bool taken;
  } cases[] = {
      {"https://api.example.org/update/{{target}}", true},
      {"http://127.0.0.1:8123/update/{{target}}", true},
      {"http://localhost/update", true},
      {"http://127.0.0.1", true},
      {"http://api.example.org/update", false},
      {"http://127.0.0.1:1@evil.example/update", false},
      {"http://127.0.0.1.evil.example/update", false},
      {"http://localhost:80x/update", false},
      {"http://localhost:/update", false},
      {"https://", false},
      {"ftp://127.0.0.1/update", false},
      {"HTTP://127.0.0.1/update", false},
  };
  for (const auto& c : cases) EXPECT_EQ(updater_endpoint_acceptable(c.url), c.taken) << c.url;
}

}  // namespace
}  // namespace vantora::framework
