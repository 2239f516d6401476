// The pairing commands through their wrappers: the offer as the page gets it
// and the phone_paired event that a phone's POST makes.
#include <gtest/gtest.h>

#include <tuple>

#include "app/commands/registry.h"
#include "app/commands/test_call.h"
#include "app/display/test_fixture.h"
#include "app/phone/pairing.h"
#include "app/shell/test_process.h"

namespace vantora::commands {
namespace {

// Sets up the pairing commands with a server on the loopback address. Port 0 lets the system
// choose a free port, so a test must read the real one from the offer.
class PhoneCommands : public display::testing::DisplayFixture {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    register_phone_commands(registry_);
    services_.app = &app();
    services_.state = &state_;
    phone::PairingEnvironment env;
    env.bind_address = "127.0.0.1";
    env.port = 0;
    // The offer shows this name without its suffix: studio.local becomes studio in desktopName and
    // in the reply to the phone.
    env.host_name = [] { return std::string("studio.local"); };
    env.network = std::make_shared<phone::FakeNetworkProbe>();
    phone::pairing_configure(env);
  }
  void TearDown() override {
    // Pairing stops first, while the application its callback emits through still exists. Only
    // then are the environment and the base fixture taken down.
    phone::phone_pairing_stop();
    phone::pairing_configure({});
    DisplayFixture::TearDown();
  }
  Answer call(const std::string& name, const char* body) { return testing::call_in_place(registry_, services_, name, body); }
  Registry registry_;
  Services services_;
};

TEST_F(PhoneCommands, OfferThenPairedEvent) {
  auto offer = call("phone_pairing_start", "{}");
  ASSERT_TRUE(offer.ok) << offer.json;
  auto parsed = records::parse_json(offer.json);
  ASSERT_TRUE(parsed && parsed->is_object()) << offer.json;
  EXPECT_EQ((*parsed)["desktopName"], "studio");
  EXPECT_EQ((*parsed)["addresses"], records::Json::array());
  EXPECT_EQ((*parsed)["expiresInMs"], 120000);
  // The port stands both in the offer and, as p, inside the QR payload, which is itself JSON text
  // in a string and needs a second parse. Both must name the same port, or a scanning phone would
  // call the wrong one.
  const uint16_t port = (*parsed)["port"].get<uint16_t>();
  const auto qr = records::Json::parse((*parsed)["payload"].get<std::string>());
  EXPECT_EQ(qr["p"], port);
  EXPECT_EQ(qr["vnpair"], 1);

  // The token from the QR text is sent back as a phone would send it. The code goes out in lower
  // case with a hyphen and comes back in the event as ABCDEFGH.
  const std::string body = R"({"t":")" + qr["t"].get<std::string>() +
                           R"(","code":"abcd-efgh","port":17998,"name":"Stage cam","platform":"android"})";
  // curl reads the body from its standard input, ignores any proxy set in the environment and
  // gives up after ten seconds, so a silent server fails the test instead of hanging it.
  auto r = vantora::testing::run_process({"curl", "-s", "--noproxy", "*", "--max-time", "10", "--data-binary", "@-",
                                          "http://127.0.0.1:" + std::to_string(port) + "/pair"},
                                         body);
  EXPECT_EQ(r.out, R"({"desktop":"studio","ok":true})");
  // The posted body holds no address, so the one in the event has to be added on the receiving
  // side.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"(phone_paired {"address":"127.0.0.1","port":17998,"code":"ABCDEFGH","name":"Stage cam","platform":"android"})"}));

  auto stopped = call("phone_pairing_stop", "{}");
  EXPECT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.json, "null");
  EXPECT_EQ(phone::pairing_bound_port(), 0u);
}


// For a source that was never connected, the queries answer neutral values and a disconnect
// succeeds, while a control command fails. The last case leaves out cmdJson and is refused for
// that argument, before the source is looked at.
TEST_F(PhoneCommands, SessionCommandsOfAnUnknownSource) {
  // command, arguments, whether it succeeds, the answer's JSON
  const std::vector<std::tuple<std::string, std::string, bool, std::string>> cases = {
      {"phone_session_state", R"({"sourceId":"9"})", true, R"("none")"},
      {"phone_is_connected", R"({"sourceId":"9"})", true, "false"},
      {"phone_link", R"({"sourceId":"9"})", true, "null"},
      {"phone_disconnect", R"({"sourceId":"9"})", true, "null"},
      {"phone_control", R"({"sourceId":"9","cmdJson":"{}"})", false, R"("not found: phone source 9")"},
      {"phone_control", R"({"sourceId":"9"})", false,
       R"("invalid args `cmdJson` for command `phone_control`: command phone_control missing required key cmdJson")"},
  };
  for (const auto& [name, body, ok, json] : cases) {
    auto a = call(name, body.c_str());
    EXPECT_EQ(a.ok, ok) << name << " " << a.json;
    EXPECT_EQ(a.json, json) << name;
  }
}

}  // namespace
}  // namespace vantora::commands
