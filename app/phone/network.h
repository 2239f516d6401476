#pragma once
// What pairing needs to know of the machine's network: the interfaces with
// their IPv4 addresses and the local address the default route would use.
// Behind an interface so tests can describe any machine.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora::phone {

struct InterfaceAddress {
  std::string name;
  uint32_t ipv4 = 0;  // host byte order
};

class NetworkProbe {
 public:
  virtual ~NetworkProbe() = default;
  // Interfaces without an IPv4 address are left out; an enumeration error
  // gives an empty list.
  virtual std::vector<InterfaceAddress> interfaces() = 0;
  // The local IPv4 address of a UDP socket connected towards the internet
  // (nothing is sent); nothing when any step fails.
  virtual std::optional<uint32_t> route_address() = 0;
};

// getifaddrs and a UDP socket connected to 8.8.8.8:80.
std::shared_ptr<NetworkProbe> system_network_probe();

class FakeNetworkProbe final : public NetworkProbe {
 public:
  std::vector<InterfaceAddress> listed;
  std::optional<uint32_t> route;
  std::vector<InterfaceAddress> interfaces() override { return listed; }
  std::optional<uint32_t> route_address() override { return route; }
};

// "a.b.c.d" ↔ host-order address.
std::optional<uint32_t> parse_ipv4(const std::string& text);
std::string ipv4_text(uint32_t address);

}  // namespace vantora::phone
