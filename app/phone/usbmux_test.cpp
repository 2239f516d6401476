// The usbmux client against a scripted service on loopback: the request
// bytes, the replies it accepts and refuses, the device list and its
// summary, the Connect answers, and the relay from a loopback port.
#include "app/phone/usbmux.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>

#include "app/phone/usbmux_test_service.h"
#include "app/shell/test_folder.h"
#include "app/shell/test_process.h"

namespace vantora::phone {
namespace {

using testing::device_entry;
using testing::device_list_reply;
using testing::FakeUsbmuxService;
using testing::plist_xml;
using testing::result_reply;

// Puts the lowest byte first, the byte order of the packet header, so 8 becomes the bytes 08 00 00
// 00. The mask keeps a single byte from each shift.
std::string le32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

TEST(UsbmuxRequest, PacketsAreByteExact) {
  // The request is spelled out in full because it goes out byte for byte. Key order counts too: a
  // request is a vector of pairs, not a map, so moving a key in the builder changes the packet and
  // fails here.
  const std::string list_xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>MessageType</key>\n\t<string>ListDevices</string>\n"
      "\t<key>ClientVersionString</key>\n\t<string>Vantora</string>\n"
      "\t<key>ProgName</key>\n\t<string>Vantora</string>\n"
      "\t<key>kLibUSBMuxVersion</key>\n\t<integer>3</integer>\n"
      "</dict>\n"
      "</plist>\n";
  // The first header field is the total length, so the 16 header bytes are added to the size of
  // the XML. Version 1, message type 8 and the tag passed by the caller follow.
  EXPECT_EQ(encode_usbmux_packet(usbmux_request("ListDevices"), 1),
            le32(static_cast<uint32_t>(list_xml.size() + 16)) + le32(1) + le32(8) + le32(1) + list_xml);

  // PortNumber is sent with its two bytes swapped, in network order: 17998 is 0x464E, which
  // becomes 0x4E46, or 20038. The device id is not swapped.
  const std::string connect = usbmux_request_xml(usbmux_connect(42, 17998));
  // The fragment runs from the last common key to the closing tag, so it also proves that DeviceID
  // and PortNumber come after the common keys, in this order and with nothing behind them.
  EXPECT_NE(connect.find("\t<key>kLibUSBMuxVersion</key>\n\t<integer>3</integer>\n"
                         "\t<key>DeviceID</key>\n\t<integer>42</integer>\n"
                         "\t<key>PortNumber</key>\n\t<integer>20038</integer>\n</dict>"),
            std::string::npos)
      << connect;
  EXPECT_NE(connect.find("<string>Connect</string>"), std::string::npos);
}

TEST(UsbmuxAddress, UsbPrefixInAnyCaseWithSpaces) {
  struct Case {
    const char* address;
    std::optional<std::string> serial;
  } cases[] = {
      {"usb:00008030-001A", "00008030-001A"},
      {"  USB:abc ", "abc"},
      {"Usb:  abc  ", "abc"},
      {"usb:", std::nullopt},
      {"usb:   ", std::nullopt},
      {"adb:abc", std::nullopt},
      {"ws://usb:1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(usb_device_of_address(c.address), c.serial) << c.address;
}

// A parse failure is recorded but does not end the test; the caller then works on a reply without
// a tree. The result is moved out because a PlistReply owns its tree and cannot be copied.
PlistReply reply_of(const std::string& xml) {
  auto r = parse_usbmux_reply(xml);
  EXPECT_TRUE(r.has_value()) << xml;
  return r ? std::move(*r) : PlistReply();
}

TEST(UsbmuxAddress, TheServiceAddressFromTheEnvironment) {
  // Port 0 marks the rows for a UNIX socket, whose TCP port is not compared. Their host must still
  // be empty and the TCP rows must have no paths: an address replaces the default places instead
  // of adding to them.
  const struct {
    const char* address;
    std::vector<std::string> unix_paths;
    std::string host;
    uint16_t port;
  } cases[] = {
      {"UNIX:/run/private/usbmuxd", {"/run/private/usbmuxd"}, "", 0},
      {" unix:/tmp/mux ", {"/tmp/mux"}, "", 0},
      {"127.0.0.1:27100", {}, "127.0.0.1", 27100},
      {"[::1]:9", {}, "::1", 9},
  };
  for (const auto& c : cases) {
    auto e = usbmux_endpoints_from_address(c.address);
    ASSERT_TRUE(e) << c.address;
    EXPECT_EQ(e->unix_paths, c.unix_paths) << c.address;
    EXPECT_EQ(e->tcp_host, c.host) << c.address;
    if (c.port) {
      EXPECT_EQ(e->tcp_port, c.port) << c.address;
    }
  }
  // A port must be a whole number from 1 to 65535, so 0, 70000 and "27a" are refused, as are a
  // missing host, port or path.
  for (const char* bad : {"", "UNIX:", "localhost", ":27015", "host:0", "host:70000", "host:27a"})
    EXPECT_FALSE(usbmux_endpoints_from_address(bad)) << bad;
}

TEST(UsbmuxDeviceList, KeepsUsbEntriesOnceAndCountsEveryType) {
  const std::string entries =
      device_entry("B-SERIAL", 7) + device_entry("A-SERIAL", 3) + device_entry("B-SERIAL", 9) +
      device_entry("NET-1", 4, "Network") + device_entry("LOWER", 5, "usb") +
      // no type at all
      "<dict><key>DeviceID</key><integer>6</integer><key>Properties</key><dict>"
      "<key>SerialNumber</key><string>X</string></dict></dict>"
      // DeviceID only inside Properties: taken
      "<dict><key>Properties</key><dict><key>ConnectionType</key><string>USB</string>"
      "<key>DeviceID</key><integer>11</integer><key>SerialNumber</key><string> C-SERIAL </string></dict></dict>"
      // a negative top-level DeviceID: skipped although Properties has a good one
      "<dict><key>DeviceID</key><integer>-1</integer><key>Properties</key><dict><key>ConnectionType</key>"
      "<string>USB</string><key>DeviceID</key><integer>12</integer><key>SerialNumber</key><string>D</string>"
      "</dict></dict>" +
      device_entry("   ", 13);
  // Of the nine entries three remain, sorted by serial. B-SERIAL appears with ids 7 and 9 and
  // keeps 7, the one listed first. "usb" in small letters does not count as the cable, and the
  // serial made of spaces is dropped after trimming.
  PlistReply reply = reply_of(device_list_reply(entries));
  auto devices = parse_device_list(reply);
  ASSERT_TRUE(devices.has_value()) << devices.error();
  EXPECT_EQ(*devices, (std::vector<UsbPhoneDevice>{{"A-SERIAL", 3}, {"B-SERIAL", 7}, {"C-SERIAL", 11}}));
  // The types are taken from every entry, including those the device list skips, in reply order
  // and with repeats. An entry without a type becomes "unknown".
  auto types = device_connection_types(reply);
  EXPECT_EQ(types, (std::vector<std::string>{"USB", "USB", "USB", "Network", "usb", "unknown", "USB", "USB", "USB"}));
  // The groups are sorted by byte value, so capitals come before small letters: Network, USB,
  // unknown, usb. The six USB entries include the second B-SERIAL, the one with the negative id
  // and the one with the blank serial, hence 6 USB but 3 on the cable.
  EXPECT_EQ(usbmux_list_summary(types, devices->size()),
            "iPhones on USB: Apple's USB service lists 9 devices (1 Network, 6 USB, 1 unknown, 1 usb), 3 on the cable");
}

TEST(UsbmuxDeviceList, SummaryForms) {
  // No list at all and an empty list are different answers: the first means the service was not
  // reached, the second that it answered and knows no devices.
  EXPECT_EQ(usbmux_list_summary(std::nullopt, 0),
            "iPhones on USB: Apple's USB service is not running on this computer (on Linux it is usbmuxd: install "
            "the usbmuxd package; it starts by itself when an iPhone is plugged in)");
  EXPECT_EQ(usbmux_list_summary(std::vector<std::string>{}, 0),
            "iPhones on USB: Apple's USB service is running and lists no devices (none plugged in, or a charge-only "
            "cable, or the iPhone locked and not yet trusting this computer)");
  EXPECT_EQ(usbmux_list_summary(std::vector<std::string>{"USB"}, 1),
            "iPhones on USB: Apple's USB service lists 1 device (1 USB), 1 on the cable");
  EXPECT_EQ(usbmux_list_summary(std::vector<std::string>{"USB", "Network", "USB"}, 2),
            "iPhones on USB: Apple's USB service lists 3 devices (1 Network, 2 USB), 2 on the cable");
}

TEST(UsbmuxDeviceList, BinaryRepliesAndReplesWithoutAList) {
  // The binary form, as plistutil writes it.
  vantora::testing::TempFolder dir("usbmux");
  {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the converter opens it.
    std::ofstream(dir / "list.xml") << device_list_reply(device_entry("BIN-1", 21));
  }
  // This test needs the plistutil tool on the machine; without a successful conversion it stops
  // here.
  auto conv = vantora::testing::run_process(
      {"plistutil", "-i", (dir / "list.xml").string(), "-o", (dir / "list.bin"), "-f", "bin"});
  ASSERT_EQ(conv.exit_code, 0) << conv.out;
  std::ifstream in(dir / "list.bin", std::ios::binary);
  // A binary list can contain zero bytes, so the file is read by iterator into a string that
  // carries its own length.
  std::string bin((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto reply = parse_usbmux_reply(bin);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(parse_device_list(*reply).value(), (std::vector<UsbPhoneDevice>{{"BIN-1", 21}}));

  // A DeviceList of the wrong type and a missing one give the same error, while the connection
  // types are simply empty.
  for (const std::string& xml : {plist_xml("<key>DeviceList</key><string>x</string>"), plist_xml("")}) {
    PlistReply r = reply_of(xml);
    EXPECT_EQ(parse_device_list(r).error(), "no DeviceList");
    EXPECT_TRUE(device_connection_types(r).empty());
  }
  EXPECT_FALSE(parse_usbmux_reply("").has_value());
  EXPECT_FALSE(parse_usbmux_reply("not a plist").has_value());
}

TEST(UsbmuxConnect, AnswerNumbers) {
  struct Case {
    std::string number;
    std::string message;  // empty: success
  } cases[] = {
      {"<key>Number</key><integer>0</integer>", ""},
      {"<key>Number</key><integer>2</integer>", "the iPhone is not on the cable"},
      {"<key>Number</key><integer>3</integer>", "the iPhone did not answer: is Vantora Camera open?"},
      {"<key>Number</key><integer>5</integer>", "usbmux: Connect answered 5"},
      {"", "usbmux: Connect answer without a Number"},
      {"<key>Number</key><integer>-3</integer>", "usbmux: Connect answer without a Number"},
      {"<key>Number</key><string>0</string>", "usbmux: Connect answer without a Number"},
  };
  for (const auto& c : cases) {
    // Only an integer 0 is success. The text "0" and a negative number are treated like a missing
    // Number, so a malformed answer cannot pass for an open tunnel.
    auto r = parse_connect_result(reply_of(result_reply(c.number)));
    EXPECT_EQ(r ? std::string() : r.error().message(), c.message) << c.number;
  }
}

// ---------------------------------------------------------------------------
// Against the scripted service.

class UsbmuxService : public ::testing::Test {
 protected:
  // The UNIX path lies in an empty temporary folder, so that attempt fails and the client goes on
  // to the scripted service's TCP port. This also keeps the tests away from a real service on the
  // machine.
  void use(FakeUsbmuxService& service) {
    UsbmuxEndpoints e;
    e.unix_paths = {(socket_dir_ / "usbmuxd").string()};  // nobody listens there
    e.tcp_port = service.port();
    usbmux_configure(e);
  }
  // The endpoints are shared by the whole process, so each test puts the defaults back for the
  // next one.
  void TearDown() override { usbmux_configure({}); }
  template <class T>
  T run(base::Task<T> task) {
    // Blocks the test thread until the task is done. A task that waits for a time limit must be
    // spawned by the test itself, since nobody would move the clock meanwhile.
    auto h = rt_.spawn(std::move(task));
    return h.join().value();
  }
  // Must stay above the runtime, which takes it in its initializer: members are built in the order
  // of declaration. Time limits on this clock pass only when a test advances it.
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  base::Runtime rt_{base::RuntimeOptions{"usbmux-test", 2, 8, clock_}};
  vantora::testing::TempFolder socket_dir_{"usbmux-sock"};
};

TEST_F(UsbmuxService, ListsDevicesOverTheService) {
  FakeUsbmuxService service;
  use(service);
  service.then(service.answer(device_list_reply(device_entry("S1", 1) + device_entry("S1", 2) +
                                                device_entry("W", 3, "Network"))));
  auto listing = run(usbmux_list_devices(rt_));
  ASSERT_TRUE(listing.has_value()) << listing.error().message();
  EXPECT_EQ(listing->devices, (std::vector<UsbPhoneDevice>{{"S1", 1}}));
  EXPECT_EQ(listing->connection_types, (std::vector<std::string>{"USB", "USB", "Network"}));
  // The service keeps what it received. Comparing with the encoder is enough here, as the
  // encoder's own bytes are checked above; this shows that the listing is sent with tag 1.
  auto request = service.requests.recv();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->header + request->payload, encode_usbmux_packet(usbmux_request("ListDevices"), 1));
}

TEST_F(UsbmuxService, RepliesItRefuses) {
  // The announced number is the total length written into the reply's header; 0 leaves the real
  // length in place. The rows sit at the limits: 15 is one less than the header alone, 1'048'593
  // is one more than the largest reply, and 16 is a valid packet with nothing in it.
  struct Case {
    std::string packet_payload;
    uint32_t announced;
    std::string message;
  } cases[] = {
      {"", 15, "usbmux: reply of 15 bytes"},
      {"", 1'048'593, "usbmux: reply of 1048593 bytes"},
      {"", 16, "usbmux: the reply is an empty property list"},
      {"junk", 0, "usbmux: the reply is not a property list"},
      {plist_xml("<key>Number</key><integer>0</integer>"), 0, "usbmux: no DeviceList"},
  };
  for (const auto& c : cases) {
    FakeUsbmuxService service;
    use(service);
    service.then(service.answer(c.packet_payload, c.announced));
    auto listing = run(usbmux_list_devices(rt_));
    ASSERT_FALSE(listing.has_value()) << c.message;
    EXPECT_EQ(listing.error().message(), c.message);
  }
}

TEST_F(UsbmuxService, ASilentServiceIsNoAnswerAfterFiveSeconds) {
  FakeUsbmuxService service;
  use(service);
  service.then(service.silent());
  auto h = rt_.spawn(usbmux_list_devices(rt_));
  // The clock may move only once the request has arrived and a timer is set; an earlier advance
  // would not count towards the limit.
  ASSERT_TRUE(service.requests.recv().has_value());
  rt_.wait_for_timers(1);
  clock_->advance_ms(4999);
  // This wait is in real time and gives a wrongly early end the chance to show. At 4999 ms the
  // exchange is still open, and one more millisecond reaches the limit of 5000.
  EXPECT_FALSE(h.join_for(std::chrono::milliseconds(50)).has_value());
  clock_->advance_ms(1);
  auto r = h.join().value();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "usbmux: no answer");
}

TEST_F(UsbmuxService, NoServiceIsReportedAtOnceOrAfterTwoSeconds) {
  {
    // Nothing listens on the port: at once.
    testing::RefusingPort closed;
    ASSERT_NE(closed.port(), 0);
    UsbmuxEndpoints e;
    e.unix_paths = {(socket_dir_ / "usbmuxd").string()};
    e.tcp_port = closed.port();
    usbmux_configure(e);
    // The relay set-up begins with the listing, so it reports the same error. The clock is never
    // advanced here, which shows that a refused connection does not wait for the limit.
    auto r = run(start_usbmux_relay(rt_, "S1"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Apple's USB service is not running on this computer");
  }
  // A service that never accepts: the connection neither succeeds nor
  // fails until the 2 s are up.
  testing::FullListener full;
  ASSERT_TRUE(full.ok());
  UsbmuxEndpoints e;
  // The limit holds for each attempt, so with TCP as the only endpoint a single advance of 2000 ms
  // is enough.
  e.unix_paths = {};
  e.tcp_port = full.port();
  usbmux_configure(e);
  auto h = rt_.spawn(usbmux_list_devices(rt_));
  rt_.wait_for_timers(1);
  EXPECT_FALSE(h.join_for(std::chrono::milliseconds(100)).has_value());
  clock_->advance_ms(2000);
  auto r = h.join().value();
  ASSERT_FALSE(r.has_value());
  // Running out of time while connecting counts as a service that is not running; "no answer" is
  // kept for one that took the connection and stayed silent.
  EXPECT_EQ(r.error().kind, UsbmuxError::Kind::ServiceNotRunning);
}

TEST_F(UsbmuxService, ConnectAnswersEndTheSetUp) {
  struct Case {
    std::string number;
    std::string message;
  } cases[] = {
      {"<key>Number</key><integer>2</integer>", "the iPhone is not on the cable"},
      {"<key>Number</key><integer>3</integer>", "the iPhone did not answer: is Vantora Camera open?"},
      {"<key>Number</key><integer>5</integer>", "usbmux: Connect answered 5"},
      {"", "usbmux: Connect answer without a Number"},
  };
  for (const auto& c : cases) {
    FakeUsbmuxService service;
    use(service);
    // The scripted answers are used in order: the set-up first lists the devices to turn the
    // serial into an id, then asks to connect.
    service.then(service.answer(device_list_reply(device_entry("S1", 77))));
    service.then(service.answer(result_reply(c.number)));
    auto r = run(start_usbmux_relay(rt_, "S1"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.message);
    (void)service.requests.recv();
    auto connect = service.requests.recv();
    ASSERT_TRUE(connect.has_value());
    // The id 77 comes from the listing just answered. The tag is 1 again, not 2, as in the listing
    // request.
    EXPECT_EQ(connect->header + connect->payload, encode_usbmux_packet(usbmux_connect(77, 17998), 1));
  }
  // A serial that differs in case is not on the cable.
  FakeUsbmuxService service;
  use(service);
  // One answer is enough, because the set-up ends at the serial that is not found and sends no
  // Connect.
  service.then(service.answer(device_list_reply(device_entry("S1", 77))));
  auto r = run(start_usbmux_relay(rt_, "s1"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "the iPhone is not on the cable");
}

// ---------------------------------------------------------------------------
// The relay.

class UsbmuxRelay : public UsbmuxService {
 protected:
  // Runs before every relay test and scripts exactly one set-up: the listing, then a Connect that
  // turns into an echoing tunnel. A test that starts a second relay has to script its own pair.
  void SetUp() override {
    use(service_);
    service_.then(service_.answer(device_list_reply(device_entry("PHONE", 5))));
    service_.then(service_.tunnel_to_echo());
  }
  UsbRelay start() {
    auto r = run(start_usbmux_relay(rt_, "PHONE"));
    EXPECT_TRUE(r.has_value()) << r.error().message();
    // After a failure the caller gets port 0 and a stop that holds nothing.
    return r ? std::move(*r) : UsbRelay{};
  }
  // The probe is a real connection. Used on a relay that still waits, it would take the single
  // place meant for the session, so call it only once the relay has accepted someone or ended.
  static bool refused(uint16_t port) { return !net::tcp_connect("127.0.0.1", port).has_value(); }
  FakeUsbmuxService service_;
};

TEST_F(UsbmuxRelay, CopiesBothWaysAndPassesTheHalfClose) {
  UsbRelay relay = start();
  auto local = net::tcp_connect("127.0.0.1", relay.port);
  ASSERT_TRUE(local.has_value());
  std::string big(100'000, 'x');
  // The text fills more than twelve relay buffers of 8192 bytes. Since 8192 leaves 2 when divided
  // by 26, a lost or swapped buffer shifts the letters and shows in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(local->write_all(big));
  // Our half-close reaches the phone, which closes its end after the echo.
  local->shutdown_write();
  // Returns only when the far end closes, so it proves both the echo and the close coming back
  // through the relay.
  EXPECT_EQ(net::read_to_end(*local, std::chrono::seconds(10)), big);
  EXPECT_TRUE(service_.tunnel_ended.recv().has_value());
  // One connection per tunnel: the port is closed now.
  EXPECT_TRUE(refused(relay.port));
}

TEST_F(UsbmuxRelay, ASecondConnectionIsRefusedAndTheStopNoLongerCounts) {
  UsbRelay relay = start();
  auto local = net::tcp_connect("127.0.0.1", relay.port);
  ASSERT_TRUE(local.has_value());
  ASSERT_TRUE(local->write_all("ping"));
  std::string got;
  // The echo proves that the relay has taken this connection, so the refusal checked next cannot
  // be a matter of timing.
  ASSERT_TRUE(testing::read_exact(*local, got, 4));
  EXPECT_EQ(got, "ping");
  EXPECT_TRUE(refused(relay.port));
  // Dropped during the copy: the tunnel stays.
  relay.stop.stop();
  ASSERT_TRUE(local->write_all("pong"));
  ASSERT_TRUE(testing::read_exact(*local, got, 4));
  EXPECT_EQ(got, "pong");
}

TEST_F(UsbmuxRelay, EndsWhenNobodyComesOrWhenStoppedFirst) {
  {
    UsbRelay relay = start();
    // The relay sets its waiting timer after the set-up has returned, so the test waits for it
    // before using up the 15 seconds.
    rt_.wait_for_timers(1);
    clock_->advance_ms(15'000);
    EXPECT_TRUE(service_.tunnel_ended.recv().has_value());
    EXPECT_TRUE(refused(relay.port));
  }
  // The first relay used the answers from the fixture, so the second needs a listing and a tunnel
  // of its own.
  service_.then(service_.answer(device_list_reply(device_entry("PHONE", 5))));
  service_.then(service_.tunnel_to_echo());
  UsbRelay relay = start();
  // Kept aside because the assignment below resets the relay's port to 0.
  const uint16_t port = relay.port;
  relay = UsbRelay{};  // dropping the stop before anyone connects
  // Waiting for the tunnel's end comes first; a probe sent sooner could be accepted by the relay
  // as its session.
  EXPECT_TRUE(service_.tunnel_ended.recv().has_value());
  EXPECT_TRUE(refused(port));
}

}  // namespace
}  // namespace vantora::phone
