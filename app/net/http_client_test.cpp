/*
 * Runs HttpClient against a FakeCloud server inside the test process and checks both sides: what
 * send returns, and what the server recorded. The cases cover connection reuse, the request as
 * sent, pinned addresses, refusals and giving up on a late head. Each test has its own server and
 * clients, so the counts of connections and requests start from zero.
 */
#include "app/net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/fake_cloud/fake_cloud.h"

namespace vantora::net {
namespace {

using vantora::testing::CloudAnswer;
using vantora::testing::FakeCloud;

ClientRequest request(std::string method, std::string url) {
  ClientRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

TEST(HttpClient, SequentialCallsReuseOneConnection) {
  FakeCloud cloud;
  cloud.on("GET", "/x", CloudAnswer::json(200, "{}"));
  HttpClient client;
  for (int i = 0; i < 20; ++i) {
    auto r = client.send(request("GET", cloud.base_url() + "/x"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
  }
  // Both ends are counted: the server's accepts, and the client's sum of what curl reported for
  // each of the twenty transfers.
  EXPECT_EQ(cloud.connections_accepted(), 1u);
  EXPECT_EQ(client.connections_opened(), 1u);
}

TEST(HttpClient, SendsWhatItIsGivenAndReadsTheFinalAnswer) {
  FakeCloud cloud;
  cloud.on("PATCH", "/p", CloudAnswer::json(201, R"({"ok":true})").with_header("X-Session", "v\t1"));
  HttpClient client;
  bool head_seen = false;
  ClientRequest req = request("PATCH", cloud.base_url() + "/p?q=1");
  req.headers = {{"Content-Type", "application/json"}};
  req.body = "{\"a\":1}";
  // Captured by reference without a lock, as on_head runs on this thread inside send.
  req.on_head = [&] { head_seen = true; };
  auto r = client.send(req);
  ASSERT_TRUE(r);
  EXPECT_TRUE(head_seen);
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, R"({"ok":true})");
  // Found despite the different case of the name, and with the tab inside the value kept.
  EXPECT_EQ(r->header("x-session"), "v\t1");
  auto got = cloud.requests().at(0);
  EXPECT_EQ(got.body, R"({"a":1})");
  EXPECT_EQ(got.query, "q=1");
  EXPECT_FALSE(got.header("User-Agent"));
  EXPECT_FALSE(got.header("Expect"));
}

TEST(HttpClient, AResolvedHostConnectsToItsAddressUnderItsOwnName) {
  FakeCloud cloud;
  cloud.on("GET", "/x", CloudAnswer::json(200, "{}"));
  const std::string url = "http://media.vantora.invalid:" + std::to_string(cloud.port()) + "/x";
  HttpClientOptions o;
  // Two entries, with the one in use last, show that the whole list reaches curl and not just its
  // head.
  o.resolve = {{"other.vantora.invalid", cloud.port(), "127.0.0.1"},
               {"media.vantora.invalid", cloud.port(), "127.0.0.1"}};
  HttpClient pinned(o);
  for (int i = 0; i < 2; ++i) {
    auto r = pinned.send(request("GET", url));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_EQ(cloud.requests().at(0).header("Host"), "media.vantora.invalid:" + std::to_string(cloud.port()));
  // Another port of the same name is not pinned, nor is any name without it.
  auto other_port = pinned.send(request("GET", "http://media.vantora.invalid:9/x"));
  ASSERT_FALSE(other_port);
  // Names under .invalid never resolve, and a failed lookup is reported as Connect.
  EXPECT_EQ(other_port.error().kind, HttpFailureKind::Connect);
  HttpClient plain;
  auto unpinned = plain.send(request("GET", url));
  ASSERT_FALSE(unpinned);
  EXPECT_EQ(unpinned.error().kind, HttpFailureKind::Connect);
  // The two pinned sends are the only ones that arrived.
  EXPECT_EQ(cloud.requests().size(), 2u);
}

TEST(HttpClient, RefusalsBeforeSendingAndAtTheLimits) {
  FakeCloud cloud;
  cloud.on("GET", "/big", CloudAnswer::json(200, std::string(2000, 'x')));
  HttpClient client;
  ClientRequest capped = request("GET", cloud.base_url() + "/big");
  capped.max_body_bytes = 1000;
  auto big = client.send(capped);
  ASSERT_FALSE(big);
  // The server sends 2000 bytes against a cap of 1000, so the transfer is stopped while the body
  // comes in.
  EXPECT_EQ(big.error().kind, HttpFailureKind::TooLarge);

  ClientRequest injected = request("GET", cloud.base_url() + "/big");
  injected.headers = {{"X", "a\r\nB: c"}};
  auto header = client.send(injected);
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().kind, HttpFailureKind::BadRequest);
  auto method = client.send(request("GE T", cloud.base_url() + "/big"));
  ASSERT_FALSE(method);
  EXPECT_EQ(method.error().kind, HttpFailureKind::BadRequest);
  EXPECT_EQ(cloud.requests().size(), 1u);  // only the first went out

  // Unlike the two refusals above, this one comes from curl, which is limited to http and https.
  auto scheme = client.send(request("GET", "file:///etc/passwd"));
  ASSERT_FALSE(scheme);
  EXPECT_EQ(scheme.error().kind, HttpFailureKind::BadRequest);
}

TEST(HttpClient, AHeadThatDoesNotComeInTimeGivesUp) {
  FakeCloud cloud;
  CloudAnswer held = CloudAnswer::json(200, "{}");
  held.before_head = std::make_shared<vantora::testing::Gate>();
  cloud.on("GET", "/held", held);
  HttpClient client;
  // Atomic because the helper thread sets it while send reads it from curl's progress callback.
  std::atomic<bool> give_up{false};
  ClientRequest req = request("GET", cloud.base_url() + "/held");
  req.head_overdue = [&] { return give_up.load(); };
  std::thread flip([&] {
    // Waiting for the request to arrive first makes sure that it is the wait for the head that is
    // given up, not the connecting.
    cloud.wait_for_requests(1);
    give_up = true;
  });
  auto r = client.send(req);
  flip.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpFailureKind::Timeout);
  // Opened after send has returned, so the held answer plays no part in the result.
  held.before_head->open();
}

}  // namespace
}  // namespace vantora::net
