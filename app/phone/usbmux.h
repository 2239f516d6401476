#pragma once
// iPhones on the cable, through Apple's USB multiplexing service (usbmuxd).
// We list the phones it reports, open a tunnel to the camera app's port on
// one of them, and relay that tunnel through an ephemeral loopback port so
// the phone session dials an ordinary ws://127.0.0.1:<port>.
//
// Packets both ways: a 16-byte little-endian header (total length, version,
// message type, tag) and a property list. Requests are our own XML, byte for
// byte; replies are read as XML or binary property lists.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/base/runtime.h"

namespace vantora::phone {

inline constexpr uint16_t PHONE_CAMERA_PORT = 17998;
inline constexpr size_t USBMUX_HEADER_BYTES = 16;
inline constexpr uint32_t USBMUX_LARGEST_REPLY = 1'048'592;
inline constexpr size_t RELAY_BUFFER_BYTES = 8192;

struct UsbPhoneDevice {
  std::string serial;  // trimmed, never empty
  uint64_t device_id = 0;
  bool operator==(const UsbPhoneDevice&) const = default;
};

struct UsbmuxError {
  enum class Kind { ServiceNotRunning, NotOnCable, NoAnswer, Other };
  Kind kind = Kind::Other;
  std::string text;  // Other only
  // "Apple's USB service is not running on this computer", ..., "usbmux: <text>"
  std::string message() const;
  static UsbmuxError other(std::string t) { return {Kind::Other, std::move(t)}; }
};

template <class T>
using UsbmuxResult = std::expected<T, UsbmuxError>;

// Where the service listens. Debian's daemon has a UNIX socket; the TCP
// address is the one the service uses elsewhere. Tried in this order.
struct UsbmuxEndpoints {
  std::vector<std::string> unix_paths = {"/var/run/usbmuxd"};
  std::string tcp_host = "127.0.0.1";
  uint16_t tcp_port = 27015;
  int64_t connect_limit_ms = 2000;   // per connection attempt
  int64_t exchange_limit_ms = 5000;  // one request and its reply
  int64_t relay_wait_ms = 15000;     // until the session's connection arrives
};
void usbmux_configure(UsbmuxEndpoints endpoints);  // tests
UsbmuxEndpoints usbmux_endpoints();
// The endpoints a USBMUXD_SOCKET_ADDRESS names, as the service's own client
// library reads it: "UNIX:<path>", or "<host>:<port>" for TCP; nothing for
// an empty or unreadable value (the defaults stay).
std::optional<UsbmuxEndpoints> usbmux_endpoints_from_address(std::string_view address);

// The serial after a four-letter prefix ("usb:", "adb:") in any letter case,
// trimmed; nothing for other addresses or an empty serial.
std::optional<std::string> serial_after_prefix(std::string_view address, std::string_view prefix);
// "usb:<serial>": an iPhone on the cable.
std::optional<std::string> usb_device_of_address(std::string_view address);

// A request dictionary, its keys in order.
using PlistScalar = std::variant<std::string, uint64_t>;
using UsbmuxRequest = std::vector<std::pair<std::string, PlistScalar>>;
UsbmuxRequest usbmux_request(std::string_view message_type);
UsbmuxRequest usbmux_connect(uint64_t device_id, uint16_t port);
std::string usbmux_request_xml(const UsbmuxRequest& request);
std::string encode_usbmux_packet(const UsbmuxRequest& request, uint32_t tag);

// A parsed reply (a property-list tree), owned.
class PlistReply {
 public:
  PlistReply();
  explicit PlistReply(void* root);
  PlistReply(PlistReply&&) noexcept;
  PlistReply& operator=(PlistReply&&) noexcept;
  ~PlistReply();
  void* root() const { return root_; }

 private:
  void* root_ = nullptr;
};
// XML or binary property list; an error text when it is neither.
std::expected<PlistReply, std::string> parse_usbmux_reply(std::string_view payload);

std::expected<std::vector<UsbPhoneDevice>, std::string> parse_device_list(const PlistReply& reply);
std::vector<std::string> device_connection_types(const PlistReply& reply);
UsbmuxResult<void> parse_connect_result(const PlistReply& reply);

// The listing's one-line summary; no types means the service was not reached.
std::string usbmux_list_summary(const std::optional<std::vector<std::string>>& connection_types, size_t on_cable);

struct UsbListing {
  std::vector<UsbPhoneDevice> devices;
  std::vector<std::string> connection_types;
};
base::Task<UsbmuxResult<UsbListing>> usbmux_list_devices(base::Runtime& rt);

// Sending on it (stop()) or dropping it ends a relay that still waits for its
// local connection; a relay that copies ends only with its connections.
class RelayStop {
 public:
  struct State;
  RelayStop() = default;
  explicit RelayStop(std::shared_ptr<State> s) : state_(std::move(s)) {}
  RelayStop(RelayStop&&) noexcept = default;
  RelayStop& operator=(RelayStop&& o) noexcept;
  RelayStop(const RelayStop&) = delete;
  ~RelayStop() { stop(); }
  void stop();

 private:
  std::shared_ptr<State> state_;
};

struct UsbRelay {
  RelayStop stop;
  uint16_t port = 0;
};
// The tunnel to port 17998 of the phone with that serial (case matters),
// served on a new loopback port. An abandoned set-up closes what it opened
// and starts no relay.
base::Task<UsbmuxResult<UsbRelay>> start_usbmux_relay(base::Runtime& rt, std::string serial);

}  // namespace vantora::phone
