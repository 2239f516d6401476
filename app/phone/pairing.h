#pragma once
// Pairing a phone's camera app by QR code. The offer names the desktop, the
// addresses it can be reached at, the pairing server's port and a one-time
// ticket; the phone posts the ticket back to POST /pair with its own camera
// port, name, platform and a code it chose. Each new offer keeps the ticket
// before it valid, so a phone that scanned the older code still pairs.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/clock.h"
#include "app/net/http_server.h"
#include "app/phone/network.h"
#include "app/records/record.h"
#include "app/shell/error.h"

namespace vantora::phone {

inline constexpr uint16_t PAIRING_PORT = 17997;
inline constexpr int64_t TICKET_LIFETIME_MS = 120'000;
inline constexpr int64_t REPEAT_WINDOW_MS = 10'000;
inline constexpr size_t MAX_TICKET_BYTES = 64;
inline constexpr size_t MAX_NAME_CHARS = 48;
inline constexpr size_t MAX_ADDRESSES = 6;
inline constexpr std::string_view CODE_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

struct PairedPhone {
  std::string address;
  uint16_t port = 0;
  std::string code;
  std::string name;
  std::string platform;
  bool operator==(const PairedPhone&) const = default;
};
VANTORA_RECORD(PairedPhone);

struct PhonePairingOffer {
  std::string payload;
  uint16_t port = 0;
  std::vector<std::string> addresses;
  std::string desktop_name;
  uint64_t expires_in_ms = TICKET_LIFETIME_MS;
};
VANTORA_RECORD(PhonePairingOffer);

using RandomSource = std::function<std::optional<std::array<uint8_t, 16>>()>;

struct PairingEnvironment {
  std::shared_ptr<base::Clock> clock;           // the system clock when empty
  RandomSource random;                          // getrandom when empty
  std::shared_ptr<NetworkProbe> network;        // the machine's when empty
  std::function<std::string()> host_name;       // gethostname when empty
  std::string bind_address = "0.0.0.0";         // tests bind loopback
  uint16_t port = PAIRING_PORT;
};

// Replaces the environment of later starts (tests; the program keeps the default).
void pairing_configure(PairingEnvironment env);

// Commands. `emit_paired` tells the user interface (the event phone_paired);
// it is called on a connection thread of the pairing server.
Result<PhonePairingOffer> phone_pairing_start(std::function<void(const PairedPhone&)> emit_paired);
void phone_pairing_stop();

// The desktop's name as phones see it.
std::string desktop_display_name();

// The pieces, for tests.
std::string clean_desktop_name(std::string_view host_name);
std::string phone_display_name(std::string_view name);
std::optional<std::string> normalise_pairing_code(std::string_view code);
std::string url_safe_base64(const uint8_t* bytes, size_t size);  // no padding
bool tickets_equal(std::string_view a, std::string_view b);
bool is_lan_address(uint32_t address);
bool is_lan_interface(const InterfaceAddress& interface);
std::vector<std::string> pairing_addresses(NetworkProbe& network);
// Non-ASCII characters as \uXXXX escapes of their UTF-16 code units.
std::string escape_non_ascii(std::string_view json);
PhonePairingOffer build_pairing_payload(uint16_t port, const std::string& ticket, const std::string& desktop_name,
                                        NetworkProbe& network);
uint16_t pairing_bound_port();  // 0 while not serving
// The running server's request handler, as a connection thread holds it.
net::HttpHandler pairing_handler();

}  // namespace vantora::phone
