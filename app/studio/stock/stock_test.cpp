// Stock search through the cloud API, and thumbnails and previews from the
// media hosts over real TLS on loopback (nginx with a test CA under the
// providers' own names): the host and redirect rules, the content-type
// tests and the size bounds.
#include "app/studio/stock/stock.h"

#include <gtest/gtest.h>

#include "app/studio/stock/test_hosts.h"

namespace vantora::studio {
namespace {

using testing::CloudAnswer;
using testing::Gate;

// Gives each failed expectation the words a user would read, as the tests compare whole messages
// and not error objects.
std::string error_text(const AppError& e) { return fmt_app_error(e); }

// The two rules differ only for the Pexels video host. Scheme and host match in any letter case
// and a port is allowed, which the tests below need because nginx listens on a port of its own.
// The refused look-alikes rule out matching by prefix (images.pexels.com.example.org) or by suffix
// (mypixabay.com).
TEST(StockUrls, OnlyHttpsOnTheExactHosts) {
  struct Case {
    const char* url;
    bool media, thumbnail;
  } cases[] = {
      {"https://images.pexels.com/photos/1/a.jpeg?w=300", true, true},
      {"https://videos.pexels.com/video-files/1/a.mp4", true, false},
      {"https://cdn.pixabay.com/photo/a.jpg", true, true},
      {"https://pixabay.com/get/a.jpg", true, true},
      {"HTTPS://IMAGES.PEXELS.COM/a.jpg", true, true},
      {"https://images.pexels.com:8443/a.jpg", true, true},
      {"http://images.pexels.com/a.jpg", false, false},
      {"https://www.images.pexels.com/a.jpg", false, false},
      {"https://images.pexels.com.example.org/a.jpg", false, false},
      {"https://mypixabay.com/a.jpg", false, false},
      {"//images.pexels.com/a.jpg", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_stock_media_url(c.url), c.media) << c.url;
    EXPECT_EQ(is_stock_thumbnail_url(c.url), c.thumbnail) << c.url;
  }
}

// The type is compared without regard to case but the kind exactly, so "Video" matches nothing.
// One byte outside the printable range, such as 0x80, refuses the whole value, while a tab passes.
TEST(StockUrls, ContentTypesForEachKind) {
  struct Case {
    std::optional<std::string_view> type;
    const char* kind;
    bool matches;
  } cases[] = {
      {"image/jpeg", "image", true},   {"Image/JPEG", "image", true},
      {"video/mp4", "video", true},    {"application/octet-stream", "video", true},
      {"text/html; charset=utf-8", "video", false}, {"image/png", "video", false},
      {"video/mp4", "Video", false},   {std::nullopt, "image", false},
      {"image/jp\x80g", "image", false}, {"image/\tjpeg", "image", true},
  };
  for (const auto& c : cases) EXPECT_EQ(stock_content_type_matches(c.type, c.kind), c.matches) << c.type.value_or("-");
}

// Provider and kind are encoded like the query, so a slash in a kind becomes %2F and cannot alter
// the path. An absent page and page 0 both ask for page 1.
TEST(StockSearch, TailIsTrimmedEncodedAndPaged) {
  EXPECT_EQ(stock_search_tail("pexels", "video", " a b ", std::nullopt), "search?provider=pexels&kind=video&q=a%20b&page=1");
  EXPECT_EQ(stock_search_tail("pexels", "image", "salt & light", 0u),
            "search?provider=pexels&kind=image&q=salt%20%26%20light&page=1");
  EXPECT_EQ(stock_search_tail("pix bay", "a/b", "", 3u), "search?provider=pix%20bay&kind=a%2Fb&q=&page=3");
  // Trimming follows Unicode: the ideographic space U+3000 and the newline go, and the é that is
  // left is encoded as its two UTF-8 bytes.
  EXPECT_EQ(stock_search_tail("p", "k", "\u3000\u00e9\n", 1u), "search?provider=p&kind=k&q=%C3%A9&page=1");
}

TEST(StockSearch, AnswersArePassedOnUnchanged) {
  testing::FakeCloud cloud;
  auto client = api::api_client_for(cloud.base_url());
  cloud.on("GET", "/api/v1/stock/providers", CloudAnswer::json(200, R"([{"id":"pexels","z":1,"a":2}])"));
  cloud.on("GET", "/api/v1/stock/search", CloudAnswer::json(200, R"({"results":[],"page":1})"));
  auto providers = stock_providers(client);
  ASSERT_TRUE(providers) << error_text(providers.error());
  // Content is what stays unchanged, not key order: the fake sends id, z, a and the parsed value
  // is written back as a, id, z.
  EXPECT_EQ(records::write_json(*providers), R"([{"a":2,"id":"pexels","z":1}])");
  auto found = stock_search(client, "pexels", "image", " hope ", 2u);
  ASSERT_TRUE(found);
  EXPECT_EQ(cloud.requests_to("/api/v1/stock/search").back().query, "provider=pexels&kind=image&q=hope&page=2");
  // A second answer for the same path takes the place of the first. The text of the "error" field
  // ends up behind "network error: ", so the service's own words reach the user.
  cloud.on("GET", "/api/v1/stock/search", CloudAnswer::json(503, R"({"error":"Stock is resting"})"));
  EXPECT_EQ(error_text(stock_search(client, "pexels", "image", "x", 1u).error()), "network error: Stock is resting");
}

// Runs each request through nginx under a provider's name and folds the result into one string by
// outcome(), so a test can compare success and failure alike. The hosts are built anew for each
// test, which is why a test may expect an empty request log.
class StockMedia : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so a server that did not start shows up
  // once and not as a string of odd network errors.
  void SetUp() override { ASSERT_TRUE(hosts_.started()) << "nginx or openssl did not start"; }
  // Answers are registered by path alone, so one path is served under all of the host names; the
  // redirect test relies on that.
  void serve(const std::string& path, CloudAnswer a) { hosts_.fake().on("GET", path, std::move(a)); }
  Result<std::vector<uint8_t>> thumb(const std::string& host, const std::string& path) {
    return stock_thumb(hosts_.options(), hosts_.url(host, path));
  }
  Result<std::vector<uint8_t>> preview(const std::string& host, const std::string& path, const char* kind) {
    return stock_preview(hosts_.options(), hosts_.url(host, path), kind);
  }
  // Reports only the size of a body. A test that cares about the bytes themselves has to compare
  // them separately.
  static std::string outcome(const Result<std::vector<uint8_t>>& r) {
    return r ? "bytes " + std::to_string(r->size()) : error_text(r.error());
  }

  test::MediaHosts hosts_{"stock"};
};

// The empty request log at the end is the point: each of these is turned down before anything is
// sent. The "nonsense" address with kind "pdf" also shows that the kind is tested before the
// address.
TEST_F(StockMedia, RefusedAddressesSendNothing) {
  EXPECT_EQ(outcome(stock_thumb(hosts_.options(), "http://images.pexels.com/a.jpg")),
            "invalid input: not a stock thumbnail");
  EXPECT_EQ(outcome(thumb(PEXELS_VIDEO_HOST, "/a.jpg")), "invalid input: not a stock thumbnail");
  EXPECT_EQ(outcome(thumb(test::OFF_LIST_HOST, "/a.jpg")), "invalid input: not a stock thumbnail");
  EXPECT_EQ(outcome(stock_preview(hosts_.options(), "http://videos.pexels.com/a.mp4", "video")),
            "invalid input: not a stock file");
  EXPECT_EQ(outcome(preview(PEXELS_IMAGE_HOST, "/a.jpg", "Image")), "invalid input: not a stock kind");
  EXPECT_EQ(outcome(stock_preview(hosts_.options(), "nonsense", "pdf")), "invalid input: not a stock kind");
  EXPECT_TRUE(hosts_.fake().requests().empty());
}

// The bound is inclusive: 2,097,152 bytes pass and one more is refused. The 5,000,000 byte answer
// is sent without a length, so only counting while reading can stop it.
TEST_F(StockMedia, ThumbnailsUpToTheByteAndOnlyPictures) {
  const std::string exact(STOCK_THUMB_MAX_BYTES, 'x');
  serve("/exact.jpg", CloudAnswer::text(200, "image/jpeg", exact));
  serve("/over.jpg", CloudAnswer::text(200, "image/jpeg", exact + "x"));
  CloudAnswer streamed = CloudAnswer::text(200, "image/jpeg", std::string(5'000'000, 'y'));
  streamed.unsized = true;
  serve("/streamed.jpg", streamed);
  // Thumbnails want the type in lower case, unlike previews, which accept "Image/JPEG" in the next
  // test.
  serve("/upper.png", CloudAnswer::text(200, "Image/PNG", "png"));
  serve("/none.jpg", CloudAnswer::text(200, "", "jpg"));
  serve("/gone.jpg", CloudAnswer::text(404, "text/html", "<p>gone</p>"));
  auto got = thumb(PIXABAY_CDN_HOST, "/exact.jpg");
  ASSERT_TRUE(got) << error_text(got.error());
  EXPECT_EQ(std::string(got->begin(), got->end()), exact);
  EXPECT_EQ(outcome(thumb(PEXELS_IMAGE_HOST, "/over.jpg")), "invalid input: thumbnail too large");
  EXPECT_EQ(outcome(thumb(PIXABAY_SITE_HOST, "/streamed.jpg")), "invalid input: thumbnail too large");
  EXPECT_EQ(outcome(thumb(PEXELS_IMAGE_HOST, "/upper.png")), "invalid input: not a picture");
  EXPECT_EQ(outcome(thumb(PEXELS_IMAGE_HOST, "/none.jpg")), "invalid input: not a picture");
  // The status is looked at before the type; otherwise this text/html answer would be reported as
  // "not a picture".
  EXPECT_EQ(outcome(thumb(PEXELS_IMAGE_HOST, "/gone.jpg")), "network error: thumbnail answered 404");
}

// Covers the three ways a preview meets its limit: a body of exactly 20,971,520 bytes, one byte
// more without a length, and one byte more announced up front.
TEST_F(StockMedia, PreviewsByKindAndBound) {
  serve("/upper.jpg", CloudAnswer::text(200, "Image/JPEG", "jpeg bytes"));
  serve("/clip.mp4", CloudAnswer::text(200, "application/octet-stream", "mp4 bytes"));
  serve("/page.mp4", CloudAnswer::text(200, "text/html", "<html></html>"));
  const std::string exact(STOCK_IMAGE_PREVIEW_MAX_BYTES, 'i');
  serve("/exact.jpg", CloudAnswer::text(200, "image/jpeg", exact));
  CloudAnswer streamed = CloudAnswer::text(200, "image/jpeg", exact + "i");
  streamed.unsized = true;
  serve("/streamed.jpg", streamed);
  // The body never comes: the announced length alone must refuse it.
  auto held = std::make_shared<Gate>();
  CloudAnswer announced = CloudAnswer::text(200, "image/jpeg", exact + "i");
  // The body waits on this gate, and nothing here opens it. A client that read before looking at
  // the length would hang or time out instead of giving "preview too large".
  announced.before_body = held;
  serve("/announced.jpg", announced);

  EXPECT_EQ(outcome(preview(PEXELS_IMAGE_HOST, "/upper.jpg", "image")), "bytes 10");
  EXPECT_EQ(outcome(preview(PEXELS_VIDEO_HOST, "/clip.mp4", "video")), "bytes 9");
  EXPECT_EQ(outcome(preview(PEXELS_VIDEO_HOST, "/page.mp4", "video")), "invalid input: not the kind asked for");
  EXPECT_EQ(outcome(preview(PIXABAY_CDN_HOST, "/exact.jpg", "image")), "bytes " + std::to_string(exact.size()));
  EXPECT_EQ(outcome(preview(PIXABAY_CDN_HOST, "/streamed.jpg", "image")), "invalid input: preview too large");
  EXPECT_EQ(outcome(preview(PIXABAY_CDN_HOST, "/announced.jpg", "image")), "invalid input: preview too large");
  // Still closed, so the refusal came from the announced length and not from the body.
  EXPECT_FALSE(held->is_open());
}

// The chain from /r0 passes /r1, /r2 and /r3 to /final.jpg, which is four redirects. Starting at
// /s0 adds a fifth, so the client stops at /r3 and reports that 302 as the answer. A redirect to a
// host that is not accepted ends the same way.
TEST_F(StockMedia, RedirectsOnlyBetweenAcceptedHostsAndAtMostFour) {
  auto to = [&](const std::string& host, const std::string& path) {
    // The location carries the full address with nginx's port, as the client's resolve entries are
    // made for that port.
    return CloudAnswer::text(302, "text/html", "").with_header("Location", hosts_.url(host, path));
  };
  serve("/final.jpg", CloudAnswer::text(200, "image/jpeg", "final"));
  serve("/r0", to(PIXABAY_CDN_HOST, "/r1"));
  serve("/r1", to(PIXABAY_SITE_HOST, "/r2"));
  serve("/r2", to(PEXELS_IMAGE_HOST, "/r3"));
  serve("/r3", to(PEXELS_IMAGE_HOST, "/final.jpg"));
  serve("/s0", to(PEXELS_IMAGE_HOST, "/r0"));
  serve("/off", to(test::OFF_LIST_HOST, "/final.jpg"));
  serve("/video-host", to(PEXELS_VIDEO_HOST, "/final.jpg"));
  // Relative and path-only locations stay on the host they came from.
  serve("/rel/a", CloudAnswer::text(301, "text/html", "").with_header("Location", "../final.jpg"));

  EXPECT_EQ(outcome(preview(PEXELS_IMAGE_HOST, "/r0", "image")), "bytes 5");  // four redirects
  EXPECT_EQ(outcome(preview(PEXELS_IMAGE_HOST, "/s0", "image")), "network error: preview answered 302");
  EXPECT_EQ(hosts_.fake().count("/final.jpg"), 1u);  // the fifth redirect was not followed
  EXPECT_EQ(outcome(preview(PEXELS_IMAGE_HOST, "/off", "image")), "network error: preview answered 302");
  // The same redirect fails for a thumbnail and works for a preview, because each hop is held to
  // the rule of the call that started it.
  EXPECT_EQ(outcome(thumb(PEXELS_IMAGE_HOST, "/video-host")), "network error: thumbnail answered 302");
  EXPECT_EQ(outcome(preview(PEXELS_IMAGE_HOST, "/video-host", "image")), "bytes 5");
  EXPECT_EQ(outcome(thumb(PEXELS_IMAGE_HOST, "/rel/a")), "bytes 5");
  // The off-list host has a valid certificate and serves the same paths, so a followed redirect
  // would have succeeded and left its name in this log.
  for (const auto& r : hosts_.fake().requests_to("/final.jpg")) EXPECT_NE(r.header("Host"), test::OFF_LIST_HOST);
}

// The resolve entries stay in place, so the name still leads to nginx; only the test CA is taken
// away. The TLS handshake then fails, and the fake behind it never sees a request.
TEST_F(StockMedia, AnotherCaIsNotTrusted) {
  serve("/a.jpg", CloudAnswer::text(200, "image/jpeg", "x"));
  net::HttpClientOptions system_store = hosts_.options();
  system_store.ca_file.reset();
  auto r = stock_thumb(system_store, hosts_.url(PEXELS_IMAGE_HOST, "/a.jpg"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Network);
  EXPECT_TRUE(hosts_.fake().requests().empty());
}

}  // namespace
}  // namespace vantora::studio
