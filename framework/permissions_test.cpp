#include "framework/permissions.h"

#include <gtest/gtest.h>

#include "framework/app.h"

namespace vantora::framework {
namespace {

TEST(OwnPagePermissions, OnlyTheAppsOwnCameraAndMicrophone) {
  const std::string own = std::string(APP_ORIGIN) + "/index.html";
  const struct {
    PermissionKind kind;
    const char* page;
    bool allowed;
  } cases[] = {
      {PermissionKind::Camera, "vantora://localhost/index.html#/broadcast", true},
      {PermissionKind::Microphone, "VANTORA://LocalHost/other.html?x=1", true},
      {PermissionKind::Other, "vantora://localhost/index.html", false},  // geolocation and the rest
      {PermissionKind::Camera, "https://example.org/index.html", false},
      {PermissionKind::Camera, "vantora://localhost.evil.example/index.html", false},
      {PermissionKind::Camera, "vantora://evil@localhost:8080/", false},
      {PermissionKind::Camera, "http://vantora.localhost/index.html", false},  // another origin, same pages
      {PermissionKind::Microphone, "not a url", false},
      {PermissionKind::Microphone, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allow_own_page_permission(c.kind, c.page, own), c.allowed) << c.page;
}

TEST(OwnPagePermissions, OriginsAsAUrlParserDerivesThem) {
  EXPECT_EQ(url_origin("https://user:pw@Example.org:443/a?b#c"), "https://example.org");
  EXPECT_EQ(url_origin("http://127.0.0.1:0080/"), "http://127.0.0.1");
  EXPECT_EQ(url_origin("http://[::1]:8080/x"), "http://[::1]:8080");
  EXPECT_EQ(url_origin("vantora://localhost"), "vantora://localhost");
  EXPECT_EQ(url_origin("http://host:99999/"), std::nullopt);
  EXPECT_EQ(url_origin("http://host:8a/"), std::nullopt);
  EXPECT_EQ(url_origin("http:///path"), std::nullopt);
  EXPECT_EQ(url_origin("1http://host/"), std::nullopt);
}

}  // namespace
}  // namespace vantora::framework
