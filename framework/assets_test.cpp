#include "framework/assets.h"

#include <gtest/gtest.h>

#include <map>

#include "framework/bridge.h"
#include "framework/scheme.h"

namespace vantora::framework {
namespace {

class MapAssets : public AssetProvider {
 public:
  std::map<std::string, std::string, std::less<>> files;
  std::optional<Bytes> lookup_asset(std::string_view key) const override {
    auto it = files.find(key);
    if (it == files.end()) return std::nullopt;
    return Bytes(it->second.begin(), it->second.end());
  }
  void iterate(const std::function<void(std::string_view, std::span<const uint8_t>)>&) const override {}
  std::vector<std::string> digests_for_page(std::string_view) const override { return {"'sha256-A='"}; }
};

TEST(ResolveAsset, FollowsTheOriginsLookupOrder) {
  MapAssets a;
  a.files = {{"/index.html", "I"}, {"/assets/app.js", "J"}, {"/docs.html", "D"},
             {"/guide/index.html", "G"}, {"/a b.txt", "S"}};
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"/", "/index.html"},          {"", "/index.html"},
      {"/display", "/index.html"},   {"/assets/app.js", "/assets/app.js"},
      {"/assets/app.js/", "/assets/app.js"}, {"/docs", "/docs.html"},
      {"/guide", "/guide/index.html"}, {"/guide/", "/guide/index.html"},
      {"/ASSETS/app.js", "/index.html"}, {"/a%20b.txt", "/a b.txt"},
      {"/worklets/tap", "/index.html"},
  };
  for (const auto& c : cases) {
    auto r = resolve_asset(a, c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->key, c.key) << c.path;
  }
}

TEST(ResolveAsset, FailsOnlyWithoutAnIndexPageOrOnBadEscapes) {
  MapAssets a;
  a.files = {{"/app.js", "J"}};
  EXPECT_FALSE(resolve_asset(a, "/display"));
  EXPECT_TRUE(resolve_asset(a, "/app.js"));
  a.files["/index.html"] = "I";
  EXPECT_FALSE(resolve_asset(a, "/%zz"));
  EXPECT_FALSE(resolve_asset(a, "/a%00b"));
}

TEST(Policy, AddsDigestsAndNonceWithoutDisablingInlineStyles) {
  std::string base = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";
  EXPECT_EQ(policy_with_sources(base, {"'sha256-A='", "'sha256-B='"}, "n1"),
            "default-src 'self'; script-src 'self' 'sha256-A=' 'sha256-B=' 'nonce-n1'; "
            "style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(policy_with_sources("style-src 'self'; script-src 'self'", {}, "n2"),
            "style-src 'self' 'nonce-n2'; script-src 'self' 'nonce-n2'");
}

TEST(Nonces, MarkEveryInlineElementAndPutTheHeadScriptFirst) {
  std::string html =
      "<!doctype html><html><HEAD><title>t</title><style>p{}</style></HEAD>"
      "<body><script>var s='<script>';</script><script src=\"/a.js\"></script></body></html>";
  std::string out = add_nonces(html, "N", "boot()");
  EXPECT_EQ(out,
            "<!doctype html><html><HEAD><script nonce=\"N\">boot()</script><title>t</title>"
            "<style nonce=\"N\">p{}</style></HEAD><body><script nonce=\"N\">var s='<script>';</script>"
            "<script nonce=\"N\" src=\"/a.js\"></script></body></html>");
  EXPECT_EQ(add_nonces("<p>x</p>", "N", "b()"), "<script nonce=\"N\">b()</script><p>x</p>");
  EXPECT_NE(fresh_nonce(), fresh_nonce());
}

TEST(MimeTypes, FollowTheExtension) {
  EXPECT_EQ(mime_for_path("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(mime_for_path("/assets/pdf.worker.mjs"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_for_path("/fonts/x.WOFF2"), "font/woff2");
  EXPECT_EQ(mime_for_path("/blob"), "application/octet-stream");
}

TEST(SchemeUrl, AcceptsBothAddressFormsOnLocalhostOnly) {
  struct Case {
    const char* url;
    bool ok;
    const char* scheme;
    const char* path;
    const char* query;
  } cases[] = {
      {"capframe://localhost/cam1?t=5", true, "capframe", "/cam1", "t=5"},
      {"http://capframe.localhost/cam1", true, "capframe", "/cam1", ""},
      {"vantora://localhost", true, "vantora", "/", ""},
      {"vantora://localhost/a#frag", true, "vantora", "/a", ""},
      {"capframe://evil.example/cam1", false, "", "", ""},
      {"http://localhost/x", false, "", "", ""},
      {"http://capframe.localhost.evil.example/x", false, "", "", ""},
      {"not a url", false, "", "", ""},
  };
  for (const auto& c : cases) {
    auto a = parse_scheme_url(c.url);
    ASSERT_EQ(a.has_value(), c.ok) << c.url;
    if (!a) continue;
    EXPECT_EQ(a->scheme, c.scheme);
    EXPECT_EQ(a->path, c.path);
    EXPECT_EQ(a->query, c.query);
  }
}

TEST(BridgeMessage, RefusesMalformedMessages) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"key":"k","cmd":"ping"})", true},
      {R"({"key":"k","cmd":"ping","payload":[1],"headers":{"X-Rate":"1"}})", true},
      {R"([1,2])", false},
      {R"({"cmd":"ping"})", false},
      {R"({"key":5,"cmd":"ping"})", false},
      {R"({"key":"k"})", false},
      {R"({"key":"k","cmd":"ping","headers":{"x":1}})", false},
      {R"({"key":"k","cmd":"ping","headers":"x"})", false},
      {R"({"key":"k","cmd":"ping","extra":1})", false},
      {R"({"key":"k","cmd":"ping")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_bridge_message(c.text).has_value(), c.ok) << c.text;
  auto m = parse_bridge_message(R"({"key":"k","cmd":"ping","headers":{"X-Rate":"1"}})");
  EXPECT_EQ(m->headers.at("x-rate"), "1");
  std::string long_name(MAX_COMMAND_NAME_BYTES + 1, 'a');
  EXPECT_FALSE(parse_bridge_message(R"({"key":"k","cmd":")" + long_name + "\"}"));
}

}  // namespace
}  // namespace vantora::framework
