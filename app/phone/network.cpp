#include "app/phone/network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantora::phone {

namespace {

class SystemNetworkProbe final : public NetworkProbe {
 public:
  std::vector<InterfaceAddress> interfaces() override {
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
      // An interface can come without an address, so the pointer is tested before the family is
      // read. One with several IPv4 addresses gives several entries.
      if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
      const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      out.push_back({it->ifa_name ? it->ifa_name : "", ntohl(in->sin_addr.s_addr)});
    }
    freeifaddrs(list);
    return out;
  }

  std::optional<uint32_t> route_address() override {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::optional<uint32_t> out;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(80);
    remote.sin_addr.s_addr = htonl(0x08080808);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // Binding to the any address leaves the choice open; connect settles it by the route, and
    // getsockname reads it back.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET)
      out = ntohl(local.sin_addr.s_addr);
    ::close(fd);
    return out;
  }
};

}  // namespace

std::shared_ptr<NetworkProbe> system_network_probe() { return std::make_shared<SystemNetworkProbe>(); }

std::optional<uint32_t> parse_ipv4(const std::string& text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

std::string ipv4_text(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

}  // namespace vantora::phone
