#pragma once
// nginx as a benchmark peer: started on a free loopback port in a folder of
// its own with the given server directives, stopped and cleaned up after.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vantora::bench {

struct NginxPeer {
  std::filesystem::path dir;
  uint16_t port = 0;
};

// `server` is the text inside "server { listen 127.0.0.1:<port>; ... }";
// `http` goes before it in the http block. Nothing when nginx did not start.
std::optional<NginxPeer> start_nginx(const std::string& tag, const std::string& http, const std::string& server);
void stop_nginx(const NginxPeer& peer);

}  // namespace vantora::bench
