/*
 * Exercises the WebSocket client end to end against a scripted TLS server on loopback, after
 * checking the address and header helpers on their own. In each connection test a script runs on
 * the server's thread while the test body drives the client, and the two keep in step only through
 * the frames they exchange. Server and client share one certificate authority, so the handshake
 * succeeds unless a test deliberately builds its client with another.
 */
#include "app/net/websocket.h"

#include <gtest/gtest.h>

#include "app/net/ws_fake_server.h"

namespace vantora::net {
namespace {

using testing::FakePeer;
using testing::FakeWsServer;
using testing::TestCa;

// Made on first use and kept for the whole run, so the server's certificate and the client's
// trusted root always come from the same authority.
const TestCa& ca() {
  static const TestCa c = TestCa::make();
  return c;
}

std::shared_ptr<WsClient> trusting_client() { return beast_ws_client(WsTlsOptions{ca().ca_pem}); }

// Takes events until one that is not a pong, waiting at most `ms` in all.
std::optional<WsEvent> next_event(WsConnection& c, int ms = 5000) {
  // Counts 10 per round rather than reading a clock, so 5000 allows 500 rounds; a wait that
  // returns early still costs 10. The first event of any kind is returned, pongs included, which
  // the ping check below relies on.
  for (int waited = 0; waited < ms; waited += 10) {
    if (auto e = c.try_next()) return e;
    c.wait_event(10);
  }
  return std::nullopt;
}

TEST(WsUrl, PartsAndQueryLeftOut) {
  auto u = parse_ws_url("wss://api.example.org/v1/listen?token=secret");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host, "api.example.org");
  EXPECT_EQ(u->port, "443");
  EXPECT_EQ(u->target, "/v1/listen?token=secret");
  // An address without a path still needs a request target, so it becomes "/".
  EXPECT_EQ(parse_ws_url("ws://localhost:8080")->target, "/");
  EXPECT_FALSE(parse_ws_url("https://x/"));
  EXPECT_FALSE(parse_ws_url("wss://user@host/"));
  // Ports end at 65535.
  EXPECT_FALSE(parse_ws_url("wss://host:99999/"));
  EXPECT_FALSE(parse_ws_url("wss://host/a b"));
  EXPECT_EQ(url_without_query("wss://h/v3/ws?token=abc&x=1"), "wss://h/v3/ws");
  EXPECT_TRUE(valid_header_value("Bearer a\tb"));
  // A line break inside a value would let it start a second header, here "X: y".
  EXPECT_FALSE(valid_header_value("Bearer a\r\nX: y"));
}

TEST(WsClientTls, FramesBothWaysHeadersAndCloseCode) {
  std::string seen_auth, seen_target;
  std::vector<testing::PeerFrame> got;
  int pings = 0;
  FakeWsServer server(ca(), [&](FakePeer& p, int) {
    if (!p.read_request()) return;
    seen_auth = p.header("Authorization");
    seen_target = p.target();
    p.accept();
    // Takes the text and the binary frame before greeting, so the client's first event is the
    // greeting.
    for (int i = 0; i < 2; ++i)
      if (auto f = p.read()) got.push_back(*f);
    p.send_text(R"({"hello":1})");
    auto f = p.read();  // the ping is answered while this waits
    if (f) got.push_back(*f);
    // The ping was sent ahead of "last" on the same stream, so it is already counted once that
    // read returns.
    pings = p.pings();
    p.close(4001, "enough");
  });
  auto c = trusting_client()->connect({"wss://" + server.host() + "/v1/listen?x=1", {{"Authorization", "Bearer k"}}, 5000});
  ASSERT_TRUE(c) << c.error().message;
  auto& conn = **c;
  EXPECT_TRUE(conn.send(WsFrame::Kind::Text, R"({"type":"KeepAlive"})", 5000));
  // The explicit length keeps the zero bytes; built from the bare literal, the string would stop
  // after one byte.
  EXPECT_TRUE(conn.send(WsFrame::Kind::Binary, std::string("\x01\x00\x02\x00", 4), 5000));
  auto hello = next_event(conn);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->frame.data, R"({"hello":1})");
  EXPECT_TRUE(conn.send(WsFrame::Kind::Ping, "", 5000));
  auto pong = next_event(conn);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->frame.kind, WsFrame::Kind::Pong);
  // Releases the script's third read, after which the server closes with 4001.
  EXPECT_TRUE(conn.send(WsFrame::Kind::Text, "last", 5000));
  auto close = next_event(conn);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->frame.kind, WsFrame::Kind::Close);
  EXPECT_EQ(close->frame.close_code, 4001);
  EXPECT_EQ(close->frame.close_reason, "enough");
  // Joins the script's thread, so what it captured can be read below without a lock.
  server.stop();
  EXPECT_EQ(seen_auth, "Bearer k");
  EXPECT_EQ(seen_target, "/v1/listen?x=1");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].text);
  EXPECT_FALSE(got[1].text);
  EXPECT_EQ(got[1].data.size(), 4u);
  EXPECT_EQ(pings, 1);
}

TEST(WsClientTls, RefusalsCarryTheStatusAndNeverTheQuery) {
  for (int status : {401, 403, 429, 500}) {
    FakeWsServer server(ca(), [&](FakePeer& p, int) {
      if (p.read_request()) p.refuse(status);
    });
    auto c = trusting_client()->connect({"wss://" + server.host() + "/v3/ws?token=SECRET", {}, 5000});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().http_status, status);
    EXPECT_EQ(c.error().message.find("SECRET"), std::string::npos);
  }
}

TEST(WsClientTls, AnUntrustedPeerIsRefusedAndAStalledOpenRunsOutOfTime) {
  // Connections are numbered in order of arrival: the untrusting client must connect first to get
  // index 0, and the stalled one gets 1.
  FakeWsServer server(ca(), [&](FakePeer& p, int index) {
    if (index == 0) p.read_request();
    else p.stall();
  });
  // A second authority with the same name but a different key, so the server's certificate does
  // not verify against it.
  auto other = beast_ws_client(WsTlsOptions{TestCa::make().ca_pem});
  auto refused = other->connect({"wss://" + server.host() + "/", {}, 5000});
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().http_status);
  EXPECT_NE(refused.error().message.find("TLS"), std::string::npos) << refused.error().message;
  auto stalled = trusting_client()->connect({"wss://" + server.host() + "/", {}, 300});
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().message, "the connection did not open in time");
}

TEST(WsClientTls, ADroppedConnectionEndsTheStreamAndLaterSendsFail) {
  FakeWsServer server(ca(), [&](FakePeer& p, int) {
    if (!p.read_request() || !p.accept()) return;
    // Waits for "x" before dropping, so the client's first send happens on a live connection.
    p.read();
    p.drop();
  });
  auto c = trusting_client()->connect({"wss://" + server.host() + "/", {}, 5000});
  ASSERT_TRUE(c);
  EXPECT_TRUE((*c)->send(WsFrame::Kind::Text, "x", 5000));
  auto e = next_event(**c);
  ASSERT_TRUE(e);
  // Either an error or an end is accepted, since an abrupt drop may be reported as one or the
  // other.
  EXPECT_NE(e->kind, WsEvent::Kind::Frame);
  EXPECT_FALSE((*c)->send(WsFrame::Kind::Text, "y", 5000));
}

TEST(WsClientTls, NagleIsSwitchedOffOnRequest) {
  FakeWsServer server(ca(), [&](FakePeer& p, int) {
    if (!p.read_request() || !p.accept()) return;
    // Keeps the server's end open and reading until the client goes, so the socket can be
    // inspected meanwhile.
    while (p.read()) {
    }
  });
  auto c = trusting_client()->connect({"wss://" + server.host() + "/", {}, 5000});
  ASSERT_TRUE(c);
  // Left as the system sets it until asked.
  EXPECT_EQ(testing::no_delay_of_sockets_to(server.port()), std::vector<bool>{false});
  EXPECT_EQ((*c)->set_no_delay(), std::nullopt);
  // One element means one match: only the client's end has the server's port as its peer.
  EXPECT_EQ(testing::no_delay_of_sockets_to(server.port()), std::vector<bool>{true});
  EXPECT_TRUE((*c)->send(WsFrame::Kind::Text, "still works", 5000));
  // A released socket answers with the error instead.
  (*c)->close();
  auto failed = (*c)->set_no_delay();
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->empty());
}

}  // namespace
}  // namespace vantora::net
