/*
 * Checks the pairing helpers by direct calls, then runs the real pairing server on loopback and
 * plays the phone with curl. The PairingServer fixture swaps in a manual clock, a fake network and
 * counted random bytes, so ticket ages and values follow from the test alone. A test calls
 * start(), takes the ticket out of the offer's payload, posts it with request() and send(), and
 * compares the reply with the pairings the callback collected under a mutex.
 */
#include "app/phone/pairing.h"

#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "app/shell/log.h"
#include "app/shell/test_process.h"

namespace vantora::phone {
namespace {

uint32_t ip(const char* text) { return *parse_ipv4(text); }

TEST(DesktopName, CleansTheHostName) {
  struct Case {
    std::string host, shown;
  };
  const std::string sixty(60, 'x');
  // The .local suffix goes only in lower case, zero-width and control characters vanish without
  // leaving a space, and a name with nothing left becomes the fallback. The stray byte 0xFF turns
  // into U+FFFD instead of spoiling the rest.
  const Case cases[] = {
      {"studio.local", "studio"},
      {"  studio.local  ", "studio"},
      {"studio.LOCAL", "studio.LOCAL"},
      {"a\u200Bb\uFEFFc\U000E0001d", "abcd"},
      {"tab\there\x7f", "tabhere"},
      {sixty, std::string(48, 'x')},
      {"", "Vantora"},
      {".local", "Vantora"},
      {"\u200B \u00AD", "Vantora"},
      {"Caf\xC3\xA9", "Caf\u00e9"},
      {"bad\xFFname", "bad\uFFFDname"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_desktop_name(c.host), c.shown) << c.host;
}

TEST(PhoneName, CleansWhatThePhoneSays) {
  const std::string sixty(60, 'n');
  EXPECT_EQ(phone_display_name("   "), "Phone Camera");
  EXPECT_EQ(phone_display_name(""), "Phone Camera");
  EXPECT_EQ(phone_display_name(sixty), std::string(48, 'n'));
  EXPECT_EQ(phone_display_name("  Stage\x01 cam\n "), "Stage cam");
  // The cut comes after the first trim, then the end is trimmed again.
  EXPECT_EQ(phone_display_name("  " + std::string(47, 'a') + " b"), std::string(47, 'a'));
}

TEST(PairingCode, IsNormalisedAndChecked) {
  struct Case {
    std::string given;
    std::optional<std::string> code;
  };
  // Hyphens and blanks, the Unicode ones too, are dropped and letters raised before the check for
  // exactly eight characters of CODE_ALPHABET. That alphabet lacks I, O, 0 and 1, so those four
  // rows fail although their length is right.
  const Case cases[] = {
      {"abcd-efgh", "ABCDEFGH"},
      {"ABCD EFGH", "ABCDEFGH"},
      {"\u3000abcd\u00A0efgh\t", "ABCDEFGH"},
      {"A-B-C-D-2-3-4-5", "ABCD2345"},
      {"ABCDEFGI", std::nullopt},
      {"ABCDEFGO", std::nullopt},
      {"ABCDEFG0", std::nullopt},
      {"ABCDEFG1", std::nullopt},
      {"ABCDEFG", std::nullopt},
      {"ABCDEFGHJ", std::nullopt},
      {"ABCD\u00C9FGH", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normalise_pairing_code(c.given), c.code) << c.given;
}

TEST(Ticket, UrlSafeBase64WithoutFill) {
  auto enc = [](std::string_view s) { return url_safe_base64(reinterpret_cast<const uint8_t*>(s.data()), s.size()); };
  EXPECT_EQ(enc(""), "");
  EXPECT_EQ(enc("f"), "Zg");
  EXPECT_EQ(enc("fo"), "Zm8");
  EXPECT_EQ(enc("foobar"), "Zm9vYmFy");
  // These 24 bits split into 62, 63, 62, 63, the two values where the URL-safe alphabet differs
  // from the ordinary one: - and _ instead of + and /.
  EXPECT_EQ(enc("\xfb\xff\xbf"), "-_-_");
  // A ticket's size: 128 bits fill 21 characters of six bits and leave two, here binary 10. Padded
  // with zeros these make 32, the letter g, so sixteen bytes give 22 characters.
  const uint8_t sixteen[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                               0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe};
  EXPECT_EQ(url_safe_base64(sixteen, 16), "_____________________g");

  EXPECT_TRUE(tickets_equal("abc", "abc"));
  EXPECT_FALSE(tickets_equal("abc", "abd"));
  EXPECT_FALSE(tickets_equal("abc", "abcd"));
  EXPECT_FALSE(tickets_equal("xbc", "abc"));
}

TEST(Addresses, ListsTheLanAddressesRouteFirst) {
  FakeNetworkProbe net;
  // The route's address is not a private one, yet comes first because eth1 has it; the WSL adapter
  // is left out by its name although its address is private.
  net.listed = {{"wlan0", ip("192.168.1.20")}, {"vEthernet (WSL)", ip("172.20.0.1")}, {"eth1", ip("203.0.113.7")}};
  net.route = ip("203.0.113.7");
  EXPECT_EQ(pairing_addresses(net), (std::vector<std::string>{"203.0.113.7", "192.168.1.20"}));

  // The probe's address counts only when an interface has it.
  net.route = ip("198.51.100.1");
  EXPECT_EQ(pairing_addresses(net), (std::vector<std::string>{"192.168.1.20", "203.0.113.7"}));

  // Without a route the private addresses lead, then the rest, each group in listed order. eth3
  // lies just past the 172.16 to 172.31 private block, so it joins eth0 in the second group. The
  // repeated eth2 appears once, and an empty interface name is no reason to drop an address.
  net.route = std::nullopt;
  net.listed = {{"eth0", ip("203.0.113.9")},   {"docker0", ip("172.17.0.1")}, {"veth12", ip("10.1.0.1")},
                {"br-1234", ip("10.2.0.1")},   {"VMnet8", ip("10.3.0.1")},    {"vboxnet0", ip("10.4.0.1")},
                {"lo", ip("127.0.0.1")},       {"x", ip("169.254.3.4")},      {"m", ip("224.0.0.1")},
                {"z", ip("0.0.0.0")},          {"", ip("10.9.9.9")},          {"eth2", ip("172.16.5.5")},
                {"eth3", ip("172.32.0.1")},    {"eth2", ip("172.16.5.5")}};
  EXPECT_EQ(pairing_addresses(net),
            (std::vector<std::string>{"10.9.9.9", "172.16.5.5", "203.0.113.9", "172.32.0.1"}));

  net.listed.clear();
  for (int i = 1; i <= 8; ++i) net.listed.push_back({"eth" + std::to_string(i), ip("10.0.0.1") + uint32_t(i)});
  EXPECT_EQ(pairing_addresses(net).size(), 6u);

  net.listed = {{"lo", ip("127.0.0.1")}};
  net.route = ip("127.0.0.1");
  EXPECT_TRUE(pairing_addresses(net).empty());
}

TEST(Payload, IsCompactSortedAscii) {
  FakeNetworkProbe net;
  net.listed = {{"wlan0", ip("192.168.1.20")}};
  const std::string ticket(22, 'T');
  auto offer = build_pairing_payload(17997, ticket, "Caf\u00e9", net);
  EXPECT_EQ(offer.payload, R"({"a":["192.168.1.20"],"n":"Caf\u00e9","p":17997,"t":")" + ticket + R"(","vnpair":1})");
  EXPECT_EQ(offer.desktop_name, "Caf\u00e9");
  EXPECT_EQ(records::to_json(offer),
            R"({"payload":)" + nlohmann::json(offer.payload).dump() +
                R"(,"port":17997,"addresses":["192.168.1.20"],"desktopName":"Café","expiresInMs":120000})");

  net.listed.clear();
  auto none = build_pairing_payload(1, ticket, "\U0001F600 \"q\"", net);
  // U+1F600 does not fit one UTF-16 unit, so it is written as the surrogate pair d83d de00. With
  // no address the list stays in the payload, empty.
  EXPECT_EQ(none.payload, R"({"a":[],"n":"\ud83d\ude00 \"q\"","p":1,"t":")" + ticket + R"(","vnpair":1})");
  EXPECT_TRUE(none.addresses.empty());
}

// The pairing server on loopback, spoken to with curl.
struct Reply {
  int status = 0;
  std::string content_type;
  std::string cache_control;
  std::string body;
};

class PairingServer : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<base::ManualClock>(1'000'000);
    net_ = std::make_shared<FakeNetworkProbe>();
    net_->listed = {{"lo", ip("127.0.0.1")}, {"wlan0", ip("192.168.1.20")}};
    PairingEnvironment env;
    env.clock = clock_;
    env.network = net_;
    env.host_name = [] { return std::string("Caf\u00e9.local"); };
    // The first byte counts up from 1 and the others stay 0, so successive tickets differ but
    // repeat from run to run.
    env.random = [this]() -> std::optional<std::array<uint8_t, 16>> {
      if (no_random_) return std::nullopt;
      std::array<uint8_t, 16> b{};
      b[0] = ++counter_;
      return b;
    };
    env.bind_address = "127.0.0.1";
    env.port = 0;
    pairing_configure(env);
  }
  void TearDown() override {
    // Stopped first, then the default environment is put back, because the random source and the
    // paired callback both point to this fixture.
    phone_pairing_stop();
    pairing_configure({});
  }

  PhonePairingOffer start() {
    auto offer = phone_pairing_start([this](const PairedPhone& p) {
      std::lock_guard l(m_);
      paired_.push_back(p);
    });
    EXPECT_TRUE(offer.has_value()) << (offer ? "" : offer.error().message);
    // A failed start is reported but does not end the test: the caller gets an empty offer, on
    // which ticket_of() would throw.
    return offer.value_or(PhonePairingOffer{});
  }
  static std::string ticket_of(const PhonePairingOffer& offer) {
    return nlohmann::json::parse(offer.payload).at("t").get<std::string>();
  }
  std::vector<PairedPhone> paired() {
    std::lock_guard l(m_);
    return paired_;
  }

  Reply send(const std::string& body, const std::string& path = "/pair", const std::string& method = "POST") {
    const std::string url = "http://127.0.0.1:" + std::to_string(pairing_bound_port()) + path;
    // The body goes in through standard input and --data-binary, so curl sends its bytes
    // unchanged; --noproxy keeps a proxy set in the environment from taking the loopback request.
    auto r = vantora::testing::run_process({"curl", "-s", "-i", "--noproxy", "*", "--max-time", "10", "-X", method,
                                            "-H", "Content-Type: application/json", "--data-binary", "@-", url},
                                           body);
    Reply reply;
    const size_t split = r.out.find("\r\n\r\n");
    const std::string head = r.out.substr(0, split);
    reply.body = split == std::string::npos ? "" : r.out.substr(split + 4);
    if (head.size() > 12) reply.status = std::stoi(head.substr(9, 3));
    auto header = [&](const std::string& name) {
      size_t at = head.find("\r\n" + name + ": ");
      if (at == std::string::npos) return std::string();
      // Skips the line break, the name, the colon and the space: name.size() + 4. For the last
      // header the search for the next line break finds nothing, and substr then takes the rest of
      // head.
      at += name.size() + 4;
      return head.substr(at, head.find("\r\n", at) - at);
    };
    reply.content_type = header("Content-Type");
    reply.cache_control = header("Cache-Control");
    return reply;
  }
  static std::string request(const std::string& t, const std::string& code = "ABCD-EFGH",
                             const std::string& extra = R"(,"port":17998,"name":"Stage cam","platform":"android")") {
    // The ticket and code are escaped as JSON strings, but extra is pasted in as it is, comma
    // included, so that a test can send a port of the wrong type or leave it out.
    return R"({"t":)" + nlohmann::json(t).dump() + R"(,"code":)" + nlohmann::json(code).dump() + extra + "}";
  }

  std::shared_ptr<base::ManualClock> clock_;
  std::shared_ptr<FakeNetworkProbe> net_;
  bool no_random_ = false;
  uint8_t counter_ = 0;
  std::mutex m_;
  std::vector<PairedPhone> paired_;
};

const std::string OK = R"({"desktop":"Café","ok":true})";
const std::string BAD = R"({"error":"bad","ok":false})";
std::string refused(const char* word) { return std::string(R"({"error":")") + word + R"(","ok":false})"; }

TEST_F(PairingServer, PairsOnceAndTellsThePage) {
  auto offer = start();
  EXPECT_EQ(offer.desktop_name, "Caf\u00e9");
  EXPECT_EQ(offer.addresses, (std::vector<std::string>{"192.168.1.20"}));
  EXPECT_EQ(ticket_of(offer).size(), 22u);
  EXPECT_NE(offer.payload.find(R"("n":"Caf\u00e9")"), std::string::npos);

  auto r = send(request(ticket_of(offer), "abcd-efgh"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, OK);
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_EQ(r.cache_control, "no-store");
  ASSERT_EQ(paired().size(), 1u);
  // The address is the connection's peer, as the request has no field for it; the code is stored
  // normalised.
  EXPECT_EQ(paired()[0], (PairedPhone{"127.0.0.1", 17998, "ABCDEFGH", "Stage cam", "android"}));
  EXPECT_EQ(records::to_json(paired()[0]),
            R"({"address":"127.0.0.1","port":17998,"code":"ABCDEFGH","name":"Stage cam","platform":"android"})");
  bool logged = false;
  for (const auto& line : recent_diag_lines())
    logged |= line.tag == "broadcast" && line.level == "info" && line.msg == "phone paired by QR: Stage cam (android)";
  EXPECT_TRUE(logged);

  // The same phone again within 10 s: success, no second event.
  clock_->advance_ms(10'000);
  // The window is inclusive: 10'000 ms after the pairing still counts as a repeat, and the one
  // millisecond added below makes it 10'001 and used. The code matches because it is compared
  // normalised.
  r = send(request(ticket_of(offer), "ABCD EFGH"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, OK);
  EXPECT_EQ(paired().size(), 1u);
  // Another code, or too late: used.
  EXPECT_EQ(send(request(ticket_of(offer), "ABCD-EFGJ")).body, refused("used"));
  clock_->advance_ms(1);
  r = send(request(ticket_of(offer)));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, refused("used"));
  EXPECT_EQ(r.cache_control, "no-store");
  EXPECT_EQ(paired().size(), 1u);
}

TEST_F(PairingServer, TicketLivesExactly120Seconds) {
  auto offer = start();
  // The limit itself is still good, one millisecond more is not. The second ticket's age counts
  // from its own start, not from the first one's.
  clock_->advance_ms(120'000);
  EXPECT_EQ(send(request(ticket_of(offer))).status, 200);

  auto second = start();
  clock_->advance_ms(120'001);
  auto r = send(request(ticket_of(second)));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, refused("expired"));
  EXPECT_EQ(paired().size(), 1u);
}

TEST_F(PairingServer, ANewOfferKeepsThePreviousTicket) {
  auto first = start();
  auto second = start();
  auto third = start();
  EXPECT_EQ(second.port, first.port);
  EXPECT_EQ(third.desktop_name, first.desktop_name);
  EXPECT_NE(ticket_of(second), ticket_of(first));
  // Only the two newest tickets are kept, so the third start pushed out the first one, which is
  // now unknown rather than expired. Using the second does not consume the third.
  EXPECT_EQ(send(request(ticket_of(first))).body, refused("wrong"));
  EXPECT_EQ(send(request(ticket_of(second))).body, OK);
  EXPECT_EQ(send(request(ticket_of(third), "ZZZZ-ZZZZ")).body, OK);
  EXPECT_EQ(send(request("nothing-like-a-ticket")).body, refused("wrong"));
  EXPECT_EQ(paired().size(), 2u);
}

TEST_F(PairingServer, StoppedOfferAnswersExpired) {
  auto offer = start();
  // A connection thread still holding the handler when the offer ends.
  net::HttpHandler in_flight = pairing_handler();
  ASSERT_TRUE(in_flight);
  phone_pairing_stop();
  phone_pairing_stop();  // nothing running: nothing happens
  EXPECT_EQ(pairing_bound_port(), 0u);
  const std::atomic<bool> stop{false};
  // Calls the handler directly because the server no longer listens. Its context outlives the stop
  // but its offer has ended, so a ticket that was valid answers expired.
  auto r = (*in_flight)(net::HttpRequest{"POST", "/pair", request(ticket_of(offer)), "127.0.0.1", {}}, stop);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, refused("expired"));
  // A peer that is not IPv4 is refused before the ticket is looked at.
  r = (*in_flight)(net::HttpRequest{"POST", "/pair", request(ticket_of(offer)), "::1", {}}, stop);
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(paired().empty());

  // A new start binds again with a fresh context.
  auto again = start();
  EXPECT_NE(again.port, 0u);
  EXPECT_EQ(send(request(ticket_of(offer))).body, refused("wrong"));
}

TEST_F(PairingServer, RefusesMalformedRequests) {
  auto offer = start();
  const std::string t = ticket_of(offer);
  struct Case {
    std::string body, path, method;
    int status;
  };
  // Each row but the last four has a defect in the body. 65 bytes is one over MAX_TICKET_BYTES,
  // and a port must be an integer from 1 to 65535. The last four carry a good body, so their 404
  // comes from the path or the method, whose case matters.
  const Case cases[] = {
      {request(t, "abcd-efgi"), "/pair", "POST", 400},
      {request(t, "abcd-efgo"), "/pair", "POST", 400},
      {request(t, "abcd-efg0"), "/pair", "POST", 400},
      {request(t, "abcd-efg1"), "/pair", "POST", 400},
      {request(t, "abcd-efg"), "/pair", "POST", 400},
      {request(t, "abcd-efghj"), "/pair", "POST", 400},
      {request(""), "/pair", "POST", 400},
      {request(std::string(65, 'a')), "/pair", "POST", 400},
      {request(t, "ABCDEFGH", R"(,"port":0)"), "/pair", "POST", 400},
      {request(t, "ABCDEFGH", R"(,"port":65536)"), "/pair", "POST", 400},
      {request(t, "ABCDEFGH", R"(,"port":1.5)"), "/pair", "POST", 400},
      {request(t, "ABCDEFGH", R"(,"port":-1)"), "/pair", "POST", 400},
      {request(t, "ABCDEFGH", R"(,"port":"80")"), "/pair", "POST", 400},
      {request(t, "ABCDEFGH", ""), "/pair", "POST", 400},
      {R"({"code":"ABCDEFGH","port":1})", "/pair", "POST", 400},
      {R"({"t":5,"code":"ABCDEFGH","port":1})", "/pair", "POST", 400},
      {"[" + request(t) + "]", "/pair", "POST", 400},
      {"not json", "/pair", "POST", 400},
      {request(t), "/pair", "GET", 404},
      {request(t), "/pair/", "POST", 404},
      {request(t), "/pair", "post", 404},
      {request(t), "/other", "POST", 404},
  };
  for (const Case& c : cases) {
    auto r = send(c.body, c.path, c.method);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body;
    EXPECT_EQ(r.body, BAD) << c.body;
    EXPECT_EQ(r.content_type, "application/json");
    EXPECT_EQ(r.cache_control, "no-store");
  }
  EXPECT_TRUE(paired().empty());
  // None of them used the ticket; a query string is still /pair.
  auto r = send(request(t, "abcd efgh", R"(,"port":65535,"name":"   ","platform":"iOS"})" + std::string(" ")),
                "/pair?x=1");
  EXPECT_EQ(r.status, 400);  // the extra brace makes it bad JSON
  r = send(request(t, "abcd efgh", R"(,"port":65535,"name":"   ","platform":"iOS")"), "/pair?x=1");
  EXPECT_EQ(r.status, 200);
  ASSERT_EQ(paired().size(), 1u);
  // The highest port is accepted, a blank name gets the fallback, and the platform iOS, in this
  // spelling, is recorded as empty instead of failing the request.
  EXPECT_EQ(paired()[0], (PairedPhone{"127.0.0.1", 65535, "ABCDEFGH", "Phone Camera", ""}));
}

TEST_F(PairingServer, OversizeBodyNeverReachesTheHandler) {
  auto offer = start();
  std::string body = request(ticket_of(offer));
  // Inserted before the closing brace. The comma, the quoted key, the colon and the opening quote
  // take 8 characters and the final quote 1, hence the 9; p fills the rest up to 1025 bytes.
  body.insert(body.size() - 1, ",\"pad\":\"" + std::string(1025 - body.size() - 9, 'p') + "\"");
  ASSERT_EQ(body.size(), 1025u);
  auto r = send(body);
  EXPECT_EQ(r.status, 413);
  // The handler's replies carry no-store, so its absence shows that the body was refused before
  // the handler ran.
  EXPECT_NE(r.cache_control, "no-store");
  EXPECT_TRUE(paired().empty());
  // One byte less is served.
  body.erase(body.size() - 3, 1);
  // The erased character was the last p, ahead of the quote and brace, so 1024 bytes of valid JSON
  // remain.
  EXPECT_EQ(send(body).status, 200);
}

TEST_F(PairingServer, BindFallbacksAndRandomFailure) {
  // Something else holds the preferred port: any free port is taken.
  auto holder = net::mini_http_serve(0, {}, net::make_http_handler([](const net::HttpRequest&, const std::atomic<bool>&) {
                                       return net::http_response_new(200, "text/plain", "");
                                     }),
                                     {.bind_address = "127.0.0.1"});
  ASSERT_TRUE(holder);
  PairingEnvironment env;
  env.clock = clock_;
  env.network = net_;
  env.bind_address = "127.0.0.1";
  env.port = holder->port;
  pairing_configure(env);
  auto offer = start();
  EXPECT_NE(offer.port, 0u);
  EXPECT_NE(offer.port, holder->port);
  phone_pairing_stop();
  net::stop_http_server(std::move(*holder));

  // An address that is not this machine's: both binds fail.
  env.bind_address = "203.0.113.7";
  pairing_configure(env);
  auto failed = phone_pairing_start({});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("phone pairing could not listen: ")) << failed.error().message;
  // The prefix is 32 characters long, so a longer message means the cause of the failure follows
  // it.
  EXPECT_GT(failed.error().message.size(), 32u);
  EXPECT_EQ(pairing_bound_port(), 0u);

  env.bind_address = "127.0.0.1";
  env.random = [] { return std::optional<std::array<uint8_t, 16>>{}; };
  pairing_configure(env);
  failed = phone_pairing_start({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no randomness for a pairing ticket");
  EXPECT_EQ(pairing_bound_port(), 0u);
}

}  // namespace
}  // namespace vantora::phone
