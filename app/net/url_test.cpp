#include "app/net/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace vantora::net {
namespace {

// testdata/whatwg_urls.json holds what Node's `URL` answers for each input
// (href, hostname, port, pathname, the searchParams pairs, origin, or a
// failure), written by running, for every input i:
//   const u = new URL(i); {href: u.href, hostname: u.hostname, port: u.port,
//   pathname: u.pathname, pairs: [...u.searchParams.entries()], origin: u.origin}
TEST(Url, AgreesWithTheReferenceParser) {
  std::ifstream in(std::string(VANTORA_TESTDATA_DIR) + "/whatwg_urls.json");
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  auto table = nlohmann::json::parse(text.str());
  ASSERT_GT(table.size(), 50u);
  for (const auto& row : table) {
    const std::string input = row["input"];
    SCOPED_TRACE(input);
    auto u = parse_url(input);
    if (row.contains("failure")) {
      EXPECT_FALSE(u.has_value()) << u->href();
      continue;
    }
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->href(), row["href"].get<std::string>());
    std::string host = u->host.value_or("");
    EXPECT_EQ(host, row["hostname"].get<std::string>());
    EXPECT_EQ(u->port ? std::to_string(*u->port) : "", row["port"].get<std::string>());
    EXPECT_EQ(u->path, row["pathname"].get<std::string>());
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& p : row["pairs"]) pairs.emplace_back(p[0], p[1]);
    EXPECT_EQ(u->query_pairs(), pairs);
  }
}

TEST(Url, SameOriginOnlyForEqualTupleOrigins) {
  struct Case {
    const char* text;
    const char* known;
    bool same;
  };
  const Case cases[] = {
      {"https://example.com/a", "https://example.com:443/b", true},
      {"https://example.com/", "https://example.com:8443/", false},
      {"http://example.com/", "https://example.com/", false},
      {"https://EXAMPLE.com/", "https://example.com/", true},
      {"ws://127.0.0.1:80/", "ws://0x7f.1/", true},
      {"vantora://localhost/index.html", "vantora://localhost/index.html", false},
      {"file:///a", "file:///a", false},
      {"example.com", "https://example.com/", false},
      {"", "https://example.com/", false},
  };
  for (const auto& c : cases) {
    auto known = parse_url(c.known);
    ASSERT_TRUE(known) << c.known;
    EXPECT_EQ(is_same_web_origin(c.text, *known), c.same) << c.text << " " << c.known;
  }
}

}  // namespace
}  // namespace vantora::net
