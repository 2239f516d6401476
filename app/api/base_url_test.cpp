#include "app/api/base_url.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace vantora::api {
namespace {

namespace fs = std::filesystem;

// Sets the two variables for one case and puts them back afterwards.
class EnvScope {
 public:
  EnvScope(std::optional<std::string> vantora, std::optional<std::string> tessavo) {
    save("VANTORA_API_URL");
    save("TESSAVO_API_URL");
    put("VANTORA_API_URL", vantora);
    put("TESSAVO_API_URL", tessavo);
  }
  ~EnvScope() {
    for (auto& [k, v] : saved_) put(k, v);
  }

 private:
  void save(const char* k) {
    const char* v = std::getenv(k);
    saved_.emplace_back(k, v ? std::optional<std::string>(v) : std::nullopt);
  }
  static void put(const std::string& k, const std::optional<std::string>& v) {
    if (v) setenv(k.c_str(), v->c_str(), 1);
    else unsetenv(k.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(BaseUrl, SourcesTable) {
  const fs::path dir = fs::temp_directory_path() / ("vantora-env-" + std::to_string(getpid()));
  fs::create_directories(dir);
  struct Case {
    const char* name;
    std::optional<std::string> vantora, tessavo;
    std::optional<std::string> env_file;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, BUILT_IN_API_BASE_URL},
      {"variable used unchanged", "https://a.example/ ", std::nullopt, std::nullopt, "https://a.example/ "},
      {"empty variable falls through", "", "https://t.example", std::nullopt, "https://t.example"},
      {"variables before the file", std::nullopt, "https://t.example", "VANTORA_API_URL=https://f.example",
       "https://t.example"},
      {".env trimmed", std::nullopt, std::nullopt, "  VANTORA_API_URL  =  https://f.example  \r\n", "https://f.example"},
      {"comments and lines without = skipped", std::nullopt, std::nullopt,
       "# VANTORA_API_URL=https://no.example\njunk\nVANTORA_API_URL=https://yes.example", "https://yes.example"},
      {"later line wins", std::nullopt, std::nullopt,
       "VANTORA_API_URL=https://one.example\nVANTORA_API_URL=https://two.example\n", "https://two.example"},
      {"quotes kept (and then refused)", std::nullopt, std::nullopt, "VANTORA_API_URL=\"https://q.example\"",
       BUILT_IN_API_BASE_URL},
      {"empty value falls to the other key", std::nullopt, std::nullopt,
       "VANTORA_API_URL=\nTESSAVO_API_URL=https://t.example", "https://t.example"},
      {"byte-order mark spoils the first key", std::nullopt, std::nullopt,
       "\xEF\xBB\xBFVANTORA_API_URL=https://bom.example", BUILT_IN_API_BASE_URL},
      {"loopback http for development", "http://127.0.0.1:8787", std::nullopt, std::nullopt, "http://127.0.0.1:8787"},
      {"localhost http", std::nullopt, std::nullopt, "VANTORA_API_URL=http://localhost/", "http://localhost/"},
      {"plain-http remote refused", "http://api.example", std::nullopt, std::nullopt, BUILT_IN_API_BASE_URL},
      {"look-alike loopback refused", "http://127.0.0.1.evil.example", std::nullopt, std::nullopt,
       BUILT_IN_API_BASE_URL},
      {"refused variable falls through", "ftp://x.example", "https://t.example", std::nullopt, "https://t.example"},
      {"trailing slash kept", "https://s.example/", std::nullopt, std::nullopt, "https://s.example/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvScope env(c.vantora, c.tessavo);
    fs::remove(dir / ".env");
    if (c.env_file) std::ofstream(dir / ".env", std::ios::binary) << *c.env_file;
    EXPECT_EQ(resolve_api_base_url(dir), c.expected);
  }
  {
    EnvScope env(std::nullopt, std::nullopt);
    std::ofstream(dir / ".env", std::ios::binary) << "VANTORA_API_URL=https://f.example\n";
    EXPECT_EQ(resolve_api_base_url(std::nullopt), BUILT_IN_API_BASE_URL);  // no folder, no file
    EXPECT_EQ(read_env_api_url(dir, "OTHER_KEY"), std::nullopt);
  }
  fs::remove_all(dir);
}

// Addresses whose leading text looks local but whose host is not, and the
// forms that are plainly local.
TEST(BaseUrl, PlainHttpJudgedByParsedHost) {
  const std::pair<const char*, bool> cases[] = {
      {"http://localhost:1@127.0.0.2:18777", false},
      {"http://localhost@evil.example/", false},
      {"http://127.0.0.1:80@evil.example", false},
      {"http://[::1]@evil.example", false},
      {"http://user:pw@localhost/", false},
      {"http://@localhost/", false},
      {"https://user@api.example/", false},
      {"https://api.example:443@evil.example/", false},
      {"http://localhost\\@evil.example/", false},
      {"http://localhost#@evil.example/", false},
      {"http://localhost.evil.example/", false},
      {"http://localhost:8787.evil.example/", false},
      {"http://127.0.0.1%2f@evil.example/", false},
      {"http://local host/", false},
      {"http://localhost\t/", false},
      {"http://", false},
      {"https://", false},
      {"http://localhost", true},
      {"HTTP://LOCALHOST:8787/api", true},
      {"http://127.0.0.1:8787/v1?x=1", true},
      {"http://[::1]:9/", true},
      {"http://localhost/path@with-at", true},
      {"https://api.example/", true},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(acceptable_base_url(url), ok) << url;
}

TEST(BaseUrl, EnvTextParsing) {
  auto t = parse_env_text("A=1\r\n  B = two words \n#C=3\nD\nE==x\nA=4");
  EXPECT_EQ(t, (std::map<std::string, std::string>{{"A", "4"}, {"B", "two words"}, {"E", "=x"}}));
}

}  // namespace
}  // namespace vantora::api
