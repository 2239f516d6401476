#include "framework/permissions.h"

#include <gtest/gtest.h>

#include "framework/app.h"

namespace vantora::framework {
namespace {

TEST(OwnPagePermissions, OurSchemesAreJudgedInTheirWebForm) {
  const struct {
    const char* url;
    const char* form;
  } cases[] = {
      {"vantora://localhost/index.html#/broadcast", "http://vantora.localhost/index.html#/broadcast"},
      {"VANTORA://LocalHost?x=1", "http://vantora.localhost/?x=1"},
      {"vantora://localhost", "http://vantora.localhost/"},
      // Not one of our addresses: answered as given, so the web's rule sees it.
      {"vantora://localhost.evil.example/index.html", "vantora://localhost.evil.example/index.html"},
      {"vantora://evil@localhost:8080/", "vantora://evil@localhost:8080/"},
      {"https://localhost/x", "https://localhost/x"},
      {"file://localhost/etc/passwd", "file://localhost/etc/passwd"},
      {"not a url", "not a url"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(web_address_form(c.url), c.form) << c.url;
}

TEST(OwnPagePermissions, OnlyCameraAndMicrophoneAndOnlyWhenTheTestSaysSo) {
  const std::string own = std::string(APP_ORIGIN) + "/index.html";
  set_same_origin_test({});
  EXPECT_FALSE(allow_own_page_permission(PermissionKind::Camera, own, own)) << "nothing is granted without a test";
  std::vector<std::pair<std::string, std::string>> asked;
  set_same_origin_test([&](std::string_view page, std::string_view known) {
    asked.emplace_back(page, known);
    return page == known;
  });
  EXPECT_TRUE(allow_own_page_permission(PermissionKind::Camera, own, own));
  EXPECT_TRUE(allow_own_page_permission(PermissionKind::Microphone, own, own));
  EXPECT_FALSE(allow_own_page_permission(PermissionKind::Other, own, own));  // geolocation and the rest
  EXPECT_FALSE(allow_own_page_permission(PermissionKind::Microphone, "https://example.org/", own));
  EXPECT_EQ(asked.size(), 3u) << "other kinds are refused before any origin is judged";
  set_same_origin_test({});
}

}  // namespace
}  // namespace vantora::framework
