// The live chat: which texts are video ids and channel live pages, the
// live-page lookup against the video site's host over real TLS on loopback,
// the window's navigation rule, and the one "chat" window in the headless
// backend.
#include "app/studio/chat/chat.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/shell/log.h"
#include "framework/headless/test_app.h"
#include "tests/fake_cloud/fake_cloud.h"
#include "tests/fake_cloud/nginx_files.h"

namespace vantora::studio {
namespace {

namespace fs = std::filesystem;
using testing::CloudAnswer;

// `mark` is the number of log lines before the step under test, so lines from earlier steps stay
// out. Each entry reads "level message".
std::vector<std::string> chat_lines_since(size_t mark) {
  auto all = recent_diag_lines();
  std::vector<std::string> out;
  for (size_t i = mark; i < all.size(); ++i)
    if (all[i].tag == "chat") out.push_back(all[i].level + " " + all[i].msg);
  return out;
}

// The refusal log line is written by a task of its own.
std::vector<std::string> chat_lines_awaited(size_t mark, size_t n) {
  // The deadline bounds the wait: on a shortfall the lines found so far are returned and the
  // caller's comparison fails, instead of the test hanging.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto lines = chat_lines_since(mark);
  while (lines.size() < n && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
    lines = chat_lines_since(mark);
  }
  return lines;
}

TEST(ChatAddresses, VideoIds) {
  for (const char* ok : {"dQw4w9WgXcQ", "a-b_c-d_e-f", "00000000000"}) {
    EXPECT_TRUE(is_video_id(ok)) << ok;
    EXPECT_EQ(chat_popout_url(ok), std::string("https://www.youtube.com/live_chat?is_popout=1&dark_theme=1&v=") + ok);
  }
  // Besides the wrong lengths 10, 12 and 0, the texts are 11 bytes long and fail on a character.
  // The accented one counts 8 + 2 + 1 bytes, because UTF-8 spends two on that letter.
  for (const char* bad : {"dQw4w9WgXc", "dQw4w9WgXcQQ", "dQw4w9WgX.Q", "dQw4w9WgX=Q", "dQw4w9WgX Q", "dQw4w9Wg\u00e9Q",
                          ""}) {
    EXPECT_FALSE(is_video_id(bad)) << bad;
    EXPECT_EQ(chat_popout_url(bad), std::nullopt);
  }
}

// Host case, query and fragment make no difference, while path case does. A trailing slash fails
// because it adds an empty third segment and "@grace" is not one of the three prefixes;
// "/channel//live" has three segments but an empty name.
TEST(ChatAddresses, ChannelLivePages) {
  struct Case {
    const char* url;
    bool live;
  } cases[] = {
      {"https://www.youtube.com/@grace/live", true},
      {"https://www.youtube.com/c/GraceChurch/live", true},
      {"https://www.youtube.com/user/grace/live", true},
      {"https://www.youtube.com/channel/UC123/live", true},
      {"https://WWW.YOUTUBE.COM/@grace/live?si=1#x", true},
      {"https://www.youtube.com/@grace/live/", false},
      {"https://www.youtube.com/@grace/Live", false},
      {"https://www.youtube.com/@/live", false},
      {"https://www.youtube.com/channel//live", false},
      {"https://www.youtube.com/x/grace/live", false},
      {"https://www.youtube.com/@grace", false},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", false},
      {"http://www.youtube.com/@grace/live", false},
      {"https://youtube.com/@grace/live", false},
      {"https://m.youtube.com/@grace/live", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_channel_live_page(*net::parse_url(c.url)), c.live) << c.url;
}

// A quote, an "&" or the end of the page may end the id. The fifth page shows that a bad first
// link is not skipped in favour of a good later one, and the sixth that the marker is matched by
// case.
TEST(ChatAddresses, CanonicalMarker) {
  const std::string m = "<link rel=\"canonical\" href=\"https://www.youtube.com/watch?v=";
  struct Case {
    std::string page;
    std::optional<std::string> id;
  } cases[] = {
      {m + "dQw4w9WgXcQ\">", "dQw4w9WgXcQ"},
      {m + "dQw4w9WgXcQ&t=1\">", "dQw4w9WgXcQ"},
      {m + "dQw4w9WgXcQQ\">", std::nullopt},
      {m + "dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {m + "bad\">" + m + "dQw4w9WgXcQ\">", std::nullopt},
      {"<link rel=\"CANONICAL\" href=\"https://www.youtube.com/watch?v=dQw4w9WgXcQ\">", std::nullopt},
      {"<link rel=\"canonical\" href=\"https://www.youtube.com/@grace\">", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_video_id(c.page), c.id) << c.page;
}

// The refused hosts probe both ends of the suffix rule: "notyoutube.com" and "evilgoogle.com" lack
// the dot before the domain, and "youtube.com.example.org" has the domain at the front only. A
// port does not matter, but plain http does.
TEST(ChatAddresses, NavigationStaysOnTheSiteAndItsSignIn) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"about:blank", true},
      {"https://www.youtube.com/live_chat?v=x", true},
      {"https://youtube.com/", true},
      {"https://accounts.google.com/signin", true},
      {"https://ACCOUNTS.GOOGLE.COM/x", true},
      {"https://www.youtube.com:8443/x", true},
      {"http://www.youtube.com/", false},
      {"https://notyoutube.com/", false},
      {"https://youtube.com.example.org/", false},
      {"https://evilgoogle.com/", false},
      {"data:text/html,hi", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(chat_navigation_allowed(*net::parse_url(c.url)), c.allowed) << c.url;
}

// Puts a TLS site on loopback in front of a FakeCloud, so a lookup runs the real client with the
// site's CA file and gets canned answers.
class ChatLookup : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(site_.started()) << "nginx or openssl did not start"; }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  static fs::path scratch() {
    auto d = fs::path(VANTORA_BINARY_DIR) / "test-scratch" / ("chat-site-" + std::to_string(::getpid()));
    fs::remove_all(d);
    return d;
  }
  std::string url(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(site_.port()) + path;
  }
  Result<std::optional<std::string>> resolve(const std::string& path, const std::string& host = VIDEO_SITE_WEB_HOST) {
    net::HttpClientOptions o;
    o.ca_file = site_.ca_file();
    // The foreign host resolves to the same site, so when a redirect there is not followed, the
    // redirect rule is the cause and not an unreachable host.
    for (const char* h : {VIDEO_SITE_WEB_HOST, VIDEO_SITE_DOMAIN, "media.example.com"})
      o.resolve.push_back({h, site_.port(), "127.0.0.1"});
    return chat_resolve_live(o, url(host, path));
  }
  // Folds the three outcomes into one string to compare: the error text, the id, or "null" for a
  // channel that is not live.
  static std::string outcome(const Result<std::optional<std::string>>& r) {
    if (!r) return fmt_app_error(r.error());
    return r->value_or("null");
  }

  // Declaration order matters: `site_` is built from `dir_` and the port of `cloud_`, so both must
  // come before it.
  fs::path dir_ = scratch();
  testing::FakeCloud cloud_;
  testing::NginxFiles site_{dir_, testing::TlsSite{{VIDEO_SITE_WEB_HOST, VIDEO_SITE_DOMAIN, "media.example.com"},
                                                   cloud_.port()}};
};

TEST_F(ChatLookup, TheLivePageGivesTheVideoOrNothing) {
  const std::string live = R"(<html><link rel="canonical" href="https://www.youtube.com/watch?v=dQw4w9WgXcQ"></html>)";
  cloud_.on("GET", "/@grace/live", CloudAnswer::text(200, "text/html", live));
  cloud_.on("GET", "/@quiet/live", CloudAnswer::text(200, "text/html", "<html>no stream \xff</html>"));
  cloud_.on("GET", "/@gone/live", CloudAnswer::text(404, "text/html", "<html>404</html>"));
  // Leads to the bare domain, which passes as a redirect target though it would be refused as the
  // link itself.
  cloud_.on("GET", "/c/moved/live", CloudAnswer::text(303, "text/html", "")
                                        .with_header("Location", url(VIDEO_SITE_DOMAIN, "/@grace/live")));
  cloud_.on("GET", "/c/away/live", CloudAnswer::text(302, "text/html", "")
                                       .with_header("Location", url("media.example.com", "/@grace/live")));
  cloud_.on("GET", "/c/loop/live", CloudAnswer::text(302, "text/html", "")
                                       .with_header("Location", url(VIDEO_SITE_WEB_HOST, "/c/loop/live")));
  // The link sits behind 200,000 spaces and the body stops at 100,000, so part of the page has
  // been heard and the link has not. That must be reported as a failed read, not as "not live".
  CloudAnswer cut = CloudAnswer::text(200, "text/html", std::string(200'000, ' ') + live);
  cut.mid_body = std::make_shared<testing::Gate>();
  cut.mid_body->open();
  cut.hold_at = 100'000;
  cut.cut_at_hold = true;
  cloud_.on("GET", "/@cut/live", cut);
  const size_t mark = recent_diag_lines().size();
  EXPECT_EQ(outcome(resolve("/@grace/live")), "dQw4w9WgXcQ");
  EXPECT_EQ(outcome(resolve("/@quiet/live")), "null");
  EXPECT_EQ(chat_lines_since(mark), (std::vector<std::string>{"info channel live lookup: dQw4w9WgXcQ",
                                                               "info channel live lookup: not live"}));
  EXPECT_EQ(outcome(resolve("/@gone/live")), "YouTube answered 404");
  EXPECT_EQ(outcome(resolve("/c/moved/live")), "dQw4w9WgXcQ");
  // The refused redirect is itself the final answer, so its status is what gets reported.
  EXPECT_EQ(outcome(resolve("/c/away/live")), "YouTube answered 302");
  EXPECT_EQ(outcome(resolve("/c/loop/live")), "YouTube answered 302");
  EXPECT_EQ(cloud_.count("/c/loop/live"), 11u);  // the first request and ten redirects
  EXPECT_EQ(outcome(resolve("/@cut/live")).rfind("could not read YouTube's answer: ", 0), 0u);
  // The third line is that of the moved channel, the one further lookup that succeeded.
  EXPECT_EQ(chat_lines_since(mark).size(), 3u);   // a failed lookup is not logged
  net::HttpClientOptions nowhere;
  nowhere.resolve = {{VIDEO_SITE_WEB_HOST, 9, "127.0.0.1"}};  // nothing listens there
  EXPECT_EQ(outcome(chat_resolve_live(nowhere, "https://www.youtube.com:9/@grace/live")).rfind("could not reach YouTube: ", 0),
            0u);
  const auto sent = cloud_.requests_to("/@grace/live").at(0);
  EXPECT_EQ(sent.header("User-Agent"), CHAT_RESOLVER_USER_AGENT);
  EXPECT_EQ(sent.header("Cookie"), "SOCS=CAI; CONSENT=YES+1");
  EXPECT_EQ(sent.header("Accept-Language"), "en");
}

// Without a scheme the text does not parse as an address; the others with a scheme parse but are
// no live page. The last link goes through the fixture's host mapping, so a request sent for it
// would show up in `cloud_`.
TEST_F(ChatLookup, RefusedLinksSendNothing) {
  EXPECT_EQ(outcome(chat_resolve_live({}, "www.youtube.com/@grace/live")), "invalid input: That is not a channel link.");
  EXPECT_EQ(outcome(chat_resolve_live({}, "")), "invalid input: That is not a channel link.");
  EXPECT_EQ(outcome(chat_resolve_live({}, "http://www.youtube.com/@grace/live")),
            "invalid input: That is not a YouTube channel link.");
  EXPECT_EQ(outcome(chat_resolve_live({}, "https://www.youtube.com/watch?v=dQw4w9WgXcQ")),
            "invalid input: That is not a YouTube channel link.");
  EXPECT_EQ(outcome(resolve("/@grace/live/")), "invalid input: That is not a YouTube channel link.");
  EXPECT_TRUE(cloud_.requests().empty());
}

class ChatWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    t_ = framework::headless::start_test_app();
    ASSERT_TRUE(t_.error.empty()) << t_.error;
  }
  framework::headless::HeadlessBackend& backend() { return *t_.backend; }
  framework::AppHandle& app() { return t_.app->handle(); }
  // The directory need not exist: the test only compares the path handed to the window.
  Result<fs::path> data() { return fs::path("/nonexistent/app-data"); }
  // Counts since the app started, so the expected numbers add up through the test: 0, 1, then 2.
  size_t closed_events() {
    size_t n = 0;
    for (const auto& e : backend().emitted_log())
      if (e.message["event"] == "chat_closed") ++n;
    return n;
  }
  framework::headless::TestApp t_;
};

// Follows one window through its life: closing with none open, a refused id, creation,
// re-targeting, navigation, the user's close and a second opening. The steps build on each other,
// so their order matters.
TEST_F(ChatWindow, OneWindowRetargetedAndClosedOnce) {
  chat_close(app());
  EXPECT_EQ(closed_events(), 0u);
  EXPECT_EQ(fmt_app_error(chat_open(app(), data(), "dQw4w9WgXc").error()),
            "invalid input: That is not a YouTube video.");
  EXPECT_FALSE(chat_is_open(app()));
  const size_t opened = recent_diag_lines().size();
  ASSERT_TRUE(chat_open(app(), data(), "dQw4w9WgXcQ"));
  // Takes the re-target path, as the window exists by now.
  ASSERT_TRUE(chat_open(app(), data(), "abcdefghijk"));
  // Each open loads its page once: a second load at once would cancel the
  // first with its connection half made.
  backend().pump();
  EXPECT_EQ(chat_lines_since(opened), (std::vector<std::string>{"info Started: www.youtube.com", "info Finished: www.youtube.com",
                                                                 "info Started: www.youtube.com", "info Finished: www.youtube.com"}));
  EXPECT_EQ(backend().window_labels(), (std::vector<std::string>{"chat"}));
  auto c = backend().config_of(CHAT_LABEL);
  ASSERT_TRUE(c && c->outside);
  EXPECT_EQ(c->title, "Vantora \u2014 Live Chat");
  EXPECT_EQ(c->width, 420);
  EXPECT_EQ(c->height, 720);
  EXPECT_EQ(c->min_width, 320);
  EXPECT_EQ(c->min_height, 400);
  EXPECT_EQ(c->background_color, "rgba(10,10,10,1)");
  EXPECT_EQ(c->outside->data_dir, "/nonexistent/app-data/chat-data");
  EXPECT_EQ(app().window_info(CHAT_LABEL)->url,
            "https://www.youtube.com/live_chat?is_popout=1&dark_theme=1&v=abcdefghijk");

  const size_t mark = recent_diag_lines().size();
  EXPECT_TRUE(backend().page_navigates(CHAT_LABEL, "https://accounts.google.com/ServiceLogin"));
  EXPECT_FALSE(backend().page_navigates(CHAT_LABEL, "https://phish.example.net/login?token=secret"));
  EXPECT_FALSE(backend().page_navigates(CHAT_LABEL, "data:text/html,x"));
  auto lines = chat_lines_awaited(mark, 2);
  // Page loads log under the same tag, so lines other than refusals are dropped before comparing.
  std::erase_if(lines, [](const std::string& l) { return l.find("refused") == std::string::npos; });
  // Each refusal is logged from its own navigation's handler: in either order.
  std::sort(lines.begin(), lines.end());
  // A data: address has no host and shows as "?"; of the other one the host alone is logged,
  // without path or query.
  EXPECT_EQ(lines, (std::vector<std::string>{"info refused a navigation to ?",
                                             "info refused a navigation to phish.example.net"}));

  // The event must come from the window's own end, not only from chat_close.
  backend().press_close(CHAT_LABEL);
  EXPECT_FALSE(chat_is_open(app()));
  EXPECT_EQ(closed_events(), 1u);
  ASSERT_TRUE(chat_open(app(), data(), "dQw4w9WgXcQ"));
  chat_close(app());
  // Finds no window and does nothing, so the total rises from 1 to 2 and not to 3.
  chat_close(app());
  EXPECT_EQ(closed_events(), 2u);
}

}  // namespace
}  // namespace vantora::studio
