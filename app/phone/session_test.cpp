// A phone as a camera, against a scripted camera app on loopback: the
// registry's states, the first message, the messages turned into frames,
// feeds, links and events, the writer, the refusals, the remembered token
// and the time limits; and the USB listing's answers.
#include "app/phone/session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/broadcast/h264_feed/h264_feed.h"
#include "app/net/ws_fake_server.h"
#include "app/phone/fake_adb.h"
#include "app/phone/fake_phone.h"
#include "app/phone/usbmux_test_service.h"
#include "app/phone/loopback_heal.h"
#include "app/shell/log.h"
#include "app/shell/test_folder.h"
#include "app/records/json.h"
#include "platform/keychain_fake.h"

#include <fstream>
#include <functional>
#include <thread>

namespace vantora::phone {
namespace {

using testing::FakePhone;
using Json = nlohmann::json;
using testing::FakeUsbmuxService;
namespace fs = std::filesystem;

// True once `done` holds; false after a minute, which no loaded machine needs.
bool eventually(const std::function<bool()>& done) {
  // The limit runs on the real steady clock, because the runtime under test has a ManualClock that
  // stands still until a test moves it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
// The condition is evaluated again and again, so it must have no side effects. A failed ASSERT
// returns from the enclosing function, which therefore has to return void, and inside a helper it
// leaves just the helper.
#define ASSERT_EVENTUALLY(cond) \
  ASSERT_TRUE(eventually([&] { return static_cast<bool>(cond); })) << "waited a minute for " #cond

TEST(PhoneRegistry, AuthMessageAndAddresses) {
  // The expected strings fix the exact text, keys in alphabetical order. "h264" is written both as
  // true and as false, while "usb" is left out when the last argument is false.
  EXPECT_EQ(phone_auth_message("t", "", "Studio", false, false),
            R"({"desktopName":"Studio","h264":false,"rememberToken":"","token":"t"})");
  EXPECT_EQ(phone_auth_message("t", "r", "Studio", true, true),
            R"({"desktopName":"Studio","h264":true,"rememberToken":"r","token":"t","usb":true})");
  // Without a port, or with one that does not fit 16 bits such as 70000, the answer is the default
  // 17998. A doubled scheme, a leading plus sign and a path or query behind the port are
  // tolerated. The loopback test minds case: "localhost" counts and "LOCALHOST" does not, which a
  // later test uses to dial this computer without an adb forward.
  struct Case {
    const char* address;
    bool loopback;
    uint16_t port;
  } cases[] = {
      {"ws://[::1]:9000", true, 9000},          {"ws://127.0.0.1:18000/x", true, 18000},
      {"ws://LOCALHOST:9000", false, 9000},     {"ws://localhost", true, 17998},
      {"ws://192.168.1.20", false, 17998},      {"ws://192.168.1.20:70000", false, 17998},
      {"ws://ws://127.0.0.1:+5", true, 5},      {"wss://10.0.0.2:9?x", false, 9},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_loopback_phone_address(c.address), c.loopback) << c.address;
    EXPECT_EQ(phone_address_port(c.address), c.port) << c.address;
  }
  // A cable label keeps the last four characters of the serial behind an ellipsis, so
  // 00008030001A2B3C4D5E6F70 shows as 6F70. A shorter serial is shown whole, the prefix is trimmed
  // and put in lower case, and a network address stays as it is.
  EXPECT_EQ(phone_address_label("usb:00008030001A2B3C4D5E6F70"), "usb:\u20266F70");
  EXPECT_EQ(phone_address_label(" ADB:abc"), "adb:\u2026abc");
  EXPECT_EQ(phone_address_label("ws://10.0.0.2"), "ws://10.0.0.2");
}

TEST(PhoneRegistry, LinkReports) {
  // A link name has 1 to 16 characters: the 16 letters up to p are accepted, and one more letter
  // gives nothing. A capital letter, a number in place of a string, or text that is not JSON gives
  // nothing as well.
  struct Case {
    const char* status;
    std::optional<std::string> link;
  } cases[] = {
      {R"({"link":"front-cam"})", "front-cam"}, {R"({"link":"Front"})", std::nullopt},
      {R"({"link":""})", std::nullopt},         {R"({"link":"abcdefghijklmnopq"})", std::nullopt},
      {R"({"link":"abcdefghijklmnop"})", "abcdefghijklmnop"}, {"not json", std::nullopt},
      {R"({"link":5})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_phone_link(c.status), c.link) << c.status;
}

// Runs sessions on a runtime with a manual clock, a fake keychain and an environment without
// programs. The tests use the source ids "7" and "8", the two that TearDown ends; a test with
// another id would leave its session running past the fixture.
class PhoneSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loopback phones make the session try an adb forward: no adb here.
    for (const char* v : {"PATH", "ANDROID_HOME", "ANDROID_SDK_ROOT", "HOME"}) {
      // The value is copied before the variable is unset, since the pointer from getenv need not
      // stay valid after that.
      const char* old = std::getenv(v);
      // An unset variable is kept as nullopt and not as an empty string, so that TearDown can
      // unset it again.
      saved_env_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(v);
    }
    ::setenv("PATH", (no_programs_.path()).c_str(), 1);
    set_adb_resource_folder({});
    // A new keychain for each test keeps a token remembered in one test out of the next one's
    // first message.
    keychain_ = std::make_shared<platform::FakeKeychain>();
    platform::install_process_keychain(keychain_);
    SessionEnvironment env;
    env.runtime = &rt_;
    env.desktop_name = [] { return std::string("Studio"); };
    phone_session_configure(env);
    // Name and payload are joined into one line, so a test can wait for an event with a single
    // recv() and compare it as text.
    set_phone_event_sink([this](const std::string& name, const std::string& payload) {
      events_.send(name + " " + payload);
    });
  }
  void TearDown() override {
    // Disconnecting comes first, then the wait for the tasks to end. A task still running could
    // otherwise reach for the event sink, the environment or the keychain while they are taken
    // away below.
    for (const char* id : {"7", "8"}) phone_disconnect(id);
    for (const char* id : {"7", "8"}) {
      ASSERT_EVENTUALLY(!phone_task_alive(id));
    }
    set_phone_event_sink(nullptr);
    phone_session_configure({});
    platform::install_process_keychain(nullptr);
    for (auto& [name, value] : saved_env_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  // This folder is the whole PATH, and it is empty at the start. Tests that need an adb build an
  // "sdk" folder inside it and point ANDROID_HOME there.
  vantora::testing::TempFolder no_programs_{"no-programs"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  // Runs phone_connect on the runtime, blocks until it is done and returns the capture's id,
  // "phone-7" for source "7". The session may still be waiting for the phone's reply at that
  // point, so a test that needs "connected" waits for it.
  std::string connect(const std::string& id, const std::string& address, std::optional<bool> h264 = std::nullopt) {
    auto h = rt_.spawn(phone_connect(id, address, "t", h264.value_or(false)));
    return h.join().value();
  }
  // Waits (on the real clock, not the runtime's) until the state is reached.
  void wait_state(const std::string& id, const std::string& state) {
    // On failure this returns from wait_state alone. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE so that the test stops too.
    ASSERT_EVENTUALLY(phone_session_state(id) == state) << " (" << id << " stayed " << phone_session_state(id) << ")";
  }
  // Picks log lines by their beginning. The log keeps the lines of earlier sessions, so tests that
  // look for a new line take a count before they act and compare with it afterwards.
  static std::vector<std::string> lines_with(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : recent_diag_lines())
      if (l.msg.starts_with(prefix)) out.push_back(l.msg);
    return out;
  }
  std::shared_ptr<platform::FakeKeychain> keychain_;
  // Declared before the runtime, whose initializer uses it: members are initialized in the order
  // of their declaration.
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  base::Runtime rt_{base::RuntimeOptions{"phone-test", 2, 16, clock_}};
  base::Channel<std::string> events_;
};

TEST_F(PhoneSessions, ConnectsAuthenticatesAndStreams) {
  base::Channel<std::string> first;
  // The first byte of a binary message says what it carries: in this script 1 is a picture, 2 a
  // link report, 4 a state, 5 an H.264 chunk with a flag byte behind it, and 6 the H.264
  // configuration.
  FakePhone phone([&](FakePhone& p) {
    first.send(p.read().value_or(""));
    p.text(R"({"auth":true,"deviceName":"Pixel"})");
    p.binary(std::string("\x02") + R"({"link":"front-cam"})");
    p.binary(std::string("\x01") + "JPEG1");
    p.binary(std::string("\x04") + R"({"torch":true})");
    // Joined at run time because C and F are hexadecimal digits: in one literal they would become
    // part of the \x escape.
    p.binary(std::string("\x06") + "CFG");
    p.binary(std::string("\x05\x01", 2));  // too short
    p.binary(std::string("\x05\x01K", 3));
    // The literal is split before the D for the same reason. Flag 2 marks a delta chunk here, flag
    // 1 the key frame above.
    p.binary(std::string("\x05\x02" "D", 3));
    // A picture and a configuration without content must change nothing: the checks below still
    // find JPEG1 as the frame and exactly three chunks.
    p.binary(std::string("\x01", 1));
    p.binary(std::string("\x06", 1));
    p.binary("");
    // Neither a kind nobody knows nor a state that is not JSON may end the session: the text
    // "done" behind them still has to arrive.
    p.binary(std::string("\x09zz"));
    p.ping("hi");
    p.binary(std::string("\x04") + "not json");
    // Messages are handled in order, so once this text is in the log, the frames, chunks and link
    // before it have been dealt with and can be checked without further waiting.
    p.text("done");
    p.drain();
  });
  EXPECT_EQ(phone_session_state("7"), "none");
  EXPECT_EQ(connect("7", phone.url()), "phone-7");
  EXPECT_EQ(first.recv(), R"({"desktopName":"Studio","h264":false,"rememberToken":"","token":"t"})");
  EXPECT_EQ(events_.recv(), R"(phone_state {"sourceId":"7","state":{"torch":true}})");
  // The client answers the ping.
  EXPECT_EQ(phone.pongs.recv(), "hi");
  ASSERT_EVENTUALLY(!lines_with("Phone text: done").empty());
  EXPECT_EQ(phone_session_state("7"), "connected");
  EXPECT_TRUE(phone_is_connected("7"));
  // One entry means one connection was made to the phone's port, and true means that Nagle's
  // algorithm is off on it.
  EXPECT_EQ(net::testing::no_delay_of_sockets_to(phone.port()), std::vector<bool>{true});
  EXPECT_EQ(phone_link("7"), "front-cam");
  auto read = capture::read_capture_frame("phone-7", std::nullopt);
  ASSERT_EQ(read.kind, capture::FrameRead::Kind::Frame);
  EXPECT_EQ(std::string(read.frame->begin(), read.frame->end()), "JPEG1");
  auto chunks = broadcast::h264_feed_take("phone-7");
  ASSERT_EQ(chunks.size(), 3u);  // the configuration before the key frame, then the delta
  EXPECT_TRUE(chunks[0].config);
  EXPECT_EQ(std::string(chunks[1].bytes.begin(), chunks[1].bytes.end()), "K");
  EXPECT_TRUE(chunks[1].key);
  EXPECT_FALSE(chunks[2].key);

  // Commands reach the phone unchanged, JSON or not.
  EXPECT_TRUE(phone_control("7", "{\"zoom\":2}").has_value());
  EXPECT_TRUE(phone_control("7", "not json").has_value());
  EXPECT_EQ(phone.seen.recv(), "{\"zoom\":2}");
  EXPECT_EQ(phone.seen.recv(), "not json");
  // Every pong was written before these commands: the one ping got one.
  EXPECT_EQ(phone.pongs.try_recv(), std::nullopt) << "a second pong for one ping";

  phone_disconnect("7");
  // State and link are gone as soon as phone_disconnect returns, although the task behind them may
  // take longer to end, which is waited for further down.
  EXPECT_EQ(phone_session_state("7"), "none");
  EXPECT_EQ(phone_link("7"), std::nullopt);
  auto gone = phone_control("7", "{}");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(fmt_app_error(gone.error()), "not found: phone source 7");
  ASSERT_EVENTUALLY(!phone_task_alive("7"));
  // Ending a session from this side must not be logged as a connection error.
  EXPECT_EQ(lines_with("Phone WebSocket error").size(), 0u);
}

// Without a keychain, one connect says once that the read failed (and
// once that the write did), not once for each look at the entry.
TEST_F(PhoneSessions, AFailingKeychainIsLoggedOncePerConnect) {
  // Reads and writes both fail from here on. The connect still has to succeed, as a session does
  // not depend on the keychain.
  keychain_->fail_all_with(platform::KeychainError::platform_failure("no keyring"));
  FakePhone phone([&](FakePhone& p) {
    (void)p.read();
    p.text(R"({"auth":true,"rememberToken":"remember-me-123"})");
    p.drain();
  });
  const size_t reads = lines_with("Phone keychain read failed").size();
  const size_t writes = lines_with("Phone keychain write failed").size();
  EXPECT_EQ(connect("7", phone.url()), "phone-7");
  // The write follows the phone's reply, which can come after connect() has returned, so its log
  // line is waited for. The read has been done by then, and both counts are compared with those
  // taken before.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (lines_with("Phone keychain write failed").size() == writes && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  EXPECT_EQ(lines_with("Phone keychain write failed").size(), writes + 1);
  EXPECT_EQ(lines_with("Phone keychain read failed").size(), reads + 1);
  phone_disconnect("7");
  while (phone_task_alive("7")) std::this_thread::yield();
}

TEST(PhoneFrames, PicturesOnlyWhileTheCaptureIsRead) {
  const uint64_t read_at = 1'800'000'000'000;
  // The window is two seconds and excludes its end: 1999 ms after the last read a picture is still
  // wanted, at 2000 ms it is not. In the third check, unsigned subtraction would wrap 50 ms
  // "before" the read into a huge age, so that case needs its own handling.
  EXPECT_TRUE(phone_frame_wanted(read_at + 1999, read_at));
  EXPECT_FALSE(phone_frame_wanted(read_at + 2000, read_at));
  // A read stamped "later" than now (a clock step back) counts as now.
  EXPECT_TRUE(phone_frame_wanted(read_at - 50, read_at));
}

TEST_F(PhoneSessions, RefusalsAndRepliesThatAreNotJson) {
  // JSON in which "auth" is not the boolean true is a refusal, and that includes the string
  // "true", a bare true and a number. A reply that is not JSON counts as a failed connection and
  // leaves the state "none".
  struct Case {
    std::string reply;
    std::string state;
  } cases[] = {
      {R"({"auth":"true","rememberToken":"s3cret"})", "refused"},
      {"true", "refused"},
      {"5", "refused"},
      {R"({"auth":false})", "refused"},
      {"no json here", "none"},
  };
  for (const auto& c : cases) {
    FakePhone phone([&](FakePhone& p) {
      (void)p.read();
      p.text(c.reply);
      p.drain();
    });
    connect("7", phone.url());
    // The state is read once the task has ended, since "refused" has to outlive the session that
    // was refused.
    ASSERT_EVENTUALLY(!phone_task_alive("7"));
    EXPECT_EQ(phone_session_state("7"), c.state) << c.reply;
  }
  // The first reply carried a token along with its refusal. It must not reach the log, whatever
  // line reports the reply.
  for (const auto& l : recent_diag_lines()) EXPECT_EQ(l.msg.find("s3cret"), std::string::npos) << l.msg;
  EXPECT_FALSE(lines_with("Phone auth reply was not JSON: no json here").empty());
  // The next connect clears the mark.
  FakePhone phone([&](FakePhone& p) {
    (void)p.read();
    p.drain();
  });
  // This phone reads the first message and never answers, so the session stays "connecting" long
  // enough to be looked at.
  connect("7", phone.url());
  EXPECT_EQ(phone_session_state("7"), "connecting");
  EXPECT_EQ(phone_link("7"), std::nullopt);
}

TEST_F(PhoneSessions, TheDeviceNameOfAnAcceptedReply) {
  // A missing name or one that is not a string becomes "Phone". An empty string is taken as given,
  // which leaves the line ending in a space.
  struct Case {
    std::string reply;
    std::string line;
  } cases[] = {
      {R"({"auth":true})", "Phone authenticated: Phone"},
      {R"({"auth":true,"deviceName":""})", "Phone authenticated: "},
      {R"({"auth":true,"deviceName":7})", "Phone authenticated: Phone"},
      {R"({"auth":true,"deviceName":"Pixel 8"})", "Phone authenticated: Pixel 8"},
  };
  for (const auto& c : cases) {
    FakePhone phone([&](FakePhone& p) {
      (void)p.read();
      p.text(c.reply);
      p.drain();
    });
    auto named = [&] {
      size_t n = 0;
      // The whole line is compared. A search by beginning would let the case with the empty name
      // match the lines of all the others.
      for (const auto& l : recent_diag_lines()) n += l.msg == c.line;
      return n;
    };
    // Two cases expect the same line, so the test looks for an increase and not just for the
    // line's presence.
    const size_t before = named();
    connect("7", phone.url());
    ASSERT_NO_FATAL_FAILURE(wait_state("7", "connected"));
    ASSERT_EVENTUALLY(named() > before) << ", after the reply " << c.reply;
    phone_disconnect("7");
    ASSERT_EVENTUALLY(!phone_task_alive("7"));
  }
}

TEST_F(PhoneSessions, RemembersTheTokenOnceUntilForgotten) {
  // Round 0 stores the token, round 1 gets the same token and must not write it again, and round 2
  // starts with a forgotten pairing and must write once more.
  for (int round = 0; round < 3; ++round) {
    if (round == 2) phone_forget_pairing("7");
    FakePhone phone([&](FakePhone& p) {
      (void)p.read();
      p.text(R"({"auth":true,"rememberToken":"keep-me"})");
      p.text("ready");
      p.drain();
    });
    // Cleared after the forgetting, so that the calls counted below belong to this connect alone.
    keychain_->clear_calls();
    connect("7", phone.url());
    // "ready" is sent behind the reply, so its log line shows that the reply and its token have
    // been handled. The lines add up over the rounds, hence round + 1.
    ASSERT_EVENTUALLY(lines_with("Phone text: ready").size() >= static_cast<size_t>(round + 1));
    if (round == 2) {
      // Forgotten, then connected again: remembered again.
      EXPECT_EQ(keychain_->secret_of("Vantora.phone", "7"), "keep-me");
    }
    size_t writes = 0;
    for (const auto& call : keychain_->calls()) writes += call.op == "set";
    // The same token a second time is not written again.
    EXPECT_EQ(writes, round == 1 ? 0u : 1u) << "round " << round;
    phone_disconnect("7");
    ASSERT_EVENTUALLY(!phone_task_alive("7"));
  }
  // Two lines for three connects: rounds 0 and 2 wrote, round 1 did not.
  EXPECT_EQ(lines_with("Phone pairing remembered").size(), 2u);
  phone_forget_pairing("7");
  EXPECT_EQ(keychain_->secret_of("Vantora.phone", "7"), std::nullopt);

  // Forgotten while the phone thinks: its answer stores nothing.
  base::Channel<int> first_read, answer;
  FakePhone phone([&](FakePhone& p) {
    (void)p.read();
    first_read.send(1);
    answer.recv();
    p.text(R"({"auth":true,"rememberToken":"keep-me-too"})");
    p.text("ready again");
    p.drain();
  });
  connect("7", phone.url());
  first_read.recv();
  phone_forget_pairing("7");
  keychain_->clear_calls();
  answer.send(1);
  ASSERT_EVENTUALLY(!lines_with("Phone text: ready again").empty());
  EXPECT_EQ(keychain_->secret_of("Vantora.phone", "7"), std::nullopt);
  // An empty entry alone would not do, as the token could have been written and then removed. No
  // write may have happened at all.
  for (const auto& call : keychain_->calls()) EXPECT_NE(call.op, "set");
  // "keep-me" is also the beginning of "keep-me-too", so one search covers both tokens.
  for (const auto& l : recent_diag_lines()) EXPECT_EQ(l.msg.find("keep-me"), std::string::npos) << l.msg;
}

TEST_F(PhoneSessions, TimeLimitsAndTheDialSignal) {
  // No answer to the first message within 5 s.
  {
    base::Channel<int> read_first;
    FakePhone phone([&](FakePhone& p) {
      (void)p.read();
      read_first.send(1);
      p.drain();
    });
    const size_t before = lines_with("Phone auth timeout or error").size();
    connect("7", phone.url());
    read_first.recv();
    // Once the first message is out, the only timer is the reply's.
    rt_.wait_for_timers(1);
    // The clock moves only once the reply's timer exists. Moved earlier, the 5 s would be counted
    // from the later time and the step below would not reach the limit. 4999 ms must change
    // nothing, and the one after that ends the wait.
    clock_->advance_ms(4999);
    EXPECT_EQ(phone_session_state("7"), "connecting");
    clock_->advance_ms(1);
    ASSERT_EVENTUALLY(!phone_task_alive("7"));
    EXPECT_EQ(lines_with("Phone auth timeout or error").size(), before + 1);
    EXPECT_EQ(phone_session_state("7"), "none");
  }
  // Disconnected while the phone thinks.
  {
    base::Channel<int> read_first;
    FakePhone phone([&](FakePhone& p) {
      (void)p.read();
      read_first.send(1);
      p.drain();
    });
    connect("8", phone.url());
    read_first.recv();
    phone_disconnect("8");
    ASSERT_EVENTUALLY(!phone_task_alive("8"));
    EXPECT_FALSE(lines_with("Phone dial dropped before the phone answered").empty());
  }
  // Nobody answers the connection at all.
  {
    testing::FullListener full;
    ASSERT_TRUE(full.ok());
    // The host in capitals is no loopback address, so no adb forward is made.
    connect("7", "ws://LOCALHOST:" + std::to_string(full.port()));
    ASSERT_EVENTUALLY(!lines_with("Phone connecting to ws://LOCALHOST").empty());
    // The log line shows that the dial has begun, and this waits until its timer is set, so that
    // the jump of 10 s covers the whole limit.
    rt_.wait_for_timers(1);
    clock_->advance_ms(10'000);
    ASSERT_EVENTUALLY(!lines_with("Phone WebSocket connect failed: timed out after 10s").empty());
  }
}

TEST_F(PhoneSessions, OnTheCableTheReplyMayTake65Seconds) {
  // adb answers the forward with the camera app's loopback port.
  const fs::path tools = no_programs_.path() / "sdk" / "platform-tools";
  fs::create_directories(tools);
  // The fake adb is steered through files beside it: it prints what "out" holds and notes its
  // calls in "calls". Further down, "sleep" makes it slow and "pid" shows that it has started.
  testing::write_fake_adb(tools / "adb");
  ::setenv("ANDROID_HOME", (no_programs_.path() / "sdk").c_str(), 1);
  // Counts over the whole call list, so it grows by one with each session that gives its forward
  // back: at least 1 after the first block, at least 2 after the second.
  auto forwards_removed = [&] {
    std::ifstream in(tools / "calls");
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find("forward --remove") != std::string::npos;
    return n;
  };
  // No answer: 5 s are not enough to give up, 65 s are.
  {
    base::Channel<std::string> first;
    FakePhone phone([&](FakePhone& p) {
      first.send(p.read().value_or(""));
      p.drain();
    });
    // The temporary stream closes at the end of the statement, so the port is in the file before
    // connect() makes the session ask adb.
    std::ofstream(tools / "out") << phone.port() << "\n";
    const size_t before = lines_with("Phone auth timeout or error").size();
    connect("7", "adb:R58");
    // An adb: address counts as a cable connection, so the first message carries "usb":true, which
    // the plain loopback connections above do not send.
    EXPECT_EQ(first.recv(), R"({"desktopName":"Studio","h264":false,"rememberToken":"","token":"t","usb":true})");
    rt_.wait_for_timers(1);
    // 64,999 ms and then 1 ms more make 65 s. The first step also passes the 5 s limit of a
    // network phone, which must not apply here.
    clock_->advance_ms(64'999);
    EXPECT_EQ(phone_session_state("7"), "connecting");
    clock_->advance_ms(1);
    ASSERT_EVENTUALLY(!phone_task_alive("7"));
    EXPECT_EQ(lines_with("Phone auth timeout or error").size(), before + 1);
    // The forward went with the session.
    ASSERT_EVENTUALLY(forwards_removed() >= 1);
  }
  // Disconnected during the wait: the phone sees its socket closed.
  {
    base::Channel<int> read_first, ended;
    FakePhone phone([&](FakePhone& p) {
      (void)p.read();
      read_first.send(1);
      p.drain();
      // Sent once drain() has returned, that is, when the phone has seen its connection end. The
      // test waits for it after the disconnect.
      ended.send(1);
    });
    // The second fake phone listens on a port of its own, so adb's answer has to be written anew.
    std::ofstream(tools / "out") << phone.port() << "\n";
    const size_t dropped = lines_with("Phone dial dropped before the phone answered").size();
    connect("8", "adb:R58");
    read_first.recv();
    rt_.wait_for_timers(1);
    // 30 s lie past the limit for network phones and before the one for the cable, so the session
    // must still be waiting when it is disconnected.
    clock_->advance_ms(30'000);
    EXPECT_EQ(phone_session_state("8"), "connecting");
    phone_disconnect("8");
    ended.recv();
    ASSERT_EVENTUALLY(!phone_task_alive("8"));
    EXPECT_EQ(lines_with("Phone dial dropped before the phone answered").size(), dropped + 1);
    ASSERT_EVENTUALLY(forwards_removed() >= 2);
  }
}

TEST_F(PhoneSessions, ASecondConnectReplacesTheFirst) {
  FakePhone first([&](FakePhone& p) {
    (void)p.read();
    p.text(R"({"auth":true})");
    p.drain();
  });
  base::Channel<int> second_read;
  FakePhone second([&](FakePhone& p) {
    (void)p.read();
    second_read.send(1);
    p.drain();
  });
  connect("7", first.url());
  ASSERT_NO_FATAL_FAILURE(wait_state("7", "connected"));
  // Counted once the first session is connected, so an increase can come only from its receiver
  // ending after the second connect.
  const size_t stopped = lines_with("Phone receiver stopped").size();
  connect("7", second.url());
  second_read.recv();
  ASSERT_EVENTUALLY(lines_with("Phone receiver stopped").size() > stopped);
  // The first session ends after the second has begun. Its clean-up must leave the state and the
  // capture alone, as they now belong to the second one.
  EXPECT_EQ(phone_session_state("7"), "connecting");
  EXPECT_TRUE(capture::capture_is_registered("phone-7"));
}

// The program's own client, with a hand on the connections it opens: text
// sends and switching Nagle off can be made to fail, and a release of the
// socket is reported.
class WatchedClient final : public net::WsClient {
 public:
  // Shared between the test and the connections: the test sets the flags while the session's
  // threads read them, hence the atomics, and the shared_ptr keeps them alive for a connection
  // that outlasts the client.
  struct Knobs {
    std::atomic<bool> fail_text{false};
    std::atomic<bool> fail_no_delay{false};
    base::Channel<int> released;
  };
  std::shared_ptr<Knobs> knobs = std::make_shared<Knobs>();

  std::expected<std::unique_ptr<net::WsConnection>, net::WsConnectError> connect(const net::WsRequest& r) override {
    auto c = real_->connect(r);
    if (!c) return std::unexpected(c.error());
    return std::make_unique<Watched>(std::move(*c), knobs);
  }

 private:
  class Watched final : public net::WsConnection {
   public:
    Watched(std::unique_ptr<net::WsConnection> real, std::shared_ptr<Knobs> knobs)
        : real_(std::move(real)), knobs_(std::move(knobs)) {}
    bool send(net::WsFrame::Kind kind, std::string_view data, std::optional<int64_t> limit_ms) override {
      // Other kinds of frames still go through, so a failed command is the only thing wrong with
      // the connection.
      if (kind == net::WsFrame::Kind::Text && knobs_->fail_text) return false;
      return real_->send(kind, data, limit_ms);
    }
    std::optional<net::WsEvent> try_next() override { return real_->try_next(); }
    void wait_event(int64_t ms) override { real_->wait_event(ms); }
    void close() override {
      // The real close comes first, so whoever receives the report finds the connection already
      // closed.
      real_->close();
      knobs_->released.send(1);
    }
    std::optional<std::string> set_no_delay() override {
      if (knobs_->fail_no_delay) return std::string("Operation not supported");
      return real_->set_no_delay();
    }

   private:
    std::unique_ptr<net::WsConnection> real_;
    std::shared_ptr<Knobs> knobs_;
  };
  std::shared_ptr<net::WsClient> real_ = net::beast_ws_client({std::nullopt, PHONE_MESSAGE_LIMIT_BYTES});
};

TEST_F(PhoneSessions, APingAfterTheWriterEndedEndsTheSession) {
  auto client = std::make_shared<WatchedClient>();
  client->knobs->fail_no_delay = true;
  SessionEnvironment env;
  env.runtime = &rt_;
  env.desktop_name = [] { return std::string("Studio"); };
  env.ws_client = client;
  phone_session_configure(env);
  // The state event holds the reader while the writer ends.
  base::Channel<int> release;
  // Replaces the sink from SetUp. While recv() waits, the thread that delivers the event is held,
  // and with it the reading of this session's messages.
  set_phone_event_sink([&](const std::string& name, const std::string&) {
    if (name == "phone_state") release.recv();
  });
  FakePhone phone([&](FakePhone& p) {
    (void)p.read();
    p.text(R"({"auth":true})");
    // The order matters: the state message stops the reader, and the ping then stays queued behind
    // it until the test lets go.
    p.binary(std::string("\x04") + R"({"busy":true})");
    p.ping("late");
    p.drain();
  });
  const size_t stopped = lines_with("Phone receiver stopped").size();
  const size_t disconnected = lines_with("Phone disconnected").size();
  const size_t errors = lines_with("Phone WebSocket error").size();
  connect("7", phone.url());
  // The client answers a ping itself once it has read it, so the ping now
  // waits behind the held message.
  EXPECT_EQ(phone.pongs.recv(), "late");
  // Nagle left on is only a warning.
  EXPECT_EQ(lines_with("Phone: could not disable Nagle: Operation not supported").size(), 1u);
  EXPECT_EQ(phone_session_state("7"), "connected");

  // A command that cannot be written ends the writer, which releases the socket.
  client->knobs->fail_text = true;
  // The command is accepted although it cannot be sent: success here means that it was handed to
  // the writer, which fails on it later.
  ASSERT_TRUE(phone_control("7", R"({"zoom":1})").has_value());
  // The reader may go on only after the writer has let go of the socket. Released earlier, it
  // could meet the ping while the writer still runs, and the session would not end by it.
  client->knobs->released.recv();
  release.send(1);
  ASSERT_EVENTUALLY(!phone_task_alive("7"));
  EXPECT_EQ(phone_session_state("7"), "none");
  EXPECT_EQ(lines_with("Phone receiver stopped").size(), stopped + 1);
  // Ended by the ping, not by the socket's end behind it.
  EXPECT_EQ(lines_with("Phone disconnected").size(), disconnected);
  EXPECT_EQ(lines_with("Phone WebSocket error").size(), errors);
}

// Adds the USB listing to the session fixture and points it at a service that does not exist: a
// socket path in the empty folder and a port that refuses. A service on the developer's own
// computer therefore cannot change the results.
class PhoneUsbListing : public PhoneSessions {
 protected:
  void SetUp() override {
    PhoneSessions::SetUp();
    // What has been said once is remembered beyond a single test. Without the reset, lines already
    // logged by an earlier test would be missing here.
    reset_phone_usb_list_reports();
    UsbmuxEndpoints nowhere;
    nowhere.unix_paths = {(no_programs_.path() / "usbmuxd").string()};
    ASSERT_NE(refusing_.port(), 0);
    nowhere.tcp_port = refusing_.port();
    usbmux_configure(nowhere);
  }
  void TearDown() override {
    // Puts default endpoints back before the base class takes down the rest.
    usbmux_configure({});
    PhoneSessions::TearDown();
  }
  testing::RefusingPort refusing_;
  void with_fake_adb() {
    fs::create_directories(no_programs_.path() / "sdk" / "platform-tools");
    testing::write_fake_adb(tools() / "adb");
    ::setenv("ANDROID_HOME", (no_programs_.path() / "sdk").c_str(), 1);
  }
  fs::path tools() const { return no_programs_.path() / "sdk" / "platform-tools"; }
  std::string list() {
    auto h = rt_.spawn(phone_usb_list());
    return records::to_json(h.join().value());
  }
};

TEST_F(PhoneUsbListing, NothingInstalledIsSaidOnce) {
  // Counted first, so that the checks see only the lines added by this test's listings.
  const size_t adb_lines = lines_with("Android phones on USB not listed: ").size();
  const size_t service_lines = lines_with("iPhones on USB: Apple's USB service is not running").size();
  EXPECT_EQ(list(), R"({"service":false,"phones":[],"android":[],"adb":false})");
  EXPECT_EQ(list(), R"({"service":false,"phones":[],"android":[],"adb":false})");
  auto adb = lines_with("Android phones on USB not listed: ");
  ASSERT_EQ(adb.size(), adb_lines + 1);
  EXPECT_EQ(adb.back(), "Android phones on USB not listed: adb was not found on this computer");
  EXPECT_EQ(lines_with("iPhones on USB: Apple's USB service is not running").size(), service_lines + 1);
  // After five minutes on the runtime's clock the missing service is reported again, which makes
  // the second line since the start.
  clock_->advance_ms(300'000);
  (void)list();
  EXPECT_EQ(lines_with("iPhones on USB: Apple's USB service is not running").size(), service_lines + 2);
}

TEST_F(PhoneUsbListing, BothKindsOfPhones) {
  FakeUsbmuxService service;
  UsbmuxEndpoints e;
  // Without socket paths, the TCP port of the fake service is the only place left to try.
  e.unix_paths = {};
  e.tcp_port = service.port();
  usbmux_configure(e);
  service.then(service.answer(testing::device_list_reply(testing::device_entry("IPHONE-1", 4))));
  with_fake_adb();
  std::ofstream(tools() / "out") << "List of devices attached\nR58 device model:Pixel_7\nU1 unauthorized\n";
  // The device id 4 is left out of the listing. A phone that has not authorized this computer is
  // listed all the same, with its state and an empty model.
  EXPECT_EQ(list(), R"({"service":true,"phones":[{"serial":"IPHONE-1"}],)"
                    R"("android":[{"serial":"R58","model":"Pixel_7","state":"device"},)"
                    R"({"serial":"U1","model":"","state":"unauthorized"}],"adb":true})");
}

TEST_F(PhoneUsbListing, ASlowAdbAnswersTheNextCall) {
  with_fake_adb();
  std::ofstream(tools() / "out") << "List of devices attached\nR58 device model:Late\n";
  // The fake adb takes real time while the 300 ms limit runs on the manual clock, so the test
  // decides which of the two ends first.
  std::ofstream(tools() / "sleep") << "1";
  auto h = rt_.spawn(phone_usb_list());
  // The wait for adb ends after 300 ms; the listing goes on behind it.
  ASSERT_EVENTUALLY(fs::exists(tools() / "pid"));
  clock_->advance_ms(300);
  // "adb" is true although no phone is listed: the program was found, only its answer is still to
  // come.
  EXPECT_EQ(records::to_json(h.join().value()), R"({"service":false,"phones":[],"android":[],"adb":true})");
  ASSERT_EVENTUALLY(!adb_listing_in_flight());
  // adb is as slow the second time: the first answer serves.
  std::ofstream(tools() / "out") << "List of devices attached\n";
  auto second = rt_.spawn(phone_usb_list());
  // The moment at which the second call sets its timer is not known, so the clock is moved in
  // steps of 10 ms, with a short real wait between them, until the result is there.
  for (;;) {
    auto r = second.join_for(std::chrono::milliseconds(20));
    if (r) {
      EXPECT_EQ(records::to_json(r->value()),
                R"({"service":false,"phones":[],"android":[{"serial":"R58","model":"Late","state":"device"}],"adb":true})");
      break;
    }
    clock_->advance_ms(10);
  }
}

}  // namespace
}  // namespace vantora::phone
